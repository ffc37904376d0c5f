// The expert's tools against the simulator: the device information's text in the status line and
// the monitor's detail pane, the rack's alarm state and registers, and one frame typed as hex and
// sent from the monitor. The rules themselves (the safe form of a device's text, the hex and CRC
// rule of a typed frame) as tables first; end to end, what the tool shows is compared with what
// the simulator holds and logged.

#include "app/status_line.h"
#include "commission/commission_texts.h"
#include "commission/commission_tools.h"
#include "commission/frame_send.h"
#include "commission/rack_window.h"
#include "live_window.h"
#include "monitor/monitor_texts.h"
#include "monitor/raw_frame.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "replies/decoders.h"
#include "serial/line_texts.h"
#include "temp_settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

using namespace commission;

namespace {

constexpr int kWaitMs = 60000;

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

QByteArray bytesOf(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

std::vector<std::uint8_t> vectorOf(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The window with its watching and commissioning tools, as the program has them, the monitor's
// frames going out through their own master on the line; the simulator logs every request it
// takes ("<- ") and every reply it sends ("-> ").
struct Bench : Live {
    std::unique_ptr<CommissionTools> commissioning;
    std::unique_ptr<FrameSend> frameSend;
    QStringList log;

    explicit Bench(QStringList simArguments) : Live(simArguments << "--verbose")
    {
        commissioning = std::make_unique<CommissionTools>(
            *w, port, notifier, status.get(),
            [](QWidget*, const QString&, const QString&) { return QString(); },
            [](QWidget*, const QString&, const QString&) { return QString(); });
        frameSend = std::make_unique<FrameSend>(port);
        tools->setFrameSender(frameSend->sender());
    }
    ~Bench()
    {
        frameSend.reset();
        commissioning.reset();
        status.reset();
        tools.reset();
        w.reset();
    }
    // The simulator's log so far, a line each.
    const QStringList& logged()
    {
        for (const QByteArray& line : sim->takeStandardError().split('\n'))
            if (!line.trimmed().isEmpty())
                log << QString::fromLocal8Bit(line.trimmed());
        return log;
    }
    // The requests the simulator took, as hex.
    QStringList requestsLogged()
    {
        QStringList out;
        for (const QString& line : logged())
            if (line.startsWith(QStringLiteral("<- ")))
                out << line.mid(3).simplified();
        return out;
    }
    // The bytes of the replies the simulator sent, in order.
    QList<QByteArray> repliesLogged()
    {
        QList<QByteArray> out;
        for (const QString& line : logged())
            if (line.startsWith(QStringLiteral("-> ")))
                out << QByteArray::fromHex(line.mid(3).toLatin1());
        return out;
    }
};

} // namespace

class ExpertTest : public QObject {
    Q_OBJECT
private slots:
    void deviceTextSafeForm_data();
    void deviceTextSafeForm();
    void typedFrame_data();
    void typedFrame();
    void deviceInformationShown_data();
    void deviceInformationShown();
    void rackShowsAlarmStateAndRegisters_data();
    void rackShowsAlarmStateAndRegisters();
    void typedFrameSent_data();
    void typedFrameSent();
    void typedFrameRefusedWhileRackHoldsTheLine();
    void typedFrameNotSentOnAClosedPort();
};

void ExpertTest::deviceTextSafeForm_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("text");
    QTest::newRow("the simulator's own") << QByteArray("QX39M06V1.0") << "QX39M06V1.0";
    QTest::newRow("padded with blanks") << QByteArray("HM-7       ") << "HM-7";
    QTest::newRow("padded with NULs") << QByteArray("HM-7\0\0\0\0\0\0\0", 11) << "HM-7";
    QTest::newRow("a NUL inside") << QByteArray("A\0B        ", 11) << "A\\x00B";
    QTest::newRow("a terminal's escape") << QByteArray("\x1b[31mRED\x1b[0") << "\\x1B[31mRED\\x1B[0";
    QTest::newRow("a line break") << QByteArray("AB\r\nCD     ") << "AB\\x0D\\x0ACD";
    QTest::newRow("a backslash is doubled") << QByteArray("A\\x41      ") << "A\\\\x41";
    QTest::newRow("bytes above ASCII") << QByteArray("\xe6\xb9\xbf\x7f\xff      ") << "\\xE6\\xB9\\xBF\\x7F\\xFF";
    QTest::newRow("nothing but padding") << QByteArray("           ") << "";
}

void ExpertTest::deviceTextSafeForm()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(replies::deviceInfoText(vectorOf(info))), text);
}

