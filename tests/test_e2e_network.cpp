// The window through a device server on the network: the simulator on loopback, serving RTU
// frames over TCP or speaking MODBUS TCP as a gateway, behind COM1. The window, the monitor and
// the status line must behave as on a serial line.

#include "app/status_texts.h"
#include "live_window.h"
#include "monitor/line_judge.h"
#include "monitor/traffic_monitor.h"
#include "temp_settings.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const QString kConnected = QStringLiteral("已连接");

// The simulator on the network, on a free loopback port: "--tcp 0" or "--mbtcp 0" before the
// other arguments.
QStringList onNetwork(const QString& transport, QStringList arguments = {})
{
    return QStringList{QStringLiteral("--") + transport, QStringLiteral("0")} + arguments;
}

void addTransports()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("RTU over TCP") << "tcp";
    QTest::newRow("MODBUS TCP gateway") << "mbtcp";
}

// The read of 15 registers that "单次" sends.
const std::uint8_t kRead[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xCE};

// The item of `menu` or of one of its submenus with this text.
QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
        if (a->menu())
            if (QAction* inner = findAction(a->menu(), text))
                return inner;
    }
    return nullptr;
}

QStringList actionTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text() + (a->isChecked() ? QStringLiteral(" ✓") : QString());
    return texts;
}

// A MODBUS TCP gateway played on loopback by the test: the port connected to it, what the port
// asked of it, and the bytes the port counted as stray.
struct GatewayOnLoopback {
    QTcpServer gateway;
    QtSerialPortControl port;
    std::unique_ptr<QTcpSocket> peer;
    QByteArray asked;
    qint64 stray = 0;

    // Listens on loopback, opens the port to it and takes its connection; false where a step
    // fails.
    bool connectPort()
    {
        if (!gateway.listen(QHostAddress::LocalHost, 0) ||
            !port.setDevicePath(QStringLiteral("mbtcp://127.0.0.1:%1").arg(gateway.serverPort())) ||
            !port.setPortOpen(true) ||
            !QTest::qWaitFor([this] { return gateway.hasPendingConnections(); }, 10000))
            return false;
        takePeer();
        return true;
    }

    void takePeer()
    {
        peer.reset(gateway.nextPendingConnection());
        QObject::connect(peer.get(), &QTcpSocket::readyRead, peer.get(),
                         [this] { asked += peer->readAll(); });
        QObject::connect(&port.exchanges(), &ReplyWatch::stray, peer.get(),
                         [this](int bytes, qint64) { stray += bytes; });
    }
};

} // namespace

class EndToEndNetworkTest : public QObject {
    Q_OBJECT
private slots:
    // The reply timeout and the network allowance are chosen per run: never the operator's.
    void init()
    {
        qunsetenv("QX39M06_COM1");
        m_settings = std::make_unique<TempSettings>();
    }
    void cleanup() { m_settings.reset(); }

    void singleRead_data() { addTransports(); }
    void singleRead();
    void cycling_data() { addTransports(); }
    void cycling();
    void writeReadsBack_data() { addTransports(); }
    void writeReadsBack();
    void deviceInformation_data() { addTransports(); }
    void deviceInformation();
    void monitorRows_data() { addTransports(); }
    void monitorRows();
    void networkFaults_data();
    void networkFaults();
    void hangupIsAPortLost_data() { addTransports(); }
    void hangupIsAPortLost();
    void refusedConnection();
    void connectTimesOutWhileTheWindowRuns();
    void addressReadAndChange_data() { addTransports(); }
    void addressReadAndChange();
    void networkAllowanceInTheMenu();
    void idleConnectionClosedByTheFarEnd_data() { addTransports(); }
    void idleConnectionClosedByTheFarEnd();
    void socketErrorsInWords_data();
    void socketErrorsInWords();
    void lateGatewayResponse();
    void overLongGatewayLength_data();
    void overLongGatewayLength();
    void gatewayBytesThatMakeNoReplyAreStray_data();
    void gatewayBytesThatMakeNoReplyAreStray();
    void aResetRightAfterARequestIsNoticedAtOnce_data();
    void aResetRightAfterARequestIsNoticedAtOnce();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void EndToEndNetworkTest::singleRead()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift", "--humidity", "45.5", "--set", "6=65286"}));
    QVERIFY(live.sim->ok());
    QVERIFY(live.sim->path().startsWith(transport + "://127.0.0.1:"));
    QVERIFY(live.port.portOpen());
    QCOMPARE(live.status->portText(),
             QStringLiteral("COM1 → %1，%2").arg(live.sim->path(), kConnected));

