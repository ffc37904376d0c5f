// A device server that babbles: between the simulator's replies it floods the connection at
// loopback speed, first a burst all at once, then an endless stream for a while. `watch` must
// keep its memory near what it needed on the calm line and go on judging its requests on time,
// the flood counted as stray bytes.
#include "health/line_stats.h"
#include "live_window.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_monitor.h"
#include "process_stats.h"
#include "sim_process.h"
#include "tcp_line_relay.h"
#include "temp_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

namespace {

bool withinCalmMemory(qint64 calmKiB, qint64 floodKiB)
{
    if (!kResidentSizeTells) {
        qInfo("resident memory not compared under the address sanitizer");
        return true;
    }
    return floodKiB - calmKiB <= 10 * 1024;
}

constexpr int kWaitMs = 60'000;
constexpr qint64 kBurstBytes = 50LL * 1024 * 1024;
constexpr qint64 kStreamMs = 3000;

using Clock = std::chrono::steady_clock;

// Resident memory of another process in KiB; -1 once it is gone.
qint64 residentKiBOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class FloodTest : public QObject {
    Q_OBJECT
private slots:
    void watchStaysBoundedUnderAFlood();
    void windowStaysBoundedUnderAFlood_data();
    void windowStaysBoundedUnderAFlood();
};

void FloodTest::windowStaysBoundedUnderAFlood_data()
{
    QTest::addColumn<bool>("monitor");
    QTest::newRow("monitor closed") << false;
    QTest::newRow("monitor open") << true;
}

void FloodTest::windowStaysBoundedUnderAFlood()
{
    // The window cycling on the device server, the trend and the line's figures following it
    // as the program has them, and the traffic monitor open or not.
    QFETCH(bool, monitor);
    TempSettings settings;
    QVERIFY(settings.ok());
    Live live({"--no-drift", "--no-noise"});
    QVERIFY(live.sim->ok());
    TcpLineRelay relay(live.sim->path());
    QVERIFY(relay.ok());
    live.port.setPortOpen(false);
    QVERIFY(live.port.setDevicePath(relay.address()));
    QVERIFY(live.port.setPortOpen(true));
    if (monitor)
        live.tools->showMonitor();

    std::vector<Clock::time_point> verdicts;
    connect(&live.port.exchanges(), &ReplyWatch::judged, this,
            [&](const QByteArray&, const monitor::Verdict&) { verdicts.push_back(Clock::now()); });
    const auto longestGapFrom = [&](std::size_t from) {
        qint64 longest = 0;
        for (std::size_t i = from + 1; i < verdicts.size(); ++i)
            longest = std::max<qint64>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    verdicts[i] - verdicts[i - 1])
                                                    .count());
        return longest;
    };
    frmMain& w = *live.w;
    w.txtTimerSet->setText(QStringLiteral("100"));
    QTest::mouseClick(w.cmdOneM, Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(verdicts.size() >= 10, kWaitMs);
    qint64 calmKiB = 0;
    const std::size_t calmFrom = verdicts.size();
    QTRY_VERIFY_WITH_TIMEOUT((calmKiB = std::max(calmKiB, residentKiB()),
                              verdicts.size() >= calmFrom + 20),
                             kWaitMs);
    const std::uint64_t strayBefore = live.tools->lineStats().totals().strayBytes;

    const std::size_t floodFrom = verdicts.size();
    relay.flood(kBurstBytes, kStreamMs);
    qint64 floodKiB = 0;
    QTRY_VERIFY_WITH_TIMEOUT((floodKiB = std::max(floodKiB, residentKiB()), !relay.flooding()),
                             kWaitMs);
    const std::size_t floodTo = verdicts.size();
    const qint64 babbled = relay.babbled();
    // The controller's replies behind the flood are sound again and reach the window's fields.
    w.txtValue[0]->clear();
    QTRY_VERIFY_WITH_TIMEOUT((floodKiB = std::max(floodKiB, residentKiB()),
                              verdicts.size() >= floodTo + 5 &&
                                  w.txtValue[0]->text() == QStringLiteral("56.78")),
                             kWaitMs);
    QTest::mouseClick(w.cmdStopOnce, Qt::LeftButton);

    qInfo("calm %lld KiB, flood at most %lld KiB; %lld bytes babbled, %zu verdicts during it, "
          "longest gap %lld ms",
          calmKiB, floodKiB, babbled, floodTo - floodFrom, longestGapFrom(floodFrom - 1));
    QVERIFY2(withinCalmMemory(calmKiB, floodKiB),
             qPrintable(QStringLiteral("calm %1 KiB, under the flood %2 KiB").arg(calmKiB).arg(floodKiB)));
    QVERIFY2(floodTo - floodFrom >= 2, qPrintable(QString::number(floodTo - floodFrom)));
    // A cycle is 100 ms; a verdict is due at the latest at the request's timeout.
    const qint64 gap = longestGapFrom(floodFrom - 1);
    QVERIFY2(gap <= live.port.exchanges().latest().timeoutMs + 100 + 2000,
             qPrintable(QString::number(gap)));
    // The flood is in the line's figures as stray bytes, as the line window shows them.
    const std::uint64_t stray = live.tools->lineStats().totals().strayBytes - strayBefore;
    const qint64 judged = qint64(verdicts.size() - floodFrom);
    QVERIFY2(qint64(stray) >= babbled - judged * 512 && qint64(stray) <= babbled + judged * 256,
             qPrintable(QStringLiteral("%1 stray of %2 babbled").arg(stray).arg(babbled)));
    if (!monitor)
        return;
    // The monitor tells the bytes it did not show by their count, one row per burst between
    // two requests (not one per chunk the port read): all but what each request's rows could
    // show of what the relay babbled.
    live.tools->monitor().processPending();
    const TrafficModel& rows = live.tools->monitor().model();
    const QString droppedLabel = QStringLiteral("丢弃 ");
    qint64 dropped = 0;
    int dropRows = 0;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QString verdict = QString::fromStdString(rows.row(i).verdict);
        if (!verdict.startsWith(droppedLabel))
            continue;
        ++dropRows;
        QCOMPARE(rows.row(i).direction, monitor::Direction::Received);
        QVERIFY(rows.row(i).bytes.empty());
        QVERIFY2(verdict.endsWith(QStringLiteral(" 字节（超出应答所能用的长度，未显示）")),
                 qPrintable(verdict));
        dropped += verdict.mid(droppedLabel.size()).section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    qInfo("%d rows of dropped bytes, %lld bytes in them, %lld verdicts", dropRows, dropped, judged);
    QVERIFY(dropRows >= 1);
    QVERIFY2(dropRows <= judged + 2, qPrintable(QStringLiteral("%1 rows").arg(dropRows)));
    QVERIFY2(dropped <= babbled && dropped >= babbled - (judged + 2) * 1024,
             qPrintable(QStringLiteral("%1 dropped of %2 babbled").arg(dropped).arg(babbled)));
}

