/*
 * Turns option text into checked values, and the end of a run into exit codes and words. Where a
 * check returns an optional exit code, empty means go on and filled means the complaint is already
 * printed. Journal, complaints and JSON go through one writer, whose first failure on a stream
 * raises the same stop as a signal. parse() picks the journal's stream, so it has to come before
 * the first say(). The reason for a stop is static: it outlives the StopSignals object that
 * received it.
 */
#include "verb_support.h"

#include "app/status_texts.h"
#include "platform/stop_signals.h"
#include "serial/port_rules.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <utility>

namespace commission::verbs {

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
    // A code outside the list gives an empty text, which jsonEnd() then passes on as the outcome.
    return {};
}

namespace {

// A console that was closed (a pipe's reader gone, a terminal hung up) stays closed: the lines
// still to come are dropped, and the first failed write stops the run as a signal would.
bool g_closed[2] = {false, false};

void writeOut(FILE* to, const QByteArray& text)
{
    // One flag per stream, not per kind of line: under --json the journal and the complaints share
    // standard error, so a failure in either silences both.
    const int which = to == stderr ? 1 : 0;
    if (g_closed[which])
        return;
    // fputs may only fill the buffer, so a closed reader often shows at the flush. The line counts
    // as written only when both succeed.
    const bool written = std::fputs(text.constData(), to) >= 0;
    if (std::fflush(to) == 0 && written)
        return;
    // Set before outputFailed(), because the stop it raises may print again: that write then
    // returns at once instead of failing and coming back here.
    g_closed[which] = true;
    std::clearerr(to);
    StopSignals::outputFailed();
}

} // namespace

void say(const QString& line)
{
    writeOut(g_journal, (line + QLatin1Char('\n')).toUtf8());
}

void complain(const QString& line)
{
    writeOut(stderr,
             (QCoreApplication::applicationName() + QStringLiteral("：") + line + QLatin1Char('\n'))
                 .toUtf8());
}

