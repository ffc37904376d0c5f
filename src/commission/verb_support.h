// What the command-line verbs share: the journal on standard output (or standard error under
// --json), the options every verb takes and their checks, opening the port, the line's figures
// for --stats, the stops from outside as events of the loop, the exit codes and the JSON
// object's common fields.
#pragma once

#include "command_verbs.h"
#include "commission_texts.h"
#include "engine.h"
#include "health/health_texts.h"
#include "health/line_stats.h"
#include "monitor/reply_watch.h"
#include "serial/qt_serial_port_control.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonObject>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace commission::verbs {

QString exitMeaning(int code);

// Where the journal goes: standard output, or standard error under --json (whose object is the
// only thing on standard output then). Every line is flushed as it is written, so that a run
// killed at any moment has told everything up to that moment.
inline FILE* g_journal = stdout;

void say(const QString& line);

void complain(const QString& line);

// --stats: the line's figures over the verb's requests, from the same judge as the window's
// line window. Set while a verb runs with it.
struct LineFigures {
    health::LineStats stats;
    const QtSerialPortControl* port = nullptr;

    void follow(const Engine& engine)
    {
        QObject::connect(&engine, &Engine::judged,
                         [this](const QByteArray&, const monitor::Verdict& v) {
                             stats.addVerdict(QDateTime::currentMSecsSinceEpoch(), v);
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

inline LineFigures* g_figures = nullptr;

// Follows the engine's verdicts with --stats, and prints the figures when the verb ends.
class FiguresWhenAsked {
public:
    FiguresWhenAsked(bool asked, const Engine& engine, QtSerialPortControl& port)
    {
        if (!asked)
            return;
        m_figures.port = &port;
        m_figures.follow(engine);
        // Bytes no request waited for (a babbling device server's flood among them) are
        // counted as they come, whether the port kept them or dropped them.
        QObject::connect(&port.exchanges(), &ReplyWatch::stray, [this](int bytes, qint64 timeMs) {
            m_figures.stats.addStray(timeMs, std::size_t(bytes));
        });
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

void printJson(QJsonObject object);

int exitCodeOf(Outcome outcome);

// SIGINT, SIGTERM, SIGHUP and a closed standard output or error, as one stop of the verb: each
// ends the run after the request in flight, so that its files are whole and its final lines say
// what the unit holds. The signals are caught by the platform (from before the port opens); a
// closed output is found by the write that failed (SIGPIPE is ignored). One verb runs at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    bool stopped() const { return s_why != Why::None; }
    // Stopped by a closed output rather than a signal.
    bool outputClosed() const { return s_why == Why::OutputClosed; }
    // What a stop does once the run has begun (a stop that came before is seen by stopped()).
    void onStop(std::function<void()> stop) { m_onStop = std::move(stop); }

    // Called once the console could not be written: the run ends as on a signal.
    static void outputFailed();
    // A stop signal came (its line already told).
    static void signalled();

private:
    enum class Why { None, Signal, OutputClosed };
    void stopNow(Why why);

    static inline StopSignals* s_current = nullptr;
    static inline Why s_why = Why::None;
    std::function<void()> m_onStop;
    bool m_told = false; // m_onStop was called
};

// Puts the stop handlers in place for a verb, before anything is opened.
void catchVerbStops();

std::optional<int> intIn(const QString& text, int lo, int hi);

// One refused option: its name, the rule, the value given.
int badOption(const QString& option, const QString& rule, const QString& value);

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
    QCommandLineOption retries{
        QStringLiteral("retries"),
        QStringLiteral("读取与单个寄存器的写入在无应答、CRC 错误、他站应答或长度不符时再试的"
                       "次数，0 到 10（默认 2）；每次重试都是一个新的请求。地址修改不盲目重发："
                       "回显未到时先在新地址、再在原地址上确认。"),
        QStringLiteral("N"), QString::number(Engine::kDefaultRetries)};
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
    int retries = Engine::kDefaultRetries; // where the verb takes --retries
};

std::optional<int> readLine(const QCommandLineParser& parser, const Common& c, Line& line,
                            bool withStation);
// --retries, for the verbs that take it.
std::optional<int> readRetries(const QCommandLineParser& parser, const Common& c, Line& line);

// Why a port could not be opened (a serial device missing, busy, not this user's, or a network
// device that could not be reached), in the status line's words.
QString networkFaultText(QtSerialPortControl::Fault fault);

// Why a run's network connection ended under it (its peer closed or reset it): the status
// line's words; empty when the port is still open, is a serial one, or the outcome is none of
// the line's.
QString lineEndText(const QtSerialPortControl& port, Outcome outcome);

// Opens the port at `baud`; the exit code when it cannot.
std::optional<int> openPort(QtSerialPortControl& port, const QString& name, int baud);

// Runs the event loop until `finished` of the engine has been emitted.
template <typename Signal> void waitFor(Engine& engine, Signal finished)
{
    QEventLoop loop;
    QObject::connect(&engine, finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

QString orUnknown(const QString& text);

// The verb stays the first positional argument, so that the usage line names it.
bool parse(QCommandLineParser& parser, const QStringList& arguments, const Common& c,
           int& exitCode);

// The positional arguments beyond the verb: exactly `count`, or the exit code.
std::optional<int> positionals(const QCommandLineParser& parser, int count);

QJsonObject jsonEnd(const QString& verb, int code, const QString& reason);

// A value the journal prints as text ("56.78", "9600") as a JSON number; null when there is
// none (the humidity of a unit that refused the read).
QJsonValue jsonNumber(const QString& text);

QJsonObject merged(QJsonObject a, const QJsonObject& b);

} // namespace commission::verbs
