// The window on a real pseudo-terminal, with the controller simulator at the other end.

#include "app/frm_main.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <numeric>

namespace {

struct Live {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;

    explicit Live(const QStringList& simArguments)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

} // namespace

class EndToEndSimTest : public QObject {
    Q_OBJECT
private slots:
    void singleReadShowsTheControllersValues();
    void cyclicReadingKeepsPace();
    void aReadAsksTheTerminalOnce();
    void parameterWriteReadsBack_data();
    void parameterWriteReadsBack();
    void addressReadAndChange_data();
    void addressReadAndChange();
    void deviceInformation();
    void replySplitInTwo();
    void garbageIsOnlyDumped();
    void droppedReplyLeavesTheWindowAsItWas();
    void controllerGoneClosesThePort();
};

void EndToEndSimTest::singleReadShowsTheControllersValues()
{
    Live live({"--no-drift", "--humidity", "45.5", "--set", "6=65286", "--set", "14=3"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("45.50"), 10000);
    const QStringList expected = {"45.50", "3000", "0",    "80.00", "20.00",
                                  "1.50",  "-2.50", "1",   "9600",  "1",
                                  "4000",  "4095", "10000", "0",    "3"};
    for (int i = 0; i < 15; ++i)
        QCOMPARE(w.txtValue[i]->text(), expected[i]);
    QCOMPARE(w.txtState->toPlainText().size(), 35 * 3);
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    QCOMPARE(w.lblErrCounter->text(), QStringLiteral("2"));
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndSimTest::cyclicReadingKeepsPace()
{
    // Replies take the time they would take on a line at 19200 baud: a read and its reply need
    // about 22 ms of a 50 ms cycle. What holds however busy the machine is: every reply that had
    // come in whole before the next request went out was taken by the window, each event it
    // counted was a whole reply, and no two ticks in a row went without a request. How many
    // replies come late is the machine's business (scripts/bench measures the pace).
    Live live({"--baud", "19200", "--no-drift"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;

    struct Cycle {
        int received = 0; // bytes that came off the line after this request
        int events = 0;   // receive events the window counted after it
    };
    QList<Cycle> cycles;
    int sent = 0;
    QList<bool> tickSent; // for each tick, whether it sent a request
    connect(&live.port.lineTap(), &LineTap::sent, this, [&](const QByteArray& bytes, qint64) {
        QCOMPARE(bytes.size(), 8);
        ++sent;
        cycles << Cycle{};
    });
    connect(&live.port.lineTap(), &LineTap::received, this, [&](const QByteArray& bytes, qint64) {
        if (!cycles.isEmpty())
            cycles.last().received += int(bytes.size());
    });
    connect(&live.port, &SerialPort::onComm, this, [&] {
        if (live.port.commEvent() == comEvReceive && !cycles.isEmpty())
            ++cycles.last().events;
    });
    int sentAtLastTick = 0;
    connect(&w.Timer2, &QTimer::timeout, this, [&] {
        tickSent << (sent > sentAtLastTick);
        sentAtLastTick = sent;
    });

    w.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 40, 30000);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    // The last request has no next one to throw its reply away: the window takes it.
    QTRY_VERIFY_WITH_TIMEOUT(cycles.last().events > 0, 10000);

    int answered = 0;
    for (int i = 0; i < cycles.size(); ++i) {
        const Cycle& c = cycles[i];
        QVERIFY2(c.received < 35 || c.events > 0,
                 qPrintable(QStringLiteral("request %1: a whole reply (%2 bytes) came in before "
                                           "the next request, and the window did not take it")
                                .arg(i + 1)
                                .arg(c.received)));
        QVERIFY2(c.events <= c.received / 35,
                 qPrintable(QStringLiteral("request %1: %2 events for %3 bytes")
                                .arg(i + 1)
                                .arg(c.events)
                                .arg(c.received)));
        answered += c.events > 0;
    }
    for (int i = 1; i < tickSent.size(); ++i)
        QVERIFY2(tickSent[i - 1] || tickSent[i],
                 qPrintable(QStringLiteral("ticks %1 and %2 both sent nothing").arg(i).arg(i + 1)));
    qInfo("%d of %d reads answered before the next tick", answered, sent);
    // The window's counters say the same: one cycle per tick that sent, one event per reply.
    QCOMPARE(w.lblCounter->text().toInt(), tickSent.size() + 1);
    QCOMPARE(w.RxEventCount - 1, std::accumulate(cycles.begin(), cycles.end(), 0,
                                                 [](int n, const Cycle& c) { return n + c.events; }));
    QVERIFY(live.notifier.boxes.isEmpty());
    QCOMPARE(w.txtState->toPlainText().size() % 3, 0);
    QVERIFY(w.txtState->toPlainText().size() >= 35 * 3);
}

void EndToEndSimTest::aReadAsksTheTerminalOnce()
{
    // Once the first read has set the terminal up, a read asks it for its waiting bytes once
    // (before the request goes out) and never writes its attributes again. Once the line has
    // been quiet for a while, the port is left alone until a reply is due: every reply is
    // taken all the same.
    Live live({"--no-drift", "--humidity", "45.5"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    const auto readOnce = [&](int n) {
        QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.lblErrCounter->text(), QString::number(n + 1), 10000);
        QCOMPARE(w.frontIndicator(), w.imgConnected);
    };
    readOnce(1);
    const quint64 sets = live.port.terminalSets();
    const quint64 asked = live.port.waitingAsked();
    for (int n = 2; n <= 31; ++n)
        readOnce(n);
    QCOMPARE(live.port.terminalSets(), sets);
    QCOMPARE(live.port.waitingAsked() - asked, quint64{30});
    QVERIFY(live.port.pausedRequests() >= 5);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("45.50"));
}

void EndToEndSimTest::parameterWriteReadsBack_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("alarm high") << 0 << "80.5" << "80.50";
    QTest::newRow("alarm low negative") << 1 << "-0.02" << "-0.02";
    QTest::newRow("alarm low -0.01 (FFFF)") << 1 << "-0.01" << "-0.01";
    QTest::newRow("hysteresis negative") << 2 << "-327.67" << "-327.67";
    QTest::newRow("calibration negative") << 3 << "-1.5" << "-1.50";
    QTest::newRow("control mode") << 4 << "2" << "2";
    QTest::newRow("baud rate") << 5 << "19200" << "19200";
}

void EndToEndSimTest::parameterWriteReadsBack()
{
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, readBack);

    Live live({"--no-drift"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QLineEdit* field = w.txtValue[row + 3];
    field->setText(value);
    QTest::mouseClick(w.cmdSet[row], Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.txtState->toPlainText().isEmpty(), 10000); // the echo

    field->setText(QStringLiteral("?"));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), readBack, 10000);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndSimTest::addressReadAndChange_data()
{
    QTest::addColumn<QString>("echo");
    QTest::newRow("standard write echo") << "standard";
    QTest::newRow("new address at byte 3") << "byte3";
}

void EndToEndSimTest::addressReadAndChange()
{
    QFETCH(QString, echo);
    Live live({"--address", "7", "--no-drift", "--address-echo", echo});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QTest::mouseClick(w.cmdReadAdd, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtStationID->text(), QStringLiteral("7"), 10000);
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));

    w.txtSetID[1]->setText(QStringLiteral("12"));
    QTest::mouseClick(w.cmdChangeID, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtSetID[0]->text(), QStringLiteral("12"), 10000);
    QCOMPARE(w.txtStationID->text(), QStringLiteral("12"));

    // The next read goes to the new address and is answered from it, although the two address
    // replies have put the event count ahead of the cycle count.
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[9]->text(), QStringLiteral("12"), 10000);
}

