// The status line: the verdict on each request as a table against the judge, and end to end with
// the window on a real pseudo-terminal, the simulator and its faults at the other end. The
// window's own fields, dump, counters and light stay as they are without it.

#include "app/command_line.h"
#include "app/frm_main.h"
#include "app/status_line.h"
#include "app/watch_tools.h"
#include "fake_serial_port.h"
#include "monitor/reply_verdict.h"
#include "monitor/line_judge.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "trend/trend_model.h"
#include "serial/line_tap.h"
#include "serial/qt_serial_port_control.h"
#include "live_window.h"
#include "sim_process.h"
#include "temp_settings.h"
#include "ui/layout.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> bytes(const QString& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
    return {raw.begin(), raw.end()};
}

// The frame with its CRC appended, low-order byte first.
QString withCrc(const QString& hex)
{
    const std::vector<std::uint8_t> b = bytes(hex);
    const std::uint16_t crc = modbus::crc16(b);
    return hex + QStringLiteral(" %1 %2")
                     .arg(crc & 0xFF, 2, 16, QLatin1Char('0'))
                     .arg(crc >> 8, 2, 16, QLatin1Char('0'))
                     .toUpper();
}

const QColor kGreen(0, 128, 0);
const QColor kRed(200, 0, 0);

// Whether the verdict is drawn in its colour where it stands: right of the port's text and left
// of the counts at the right end (with no recording). The text is smoothed, so a pixel counts
// when it lies well on the way from the background to the colour.
bool verdictPainted(StatusLine& status)
{
    const QImage image = status.grab().toImage();
    const QFontMetrics metrics = status.fontMetrics();
    const int from = ui::twips(120) + metrics.horizontalAdvance(status.portText());
    const int to = image.width() - ui::twips(120) - metrics.horizontalAdvance(status.countsText());
    const QColor bg = image.pixelColor(0, 0); // the margin
    const QColor fg = status.verdictColour();
    const double d[] = {fg.redF() - bg.redF(), fg.greenF() - bg.greenF(), fg.blueF() - bg.blueF()};
    const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    for (int x = from; x < to; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            const double p[] = {c.redF() - bg.redF(), c.greenF() - bg.greenF(),
                                c.blueF() - bg.blueF()};
            const double t = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length2;
            double off = 0;
            for (int i = 0; i < 3; ++i)
                off += (p[i] - t * d[i]) * (p[i] - t * d[i]);
            if (t > 0.5 && off < 0.01)
                return true;
        }
    }
    return false;
}

} // namespace

class StatusLineTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }

    void verdicts_data();
    void verdicts();
    void timeoutFromTheLineTime();
    void simulatorFaults_data();
    void simulatorFaults();
    void noReplyWithinTheTimeout();
    void nextRequestFirst();
    void failureStaysReadable();
    void longDevicePathGivesWayToTheVerdict();
    void addressChangeNamesTheNewAddress_data();
    void addressChangeNamesTheNewAddress();
    void verdictsAgreeWhateverIsOpen_data();
    void verdictsAgreeWhateverIsOpen();
    void monitorOpensOnWhatCameBefore();
    void lateReplyIsLateWhateverIsOpen_data();
    void lateReplyIsLateWhateverIsOpen();
    void controllerGone();
    void openErrors_data();
    void openErrors();
    void noPermission();
    void recordingShows();
    void portStillWakesOncePerReply();
    void aReplyRedrawsOnlyItsVerdict();
    void turnedOffTheWindowIsAsBefore();
    void timeoutOption_data();
    void timeoutOption();
    void monitorWaitsAsLongAsTheStatusLine();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void StatusLineTest::verdicts_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("timeUp");
    QTest::addColumn<QString>("text");

    const QString read = withCrc("01 03 00 00 00 01");
    const QString write = withCrc("01 06 0A 00 1F 72");
    QTest::newRow("good read") << read << withCrc("01 03 02 00 07") << false << "应答正确（23 ms）";
    QTest::newRow("good write echo") << write << write << false << "写入已确认（回显一致）";
    QTest::newRow("echo that differs") << write << withCrc("01 06 0A 00 1F 73") << false
                                       << "回显不一致";
    const QStringList meanings = {"非法功能", "非法数据地址", "非法数据值", "从站设备故障",
                                  "确认", "从站设备忙", "", "存储奇偶性差错", "",
                                  "不可用网关路径", "网关目标设备响应失败"};
    for (int code = 1; code <= 11; ++code) {
        const QString meaning = meanings[code - 1].isEmpty() ? "未定义的异常码" : meanings[code - 1];
        const QString hex = QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
        QTest::newRow(qPrintable("exception " + hex))
            << write << withCrc("01 86 " + hex) << false
            << QStringLiteral("异常应答：功能码 06，异常码 %1 %2").arg(hex, meaning);
    }
    QTest::newRow("bad CRC") << read << "01 03 02 00 07 00 00" << false << "CRC 错误";
    QTest::newRow("foreign station") << read << withCrc("03 03 02 00 07") << false
                                     << "应答来自站号 3（请求站号 1）";
    QTest::newRow("other function") << read << withCrc("01 04 02 00 07") << false
                                    << "应答功能码 04（请求功能码 03）";
    QTest::newRow("partial, still waiting") << read << "01 03" << false << "等待应答…";
    QTest::newRow("partial when the time is up") << read << "01 03" << true
                                                 << "应答不完整（已收 2 字节）";
    QTest::newRow("nothing yet") << read << "" << false << "等待应答…";
    QTest::newRow("nothing within the timeout") << read << "" << true
                                                << "无应答（站号 1，23 ms）";
    QTest::newRow("any station answers 250") << withCrc("FA 03 00 00 00 01")
                                             << withCrc("07 03 02 00 07") << false
                                             << "应答正确（23 ms）";
    QTest::newRow("address change, standard echo")
        << withCrc("07 06 0B 00 00 0C") << withCrc("07 06 0B 00 00 0C") << false
        << "写入已确认（回显一致），新站号 12";
    QTest::newRow("address change, new address at byte 3")
        << withCrc("07 06 0B 00 00 0C") << withCrc("07 06 0B 0C 00 0C") << false
        << "写入已确认（回显一致），新站号 12";
    QTest::newRow("vendor function, once the time is up")
        << withCrc("01 26 00 00 00 05") << withCrc("01 26 02 51 58") << true << "应答正确（23 ms）";
    // An adapter that hears its own transmission: the request comes back before the reply.
    const QString adapterEcho = QStringLiteral("适配器回显了请求（可在“线路状态”中去除回显）");
    QTest::newRow("echoing adapter, then a good reply")
        << read << read + " " + withCrc("01 03 02 00 07") << false << adapterEcho;
    QTest::newRow("echoing adapter, still waiting for the reply") << read << read << false
                                                                   << "等待应答…";
    QTest::newRow("echoing adapter, then nothing")
        << read << read << true << adapterEcho + "；无应答（站号 1，23 ms）";
    QTest::newRow("echoing adapter, then a refusal")
        << read << read + " " + withCrc("01 83 02") << false
        << adapterEcho + "；异常应答：功能码 03，异常码 02 非法数据地址";
    QTest::newRow("a write echoed twice: the adapter's and the controller's")
        << write << write + " " + write << false << adapterEcho;
    QTest::newRow("a write's one echo is its answer") << write << write << true
                                                      << "写入已确认（回显一致）";
}

void StatusLineTest::verdicts()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(bool, timeUp);
    QFETCH(QString, text);
    const monitor::Verdict v = monitor::judgeReply(bytes(request), bytes(reply), timeUp);
    QCOMPARE(QString::fromStdString(monitor::verdictText(v, 23)), text);
}

void StatusLineTest::timeoutFromTheLineTime()
{
    // 8 bytes out and 35 back, 10 bits each: 45 ms at 9600 baud, 180 ms at 2400.
    const std::vector<std::uint8_t> read15 = bytes("01 03 00 00 00 0F 05 CE");
    QCOMPARE(monitor::replyTimeoutMs(read15, 9600, 500), 545);
    QCOMPARE(monitor::replyTimeoutMs(read15, 2400, 500), 680);
    // A write's echo is 8 bytes; a request that does not tell waits for the longest frame.
    QCOMPARE(monitor::replyTimeoutMs(bytes("01 06 0A 00 1F 72 02 9E"), 9600, 0), 17);
    QCOMPARE(monitor::replyTimeoutMs(bytes("01 26 00 00 00 05 C8 0E"), 38400, 0), 69);
}

void StatusLineTest::simulatorFaults_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("good");
    QTest::addColumn<QString>("dump"); // what the window's dump shows, as without the status line

    const QString reply = " 01 03 1E 16 2E 0B B8 00 00 1F 40 07 D0 00 96 00 00 00 01 25 80 00 01"
                          " 0F A0 0F FF 27 10 00 00 00 02 95 CD";
    QTest::newRow("good read") << QStringList{} << "read" << "应答正确" << true << reply;
    QTest::newRow("read in two pieces") << QStringList{"--fault", "split"} << "read" << "应答正确"
                                        << true << reply;
    const QString echo = " " + withCrc("01 06 0A 00 1F 40");
    QString spoilt = echo;
    spoilt.replace(spoilt.size() - 2, 2,
                   QStringLiteral("%1").arg(echo.right(2).toInt(nullptr, 16) ^ 0xFF, 2, 16,
                                            QLatin1Char('0')).toUpper());
    QTest::newRow("good write") << QStringList{} << "write" << "写入已确认（回显一致）" << true
                                << echo;
    // The exception is shorter than the write's receive threshold: the window shows nothing
    // of it; the status line names it once the request's time is up.
    QTest::newRow("refused write") << QStringList{"--fault", "exception"} << "write"
                                   << "异常应答：功能码 06，异常码 04 从站设备故障" << false << "";
    QTest::newRow("refused read") << QStringList{"--fault", "exception"} << "read"
                                  << "异常应答：功能码 03，异常码 04 从站设备故障" << false << "";
    QTest::newRow("bad CRC") << QStringList{"--fault", "bad-crc"} << "write" << "CRC 错误"
                             << false << spoilt;
    QTest::newRow("other address") << QStringList{"--fault", "other-address"} << "write"
                                   << "应答来自站号 2（请求站号 1）" << false
                                   << " " + withCrc("02 06 0A 00 1F 40");
}