void printJson(QJsonObject object)
{
    // g_figures is set only while a FiguresWhenAsked object lives, so the object has to be printed
    // before that one is destroyed to carry its "line".
    if (g_figures)
        object.insert(QStringLiteral("line"), g_figures->json());
    writeOut(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n'));
}

void catchVerbStops()
{
    platform::catchStopSignals();
    // A second signal prints no second line but still reaches signalled(). The line is told first,
    // so if this very write finds the output closed, OutputClosed is the reason kept and not
    // Signal.
    platform::onStopSignal([](int signal) {
        static bool told = false;
        if (!std::exchange(told, true))
            say(texts::kLineSignal.arg(QString::fromLatin1(platform::stopSignalName(signal))));
        StopSignals::signalled();
    });
}

StopSignals::StopSignals()
{
    // The newest object receives the stops from here on. s_why is not reset, so an object made
    // after a stop reports stopped() at once.
    s_current = this;
}

StopSignals::~StopSignals()
{
    // An older object destroyed after a newer one took over must not cut the newer one off from
    // its stops.
    if (s_current == this)
        s_current = nullptr;
}

void StopSignals::signalled()
{
    // With no object in place only the reason is kept. One created later sees it through
    // stopped(), but its handler is not called for it.
    if (s_current)
        s_current->stopNow(Why::Signal);
    else if (s_why == Why::None)
        s_why = Why::Signal;
}

void StopSignals::outputFailed()
{
    if (s_current)
        s_current->stopNow(Why::OutputClosed);
    else if (s_why == Why::None)
        s_why = Why::OutputClosed;
}

void StopSignals::stopNow(Why why)
{
    // The first stop counts; another while it takes effect changes nothing.
    if (s_why == Why::None)
        s_why = why;
    // Without a handler m_told stays false, so a stop that comes before onStop() does not use up
    // the one call: a further stop can still make it.
    if (m_told || !m_onStop)
        return;
    // Set before the call, so that a stop raised inside the handler, by a failed print for
    // instance, does not run it again.
    m_told = true;
    m_onStop();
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

std::optional<int> intIn(const QString& text, int lo, int hi)
{
    bool ok = false;
    // Blanks around the number are allowed, both bounds are inclusive. Empty text, "5x" and a
    // number too large for an int all clear ok and are refused like a value out of range.
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

// Takes the option's name without its dashes. The int it returns converts to the callers'
// optional, so a refusal is a single return statement.
int badOption(const QString& option, const QString& rule, const QString& value)
{
    complain(texts::kLineBadOption.arg(QStringLiteral("--") + option, rule, value));
    return kExitUsage;
}

std::optional<int> readRetries(const QCommandLineParser& parser, const Common& c, Line& line)
{
    const std::optional<int> retries = intIn(parser.value(c.retries), 0, Engine::kMostRetries);
    if (!retries)
        return badOption(QStringLiteral("retries"), texts::kRuleOptionRetries,
                         parser.value(c.retries));
    line.retries = *retries;
    return std::nullopt;
}

// Each field of `line` is stored as its check passes, so after a refusal the earlier ones are
// already changed.
std::optional<int> readLine(const QCommandLineParser& parser, const Common& c, Line& line,
                            bool withStation)
{
    // The range here only has to let every possible rate through; isLineRate() decides which are
    // accepted.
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
    // A fixed wait from --timeout comes first. With --margin alone fixedMs is left untouched, so
    // that the window's saved timeout does not override the margin just given. With neither, the
    // saved one applies.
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
    // This test only chooses which rule applies. A name that looks like a network device but
    // cannot be read as one is refused here and never tried as a COM name.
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
    // No match counts as 0, which the range refuses together with COM0 and COM26. "com7" and
    // "COM07" both give 7; "COM100" has too many digits to match.
    const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (number < 1 || number > 25)
        return badOption(QStringLiteral("port"), texts::kRuleOptionPort, parser.value(c.port));
    return {};
}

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
    case QtSerialPortControl::Fault::PeerReset:
        return QString::fromUtf8(status::texts::kPeerReset);
    // A serial device's causes, in the status line's words: missing, held by another program
    // and not this user's to open are three different remedies.
    case QtSerialPortControl::Fault::Busy:
        return QString::fromUtf8(status::texts::kBusy);
    case QtSerialPortControl::Fault::NoPermission:
        return QString::fromUtf8(status::texts::kNoPermission);
    case QtSerialPortControl::Fault::NotSerial:
        return QString::fromUtf8(status::texts::kNotSerial);
    case QtSerialPortControl::Fault::Lost:
        return QString::fromUtf8(status::texts::kLost);
    case QtSerialPortControl::Fault::Missing:
    case QtSerialPortControl::Fault::None:
        break;
    }
    return QString::fromUtf8(status::texts::kMissing);
}

QString lineEndText(const QtSerialPortControl& port, Outcome outcome)
{
    // A serial device that goes away is the controller lost (exit 9 once it had answered); a
    // network peer that ends the connection is the connection's end, answered or not.
    if ((outcome != Outcome::PortClosed && outcome != Outcome::Lost) || port.portOpen() ||
        !port.lostWhileOpen() || !port.isNetwork())
        return {};
    return networkFaultText(port.fault());
}

std::optional<int> openPort(QtSerialPortControl& port, const QString& name, int baud)
{
    // Relies on the name having passed readLine(): the pattern is not tied to the start, so
    // "COM123" would give 23, and a name without digits at its end would give port 0.
    static const QRegularExpression kComNumber(QStringLiteral("([0-9]{1,2})$"));
    const bool network = ports::looksLikeNetworkDevice(name.trimmed().toStdString());
    if (network)
        port.setDevicePath(name.trimmed());
    else
        port.setCommPort(kComNumber.match(name.trimmed()).captured(1).toInt());
    // Set before the port is opened, and for a network device too; only the rate varies, the frame
    // is fixed at no parity, 8 data bits, 1 stop bit.
    port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
    // The two tests exclude each other, so the port is tried once. They differ in the complaint: a
    // serial port's also names the device path.
    if (network && !port.setPortOpen(true)) {
        complain(texts::kLineCannotConnect.arg(name.trimmed(), networkFaultText(port.fault())));
        return kExitPortClosed;
    }
    if (!network && !port.setPortOpen(true)) {
        complain(texts::kLinePortNotOpen.arg(name.trimmed().toUpper(), port.devicePath(),
                                             networkFaultText(port.fault())));
        return kExitPortClosed;
    }
    return {};
}

QString orUnknown(const QString& text)
{
    return text.isEmpty() ? texts::kLineUnknown : text;
}

// False means the verb must not run, and exitCode then says how it ended: usage after an error,
// done after the help. On true exitCode is left as it was.
bool parse(QCommandLineParser& parser, const QStringList& arguments, const Common& c, int& exitCode)
{
    // Added before parsing, or --help would be an unknown option. parse() is used and not
    // process(), which would end the program by itself on an error or on help.
    const QCommandLineOption help = parser.addHelpOption();
    if (!parser.parse(arguments)) {
        complain(parser.errorText());
        exitCode = kExitUsage;
        return false;
    }
    // --help-all is the toolkit's own, added beside --help: a verb has no toolkit options to
    // add, so it prints the same, and above all runs nothing.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        exitCode = kExitDone;
        return false;
    }
    g_journal = parser.isSet(c.json) ? stderr : stdout;
    return true;
}

std::optional<int> positionals(const QCommandLineParser& parser, int count)
{
    const QStringList words = parser.positionalArguments();
    // The first word is the verb itself, hence the one more. With count 1, "verb a b" has three
    // words, and the complaint names words.at(2), the first one too many.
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

QJsonValue jsonNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // QString reads the number in the C locale, so "56.78" is understood on a system that writes a
    // decimal comma. Empty or other text becomes null and not 0, which would look like a real
    // value.
    return ok ? QJsonValue(value) : QJsonValue();
}

QJsonObject merged(QJsonObject a, const QJsonObject& b)
{
    // insert() replaces a key that is already there, so where both objects have one, the value of
    // `b` wins.
    for (auto it = b.begin(); it != b.end(); ++it)
        a.insert(it.key(), it.value());
    return a;
}

} // namespace commission::verbs
