// The program's command line as a script or a service manager meets it: --help-all prints and
// runs nothing, for every verb and for the window; no file is written through a link; the window's options are checked before it
// needs a display, and without one it says so in a line of its own; a stop asked from outside
// (SIGTERM, SIGINT, SIGHUP) closes the window as the operator would, its files whole.

#include "app/verb_list.h"
#include "commission/parameter_set.h"
#include "platform/os_error_text.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <QSerialPort>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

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
    "不开窗口的命令（find、read、verify、apply、watch、calibrate、report）不需要显示\n");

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
    void topLevelHelpNamesEveryVerb();
    void documentedExits_data();
    void documentedExits();
    void everyDocumentedExitIsRun();
    void portCauses_data();
    void portCauses();
    void stoppedApplyTellsOnlyWhatWentOut();
    void systemErrorWords_data();
    void systemErrorWords();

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

// --- One language, one truth -------------------------------------------------------------------

namespace {

// One way a verb ends, and the code it must end with. In `tool`, SET stands for a parameter file
// of what the simulator holds, OTHER for another valid set, BROKEN for one that breaks a rule
// (报警低值 above 报警高值), DIR for a folder.
struct Ending {
    const char* verb;
    const char* situation;
    int code;
    QStringList sim;  // the simulator's arguments; {"<none>"}: none, COM1 leads nowhere
    QStringList tool; // the verb's arguments after its name
    // "": runs to its end; "term": SIGTERM once the simulator logged `at`; "lose": the simulator
    // ends once it logged `at`; "pipe": the tool's standard output is closed from the start.
    const char* stop = "";
    const char* at = "";
};

const QStringList kNone{"<none>"};

const std::vector<Ending>& endings()
{
    // Where a reply is dropped on purpose, the simulator is ended while the tool waits for it;
    // each try waits 3 s, and the next try finds the line gone (four tries: the end need not
    // come within the first one's wait, whatever the machine's load).
    static const std::vector<Ending> all{
        {"find", "found", 0, {}, {}},
        {"find", "a bad station range", 2, kNone, {"--stations", "9-3"}},
        {"find", "nothing answers the address read", 3, {"--no-address-read"}, {}},
        {"find", "no such device", 7, kNone, {}},
        {"find", "SIGTERM mid-scan", 8, {"--no-address-read", "--address", "200"}, {"--scan"},
         "term", "<-  05 03"},
        {"find", "the line gone after a unit answered", 9, {"--no-address-read"},
         {"--scan", "--all"}, "lose", "->  01 26"},

        {"read", "read", 0, {}, {}},
        {"read", "a bad station", 2, kNone, {"--station", "0"}},
        {"read", "a deaf unit", 3, {"--fault", "deaf"}, {"--timeout", "300", "--retries", "0"}},
        {"read", "the read refused", 4, {"--fault", "exception"}, {}},
        {"read", "--save into a folder", 6, {}, {"--save", "DIR"}},
        {"read", "no such device", 7, kNone, {}},
        {"read", "SIGTERM while a request waits", 8, {"--delay", "3000"}, {}, "term", "<-  01 03"},
        {"read", "the line gone after the registers came", 9,
         {"--fault", "drop", "--fault-function", "38"}, {"--timeout", "3000", "--retries", "3"},
         "lose", "<-  01 26"},

        {"verify", "the unit holds the set", 0, {}, {"SET"}},
        {"verify", "no parameter file", 2, kNone, {}},
        {"verify", "a deaf unit", 3, {"--fault", "deaf"},
         {"SET", "--timeout", "300", "--retries", "0"}},
        {"verify", "another type expected", 4, {}, {"SET", "--expect-type", "QX00"}},
        {"verify", "the unit differs", 5, {}, {"OTHER"}},
        {"verify", "a set that breaks a rule", 6, {}, {"BROKEN"}},
        {"verify", "no such device", 7, kNone, {"SET"}},
        {"verify", "SIGTERM while a request waits", 8, {"--delay", "3000"}, {"SET"}, "term",
         "<-  01 26"},
        {"verify", "the line gone after the type came", 9,
         {"--fault", "drop", "--fault-function", "3"},
         {"SET", "--timeout", "3000", "--retries", "3"}, "lose", "<-  01 03"},

        {"apply", "written and verified", 0, {}, {"OTHER"}},
        {"apply", "a bad new station", 2, kNone, {"OTHER", "--new-station", "251"}},
        {"apply", "a deaf unit", 3, {"--fault", "deaf"},
         {"OTHER", "--timeout", "300", "--retries", "0"}},
        {"apply", "a write refused", 4, {"--refuse-write", "0"}, {"OTHER"}},
        {"apply", "a value read back differs", 5, {"--stuck-write", "1"}, {"OTHER"}},
        {"apply", "a set that breaks a rule", 6, kNone, {"BROKEN"}},
        {"apply", "no such device", 7, kNone, {"OTHER"}},
        {"apply", "SIGTERM while a request waits", 8, {"--delay", "3000"}, {"OTHER"}, "term",
         "<-  01 26"},
        {"apply", "the line gone mid-write", 9, {"--fault", "drop", "--fault-function", "6"},
         {"OTHER", "--timeout", "3000", "--retries", "3"}, "lose", "<-  01 06"},

        {"watch", "SIGTERM", 0, {}, {"--stations", "1", "--interval", "100"}, "term", "->  01 03"},
        {"watch", "no station list", 2, kNone, {}},
        {"watch", "a recording that cannot be made", 6, {},
         {"--stations", "1", "--record", "DIR/none/rec.csv"}},
        {"watch", "no such device", 7, kNone, {"--stations", "1"}},
        {"watch", "standard output closed", 8, {}, {"--stations", "1", "--interval", "100"},
         "pipe"},
        {"watch", "the line gone after a station answered", 9, {},
         {"--stations", "1", "--interval", "100"}, "lose", "->  01 03"},

        {"calibrate", "calibrated", 0, {}, {"--stations", "1", "--reference", "56.78"}},
        {"calibrate", "no reference", 2, kNone, {"--stations", "1"}},
        {"calibrate", "a deaf unit", 3, {"--fault", "deaf"},
         {"--stations", "1", "--reference", "50", "--timeout", "300", "--retries", "0"}},
        {"calibrate", "the write refused", 4, {"--refuse-write", "3"},
         {"--stations", "1", "--reference", "57"}},
        {"calibrate", "outside the tolerance", 5, {}, {"--stations", "1", "--reference", "57"}},
        {"calibrate", "a report that cannot be written", 6, {},
         {"--stations", "1", "--reference", "50", "--report", "DIR"}},
        {"calibrate", "no such device", 7, kNone, {"--stations", "1", "--reference", "50"}},
        {"calibrate", "SIGTERM while a request waits", 8, {"--delay", "3000"},
         {"--stations", "1", "--reference", "50"}, "term", "<-  01 03"},
        {"calibrate", "the line gone after a reading", 9, {},
         {"--stations", "1", "--reference", "50", "--samples", "1000", "--interval", "200",
          "--steady-limit", "600"},
         "lose", "->  01 03"},

        // The record files are checked without a line: no simulator.
        {"report", "an empty record", 0, kNone, {"verify", "DIR/empty.jsonl"}},
        {"report", "summed up", 0, kNone, {"summary", "DIR/empty.jsonl"}},
        {"report", "neither verify nor summary", 2, kNone, {"check", "DIR/empty.jsonl"}},
        {"report", "a line that is not its own hash", 5, kNone, {"verify", "DIR/edited.jsonl"}},
        {"report", "a folder", 6, kNone, {"verify", "DIR"}},
        {"report", "no calibration of the unit", 3, kNone, {"history", "QX-1", "DIR/empty.jsonl"}},
    };
    return all;
}

// The codes in a text such as "退出码：0 完成；2 命令行有误；…。" or the man page's
// "0 done; 2 the command line is wrong; …".
std::set<int> codesIn(const QString& text, const QString& start, const QString& separator)
{
    std::set<int> codes;
    const QRegularExpression code(QStringLiteral("(?:^|%1|%2)\\s*(\\d+) ")
                                      .arg(QRegularExpression::escape(start),
                                           QRegularExpression::escape(separator)));
    for (auto m = code.globalMatch(text); m.hasNext();)
        codes.insert(m.next().captured(1).toInt());
    return codes;
}

// The exit codes a verb's --help lists.
std::set<int> helpCodes(const QString& verb)
{
    static std::map<QString, std::set<int>> known;
    if (!known.count(verb)) {
        const Run help = runTool({verb, QStringLiteral("--help")},
                                 QProcessEnvironment::systemEnvironment());
        const qsizetype from = help.out.indexOf(QStringLiteral("退出码："));
        const qsizetype to = help.out.indexOf(QStringLiteral("。"), from);
        known[verb] = from < 0 ? std::set<int>{}
                               : codesIn(help.out.mid(from, to - from), QStringLiteral("退出码："),
                                         QStringLiteral("；"));
    }
    return known[verb];
}

// The exit codes the man page lists for a verb, under EXIT STATUS.
std::set<int> manCodes(const QString& verb)
{
    QFile page(QStringLiteral(QX39M06_SOURCE_DIR "/packaging/qx39m06.1.in"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(page.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("\n.SH EXIT STATUS\n"));
    const qsizetype end = text.indexOf(QStringLiteral("\n.SH "), section + 1);
    const QString exits = text.mid(section, end - section);
    const qsizetype at = exits.indexOf(QStringLiteral("\n.B ") + verb + QLatin1Char('\n'));
    if (section < 0 || at < 0)
        return {};
    const qsizetype from = exits.indexOf(QLatin1Char('\n'), at + 1) + 1;
    const qsizetype to = exits.indexOf(QStringLiteral("\n."), from);
    return codesIn(exits.mid(from, to - from).simplified(), QString(), QStringLiteral(";"));
}

QString codesText(const std::set<int>& codes)
{
    QStringList words;
    for (int c : codes)
        words << QString::number(c);
    return words.join(' ');
}

// Parameter files for the endings: what the simulator holds from the start, another valid set,
// and one that breaks a rule.
bool writeSets(const QTemporaryDir& dir)
{
    commission::ParameterSet held;
    held.values = {80, 20, 1.5, 0, 1, 9600};
    commission::ParameterSet other;
    other.values = {70, 30, 2.5, 0.5, 1, 9600};
    if (!commission::saveParameterFile(dir.filePath("set.json"), held).isEmpty() ||
        !commission::saveParameterFile(dir.filePath("other.json"), other).isEmpty())
        return false;
    // 报警低值 above 报警高值: a set no unit should be given.
    QFile f(dir.filePath("other.json"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QString broken = QString::fromUtf8(f.readAll());
    broken.replace(QRegularExpression(QStringLiteral("\"报警低值\": [0-9.]+")),
                   QStringLiteral("\"报警低值\": 90"));
    QFile out(dir.filePath("broken.json"));
    // Record files for `report`: one with no records, one whose line is not what its hash says.
    QFile empty(dir.filePath("empty.jsonl"));
    QFile edited(dir.filePath("edited.jsonl"));
    return broken.contains(QStringLiteral("\"报警低值\": 90")) &&
           out.open(QIODevice::WriteOnly) && out.write(broken.toUtf8()) > 0 &&
           empty.open(QIODevice::WriteOnly) && edited.open(QIODevice::WriteOnly) &&
           edited.write("{\"seq\":1,\"prev\":\"start\",\"sha256\":\"00\"}\n") > 0;
}

} // namespace

void CommandLineTest::topLevelHelpNamesEveryVerb()
{
    const Run help = runTool({"--help"}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(help.code, 0);
    QVERIFY(!app::verbList().empty());
    for (const app::VerbInfo& verb : app::verbList()) {
        const QString name = QString::fromLatin1(verb.name);
        QVERIFY2(help.out.contains(QStringLiteral("qx39m06 ") + name + QLatin1Char(' ')),
                 qPrintable(name + '\n' + help.out));
        // Each verb named runs: its own help, not the refusal of an unknown verb.
        const Run own = runTool({name, "--help"}, QProcessEnvironment::systemEnvironment());
        QCOMPARE(own.code, 0);
        QVERIFY2(own.out.contains(QStringLiteral("退出码：")), qPrintable(own.out));
    }
    // The watch and calibrate verbs in particular, which the list once left out.
    QVERIFY(help.out.contains(QStringLiteral("qx39m06 watch ")));
    QVERIFY(help.out.contains(QStringLiteral("qx39m06 calibrate ")));
    const Run unknown = runTool({"frob"}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(unknown.code, 2);
    QCOMPARE(unknown.err,
             QStringLiteral("qx39m06：未知的命令“frob”：可用 find、read、verify、apply、watch、"
                            "calibrate 或 report\n"));
}

void CommandLineTest::documentedExits_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("at");
    for (const Ending& e : endings())
        QTest::addRow("%s, %s: %d", e.verb, e.situation, e.code)
            << QString::fromLatin1(e.verb) << e.code << e.sim << e.tool
            << QString::fromLatin1(e.stop) << QString::fromLatin1(e.at);
}

void CommandLineTest::documentedExits()
{
    // Each verb ended in each way its help and the man page promise, against the simulator:
    // the code the program gives is the one both name.
    QFETCH(QString, verb);
    QFETCH(int, code);
    QFETCH(QStringList, simArguments);
    QFETCH(QStringList, arguments);
    QFETCH(QString, stop);
    QFETCH(QString, at);
    QVERIFY2(helpCodes(verb).count(code), qPrintable(verb + ": " + codesText(helpCodes(verb))));
    QVERIFY2(manCodes(verb).count(code), qPrintable(verb + ": " + codesText(manCodes(verb))));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeSets(dir));
    arguments.replaceInStrings(QRegularExpression("^SET$"), dir.filePath("set.json"));
    arguments.replaceInStrings(QRegularExpression("^OTHER$"), dir.filePath("other.json"));
    arguments.replaceInStrings(QRegularExpression("^BROKEN$"), dir.filePath("broken.json"));
    arguments.replaceInStrings(QRegularExpression("^DIR"), dir.path());
    std::unique_ptr<PeerProcess> sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    if (simArguments == kNone) {
        env.insert("QX39M06_COM1", dir.filePath("no-such-tty"));
    } else {
        sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM),
                                            QStringList{"--no-drift", "--verbose"} + simArguments);
        QVERIFY(sim->ok());
        env.insert("QX39M06_COM1", sim->path());
    }

    QProcess tool;
    tool.setProcessEnvironment(env);
    int pipe[2] = {-1, -1};
    if (stop == "pipe") {
        // Standard output down a pipe whose reader is gone, as after `| head -1`.
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        ::close(pipe[0]);
        tool.setChildProcessModifier([&pipe] { ::dup2(pipe[1], STDOUT_FILENO); });
    }
    tool.start(QStringLiteral(QX39M06_BIN), QStringList{verb} + arguments);
    QVERIFY(tool.waitForStarted(kWaitMs));
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    if (stop == "term" || stop == "lose") {
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += sim->takeStandardError()).contains(at.toLatin1()) ||
                                     tool.state() != QProcess::Running,
                                 kWaitMs);
        QVERIFY2(tool.state() == QProcess::Running, log.constData());
        if (stop == "term")
            QCOMPARE(::kill(pid_t(tool.processId()), SIGTERM), 0);
        else
            sim.reset(); // the line's other end goes
    }
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == code,
             qPrintable(QStringLiteral("exit %1\n").arg(tool.exitCode()) +
                        QString::fromUtf8(tool.readAllStandardOutput()) + err));
}

