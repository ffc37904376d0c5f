// The status line's verdict belongs to the port as it is now and to the window's own requests:
// gone when the port closes, fails to open or is lost (the port part says why), clean after a
// reopen, untouched by the rack's scan, and a confirmed write held long enough to be read. End
// to end with the window on the simulator's pseudo-terminal, checked against what it heard.

#include "app/frm_main.h"
#include "app/status_line.h"
#include "commission/commission_tools.h"
#include "commission/rack_window.h"
#include "fake_serial_port.h"
#include "serial/line_owner.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using commission::CommissionTools;
using commission::RackWindow;

namespace {

constexpr int kWaitMs = 30000;
const QColor kGreen(0, 128, 0);
const QString kClean = QStringLiteral("无应答 0 次，拒绝 0 次");

// The window, its status line and the commissioning tools on the simulator's line.
struct Bench {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<StatusLine> status;
    std::unique_ptr<CommissionTools> tools;
    QByteArray log;

    explicit Bench(const QStringList& simArguments = {"--no-drift", "--verbose"})
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        status = std::make_unique<StatusLine>(*w, port, nullptr);
        tools = std::make_unique<CommissionTools>(
            *w, port, notifier, status.get(),
            [](QWidget*, const QString&, const QString&) { return QString(); },
            [](QWidget*, const QString&, const QString&) { return QString(); });
    }
    ~Bench()
    {
        tools.reset();
        status.reset();
        w.reset();
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
    // The requests the simulator heard so far, as hex texts.
    QStringList heard()
    {
        if (sim)
            log += sim->takeStandardError();
        QStringList requests;
        for (const QByteArray& line : log.split('\n'))
            if (line.startsWith("<- ") && line.size() > 3)
                requests << QString::fromLatin1(line.mid(3)).trimmed();
        return requests;
    }
    // "单次" at `station`, until its verdict starts with `verdict`.
    void readOnce(const QString& station, const QString& verdict)
    {
        w->txtStationID->setText(station);
        w->comDoOnce_Click();
        QTRY_VERIFY_WITH_TIMEOUT(status->verdictText().startsWith(verdict), kWaitMs);
    }
    // Chooses COMn in the window's port list, as the operator does.
    void choosePort(int com)
    {
        w->Combo1->setCurrentIndex(com - 1);
        w->Combo1_Click();
    }
};

} // namespace

class FreshVerdictsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup()
    {
        qunsetenv("QX39M06_COM2");
        m_settings.reset();
    }

    void verdictGoesWithItsPort_data();
    void verdictGoesWithItsPort();
    void reopenWhileARequestWaits();
    void rackScanLeavesTheWindowsVerdict();
    void confirmedWriteIsHeld();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void FreshVerdictsTest::verdictGoesWithItsPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("closed") << "closed" << "已关闭" << "";
    QTest::newRow("refused: a closed loopback port") << "refused" << "连接被拒绝" << "";
    QTest::newRow("missing device") << "missing" << "设备不存在" << "";
    QTest::newRow("device busy") << "busy" << "已被其他程序占用" << "";
    QTest::newRow("lost: the pseudo-terminal closed") << "lost" << "已断开" << "串口已断开，无法通信";
}

void FreshVerdictsTest::verdictGoesWithItsPort()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QFETCH(QString, verdict);
    Bench bench;
    QVERIFY(bench.ok());
    const QString simPath = bench.sim->path();
    // An unanswered read (counted), then a good one: both of the line as it was.
    bench.readOnce(QStringLiteral("99"), QStringLiteral("无应答"));
    QCOMPARE(bench.status->countsText(), QStringLiteral("无应答 1 次，拒绝 0 次"));
    bench.readOnce(QStringLiteral("1"), QStringLiteral("应答正确"));
    QCOMPARE(bench.status->verdictColour(), kGreen);

    QTemporaryDir dir;
    std::unique_ptr<PeerProcess> other;
    QtSerialPortControl holder;
    if (kind == QLatin1String("closed")) {
        bench.w->Command1_Click();
    } else if (kind == QLatin1String("lost")) {
        bench.sim.reset();
    } else {
        QString path;
        if (kind == QLatin1String("refused")) {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            path = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
            server.close();
        } else if (kind == QLatin1String("missing")) {
            path = dir.filePath(QStringLiteral("nothing"));
        } else {
            other = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM));
            QVERIFY(other->ok());
            path = other->path();
            QVERIFY(holder.setDevicePath(path));
            QVERIFY(holder.setPortOpen(true));
        }
        qputenv("QX39M06_COM1", simPath.toLocal8Bit());
        qputenv("QX39M06_COM2", path.toLocal8Bit());
        bench.choosePort(2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->portText().endsWith(QStringLiteral("，") + cause),
                             kWaitMs);
    QVERIFY(!bench.port.portOpen());
    // No verdict of the line that was stands beside the cause.
    QCOMPARE(bench.status->verdictText(), verdict);
    QVERIFY(bench.status->verdictColour() != kGreen);

    // Open again (a new simulator for the one that went away): clean, counts at 0, until the
    // next read, which the simulator hears and answers.
    std::unique_ptr<PeerProcess> again;
    if (kind == QLatin1String("lost")) {
        again = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM),
                                              QStringList{"--no-drift", "--verbose"});
        QVERIFY(again->ok());
    }
    bench.choosePort(1);
    QTRY_VERIFY_WITH_TIMEOUT(bench.port.portOpen(), kWaitMs);
    QCOMPARE(bench.status->verdictText(), QString());
    QCOMPARE(bench.status->countsText(), kClean);
    PeerProcess& answering = again ? *again : *bench.sim;
    QByteArray log = answering.takeStandardError();
    constexpr char kRead[] = "<-  01 03 00 00 00 0F 05 CE";
    const qsizetype before = log.count(kRead);
    bench.readOnce(QStringLiteral("1"), QStringLiteral("应答正确"));
    QCOMPARE(bench.status->verdictColour(), kGreen);
    QCOMPARE(bench.status->countsText(), kClean);
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += answering.takeStandardError()).count(kRead) > before, kWaitMs);
}

