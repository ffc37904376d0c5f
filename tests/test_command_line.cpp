// The program's command line as a script or a service manager meets it: --help-all prints and
// runs nothing, for every verb and for the window; no file is written through a link; the window's options are checked before it
// needs a display, and without one it says so in a line of its own; a stop asked from outside
// (SIGTERM, SIGINT, SIGHUP) closes the window as the operator would, its files whole.

#include "commission/parameter_set.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

constexpr int kWaitMs = 30'000;

struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    Run run;
    if (!tool.waitForFinished(kWaitMs)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kNoDisplay = QStringLiteral(
    "qx39m06：没有可用的图形显示（未设置 DISPLAY 或无法连接），窗口无法打开；"
    "不开窗口的命令（find、read、verify、apply、watch、calibrate）不需要显示\n");

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void helpAllRunsNothing_data();
    void helpAllRunsNothing();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void windowStoppedFromOutside_data();
    void windowStoppedFromOutside();
    void watchRecordingEmptiedFromOutside();
    void verbsRefuseLinks_data();
    void verbsRefuseLinks();

private:
    void nothingSentBefore(PeerProcess& sim, const QProcessEnvironment& env);
};

void CommandLineTest::helpAllRunsNothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // SET: the parameter file
    QTest::addColumn<QString>("usage");         // in the help printed
    QTest::newRow("find") << QStringList{"find"} << "find";
    QTest::newRow("read") << QStringList{"read"} << "read";
    QTest::newRow("verify") << QStringList{"verify", "SET"} << "verify";
    QTest::newRow("apply") << QStringList{"apply", "SET"} << "apply";
    QTest::newRow("apply, --help-all first")
        << QStringList{"apply", "--help-all", "SET", "--new-station", "9"} << "apply";
    QTest::newRow("watch") << QStringList{"watch", "--stations", "1"} << "watch";
    QTest::newRow("calibrate") << QStringList{"calibrate", "--stations", "1", "--reference", "50"}
                               << "calibrate";
    QTest::newRow("the window") << QStringList{} << "--list-ports";
}

void CommandLineTest::helpAllRunsNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {QStringLiteral("--verbose")});
    QVERIFY(sim.ok());
    // A set the unit would take (not what it holds): applied, it would be written.
    commission::ParameterSet set;
    set.values = {70, 30, 2.5, 0.5, 1, 9600};
    const QString setFile = dir.filePath("set.json");
    QCOMPARE(commission::saveParameterFile(setFile, set), QString());
    arguments.replaceInStrings(QRegularExpression("^SET$"), setFile);
    if (!arguments.contains("--help-all"))
        arguments << "--help-all";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX39M06_COM1", sim.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");

    const Run help = runTool(arguments, env);
    QCOMPARE(help.code, 0);
    QVERIFY2(help.out.contains(usage), qPrintable(help.out));
    QVERIFY2(help.out.contains("--help-all"), qPrintable(help.out));
    QCOMPARE(help.err, QString());
    if (arguments.size() == 1) // the window's: the toolkit's options too
        QVERIFY2(help.out.contains("--platform <名称>"), qPrintable(help.out));

    nothingSentBefore(sim, env);
}

void CommandLineTest::nothingSentBefore(PeerProcess& sim, const QProcessEnvironment& env)
{
    // A request the simulator logs: nothing else may come before it in the log.
    const Run marker = runTool({"read", "--station", "7", "--timeout", "100"}, env);
    QCOMPARE(marker.code, 3);
    QString log;
    QTRY_VERIFY_WITH_TIMEOUT((log += QString::fromLocal8Bit(sim.takeStandardError()))
                                 .contains("<-  07 "),
                             kWaitMs);
    const QString before = log.left(log.indexOf("<-  07 "));
    QVERIFY2(!before.contains("<-"), qPrintable(before));
    QVERIFY(!before.contains("->"));
}