void CommandLineTest::everyDocumentedExitIsRun()
{
    // No code is promised that the table above does not bring about, and none left unnamed.
    std::map<QString, std::set<int>> run;
    for (const Ending& e : endings())
        run[QString::fromLatin1(e.verb)].insert(e.code);
    QCOMPARE(run.size(), app::verbList().size());
    for (const app::VerbInfo& info : app::verbList()) {
        const QString verb = QString::fromLatin1(info.name);
        std::set<int> listed;
        for (const app::VerbExit& e : info.exits)
            listed.insert(e.code);
        QVERIFY2(run[verb] == listed, qPrintable(verb + ": run " + codesText(run[verb]) +
                                                  ", listed " + codesText(listed)));
        QVERIFY2(helpCodes(verb) == listed, qPrintable(verb + ": help " + codesText(helpCodes(verb))));
        QVERIFY2(manCodes(verb) == listed,
                 qPrintable(verb + ": man page " + codesText(manCodes(verb))));
    }
}

void CommandLineTest::portCauses_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("how"); // missing, busy, not a serial device
    QTest::addColumn<QString>("cause");
    const QStringList verbs{"find", "read", "watch"};
    for (const QString& verb : verbs) {
        QTest::addRow("%s, no such device", qPrintable(verb))
            << verb << "missing" << QStringLiteral("设备不存在");
        QTest::addRow("%s, held by another program", qPrintable(verb))
            << verb << "busy" << QStringLiteral("已被其他程序占用");
        QTest::addRow("%s, not a serial device", qPrintable(verb))
            << verb << "file" << QStringLiteral("不是串口设备");
    }
}