void FreshVerdictsTest::reopenWhileARequestWaits()
{
    // A read that will get no reply is still waiting when the port is closed and opened again:
    // its time running out afterwards brings back no 无应答 and counts nothing.
    Bench bench;
    QVERIFY(bench.ok());
    bench.readOnce(QStringLiteral("1"), QStringLiteral("应答正确"));
    bench.w->txtStationID->setText(QStringLiteral("99"));
    bench.w->comDoOnce_Click();
    const quint64 waiting = bench.port.exchanges().latest().number;
    QVERIFY(!bench.port.exchanges().latest().verdict.final());
    bench.w->Command1_Click();
    bench.w->cmdCom_Click();
    QVERIFY(bench.port.portOpen());
    QTRY_VERIFY_WITH_TIMEOUT(bench.port.exchanges().latest().number != waiting ||
                                 bench.port.exchanges().latest().verdict.final(),
                             kWaitMs);
    QCOMPARE(bench.port.exchanges().latest().number, waiting);
    QCOMPARE(bench.port.exchanges().latest().verdict.outcome, monitor::Outcome::NoReply);
    QCOMPARE(bench.status->verdictText(), QString());
    QCOMPARE(bench.status->countsText(), kClean);
    // The simulator heard the read to station 99 (0x63) and left it unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.heard().filter(QRegularExpression("^63 03 00 00 00 0F")).isEmpty(),
                             kWaitMs);
}

void FreshVerdictsTest::rackScanLeavesTheWindowsVerdict()
{
    // 查找全部 tries every station on the line; the window's status line names the scan while it
    // runs and gives the window's own verdict back afterwards, untouched by the tries that went
    // unanswered.
    Bench bench({"--stations", "1,2", "--no-drift", "--verbose"});
    QVERIFY(bench.ok());
    bench.readOnce(QStringLiteral("1"), QStringLiteral("应答正确"));
    const QString before = bench.status->verdictText();
    bench.tools->showRack();
    RackWindow* rack = bench.tools->rackWindow();
    QVERIFY(rack);
    rack->findAll();
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->verdictText().startsWith(QStringLiteral("线路正被「")),
                             kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rack->stationsEdit()->text(), QStringLiteral("1,2"), 4 * kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.w->line().held(), kWaitMs);
    // The simulator heard the scan's try at station 247, which nothing answered.
    QVERIFY(!bench.heard().filter(QRegularExpression(QStringLiteral("^F7 03 "))).isEmpty());
    QCOMPARE(bench.status->verdictText(), before);
    QCOMPARE(bench.status->verdictColour(), kGreen);
    QCOMPARE(bench.status->countsText(), kClean);
    QVERIFY(!bench.w->writeFailedShown(0));
}

void FreshVerdictsTest::confirmedWriteIsHeld()
{
    // Cycling, a write of the alarm's high value is confirmed: the confirmation is still what
    // the operator reads seconds and several good reads later, then the reads show again.
    Bench bench;
    QVERIFY(bench.ok());
    frmMain& w = *bench.w;
    w.txtTimerSet->setText(QStringLiteral("300"));
    w.cmdOneM_Click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             kWaitMs);
    // The write goes out as a read's reply is in, well before the next tick.
    bool written = false;
    connect(&bench.port.exchanges(), &ReplyWatch::exchanged, this, [&](const Exchange& e) {
        if (written || !e.soundInTime())
            return;
        written = true;
        QTimer::singleShot(0, &w, [&w] {
            w.txtValue[3]->setText(QStringLiteral("75.5"));
            w.cmdSet[0]->click();
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        bench.status->verdictText().startsWith(QStringLiteral("写入已确认（回显一致）")), kWaitMs);
    QElapsedTimer since;
    since.start();
    const int cycles = w.lblCounter->text().toInt();
    QTRY_VERIFY_WITH_TIMEOUT(w.lblCounter->text().toInt() >= cycles + 5 && since.elapsed() >= 1500,
                             kWaitMs);
    if (since.elapsed() < StatusLine::kWriteHoldMs - 500) {
        QVERIFY2(bench.status->verdictText().startsWith(QStringLiteral("写入已确认（回显一致）（")),
                 qPrintable(bench.status->verdictText()));
        QCOMPARE(bench.status->verdictColour(), kGreen);
    }
    // Then it gives way to the reads.
    QTRY_VERIFY_WITH_TIMEOUT(bench.status->verdictText().startsWith(QStringLiteral("应答正确")),
                             StatusLine::kWriteHoldMs + kWaitMs);
    QVERIFY(since.elapsed() >= StatusLine::kWriteHoldMs - 200);
    w.cmdStopOnce_Click();
    // The simulator took the write (75.5 %RH as 7550 = 0x1D7E) and holds it: its reads give it.
    QVERIFY(bench.heard().contains(QStringLiteral("01 06 0A 00 1D 7E 03 62")));
    QTRY_COMPARE_WITH_TIMEOUT(w.txtValue[3]->text(), QStringLiteral("75.50"), kWaitMs);
    QVERIFY(bench.notifier.boxes.isEmpty());
}

QTEST_MAIN(FreshVerdictsTest)
#include "test_fresh_verdicts.moc"
