#include "command_verbs.h"

#include "health/health_texts.h"
#include "health/line_stats.h"

#include "app/status_texts.h"
#include "commission_texts.h"
#include "engine.h"
#include "monitor/reply_watch.h"
#include "report_file.h"
#include "serial/port_rules.h"
#include "serial/qt_serial_port_control.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace commission {

namespace {

const QString kExitCodes = QStringLiteral(
    "\n退出码：0 完成；2 命令行有误；3 无应答（未找到）；4 控制器拒绝，或参数集违反规则；"
    "5 读回值不一致（verify：设备与参数集不一致）；6 文件有误（参数文件无法读取或不是有效的"
    "参数集，或输出文件无法写入）；7 无法打开串口；8 被 SIGINT 或 SIGTERM "
    "停止（在当前请求结束后）；"
    "9 控制器应答后中途失去联系。");

QString exitMeaning(int code)
{
    switch (code) {
    case kExitDone:
        return QStringLiteral("done");
    case kExitUsage:
        return QStringLiteral("usage");
    case kExitNoReply:
        return QStringLiteral("no reply");
    case kExitRefused:
        return QStringLiteral("refused");
    case kExitDiffers:
        return QStringLiteral("differs");
    case kExitBadFile:
        return QStringLiteral("bad file");
    case kExitPortClosed:
        return QStringLiteral("port cannot be opened");
    case kExitStopped:
        return QStringLiteral("stopped");
    case kExitLost:
        return QStringLiteral("controller lost");
    }
    return {};
}

// Where the journal goes: standard output, or standard error under --json (whose object is the
// only thing on standard output then). Every line is flushed as it is written, so that a run
// killed at any moment has told everything up to that moment.
FILE* g_journal = stdout;

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), g_journal);
    std::fflush(g_journal);
}

void complain(const QString& line)
{
    std::fputs(
        (QCoreApplication::applicationName() + QStringLiteral(": ") + line + QLatin1Char('\n'))
            .toUtf8()
            .constData(),
        stderr);
    std::fflush(stderr);
}

// --stats: the line's figures over the verb's requests, from the same judge as the window's
// line window. Set while a verb runs with it.
struct LineFigures {
    health::LineStats stats;
    const QtSerialPortControl* port = nullptr;

    void follow(const Engine& engine)
    {
        QObject::connect(
            &engine, &Engine::judged, [this](const QByteArray& request, const monitor::Verdict& v) {
                stats.addVerdict(QDateTime::currentMSecsSinceEpoch(), v,
                                 health::LineStats::requestLineMs(std::size_t(request.size()),
                                                                  port ? port->baudRate() : 0));
            });
    }
    QString text() const
    {
        const std::vector<std::string> f = health::figures(stats.totals(), stats.totalTimes());
        QStringList parts;
        for (std::size_t i = 0; i < 13; ++i)
            parts << QString::fromUtf8(health::texts::kColumns[i + 1]) + QLatin1Char(' ') +
                         QString::fromStdString(f[i]);
        const health::ReplyTimes t = stats.totalTimes();
        return texts::kLineFigures.arg(parts.join(QStringLiteral("，")),
                                       t.count == 0 ? QString::fromUtf8(health::texts::kNoTimes)
                                                    : QString::fromUtf8(health::texts::kTimes)
                                                          .arg(t.least)
                                                          .arg(t.median)
                                                          .arg(t.p95)
                                                          .arg(t.most));
    }
    QJsonObject json() const
    {
        const health::Counts& c = stats.totals();
        const health::ReplyTimes t = stats.totalTimes();
        QJsonObject exceptions;
        for (const auto& [code, n] : c.exceptionsByCode)
            exceptions.insert(QString::number(code), qint64(n));
        QJsonObject o{{QStringLiteral("requests"), qint64(c.requests)},
                      {QStringLiteral("good"), qint64(c.good)},
                      {QStringLiteral("noReply"), qint64(c.noReply)},
                      {QStringLiteral("late"), qint64(c.late)},
                      {QStringLiteral("crcError"), qint64(c.crcError)},
                      {QStringLiteral("otherStation"), qint64(c.otherStation)},
                      {QStringLiteral("otherFunction"), qint64(c.otherFunction)},
                      {QStringLiteral("wrongLength"), qint64(c.wrongLength)},
                      {QStringLiteral("partial"), qint64(c.partial)},
                      {QStringLiteral("exceptions"), exceptions},
                      {QStringLiteral("echoDiffers"), qint64(c.echoDiffers)},
                      {QStringLiteral("adapterEchoes"), qint64(c.adapterEchoes)},
                      {QStringLiteral("strayBytes"), qint64(c.strayBytes)}};
        if (t.count > 0)
            o.insert(QStringLiteral("replyMs"), QJsonObject{{QStringLiteral("least"), t.least},
                                                            {QStringLiteral("median"), t.median},
                                                            {QStringLiteral("p95"), t.p95},
                                                            {QStringLiteral("most"), t.most}});
        return o;
    }
};
LineFigures* g_figures = nullptr;

