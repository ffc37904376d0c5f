// watch feeding a plant's tools, end to end: a real Mosquitto broker started here on a free
// loopback port with a password file, its own subscriber (mosquitto_sub), promtool checking the
// metrics file, a Prometheus server scraping --metrics-listen, and the simulator's rack whose
// stations stop and whose chamber moves. What the feeds say is compared with what the simulator
// holds (its humidity per station) and logged (the requests it heard).
#include "commission/rack_window.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "process_stats.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <pwd.h>
#include <unistd.h>
#include <map>

namespace {

// An upper bound, not a delay: the QTRY macros return as soon as their condition holds, so a
// generous limit costs time only when a test is about to fail.
constexpr int kWaitMs = 60'000;
const QString kUser = QStringLiteral("plant");
// The blank inside it is part of the test: whatever splits the password at blanks on its way
// through a file, the environment or an argument list no longer logs in.
const QString kPassword = QStringLiteral("s3cret-Pass word");

QString program(const QString& name)
{
    // Given a list of folders, findExecutable searches these alone and not PATH. The sbin folders
    // are listed because a server program may be installed there, where an ordinary user's PATH
    // does not look. An empty result means the program is not installed.
    return QStandardPaths::findExecutable(
        name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"),
               QStringLiteral("/bin"), QStringLiteral("/usr/local/bin")});
}

// QSKIP returns from the function it stands in, so this belongs directly in a test function,
// before anything is started. The name must be a string literal, as it is pasted into the message
// and into QStringLiteral.
#define NEED(name, package)                                                                    \
    if (program(QStringLiteral(name)).isEmpty())                                               \
    QSKIP(name " is missing (Debian package " package ")")