    frmMain& w = *live.w;
    const int events = w.RxEventCount;
    const quint64 wakeUps = live.port.wakeUps();
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("45.50"), 10000);
    QCOMPARE(w.txtValue[6]->text(), QStringLiteral("-2.50"));
    QCOMPARE(w.txtValue[14]->text(), QStringLiteral("2"));
    // The RTU reply, CRC included, whichever way it came: 35 bytes.
    QCOMPARE(w.txtState->toPlainText().size(), 35 * 3);
    QCOMPARE(w.RxEventCount, events + 1);
    // The reply went out in one write: one wake-up for it.
    QCOMPARE(live.port.wakeUps(), wakeUps + 1);
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    QVERIFY(live.notifier.boxes.isEmpty());

    // The reply timeout allows for the network beyond the line and the controller.
    QCOMPARE(live.status->replies().timeoutMs(kRead) -
                 monitor::replyTimeoutMs(kRead, 9600, ReplyWatch::kMarginMs),
             100);
}

void EndToEndNetworkTest::cycling()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    int replies = 0;
    connect(&live.port, &SerialPort::onComm, this, [&] {
        if (live.port.commEvent() == comEvReceive)
            ++replies;
    });
    w.txtTimerSet->setText(QStringLiteral("50"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(replies >= 20, 30000);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);
    // The last request has no next one to throw its reply away: the window takes it.
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText().size(), 35 * 3, 10000);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndNetworkTest::writeReadsBack()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QLineEdit* field = w.txtValue[3]; // alarm high, row 0
    field->setText(QStringLiteral("71.25"));
    QTest::mouseClick(w.cmdSet[0], Qt::LeftButton);
    // The write's echo, as the controller sends it on its line.
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText(),
                              QStringLiteral(" 01 06 0A 00 1B D5 41 7D"), 10000);
    field->setText(QStringLiteral("?"));
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("71.25"), 10000);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndNetworkTest::deviceInformation()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--info", "HC-39M06-A2"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.Command2_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.TXTtype->text(), QStringLiteral("HC-39M06-A2"), 10000);
    QCOMPARE(w.txtCommand->toPlainText(), QStringLiteral("01 26 00 00 00 05 C8 0E "));
}

void EndToEndNetworkTest::monitorRows()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift"}));
    QVERIFY(live.ok());
    live.tools->showMonitor();
    frmMain& w = *live.w;
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    w.Command2_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.TXTtype->text(), QStringLiteral("QX39M06V1.0"), 10000);

    TrafficMonitor& monitor = live.tools->monitor();
    TrafficModel& model = monitor.model();
    // The monitor sees RTU frames on both transports: each request, and a good reply to it.
    QTRY_VERIFY_WITH_TIMEOUT((monitor.processPending(), model.rowCount() >= 4), 10000);
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const monitor::Row& r = model.row(i);
        rows << QStringLiteral("%1 %2")
                    .arg(r.direction == monitor::Direction::Sent ? "->" : "<-")
                    .arg(r.finding == monitor::Finding::Good      ? "good"
                         : r.finding == monitor::Finding::Request ? "request"
                                                                  : "other");
    }
    QCOMPARE(rows, (QStringList{"-> request", "<- good", "-> request", "<- good"}));
    QCOMPARE(TrafficModel::hexText(model.row(2).bytes), QStringLiteral("01 26 00 00 00 05 C8 0E"));
}