void ExpertTest::typedFrame_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("crcAdded");
    using E = monitor::RawFrameError;
    QTest::newRow("with its CRC") << "01 03 00 00 00 0F 05 CE" << int(E::None)
                                  << bytesOf("01 03 00 00 00 0F 05 CE") << false;
    QTest::newRow("without a CRC") << "01 03 00 00 00 0F" << int(E::None)
                                   << bytesOf("01 03 00 00 00 0F 05 CE") << true;
    QTest::newRow("no blanks, lower case") << "01030000000f" << int(E::None)
                                           << bytesOf("01 03 00 00 00 0F 05 CE") << true;
    QTest::newRow("blanks and commas anywhere") << " 0 1,03  0000 00 0f\t" << int(E::None)
                                                << bytesOf("01 03 00 00 00 0F 05 CE") << true;
    // The last two bytes are no CRC of the rest: they are data, and the CRC comes after them.
    QTest::newRow("a wrong CRC is data") << "01 03 00 00 00 0F 05 CF" << int(E::None)
                                         << bytesOf("01 03 00 00 00 0F 05 CF C1 C0") << true;
    QTest::newRow("two bytes") << "01 03" << int(E::None) << bytesOf("01 03 40 21") << true;
    QTest::newRow("empty") << "" << int(E::Empty) << QByteArray() << false;
    QTest::newRow("only blanks") << "  , " << int(E::Empty) << QByteArray() << false;
    QTest::newRow("bad hex") << "01 0G" << int(E::BadDigit) << QByteArray() << false;
    QTest::newRow("a 0x prefix") << "0x01 0x03" << int(E::BadDigit) << QByteArray() << false;
    QTest::newRow("full-width digits") << "０１ 03" << int(E::BadDigit) << QByteArray() << false;
    QTest::newRow("odd length") << "01 03 0" << int(E::OddDigits) << QByteArray() << false;
    QTest::newRow("one byte") << "01" << int(E::TooShort) << QByteArray() << false;
    const QString bytes254 = QStringLiteral("01 ").repeated(254);
    QByteArray longest(254, '\x01');
    const std::uint16_t crc = modbus::crc16(vectorOf(longest));
    longest += char(crc & 0xFF);
    longest += char(crc >> 8);
    QTest::newRow("254 bytes and the CRC") << bytes254 << int(E::None) << longest << true;
    QTest::newRow("256 bytes ending in their CRC")
        << QString::fromLatin1(longest.toHex(' ')) << int(E::None) << longest << false;
    QTest::newRow("too long with the CRC") << QStringLiteral("01 ").repeated(255) << int(E::TooLong)
                                           << QByteArray() << false;
    QTest::newRow("too long") << QStringLiteral("01").repeated(100000) << int(E::TooLong)
                              << QByteArray() << false;
}

void ExpertTest::typedFrame()
{
    QFETCH(QString, typed);
    QFETCH(int, error);
    QFETCH(QByteArray, sent);
    QFETCH(bool, crcAdded);
    const monitor::RawFrame frame = monitor::rawFrameOf(typed.toStdString());
    QCOMPARE(int(frame.error), error);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(frame.bytes.data()),
                        qsizetype(frame.bytes.size())),
             sent);
    QCOMPARE(frame.crcAdded, crcAdded);
}

void ExpertTest::deviceInformationShown_data()
{
    QTest::addColumn<QString>("info"); // as the simulator is told it
    QTest::addColumn<QString>("shown");
    QTest::newRow("the simulator's own") << "QX39M06V1.0" << "QX39M06V1.0";
    QTest::newRow("short, padded by the unit") << "HM-7" << "HM-7";
    QTest::newRow("a backslash") << "A\\B" << "A\\\\B";
    // Chinese in UTF-8: six bytes of an unknown code page, told byte by byte.
    QTest::newRow("bytes above ASCII") << "湿度" << "\\xE6\\xB9\\xBF\\xE5\\xBA\\xA6";
}