void StatusLineTest::simulatorFaults()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QFETCH(bool, good);
    QFETCH(QString, dump);

    Live live(simArguments << "--no-drift");
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QCOMPARE(live.status->portText(),
             QStringLiteral("COM1 → %1，9600-8N1，已打开").arg(live.sim->path()));
    QCOMPARE(live.status->portColour(), kGreen);
    w.txtValue[3]->setText(QStringLiteral("80"));
    if (operation == "read")
        QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    else
        QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(text), 10000);
    QCOMPARE(live.status->verdictColour(), good ? kGreen : kRed);
    QCOMPARE(live.status->countsText(),
             QStringLiteral("无应答 0 次，拒绝 %1 次").arg(text.startsWith("异常") ? 1 : 0));
    QVERIFY(verdictPainted(*live.status));

    // The window as it is without the status line.
    QCOMPARE(w.txtState->toPlainText(), dump);
    QCOMPARE(w.RxEventCount, dump.isEmpty() ? 1 : 2);
    // Green for a sound reply, red for a block that is none; a reply too short to wake the
    // window leaves the light as the request set it.
    QCOMPARE(w.frontIndicator(), good              ? w.imgConnected
                                 : !dump.isEmpty() ? w.imgNotConnected
                                 : operation == "read" ? w.ImgYellow
                                                       : w.imgConnected);
    // A write leaves the typed value; a read's good reply writes the controller's.
    QCOMPARE(w.txtValue[3]->text(), operation == "read" && good ? "80.00" : "80");
    // A write that went unconfirmed says so on its row too.
    QCOMPARE(w.writeFailedShown(0), operation == "write" && !good);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void StatusLineTest::noReplyWithinTheTimeout()
{
    // Every reply dropped: the wrong port, baud rate or station looks like this.
    Live live({"--fault", "drop", "--fault-every", "1"});
    QVERIFY(live.ok());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->verdictText(),
                              QStringLiteral("无应答（站号 1，545 ms）：请检查波特率、站号和接线，"
                                             "或按 F8 查找控制器"),
                              10000);
    QVERIFY(clock.elapsed() >= 545);
    QCOMPARE(live.status->verdictColour(), kRed);
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 1 次，拒绝 0 次"));

    // A timeout of one's own choosing.
    live.status->replies().setFixedTimeoutMs(120);
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        live.status->verdictText().startsWith(QStringLiteral("无应答（站号 1，120 ms）：")), 10000);
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 2 次，拒绝 0 次"));
    // While another tool uses the line (its note shows), its tries do not count.
    live.status->setNote(QStringLiteral("调试进行中"));
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->replies().verdict().outcome, monitor::Outcome::NoReply,
                              10000);
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 2 次，拒绝 0 次"));
    QCOMPARE(live.status->verdictText(), QStringLiteral("调试进行中"));
    live.status->setNote(QString());
    // The window waits as before: yellow, nothing dumped, nothing counted.
    QCOMPARE(live.w->frontIndicator(), live.w->ImgYellow);
    QCOMPARE(live.w->RxEventCount, 1);
}

void StatusLineTest::nextRequestFirst()
{
    // No reply comes, and the next read goes out long before the time is up.
    Live live({"--fault", "drop", "--fault-every", "1"});
    QVERIFY(live.ok());
    live.status->replies().setFixedTimeoutMs(60000);
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QVERIFY2(live.status->countsText() == QStringLiteral("无应答 1 次，拒绝 0 次"),
             qPrintable(live.status->countsText()));
    // The failure stays on the line, with the time it came, while the next request waits.
    const QRegularExpression held(QStringLiteral("^无应答（站号 1，\\d+ ms）：.*（\\d\\d:\\d\\d:\\d\\d）$"));
    QTRY_VERIFY_WITH_TIMEOUT(held.match(live.status->verdictText()).hasMatch(), 10000);
    QCOMPARE(live.status->verdictColour(), kRed);
}

