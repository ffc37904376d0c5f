// Faults on the serial line, end to end: the window with its real port on a pseudo-terminal and
// the controller simulator at the other end; between them, where a test needs to watch the line
// or pour noise onto it, a relay.

#include "app/frm_main.h"
#include "fake_serial_port.h"
#include "line_relay.h"
#include "serial/qt_serial_port_control.h"
#include "process_stats.h"
#include "sim_process.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>
#include <memory>

namespace {

const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");

// The real port, noting on which poll tick each frame went out.
class WatchedPort : public QtSerialPortControl {
public:
    int ticksDone = 0;     // poll ticks handled so far
    QList<int> sentOnTick; // for each frame sent, the tick in progress (ticksDone + 1)
    bool output(const QByteArray& bytes) override
    {
        const bool sent = QtSerialPortControl::output(bytes);
        if (sent)
            sentOnTick << ticksDone + 1;
        return sent;
    }
};

// The simulator, the relay between it and the window, and the window on the relay's line.
struct RelayedLine {
    PeerProcess sim;
    std::unique_ptr<LineRelay> relay;
    WatchedPort port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;

    explicit RelayedLine(const QStringList& simArguments)
        : sim(QStringLiteral(QX39M06_SIM), simArguments)
    {
        if (!sim.ok())
            return;
        relay = std::make_unique<LineRelay>(sim.path());
        qputenv("QX39M06_COM1", relay->path().toLocal8Bit());
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        QObject::connect(&w->Timer2, &QTimer::timeout, &port, [this] { ++port.ticksDone; });
    }
    bool ok() const { return relay && relay->ok() && port.portOpen(); }
};

// A simulator at address 7 with its registers at their defaults: the reply to a read of all 15.
const char* const kReadReply = " 07 03 1E 16 2E 0B B8 00 00 1F 40 07 D0 00 96 00 00 00 01 25 80"
                               " 00 07 0F A0 0F FF 27 10 00 00 00 02 E3 44";
const char* const kInfoReply = " 07 26 0B 51 58 33 39 4D 30 36 56 31 2E 30 37 61";

} // namespace

class LineFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void peerVanishesWhileCycling();
    void noiseWhileCycling();
    void faultyReplies_data();
    void faultyReplies();
    void exceptionReplyIsLeftForTheNextRequest();
    void lateReplyIsNotTakenForTheNextRequest();
};

void LineFaultsTest::peerVanishesWhileCycling()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("com1"));
    auto sim = std::make_unique<PeerProcess>(
        QStringLiteral(QX39M06_SIM), QStringList{"--no-drift", "--link", link});
    QVERIFY(sim->ok());
    qputenv("QX39M06_COM1", link.toLocal8Bit());

    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    QVERIFY(port.portOpen());
    QList<QLabel*> frontAtBox;
    notifier.whileOpen = [&] { frontAtBox << w.frontIndicator(); };
    QList<QLabel*> frontAtLineEvent; // after the window has handled each event that is no reply
    connect(&port, &SerialPort::onComm, this, [&] {
        if (port.commEvent() != comEvReceive)
            frontAtLineEvent << w.frontIndicator();
    });

    w.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.lblCounter->text().toInt() >= 5, 10000);

    sim.reset(); // the far end goes away while the window cycles
    QTRY_VERIFY_WITH_TIMEOUT(!port.portOpen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.boxes.size(), qsizetype(1), 10000);
    QCOMPARE(notifier.texts(), QStringList{kPortClosed});
    // Red is in front as soon as the line is lost, before the box.
    for (QLabel* front : frontAtLineEvent)
        QCOMPARE(front, w.imgNotConnected);
    QCOMPARE(frontAtBox, QList<QLabel*>{w.imgNotConnected});

    // No busy loop on the dead line: over the next second the tool uses under 5 % of it.
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    QTest::qWait(1000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = double(wall.elapsed()) / 1000;
    qInfo("CPU on the dead line: %.1f ms in %.3f s", cpu * 1000, seconds);
    QVERIFY2(cpu < 0.05 * seconds,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(seconds)));
    QCOMPARE(notifier.boxes.size(), qsizetype(1));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);

    // A new controller at the same path, and the port picked again: reading resumes.
    sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM),
                                        QStringList{"--no-drift", "--humidity", "45.5", "--link",
                                                    link});
    QVERIFY(sim->ok());
    qputenv("QX39M06_COM1", link.toLocal8Bit());
    w.Combo1->setCurrentIndex(0);
    w.Combo1_Click();
    QVERIFY(port.portOpen());
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("45.50"), 10000);
    QCOMPARE(notifier.boxes.size(), qsizetype(1));
    // Still cycling, the light moves between yellow and green; after "停止" the last reply
    // leaves it green.
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.frontIndicator(), w.imgConnected, 10000);
}