void ExpertTest::deviceInformationShown()
{
    QFETCH(QString, info);
    QFETCH(QString, shown);
    TempSettings settings;
    QVERIFY(settings.ok());
    Bench bench({"--no-drift", "--info", info});
    QVERIFY(bench.ok());
    bench.tools->showMonitor();
    TrafficWindow* monitor = bench.tools->monitorWindow();
    QVERIFY(monitor);

    bench.w->Command2->click();
    const QString expected = utf8(monitor::texts::kDeviceType) + shown + QStringLiteral("（");
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->verdictText().startsWith(expected), kWaitMs);
    QVERIFY2(bench.status->verdictText().endsWith(QStringLiteral(" ms）")),
             qPrintable(bench.status->verdictText()));
    QCOMPARE(bench.status->verdictColour(), QColor(0, 128, 0));

    // What the simulator sent holds the text it was given, padded to eleven bytes.
    QByteArray held = info.toUtf8().left(11);
    held += QByteArray(11 - held.size(), ' ');
    QTRY_VERIFY_WITH_TIMEOUT(!bench.repliesLogged().isEmpty(), kWaitMs);
    const QByteArray reply = bench.repliesLogged().constLast();
    QCOMPARE(reply.size(), 16);
    QCOMPARE(reply.mid(3, 11), held);

    // The monitor's row of that reply names the type below the table.
    TrafficModel& model = bench.tools->monitor().model();
    int row = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            bench.tools->monitor().processPending();
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.row(i).direction == monitor::Direction::Received &&
                    QByteArray(reinterpret_cast<const char*>(model.row(i).bytes.data()),
                               qsizetype(model.row(i).bytes.size())) == reply)
                    row = i;
            return row >= 0;
        }(),
        kWaitMs);
    monitor->table()->selectRow(row);
    QVERIFY2(monitor->detailField()->toPlainText().endsWith(QLatin1Char('\n') +
                                                            utf8(monitor::texts::kDeviceType) +
                                                            shown),
             qPrintable(monitor->detailField()->toPlainText()));
    // The request's row names no type.
    monitor->table()->selectRow(row - 1);
    QVERIFY(!monitor->detailField()->toPlainText().contains(utf8(monitor::texts::kDeviceType)));
}

void ExpertTest::rackShowsAlarmStateAndRegisters_data()
{
    QTest::addColumn<int>("alarm"); // register 2, as the simulator holds it
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("red");
    QTest::newRow("no alarm") << 0 << "无报警（0）" << false;
    QTest::newRow("alarm 1") << 1 << "报警（1）" << true;
    QTest::newRow("alarm 3") << 3 << "报警（3）" << true;
    // FFFF is no value in an integer field, as the window reads it.
    QTest::newRow("FFFF") << 65535 << "无报警（0）" << false;
}