void StatusLineTest::failureStaysReadable()
{
    // Cycling faster than the reply timeout against a controller that refuses every write and
    // answers every read: the refusal stays on the line five seconds later, then gives way.
    Live live({"--no-drift", "--refuse-write", "0"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.txtTimerSet->setText(QStringLiteral("200"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             10000);
    w.txtValue[3]->setText(QStringLiteral("80"));
    QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("异常应答")),
                             10000);
    QElapsedTimer since;
    since.start();
    const QString refusal = live.status->verdictText();
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 0 次，拒绝 1 次"));
    // The reads go on and are good; five seconds later the refusal is still what the operator
    // reads, with its time.
    const int cycles = w.lblCounter->text().toInt();
    QTRY_VERIFY_WITH_TIMEOUT(w.lblCounter->text().toInt() >= cycles + 10 && since.elapsed() >= 5000,
                             20000);
    QVERIFY(since.elapsed() < StatusLine::kHoldMs);
    QVERIFY2(live.status->verdictText().startsWith(refusal), qPrintable(live.status->verdictText()));
    QVERIFY(live.status->verdictText().endsWith(QStringLiteral("）")));
    QCOMPARE(live.status->verdictColour(), kRed);
    // The row shows the refused value in red until it is written or read again.
    QVERIFY(w.writeFailedShown(0));
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("80"));
    QCOMPARE(w.txtValue[3]->palette().color(QPalette::Text), QColor(Qt::red));
    QVERIFY(w.txtValue[3]->toolTip().startsWith(QStringLiteral("异常应答")));
    // After its time the good replies show again.
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             StatusLine::kHoldMs + 10000);
    QCOMPARE(live.status->verdictColour(), kGreen);
    QVERIFY(w.writeFailedShown(0));
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QVERIFY(!w.writeFailedShown(0));
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[3]->text(), QStringLiteral("80.00"), 10000);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void StatusLineTest::longDevicePathGivesWayToTheVerdict()
{
    // An adapter saved by its /dev/serial/by-id/ name: the path is shortened in its middle,
    // the verdict is drawn whole, and the tooltip has everything.
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--fault", "exception"});
    QVERIFY(sim.ok());
    QTemporaryDir dir;
    const QString link =
        dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-by-id-name"));
    QVERIFY(QFile::link(sim.path(), link));
    qputenv("QX39M06_COM1", link.toLocal8Bit());
    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    CsvRecorder recorder(notifier);
    StatusLine status(w, port, &recorder);
    QVERIFY(port.portOpen());
    QVERIFY(recorder.start(dir.filePath(QStringLiteral("a-recording-with-a-long-name.csv"))));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status.verdictText().startsWith(QStringLiteral("异常应答")), 10000);
    QCOMPARE(status.verdictDrawn(), status.verdictText());
    QVERIFY2(status.portDrawn().contains(QChar(0x2026)), qPrintable(status.portDrawn()));
    QVERIFY(status.portDrawn().startsWith(QStringLiteral("COM1 → ")));
    const QFontMetrics metrics = status.fontMetrics();
    QVERIFY(metrics.horizontalAdvance(status.portDrawn() + status.verdictDrawn() +
                                      status.countsText() + status.recordingDrawn()) <
            status.width());
    for (const QString& whole : {status.portText(), status.verdictText(), status.countsText(),
                                 status.recordingText()})
        QVERIFY(status.fullText().contains(whole));
    QVERIFY(status.fullText().contains(link));
    recorder.stop();
}

void StatusLineTest::addressChangeNamesTheNewAddress_data()
{
    QTest::addColumn<QString>("echo");
    QTest::newRow("standard write echo") << "standard";
    QTest::newRow("new address at byte 3") << "byte3";
}

void StatusLineTest::addressChangeNamesTheNewAddress()
{
    QFETCH(QString, echo);
    Live live({"--address", "7", "--no-drift", "--address-echo", echo});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.txtSetID[0]->setText(QStringLiteral("7"));
    w.txtSetID[1]->setText(QStringLiteral("12"));
    QTest::mouseClick(w.cmdChangeID, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->verdictText(),
                              QStringLiteral("写入已确认（回显一致），新站号 12"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtStationID->text(), QStringLiteral("12"), 10000);
    QCOMPARE(live.status->verdictColour(), kGreen);
}

void StatusLineTest::verdictsAgreeWhateverIsOpen_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<bool>("write"); // one write among good reads, or every read spoilt
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("monitorOpen");
    QTest::addColumn<int>("outcome"); // monitor::Outcome of the spoilt replies

    struct Fault {
        const char* name;
        QStringList arguments;
        bool write;
        monitor::Outcome outcome;
    };
    const Fault faults[] = {
        {"exception on every read", {"--fault", "exception"}, false, monitor::Outcome::Exception},
        {"bad CRC", {"--fault", "bad-crc"}, false, monitor::Outcome::CrcError},
        {"other station", {"--fault", "other-address"}, false, monitor::Outcome::OtherStation},
        {"refused write", {"--refuse-write", "0"}, true, monitor::Outcome::Exception},
        {"differing echo", {"--fault", "bad-echo"}, true, monitor::Outcome::EchoDiffers},
    };
    for (const Fault& f : faults)
        for (int period : {50, 200})
            for (bool open : {false, true})
                QTest::addRow("%s, %d ms, monitor %s", f.name, period, open ? "open" : "closed")
                    << f.arguments << f.write << period << open << int(f.outcome);
}