void EndToEndNetworkTest::networkFaults_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("fault");
    for (const char* t : {"tcp", "mbtcp"}) {
        QTest::addRow("%s, a byte per segment", t) << t << QStringList{"--fault", "segments"};
        QTest::addRow("%s, split in two", t) << t << QStringList{"--fault", "split"};
        QTest::addRow("%s, delayed 300 ms", t) << t << QStringList{"--delay", "300"};
    }
}

void EndToEndNetworkTest::networkFaults()
{
    // However the reply comes, late or in pieces, the window takes it once, whole.
    QFETCH(QString, transport);
    QFETCH(QStringList, fault);
    Live live(onNetwork(transport, QStringList{"--no-drift"} + fault));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    const int events = w.RxEventCount;
    const quint64 wakeUps = live.port.wakeUps();
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QCOMPARE(w.txtState->toPlainText().size(), 35 * 3);
    QCOMPARE(w.txtValue[14]->text(), QStringLiteral("2"));
    QCOMPARE(w.RxEventCount, events + 1);
    // However many segments the reply came in, the program woke for it at most twice: once a
    // refusal could be whole (a device server's) and once the rest was in; a gateway's
    // responses are whole when they wake it.
    QVERIFY2(live.port.wakeUps() - wakeUps >= 1 &&
                 live.port.wakeUps() - wakeUps <= (transport == "tcp" ? 2u : 1u),
             qPrintable(QString::number(live.port.wakeUps() - wakeUps)));
}

void EndToEndNetworkTest::hangupIsAPortLost()
{
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift", "--fault", "hangup", "--fault-every", "2"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.comDoOnce_Click(); // answered
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    w.txtValue[0]->clear();
    w.comDoOnce_Click(); // half a reply, then the connection closed
    QTRY_VERIFY_WITH_TIMEOUT(!live.port.portOpen(), 10000);
    QCOMPARE(live.port.fault(), QtSerialPortControl::Fault::PeerClosed);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->portText(),
                              QStringLiteral("COM1 → %1，对方已断开").arg(live.sim->path()), 10000);
    QCOMPARE(w.txtValue[0]->text(), QString()); // half a reply decodes nothing

    // 打开串口 connects anew, and the next read is answered.
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.port.portOpen(), 10000);
    QCOMPARE(live.status->portText(),
             QStringLiteral("COM1 → %1，%2").arg(live.sim->path(), kConnected));
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
}

void EndToEndNetworkTest::refusedConnection()
{
    // A loopback port that was free a moment ago and is closed now: nobody listens there.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    server.close();
    qputenv("QX39M06_COM1", address.toLocal8Bit());

    QtSerialPortControl port;
    RecordingNotifier notifier;
    frmMain w(port, notifier, UrlOpener());
    StatusLine status(w, port, nullptr);
    QVERIFY(!port.portOpen());
    QCOMPARE(port.fault(), QtSerialPortControl::Fault::Refused);
    QCOMPARE(status.portText(), QStringLiteral("COM1 → %1，连接被拒绝").arg(address));
}

void EndToEndNetworkTest::connectTimesOutWhileTheWindowRuns()
{
    // A loopback listener whose queue of connections is full: the system drops further
    // connection requests, so a connect neither succeeds nor fails until it gives up.
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listening >= 0);
    const auto closeAll = qScopeGuard([&] { ::close(listening); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(listening, reinterpret_cast<sockaddr*>(&address), size) == 0);
    QVERIFY(::listen(listening, 0) == 0);
    QVERIFY(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) == 0);
    std::vector<int> fillers;
    const auto closeFillers = qScopeGuard([&] {
        for (int fd : fillers)
            ::close(fd);
    });
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
        fillers.push_back(fd);
    }
    const QString path = QStringLiteral("mbtcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
    qputenv("QX39M06_COM1", path.toLocal8Bit());

    QtSerialPortControl port;
    port.setConnectTimeout(500);
    RecordingNotifier notifier;
    // The window keeps running its timers while the connection is tried.
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(20);
    frmMain w(port, notifier, UrlOpener());
    QVERIFY(!port.portOpen());
    QCOMPARE(port.fault(), QtSerialPortControl::Fault::TimedOut);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    StatusLine status(w, port, nullptr);
    QCOMPARE(status.portText(), QStringLiteral("COM1 → %1，连接超时").arg(path));
}