// Follows the engine's verdicts with --stats, and prints the figures when the verb ends.
class FiguresWhenAsked {
public:
    FiguresWhenAsked(bool asked, const Engine& engine, const QtSerialPortControl& port)
    {
        if (!asked)
            return;
        m_figures.port = &port;
        m_figures.follow(engine);
        g_figures = &m_figures;
    }
    ~FiguresWhenAsked()
    {
        if (g_figures != &m_figures)
            return;
        say(m_figures.text());
        g_figures = nullptr;
    }
    FiguresWhenAsked(const FiguresWhenAsked&) = delete;
    FiguresWhenAsked& operator=(const FiguresWhenAsked&) = delete;

private:
    LineFigures m_figures;
};

void printJson(QJsonObject object)
{
    if (g_figures)
        object.insert(QStringLiteral("line"), g_figures->json());
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(),
               stdout);
    std::fflush(stdout);
}

int exitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return kExitDone;
    case Outcome::Lost:
        return kExitLost;
    case Outcome::NoReply:
        return kExitNoReply;
    case Outcome::Stopped:
        return kExitStopped;
    case Outcome::Refused:
        return kExitRefused;
    case Outcome::Differs:
        return kExitDiffers;
    case Outcome::PortClosed:
        return kExitPortClosed;
    }
    return kExitNoReply;
}