void StatusLineTest::verdictsAgreeWhateverIsOpen()
{
    // Cycling faster than the reply timeout (545 ms): the replies too short to wake the window
    // are read by the next request's receive reset. The status line, its counts and the
    // monitor's rows say the same with the monitor open or closed, and the fields never take a
    // value from a reply that is no sound answer. A write that the next tick overtakes gets its
    // reply late, and that reply is the write's, never the read's.
    QFETCH(QStringList, simArguments);
    QFETCH(bool, write);
    QFETCH(int, period);
    QFETCH(bool, monitorOpen);
    QFETCH(int, outcome);
    const auto spoilt = monitor::Outcome(outcome);

    Live live(simArguments << "--no-drift");
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    if (monitorOpen)
        live.tools->showMonitor();
    QMap<monitor::Outcome, int> inTime;
    QMap<monitor::Outcome, int> late;
    connect(&live.status->replies(), &ReplyWatch::judged, this,
            [&](const QByteArray&, const monitor::Verdict& v) { ++(v.late ? late : inTime)[v.outcome]; });
    const auto total = [](const QMap<monitor::Outcome, int>& counts) {
        int n = 0;
        for (int count : counts)
            n += count;
        return n;
    };
    const auto story = [&] {
        QStringList parts;
        for (auto it = inTime.cbegin(); it != inTime.cend(); ++it)
            parts << QStringLiteral("%1: %2").arg(int(it.key())).arg(it.value());
        for (auto it = late.cbegin(); it != late.cend(); ++it)
            parts << QStringLiteral("late %1: %2").arg(int(it.key())).arg(it.value());
        return parts.join(QStringLiteral(", "));
    };
    int sent = 0;
    connect(&live.port.lineTap(), &LineTap::sentLazily, this, [&] { ++sent; });

    w.txtValue[0]->setText(QStringLiteral("-"));
    w.txtTimerSet->setText(QString::number(period));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    if (write) {
        QTRY_VERIFY_WITH_TIMEOUT(inTime.value(monitor::Outcome::Good) >= 3, 10000);
        w.txtValue[3]->setText(QStringLiteral("80"));
        QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(inTime.value(spoilt) + late.value(spoilt) == 1, qPrintable(story()),
                                  10000);
    }
    const int before = total(inTime);
    QTRY_VERIFY_WITH_TIMEOUT(total(inTime) >= before + 8, 20000);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    // The last request too gets its verdict, once its time is up.
    QTRY_COMPARE_WITH_TIMEOUT(total(inTime), sent, 10000);

    const int spoiltInTime = inTime.value(spoilt);
    const int lateCount = total(late);
    if (write) {
        QVERIFY2(spoiltInTime + late.value(spoilt) == 1 && lateCount == late.value(spoilt),
                 qPrintable(story()));
        // Overtaken by the next tick: unanswered in time, then its own reply, late.
        QVERIFY2(inTime.value(monitor::Outcome::NoReply) == lateCount, qPrintable(story()));
    } else {
        QVERIFY2(spoiltInTime == sent && lateCount == 0, qPrintable(story()));
    }
    QVERIFY2(inTime.value(monitor::Outcome::Good) + spoiltInTime +
                     inTime.value(monitor::Outcome::NoReply) ==
                 sent,
             qPrintable(story()));
    const int refused = spoilt == monitor::Outcome::Exception ? spoiltInTime + lateCount : 0;
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 %1 次，拒绝 %2 次")
                                            .arg(inTime.value(monitor::Outcome::NoReply))
                                            .arg(refused));

    // The monitor kept the same story, open or not: frame by frame, the same verdicts.
    TrafficModel& rows = live.tools->monitor().model();
    const QString words = spoilt == monitor::Outcome::Exception     ? QStringLiteral("异常应答")
                          : spoilt == monitor::Outcome::EchoDiffers ? QStringLiteral("回显不一致")
                          : spoilt == monitor::Outcome::CrcError    ? QStringLiteral("CRC 错误")
                                                                 : QStringLiteral("应答来自站号");
    const QString rowWords = spoilt == monitor::Outcome::OtherStation ? QStringLiteral("（请求站号")
                                                                       : words;
    struct Frames {
        int spoilt = 0, late = 0, unanswered = 0;
        bool operator==(const Frames&) const = default;
    };
    const auto frames = [&] {
        Frames f;
        for (int i = 0; i < rows.rowCount(); ++i) {
            const QString verdict = QString::fromStdString(rows.row(i).verdict);
            if (rows.row(i).direction == monitor::Direction::Sent) {
                f.unanswered += rows.row(i).finding == monitor::Finding::Unanswered;
                continue;
            }
            for (const QString& frame : verdict.split(QStringLiteral("；"))) {
                if (frame.contains(QStringLiteral("上一请求的迟到应答")))
                    ++f.late;
                else if (frame.contains(rowWords))
                    ++f.spoilt;
            }
        }
        return f;
    };
    const Frames expected{spoiltInTime, lateCount, inTime.value(monitor::Outcome::NoReply)};
    QTRY_VERIFY_WITH_TIMEOUT(frames() == expected, 10000);

    // The window: only sound replies reached its fields.
    if (write) {
        QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
        QCOMPARE(w.txtValue[3]->text(), QStringLiteral("80")); // kept, in red, unconfirmed
        QVERIFY(w.writeFailedShown(0));
    } else {
        QCOMPARE(w.txtValue[0]->text(), QStringLiteral("-"));
    }
    // What the operator reads last is the failure, after good reads too.
    QVERIFY2(live.status->verdictText().contains(words), qPrintable(live.status->verdictText()));
    QCOMPARE(live.status->verdictColour(), kRed);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void StatusLineTest::monitorOpensOnWhatCameBefore()
{
    // The no-replies and refusals counted on the status line can be looked up afterwards: the
    // monitor kept the traffic while its window was closed.
    Live live({"--no-drift", "--fault", "exception", "--fault-every", "2"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             10000);
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("异常应答")),
                             10000);
    QVERIFY(!live.tools->monitorWindow());
    live.tools->showMonitor();
    QAbstractItemModel* shown = live.tools->monitorWindow()->table()->model();
    QTRY_COMPARE_WITH_TIMEOUT(shown->rowCount(), 4, 10000);
    const QString verdict = shown->index(3, TrafficModel::VerdictColumn).data().toString();
    QVERIFY2(verdict.contains(QStringLiteral("异常码 04 从站设备故障")), qPrintable(verdict));
}

