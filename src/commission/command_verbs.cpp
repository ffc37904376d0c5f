#include "command_verbs.h"

#include "commission_texts.h"
#include "engine.h"
#include "monitor/reply_watch.h"
#include "report_file.h"
#include "serial/qt_serial_port_control.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <cstdio>

namespace commission {

namespace {

const char* const kVerbs[] = {"find", "read", "apply"};

const QString kExitCodes = QStringLiteral(
    "\nExit status: 0 done; 2 the command line is wrong; 3 no reply (nothing found); "
    "4 refused by the controller; 5 a value read back differs; 6 bad file (the parameter file "
    "cannot be read or is not a valid parameter set, or an output file cannot be written); "
    "7 the port cannot be opened.");

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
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

int exitCodeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return kExitDone;
    case Outcome::NoReply:
    case Outcome::Stopped:
        return kExitNoReply;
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
    const int v = text.trimmed().toInt(&ok);
    return ok && v >= lo && v <= hi ? std::optional<int>(v) : std::nullopt;
}

struct Common {
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("The serial port, COM1 to COM25 (default COM1)."),
                            QStringLiteral("COMn"), QStringLiteral("COM1")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("The line's baud rate: 2400, 4800, 9600, 19200 or "
                                           "38400 (default 9600)."),
                            QStringLiteral("RATE"), QStringLiteral("9600")};
    QCommandLineOption station{QStringLiteral("station"),
                               QStringLiteral("The controller's bus address, 1 to 250 (default "
                                              "1)."),
                               QStringLiteral("N"), QStringLiteral("1")};
    QCommandLineOption margin{
        QStringLiteral("margin"),
        QStringLiteral("Wait this long beyond the line time of a request and its reply before "
                       "counting it unanswered (default 500, as in the window)."),
        QStringLiteral("MS"), QString::number(monitor::ReplyTimeout::kDefaultMarginMs)};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("Wait this long for each reply, 1 to 60000 ms, instead of the line time "
                       "plus the margin (default: the reply timeout chosen in the window)."),
        QStringLiteral("MS")};
};

// The reply timeout the options ask for: --timeout, else --margin, else the window's choice.
std::optional<monitor::ReplyTimeout> timeoutOf(const QCommandLineParser& parser, const Common& c)
{
    monitor::ReplyTimeout timeout;
    const std::optional<int> margin = intIn(parser.value(c.margin), 0, 60000);
    if (!margin)
        return std::nullopt;
    timeout.marginMs = *margin;
    if (parser.isSet(c.timeout)) {
        timeout.fixedMs = intIn(parser.value(c.timeout), 1, 60000);
        if (!timeout.fixedMs)
            return std::nullopt;
    } else if (!parser.isSet(c.margin)) {
        timeout.fixedMs = ReplyWatch::savedFixedTimeoutMs();
    }
    return timeout;
}

std::optional<int> rateIn(const QString& text)
{
    const std::optional<int> v = intIn(text, 1, 1000000);
    if (v && std::find(std::begin(kLineRates), std::end(kLineRates), *v) != std::end(kLineRates))
        return v;
    return {};
}

// Opens the port at `baud`; the exit code when it cannot.
std::optional<int> openPort(QtSerialPortControl& port, const QString& name, int baud)
{
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]{1,2})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = kComName.match(name.trimmed());
    const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (number < 1 || number > 25) {
        complain(QStringLiteral("--port: not COM1 to COM25: %1").arg(name));
        return kExitUsage;
    }
    port.setCommPort(number);
    port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
    if (!port.setPortOpen(true)) {
        complain(QStringLiteral("cannot open %1 (%2)").arg(name.toUpper(), port.devicePath()));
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

QString parameterLine(const ParameterSet& set)
{
    QStringList parts;
    for (int row = 0; row < kRows; ++row)
        parts << rowName(row) + QLatin1Char(' ') +
                     rowText(row, *rowRegister(row, set.values[row]).value);
    return parts.join(QStringLiteral(", "));
}

// The verb stays the first positional argument, so that the usage line names it.
bool parse(QCommandLineParser& parser, const QStringList& arguments, int& exitCode)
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
    return true;
}