void CommandLineTest::portCauses()
{
    // A port that cannot open is named with its real cause: a missing device is never said to
    // be taken.
    QFETCH(QString, verb);
    QFETCH(QString, how);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair line;
    QVERIFY(line.ok());
    QString path = dir.filePath("no-such-tty");
    QSerialPort holder;
    if (how == "busy") {
        // Held as a serial program holds it: opened for itself alone.
        path = line.path();
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    } else if (how == "file") {
        path = dir.filePath("plain");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    env.insert("QX39M06_COM9", path);
    QStringList arguments{verb, "--port", "COM9"};
    if (verb == "watch")
        arguments << "--stations" << "1";
    const Run run = runTool(arguments, env);
    QCOMPARE(run.code, 7);
    const QString said = QStringLiteral("qx39m06：无法打开串口 COM9（%1）：%2\n").arg(path, cause);
    QVERIFY2(run.err.endsWith(said), qPrintable(run.err));
    if (how != "busy")
        QVERIFY2(!run.err.contains(QStringLiteral("占用")), qPrintable(run.err));
    // Nothing of the system's English on the way.
    QVERIFY2(!run.err.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,} [a-z]{3,}"))),
             qPrintable(run.err));
}

void CommandLineTest::stoppedApplyTellsOnlyWhatWentOut()
{
    // SIGINT while a write waits for its slow echo: the run ends after it, and each "写入 …"
    // step told is a write the simulator was sent.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeSets(dir));
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--verbose", "--delay", "400"});
    QVERIFY(sim.ok());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("settings"));
    env.insert("QX39M06_COM1", sim.path());
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"apply", dir.filePath("other.json"), "--margin", "5000"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    QByteArray log;
    // The second write has gone out: stopped while it waits.
    QTRY_VERIFY_WITH_TIMEOUT((log += sim.takeStandardError()).count("<-  01 06 ") >= 2 ||
                                 tool.state() != QProcess::Running,
                             kWaitMs);
    QCOMPARE(tool.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(tool.processId()), SIGINT), 0);
    QVERIFY(tool.waitForFinished(kWaitMs));
    QCOMPARE(tool.exitCode(), 8);
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QTRY_VERIFY_WITH_TIMEOUT((log += sim.takeStandardError()).count("->  01 06 ") >=
                                 log.count("<-  01 06 "),
                             kWaitMs);
    const qsizetype told = out.count(QStringLiteral("…… 写入 "));
    const qsizetype sent = log.count("<-  01 06 ");
    QVERIFY2(told == sent, qPrintable(QStringLiteral("%1 told, %2 sent\n").arg(told).arg(sent) +
                                      out + QString::fromLatin1(log)));
    QVERIFY(sent >= 2 && sent < 5);
}