// Port 0 lets the system pick an unused port. The listening socket closes when the function
// returns, so the number is free for the caller to use but nothing reserves it.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A connection that is accepted within 200 ms is proof enough that something listens; who listens
// is not told, which is why Broker::up() also looks at its process.
bool accepts(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

// Reads the kernel's figure for the resident memory of another process; -1 when the process is
// gone or the line is not there.
qint64 residentKiBOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmRSS:     12345 kB": what follows the six characters of the label is
    // trimmed to "12345 kB", and the first word gives 12345.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Mosquitto on a loopback port of its own, anonymous clients refused, one user in its password
// file; stopped and started again on the same port.
class Broker {
public:
    // Ends with a listening broker or, after five failed ports, with none running. It cannot
    // report that itself, so the tests check up() right after constructing it.
    Broker()
    {
        const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
        QProcess passwd;
        // -c creates the file anew and -b takes the password from the arguments instead of asking
        // for it, which nobody could answer here.
        passwd.start(program(QStringLiteral("mosquitto_passwd")),
                     {QStringLiteral("-c"), QStringLiteral("-b"), passwords, kUser, kPassword});
        passwd.waitForFinished(10'000);
        // A free port is free only until someone else takes it (another test's device server
        // binding port 0 gets the same numbers): a broker that cannot listen ends at once, and
        // the next port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
            conf.open(QIODevice::WriteOnly);
            // Started as root, Mosquitto would change to its own user, who cannot read this
            // temporary folder: it stays whoever runs the test.
            const struct passwd* me = ::getpwuid(::getuid());
            // With persistence off, retained messages live in memory alone, so a broker that was
            // stopped and started again knows none of the old ones. brokerAwayAndBack depends on
            // that: a retained value found after the restart must have been published after it.
            // The path and the user name are filled in by one arg() call, so a percent sign in the
            // path is not taken for a placeholder.
            conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous false\n"
                                      "password_file %2\npersistence false\nuser %3\n")
                           .arg(m_port)
                           .arg(passwords, QString::fromLocal8Bit(me ? me->pw_name : "root"))
                           .toUtf8());
            conf.close();
            // The configuration must be closed before this, since closing is what puts the
            // buffered text on disk for the broker to read.
            start();
            if (QTest::qWaitFor([this] { return m_process.state() != QProcess::Running || up(); },
                                30'000) &&
                up())
                return;
            // Reached when the broker ended by itself or did not listen within 30 seconds; the
            // next attempt writes a new port into the same file and needs the process stopped
            // first.
            stop();
        }
    }
    ~Broker() { stop(); }
    // Reads the configuration as the constructor left it, so a start after stop() comes back on
    // the same port and url() stays valid for a client that is trying to reconnect.
    void start()
    {
        // Both output channels become one, so that log() returns messages from either.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(QStringLiteral("mosquitto")),
                        {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        m_process.waitForStarted(10'000);
    }
    // Listening, and it is this broker that listens.
    bool up() const { return m_process.state() == QProcess::Running && accepts(m_port); }
    // Hands out what came since the last call and forgets it; a failing test prints it to show the
    // broker's side.
    QByteArray log() { return m_process.readAll(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Asks politely first and kills after ten seconds. The wait that follows collects the
        // killed process; for one that has already ended it returns at once.
        m_process.terminate();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    QString url(const QString& prefix) const
    {
        return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(m_port).arg(prefix);
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

// messages() fills this by position, so the order of the fields matters. The retain flag is set on
// a stored message handed to a new subscription and clear on one passed on live, which is how the
// tests tell the two apart.
struct Received {
    bool retained = false;
    QString topic;
    QString payload;
};

// mosquitto_sub on a topic filter: every message with its retain flag, as it comes.
class Subscriber {
public:
    Subscriber(const Broker& broker, const QString& filter)
    {
        // The format puts the retain flag, the topic and the payload on one line with a blank
        // between them, and messages() takes the line apart by those blanks.
        m_process.start(program(QStringLiteral("mosquitto_sub")),
                        {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-u", kUser, "-P",
                         kPassword, "-q", "1", "-t", filter, "-F", "%r %t %p"});
        m_process.waitForStarted(10'000);
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Moves the complete lines that have arrived into m_messages and returns everything since the
    // start. The result refers to the member, which a later call extends and may reallocate, so do
    // not hold on to elements across calls; on() gives copies for that.
    const std::vector<Received>& messages()
    {
        // A wait of zero milliseconds takes in what is already in the pipe without blocking and
        // without an event loop.
        m_process.waitForReadyRead(0);
        // A line that has arrived in part stays in the process buffer until its end is there, so
        // no message is recorded cut short.
        while (m_process.canReadLine()) {
            // Two blanks divide the line. For "1 qx/2/online true" they stand at 1 and 13: the
            // flag is "1", the topic the 11 characters from 2, the payload everything from 14 on.
            // Blanks in a payload are therefore kept, while a topic must have none, and a payload
            // must fit on one line.
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            const qsizetype a = line.indexOf(QLatin1Char(' '));
            const qsizetype b = line.indexOf(QLatin1Char(' '), a + 1);
            if (a < 0 || b < 0)
                continue;
            m_messages.push_back(
                {line.left(a) == QLatin1String("1"), line.mid(a + 1, b - a - 1), line.mid(b + 1)});
        }
        return m_messages;
    }
    // The last payload on `topic`; empty when none came.
    QString last(const QString& topic)
    {
        // Walks back from the newest message. An empty payload and no message at all give the same
        // empty string, so a test that needs to know the difference asks on().
        const std::vector<Received>& all = messages();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->topic == topic)
                return it->payload;
        return {};
    }
    // Returns copies in order of arrival, so index 0 is the first message seen on the topic and
    // the size is the number of times it was sent to this subscriber.
    std::vector<Received> on(const QString& topic)
    {
        std::vector<Received> out;
        for (const Received& r : messages())
            if (r.topic == topic)
                out.push_back(r);
        return out;
    }

private:
    QProcess m_process;
    std::vector<Received> m_messages;
};

// The simulator's rack, its requests counted from its log.
class Rack {
public:
    // --verbose is added here because requests() and log() rest on what the simulator writes about
    // its traffic; without it the counts would stay at zero.
    explicit Rack(QStringList arguments)
        : m_sim(QStringLiteral(QX39M06_SIM), arguments << QStringLiteral("--verbose"))
    {
    }
    bool ok() const { return m_sim.ok(); }
    QString path() const { return m_sim.path(); }
    // The requests the simulator heard so far.
    int requests()
    {
        // The output is appended first and the whole log counted afterwards, so a marker that
        // arrives in two pieces is still counted once, when both are there.
        m_log += m_sim.takeStandardError();
        return int(m_log.count("<- "));
    }
    const QByteArray& log()
    {
        // Called for its side effect of bringing m_log up to date. The reference returned shows
        // later additions too, so callers that walk the log split it into a list of their own.
        requests();
        return m_log;
    }

private:
    PeerProcess m_sim;
    QByteArray m_log;
};

// qx39m06 watch in a process of its own, without a display, its journal kept.
class Watch {
public:
    // Starts the watch at once. The entries of environment go in last and so win over both the
    // inherited variables and the device set here.
    Watch(const QString& device, const QStringList& arguments,
          const QMap<QString, QString>& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY, and with a platform plugin name that Qt cannot load, a watch that tried
        // to bring up a graphical application would fail at the start.
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal-not-there"));
        // The watch takes its serial device for COM1 from this variable; it is pointed at the
        // simulator's end of the line.
        env.insert(QStringLiteral("QX39M06_COM1"), device);
        for (auto it = environment.begin(); it != environment.end(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(QX39M06_BIN), QStringList{"watch"} << arguments);
        m_process.waitForStarted(10'000);
    }
    // A test that fails half way returns early and leaves the watch running; this keeps it from
    // outliving the test.
    ~Watch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Drains both outputs into their buffers and returns the whole standard output since the
    // start, so a text once written can be looked for again and again.
    QString journal()
    {
        m_process.waitForReadyRead(0);
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_out);
    }
    // The call to journal() is there for its draining; the text it returns is not needed.
    QString errors()
    {
        journal();
        return QString::fromUtf8(m_err);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    // Ends it with `signal`; its exit code, or -1 when it did not end in time.
    int end(int signal = SIGTERM)
    {
        ::kill(pid_t(m_process.processId()), signal);
        // Signal 0 delivers nothing, so end(0) simply waits for the process to end by itself, as
        // refusedBeforeAnythingIsSent needs. The default SIGTERM asks for an orderly end.
        if (!m_process.waitForFinished(kWaitMs))
            return -1;
        // Read once more after the end, so that the last lines written on the way out are in the
        // buffers.
        journal();
        // -2 stands for a process that a signal ended, which is what SIGKILL leads to; an orderly
        // end gives the program's own exit code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    QByteArray commandLine() const
    {
        // Works while the process runs, since its /proc entry goes with it. The arguments are
        // separated by zero bytes and blanks inside one are kept, so a password with a blank would
        // still be found in one piece.
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(m_process.processId()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// A metric's samples in an exposition text: labels as written -> value.
std::map<QString, double> samples(const QString& text, const QString& name)
{
    std::map<QString, double> out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // The brace belongs to the comparison: it keeps a name from also matching a longer one
        // that begins the same way. Samples without labels are passed over, as are the HELP and
        // TYPE lines.
        if (!line.startsWith(name + QLatin1Char('{')))
            continue;
        // The last brace is taken, since a label's value may hold one too.
        const qsizetype close = line.lastIndexOf(QLatin1Char('}'));
        // In qx39m06_station_up{line="COM1",station="2"} 1 the name has 18 characters, so the
        // labels start at 19 and end before the closing brace; the value starts two places after
        // that brace. Should the same labels come twice, the later line wins.
        out[line.mid(name.size() + 1, close - name.size() - 1)] = line.mid(close + 2).toDouble();
    }
    return out;
}

// The labels must match letter for letter, in the order the file has them. A missing sample gives
// -1, which the counters, states and humidities asked for here do not take, so a test can also use
// it to check that a sample is absent.
double sample(const QString& text, const QString& name, const QString& labels)
{
    const auto all = samples(text, name);
    const auto it = all.find(labels);
    return it == all.end() ? -1 : it->second;
}

// A file that is not there yet reads as empty, and sample() then gives -1; a retrying check simply
// goes on until the watch has written it.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString writePasswordFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("mqtt-password"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The line break at the end is what an editor would leave; the login works only if the watch
    // does not take it as part of the password.
    f.write(kPassword.toUtf8() + "\n");
    // Readable and writable by its owner alone, as a file with a password would be kept.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Waits for the answer in an event loop of its own, for at most ten seconds. A refused connection
// and a timeout both give an empty body, which the retrying callers take as not yet. The HTTP
// status is not looked at, so the tests that need it talk through a plain socket.
QByteArray httpGet(const QUrl& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}

// The sensor errors the simulator gives a rack of three: -6, 0 and +6 %RH.
QString humidityOf(double chamber, int station)
{
    // With the chamber at 50, stations 1, 2 and 3 read 44.00, 50.00 and 56.00. The two decimals
    // match the text the watch publishes, so the results can be compared as strings.
    return QString::number(chamber + (station - 2) * 6.0, 'f', 2);
}

} // namespace

// Each test sets up its own rack and, where it needs one, its own broker, and runs the real
// program against them; what arrives at the far end is then compared with the simulator's log.
// Rack and broker are declared before the Watch, so on an early return the watch goes first and
// its peers are still there. The last test drives the rack window inside this process instead.
class TestFeed : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row. A Watch inherits this process's environment, so a
    // password left there could let it log in without the file or variable that the test is about.
    void init() { qunsetenv("QX39M06_MQTT_PASSWORD"); }
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void everyStationPublished();
    void topicsPublishedOnChange();
    void unchangedTopicsRefreshed();
    void lastWillOnSigkill();
    void brokerAwayAndBack();
    void metricsFileAgainstTheSimulator();
    void prometheusScrapesTheWatch();
    void alarmsOnTheSimulatorsChanges();
    void twoLinesFromTheTemplateUnit();
    void rackWindowMarksAlarmedRows();
};

void TestFeed::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown rule") << QStringList{"--alarm", "temperature>30"} << "--alarm";
    // A lower limit above the upper one leaves no humidity that is in order: 50 would be both
    // below 70 and above 30.
    QTest::newRow("bad band") << QStringList{"--alarm", "humidity<70|>30"} << "湿度范围无效";
    // RULES is replaced by the path of a real file in the test, whose second line is incomplete;
    // the message has to name that line.
    QTest::newRow("bad rule file line") << QStringList{"--alarm-file", "RULES"} << "第 2 行";
    QTest::newRow("no rule file") << QStringList{"--alarm-file", "/nonexistent/rules"}
                                  << "无法读取报警规则文件";
    // The # is a wildcard for subscribers and has no place in a topic that is published to.
    QTest::newRow("bad mqtt address") << QStringList{"--mqtt", "mqtt://broker/a/#"} << "--mqtt";
    QTest::newRow("user without mqtt") << QStringList{"--mqtt-user", "plant"} << "需要同时给出 --mqtt";
    // Here and in the rows below that give this address, nothing needs to listen there: the run is
    // to end before a connection matters.
    QTest::newRow("no password file")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1/qx", "--mqtt-password-file", "/nonexistent/pw"}
        << "无法读取密码文件";
    QTest::newRow("bad discovery")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1/qx", "--mqtt-discovery", "openhab"}
        << "只支持 homeassistant";
    QTest::newRow("bad listen") << QStringList{"--metrics-listen", "example.org:9464"}
                                << "127.0.0.1:9464";
    // Five is refused, while brokerAwayAndBack runs with a queue of ten; a change to the lower
    // bound has to respect both.
    QTest::newRow("small queue")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1/qx", "--mqtt-queue", "5"} << "--mqtt-queue";
}

// For each row the watch must end by itself with exit code 2, say what is wrong on its error
// output, and leave the serial line alone.
void TestFeed::refusedBeforeAnythingIsSent()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile rules(dir.filePath(QStringLiteral("rules")));
    rules.open(QIODevice::WriteOnly);
    // The first rule is good and the second has no limit, so the message can be right only if the
    // lines are really counted.
    rules.write("silent 3\nhumidity<\n");
    rules.close();
    arguments.replaceInStrings(QStringLiteral("RULES"), rules.fileName());
    Rack rack({"--stations", "1-2"});
    QVERIFY(rack.ok());
    Watch watch(rack.path(), QStringList{"--stations", "1-2"} << arguments);
    // No signal is sent: the watch has to give up on its own. Had it started polling instead, this
    // would run into the time limit and give -1.
    QCOMPARE(watch.end(0), 2);
    QVERIFY2(watch.errors().contains(message), qPrintable(watch.errors()));
    // A usage error: told before the line was opened, so the rack heard nothing.
    QVERIFY(!watch.journal().contains(QStringLiteral("开始巡检")));
    // Asked after the watch has ended, so no request can still follow.
    QCOMPARE(rack.requests(), 0);
}

// Follows a reading all the way, from the simulator through the serial line and the broker to a
// subscriber, and then checks the line's own count of requests against the simulator's log.
void TestFeed::everyStationPublished()
{
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    // Drift and noise are off so that each station holds one fixed value, and the published text
    // can be compared exactly.
    Rack rack({"--stations", "1-3", "--humidity", "50", "--no-drift", "--no-noise"});
    QVERIFY(rack.ok());
    // Subscribed before the watch starts, since the health messages are summed up below and one
    // that was missed would make the sum too small.
    Subscriber sub(broker, QStringLiteral("plant/room1/#"));
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "100", "--margin", "1000",
                              "--mqtt", broker.url(QStringLiteral("plant/room1")), "--mqtt-user",
                              kUser, "--mqtt-password-file", writePasswordFile(dir)});
    // This topic, directly below the prefix, tells of the watch itself with the words online and
    // offline; the topic of the same name below a station tells of that station with true or
    // false.
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("plant/room1/online")),
                              QStringLiteral("online"), kWaitMs);
    for (int s = 1; s <= 3; ++s) {
        const QString topic = QStringLiteral("plant/room1/%1/").arg(s);
        // What each station's register 0 holds in the simulator: the chamber and its error.
        QTRY_COMPARE_WITH_TIMEOUT(sub.last(topic + QStringLiteral("humidity")), humidityOf(50, s),
                                  kWaitMs);
        QCOMPARE(sub.last(topic + QStringLiteral("online")), QStringLiteral("true"));
        const QJsonObject state =
            QJsonDocument::fromJson(sub.last(topic + QStringLiteral("state")).toUtf8()).object();
        QCOMPARE(state[QStringLiteral("station")].toInt(), s);
        const QJsonObject regs = state[QStringLiteral("registers")].toObject();
        QCOMPARE(regs[QStringLiteral("address")].toInt(), s);
        // JSON carries the humidity as a number, so it is brought to two decimals before it is
        // compared with the text of the humidity topic.
        QCOMPARE(QString::number(regs[QStringLiteral("humidity")].toDouble(), 'f', 2),
                 humidityOf(50, s));
        QCOMPARE(regs[QStringLiteral("alarmHigh")].toDouble(), 80.0);
        QVERIFY(state[QStringLiteral("verdict")].toString().startsWith(QStringLiteral("应答正确")));
        QVERIFY(!state[QStringLiteral("verdictTime")].toString().isEmpty());
    }
    QVERIFY(watch.journal().contains(QStringLiteral("MQTT：已连接")));
    // The password is on no command line and in no line the tool wrote.
    QVERIFY(!watch.commandLine().contains(kPassword.toUtf8()));

    // An orderly end: the exit code is 0 and the offline that follows does not need a crash.
    // lastWillOnSigkill covers the other way to the same topic.
    QCOMPARE(watch.end(SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("plant/room1/online")),
                              QStringLiteral("offline"), kWaitMs);
    // The line's health: each minute once, the one still filling at the end. Together they
    // count every request the simulator heard, all answered.
    qint64 requests = 0;
    qint64 good = 0;
    // Taken after offline has arrived, since the part of the last minute is counted on to be here
    // by then. Each message covers its own minute, so the figures add up and do not overlap; a
    // minute sent twice would make the sum too large.
    for (const Received& r : sub.on(QStringLiteral("plant/room1/line/health"))) {
        const QJsonObject h = QJsonDocument::fromJson(r.payload.toUtf8()).object();
        QCOMPARE(h[QStringLiteral("line")].toString(), QStringLiteral("COM1"));
        requests += h[QStringLiteral("requests")].toInteger();
        good += h[QStringLiteral("good")].toInteger();
    }
    QVERIFY(requests > 0);
    // The watch has ended and its sum is fixed; the retry gives the simulator's log time to come
    // through the pipe.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(rack.requests()), requests, kWaitMs);
    QCOMPARE(good, requests);
    // Looked at again after the end, so the lines written while stopping are covered as well.
    QVERIFY(!watch.journal().contains(kPassword));
    QVERIFY(!watch.errors().contains(kPassword));
}

namespace {

// The chamber file the simulator reads its humidity from, written whole.
void moveChamberTo(const QString& path, const char* rh)
{
    // Written under another name first, so that the simulator does not find a half-written number
    // at the path it reads.
    QFile f(path + QStringLiteral(".new"));
    f.open(QIODevice::WriteOnly);
    f.write(rh);
    f.close();
    // QFile::rename does not replace an existing file, so the old one has to go first; for a
    // moment there is no file at the path.
    QFile::remove(path);
    QFile::rename(f.fileName(), path);
}

// Requests the simulator heard for `station`.
int requestsTo(Rack& rack, int station)
{
    // The station appears in the log as two hexadecimal digits: 3 gives "<- 03 03" and 12 would
    // give "<- 0c 03".
    const QByteArray head = "<- " + QByteArray::number(station, 16).rightJustified(2, '0') + " 03";
    int n = 0;
    for (const QByteArray& line : rack.log().split('\n'))
        if (line.simplified().startsWith(head))
            ++n;
    return n;
}

} // namespace

void TestFeed::topicsPublishedOnChange()
{
    // A refresh far off: within it, a station's topics go only when their values change.
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    const QString chamber = dir.filePath(QStringLiteral("chamber"));
    // The file has to be there with its first value before the simulator is started on it.
    moveChamberTo(chamber, "50");
    Rack rack({"--stations", "1-3", "--humidity", "50", "--no-drift", "--no-noise",
               "--chamber-file", chamber});
    QVERIFY(rack.ok());
    // Takes the topics of exactly two levels below qx, which are those of the stations; the
    // watch's own qx/online is not among them.
    Subscriber sub(broker, QStringLiteral("qx/+/+"));
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "50", "--margin", "1000",
                              "--mqtt", broker.url(QStringLiteral("qx")), "--mqtt-user", kUser,
                              "--mqtt-password-file", writePasswordFile(dir), "--mqtt-refresh",
                              "3600"});
    // All three first values must have arrived before the quiet stretch begins, otherwise a late
    // first message would be mixed up with a repeated one.
    for (int s = 1; s <= 3; ++s)
        QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("qx/%1/humidity").arg(s)),
                                  humidityOf(50, s), kWaitMs);
    // Many more requests to every station, the values the same.
    const int heard = requestsTo(rack, 3);
    // Twenty further readings of an unchanged value. If they were published, the count of two
    // below would be far exceeded.
    QTRY_VERIFY_WITH_TIMEOUT(requestsTo(rack, 3) >= heard + 20, kWaitMs);

    // The chamber moves: the new values reach the broker, and behind them nothing came of the
    // requests in between.
    moveChamberTo(chamber, "60");
    // From 50 to 60 the stations go from 44, 50 and 56 to 54, 60 and 66, so each has a change to
    // tell.
    for (int s = 1; s <= 3; ++s)
        QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("qx/%1/humidity").arg(s)),
                                  humidityOf(60, s), kWaitMs);
    for (int s = 1; s <= 3; ++s) {
        const QString topic = QStringLiteral("qx/%1/").arg(s);
        std::vector<Received> humidity = sub.on(topic + QStringLiteral("humidity"));
        // Exactly two: the first value and the new one. Messages on one topic arrive in the order
        // they were sent, so anything published in between would be counted here, and waiting for
        // the second value makes the absence certain without a fixed pause.
        QCOMPARE(humidity.size(), std::size_t(2));
        QCOMPARE(humidity[0].payload, humidityOf(50, s));
        QCOMPARE(humidity[1].payload, humidityOf(60, s));
        // The reading alone moved: the state (its other registers, online) went once, with
        // the reading of then; online never changed.
        const std::vector<Received> states = sub.on(topic + QStringLiteral("state"));
        QCOMPARE(states.size(), std::size_t(1));
        // The single state message still has the reading of the start, which shows that a moved
        // humidity alone does not send the state again.
        QCOMPARE(QString::number(QJsonDocument::fromJson(states[0].payload.toUtf8())
                                     .object()[QStringLiteral("registers")]
                                     .toObject()[QStringLiteral("humidity")]
                                     .toDouble(),
                                 'f', 2),
                 humidityOf(50, s));
        QCOMPARE(sub.on(topic + QStringLiteral("online")).size(), std::size_t(1));
        QCOMPARE(sub.last(topic + QStringLiteral("online")), QStringLiteral("true"));
    }
    // Makes sure that station 1, too, was really polled; without requests, few messages would
    // prove nothing.
    QVERIFY(requestsTo(rack, 1) > 20);
    QCOMPARE(watch.end(SIGTERM), 0);
}