void EndToEndSimTest::deviceInformation()
{
    Live live({"--info", "HC-39M06-A2"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.Command2_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.TXTtype->text(), QStringLiteral("HC-39M06-A2"), 10000);
    QCOMPARE(w.txtCommand->toPlainText(), QStringLiteral("01 26 00 00 00 05 C8 0E "));
}

void EndToEndSimTest::replySplitInTwo()
{
    Live live({"--fault", "split", "--no-drift"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    // The threshold holds the event back until the whole reply is there.
    QCOMPARE(w.RxEventCount, 2);
    QCOMPARE(w.txtValue[14]->text(), QStringLiteral("2"));
}

void EndToEndSimTest::garbageIsOnlyDumped()
{
    Live live({"--fault", "garbage"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.cmdReadAdd_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(),
                              QStringLiteral(" FF 00 55 AA 13 37 00 FF FE"), 10000);
    // Dumped, but no reply: byte 0 is not taken as the address, and the light is red.
    QCOMPARE(w.txtStationID->text(), QStringLiteral("1"));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndSimTest::droppedReplyLeavesTheWindowAsItWas()
{
    Live live({"--fault", "drop", "--fault-every", "2", "--no-drift"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, 2, 10000);
    w.txtValue[0]->setText(QStringLiteral("-"));
    w.comDoOnce_Click(); // this reply is lost
    w.txtDataLength->setText(QStringLiteral("2"));
    w.comDoOnce_Click(); // the next request carries on as usual
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, 3, 10000);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    QCOMPARE(w.txtState->toPlainText().size(), 9 * 3);
}

void EndToEndSimTest::controllerGoneClosesThePort()
{
    Live live({});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    live.sim.reset(); // the far end of the line goes away
    QTRY_VERIFY_WITH_TIMEOUT(!live.port.portOpen(), 10000);
    // The loss is reported from the event loop once the port is closed: counted once.
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount, 2, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(w.RxEventCount, 2);
    w.comDoOnce_Click();
    QCOMPARE(live.notifier.texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
}

QTEST_MAIN(EndToEndSimTest)
#include "test_e2e_sim.moc"