void LineFaultsTest::noiseWhileCycling()
{
    RelayedLine line({"--no-drift"});
    QVERIFY(line.ok());
    frmMain& w = *line.w;
    w.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    // Warm up before memory is measured: the fields, the dump and the text layouts in use.
    QTRY_VERIFY_WITH_TIMEOUT(line.port.sentOnTick.size() >= 20, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    const qint64 memoryBefore = residentKiB();

    // The noise takes about 20 s to pass through a sanitizer build; on a machine busy with other
    // builds it took 79 s once: the bound is only there to end a run that hangs.
    // Should the noise ever stop passing, the wait says where it stands.
    const auto where = [&] {
        return QStringLiteral("noise left %1, waiting for the window %2, port %3, polling %4, "
                              "%5 ticks, %6 sent")
            .arg(line.relay->noiseLeft())
            .arg(line.relay->windowQueued())
            .arg(line.port.portOpen() ? "open" : "closed")
            .arg(w.Timer2.isActive() ? "on" : "off")
            .arg(line.port.ticksDone)
            .arg(line.port.sentOnTick.size());
    };
    line.relay->pourNoise(256 * 1024, 128, 2);
    QTRY_VERIFY2_WITH_TIMEOUT(line.relay->noiseLeft() == 0, qPrintable(where()), 150000);
    line.relay->pourNoise(1024 * 1024, 1024 * 1024, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(line.relay->drained(), qPrintable(where()), 150000);

    // Reading goes on within two ticks of the end of the noise.
    const int endTick = line.port.ticksDone;
    const qsizetype sentBefore = line.port.sentOnTick.size();
    w.txtValue[0]->setText(QStringLiteral("-"));
    QTRY_VERIFY_WITH_TIMEOUT(line.port.sentOnTick.size() > sentBefore, 10000);
    QVERIFY2(line.port.sentOnTick[sentBefore] <= endTick + 2,
             qPrintable(QStringLiteral("the first read after the noise went out on tick %1, "
                                       "the noise ended after tick %2")
                            .arg(line.port.sentOnTick[sentBefore])
                            .arg(endTick)));
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QVERIFY(line.notifier.boxes.isEmpty());
    QVERIFY(w.Timer2.isActive());

#ifndef __SANITIZE_ADDRESS__ // which holds freed memory back on purpose
    const qint64 grown = residentKiB() - memoryBefore;
    qInfo("resident memory after the noise: %+lld KiB", grown);
    QVERIFY2(grown < 2048, qPrintable(QStringLiteral("memory grew by %1 KiB").arg(grown)));
#else
    Q_UNUSED(memoryBefore);
#endif
}

void LineFaultsTest::faultyReplies_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("replyBytes"); // what the simulator sends
    QTest::addColumn<QString>("dump");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("events");

    // Before each operation: station "7" (the address read: "1"), txtSetID(0) "1" (the address
    // change: "7"), txtSetID(1) "12", txtValue(0) "-", txtValue(3) "80.5", TXTtype "1000".
    const QString read = kReadReply;
    const QString info = kInfoReply;
    const QStringList readFields = {"value0=56.78", "value3=80.00", "value9=7", "station=7",
                                    "setid0=1"};
    const QStringList untouched = {"value0=-", "station=7", "setid0=1", "type=1000"};

    // Split in two with a pause: the receive threshold holds the event back for the whole reply.
    QTest::newRow("split read") << "split" << "read" << 35 << read << readFields << 2;
    QTest::newRow("split address read") << "split" << "address read" << 7
        << " 07 03 02 00 07 71 86" << QStringList{"station=7", "setid0=7"} << 2;
    QTest::newRow("split write") << "split" << "write" << 8
        << " 07 06 0A 00 1F 72 02 61" << QStringList{"station=7", "setid0=7"} << 2;
    QTest::newRow("split device info") << "split" << "device info" << 16
        << info << QStringList{"type=QX39M06V1.0", "station=7"} << 2;
    QTest::newRow("split address change") << "split" << "address change" << 8
        << " 07 06 0B 00 00 0C 8B 8D" << QStringList{"station=12", "setid0=12"} << 2;

    // A wrong CRC, or another device's address: dumped, but no answer to the request, so no
    // field changes (and the light turns red).
    const QStringList readKept = {"value0=-", "station=7", "setid0=1"};
    const QStringList addressKept = {"station=1", "setid0=1"};
    const QStringList writeKept = {"station=7", "setid0=1"};
    const QStringList infoKept = {"type=1000", "station=7"};
    const QStringList changeKept = {"station=7", "setid0=7"};
    QTest::newRow("bad CRC read") << "bad-crc" << "read" << 35
        << QString(read).replace("E3 44", "E3 BB") << readKept << 2;
    QTest::newRow("bad CRC address read") << "bad-crc" << "address read" << 7
        << " 07 03 02 00 07 71 79" << addressKept << 2;
    QTest::newRow("bad CRC write") << "bad-crc" << "write" << 8
        << " 07 06 0A 00 1F 72 02 9E" << writeKept << 2;
    QTest::newRow("bad CRC device info") << "bad-crc" << "device info" << 16
        << QString(info).replace("37 61", "37 9E") << infoKept << 2;
    QTest::newRow("bad CRC address change") << "bad-crc" << "address change" << 8
        << " 07 06 0B 00 00 0C 8B 72" << changeKept << 2;

    QTest::newRow("other address read") << "other-address" << "read" << 35
        << QString(read).replace(0, 3, " 08").replace("E3 44", "87 46") << readKept << 2;
    // The address read asks whichever station is on the line: any address answers it.
    QTest::newRow("other address address read") << "other-address" << "address read" << 7
        << " 08 03 02 00 07 25 87" << QStringList{"station=8", "setid0=8"} << 2;
    QTest::newRow("other address write") << "other-address" << "write" << 8
        << " 08 06 0A 00 1F 72 02 9E" << writeKept << 2;
    QTest::newRow("other address device info") << "other-address" << "device info" << 16
        << " 08 26 0B 51 58 33 39 4D 30 36 56 31 2E 30 38 6E" << infoKept << 2;
    QTest::newRow("other address address change") << "other-address" << "address change" << 8
        << " 08 06 0B 00 00 0C 8B 72" << changeKept << 2;

    // An exception reply (5 bytes) stays below every threshold the operations set: no event,
    // the dump stays empty, no field changes.
    QTest::newRow("exception read") << "exception" << "read" << 5 << "" << untouched << 1;
    QTest::newRow("exception address read") << "exception" << "address read" << 5 << ""
        << QStringList{"station=1", "setid0=1"} << 1;
    QTest::newRow("exception write") << "exception" << "write" << 5 << "" << untouched << 1;
    QTest::newRow("exception device info") << "exception" << "device info" << 5 << ""
        << untouched << 1;
    QTest::newRow("exception address change") << "exception" << "address change" << 5 << ""
        << QStringList{"station=7", "setid0=7"} << 1;
}

void LineFaultsTest::faultyReplies()
{
    QFETCH(QString, fault);
    QFETCH(QString, operation);
    QFETCH(int, replyBytes);
    QFETCH(QString, dump);
    QFETCH(QStringList, fields);
    QFETCH(int, events);

    RelayedLine line({"--no-drift", "--address", "7", "--fault", fault});
    QVERIFY(line.ok());
    frmMain& w = *line.w;
    w.txtStationID->setText(operation == "address read" ? "1" : "7");
    w.txtSetID[0]->setText(operation == "address change" ? "7" : "1");
    w.txtSetID[1]->setText(QStringLiteral("12"));
    w.txtValue[0]->setText(QStringLiteral("-"));
    w.txtValue[3]->setText(QStringLiteral("80.5"));

    if (operation == "read")
        QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    else if (operation == "address read")
        QTest::mouseClick(w.cmdReadAdd, Qt::LeftButton);
    else if (operation == "write")
        QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
    else if (operation == "device info")
        w.Command2->click(); // its row lies below the frame's edge
    else
        QTest::mouseClick(w.cmdChangeID, Qt::LeftButton);

    // The window's own state first: the reply's event, after which the window has taken every
    // byte; or, for a reply shorter than the receive threshold, its bytes taken off the line as
    // they came (so that they are timed then), without waking the window.
    if (events > 1)
        QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, events, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(line.relay->fromPeer() == replyBytes && line.relay->quiet() &&
                                 line.relay->windowQueued() == 0,
                             10000);
    QCOMPARE(line.relay->fromWindow(), qint64(8)); // one request
    QCOMPARE(line.relay->fromPeer(), qint64(replyBytes));
    QCOMPARE(w.txtState->toPlainText(), dump);
    QCOMPARE(w.RxEventCount, events);
    QCOMPARE(w.lblErrCounter->text(), QString::number(events));
    QCOMPARE(w.lblCounter->text(), operation == "read" ? QStringLiteral("2") : QStringLiteral("1"));
    for (const QString& f : fields) {
        const QString name = f.section('=', 0, 0);
        const QString text = f.section('=', 1);
        if (name == "station")
            QCOMPARE(w.txtStationID->text(), text);
        else if (name == "setid0")
            QCOMPARE(w.txtSetID[0]->text(), text);
        else if (name == "type")
            QCOMPARE(w.TXTtype->text(), text);
        else
            QCOMPARE(w.txtValue[name.mid(5).toInt()]->text(), text);
    }
    // Green only for a sound reply; red for a block that is none; an exception too short to
    // wake the window leaves the light as the request set it.
    const bool sound = fault == "split" || (fault == "other-address" && operation == "address read");
    QCOMPARE(w.frontIndicator(), sound         ? w.imgConnected
                                 : events > 1  ? w.imgNotConnected
                                 : operation == "read" ? w.ImgYellow
                                                       : w.imgConnected);
    QVERIFY(line.notifier.boxes.isEmpty());
}

void LineFaultsTest::exceptionReplyIsLeftForTheNextRequest()
{
    // Every second reply is an exception.
    RelayedLine line(
        {"--no-drift", "--address", "7", "--fault", "exception", "--fault-every", "2"});
    QVERIFY(line.ok());
    frmMain& w = *line.w;
    w.txtStationID->setText(QStringLiteral("7"));

    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, 2, 10000);
    QCOMPARE(w.txtState->toPlainText(), QString(kReadReply));

    QTest::mouseClick(w.comDoOnce, Qt::LeftButton); // answered by an exception
    QTRY_VERIFY_WITH_TIMEOUT(line.relay->fromPeer() == 35 + 5 && line.relay->quiet() &&
                                 line.relay->windowQueued() == 0,
                             10000);
    QCOMPARE(w.RxEventCount, 2);
    QCOMPARE(w.txtState->toPlainText(), QString());

    // The next request's receive reset drops the exception's 5 bytes: the block is the reply.
    w.txtValue[0]->setText(QStringLiteral("-"));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, 3, 10000);
    QCOMPARE(w.txtState->toPlainText(), QString(kReadReply));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    QCOMPARE(w.lblCounter->text(), QStringLiteral("4"));
    QCOMPARE(line.relay->fromWindow(), qint64(3 * 8));
    QVERIFY(line.notifier.boxes.isEmpty());
}