// The counterpart of topicsPublishedOnChange: the same steady rack, but with a refresh of one
// second the topics must come again and again.
void TestFeed::unchangedTopicsRefreshed()
{
    // --mqtt-refresh 1: every topic goes once a second though nothing changes, each time what
    // the simulator holds.
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    Rack rack({"--stations", "1-3", "--humidity", "55", "--no-drift", "--no-noise"});
    QVERIFY(rack.ok());
    Subscriber sub(broker, QStringLiteral("qx/+/+"));
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "100", "--margin", "1000",
                              "--mqtt", broker.url(QStringLiteral("qx")), "--mqtt-user", kUser,
                              "--mqtt-password-file", writePasswordFile(dir), "--mqtt-refresh",
                              "1"});
    for (int s = 1; s <= 3; ++s) {
        const QString topic = QStringLiteral("qx/%1/").arg(s);
        // Three messages of the same value take at least two refreshes, as the first one may be
        // owed to the start.
        QTRY_VERIFY_WITH_TIMEOUT(sub.on(topic + QStringLiteral("humidity")).size() >= 3, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sub.on(topic + QStringLiteral("online")).size() >= 3, kWaitMs);
        for (const Received& r : sub.on(topic + QStringLiteral("humidity")))
            QCOMPARE(r.payload, humidityOf(55, s));
        for (const Received& r : sub.on(topic + QStringLiteral("online")))
            QCOMPARE(r.payload, QStringLiteral("true"));
        // Each refresh's state carries the counts of its moment: they grow.
        const std::vector<Received> states = sub.on(topic + QStringLiteral("state"));
        QVERIFY(states.size() >= 3);
        const auto requests = [](const Received& r) {
            return QJsonDocument::fromJson(r.payload.toUtf8())
                .object()[QStringLiteral("requests")]
                .toInteger();
        };
        QVERIFY(requests(states.back()) > requests(states.front()));
        // The simulator's log is read after the message was received, so it can be ahead of the
        // published count but not behind it.
        QVERIFY(requests(states.back()) <= requestsTo(rack, s));
    }
    QCOMPARE(watch.end(SIGTERM), 0);
}