void StatusLineTest::lateReplyIsLateWhateverIsOpen_data()
{
    QTest::addColumn<bool>("monitorOpen");
    QTest::newRow("monitor closed") << false;
    QTest::newRow("monitor open") << true;
}

void StatusLineTest::lateReplyIsLateWhateverIsOpen()
{
    // A controller answering in 400 ms against a timeout of 200 ms: unanswered in time, then
    // late, in the status line and in the monitor alike.
    QFETCH(bool, monitorOpen);
    Live live({"--no-drift", "--delay", "400"});
    QVERIFY(live.ok());
    if (monitorOpen)
        live.tools->showMonitor();
    live.status->replies().setFixedTimeoutMs(200);
    live.w->txtDataLength->setText(QStringLiteral("1"));
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        live.status->verdictText().startsWith(QStringLiteral("应答迟到（站号 1，")), 10000);
    QVERIFY2(live.status->verdictText().contains(QStringLiteral("超时 200 ms）：应答正确（")),
             qPrintable(live.status->verdictText()));
    QCOMPARE(live.status->verdictColour(), kRed);
    QCOMPARE(live.status->countsText(), QStringLiteral("无应答 1 次，拒绝 0 次"));
    TrafficModel& rows = live.tools->monitor().model();
    QTRY_COMPARE_WITH_TIMEOUT(rows.rowCount(), 2, 10000);
    QCOMPARE(rows.row(0).finding, monitor::Finding::Unanswered);
    QCOMPARE(rows.row(1).finding, monitor::Finding::Problem);
    QVERIFY(QString::fromStdString(rows.row(1).verdict).contains(QStringLiteral("迟到（超时 200 ms）")));
}

void StatusLineTest::controllerGone()
{
    Live live({});
    QVERIFY(live.ok());
    live.sim.reset();
    QTRY_COMPARE_WITH_TIMEOUT(live.status->portText().section(QStringLiteral("，"), -1),
                              QStringLiteral("已断开"), 10000);
    QCOMPARE(live.status->portColour(), kRed);
    // No verdict stays green: the loss takes its place.
    QCOMPARE(live.status->verdictText(), QStringLiteral("串口已断开，无法通信"));
    QCOMPARE(live.status->verdictColour(), kRed);
    // The window's own box when the next read finds the port closed, as before.
    live.w->comDoOnce_Click();
    QCOMPARE(live.notifier.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
}

void StatusLineTest::openErrors_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing path") << "missing" << "设备不存在";
    QTest::newRow("plain file") << "file" << "不是串口设备";
    QTest::newRow("held by another program") << "held" << "已被其他程序占用";
}

void StatusLineTest::openErrors()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("nothing"));
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl holder;
    if (kind == "file") {
        path = dir.filePath(QStringLiteral("plain"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == "held") {
        sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM));
        QVERIFY(sim->ok());
        path = sim->path();
        qputenv("QX39M06_COM1", path.toLocal8Bit());
        QVERIFY(holder.setPortOpen(true));
    }
    qputenv("QX39M06_COM1", path.toLocal8Bit());

    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    StatusLine status(w, port, nullptr);
    QVERIFY(!port.portOpen());
    QCOMPARE(status.portText(), QStringLiteral("COM1 → %1，9600-8N1，%2").arg(path, cause));
    QCOMPARE(status.portColour(), kRed);
    // "打开串口" keeps the window's own box; the status line says why beside it.
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QCOMPARE(notifier.texts(), QStringList{"串口已打开或被占用！"});
    QCOMPARE(status.portText(), QStringLiteral("COM1 → %1，9600-8N1，%2").arg(path, cause));
}