void CommandLineTest::verbsRefuseLinks_data()
{
    QTest::addColumn<QStringList>("arguments"); // LINK: a symbolic link, SET: a parameter file
    QTest::addColumn<bool>("dangling");
    const QList<QStringList> runs{
        {"watch", "--stations", "1", "--record", "LINK"},
        {"watch", "--stations", "1", "--health", "LINK"},
        {"calibrate", "--stations", "1", "--reference", "50", "--report", "LINK"},
        {"apply", "SET", "--report", "LINK"},
        {"read", "--save", "LINK"},
    };
    for (const QStringList& run : runs) {
        const QString name = run.mid(0, 1).join(' ') + ' ' + run.at(run.size() - 2);
        QTest::addRow("%s, link to a file", qPrintable(name)) << run << false;
        QTest::addRow("%s, dangling link", qPrintable(name)) << run << true;
    }
}

void CommandLineTest::verbsRefuseLinks()
{
    // Every file a verb writes follows one rule: never through a symbolic link, and refused
    // before anything is sent.
    QFETCH(QStringList, arguments);
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {QStringLiteral("--verbose")});
    QVERIFY(sim.ok());
    commission::ParameterSet set;
    set.values = {70, 30, 2.5, 0.5, 1, 9600};
    const QString setFile = dir.filePath("set.json");
    QCOMPARE(commission::saveParameterFile(setFile, set), QString());
    const QString target = dir.filePath("target");
    const QByteArray old("the file as it was\n");
    if (!dangling) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    const QString link = dir.filePath("link");
    QVERIFY(QFile::link(target, link));
    arguments.replaceInStrings(QRegularExpression("^SET$"), setFile);
    arguments.replaceInStrings(QRegularExpression("^LINK$"), link);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX39M06_COM1", sim.path());

    const Run run = runTool(arguments, env);
    QCOMPARE(run.code, 6);
    QVERIFY2(run.err.contains(QStringLiteral("不是普通文件")), qPrintable(run.err));
    QVERIFY(QFileInfo(link).isSymLink());
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(contents(target), old);
    nothingSentBefore(sim, env);
}

void CommandLineTest::windowWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("printed"); // something on standard output
    QTest::newRow("a bad option") << QStringList{"--timeout", "x"} << 2
                                  << "qx39m06：--timeout 应为 1 到 60000 的整数（毫秒），而不是“x”\n"
                                  << false;
    QTest::newRow("an unknown option") << QStringList{"--no-such"} << 2
                                       << "qx39m06：未知选项“no-such”。\n" << false;
    QTest::newRow("a stray word") << QStringList{"-platform", "xcb", "--monitor", "file.csv"} << 2
                                  << "qx39m06：未知的参数“file.csv”\n" << false;
    QTest::newRow("good options") << QStringList{"--monitor", "--timeout", "500"} << 10
                                  << kNoDisplay << false;
    QTest::newRow("none") << QStringList{} << 10 << kNoDisplay << false;
    QTest::newRow("the toolkit's option") << QStringList{"-platform", "xcb"} << 10 << kNoDisplay
                                          << false;
    QTest::newRow("--help-all") << QStringList{"--help-all"} << 0 << QString() << true;
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QString() << true;
}

void CommandLineTest::windowWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(bool, printed);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    // No port to open: COM1 names nothing that exists.
    env.insert("QX39M06_COM1", "/nonexistent/tty");
    const Run run = runTool(arguments, env);
    QCOMPARE(run.code, code);
    QCOMPARE(run.err, err);
    QCOMPARE(!run.out.isEmpty(), printed);
}

