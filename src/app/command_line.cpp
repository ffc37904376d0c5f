/*
 * Turns the argument list into a CommandLine: either the settings for the window, or an exit code
 * with the text for it already printed. The toolkit's options are registered beside the program's
 * own, so that they pass the check instead of being reported as unknown. Parsing comes first, then
 * the options that print and exit, then the checks on stray words, file names and number ranges;
 * the first one that applies ends the call. Messages go through one print helper, silenced by a
 * file-wide flag that is set anew on every parse.
 */
#include "command_line.h"

#include "command_line_texts.h"
#include "serial/port_names.h"
#include "verb_list.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

// Belongs to the latest parseCommandLine call, not to one result: a quiet look followed by a
// normal parse prints again.
bool g_quiet = false;

void print(FILE* stream, const QString& text)
{
    if (g_quiet)
        return;
    // The converted bytes are a temporary that lives until the end of this statement, so the
    // pointer must not be kept beyond it.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Every option that prints and exits; the listing options of the serial layer join these.
const char* const kPrintOptions[] = {"-h", "--help",    "--help-all",
                                     "-v", "--version", "--list-ports"};

// The same limit is written out in the --timeout description and in its error message; change all
// three together.
constexpr int kLongestTimeoutMs = 60000;

// The toolkit's own options (QGuiApplication's and QApplication's): the command line is checked
// before the toolkit takes them out, so that a mistake is told without a display.
struct ToolkitOption {
    const char* name;
    // Decides whether the parser takes the next word as the option's value. With nullptr for
    // "platform", the word offscreen in "-platform offscreen" would count as a stray argument and
    // end the run with code 2.
    const char* valueName; // nullptr: no value
    const char* description;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", "名称", app::texts::kPlatform},
    {"platformpluginpath", "文件夹", app::texts::kPlatformPluginPath},
    {"platformtheme", "主题", app::texts::kPlatformTheme},
    {"plugin", "插件", app::texts::kPlugin},
    {"display", "显示", app::texts::kDisplay},
    {"qwindowgeometry", "几何", app::texts::kGeometry},
    {"geometry", "几何", app::texts::kGeometry},
    {"qwindowtitle", "标题", app::texts::kTitle},
    {"title", "标题", app::texts::kTitle},
    {"qwindowicon", "图标", app::texts::kIcon},
    {"icon", "图标", app::texts::kIcon},
    {"style", "样式", app::texts::kStyle},
    {"stylesheet", "文件", app::texts::kStyleSheet},
    {"reverse", nullptr, app::texts::kReverse},
    {"session", "会话", app::texts::kSession},
    {"name", "名称", app::texts::kName},
    {"widgetcount", nullptr, app::texts::kOther},
    {"nograb", nullptr, app::texts::kOther},
    {"dograb", nullptr, app::texts::kOther},
    {"sync", nullptr, app::texts::kOther},
    {"testability", nullptr, app::texts::kOther},
    {"qmljsdebugger", "设置", app::texts::kOther},
};

} // namespace

// Compares whole arguments, without building a parser. The scan starts at 1 to skip the program
// name; "prog --monitor -v" matches at i = 2.
bool printsAndExits(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : kPrintOptions)
            if (qstrcmp(argv[i], option) == 0)
                return true;
    return false;
}