void EndToEndNetworkTest::addressReadAndChange()
{
    // The address read goes to station 250, which a gateway passes on as unit id 250.
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--address", "7", "--no-drift"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QTest::mouseClick(w.cmdReadAdd, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtStationID->text(), QStringLiteral("7"), 10000);
    QCOMPARE(w.txtSetID[0]->text(), QStringLiteral("7"));

    w.txtSetID[1]->setText(QStringLiteral("12"));
    QTest::mouseClick(w.cmdChangeID, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtSetID[0]->text(), QStringLiteral("12"), 10000);
    QCOMPARE(w.txtStationID->text(), QStringLiteral("12"));

    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[9]->text(), QStringLiteral("12"), 10000);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndNetworkTest::networkAllowanceInTheMenu()
{
    Live live(onNetwork(QStringLiteral("tcp"), {"--no-drift"}));
    QVERIFY(live.ok());
    StatusLine& status = *live.status;
    const int lineRule = monitor::replyTimeoutMs(kRead, 9600, ReplyWatch::kMarginMs);
    QSignalSpy changed(&status.replies(), &ReplyWatch::timeoutChanged);

    // Not chosen yet: 100 ms, beside the timeout choices.
    std::unique_ptr<QMenu> menu = status.contextMenu();
    QAction* timeout = findAction(menu.get(), QString::fromUtf8(status::texts::kTimeoutMenu));
    QVERIFY(timeout && timeout->menu());
    QCOMPARE(actionTexts(timeout->menu()),
             (QStringList{"自动（线路时间 + 500 ms + 网络 100 ms） ✓", "200 ms", "500 ms",
                          "1000 ms", "2000 ms", "5000 ms", "网络余量"}));
    QAction* network = findAction(timeout->menu(), QString::fromUtf8(status::texts::kNetworkMenu));
    QVERIFY(network && network->menu());
    QCOMPARE(actionTexts(network->menu()),
             (QStringList{"0 ms", "100 ms ✓", "200 ms", "500 ms", "1000 ms"}));

    // Chosen: the status line, the monitor and the sequences (which follow timeoutChanged)
    // wait that much more, and the choice is kept for the next run and the verbs.
    findAction(network->menu(), QStringLiteral("500 ms"))->trigger();
    QCOMPARE(status.replies().timeoutMs(kRead), lineRule + 500);
    QCOMPARE(live.tools->monitor().replyTimeoutFor(kRead), lineRule + 500);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(ReplyWatch::savedNetworkMs(), 500);
    menu = status.contextMenu();
    QVERIFY(findAction(menu.get(), QStringLiteral("自动（线路时间 + 500 ms + 网络 500 ms）")));
    network = findAction(menu.get(), QString::fromUtf8(status::texts::kNetworkMenu));
    QCOMPARE(actionTexts(network->menu()),
             (QStringList{"0 ms", "100 ms", "200 ms", "500 ms ✓", "1000 ms"}));

    // None at all: the line time rule alone.
    findAction(network->menu(), QStringLiteral("0 ms"))->trigger();
    QCOMPARE(status.replies().timeoutMs(kRead), lineRule);
    QCOMPARE(ReplyWatch::savedNetworkMs(), 0);
    menu = status.contextMenu();
    QVERIFY(findAction(menu.get(), QStringLiteral("自动（线路时间 + 500 ms）")));

    // A fixed timeout stays fixed, whatever the allowance.
    findAction(menu.get(), QStringLiteral("1000 ms"))->trigger();
    QCOMPARE(status.replies().timeoutMs(kRead), 1000);
    findAction(status.contextMenu().get(), QStringLiteral("200 ms"))->trigger();
    QCOMPARE(status.replies().timeoutMs(kRead), 200);

    // The next run starts from the choice; a serial port adds none of it.
    ReplyWatch::saveNetworkMs(200);
    StatusLine again(*live.w, live.port, nullptr);
    again.replies().setFixedTimeoutMs(std::nullopt);
    QCOMPARE(again.networkAllowanceMs(), 200);
    QCOMPARE(again.replies().timeoutMs(kRead), lineRule + 200);
    QtSerialPortControl serial;
    serial.setDevicePath(QStringLiteral("/dev/null"));
    StatusLine onSerial(*live.w, serial, nullptr);
    QCOMPARE(onSerial.networkAllowanceMs(), 200);
    QCOMPARE(onSerial.replies().timeoutMs(kRead), lineRule);
}