// SIGINT and SIGTERM, turned into an event of the loop: the handler only writes the signal's
// number down a socket, the rest happens on the program's one thread.
class StopSignals {
public:
    StopSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
            return;
        ::fcntl(s_fds[1], F_SETFL, O_NONBLOCK);
        struct sigaction action {};
        action.sa_handler = [](int signal) {
            const char byte = static_cast<char>(signal);
            [[maybe_unused]] const ssize_t n = ::write(s_fds[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        m_notifier = std::make_unique<QSocketNotifier>(s_fds[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(s_fds[0], &byte, 1) != 1)
                return;
            const bool first = m_signal == 0;
            m_signal = byte;
            if (first) {
                say(texts::kLineSignal.arg(byte == SIGINT ? QStringLiteral("SIGINT")
                                                          : QStringLiteral("SIGTERM")));
                if (m_onStop)
                    m_onStop();
            }
        });
    }
    ~StopSignals()
    {
        m_notifier.reset();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    bool stopped() const { return m_signal != 0; }
    void onStop(std::function<void()> stop) { m_onStop = std::move(stop); }

private:
    static inline int s_fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onStop;
    int m_signal = 0;
};

std::optional<int> intIn(const QString& text, int lo, int hi)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

// One refused option: its name, the rule, the value given.
int badOption(const QString& option, const QString& rule, const QString& value)
{
    complain(texts::kLineBadOption.arg(QStringLiteral("--") + option, rule, value));
    return kExitUsage;
}

struct Common {
    QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("串口，COM1 到 COM25（默认 COM1），或网络设备 tcp://主机:端口、"
                       "mbtcp://主机:端口。"),
        QStringLiteral("COMn"), QStringLiteral("COM1")};
    QCommandLineOption baud{
        QStringLiteral("baud"),
        QStringLiteral("线路波特率：2400、4800、9600、19200 或 38400（默认 9600）。"),
        QStringLiteral("RATE"), QStringLiteral("9600")};
    QCommandLineOption station{QStringLiteral("station"),
                               QStringLiteral("控制器的设备地址，1 到 250（默认 1）。"),
                               QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption margin{
        QStringLiteral("margin"),
        QStringLiteral("在请求与应答的线路时间之外再等待的毫秒数，超过即为无应答（默认 500，"
                       "与窗口相同）。"),
        QStringLiteral("MS"), QString::number(monitor::ReplyTimeout::kDefaultMarginMs)};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("每个应答固定等待的毫秒数，1 到 60000，代替线路时间加余量（默认：窗口中"
                       "选定的应答超时）。"),
        QStringLiteral("MS")};
    QCommandLineOption networkAllowance{
        QStringLiteral("network-allowance"),
        QStringLiteral("网络设备上每个应答在线路时间之外再加的毫秒数，0 到 60000（默认：窗口中"
                       "选定的网络余量，未选定时 100）；串口上不加。"),
        QStringLiteral("MS")};
    QCommandLineOption stats{
        QStringLiteral("stats"),
        QStringLiteral("结束时打印线路状态：请求、各类故障、应答时间（--json 中为 \"line\"）。")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("在标准输出打印一个 JSON 对象（find：每找到一台一个），"
                                           "逐步的文字改到标准错误输出。")};
};

// The options every verb shares, checked: each refusal names its option and rule.
struct Line {
    int baud = 9600;
    int station = 1;
    monitor::ReplyTimeout timeout;
};
std::optional<int> readLine(const QCommandLineParser& parser, const Common& c, Line& line,
                            bool withStation)
{
    const std::optional<int> baud = intIn(parser.value(c.baud), 1, 1000000);
    if (!baud || !isLineRate(*baud))
        return badOption(QStringLiteral("baud"), texts::kRuleOptionRate, parser.value(c.baud));
    line.baud = *baud;
    if (withStation) {
        const std::optional<int> station =
            intIn(parser.value(c.station), kLowestStation, kHighestStation);
        if (!station)
            return badOption(QStringLiteral("station"), texts::kRuleOptionStation,
                             parser.value(c.station));
        line.station = *station;
    }
    const std::optional<int> margin = intIn(parser.value(c.margin), 0, 60000);
    if (!margin)
        return badOption(QStringLiteral("margin"), texts::kRuleOptionMargin,
                         parser.value(c.margin));
    line.timeout.marginMs = *margin;
    if (parser.isSet(c.timeout)) {
        line.timeout.fixedMs = intIn(parser.value(c.timeout), 1, 60000);
        if (!line.timeout.fixedMs)
            return badOption(QStringLiteral("timeout"), texts::kRuleOptionTimeout,
                             parser.value(c.timeout));
    } else if (!parser.isSet(c.margin)) {
        // The reply timeout chosen in the window's menu, unless a margin is given.
        line.timeout.fixedMs = ReplyWatch::savedFixedTimeoutMs();
    }
    // Checked on a serial port too: a script that names it wrongly learns so at once.
    int allowance = ReplyWatch::savedNetworkMs();
    if (parser.isSet(c.networkAllowance)) {
        const std::optional<int> given =
            intIn(parser.value(c.networkAllowance), 0, ReplyWatch::kMaxNetworkMs);
        if (!given)
            return badOption(QStringLiteral("network-allowance"), texts::kRuleOptionMargin,
                             parser.value(c.networkAllowance));
        allowance = *given;
    }
    const QString port = parser.value(c.port).trimmed();
    if (ports::looksLikeNetworkDevice(port.toStdString())) {
        // A device server on the network: its line runs at the rate given, and each reply
        // crosses the network as well.
        if (!ports::networkDevice(port.toStdString()))
            return badOption(QStringLiteral("port"), texts::kRuleOptionPort, parser.value(c.port));
        line.timeout.networkMs = allowance;
        return {};
    }
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]{1,2})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kComName.match(port);
    const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (number < 1 || number > 25)
        return badOption(QStringLiteral("port"), texts::kRuleOptionPort, parser.value(c.port));
    return {};
}