void ExpertTest::rackShowsAlarmStateAndRegisters()
{
    QFETCH(int, alarm);
    QFETCH(QString, shown);
    QFETCH(bool, red);
    TempSettings settings;
    QVERIFY(settings.ok());
    Bench bench({"--stations", "1-3", "--no-drift", "--no-noise", "--set",
                 QStringLiteral("2=%1").arg(alarm), "--set", "13=4660"});
    QVERIFY(bench.ok());
    bench.commissioning->showRack();
    RackWindow* rack = bench.commissioning->rackWindow();
    QVERIFY(rack);
    rack->stationsEdit()->setText(QStringLiteral("1-3"));
    rack->periodBox()->setValue(0);
    rack->start();
    QTableWidget* table = rack->table();
    QCOMPARE(table->horizontalHeaderItem(RackWindow::ColAlarm)->text(), texts::kRackColumnAlarm);
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() == 3 && table->item(2, RackWindow::ColGood) &&
                                 table->item(2, RackWindow::ColGood)->text().toInt() >= 1,
                             kWaitMs);
    rack->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rack->polling(), kWaitMs);

    // Each station's last reply, as the simulator sent it.
    QMap<int, QByteArray> last;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QByteArray& r : bench.repliesLogged())
                if (r.size() == 35 && r[1] == 0x03)
                    last[std::uint8_t(r[0])] = r;
            return last.size() == 3;
        }(),
        kWaitMs);
    for (int r = 0; r < 3; ++r) {
        const int station = table->item(r, RackWindow::ColStation)->text().toInt();
        const QByteArray reply = last.value(station);
        QVERIFY(!reply.isEmpty());
        const auto reg = [&](int i) {
            return std::uint16_t(std::uint8_t(reply[3 + 2 * i]) << 8 | std::uint8_t(reply[4 + 2 * i]));
        };
        QCOMPARE(int(reg(2)), alarm);
        QTableWidgetItem* cell = table->item(r, RackWindow::ColAlarm);
        QCOMPARE(cell->text(), shown);
        QCOMPARE(cell->foreground().color() == QColor(200, 0, 0), red);
        // The tooltip: all fifteen registers raw and decoded, as the simulator sent them.
        const QString tip = cell->toolTip();
        QCOMPARE(table->item(r, RackWindow::ColStation)->toolTip(), tip);
        QVERIFY2(tip.contains(texts::kRackRegistersTitle.arg(station).left(8)), qPrintable(tip));
        for (int i = 0; i < 15; ++i) {
            const QString raw = QStringLiteral("%1 (%2)")
                                    .arg(QString::number(reg(i), 16).rightJustified(4, '0').toUpper())
                                    .arg(reg(i));
            QVERIFY2(tip.contains(QStringLiteral(">%1</td><td>%2</td><td align=\"right\">%3</td>")
                                      .arg(i)
                                      .arg(utf8(texts::kRackRegisterNames[i]), raw)),
                     qPrintable(QString::number(i) + QLatin1Char(' ') + tip));
        }
        // Decoded as the window's fields read them: the humidity and 报警高值 in hundredths.
        QVERIFY(tip.contains(QStringLiteral(">%1</td></tr>")
                                 .arg(QString::fromStdString(replies::registerText(0, reg(0))))));
        QVERIFY(tip.contains(QStringLiteral(">%1</td></tr>")
                                 .arg(QString::fromStdString(replies::registerText(3, reg(3))))));
        QVERIFY(tip.contains(QStringLiteral("1234 (4660)</td><td align=\"right\">4660</td>")));
    }
}

void ExpertTest::typedFrameSent_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("logged"); // the request the simulator took; empty: none
    QTest::addColumn<QString>("result"); // how the result beside the field begins
    QTest::newRow("with its CRC") << "01 03 00 00 00 01 84 0A" << "01 03 00 00 00 01 84 0A"
                                  << "应答正确（";
    QTest::newRow("without a CRC") << "01 03 00 00 00 01" << "01 03 00 00 00 01 84 0A"
                                   << "应答正确（";
    QTest::newRow("refused by the unit") << "0104000000 01" << "01 04 00 00 00 01 31 CA"
                                         << "异常应答：功能码 04，异常码 01 非法功能";
    QTest::newRow("device information") << "01 26 00 00 00 05" << "01 26 00 00 00 05 C8 0E"
                                        << "设备型号：QX39M06V1.0（";
    QTest::newRow("another station") << "05 03 00 00 00 01" << "05 03 00 00 00 01 85 8E"
                                     << "无应答（站号 5，";
    QTest::newRow("bad hex") << "01 03 00 00 00 0X" << "" << utf8(monitor::texts::kSendBadDigit);
    QTest::newRow("odd length") << "01 03 00 00 00 0" << "" << utf8(monitor::texts::kSendOddDigits);
    QTest::newRow("too long") << QStringLiteral("01 03 ").repeated(150) << ""
                              << utf8(monitor::texts::kSendTooLong);
    QTest::newRow("empty") << "" << "" << utf8(monitor::texts::kSendEmpty);
}