void EndToEndNetworkTest::idleConnectionClosedByTheFarEnd()
{
    // The device server goes away while no request is on its way: nothing is read, and yet the
    // port is lost at once, not at the next request.
    QFETCH(QString, transport);
    Live live(onNetwork(transport, {"--no-drift"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    const QString path = live.sim->path();
    const int events = w.RxEventCount;

    live.sim.reset(); // ends the simulator, which closes its connections
    QTRY_VERIFY_WITH_TIMEOUT(!live.port.portOpen(), 10000);
    QCOMPARE(live.port.fault(), QtSerialPortControl::Fault::PeerClosed);
    QTRY_COMPARE_WITH_TIMEOUT(live.status->portText(),
                              QStringLiteral("COM1 → %1，对方已断开").arg(path), 10000);
    QCOMPARE(live.status->portColour(), QColor(200, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(w.frontIndicator(), w.imgNotConnected, 10000);
    QCOMPARE(w.RxEventCount, events + 1); // the error event, no received bytes
    QVERIFY(live.notifier.boxes.isEmpty());

    // A device server at the same address again: 打开串口 connects anew.
    const QString port = path.section(QLatin1Char(':'), -1);
    live.sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM),
                                             QStringList{"--" + transport, port, "--no-drift"});
    QVERIFY(live.sim->ok());
    QCOMPARE(live.sim->path(), path);
    QTest::mouseClick(w.cmdCom, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(live.port.portOpen(), 10000);
    QCOMPARE(live.status->portText(), QStringLiteral("COM1 → %1，%2").arg(path, kConnected));
    w.txtValue[0]->clear();
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[0]->text(), QStringLiteral("56.78"), 10000);
    QCOMPARE(w.frontIndicator(), w.imgConnected);
}

void EndToEndNetworkTest::socketErrorsInWords_data()
{
    // No way on the loopback address makes a connection fail for want of a route (the system
    // answers for its own addresses, at once): how the socket's errors read is told here.
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << "连接被拒绝";
    QTest::newRow("no route to the host") << QAbstractSocket::NetworkError << "主机不可达";
    QTest::newRow("no such host") << QAbstractSocket::HostNotFoundError << "主机不可达";
    QTest::newRow("no answer in time") << QAbstractSocket::SocketTimeoutError << "连接超时";
    QTest::newRow("closed by the far end")
        << QAbstractSocket::RemoteHostClosedError << "对方已断开";
    QTest::newRow("anything else") << QAbstractSocket::UnknownSocketError << "主机不可达";
}

void EndToEndNetworkTest::socketErrorsInWords()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, words);
    QCOMPARE(StatusLine::faultText(QtSerialPortControl::networkFault(error)), words);
}

void EndToEndNetworkTest::lateGatewayResponse()
{
    // A gateway whose unit answers after a second: the read times out, the device information
    // goes out at once, and the read's response comes while it waits. It is the read's, late,
    // never the next request's reply, as on a serial line.
    Live live(onNetwork(QStringLiteral("mbtcp"), {"--no-drift", "--delay", "1000"}));
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    ReplyWatch& replies = live.status->replies();
    replies.setFixedTimeoutMs(100);
    QStringList verdicts;
    connect(&replies, &ReplyWatch::judged, this,
            [&](const QByteArray& request, const monitor::Verdict& v) {
                verdicts << QStringLiteral("%1 %2%3")
                                .arg(int(std::uint8_t(request.at(1))), 2, 16, QLatin1Char('0'))
                                .arg(QString::fromStdString(monitor::verdictText(v, 0)).section(
                                    QStringLiteral("（"), 0, 0))
                                .arg(v.late ? QStringLiteral(" late") : QString());
            });
    const QString shown = w.txtValue[0]->text();
    bool sent = false;
    connect(&replies, &ReplyWatch::timedOut, this, [&] {
        if (std::exchange(sent, true))
            return;
        replies.setFixedTimeoutMs(10000);
        w.Command2_Click();
    });
    w.comDoOnce_Click();
    QTRY_COMPARE_WITH_TIMEOUT(w.TXTtype->text(), QStringLiteral("QX39M06V1.0"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(verdicts.size(), 3, 10000);
    QCOMPARE(verdicts[0], QStringLiteral("03 无应答"));
    QVERIFY2(verdicts[1].startsWith(QStringLiteral("03 ")) && verdicts[1].endsWith(" late"),
             qPrintable(verdicts.join(" | ")));
    QVERIFY2(verdicts[2].startsWith(QStringLiteral("26 ")) && !verdicts[2].endsWith(" late"),
             qPrintable(verdicts.join(" | ")));
    // The window dropped the late response; the fields hold nothing of it.
    QCOMPARE(w.txtValue[0]->text(), shown);
}

void EndToEndNetworkTest::overLongGatewayLength_data()
{
    QTest::addColumn<bool>("reset"); // a receive reset before the next request, as the window does
    QTest::newRow("the next request") << false;
    QTest::newRow("a receive reset, then the next request") << true;
}

void EndToEndNetworkTest::overLongGatewayLength()
{
    // A gateway on loopback whose first response promises 32 bytes and sends 4: the next
    // request's correct response is delivered, whole, not taken in as that one's rest.
    QFETCH(bool, reset);
    GatewayOnLoopback g;
    QVERIFY(g.connectPort());
    QtSerialPortControl& port = g.port;
    QTcpSocket* peer = g.peer.get();
    const QByteArray& asked = g.asked;
    const qint64& stray = g.stray;
    QSignalSpy events(&port, &SerialPort::onComm);
    const QByteArray read = QByteArray::fromHex("010300000001840A");
    port.setInputMode(InputMode::Binary);
    port.setRThreshold(7);

    port.setInBufferCount(0);
    QVERIFY(port.output(read));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 12, 10000);
    peer->write(asked.left(2) + QByteArray::fromHex("00000020010302"));
    QTRY_COMPARE_WITH_TIMEOUT(port.partialResponseBytes(), qsizetype(9), 10000);
    QCOMPARE(events.count(), 0);

    if (reset) {
        port.setInBufferCount(0);
        QCOMPARE(port.partialResponseBytes(), qsizetype(0));
    }
    QVERIFY(port.output(read));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 24, 10000);
    QVERIFY(asked.mid(12, 2) != asked.left(2)); // a transaction of its own
    peer->write(asked.mid(12, 2) + QByteArray::fromHex("00000005010302002A"));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, 10000);
    QCOMPARE(port.commEvent(), int(comEvReceive));
    QCOMPARE(port.input().toHex(' '), QByteArray("01 03 02 00 2a 39 9b"));
    QVERIFY(port.portOpen());
    // The half response dropped is in the line's figures as stray bytes, all nine of them.
    QCOMPARE(stray, qint64(9));
}