// Why a network device could not be reached, in the status line's words.
QString networkFaultText(QtSerialPortControl::Fault fault)
{
    switch (fault) {
    case QtSerialPortControl::Fault::Refused:
        return QString::fromUtf8(status::texts::kRefused);
    case QtSerialPortControl::Fault::Unreachable:
        return QString::fromUtf8(status::texts::kUnreachable);
    case QtSerialPortControl::Fault::TimedOut:
        return QString::fromUtf8(status::texts::kTimedOut);
    case QtSerialPortControl::Fault::PeerClosed:
        return QString::fromUtf8(status::texts::kPeerClosed);
    default:
        return QString::fromUtf8(status::texts::kMissing);
    }
}

// Opens the port at `baud`; the exit code when it cannot.
std::optional<int> openPort(QtSerialPortControl& port, const QString& name, int baud)
{
    static const QRegularExpression kComNumber(QStringLiteral("([0-9]{1,2})$"));
    const bool network = ports::looksLikeNetworkDevice(name.trimmed().toStdString());
    if (network)
        port.setDevicePath(name.trimmed());
    else
        port.setCommPort(kComNumber.match(name.trimmed()).captured(1).toInt());
    port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
    if (network && !port.setPortOpen(true)) {
        complain(texts::kLineCannotConnect.arg(name.trimmed(), networkFaultText(port.fault())));
        return kExitPortClosed;
    }
    if (!network && !port.setPortOpen(true)) {
        complain(texts::kLinePortNotOpen.arg(name.trimmed().toUpper(), port.devicePath()));
        return kExitPortClosed;
    }
    return {};
}

// Runs the event loop until `finished` of the engine has been emitted.
template <typename Signal> void waitFor(Engine& engine, Signal finished)
{
    QEventLoop loop;
    QObject::connect(&engine, finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? texts::kLineUnknown : text;
}

QString parameterLine(const ParameterSet& set)
{
    QStringList parts;
    for (int row = 0; row < kRows; ++row)
        parts << rowName(row) + QLatin1Char(' ') +
                     rowText(row, *rowRegister(row, set.values[row]).value);
    return parts.join(QStringLiteral("，"));
}

// The verb stays the first positional argument, so that the usage line names it.
bool parse(QCommandLineParser& parser, const QStringList& arguments, const Common& c, int& exitCode)
{
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(arguments)) {
        complain(parser.errorText());
        exitCode = kExitUsage;
        return false;
    }
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        exitCode = kExitDone;
        return false;
    }
    g_journal = parser.isSet(c.json) ? stderr : stdout;
    return true;
}

// The positional arguments beyond the verb: exactly `count`, or the exit code.
std::optional<int> positionals(const QCommandLineParser& parser, int count)
{
    const QStringList words = parser.positionalArguments();
    if (words.size() > count + 1) {
        complain(texts::kLineTooMany.arg(words.at(count + 1)));
        return kExitUsage;
    }
    if (words.size() < count + 1) {
        complain(texts::kLineNeedsFile);
        return kExitUsage;
    }
    return {};
}

QJsonObject jsonEnd(const QString& verb, int code, const QString& reason)
{
    return QJsonObject{{QStringLiteral("verb"), verb},
                       {QStringLiteral("exitCode"), code},
                       {QStringLiteral("outcome"), exitMeaning(code)},
                       {QStringLiteral("reason"), reason}};
}

QJsonObject jsonRows(const ApplyReport& result, bool writeBaud, bool verifyOnly)
{
    QJsonArray rows;
    for (const RowReport& row : result.rows) {
        const bool notAsked = row.row == BaudRate && !writeBaud && !verifyOnly;
        QString verdict = notAsked      ? QStringLiteral("not written")
                          : row.passed  ? QStringLiteral("equal")
                          : row.written ? QStringLiteral("differs")
                                        : QStringLiteral("failed");
        if (!row.passed && row.skipped && row.readBack && *row.readBack != row.value)
            verdict = QStringLiteral("differs");
        rows.append(
            QJsonObject{{QStringLiteral("name"), rowName(row.row)},
                        {QStringLiteral("value"), rowText(row.row, row.value)},
                        {QStringLiteral("readBack"),
                         row.readBack ? QJsonValue(rowText(row.row, *row.readBack)) : QJsonValue()},
                        {QStringLiteral("written"), row.written},
                        {QStringLiteral("verdict"), verdict},
                        {QStringLiteral("reason"), row.reason}});
    }
    return QJsonObject{{QStringLiteral("rows"), rows},
                       {QStringLiteral("station"), result.station},
                       {QStringLiteral("baud"), result.baud},
                       {QStringLiteral("deviceType"), result.deviceType}};
}