int find(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("find: look for a controller at every baud rate (the one given by --baud "
                       "first) with the address read, and print each one found as a line "
                       "\"found: RATE baud, station N, ...\".") +
        kExitCodes);
    Common c;
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("Where the address read gets no answer, read register 0 from each station "
                       "in turn (takes minutes at 2400 baud)."));
    const QCommandLineOption stations(QStringLiteral("stations"),
                                      QStringLiteral("The stations --scan reads (default 1-247)."),
                                      QStringLiteral("FIRST-LAST"), QStringLiteral("1-247"));
    parser.addPositionalArgument(QStringLiteral("find"), QStringLiteral("Find a controller."));
    parser.addOptions({c.port, c.baud, c.margin, c.timeout, scan, stations});
    int code = kExitDone;
    if (!parse(parser, arguments, code))
        return code;
    const std::optional<int> baud = rateIn(parser.value(c.baud));
    const std::optional<monitor::ReplyTimeout> timeout = timeoutOf(parser, c);
    const QStringList range = parser.value(stations).split(QLatin1Char('-'));
    const std::optional<int> first = intIn(range.value(0), 1, 247);
    const std::optional<int> last = intIn(range.value(range.size() > 1 ? 1 : 0), 1, 247);
    if (!baud || !timeout || !first || !last || *last < *first || range.size() > 2 ||
        parser.positionalArguments().size() != 1) {
        complain(
            QStringLiteral("--baud, --margin, --timeout or --stations out of range, or an argument "
                           "too many"));
        return kExitUsage;
    }

    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), *baud))
        return *failed;
    Engine engine(port);
    engine.setTimeout(*timeout);
    FindOptions options;
    options.rates = {*baud};
    for (int rate : kLineRates)
        if (rate != *baud)
            options.rates.push_back(rate);
    options.scanStations = parser.isSet(scan);
    options.firstStation = *first;
    options.lastStation = *last;

    QObject::connect(&engine, &Engine::unitFound, [](const FoundUnit& unit) {
        say(QStringLiteral("found: %1 baud, station %2, humidity %3, device %4")
                .arg(unit.baud)
                .arg(unit.station)
                .arg(unit.humidity.isEmpty() ? QStringLiteral("?") : unit.humidity,
                     unit.deviceType.isEmpty() ? QStringLiteral("?") : unit.deviceType));
    });
    Outcome outcome = Outcome::NoReply;
    QObject::connect(&engine, &Engine::findFinished,
                     [&outcome](Outcome o, const std::vector<FoundUnit>&) { outcome = o; });
    engine.find(options);
    if (engine.busy())
        waitFor(engine, &Engine::findFinished);
    if (outcome == Outcome::NoReply)
        say(QStringLiteral("nothing found"));
    return exitCodeOf(outcome);
}

int read(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("read: read the controller's parameters (one register read) and its "
                       "device information, print them, and save them as a parameter file.") +
        kExitCodes);
    Common c;
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("Write the parameters to this JSON file."),
                                  QStringLiteral("FILE.json"));
    parser.addPositionalArgument(QStringLiteral("read"),
                                 QStringLiteral("Read a controller's parameters."));
    parser.addOptions({c.port, c.baud, c.station, c.margin, c.timeout, save});
    int code = kExitDone;
    if (!parse(parser, arguments, code))
        return code;
    const std::optional<int> baud = rateIn(parser.value(c.baud));
    const std::optional<int> station = intIn(parser.value(c.station), 1, 250);
    const std::optional<monitor::ReplyTimeout> timeout = timeoutOf(parser, c);
    if (!baud || !station || !timeout || (parser.isSet(save) && parser.value(save).isEmpty()) ||
        parser.positionalArguments().size() != 1) {
        complain(QStringLiteral("--baud, --station, --margin, --timeout or --save not usable"));
        return kExitUsage;
    }

    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), *baud))
        return *failed;
    Engine engine(port);
    engine.setTimeout(*timeout);
    ReadReport report;
    QObject::connect(&engine, &Engine::readFinished,
                     [&report](const ReadReport& r) { report = r; });
    engine.read(*station);
    if (engine.busy())
        waitFor(engine, &Engine::readFinished);
    if (!report.set) {
        say(QStringLiteral("read: station %1 at %2 baud: %3")
                .arg(*station)
                .arg(*baud)
                .arg(report.reason));
        return exitCodeOf(report.outcome);
    }
    say(QStringLiteral("read: station %1 at %2 baud, humidity %3, device %4")
            .arg(*station)
            .arg(*baud)
            .arg(report.humidity,
                 report.set->deviceType.isEmpty() ? QStringLiteral("?") : report.set->deviceType));
    say(QStringLiteral("parameters: ") + parameterLine(*report.set));
    if (parser.isSet(save)) {
        const QString error = saveParameterFile(parser.value(save), *report.set);
        if (!error.isEmpty()) {
            complain(error);
            return kExitBadFile;
        }
        say(QStringLiteral("saved: ") + parser.value(save));
    }
    return kExitDone;
}

