// The watching tools on a real pseudo-terminal, with the controller simulator at the other end
// cycling at 50 ms: the monitor sees every request and reply once, in order, and the window
// behaves as it does without it.

#include "app/frm_main.h"
#include "app/watch_tools.h"
#include "fake_serial_port.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "serial/qt_serial_port_control.h"
#include "process_stats.h"
#include "sim_process.h"
#include "trend/trend_model.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QByteArray kRead15 = QByteArray::fromHex("01030000000F05CE");

// The simulator with its log of every request and reply (--verbose, on its standard error).
class LoggingSim {
public:
    explicit LoggingSim(QStringList arguments)
        : m_sim(QStringLiteral(QX39M06_SIM), arguments << QStringLiteral("--verbose"))
    {
    }
    bool ok() const { return m_sim.ok(); }

    // Requests it took ("<- ...") and replies it answered with ("-> ..."), as bytes.
    QList<QByteArray> logged(const char* direction)
    {
        m_log += m_sim.takeStandardError();
        QList<QByteArray> out;
        for (const QByteArray& line : m_log.split('\n'))
            if (line.startsWith(direction))
                out << QByteArray::fromHex(line.mid(3).replace(' ', ""));
        return out;
    }

private:
    PeerProcess m_sim;
    QByteArray m_log;
};

// Runs the event loop as the program does, blocking until something happens, until the
// condition holds or the time is up. (QTest::qWaitFor sleeps between its turns of the loop, so
// that a reply and the next poll tick can fall due together, as they seldom do in the program.)
bool runUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

struct Live {
    std::unique_ptr<LoggingSim> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<WatchTools> tools;

    Live(const QStringList& simArguments, bool watching)
        : sim(std::make_unique<LoggingSim>(simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        if (watching) {
            tools = std::make_unique<WatchTools>(*w, port.lineTap(), notifier, SaveFilePicker());
            tools->showMonitor();
            tools->showTrend();
        }
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
    int reads() const { return w->lblCounter->text().toInt() - 1; }

    // Cycles until this many reads went out; returns the reads per second.
    double cycle(int count, int intervalMs = 50)
    {
        w->txtTimerSet->setText(QString::number(intervalMs));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(w->cmdOneM, Qt::LeftButton);
        const bool done = runUntil([&] { return reads() >= count; }, 60'000);
        const double seconds = clock.elapsed() / 1000.0;
        QTest::mouseClick(w->cmdStopOnce, Qt::LeftButton);
        return done ? reads() / seconds : 0;
    }
};

} // namespace

class EndToEndWatchTest : public QObject {
    Q_OBJECT
private slots:
    void monitorSeesEveryRequestAndReplyOnce();
    void exceptionShowsWhileTheWindowBehavesAsWithout_data();
    void exceptionShowsWhileTheWindowBehavesAsWithout();
    void cycleRateWithAndWithoutTheMonitor();
};

void EndToEndWatchTest::monitorSeesEveryRequestAndReplyOnce()
{
    QTemporaryDir dir;
    Live live({"--no-drift"}, true);
    QVERIFY(live.ok());
    const QString csv = dir.filePath(QStringLiteral("cycle.csv"));
    QVERIFY(live.tools->startRecording(csv));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(live.cycle(60) > 0);
    const int reads = live.reads();

    TrafficMonitor& monitor = live.tools->monitor();
    const TrafficModel& model = monitor.model();
    auto rows = [&](monitor::Direction d) {
        QList<QByteArray> out;
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.row(i).direction == d)
                out << QByteArray(reinterpret_cast<const char*>(model.row(i).bytes.data()),
                                  qsizetype(model.row(i).bytes.size()));
        return out;
    };
    // The simulator has answered every request, and the window has handled the replies.
    QTRY_COMPARE_WITH_TIMEOUT(live.sim->logged("<-").size(), reads, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(live.sim->logged("->").size(), reads, 5000);
    const QByteArray reply = live.sim->logged("->").first();
    QTRY_VERIFY_WITH_TIMEOUT((monitor.processPending(),
                              rows(monitor::Direction::Received).size() >= live.w->RxEventCount - 1),
                             5000);

    // Every request once, in order, as the simulator took it.
    QCOMPARE(rows(monitor::Direction::Sent), live.sim->logged("<-"));
    QCOMPARE(rows(monitor::Direction::Sent), QList<QByteArray>(reads, kRead15));

    // Every reply whole, good and once, with plausible times. A reply that comes in after the
    // next request's receive reset is thrown away unread, by the window as by the monitor,
    // which then marks that request unanswered: on a busy machine that can happen now and then.
    int good = 0;
    int unanswered = 0;
    qint64 last = start;
    for (int i = 0; i < model.rowCount(); ++i) {
        const monitor::Row& r = model.row(i);
        QVERIFY(r.timeMs >= last);
        last = r.timeMs;
        if (r.finding == monitor::Finding::Unanswered)
            ++unanswered;
        if (r.direction == monitor::Direction::Sent)
            continue;
        ++good;
        QCOMPARE(r.finding, monitor::Finding::Good);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.bytes.data()), qsizetype(r.bytes.size())),
                 reply);
        const QString verdict = QString::fromStdString(r.verdict);
        static const QRegularExpression since(
            QStringLiteral("^CRC 正确，站号 1，功能码 03，距请求 (\\d+) ms$"));
        const QRegularExpressionMatch m = since.match(verdict);
        QVERIFY2(m.hasMatch(), qPrintable(verdict));
        QVERIFY(m.captured(1).toInt() < 1000);
    }
    QVERIFY(last <= QDateTime::currentMSecsSinceEpoch());
    QVERIFY2(good <= reads && good >= reads - unanswered,
             qPrintable(QStringLiteral("%1 replies, %2 reads, %3 unanswered").arg(good).arg(reads).arg(unanswered)));
    QVERIFY2(unanswered <= reads / 10, qPrintable(QString::number(unanswered)));
    QCOMPARE(live.w->RxEventCount - 1, good); // the window handled just these

    // Recording and the trend took each decoded reply; the last row is what the window shows.
    live.tools->stopRecording();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList csvLines = QString::fromUtf8(f.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(csvLines.size(), 1 + good);
    QStringList shown;
    for (const QLineEdit* field : live.w->txtValue)
        shown << field->text();
    QCOMPARE(csvLines.last().section(',', 1), QStringLiteral("1,") + shown.join(','));
    QCOMPARE(int(live.tools->trend().series().points().size()), good);
    QVERIFY(live.notifier.boxes.isEmpty());
}