// The watch is killed without a chance to clean up, so the offline on its topic can come from the
// broker alone, which was given it as the will when the watch connected.
void TestFeed::lastWillOnSigkill()
{
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    Rack rack({"--stations", "1-2"});
    QVERIFY(rack.ok());
    // With # the filter takes every level below qx, so qx/online and the stations' topics both
    // come through this subscriber.
    Subscriber sub(broker, QStringLiteral("qx/#"));
    // The password from the environment this time.
    Watch watch(rack.path(),
                {"--stations", "1-2", "--interval", "200", "--mqtt", broker.url(QStringLiteral("qx")),
                 "--mqtt-user", kUser},
                {{QStringLiteral("QX39M06_MQTT_PASSWORD"), kPassword}});
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("qx/online")), QStringLiteral("online"),
                              kWaitMs);
    // A station's value shows that the connection was in full use before it is cut.
    QTRY_VERIFY_WITH_TIMEOUT(!sub.last(QStringLiteral("qx/2/humidity")).isEmpty(), kWaitMs);
    // SIGKILL cannot be caught, so the process ends by the signal and end() reports -2 rather than
    // an exit code.
    QCOMPARE(watch.end(SIGKILL), -2);
    // Nobody said goodbye: the broker tells the will, retained for whoever comes later.
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("qx/online")), QStringLiteral("offline"),
                              kWaitMs);
    Subscriber later(broker, QStringLiteral("qx/online"));
    // This subscriber came after the event and nothing is published any more; what it receives can
    // come only from what the broker kept.
    QTRY_VERIFY_WITH_TIMEOUT(!later.on(QStringLiteral("qx/online")).empty(), kWaitMs);
    QCOMPARE(later.on(QStringLiteral("qx/online")).front().payload, QStringLiteral("offline"));
    QVERIFY(later.on(QStringLiteral("qx/online")).front().retained);
}