QJsonObject merged(QJsonObject a, const QJsonObject& b)
{
    for (auto it = b.begin(); it != b.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

// --- find -------------------------------------------------------------------------------------

int find(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "find：用读地址在每个波特率下查找控制器（先试 --baud 给出的），每找到一台打印"
            "一行“找到：RATE 波特，站号 N，……”。找到第一台即停止（--all 则继续）。"
            "进度每秒一次打印到标准错误输出。") +
        kExitCodes);
    Common c;
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("读地址无应答时，逐个站号读取寄存器 0（2400 波特下需要数分钟）。"));
    const QCommandLineOption stations(QStringLiteral("stations"),
                                      QStringLiteral("--scan 读取的站号范围（默认 1-247）。"),
                                      QStringLiteral("FIRST-LAST"), QStringLiteral("1-247"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("找到一台后继续查找全部波特率与站号。"));
    parser.addPositionalArgument(QStringLiteral("find"), QStringLiteral("查找控制器。"));
    parser.addOptions({c.port, c.baud, c.margin, c.timeout, c.networkAllowance, c.json, c.stats,
                       scan, stations, all});
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    Line line;
    if (const auto bad = readLine(parser, c, line, false))
        return *bad;
    const QStringList range = parser.value(stations).split(QLatin1Char('-'));
    const std::optional<int> first = intIn(range.value(0), kLowestStation, kHighestScanStation);
    const std::optional<int> last =
        intIn(range.value(range.size() > 1 ? 1 : 0), kLowestStation, kHighestScanStation);
    if (!first || !last || *last < *first || range.size() > 2)
        return badOption(QStringLiteral("stations"), texts::kRuleOptionStations,
                         parser.value(stations));
    if (parser.positionalArguments().size() > 1) {
        complain(texts::kLineTooMany.arg(parser.positionalArguments().at(1)));
        return kExitUsage;
    }

    StopSignals stopSignals;
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return *failed;
    Engine engine(port);
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    engine.setTimeout(line.timeout);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    FindOptions options;
    options.rates = {line.baud};
    if (port.isNetwork()) {
        // The device server's line runs at the rate it was set to: only stations are tried.
        say(texts::kLineNetworkFind.arg(line.baud));
    } else {
        for (int rate : kLineRates)
            if (rate != line.baud)
                options.rates.push_back(rate);
    }
    options.scanStations = parser.isSet(scan);
    options.firstStation = *first;
    options.lastStation = *last;
    options.stopAtFirst = !parser.isSet(all);

    const bool json = parser.isSet(c.json);
    QObject::connect(&engine, &Engine::unitFound, [json](const FoundUnit& unit) {
        say(texts::kLineFound.arg(unit.baud)
                .arg(unit.station)
                .arg(orUnknown(unit.humidity), orUnknown(unit.deviceType)));
        if (json)
            printJson(merged(jsonEnd(QStringLiteral("find"), kExitDone, QString()),
                             QJsonObject{{QStringLiteral("baud"), unit.baud},
                                         {QStringLiteral("station"), unit.station},
                                         {QStringLiteral("humidity"), unit.humidity},
                                         {QStringLiteral("deviceType"), unit.deviceType}}));
    });
    // What is being tried, on standard error once a second: a scan at 2400 baud takes minutes.
    QString step;
    QElapsedTimer since;
    since.start();
    QObject::connect(&engine, &Engine::progress,
                     [&step](int, int, const QString& now) { step = now; });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&step, &since] {
        if (step.isEmpty())
            return;
        std::fputs((texts::kLineStep.arg(step) +
                    QStringLiteral("（%1 秒）").arg(since.elapsed() / 1000) + QLatin1Char('\n'))
                       .toUtf8()
                       .constData(),
                   stderr);
        std::fflush(stderr);
    });
    ticker.start(1000);
    Outcome outcome = Outcome::NoReply;
    QObject::connect(&engine, &Engine::findFinished,
                     [&outcome](Outcome o, const std::vector<FoundUnit>&) { outcome = o; });
    if (stopSignals.stopped())
        return kExitStopped;
    engine.find(options);
    if (engine.busy())
        waitFor(engine, &Engine::findFinished);
    ticker.stop();
    code = exitCodeOf(outcome);
    if (outcome == Outcome::NoReply)
        say(texts::kNothingFound);
    if (json && outcome != Outcome::Done)
        printJson(jsonEnd(QStringLiteral("find"), code, Engine::outcomeText(outcome)));
    return code;
}

