// A device server that babbles: between the simulator's replies it floods the connection at
// loopback speed, first a burst all at once, then an endless stream for a while. `watch` must
// keep its memory near what it needed on the calm line and go on judging its requests on time,
// the flood counted as stray bytes.
#include "health/line_stats.h"
#include "live_window.h"
#include "process_stats.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Under the address sanitizer freed memory is held in quarantine (a quarter of a GiB by default)
// and every allocation is padded, so the resident size tells nothing of what the program keeps:
// the bound is checked in the normal build only, the rest of each test everywhere.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTells = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif
#else
constexpr bool kResidentSizeTells = true;
#endif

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
// Bounds the endless stream too, whatever the machine's speed.
constexpr qint64 kStreamBytesAtMost = 4LL * 1024 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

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

// RTU over TCP on loopback for the simulator's pseudo-terminal, which floods the connection
// with bytes no request asked for when told to. Runs on a thread of its own: the flood goes
// out as fast as the tool takes it, whatever the test's own event loop does.
class FloodingRelay {
public:
    explicit FloodingRelay(const QString& peerDevice)
    {
        m_line = ::open(peerDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        m_listening = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_line < 0 || m_listening < 0)
            return;
        termios attributes{};
        if (::tcgetattr(m_line, &attributes) == 0) {
            ::cfmakeraw(&attributes);
            ::tcsetattr(m_line, TCSANOW, &attributes);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listening, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listening, 4) != 0 ||
            ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_address = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
        // Bytes that are no frame of any station: station 0xF7 and a function code no
        // controller knows.
        m_babble.assign(64 * 1024, char(0xF7));
        m_thread = std::thread([this] { run(); });
    }
    ~FloodingRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_line, m_listening})
            if (fd >= 0)
                ::close(fd);
    }
    FloodingRelay(const FloodingRelay&) = delete;
    FloodingRelay& operator=(const FloodingRelay&) = delete;

    bool ok() const { return m_thread.joinable(); }
    QString address() const { return m_address; }

    // A burst of `bytes` at once, then a stream for `ms`.
    void flood(qint64 bytes, qint64 ms)
    {
        m_streamMs = ms;
        m_burstLeft = bytes;
        m_flooding = true;
    }
    bool flooding() const { return m_flooding; }
    qint64 babbled() const { return m_babbled; }
    // How many requests reached the simulator, and the longest time between two of them
    // since the last reset.
    int requests() const { return m_requests; }
    qint64 longestGapMs() const { return m_longestGapMs; }
    void resetGap() { m_resetGap = true; }

private:
    static bool writeAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                continue;
            }
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    void noteRequest()
    {
        const Clock::time_point now = Clock::now();
        if (m_resetGap.exchange(false))
            m_longestGapMs = 0;
        else if (m_requests > 0)
            m_longestGapMs = std::max<qint64>(
                m_longestGapMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastRequest).count());
        m_lastRequest = now;
        ++m_requests;
    }

    void run()
    {
        int connection = -1;
        char buffer[512];
        Clock::time_point streamStart;
        bool streaming = false;
        while (!m_stop) {
            const bool babbling = connection >= 0 && m_flooding;
            pollfd fds[3] = {{m_listening, POLLIN, 0},
                             {m_line, POLLIN, 0},
                             {connection, short(POLLIN | (babbling ? POLLOUT : 0)), 0}};
            if (::poll(fds, connection >= 0 ? 3 : 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int accepted = ::accept(m_listening, nullptr, nullptr);
                if (accepted >= 0) {
                    if (connection >= 0)
                        ::close(connection);
                    ::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) | O_NONBLOCK);
                    connection = accepted;
                    continue;
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(m_line, buffer, sizeof buffer);
                if (n > 0 && connection >= 0)
                    writeAll(connection, buffer, n);
            }
            if (connection < 0)
                continue;
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(connection);
                    connection = -1;
                    continue;
                }
                if (n > 0) {
                    noteRequest();
                    writeAll(m_line, buffer, n);
                }
            }
            if (babbling && (fds[2].revents & POLLOUT)) {
                qint64 want = qint64(m_babble.size());
                if (m_burstLeft > 0)
                    want = std::min(want, qint64(m_burstLeft));
                const ssize_t n = ::write(connection, m_babble.data(), size_t(want));
                if (n > 0) {
                    m_babbled += n;
                    if (m_burstLeft > 0) {
                        m_burstLeft -= n;
                    }
                }
                if (m_burstLeft <= 0) {
                    if (!streaming) {
                        streaming = true;
                        streamStart = Clock::now();
                    }
                    if (msSince(streamStart) >= m_streamMs || m_babbled >= kStreamBytesAtMost) {
                        streaming = false;
                        m_flooding = false;
                    }
                }
            }
        }
        if (connection >= 0)
            ::close(connection);
    }

    int m_line = -1;
    int m_listening = -1;
    QString m_address;
    std::vector<char> m_babble;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flooding{false};
    std::atomic<qint64> m_burstLeft{0};
    std::atomic<qint64> m_streamMs{0};
    std::atomic<qint64> m_babbled{0};
    std::atomic<int> m_requests{0};
    std::atomic<qint64> m_longestGapMs{0};
    std::atomic<bool> m_resetGap{false};
    Clock::time_point m_lastRequest;
    std::thread m_thread;
};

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
    FloodingRelay relay(live.sim->path());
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
}

void FloodTest::watchStaysBoundedUnderAFlood()
{
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--no-noise"});
    QVERIFY(sim.ok());
    FloodingRelay relay(sim.path());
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