void StatusLineTest::noPermission()
{
    // Root may open any device: the open is tried by a child that has given up root.
    if (geteuid() != 0)
        QSKIP("needs root to take on another user's rights");
    std::unique_ptr<PeerProcess> sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM));
    QVERIFY(sim->ok());
    QCOMPARE(::chmod(QFile::encodeName(sim->path()).constData(), 0600), 0);
    qputenv("QX39M06_COM1", sim->path().toLocal8Bit());
    const pid_t child = fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(100);
        QtSerialPortControl port;
        port.setPortOpen(true);
        _exit(static_cast<int>(port.fault()));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(QtSerialPortControl::Fault::NoPermission));
}

void StatusLineTest::recordingShows()
{
    QTemporaryDir dir;
    Live live({"--no-drift", "--fault", "exception", "--fault-every", "2"});
    QVERIFY(live.ok());
    QCOMPARE(live.status->recordingText(), QString());
    QVERIFY(live.tools->startRecording(dir.filePath(QStringLiteral("rec.csv"))));
    QCOMPARE(live.status->recordingText(), QStringLiteral("● 记录中 rec.csv，0 行"));
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->recordingText(),
                              QStringLiteral("● 记录中 rec.csv，1 行"), 10000);
    // Beside it a long verdict keeps its room: the other parts give way, never the verdict
    // first, and nothing is cut through a character.
    QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton); // the second read is refused
    QTRY_VERIFY_WITH_TIMEOUT(live.status->verdictText().startsWith(QStringLiteral("异常应答")),
                             10000);
    QCOMPARE(live.status->verdictDrawn(), live.status->verdictText());
    const QFontMetrics metrics = live.status->fontMetrics();
    QVERIFY(metrics.horizontalAdvance(live.status->portDrawn() + live.status->verdictDrawn() +
                                      live.status->countsText() +
                                      live.status->recordingDrawn()) < live.status->width());
    QCOMPARE(live.status->recordingText(), QStringLiteral("● 记录中 rec.csv，1 行"));
    live.tools->stopRecording();
    QCOMPARE(live.status->recordingText(), QString());
}

void StatusLineTest::portStillWakesOncePerReply()
{
    // Bytes paced as on a 19200-baud line: a port that woke per byte would wake 35 times a
    // reply. The status line, the trend and recording take the replies as the port takes them.
    QTemporaryDir dir;
    Live live({"--baud", "19200", "--no-drift"});
    QVERIFY(live.ok());
    QVERIFY(live.tools->startRecording(dir.filePath(QStringLiteral("rec.csv"))));
    const quint64 before = live.port.wakeUps();
    for (int i = 1; i <= 5; ++i) {
        QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(live.w->RxEventCount, 1 + i, 10000);
        QVERIFY(live.status->verdictText().startsWith(QStringLiteral("应答正确")));
    }
    // At most twice a reply: once a refusal could be whole, once the rest is (once, when the
    // whole reply was in by the first).
    const quint64 wakeUps = live.port.wakeUps() - before;
    QVERIFY2(wakeUps >= 5 && wakeUps <= 10, qPrintable(QString::number(wakeUps)));
    QCOMPARE(int(live.tools->trend().series().points().size()), 5);
    QCOMPARE(live.recorder().rows(), qint64(5));
}

void StatusLineTest::aReplyRedrawsOnlyItsVerdict()
{
    // A reply changes the verdict's time: the line is drawn again only as far as the old and
    // the new verdict reach, and what shows on the screen is what a whole redraw shows.
    Live live({"--baud", "9600"});
    QVERIFY(live.ok());
    StatusLine& status = *live.status;
    live.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(live.w.get()));
    QList<QRect> painted;
    struct Rects : QObject {
        QList<QRect>& into;
        explicit Rects(QList<QRect>& list) : into(list) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                into << static_cast<QPaintEvent*>(e)->rect();
            return false;
        }
    } rects(painted);
    status.installEventFilter(&rects);
    const QRect onWindow(status.mapTo(live.w.get(), QPoint(0, 0)), status.size());
    const auto onScreen = [&] {
        return live.w->screen()
            ->grabWindow(live.w->winId(), onWindow.x(), onWindow.y(), onWindow.width(),
                         onWindow.height())
            .toImage();
    };
    for (int i = 1; i <= 6; ++i) {
        QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(live.w->RxEventCount, 1 + i, 10000);
        QTRY_VERIFY(status.verdictText().startsWith(QStringLiteral("应答正确")));
        QApplication::processEvents();
        const QImage partly = onScreen();
        status.repaint();
        QCOMPARE(onScreen(), partly);
    }
    // Once the port's and the counts' texts stand, a reply whose time differs from the last
    // one's is drawn within the reach of the two verdicts, short of the counts.
    const int verdictLeft = ui::twips(120) +
                            status.fontMetrics().horizontalAdvance(status.portText()) + ui::twips(300);
    const int line = status.fontMetrics().height();
    const int countsLeft =
        status.width() - ui::twips(120) - status.fontMetrics().horizontalAdvance(status.countsText());
    bool changed = false;
    for (int i = 8; i < 48 && !changed; ++i) {
        const QString before = status.verdictText();
        painted.clear();
        QTest::mouseClick(live.w->comDoOnce, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(live.w->RxEventCount, i, 10000);
        QTRY_VERIFY(status.verdictText().startsWith(QStringLiteral("应答正确")));
        QApplication::processEvents();
        if (status.verdictText() == before)
            continue; // the same time: nothing to draw
        changed = true;
        const int reach =
            verdictLeft + int(std::max(before.size(), status.verdictText().size())) * line + line;
        QVERIFY(reach < countsLeft - ui::twips(300)); // the verdict's room reaches further
        QTRY_VERIFY(!painted.isEmpty());
        for (const QRect& r : std::as_const(painted))
            QVERIFY2(r.left() >= verdictLeft && r.right() < reach,
                     qPrintable(QStringLiteral("%1..%2").arg(r.left()).arg(r.right())));
    }
    if (!changed)
        QSKIP("every reply took the same time: no verdict changed");
}