// Takes the broker away for long enough to overflow the queue many times, then brings it back on
// the same port, watching the counters in the metrics file, the journal and the memory of the
// process.
void TestFeed::brokerAwayAndBack()
{
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    const QString prom = dir.filePath(QStringLiteral("line.prom"));
    // The readings keep their noise (within 0.03 %RH), so that every round has news for the
    // broker while it is away: a topic goes only when its value changes.
    Rack rack({"--stations", "1-3", "--humidity", "40", "--no-drift"});
    QVERIFY(rack.ok());
    constexpr int kQueue = 10;
    // An interval of 0 and a queue of ten make the queue overflow soon after the broker is gone.
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "0", "--margin", "1000", "--mqtt",
                              broker.url(QStringLiteral("qx")), "--mqtt-user", kUser,
                              "--mqtt-password-file", writePasswordFile(dir), "--mqtt-queue",
                              QString::number(kQueue), "--metrics", prom});
    QTRY_VERIFY2_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("MQTT：已连接")),
                              qPrintable(watch.journal() + QString::fromUtf8(broker.log())),
                              kWaitMs);
    // Reads the file afresh at each call, so a retrying check sees every new version. It serves
    // the metrics whose single label is the line; a missing one gives -1.
    const auto metric = [&](const char* name) {
        return sample(readText(prom), QString::fromLatin1(name), QStringLiteral("line=\"COM1\""));
    };
    // The journal and the metrics file are written separately, so the file may follow the journal
    // a little later.
    QTRY_COMPARE_WITH_TIMEOUT(metric("qx39m06_mqtt_connected"), 1.0, kWaitMs);

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("连接已断开")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(metric("qx39m06_mqtt_connected"), 0.0, kWaitMs);
    // Polling goes on without the broker: the simulator keeps hearing requests, and the queue
    // holds no more than its bound, the oldest dropped.
    const int heard = rack.requests();
    QTRY_VERIFY_WITH_TIMEOUT(rack.requests() > heard + 30, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(metric("qx39m06_mqtt_dropped_messages_total") > 0, kWaitMs);
    // Dropped count and memory are taken once the queue has overflowed, so that filling it is not
    // mistaken for growth.
    const double dropped = metric("qx39m06_mqtt_dropped_messages_total");
    const qint64 rss = residentKiBOf(watch.pid());
    // Many times the queue's worth dropped since: the memory stays where it was.
    QTRY_VERIFY_WITH_TIMEOUT(metric("qx39m06_mqtt_dropped_messages_total") > dropped + 40 * kQueue,
                             kWaitMs);
    // The queue is exactly full, not merely within its bound: after more than 400 further drops,
    // ten messages are still waiting.
    QCOMPARE(metric("qx39m06_mqtt_queued_messages"), double(kQueue));
    // The limit is 2048 KiB of growth. The comparison is made only where this constant says that
    // the resident size means something.
    if (kResidentSizeTells)
        QVERIFY2(residentKiBOf(watch.pid()) - rss < 2048,
                 qPrintable(QStringLiteral("%1 -> %2 KiB").arg(rss).arg(residentKiBOf(watch.pid()))));
    QVERIFY(watch.running());

    // Back: the watch reconnects by itself, says so, and publishes again; a newcomer finds
    // every station's value retained.
    const double sent = metric("qx39m06_mqtt_sent_messages_total");
    // Same port, but an empty memory: the retained values looked for below have to be published
    // anew.
    broker.start();
    QTRY_VERIFY_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("MQTT：已重新连接")), kWaitMs);
    // More than ten messages beyond the earlier count, so the backlog alone, which is at most ten,
    // cannot account for them: new values are being sent as well.
    QTRY_VERIFY_WITH_TIMEOUT(metric("qx39m06_mqtt_sent_messages_total") > sent + kQueue, kWaitMs);
    Subscriber sub(broker, QStringLiteral("qx/+/humidity"));
    for (int s = 1; s <= 3; ++s) {
        const QString topic = QStringLiteral("qx/%1/humidity").arg(s);
        QTRY_VERIFY_WITH_TIMEOUT(!sub.on(topic).empty(), kWaitMs);
        // The first message on the topic is the stored one, handed over on subscribing; later ones
        // come live without the flag.
        QVERIFY(sub.on(topic).front().retained);
        // What the station read: the chamber, its sensor's error and the noise.
        const double retained = sub.on(topic).front().payload.toDouble();
        // The noise reaches 0.03, and the extra 0.001 absorbs the inexactness of floating-point
        // numbers. Station 1 with the chamber at 40 may thus read from 33.97 to 34.03.
        QVERIFY2(std::abs(retained - humidityOf(40, s).toDouble()) <= 0.031,
                 qPrintable(sub.on(topic).front().payload));
    }
    QCOMPARE(watch.end(SIGTERM), 0);
}

// Lets the watch end first and then compares its last metrics file with the simulator's log; while
// it runs, the two would keep moving against each other.
void TestFeed::metricsFileAgainstTheSimulator()
{
    NEED("promtool", "prometheus");
    QTemporaryDir dir;
    const QString prom = dir.filePath(QStringLiteral("line.prom"));
    // Stations 1 and 2 answer and station 3 stays silent, so the file has to show good and failed
    // requests side by side.
    Rack rack({"--stations", "1-3", "--humidity", "60", "--no-drift", "--no-noise", "--fault",
               "drop", "--fault-stations", "3"});
    QVERIFY(rack.ok());
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "100", "--margin", "100",
                              "--metrics", prom});
    QTRY_VERIFY_WITH_TIMEOUT(sample(readText(prom), QStringLiteral("qx39m06_rounds_total"),
                                    QStringLiteral("line=\"COM1\"")) >= 3,
                             kWaitMs);
    QCOMPARE(watch.end(SIGTERM), 0);
    QProcess promtool;
    // promtool check metrics reads the exposition text from its standard input and returns a
    // non-zero code if it finds fault with it.
    promtool.setStandardInputFile(prom);
    promtool.start(program(QStringLiteral("promtool")), {"check", "metrics"});
    QVERIFY(promtool.waitForFinished(kWaitMs));
    QVERIFY2(promtool.exitCode() == 0,
             qPrintable(promtool.readAllStandardOutput() + promtool.readAllStandardError()));

    const QString text = readText(prom);
    for (int s = 1; s <= 2; ++s) {
        const QString labels = QStringLiteral("line=\"COM1\",station=\"%1\"").arg(s);
        QCOMPARE(QString::number(sample(text, QStringLiteral("qx39m06_humidity_percent"), labels),
                                 'f', 2),
                 humidityOf(60, s));
        QCOMPARE(sample(text, QStringLiteral("qx39m06_station_up"), labels), 1.0);
    }
    // Station 3's replies are all dropped: down, no reading, every request a failure.
    const QString three = QStringLiteral("line=\"COM1\",station=\"3\"");
    QCOMPARE(sample(text, QStringLiteral("qx39m06_station_up"), three), 0.0);
    // The -1 comes from sample() and means that the line is absent: a station that was never read
    // has no humidity, rather than a stale or invented one.
    QCOMPARE(sample(text, QStringLiteral("qx39m06_humidity_percent"), three), -1.0);
    QCOMPARE(sample(text, QStringLiteral("qx39m06_station_failures_total"), three),
             sample(text, QStringLiteral("qx39m06_station_requests_total"), three));
    // The file's last figures count what the simulator heard, request for request.
    const QString line = QStringLiteral("line=\"COM1\"");
    QTRY_COMPARE_WITH_TIMEOUT(double(rack.requests()),
                              sample(text, QStringLiteral("qx39m06_requests_total"), line), kWaitMs);
    QVERIFY(sample(text, QStringLiteral("qx39m06_faults_total"), line + ",kind=\"no_reply\"") > 0);
    // Dropped replies are the one fault in play, so what was not answered well was not answered at
    // all. With 30 requests and 12 good replies the count must be 18.
    QCOMPARE(sample(text, QStringLiteral("qx39m06_faults_total"), line + ",kind=\"no_reply\""),
             sample(text, QStringLiteral("qx39m06_requests_total"), line) -
                 sample(text, QStringLiteral("qx39m06_replies_good_total"), line));
    // The count of the reply times goes up with good replies only; a request that timed out adds
    // no time.
    QCOMPARE(sample(text, QStringLiteral("qx39m06_reply_seconds_count"), line),
             sample(text, QStringLiteral("qx39m06_replies_good_total"), line));
    // Written whole: no temporary file left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("line.prom")});
}