void LineFaultsTest::lateReplyIsNotTakenForTheNextRequest()
{
    RelayedLine line({"--no-drift", "--address", "7", "--delay", "500"});
    QVERIFY(line.ok());
    // The simulator answers one request after the other, 500 ms each: the information's reply
    // comes a second after it was asked for, in the time given here.
    line.port.exchanges().setFixedTimeoutMs(3000);
    frmMain& w = *line.w;
    w.txtStationID->setText(QStringLiteral("7"));
    w.txtValue[0]->setText(QStringLiteral("-"));
    struct Seen {
        QString dump;
        QString type;
    };
    QList<Seen> seen; // after the window has handled each reply
    connect(&line.port, &SerialPort::onComm, this, [&] {
        if (line.port.commEvent() == comEvReceive)
            seen << Seen{w.txtState->toPlainText(), w.TXTtype->text()};
    });

    // The register read's reply is late: the device information is asked for before it comes.
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    w.Command2->click();
    QCOMPARE(line.relay->fromPeer(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), qsizetype(2), 10000);

    // The register reply comes under the device information's threshold and mode, but it is
    // no answer to that request: dumped, and nothing of it taken for the information.
    QCOMPARE(seen[0].dump, QString(kReadReply));
    QCOMPARE(seen[0].type, QStringLiteral("1000"));
    QCOMPARE(seen[1].dump, QString(kInfoReply));
    QCOMPARE(seen[1].type, QStringLiteral("QX39M06V1.0"));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("-"));
    QCOMPARE(w.RxEventCount, 3);
    QCOMPARE(w.lblCounter->text(), QStringLiteral("2"));
    QVERIFY(line.notifier.boxes.isEmpty());
}

QTEST_MAIN(LineFaultsTest)
#include "test_line_faults.moc"
