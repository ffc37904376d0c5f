// The watching tools on a real pseudo-terminal, with the controller simulator at the other end
// cycling at 50 ms: the monitor sees every request and reply once, in order, and the window
// behaves as it does without it.

#include "app/frm_main.h"
#include "app/watch_tools.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "record/csv_recorder.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "trend/trend_model.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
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

// The real port, noting each block the window takes and how many requests went out.
class CountingPort : public QtSerialPortControl {
public:
    int requests = 0;
    QList<QByteArray> taken; // every block the window took on a receive event
    int takenAtLastRequest = 0;
    bool output(const QByteArray& bytes) override
    {
        const bool sent = QtSerialPortControl::output(bytes);
        if (sent) {
            ++requests;
            takenAtLastRequest = int(taken.size());
        }
        return sent;
    }
    QByteArray input() override
    {
        const QByteArray block = QtSerialPortControl::input();
        taken << block;
        return block;
    }
};

struct Live {
    std::unique_ptr<LoggingSim> sim;
    CountingPort port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<WatchTools> tools;

    Live(const QStringList& simArguments, bool watching)
        : sim(std::make_unique<LoggingSim>(simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        if (watching) {
            tools = std::make_unique<WatchTools>(*w, port.lineTap(), notifier, SaveFilePicker());
            tools->followReplyTimeout(port.exchanges());
            tools->showMonitor();
            tools->showTrend();
        }
    }
    bool ok() const { return sim->ok() && port.portOpen(); }

    // Cycles at 50 ms until this many reads went out, then stops.
    bool cycle(int count)
    {
        w->txtTimerSet->setText(QStringLiteral("50"));
        QTest::mouseClick(w->cmdOneM, Qt::LeftButton);
        const bool done = runUntil([&] { return port.requests >= count; }, 60'000);
        QTest::mouseClick(w->cmdStopOnce, Qt::LeftButton);
        return done;
    }

    // Brings the line to rest after cycling: once the simulator has answered every request, a
    // last read of two registers, whose reply differs from the cycle's, is sent (again, while
    // the simulator answers it with its exception). The window showing that reply's dump means
    // it has handled everything that came before it. Returns the reply.
    QByteArray settle()
    {
        w->txtDataLength->setText(QStringLiteral("2"));
        for (int tries = 0; tries < 3; ++tries) {
            const int requests = port.requests;
            if (!runUntil([&] { return sim->logged("->").size() == requests; }, 10'000))
                return {};
            QTest::mouseClick(w->comDoOnce, Qt::LeftButton);
            if (!runUntil([&] { return sim->logged("->").size() == requests + 1; }, 10'000))
                return {};
            const QByteArray reply = sim->logged("->").last();
            if (reply.size() == 9) {
                const QString dump = QString::fromLatin1(" " + reply.toHex(' ').toUpper());
                return runUntil([&] { return w->txtState->toPlainText() == dump; }, 10'000)
                           ? reply
                           : QByteArray();
            }
        }
        return {};
    }
};

int goodRows(const TrafficModel& model)
{
    int good = 0;
    for (int i = 0; i < model.rowCount(); ++i)
        good += model.row(i).finding == monitor::Finding::Good;
    return good;
}

QByteArray bytesOf(const monitor::Row& r)
{
    return QByteArray(reinterpret_cast<const char*>(r.bytes.data()), qsizetype(r.bytes.size()));
}

} // namespace

// What these tests can count on however busy the machine is: the window and the monitor see
// every request; a reply that comes in after the next request's receive reset has thrown the line
// away is lost to both, so how many replies each cycle got is left open, and only what each
// reply that was taken looked like, and that the window and the tools agree, is checked.
class EndToEndWatchTest : public QObject {
    Q_OBJECT
private slots:
    void monitorSeesEveryRequestAndReplyOnce();
    void exceptionShowsWhileTheWindowBehavesAsWithout_data();
    void exceptionShowsWhileTheWindowBehavesAsWithout();
};

void EndToEndWatchTest::monitorSeesEveryRequestAndReplyOnce()
{
    QTemporaryDir dir;
    Live live({"--no-drift"}, true);
    QVERIFY(live.ok());
    const QString csv = dir.filePath(QStringLiteral("cycle.csv"));
    QVERIFY(live.tools->startRecording(csv));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(live.cycle(60));
    const QByteArray last = live.settle();
    QVERIFY(!last.isEmpty());
    const int requests = live.port.requests;

    TrafficMonitor& monitor = live.tools->monitor();
    monitor.processPending();
    const TrafficModel& model = monitor.model();

    // Every request once, in order, as the simulator took it.
    QList<QByteArray> sent;
    for (int i = 0; i < model.rowCount(); ++i)
        if (model.row(i).direction == monitor::Direction::Sent)
            sent << bytesOf(model.row(i));
    QCOMPARE(sent, live.sim->logged("<-"));
    QCOMPARE(sent.mid(0, requests - 1), QList<QByteArray>(requests - 1, kRead15));

    // Every reply the monitor saw is one the simulator sent, whole and good, at a plausible time.
    const QByteArray reply = live.sim->logged("->").first();
    qint64 previous = start;
    for (int i = 0; i < model.rowCount(); ++i) {
        const monitor::Row& r = model.row(i);
        QVERIFY(r.timeMs >= previous);
        previous = r.timeMs;
        if (r.direction == monitor::Direction::Sent)
            continue;
        QVERIFY2(r.finding == monitor::Finding::Good,
                 qPrintable(model.lineText(i)));
        QVERIFY(bytesOf(r) == reply || bytesOf(r) == last);
        static const QRegularExpression since(
            QStringLiteral("^CRC 正确，站号 1，功能码 03，应答时间 (\\d+) ms$"));
        const QRegularExpressionMatch m = since.match(QString::fromStdString(r.verdict));
        QVERIFY2(m.hasMatch(), r.verdict.c_str());
    }
    QVERIFY(previous <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(bytesOf(model.row(model.rowCount() - 1)), last);

    // The window took the same replies: one block per event, each one or more whole replies.
    const int good = goodRows(model);
    QByteArray takenBytes;
    for (const QByteArray& block : live.port.taken)
        takenBytes += block;
    QByteArray seenBytes;
    for (int i = 0; i < model.rowCount(); ++i)
        if (model.row(i).direction == monitor::Direction::Received)
            seenBytes += bytesOf(model.row(i));
    QCOMPARE(takenBytes, seenBytes);
    QCOMPARE(live.w->RxEventCount - 1, int(live.port.taken.size()));
    QVERIFY(good >= int(live.port.taken.size()) && good <= requests);
    qInfo("%d requests, %d replies seen in time", requests, good);

    // Recording and the trend took every good reply the line carried, one row each, with the
    // values the reply carried and nothing else: the last row is the two-register read.
    live.tools->stopRecording();
    const CsvText recorded = readCsv(csv);
    QVERIFY(recorded.opened);
    const QStringList& csvLines = recorded.lines;
    QCOMPARE(csvLines.size(), 1 + good);
    QCOMPARE(csvLines.last().section(QLatin1Char(','), 2),
             QStringLiteral("1,%1,%2,,,,,,,,,,,,,")
                 .arg(live.w->txtValue[0]->text(), live.w->txtValue[1]->text()));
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
    QVERIFY(live.cycle(45));
    const QByteArray last = live.settle();
    QVERIFY(!last.isEmpty());
    frmMain& w = *live.w;
    const int requests = live.port.requests;
    int exceptions = 0;
    for (const QByteArray& r : live.sim->logged("->"))
        exceptions += r.size() == 5;
    QCOMPARE(exceptions, requests / 3);

    // The exception reply is shorter than the receive threshold: it raises no event and the
    // next request's receive reset throws it away. Each event took whole good replies only.
    const QByteArray reply = live.sim->logged("->").first();
    // (A late exception can share a block with the reply after it; it never makes one alone.)
    for (const QByteArray& block : live.port.taken)
        QVERIFY2(block.size() >= reply.size() || block == last, block.toHex(' ').constData());
    QCOMPARE(w.RxEventCount - 1, int(live.port.taken.size()));
    QVERIFY(w.RxEventCount - 1 <= requests - exceptions);
    QCOMPARE(w.lblErrCounter->text(), QString::number(w.RxEventCount));
    QCOMPARE(w.lblCounter->text(), QString::number(requests + 1));
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("56.78"));
    QCOMPARE(w.txtValue[1]->text(), QStringLiteral("3000"));
    QCOMPARE(w.frontIndicator(), w.imgConnected);
    QVERIFY(live.notifier.boxes.isEmpty());

    if (!watching)
        return;
    TrafficMonitor& monitor = live.tools->monitor();
    monitor.processPending();
    const TrafficModel& model = monitor.model();
    int sent = 0;
    int shown = 0;
    for (int i = 0; i < model.rowCount(); ++i) {
        const monitor::Row& r = model.row(i);
        sent += r.direction == monitor::Direction::Sent;
        if (r.finding != monitor::Finding::Exception)
            continue;
        ++shown;
        QCOMPARE(TrafficModel::hexText(r.bytes), QStringLiteral("01 83 04 40 F3"));
        QVERIFY2(QString::fromStdString(r.verdict)
                     .startsWith(QStringLiteral("CRC 正确，站号 1，异常应答：功能码 03，异常码 04 "
                                                "从站设备故障，应答时间 ")),
                 r.verdict.c_str());
        QCOMPARE(model.row(i - 1).direction, monitor::Direction::Sent);
        QCOMPARE(model.row(i - 1).request, r.request);
    }
    QCOMPARE(sent, requests);
    QVERIFY(shown >= 1 && shown <= exceptions);
    // The trend takes every good reply the line carried, and no exception.
    QCOMPARE(int(live.tools->trend().series().points().size()), goodRows(model));
}

QTEST_MAIN(EndToEndWatchTest)
#include "test_e2e_watch.moc"