void StatusLineTest::turnedOffTheWindowIsAsBefore()
{
    FakeSerialPort port;
    RecordingNotifier notifier;
    QtSerialPortControl realPort; // the status line reads the real one
    frmMain w(port, notifier, UrlOpener());
    {
        StatusLine status(w, realPort, nullptr);
        QVERIFY(status.toggleAction()->isChecked());
        QCOMPARE(w.size(), QSize(668, 474 + status.height()));
        QCOMPARE(status.geometry().top(), 474);
        status.toggleAction()->setChecked(false);
        QCOMPARE(w.size(), QSize(668, 474));
        QVERIFY(status.isHidden());
    }
    // Kept between runs.
    StatusLine again(w, realPort, nullptr);
    QVERIFY(!again.toggleAction()->isChecked());
    QCOMPARE(w.size(), QSize(668, 474));

    // The window's context menu turns it on again.
    WatchTools tools(w, realPort.lineTap(), notifier, SaveFilePicker());
    tools.addMenuAction(again.toggleAction());
    const std::unique_ptr<QMenu> menu = tools.contextMenu(&w);
    QAction* item = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("状态栏"))
            item = a;
    QVERIFY(item && item->isCheckable());
    item->trigger();
    QVERIFY(!again.isHidden());
    QCOMPARE(w.size(), QSize(668, 474 + again.height()));
}

void StatusLineTest::timeoutOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<int>>("exitCode");
    QTest::addColumn<std::optional<int>>("timeout");
    const std::optional<int> none;
    QTest::newRow("not given") << QStringList{} << none << none;
    QTest::newRow("1000 ms") << QStringList{"--timeout", "1000"} << none << std::optional<int>(1000);
    QTest::newRow("with =") << QStringList{"--timeout=250"} << none << std::optional<int>(250);
    QTest::newRow("0") << QStringList{"--timeout", "0"} << std::optional<int>(2) << none;
    QTest::newRow("too long") << QStringList{"--timeout", "60001"} << std::optional<int>(2) << none;
    QTest::newRow("not a number") << QStringList{"--timeout", "1s"} << std::optional<int>(2) << none;
    QTest::newRow("missing value") << QStringList{"--timeout"} << std::optional<int>(2) << none;
}

void StatusLineTest::timeoutOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(std::optional<int>, exitCode);
    QFETCH(std::optional<int>, timeout);
    const CommandLine options = parseCommandLine(QStringList{"qx39m06"} + arguments);
    QCOMPARE(options.exitCode, exitCode);
    QCOMPARE(options.timeoutMs, timeout);
}

void StatusLineTest::monitorWaitsAsLongAsTheStatusLine()
{
    FakeSerialPort port;
    RecordingNotifier notifier;
    QtSerialPortControl realPort;
    frmMain w(port, notifier, UrlOpener());
    WatchTools tools(w, realPort.lineTap(), notifier, SaveFilePicker());
    StatusLine status(w, realPort, nullptr);
    tools.followReplyTimeout(status.replies());
    const std::vector<std::uint8_t> read15 = bytes("01 03 00 00 00 0F 05 CE");
    // Told from the line time, then fixed as "--timeout" or the status line's menu sets it.
    QCOMPARE(tools.monitor().replyTimeoutFor(read15),
             monitor::replyTimeoutMs(read15, realPort.baudRate(), ReplyWatch::kMarginMs));
    status.replies().setFixedTimeoutMs(2000);
    QCOMPARE(tools.monitor().replyTimeoutFor(read15), 2000);
}

QTEST_MAIN(StatusLineTest)
#include "test_status_line.moc"