void FloodTest::watchStaysBoundedUnderAFlood()
{
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--no-noise"});
    QVERIFY(sim.ok());
    TcpLineRelay relay(sim.path());
    QVERIFY(relay.ok());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    tool.setProcessEnvironment(env);
    const int intervalMs = 200;
    const int timeoutMs = 500;
    tool.start(QStringLiteral(QX39M06_BIN),
               {"watch", "--port", relay.address(), "--stations", "1", "--interval",
                QString::number(intervalMs), "--timeout", QString::number(timeoutMs), "--stats",
                "--json"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    const qint64 pid = tool.processId();

    // The calm figure: what the watch holds once it runs, on a line that only answers.
    QTRY_VERIFY_WITH_TIMEOUT(relay.requests() >= 5, kWaitMs);
    qint64 calmKiB = 0;
    const int calmFrom = relay.requests();
    QTRY_VERIFY_WITH_TIMEOUT((calmKiB = std::max(calmKiB, residentKiBOf(pid)),
                              relay.requests() >= calmFrom + 10),
                             kWaitMs);
    QVERIFY(calmKiB > 0);

    // The flood, with the watch's memory sampled all along.
    relay.resetGap();
    const int floodFrom = relay.requests();
    relay.flood(kBurstBytes, kStreamMs);
    qint64 floodKiB = 0;
    QTRY_VERIFY_WITH_TIMEOUT((floodKiB = std::max(floodKiB, residentKiBOf(pid)),
                              !relay.flooding()),
                             kWaitMs);
    const int duringFlood = relay.requests() - floodFrom;
    const qint64 longestGapMs = relay.longestGapMs();
    const qint64 babbled = relay.babbled();
    QVERIFY(babbled >= kBurstBytes);
    // Requests after the flood, whose replies come behind all of it: every babbled byte has
    // reached the watch by then.
    const int after = relay.requests();
    QTRY_VERIFY_WITH_TIMEOUT((floodKiB = std::max(floodKiB, residentKiBOf(pid)),
                              relay.requests() >= after + 3),
                             kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(pid), SIGINT), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, qPrintable(err));

    qInfo("calm %lld KiB, flood at most %lld KiB; %lld bytes babbled, %d requests during it, "
          "longest gap %lld ms",
          calmKiB, floodKiB, babbled, duringFlood, longestGapMs);
    QVERIFY2(withinCalmMemory(calmKiB, floodKiB),
             qPrintable(QStringLiteral("calm %1 KiB, under the flood %2 KiB").arg(calmKiB).arg(floodKiB)));
    // Verdicts on time: the watch went on asking at its own pace while the flood lasted (a
    // round is the interval, or at most a timeout and its try again); generous for a machine
    // with every core busy.
    QVERIFY2(duringFlood >= 2, qPrintable(QString::number(duringFlood)));
    QVERIFY2(longestGapMs <= intervalMs + 2 * timeoutMs + 2000,
             qPrintable(QString::number(longestGapMs)));

    // Every babbled byte is told as stray, none taken for a reply beyond a reply's length per
    // request.
    const QJsonObject object = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    const QJsonObject line = object.value("line").toObject();
    const qint64 stray = qint64(line.value("strayBytes").toDouble());
    const qint64 requests = qint64(line.value("requests").toDouble());
    QVERIFY2(requests >= duringFlood, qPrintable(err));
    QVERIFY2(stray >= babbled - requests * 512 && stray <= babbled + requests * 256,
             qPrintable(QStringLiteral("%1 stray of %2 babbled").arg(stray).arg(babbled)));
    // The simulator's replies after the flood were judged sound again.
    QVERIFY2(qint64(line.value("good").toDouble()) >= 3, qPrintable(err));
}

QTEST_MAIN(FloodTest)
#include "test_flood.moc"