void EndToEndNetworkTest::gatewayBytesThatMakeNoReplyAreStray_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("no MODBUS TCP at all") << 0;
    QTest::newRow("a response to another transaction") << 1;
    QTest::newRow("a second response after the reply") << 2;
}

void EndToEndNetworkTest::gatewayBytesThatMakeNoReplyAreStray()
{
    // What a gateway sends that makes no reply is dropped at its transport, and counted as
    // stray bytes as a serial line's or a device server's would be: every byte the peer sent.
    QFETCH(int, kind);
    GatewayOnLoopback g;
    QVERIFY(g.connectPort());
    QtSerialPortControl& port = g.port;
    QTcpSocket* peer = g.peer.get();
    const QByteArray& asked = g.asked;
    const qint64& stray = g.stray;
    QSignalSpy events(&port, &SerialPort::onComm);
    port.setInputMode(InputMode::Binary);
    port.setRThreshold(7);
    port.setInBufferCount(0);
    QVERIFY(port.output(QByteArray::fromHex("010300000001840A")));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 12, 10000);
    const QByteArray response = QByteArray::fromHex("00000005010302002A");
    QByteArray junk;
    switch (kind) {
    case 0:
        junk = QByteArray(40, char(0xF7));
        break;
    case 1: {
        QByteArray other = asked.left(2);
        other[1] = char(other[1] ^ 0x5A);
        junk = other + response;
        break;
    }
    default:
        peer->write(asked.left(2) + response);
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, 10000);
        QCOMPARE(port.input().toHex(' '), QByteArray("01 03 02 00 2a 39 9b"));
        junk = asked.left(2) + response;
        break;
    }
    peer->write(junk);
    QTRY_COMPARE_WITH_TIMEOUT(stray, qint64(junk.size()), 10000);
    QCOMPARE(port.partialResponseBytes(), qsizetype(0));
    QCOMPARE(events.count(), kind == 2 ? 1 : 0);
    QVERIFY(port.portOpen());
}