// --- read -------------------------------------------------------------------------------------

int read(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("read：读取控制器的参数（一次寄存器读取）与设备信息，打印出来，"
                       "并可保存为参数文件。") +
        kExitCodes);
    Common c;
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("把参数写入此 JSON 文件（普通文件或新文件名）。"),
                                  QStringLiteral("FILE.json"));
    parser.addPositionalArgument(QStringLiteral("read"), QStringLiteral("读取控制器的参数。"));
    parser.addOptions({c.port, c.baud, c.station, c.margin, c.timeout, c.networkAllowance, c.json,
                       c.stats, save});
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    Line line;
    if (const auto bad = readLine(parser, c, line, true))
        return *bad;
    if (parser.isSet(save) && parser.value(save).isEmpty())
        return badOption(QStringLiteral("save"), texts::kRuleOptionFile, QString());
    if (parser.positionalArguments().size() > 1) {
        complain(texts::kLineTooMany.arg(parser.positionalArguments().at(1)));
        return kExitUsage;
    }
    const bool json = parser.isSet(c.json);
    // A file that cannot take the set is found out before the unit is asked anything.
    if (parser.isSet(save)) {
        if (const QString error = checkParameterTarget(parser.value(save)); !error.isEmpty()) {
            complain(error);
            if (json)
                printJson(jsonEnd(QStringLiteral("read"), kExitBadFile, error));
            return kExitBadFile;
        }
    }

    StopSignals stopSignals;
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return *failed;
    Engine engine(port);
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    engine.setTimeout(line.timeout);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    QObject::connect(&engine, &Engine::progress, [](int, int, const QString& step) {
        if (!step.isEmpty())
            say(texts::kLineStep.arg(step));
    });
    ReadReport report;
    QObject::connect(&engine, &Engine::readFinished,
                     [&report](const ReadReport& r) { report = r; });
    if (stopSignals.stopped())
        return kExitStopped;
    engine.read(line.station);
    if (engine.busy())
        waitFor(engine, &Engine::readFinished);
    if (!report.set) {
        say(texts::kLineReadFailed.arg(line.station).arg(line.baud).arg(report.reason));
        code = exitCodeOf(report.outcome);
        if (json)
            printJson(jsonEnd(QStringLiteral("read"), code, report.reason));
        return code;
    }
    say(texts::kLineRead.arg(line.station)
            .arg(line.baud)
            .arg(report.humidity, orUnknown(report.set->deviceType)));
    say(texts::kLineParameters.arg(parameterLine(*report.set)));
    QString error;
    if (parser.isSet(save)) {
        error = saveParameterFile(parser.value(save), *report.set);
        if (error.isEmpty())
            say(texts::kSaved.arg(parser.value(save)));
        else
            complain(error);
    }
    code = error.isEmpty() ? kExitDone : kExitBadFile;
    if (json) {
        QJsonArray rows;
        for (int row = 0; row < kRows; ++row)
            rows.append(
                QJsonObject{{QStringLiteral("name"), rowName(row)},
                            {QStringLiteral("value"),
                             rowText(row, *rowRegister(row, report.set->values[row]).value)}});
        printJson(merged(jsonEnd(QStringLiteral("read"), code, error),
                         QJsonObject{{QStringLiteral("station"), line.station},
                                     {QStringLiteral("baud"), line.baud},
                                     {QStringLiteral("humidity"), report.humidity},
                                     {QStringLiteral("deviceType"), report.set->deviceType},
                                     {QStringLiteral("rows"), rows}}));
    }
    return code;
}

// --- apply and verify -------------------------------------------------------------------------