// Checks the built-in server twice: by hand, for how it answers odd requests, and with a real
// Prometheus that scrapes it and is then asked for the value.
void TestFeed::prometheusScrapesTheWatch()
{
    NEED("prometheus", "prometheus");
    QTemporaryDir dir;
    Rack rack({"--stations", "1-3", "--humidity", "45", "--no-drift", "--no-noise"});
    QVERIFY(rack.ok());
    // Port 0 leaves the choice to the system, so no other program can hold the number beforehand;
    // the port is then read from the address in the journal.
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "200", "--metrics-listen",
                              "127.0.0.1:0"});
    static const QRegularExpression served(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    QTRY_VERIFY_WITH_TIMEOUT(served.match(watch.journal()).hasMatch(), kWaitMs);
    const int port = served.match(watch.journal()).captured(1).toInt();
    // The server itself: GET /metrics only.
    QTRY_VERIFY_WITH_TIMEOUT(
        httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)))
            .contains("qx39m06_humidity_percent{line=\"COM1\",station=\"2\"} 45.00"),
        kWaitMs);
    {
        // Plain sockets, because the status line is what matters here and httpGet() does not show
        // it.
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(s.waitForConnected(kWaitMs));
        s.write("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
        // The zero wait lets the socket take in what has arrived, and the comma expression then
        // looks at the amount. "HTTP/1.1 404" has 12 characters, so with more than 12 the
        // comparison below has the whole code.
        QTRY_VERIFY_WITH_TIMEOUT((s.waitForReadyRead(0), s.bytesAvailable() > 12), kWaitMs);
        QVERIFY(s.readAll().startsWith("HTTP/1.1 404"));
        QTcpSocket p;
        p.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(p.waitForConnected(kWaitMs));
        // The path is right and the method is not, so this must be 405, unlike the 404 for an
        // unknown path above.
        p.write("POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT((p.waitForReadyRead(0), p.bytesAvailable() > 12), kWaitMs);
        QVERIFY(p.readAll().startsWith("HTTP/1.1 405"));
        // A head that never ends is cut off at its bound, not kept.
        QTcpSocket big;
        big.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(big.waitForConnected(kWaitMs));
        // The empty line that would end the head is never sent. An answer at all shows that the
        // server stopped collecting, and did not wait for the end.
        big.write("GET /metrics HTTP/1.1\r\n" + QByteArray(20'000, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT((big.waitForReadyRead(0), big.bytesAvailable() > 12), kWaitMs);
        QVERIFY(big.readAll().startsWith("HTTP/1.1 431"));
    }

    const quint16 promPort = freePort();
    QFile config(dir.filePath(QStringLiteral("prometheus.yml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // Scraping every second instead of at the much longer default interval brings the first sample
    // soon.
    config.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                "scrape_configs:\n  - job_name: qx39m06\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:%1']\n")
                     .arg(port)
                     .toUtf8());
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    // Data and configuration are both in the temporary folder, so nothing of an earlier run can
    // answer the query.
    prometheus.start(program(QStringLiteral("prometheus")),
                     {"--config.file=" + config.fileName(),
                      "--storage.tsdb.path=" + dir.filePath(QStringLiteral("data")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(promPort)});
    QVERIFY(prometheus.waitForStarted(kWaitMs));
    // Braces, quotes and the equals sign of the selector must be percent-encoded to travel in the
    // address.
    const QUrl query(QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=")
                         .arg(promPort) +
                     QString::fromLatin1(QUrl::toPercentEncoding(
                         QStringLiteral("qx39m06_humidity_percent{station=\"2\"}"))));
    QString value;
    // The answer has a list in data.result whose first entry holds a value of two parts, the time
    // and the number as text; the second is stored in value. Until Prometheus is up and has
    // scraped once, the list is empty and this is false, so it can be retried.
    const auto queried = [&] {
        const QJsonObject answer = QJsonDocument::fromJson(httpGet(query)).object();
        const QJsonArray result =
            answer[QStringLiteral("data")].toObject()[QStringLiteral("result")].toArray();
        if (result.isEmpty())
            return false;
        value = result[0].toObject()[QStringLiteral("value")].toArray()[1].toString();
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(queried(), kWaitMs);
    // What the simulator's station 2 holds: the chamber, its sensor without error.
    QCOMPARE(value, QStringLiteral("45"));
    // Ended and waited for before the test returns, because its database lies in the temporary
    // folder that is removed then.
    prometheus.terminate();
    if (!prometheus.waitForFinished(kWaitMs))
        prometheus.kill();
    prometheus.waitForFinished(5000);
    QCOMPARE(watch.end(SIGTERM), 0);
}

void TestFeed::alarmsOnTheSimulatorsChanges()
{
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    const QString chamber = dir.filePath(QStringLiteral("chamber"));
    const QString record = dir.filePath(QStringLiteral("rack.csv"));
    const QString prom = dir.filePath(QStringLiteral("line.prom"));
    // Replaces the file in the same way as moveChamberTo: written aside, then put in place of the
    // old one.
    const auto moveChamber = [&](const char* rh) {
        QFile f(chamber + QStringLiteral(".new"));
        f.open(QIODevice::WriteOnly);
        f.write(rh);
        f.close();
        QFile::remove(chamber);
        QFile::rename(f.fileName(), chamber);
    };
    moveChamber("50");
    // Station 2 stops answering after its 10th reply, for 12 requests (four rounds of a read
    // and its two retries); then answers again.
    Rack rack({"--stations", "1-3", "--humidity", "50", "--no-drift", "--no-noise",
               "--chamber-file", chamber, "--fault", "drop", "--fault-stations", "2",
               "--fault-after", "10", "--fault-count", "12"});
    QVERIFY(rack.ok());
    QFile rules(dir.filePath(QStringLiteral("rules")));
    QVERIFY(rules.open(QIODevice::WriteOnly));
    // The rule names stations 1 and 3, so station 2 is left to the silence rule. With the chamber
    // at 50, they read 44 and 56, both within 40 to 65, and no alarm is due at the start.
    rules.write("# the chamber's band\n1,3: humidity<40|>65 for 1s\n");
    rules.close();
    Subscriber sub(broker, QStringLiteral("qx/+/alarm"));
    // One rule comes from the command line and one from the file, so the test also shows that the
    // two sources are used together.
    Watch watch(rack.path(), {"--stations", "1-3", "--interval", "100", "--margin", "100",
                              "--record", record, "--metrics", prom, "--alarm", "silent 3",
                              "--alarm-file", rules.fileName(), "--mqtt",
                              broker.url(QStringLiteral("qx")), "--mqtt-user", kUser,
                              "--mqtt-password-file", writePasswordFile(dir)});
    const QString silent = QStringLiteral("连续 3 轮无应答");
    // Waits for the clearing, by which time the raising must already be in the journal. Four
    // silent rounds against a limit of three leave one round in which the alarm stands.
    QTRY_VERIFY_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("站 2 报警解除：") + silent),
                             kWaitMs);
    QVERIFY(watch.journal().contains(QStringLiteral("站 2 报警：") + silent));
    // As the simulator logged it: ten replies to station 2, then twelve of its requests
    // unanswered, then replies again.
    int replies = 0;
    int unanswered = 0;
    // Looks at each request to station 2 with the line after it: a reply there means it was
    // answered. It counts the replies before the silence and then the requests without one, and is
    // true at the first reply after that. The counters start afresh at each call, so a request
    // whose reply was not logged yet is judged again the next time.
    const auto backInLog = [&] {
        QList<QByteArray> log = rack.log().split('\n');
        replies = 0;
        unanswered = 0;
        for (int i = 0; i + 1 < log.size(); ++i) {
            if (!log[i].simplified().startsWith("<- 02 03"))
                continue;
            const bool answered = log[i + 1].simplified().startsWith("-> 02 03");
            if (!answered)
                ++unanswered;
            else if (unanswered == 0)
                ++replies;
            else
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(backInLog(), kWaitMs);
    // These check the setting of the scene: if the fault had not run as ordered, the alarm times
    // above would mean something else.
    QCOMPARE(replies, 10);
    QCOMPARE(unanswered, 12);

    // The chamber moves: stations 1 and 3 read 64 and 76; only 3 leaves the band, after its
    // second; back to 50, it clears.
    moveChamber("70");
    QTRY_VERIFY_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("站 3 报警：湿度低于 40 或高于 65 %RH 持续 1 秒")),
                             kWaitMs);
    // The label carries the rule as written in the file, its station list and all. The journal may
    // be ahead of the metrics file, hence the retry.
    QTRY_COMPARE_WITH_TIMEOUT(sample(readText(prom), QStringLiteral("qx39m06_alarm_active"),
                                     QStringLiteral("line=\"COM1\",station=\"3\",alarm=\"1,3: "
                                                    "humidity<40|>65 for 1s\"")),
                              1.0, kWaitMs);
    moveChamber("50");
    QTRY_VERIFY_WITH_TIMEOUT(watch.journal().contains(QStringLiteral("站 3 报警解除：")), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sample(readText(prom), QStringLiteral("qx39m06_alarm_active"),
                                     QStringLiteral("line=\"COM1\",station=\"3\",alarm=\"1,3: "
                                                    "humidity<40|>65 for 1s\"")),
                              0.0, kWaitMs);
    QCOMPARE(watch.end(SIGTERM), 0);

    // Each raised once and cleared once, wherever it is told.
    const QString journal = watch.journal();
    // The text of a clearing has two more characters before the colon, so it is not counted here
    // as a raising.
    QCOMPARE(journal.count(QStringLiteral("报警：")), 2);
    QCOMPARE(journal.count(QStringLiteral("报警解除：")), 2);
    QVERIFY(!journal.contains(QStringLiteral("站 1 报警")));
    const std::vector<Received> two = sub.on(QStringLiteral("qx/2/alarm"));
    const std::vector<Received> three = sub.on(QStringLiteral("qx/3/alarm"));
    // The watch has ended, but the last message may still be on its way through the broker and the
    // subscriber's pipe.
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("qx/3/alarm")).size(), std::size_t(2), kWaitMs);
    QCOMPARE(sub.on(QStringLiteral("qx/2/alarm")).size(), std::size_t(2));
    // A payload without the field reads as false, which is why the first message of each pair has
    // to be true and not merely present.
    const auto active = [](const Received& r) {
        return QJsonDocument::fromJson(r.payload.toUtf8()).object()[QStringLiteral("active")].toBool();
    };
    QVERIFY(active(sub.on(QStringLiteral("qx/2/alarm"))[0]));
    QVERIFY(!active(sub.on(QStringLiteral("qx/2/alarm"))[1]));
    QVERIFY(active(sub.on(QStringLiteral("qx/3/alarm"))[0]));
    QVERIFY(!active(sub.on(QStringLiteral("qx/3/alarm"))[1]));
    // Station 1 rose to 64, just below its limit of 65, so nothing may have been published for it.
    QVERIFY(sub.on(QStringLiteral("qx/1/alarm")).empty());
    // The record beside the recording: its header, four rows in order.
    const CsvText alarms = readCsv(dir.filePath(QStringLiteral("rack-alarms.csv")));
    QVERIFY(alarms.byteOrderMark);
    QCOMPARE(alarms.lines.value(0), QStringLiteral("时间,站号,事件,报警规则,说明"));
    // The header and four rows: two stations, each raised and cleared.
    QCOMPARE(alarms.lines.size(), 5);
    QStringList events;
    // Fields 1 and 2 are the station and the event. The time before them varies, and the rule
    // after them has a comma of its own, which does no harm behind the fields taken.
    for (const QString& row : alarms.lines.mid(1))
        events << row.section(QLatin1Char(','), 1, 2);
    // The order is fixed because the chamber is moved only after station 2's alarm has cleared.
    QCOMPARE(events, (QStringList{"2,报警", "2,解除", "3,报警", "3,解除"}));
    QVERIFY(alarms.lines[1].endsWith(QStringLiteral(",silent 3,") + silent));
    // The recording itself keeps its columns.
    const CsvText rows = readCsv(record);
    QVERIFY(rows.lines.value(0).startsWith(QStringLiteral("时间")));
    QVERIFY(!rows.lines.value(0).contains(QStringLiteral("报警规则")));
}

// Takes the shipped unit and example file as they are and changes just what belongs to this
// machine, so a slip in either file shows up as a watch that does not start or does not publish.
void TestFeed::twoLinesFromTheTemplateUnit()
{
    // The unit and the environment file as the package ships them, filled in for two lines and
    // expanded as systemd expands them: ${NAME} one word, $NAME split at blanks.
    NEED("mosquitto", "mosquitto");
    NEED("mosquitto_sub", "mosquitto-clients");
    Broker broker;
    QTRY_VERIFY_WITH_TIMEOUT(broker.up(), kWaitMs);
    QTemporaryDir dir;
    const QString unit = readText(QStringLiteral(QX39M06_SOURCE_DIR "/packaging/qx39m06-watch@.service"));
    const QString example = readText(QStringLiteral(QX39M06_SOURCE_DIR "/packaging/watch-COM1.conf"));
    QVERIFY(unit.contains(QStringLiteral("EnvironmentFile=/etc/qx39m06/watch-%i.conf")));
    QString exec;
    for (QString line : unit.split(QLatin1Char('\n'))) {
        // A backslash at the end continues the command: it is cut off and the next line joined on
        // with a blank, until a line ends without one.
        if (!exec.isEmpty() && exec.endsWith(QLatin1Char('\\')))
            exec = exec.chopped(1) + QLatin1Char(' ') + line.trimmed();
        else if (line.startsWith(QStringLiteral("ExecStart=")))
            exec = line.mid(10);
    }
    QVERIFY(exec.startsWith(QStringLiteral("/usr/bin/qx39m06 watch ")));

    // The rack is declared before the watch, so the watch is destroyed first. The watch holds a
    // QProcess, which can be neither copied nor moved, so a vector can keep it only through a
    // pointer.
    struct Line {
        QString name;
        double chamber;
        std::unique_ptr<Rack> rack;
        std::unique_ptr<Watch> watch;
        QString prom;
    };
    std::vector<Line> lines;
    // Chambers of 40 and 60 give 34, 40, 46 and 54, 60, 66: no value occurs on both lines, so
    // readings that end up under the wrong line are noticed.
    lines.push_back({QStringLiteral("COM1"), 40, nullptr, nullptr, {}});
    lines.push_back({QStringLiteral("COM2"), 60, nullptr, nullptr, {}});
    auto sub = std::make_unique<Subscriber>(broker, QStringLiteral("burnin/#"));
    for (Line& l : lines) {
        l.rack = std::make_unique<Rack>(QStringList{"--stations", "1-3", "--humidity",
                                                    QString::number(l.chamber), "--no-drift",
                                                    "--no-noise"});
        QVERIFY(l.rack->ok());
        l.prom = dir.filePath(l.name + QStringLiteral(".prom"));
        // The example file with this machine's device, broker, files.
        QMap<QString, QString> env;
        for (const QString& raw : example.split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            // Only the first equals sign divides, so a value may contain more of them.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            QString key = line.left(eq);
            QString value = line.mid(eq + 1);
            // Surrounding double quotes are taken off, as systemd does when it reads such a file.
            if (value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // The example is written for COM1; renaming the keys as well turns the device variable
            // into the one for this line.
            key.replace(QStringLiteral("COM1"), l.name);
            // The line's name is replaced before the paths go in, so a device or temporary folder
            // that happened to contain it would not be altered. The shorter interval keeps the
            // test quick.
            value.replace(QStringLiteral("COM1"), l.name)
                .replace(QStringLiteral("/dev/ttyUSB0"), l.rack->path())
                .replace(QStringLiteral("mqtt://broker.example.org:1883"),
                         QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()))
                .replace(QStringLiteral("--mqtt-user burnin"), QStringLiteral("--mqtt-user ") + kUser)
                .replace(QStringLiteral("/var/lib/qx39m06/"), dir.path() + QLatin1Char('/'))
                .replace(QStringLiteral("--interval 10000"), QStringLiteral("--interval 200"));
            env[key] = key == QLatin1String("QX39M06_MQTT_PASSWORD") ? kPassword : value;
        }
        QVERIFY(env.contains(QStringLiteral("QX39M06_MQTT_PASSWORD")));
        QStringList arguments;
        // "${NAME}" becomes exactly one argument, even if its value has blanks or is empty: for
        // "${OPTS}", seven characters long, the name is the four from position 2. "$NAME" is split
        // and may give several arguments or none. Other words only have %i replaced by the line's
        // name.
        for (const QString& word : exec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (word.startsWith(QStringLiteral("${")) && word.endsWith(QLatin1Char('}')))
                arguments << env.value(word.mid(2, word.size() - 3));
            else if (word.startsWith(QLatin1Char('$')))
                arguments << env.value(word.mid(1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            else
                arguments << QString(word).replace(QStringLiteral("%i"), l.name);
        }
        QCOMPARE(arguments.mid(0, 2), (QStringList{"/usr/bin/qx39m06", "watch"}));
        const QString device = env.value(QStringLiteral("QX39M06_") + l.name);
        QCOMPARE(device, l.rack->path());
        env.remove(QStringLiteral("QX39M06_") + l.name);
        env[QStringLiteral("QX39M06_") + l.name] = device;
        // The first two words are left out because Watch supplies the program and the word watch
        // itself. It sets the variable for COM1, and env, applied after that, adds the one for
        // this line.
        l.watch = std::make_unique<Watch>(device, arguments.mid(2), env);
    }
    for (const Line& l : lines)
        for (int s = 1; s <= 3; ++s) {
            // Both ways out are checked per line: the topic has the line's name below the common
            // prefix, and the metrics file is the line's own.
            QTRY_COMPARE_WITH_TIMEOUT(
                sub->last(QStringLiteral("burnin/%1/%2/humidity").arg(l.name).arg(s)),
                humidityOf(l.chamber, s), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(
                QString::number(sample(readText(l.prom), QStringLiteral("qx39m06_humidity_percent"),
                                       QStringLiteral("line=\"%1\",station=\"%2\"").arg(l.name).arg(s)),
                                'f', 2),
                humidityOf(l.chamber, s), kWaitMs);
        }
    for (Line& l : lines) {
        // Ended before the counts are compared, so that the file's total is final. Each line is
        // held against its own rack, which shows that no request went to the other one.
        QCOMPARE(l.watch->end(SIGTERM), 0);
        const double sent = sample(readText(l.prom), QStringLiteral("qx39m06_requests_total"),
                                   QStringLiteral("line=\"%1\"").arg(l.name));
        QVERIFY(sent > 0);
        QTRY_COMPARE_WITH_TIMEOUT(double(l.rack->requests()), sent, kWaitMs);
    }
}

void TestFeed::rackWindowMarksAlarmedRows()
{
    // Station 2 stops answering after its 3rd reply, for 9 requests (three rounds of a read and
    // its two retries): its row is marked while the alarm is up, the words in the tooltip, and
    // unmarked once it answers again.
    Rack rack({"--stations", "1-2", "--no-noise", "--fault", "drop", "--fault-stations", "2",
               "--fault-after", "3", "--fault-count", "9"});
    QVERIFY(rack.ok());
    // The port object lives in this process, so the variable has to be set here and not in a
    // child's environment.
    qputenv("QX39M06_COM1", rack.path().toLocal8Bit());
    QtSerialPortControl port;
    port.setCommPort(1);
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    // The engine refers to the port and the window to both engine and notifier, so this order of
    // declaration lets each outlive what uses it.
    commission::Engine engine(port);
    RecordingNotifier notifier;
    commission::RackWindow window(engine, notifier, [](QWidget*, const QString&, const QString&) {
        return QString();
    });
    std::string why;
    // The result is dereferenced without a check, so the rule text must be one that parses. Two
    // silent rounds raise the alarm out of the three that the fault lasts, which leaves a round in
    // which the mark can be seen.
    window.setAlarmRules({*feed::parseAlarmRule("silent 2", why)});
    window.stationsEdit()->setText(QStringLiteral("1-2"));
    window.periodBox()->setValue(50);
    window.start();
    QVERIFY(window.polling());
    QTableWidget* table = window.table();
    const QString words = QStringLiteral("报警：\n连续 2 轮无应答");
    // Row 1 is station 2 and row 0 station 1. The tooltip has a heading and then the words of the
    // rule on a line of their own.
    QTRY_COMPARE_WITH_TIMEOUT(table->item(1, commission::RackWindow::ColHumidity)->toolTip(), words,
                              kWaitMs);
    QCOMPARE(table->item(1, commission::RackWindow::ColVerdict)->toolTip(), words);
    QCOMPARE(table->item(0, commission::RackWindow::ColHumidity)->toolTip(), QString());
    // The station's cell keeps telling its registers.
    QVERIFY(!table->item(1, commission::RackWindow::ColStation)->toolTip().contains(words));
    // Kept for the comparison after the alarm has cleared; the other station's row serves as the
    // unmarked pattern now.
    const QBrush marked = table->item(1, commission::RackWindow::ColStation)->background();
    QVERIFY(marked != table->item(0, commission::RackWindow::ColStation)->background());
    // The simulator had let at least two of station 2's requests go unanswered by then.
    int unanswered = 0;
    // Each request to station 2 is judged by the line after it, as in
    // alarmsOnTheSimulatorsChanges. Two silent rounds of three requests each make six, the least
    // that can have passed before the mark.
    const QList<QByteArray> log = rack.log().split('\n');
    for (int i = 0; i + 1 < log.size(); ++i)
        if (log[i].simplified().startsWith("<- 02 03") &&
            !log[i + 1].simplified().startsWith("-> 02 03"))
            ++unanswered;
    QVERIFY(unanswered >= 6);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(1, commission::RackWindow::ColHumidity)->toolTip(),
                              QString(), kWaitMs);
    QVERIFY(table->item(1, commission::RackWindow::ColStation)->background() != marked);
    window.stop();
    // stop() need not take effect at once, so the test waits until polling has really ended before
    // the window, the engine and the port are destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(!window.polling(), kWaitMs);
}

// The rack window test needs widgets, so this main function creates a full QApplication for the
// whole test program.
QTEST_MAIN(TestFeed)
#include "test_feed.moc"