void ExpertTest::typedFrameSent()
{
    QFETCH(QString, typed);
    QFETCH(QString, logged);
    QFETCH(QString, result);
    TempSettings settings;
    QVERIFY(settings.ok());
    Bench bench({"--no-drift"});
    QVERIFY(bench.ok());
    bench.tools->showMonitor();
    TrafficWindow* monitor = bench.tools->monitorWindow();
    QVERIFY(monitor && monitor->sendField()->isEnabled());
    // The window's own read first: its fields take its reply, and none of the frame's.
    bench.w->comDoOnce->click();
    QTRY_COMPARE_WITH_TIMEOUT(bench.requestsLogged().size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             kWaitMs);
    const QString humidity = bench.w->txtValue[0]->text();
    const quint64 before = bench.port.exchanges().latest().number;

    monitor->sendField()->setText(typed);
    QTest::keyClick(monitor->sendField(), Qt::Key_Return);
    if (logged.isEmpty()) {
        // Refused at once, and nothing went out: the next frame sent is the next request the
        // simulator takes, and the port's next exchange.
        QCOMPARE(monitor->sendResult()->text(), result);
        monitor->sendField()->setText(QStringLiteral("01 03 00 09 00 01"));
        monitor->sendButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(bench.requestsLogged().size(), 2, kWaitMs);
        QCOMPARE(bench.requestsLogged().constLast(), QStringLiteral("01 03 00 09 00 01 54 08"));
        QTRY_VERIFY_WITH_TIMEOUT(monitor->sendResult()->text().startsWith(QStringLiteral("应答正确")),
                                 kWaitMs);
        QCOMPARE(bench.port.exchanges().latest().number, before + 1);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.requestsLogged().size(), 2, kWaitMs);
    QCOMPARE(bench.requestsLogged().constLast(), logged);
    QTRY_VERIFY_WITH_TIMEOUT(monitor->sendResult()->text().startsWith(result), kWaitMs);
    QCOMPARE(bench.port.exchanges().latest().number, before + 1);
    // Its verdict is the exchange's, and the monitor has the frame and its reply as rows.
    const Exchange& exchange = bench.port.exchanges().latest();
    QCOMPARE(exchange.request, bytesOf(logged.toLatin1().constData()));
    QVERIFY2(monitor->sendResult()->toolTip().contains(
                 utf8(monitor::texts::kSentFrame).arg(logged)),
             qPrintable(monitor->sendResult()->toolTip()));
    if (!bench.repliesLogged().isEmpty() && exchange.reply.size() > 0)
        QCOMPARE(exchange.reply, bench.repliesLogged().constLast());
    // The window's fields keep what its own read gave them.
    QCOMPARE(bench.w->txtValue[0]->text(), humidity);
}

void ExpertTest::typedFrameRefusedWhileRackHoldsTheLine()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    Bench bench({"--stations", "1-2", "--no-drift"});
    QVERIFY(bench.ok());
    bench.tools->showMonitor();
    TrafficWindow* monitor = bench.tools->monitorWindow();
    bench.commissioning->showRack();
    RackWindow* rack = bench.commissioning->rackWindow();
    rack->stationsEdit()->setText(QStringLiteral("1-2"));
    rack->periodBox()->setValue(0);
    rack->start();
    QTRY_VERIFY_WITH_TIMEOUT(rack->polling() && bench.requestsLogged().size() >= 2, kWaitMs);

    monitor->sendField()->setText(QStringLiteral("01 03 00 05 00 01"));
    monitor->sendButton()->click();
    QCOMPARE(monitor->sendResult()->text(), line::texts::kHeld.arg(line::texts::kRack));
    rack->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rack->polling(), kWaitMs);
    // Once the rack has given the line back, the frame goes: the only one of its kind logged.
    monitor->sendButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->sendResult()->text().startsWith(QStringLiteral("应答正确")),
                             kWaitMs);
    QCOMPARE(bench.requestsLogged().filter(QStringLiteral("01 03 00 05 00 01")).size(), 1);
}

void ExpertTest::typedFrameNotSentOnAClosedPort()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    Bench bench({"--no-drift"});
    QVERIFY(bench.ok());
    bench.tools->showMonitor();
    TrafficWindow* monitor = bench.tools->monitorWindow();
    bench.port.setPortOpen(false);
    QVERIFY(!bench.port.portOpen());
    monitor->sendField()->setText(QStringLiteral("01 03 00 05 00 01"));
    monitor->sendButton()->click();
    QCOMPARE(monitor->sendResult()->text(), texts::kPortNotOpen);
    QVERIFY(!bench.frameSend->busy());
    // Open again, the same frame goes, and is the only request the simulator took.
    bench.port.setPortOpen(true);
    QVERIFY(bench.port.portOpen());
    monitor->sendButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->sendResult()->text().startsWith(QStringLiteral("应答正确")),
                             kWaitMs);
    QCOMPARE(bench.requestsLogged(), QStringList{QStringLiteral("01 03 00 05 00 01 94 0B")});
}

QTEST_MAIN(ExpertTest)
#include "test_expert.moc"