void CommandLineTest::windowStoppedFromOutside_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void CommandLineTest::windowStoppedFromOutside()
{
    // The window on a line that the test plays: recording, logging and writing the line's
    // health. Three stray bytes come; then the stop.
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair line;
    QVERIFY(line.ok());
    const QString record = dir.filePath("rec.csv");
    const QString log = dir.filePath("line.log");
    const QString health = dir.filePath("health.csv");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX39M06_COM1", line.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"--record", record, "--log", log, "--health", health});
    QVERIFY(tool.waitForStarted(kWaitMs));
    // The files are begun once the window is up, its port open.
    QTRY_VERIFY_WITH_TIMEOUT(contents(health).endsWith('\n') || tool.state() != QProcess::Running,
                             kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    const QByteArray recordHeader = contents(record);
    QVERIFY(recordHeader.startsWith("\xEF\xBB\xBF"));
    const QByteArray healthHeader = contents(health);
    QVERIFY(line.write(QByteArray::fromHex("AABBCC")));
    QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains("AA BB CC"), kWaitMs);

    QCOMPARE(::kill(pid_t(tool.processId()), signal), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    // Every file whole; the health file has the minute that was still filling, with the three
    // bytes the line carried.
    QCOMPARE(contents(record), recordHeader);
    const QByteArray logText = contents(log);
    QVERIFY(logText.endsWith('\n'));
    const QByteArray healthText = contents(health);
    QVERIFY(healthText.startsWith(healthHeader));
    QVERIFY(healthText.endsWith("\r\n"));
    const QList<QByteArray> rows = healthText.mid(healthHeader.size()).trimmed().split('\n');
    QCOMPARE(rows.size(), 1);
    const QList<QByteArray> figures = rows[0].trimmed().split(',');
    QVERIFY2(figures.size() > 13, rows[0].constData());
    QCOMPARE(figures[1], QByteArray("0"));  // no request
    QCOMPARE(figures[13], QByteArray("3")); // stray bytes
}

void CommandLineTest::watchRecordingEmptiedFromOutside()
{
    // A service's recording emptied by logrotate's copytruncate: the watch goes on, says so, and
    // the file begins again with its header, its rows whole and as the simulator answered.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {QStringLiteral("--verbose")});
    QVERIFY(sim.ok());
    const QString record = dir.filePath("rack.csv");
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QX39M06_COM1", sim.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"watch", "--stations", "1", "--interval", "100", "--record", record});
    QVERIFY(tool.waitForStarted(kWaitMs));
    const auto rows = [&] {
        return QString::fromUtf8(contents(record)).split("\r\n", Qt::SkipEmptyParts);
    };
    QTRY_VERIFY_WITH_TIMEOUT(rows().size() >= 3 || tool.state() != QProcess::Running, kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    const QString header = rows().first();
    QCOMPARE(::truncate(QFile::encodeName(record).constData(), 0), 0);
    QString err;
    const QString notice = QStringLiteral("qx39m06：文件“%1”已被外部截短（现有 0 字节，原有 ")
                               .arg(record);
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(tool.readAllStandardError()))
                                     .contains(notice) &&
                                 rows().size() >= 3,
                             kWaitMs);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitCode(), 0);
    err += QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(err.count(QStringLiteral("已被外部截短")), 1);

    const QByteArray raw = contents(record);
    QVERIFY(!raw.contains('\0'));
    QVERIFY(raw.endsWith("\r\n"));
    const QStringList lines = rows();
    QCOMPARE(lines.first(), header); // the header again, with its byte-order mark
    // Each row as one of the replies the simulator logged: its measured value and raw voltage.
    // The simulator's log comes through a pipe: what it wrote last may still be on its way.
    QString log;
    static const QRegularExpression reply(
        QStringLiteral("->  01 03 1E ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2})"));
    const auto firstUnlogged = [&]() -> QString {
        log += QString::fromLocal8Bit(sim.takeStandardError());
        QSet<QString> answered;
        for (auto m = reply.globalMatch(log); m.hasNext();) {
            const QRegularExpressionMatch r = m.next();
            const int humidity = (r.captured(1) + r.captured(2)).toInt(nullptr, 16);
            const int raw = (r.captured(3) + r.captured(4)).toInt(nullptr, 16);
            answered << QStringLiteral("%1.%2,%3")
                            .arg(humidity / 100)
                            .arg(humidity % 100, 2, 10, QLatin1Char('0'))
                            .arg(raw);
        }
        for (const QString& row : lines.mid(1)) {
            const QStringList f = row.split(',');
            if (f.size() <= 4 || !answered.contains(f[3] + ',' + f[4]))
                return row;
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(firstUnlogged(), QString(), kWaitMs);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