void EndToEndWatchTest::exceptionShowsWhileTheWindowBehavesAsWithout_data()
{
    QTest::addColumn<bool>("watching");
    QTest::newRow("without the tools") << false;
    QTest::newRow("with the monitor, trend and recording") << true;
}

void EndToEndWatchTest::exceptionShowsWhileTheWindowBehavesAsWithout()
{
    QFETCH(bool, watching);
    QTemporaryDir dir;
    // Every third reply is the exception "server device failure".
    Live live({"--fault", "exception", "--fault-every", "3", "--no-drift"}, watching);
    QVERIFY(live.ok());
    if (watching)
        QVERIFY(live.tools->startRecording(dir.filePath(QStringLiteral("x.csv"))));
    QVERIFY(live.cycle(45) > 0);
    const int reads = live.reads();
    const int exceptions = reads / 3;
    frmMain& w = *live.w;

    // The exception reply is shorter than the receive threshold: it raises no event and the
    // next request's receive reset throws it away. Every other reply is one event.
    QTRY_VERIFY_WITH_TIMEOUT(live.sim->logged("<-").size() == reads, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.RxEventCount - 1, reads - exceptions, 5000);
    QCOMPARE(w.lblErrCounter->text(), QString::number(reads - exceptions + 1));
    QCOMPARE(w.lblCounter->text(), QString::number(reads + 1));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    QCOMPARE(w.txtValue[3]->text(), QStringLiteral("80.00"));
    QCOMPARE(w.txtValue[14]->text(), QStringLiteral("2"));
    // The last read's reply: a dump when it was good, nothing when it was the exception.
    QCOMPARE(w.txtState->toPlainText().size(), reads % 3 == 0 ? 0 : 35 * 3);
    QCOMPARE(w.frontIndicator(), reads % 3 == 0 ? w.ImgYellow : w.imgConnected);
    QVERIFY(live.notifier.boxes.isEmpty());

    if (!watching)
        return;
    TrafficMonitor& monitor = live.tools->monitor();
    QTRY_VERIFY_WITH_TIMEOUT((monitor.processPending(), monitor.model().rowCount() >= 2 * reads),
                             5000);
    QStringList lines;
    for (int i = 0; i < monitor.model().rowCount(); ++i)
        lines << TrafficModel::lineText(monitor.model().row(i));
    QVERIFY2(monitor.model().rowCount() == 2 * reads, qPrintable(lines.join('\n')));
    int shown = 0;
    for (int i = 0; i < monitor.model().rowCount(); ++i) {
        const monitor::Row& r = monitor.model().row(i);
        if (r.finding != monitor::Finding::Exception)
            continue;
        ++shown;
        QCOMPARE(TrafficModel::hexText(r.bytes), QStringLiteral("01 83 04 40 F3"));
        QVERIFY2(QString::fromStdString(r.verdict)
                     .startsWith(QStringLiteral("CRC 正确，站号 1，异常应答：功能码 03，异常码 04 "
                                                "从站设备故障，距请求 ")),
                 r.verdict.c_str());
        QCOMPARE(monitor.model().row(i - 1).direction, monitor::Direction::Sent);
        QCOMPARE(monitor.model().row(i - 1).request, r.request);
    }
    QCOMPARE(shown, exceptions);
    // Neither recording nor the trend takes an exception.
    QCOMPARE(int(live.tools->trend().series().points().size()), reads - exceptions);
}

void EndToEndWatchTest::cycleRateWithAndWithoutTheMonitor()
{
    // Three seconds each by default; longer with QX39M06_RATE_SECONDS.
    const int seconds = qEnvironmentVariableIsSet("QX39M06_RATE_SECONDS")
                            ? qEnvironmentVariableIntValue("QX39M06_RATE_SECONDS")
                            : 3;
    double rate[2] = {};
    double cpu[2] = {};
    for (int watching = 0; watching < 2; ++watching) {
        Live live({}, watching == 1);
        QVERIFY(live.ok());
        const double before = cpuSeconds();
        rate[watching] = live.cycle(seconds * 20);
        cpu[watching] = (cpuSeconds() - before) * 1000 / live.reads();
        QVERIFY(rate[watching] > 0);
        QVERIFY(live.notifier.boxes.isEmpty());
        if (watching) {
            live.tools->monitor().processPending();
            int requests = 0;
            for (int i = 0; i < live.tools->monitor().model().rowCount(); ++i)
                requests += live.tools->monitor().model().row(i).direction == monitor::Direction::Sent;
            QCOMPARE(requests, live.reads());
        }
    }
    qInfo("cycle rate at 50 ms: %.2f reads/s without the monitor, %.2f with it open (and the "
          "trend); processor time per read %.2f ms and %.2f ms",
          rate[0], rate[1], cpu[0], cpu[1]);
    // Only a gross slowdown fails: the figures move with the machine's load.
    QVERIFY(rate[1] > rate[0] / 2);
}

QTEST_MAIN(EndToEndWatchTest)
#include "test_e2e_watch.moc"