int applyOrVerify(const QStringList& arguments, bool verifyOnly)
{
    const QString verb = verifyOnly ? QStringLiteral("verify") : QStringLiteral("apply");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        (verifyOnly
             ? QStringLiteral(
                   "verify：读取控制器的参数并与参数文件逐行比较（文件值、设备值、是否一致），"
                   "不写入任何参数。全部一致时退出码为 0，有不一致时为 5。")
             : QStringLiteral("apply：把参数文件的值逐个写入控制器并读回，每行打印 ✓ 或 ✗ 及原因；"
                              "波特率最后写入，且仅在 --write-baud 时写入。每一步随做随打印；"
                              "报告在首次写入前为该台写一行“开始”，结束后写最终一行。")) +
        kExitCodes);
    Common c;
    const QCommandLineOption newStation(QStringLiteral("new-station"),
                                        QStringLiteral("先把控制器的设备地址改为 N（1 到 250）。"),
                                        QStringLiteral("N"));
    const QCommandLineOption writeBaud(
        QStringLiteral("write-baud"),
        QStringLiteral("最后也写入文件中的波特率，线路随之改用该速率。"));
    const QCommandLineOption onlyDiffering(
        QStringLiteral("only-differing"),
        QStringLiteral("先读取设备，只写入不一致的行，然后读回每一行。"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("把该台追加到 CSV 报告（时间、序号、设备类型、站号、波特率、读回的各参数、"
                       "合格与否及原因）：首次写入前一行“开始”，结束后一行最终结果。"),
        QStringLiteral("FILE.csv"));
    parser.addPositionalArgument(verb, verifyOnly ? QStringLiteral("比较设备与参数集。")
                                                  : QStringLiteral("写入参数集并校验。"));
    parser.addPositionalArgument(QStringLiteral("FILE.json"), QStringLiteral("参数文件。"));
    parser.addOptions(
        {c.port, c.baud, c.station, c.margin, c.timeout, c.networkAllowance, c.json, c.stats});
    if (!verifyOnly)
        parser.addOptions({newStation, writeBaud, onlyDiffering, report});
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    Line line;
    if (const auto bad = readLine(parser, c, line, true))
        return *bad;
    std::optional<int> target;
    if (!verifyOnly && parser.isSet(newStation)) {
        target = intIn(parser.value(newStation), kLowestStation, kHighestStation);
        if (!target)
            return badOption(QStringLiteral("new-station"), texts::kRuleOptionStation,
                             parser.value(newStation));
    }
    const bool reporting = !verifyOnly && parser.isSet(report);
    if (reporting && parser.value(report).isEmpty())
        return badOption(QStringLiteral("report"), texts::kRuleOptionFile, QString());
    if (const auto bad = positionals(parser, 1))
        return *bad;
    const bool json = parser.isSet(c.json);
    const auto fileFailure = [&](const QString& error) {
        complain(error);
        if (json)
            printJson(jsonEnd(verb, kExitBadFile, error));
        return int(kExitBadFile);
    };

    // Everything that can be found wrong without the unit is found before it is touched: the
    // set (as a whole), the report file.
    const LoadedSet loaded = loadParameterFile(parser.positionalArguments().at(1));
    if (!loaded.set)
        return fileFailure(loaded.error);
    ReportFile reportFile;
    if (reporting) {
        if (const QString error = reportFile.open(parser.value(report)); !error.isEmpty())
            return fileFailure(error);
    }

    StopSignals stopSignals;
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return *failed;
    Engine engine(port);
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    engine.setTimeout(line.timeout);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    ApplyOptions options;
    options.writeBaud = !verifyOnly && parser.isSet(writeBaud);
    options.newStation = target;
    options.mode = verifyOnly                                   ? ApplyMode::VerifyOnly
                   : !verifyOnly && parser.isSet(onlyDiffering) ? ApplyMode::OnlyDiffering
                                                                : ApplyMode::WriteAll;
    QObject::connect(&engine, &Engine::progress, [](int, int, const QString& step) {
        if (!step.isEmpty())
            say(texts::kLineStep.arg(step));
    });
    QString reportError;
    bool begun = false;
    QObject::connect(&engine, &Engine::aboutToWrite, [&](int station, int baud) {
        if (!reporting)
            return;
        begun = true;
        reportError = reportFile.begin(station, baud);
        // No unit is touched that the report could not record.
        if (!reportError.isEmpty())
            engine.stopAfterRequest();
    });
    QObject::connect(&engine, &Engine::rowWritten, [](const RowReport& row) {
        say(texts::kLineRow.arg(rowName(row.row), rowText(row.row, row.value),
                                row.written ? texts::kTick
                                            : texts::kCross + QLatin1Char(' ') + row.reason));
    });
    ApplyReport result;
    QObject::connect(&engine, &Engine::applyFinished,
                     [&result](const ApplyReport& r) { result = r; });
    if (stopSignals.stopped())
        return kExitStopped;
    engine.apply(line.station, *loaded.set, options);
    if (engine.busy())
        waitFor(engine, &Engine::applyFinished);

    // The rows as they stand at the end.
    if (target)
        say(texts::kLineAddress.arg(line.station)
                .arg(*target)
                .arg(result.station == *target ? texts::kTick : texts::kCross));
    for (const RowReport& row : result.rows) {
        if (verifyOnly) {
            say(texts::kLineVerifyRow.arg(
                rowName(row.row), rowText(row.row, row.value),
                row.readBack ? rowText(row.row, *row.readBack) : texts::kLineUnknown,
                row.passed     ? texts::kLineEqual
                : row.readBack ? texts::kLineUnequal
                               : texts::kCross + QLatin1Char(' ') + row.reason));
            continue;
        }
        QString verdict;
        if (row.row == BaudRate && !options.writeBaud && row.reason.isEmpty())
            verdict = texts::kNotWritten;
        else if (row.passed)
            verdict =
                row.skipped ? texts::kTick + QLatin1Char(' ') + texts::kLineSkipped : texts::kTick;
        else
            verdict = texts::kCross + QLatin1Char(' ') +
                      (row.reason.isEmpty() ? texts::kNotWritten : row.reason);
        if (row.readBack)
            verdict += texts::kLineReadBack.arg(rowText(row.row, *row.readBack));
        say(texts::kLineRow.arg(rowName(row.row), rowText(row.row, row.value), verdict));
    }
    code = exitCodeOf(result.outcome);
    if (result.outcome == Outcome::Done)
        say(texts::kLineResultPass.arg(verifyOnly ? texts::kLineVerifyPassed : texts::kApplyPassed)
                .arg(result.station)
                .arg(result.baud)
                .arg(orUnknown(result.deviceType)));
    else
        say(texts::kApplyFailed.arg(result.reason));

    // The unit's final line: after a "开始" line always; otherwise when the unit was reached.
    int unit = 0;
    if (reporting && reportError.isEmpty() && (begun || result.outcome != Outcome::PortClosed)) {
        reportError = reportFile.finish(result);
        unit = reportFile.unit();
        if (reportError.isEmpty())
            say(texts::kLineReport.arg(unit).arg(parser.value(report)));
    }
    if (!reportError.isEmpty()) {
        complain(reportError);
        if (code == kExitDone || result.outcome == Outcome::Stopped)
            code = kExitBadFile;
    }
    if (json) {
        QJsonObject object = merged(
            jsonEnd(verb, code, result.outcome == Outcome::Done ? reportError : result.reason),
            jsonRows(result, options.writeBaud, verifyOnly));
        if (reporting)
            object.insert(QStringLiteral("report"),
                          QJsonObject{{QStringLiteral("file"), parser.value(report)},
                                      {QStringLiteral("unit"), unit},
                                      {QStringLiteral("error"), reportError}});
        printJson(object);
    }
    return code;
}

} // namespace

bool isVerb(int argc, char* argv[])
{
    // Anything but an option in first place is taken for a verb: an unknown one is refused
    // there as a usage error, without a display.
    return argc >= 2 && argv[1][0] != '-' && argv[1][0] != '\0';
}

int runVerb(const QStringList& arguments)
{
    const QString verb = arguments.value(1);
    if (verb == QLatin1String("find"))
        return find(arguments);
    if (verb == QLatin1String("read"))
        return read(arguments);
    if (verb == QLatin1String("verify"))
        return applyOrVerify(arguments, true);
    if (verb == QLatin1String("apply"))
        return applyOrVerify(arguments, false);
    complain(texts::kLineUnknownVerb.arg(verb));
    return kExitUsage;
}

} // namespace commission