void CommandLineTest::systemErrorWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("ENOENT") << ENOENT << QStringLiteral("没有那个文件或目录");
    QTest::newRow("EACCES") << EACCES << QStringLiteral("权限不够");
    QTest::newRow("EBUSY") << EBUSY << QStringLiteral("设备或资源忙");
    QTest::newRow("EIO") << EIO << QStringLiteral("输入/输出错误");
    QTest::newRow("ENXIO") << ENXIO << QStringLiteral("没有那个设备或地址");
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED << QStringLiteral("连接被拒绝");
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << QStringLiteral("连接超时");
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << QStringLiteral("主机不可达");
    QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("设备上没有空间（磁盘已满）");
    QTest::newRow("EFBIG") << EFBIG << QStringLiteral("文件过大（超过文件大小限制）");
    QTest::newRow("EPIPE") << EPIPE << QStringLiteral("管道已断开（读取的一方已关闭）");
    QTest::newRow("ECONNRESET") << ECONNRESET << QStringLiteral("连接被重置");
    QTest::newRow("EROFS") << EROFS << QStringLiteral("只读文件系统");
    QTest::newRow("EISDIR") << EISDIR << QStringLiteral("是一个目录");
    QTest::newRow("another") << EDOM << QStringLiteral("系统错误 %1").arg(EDOM);
    QTest::newRow("no such number") << 100000 << QStringLiteral("系统错误 100000");
}

void CommandLineTest::systemErrorWords()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    QCOMPARE(QString::fromStdString(platform::osErrorText(error)), words);
    // The system's own text of it (as a file's errorString() hands it on) gets the same words;
    // any other text stays as it is.
    const std::string system = std::strerror(error);
    const QString expected =
        words.startsWith(QStringLiteral("系统错误")) ? QString::fromStdString(system) : words;
    QCOMPARE(QString::fromStdString(platform::osErrorTextOf(system)), expected);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