void EndToEndNetworkTest::aResetRightAfterARequestIsNoticedAtOnce_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("watched"); // the monitor open: the port is woken at every byte
    QTest::newRow("device server") << "tcp" << false;
    QTest::newRow("device server, the monitor open") << "tcp" << true;
    QTest::newRow("gateway") << "mbtcp" << false;
}

void EndToEndNetworkTest::aResetRightAfterARequestIsNoticedAtOnce()
{
    // A peer that takes the request and resets the connection: the port says so (连接被重置)
    // when it happens, not when the request's time (here 5 s) has run out.
    QFETCH(QString, scheme);
    QFETCH(bool, watched);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QtSerialPortControl port;
    port.exchanges().setFixedTimeoutMs(5000);
    QVERIFY(port.setDevicePath(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort())));
    QVERIFY(port.setPortOpen(true));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    qint64 resetAt = 0;
    QByteArray asked;
    connect(peer.get(), &QTcpSocket::readyRead, this, [&] {
        const QByteArray bytes = peer->readAll();
        if (bytes.isEmpty() || resetAt)
            return;
        asked = bytes;
        const linger hard{1, 0};
        ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(int(peer->socketDescriptor()));
        resetAt = QDateTime::currentMSecsSinceEpoch();
        peer->abort();
    });
    if (watched)
        connect(&port.lineTap(), &LineTap::received, this, [](const QByteArray&, qint64) {});
    QCoreApplication::sendPostedEvents(&port.lineTap());
    QSignalSpy events(&port, &SerialPort::onComm);
    port.setInputMode(InputMode::Binary);
    port.setRThreshold(7);
    port.setInBufferCount(0);
    QVERIFY(port.output(QByteArray::fromHex("010300000001840A")));
    QTRY_VERIFY_WITH_TIMEOUT(port.fault() == QtSerialPortControl::Fault::PeerReset, 4000);
    const qint64 noticed = QDateTime::currentMSecsSinceEpoch() - resetAt;
    qInfo("noticed %lld ms after the reset", noticed);
    QVERIFY(resetAt > 0);
    QVERIFY(!port.portOpen());
    QVERIFY(port.lostWhileOpen());
    QTRY_VERIFY_WITH_TIMEOUT(events.count() >= 1, 4000);
    QCOMPARE(port.commEvent(), int(comEventError));
    // The peer had the request; its exchange ended with the loss, nothing more to wait for.
    const QByteArray request = QByteArray::fromHex("010300000001840A");
    QCOMPARE(scheme == "tcp" ? asked : asked.mid(6) + request.right(2), request.left(6) + request.right(2));
    const Exchange& e = port.exchanges().latest();
    QCOMPARE(e.request, request);
    QCOMPARE(e.end, Exchange::End::Lost);
    QCOMPARE(e.verdict.outcome, monitor::Outcome::NoReply);
    QVERIFY2(e.verdict.elapsedMs < 4000, qPrintable(QString::number(e.verdict.elapsedMs)));
}

QTEST_MAIN(EndToEndNetworkTest)
#include "test_e2e_network.moc"