CommandLine parseCommandLine(const QStringList& arguments, bool quiet)
{
    // Must come before the first print, or the previous call's setting would still apply.
    g_quiet = quiet;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("QX39M06 湿度控制器的调试与监视工具（MODBUS RTU 主站）。\n\n"
                       "不开窗口、不需要显示的命令：\n") +
        app::verbListText() +
        QStringLiteral("各命令的选项与退出码见 qx39m06 命令 --help。\n\n"
                       "窗口的退出码：0 完成（窗口关闭，或收到 SIGINT、SIGTERM、SIGHUP）；"
                       "2 命令行有误；10 没有可用的图形显示。"));
    // Registers --help-all along with -h and --help. parse() only records these options, so acting
    // on them is left to the checks further down.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral(
            "列出 COM1 到 COM25 各自对应的设备及其来由，以及检测到的串口设备，然后退出。"));
    parser.addOption(listPorts);
    const QCommandLineOption monitor(QStringLiteral("monitor"),
                                     QStringLiteral("打开通信监视（F2）。"));
    const QCommandLineOption trend(QStringLiteral("trend"), QStringLiteral("打开湿度曲线（F3）。"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("把线路上每个寄存器应答记录到 CSV 文件（F4）。"),
                                    QStringLiteral("FILE.csv"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("把通信监视的每一行写入文本文件。"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption health(
        QStringLiteral("health"),
        QStringLiteral(
            "把线路状态（请求、各类故障、应答时间）写入 CSV 文件，每分钟一行（F9 显示）。"),
        QStringLiteral("FILE.csv"));
    const QCommandLineOption logMax(
        QStringLiteral("log-max-mb"),
        QStringLiteral("日志超过 N MiB（1 到 100000）前换新文件，保留 FILE 与 FILE.1 到 FILE.4。"),
        QStringLiteral("N"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("每个请求等待应答的毫秒数（1 到 60000），超过即为“无应答”；默认为该波特率下"
                       "请求与应答的线路时间加 500 ms。"),
        QStringLiteral("MS"));
    parser.addOptions({monitor, trend, record, log, health, logMax, timeout});
    // The toolkit's options are written with one dash (-platform offscreen): words after one
    // dash are options, not letters run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Looked up in the raw list because the hidden flag has to be set before an option is added,
    // which is before anything is parsed. Both spellings count, since the parser reads words after
    // one dash as long options too.
    const bool all = arguments.contains(QStringLiteral("--help-all")) ||
                     arguments.contains(QStringLiteral("-help-all"));
    for (const ToolkitOption& t : kToolkitOptions) {
        QCommandLineOption option(QString::fromLatin1(t.name), QString::fromUtf8(t.description));
        if (t.valueName)
            option.setValueName(QString::fromUtf8(t.valueName));
        // Hidden options are left out of the help text but are still accepted by the parser.
        if (!all)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLine result;
    const QString program = QCoreApplication::applicationName();
    if (!parser.parse(arguments)) {
        print(stderr, program + QStringLiteral("：") + parser.errorText() + QLatin1Char('\n'));
        result.exitCode = 2;
        return result;
    }
    // Tested before --version and --list-ports, so help wins when several are given.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // --help-all lists the toolkit's options as well (made visible above).
        print(stdout, parser.helpText());
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout, program + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                          QLatin1Char('\n'));
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(listPorts)) {
        // print would drop the text when quiet, but its argument is evaluated first: without this
        // test the ports would still be listed.
        if (!quiet)
            print(stdout, PortMap().listing());
        result.exitCode = 0;
        return result;
    }
    // The program takes no file or other argument of its own: a stray word is a mistake (a file
    // name that lost its option, say) and is refused rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr,
              program +
                  QStringLiteral("：未知的参数“%1”\n").arg(parser.positionalArguments().first()));
        result.exitCode = 2;
        return result;
    }
    // --record "" would start without recording and without a word.
    for (const QCommandLineOption* file : {&record, &log, &health}) {
        // value() is also empty for an option that was not given, so isSet keeps ordinary runs
        // from being refused.
        if (parser.isSet(*file) && parser.value(*file).isEmpty()) {
            print(stderr,
                  program +
                      QStringLiteral("：--%1 需要一个文件名\n").arg(file->names().constFirst()));
            result.exitCode = 2;
            return result;
        }
    }
    result.monitor = parser.isSet(monitor);
    result.trend = parser.isSet(trend);
    // An empty name from here on means the option was not given, as an explicit empty one was
    // refused above.
    result.recordFile = parser.value(record);
    result.logFile = parser.value(log);
    result.healthFile = parser.value(health);
    if (parser.isSet(logMax)) {
        bool ok = false;
        const int mb = parser.value(logMax).toInt(&ok);
        // Text such as "abc" or "1.5", or a number too large for int, clears ok; "0" and "100001"
        // convert but fall outside the range. A bad value is refused, not clamped.
        if (!ok || mb < 1 || mb > 100'000) {
            print(stderr,
                  program +
                      QStringLiteral("：--log-max-mb 应为 1 到 100000 的整数（MiB），而不是“") +
                      parser.value(logMax) + QStringLiteral("”\n"));
            result.exitCode = 2;
            return result;
        }
        result.logMaxMb = mb;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int ms = parser.value(timeout).toInt(&ok);
        // 1 and 60000 are accepted, 0 and 60001 refused. Without the option timeoutMs stays unset,
        // which tells the caller that no fixed timeout was asked for.
        if (!ok || ms < 1 || ms > kLongestTimeoutMs) {
            print(stderr,
                  program + QStringLiteral("：--timeout 应为 1 到 60000 的整数（毫秒），而不是“") +
                      parser.value(timeout) + QStringLiteral("”\n"));
            result.exitCode = 2;
            return result;
        }
        result.timeoutMs = ms;
    }
    // exitCode is still unset here, which is the sign to go on and open the window.
    return result;
}