int apply(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("apply: write a parameter file's values to the controller one by one, "
                       "read them back and print each row as ok or FAILED with the reason; the "
                       "baud rate is written last, and only with --write-baud.") +
        kExitCodes);
    Common c;
    const QCommandLineOption newStation(
        QStringLiteral("new-station"),
        QStringLiteral("First change the controller's bus address to N (1 to 250)."),
        QStringLiteral("N"));
    const QCommandLineOption writeBaud(
        QStringLiteral("write-baud"),
        QStringLiteral("Also write the file's baud rate, last; the line then follows it."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Append one line for this unit to a CSV report (time, unit number, "
                       "device type, station, baud rate, every parameter read back, pass or "
                       "fail with the reason)."),
        QStringLiteral("FILE.csv"));
    parser.addPositionalArgument(QStringLiteral("apply"),
                                 QStringLiteral("Apply a parameter file and verify it."));
    parser.addPositionalArgument(QStringLiteral("FILE.json"),
                                 QStringLiteral("The parameter file to apply."));
    parser.addOptions(
        {c.port, c.baud, c.station, c.margin, c.timeout, newStation, writeBaud, report});
    int code = kExitDone;
    if (!parse(parser, arguments, code))
        return code;
    const std::optional<int> baud = rateIn(parser.value(c.baud));
    const std::optional<int> station = intIn(parser.value(c.station), 1, 250);
    const std::optional<monitor::ReplyTimeout> timeout = timeoutOf(parser, c);
    const std::optional<int> target =
        parser.isSet(newStation) ? intIn(parser.value(newStation), 1, 250) : std::optional<int>();
    if (!baud || !station || !timeout || (parser.isSet(newStation) && !target) ||
        parser.positionalArguments().size() != 2 ||
        (parser.isSet(report) && parser.value(report).isEmpty())) {
        complain(QStringLiteral("one FILE.json, and usable --baud, --station, --margin, "
                                "--timeout, --new-station and --report"));
        return kExitUsage;
    }

    // A file that is not a valid set is refused before anything goes on the line.
    const LoadedSet loaded = loadParameterFile(parser.positionalArguments().at(1));
    if (!loaded.set) {
        complain(loaded.error);
        return kExitBadFile;
    }
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), *baud))
        return *failed;
    Engine engine(port);
    engine.setTimeout(*timeout);
    ApplyOptions options;
    options.writeBaud = parser.isSet(writeBaud);
    options.newStation = target;
    ApplyReport result;
    QObject::connect(&engine, &Engine::applyFinished,
                     [&result](const ApplyReport& r) { result = r; });
    engine.apply(*station, *loaded.set, options);
    if (engine.busy())
        waitFor(engine, &Engine::applyFinished);

    if (target)
        say(QStringLiteral("station: %1 -> %2%3")
                .arg(*station)
                .arg(*target)
                .arg(result.station == *target ? QString() : QStringLiteral(" FAILED")));
    for (const RowReport& row : result.rows) {
        QString line = QStringLiteral("%1 %2: ").arg(rowName(row.row), rowText(row.row, row.value));
        if (row.row == BaudRate && !options.writeBaud && row.reason.isEmpty())
            line += QStringLiteral("not written");
        else
            line += row.passed ? QStringLiteral("ok") : QStringLiteral("FAILED: ") + row.reason;
        if (row.readBack)
            line += QStringLiteral(" (read back %1)").arg(rowText(row.row, *row.readBack));
        say(line);
    }
    say(result.outcome == Outcome::Done
            ? QStringLiteral("result: pass, station %1 at %2 baud, device %3")
                  .arg(result.station)
                  .arg(result.baud)
                  .arg(result.deviceType.isEmpty() ? QStringLiteral("?") : result.deviceType)
            : QStringLiteral("result: fail: ") + result.reason);
    if (parser.isSet(report) && result.outcome != Outcome::PortClosed) {
        int unit = 0;
        const QString error = appendReport(parser.value(report), result, &unit);
        if (!error.isEmpty()) {
            complain(error);
            return result.outcome == Outcome::Done ? int(kExitBadFile) : exitCodeOf(result.outcome);
        }
        say(QStringLiteral("report: unit %1 in %2").arg(unit).arg(parser.value(report)));
    }
    return exitCodeOf(result.outcome);
}

} // namespace

bool isVerb(int argc, char* argv[])
{
    if (argc < 2)
        return false;
    for (const char* verb : kVerbs)
        if (qstrcmp(argv[1], verb) == 0)
            return true;
    return false;
}

int runVerb(const QStringList& arguments)
{
    const QString verb = arguments.value(1);
    if (verb == QLatin1String("find"))
        return find(arguments);
    if (verb == QLatin1String("read"))
        return read(arguments);
    if (verb == QLatin1String("apply"))
        return apply(arguments);
    return kExitUsage;
}

} // namespace commission
