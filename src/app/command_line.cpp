#include "command_line.h"

#include "serial/port_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

void print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Every option that prints and exits; the listing options of the serial layer join these.
const char* const kPrintOptions[] = {"-h", "--help",    "--help-all",
                                     "-v", "--version", "--list-ports"};

constexpr int kLongestTimeoutMs = 60000;

} // namespace

bool printsAndExits(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char* option : kPrintOptions)
            if (qstrcmp(argv[i], option) == 0)
                return true;
    return false;
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Commissioning and watching a QX39M06 humidity controller (MODBUS RTU master).\n\n"
        "Without a window: qx39m06 find|read|verify|apply --port COMn ... finds a controller,\n"
        "reads its parameters (--save FILE.json), compares it with a parameter file, or applies\n"
        "one and verifies it (--report FILE.csv); see qx39m06 VERB --help for the options and\n"
        "exit codes."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("Print the device behind each of COM1 to COM25 and where that comes from, "
                       "and the serial devices detected, then exit."));
    parser.addOption(listPorts);
    const QCommandLineOption monitor(QStringLiteral("monitor"),
                                     QStringLiteral("Open the traffic monitor (F2)."));
    const QCommandLineOption trend(QStringLiteral("trend"),
                                   QStringLiteral("Open the humidity trend (F3)."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Record every register reply on the line to a CSV file (F4)."),
        QStringLiteral("FILE.csv"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write every row of the traffic monitor to a text file."),
        QStringLiteral("FILE"));
    const QCommandLineOption health(
        QStringLiteral("health"),
        QStringLiteral("Write the line's figures (requests, failures by kind, reply times) to a "
                       "CSV file, a row per minute (F9 shows them)."),
        QStringLiteral("FILE.csv"));
    const QCommandLineOption logMax(
        QStringLiteral("log-max-mb"),
        QStringLiteral("Start a new log file before the log grows past N MiB (1 to 100000), "
                       "keeping FILE and FILE.1 to FILE.4."),
        QStringLiteral("N"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("Give a request this long for its reply before the status line says "
                       "\"no reply\" (1 to 60000; default: the line time of request and reply at "
                       "the baud rate, plus 500 ms)."),
        QStringLiteral("MS"));
    parser.addOptions({monitor, trend, record, log, health, logMax, timeout});

    CommandLine result;
    const QString program = QCoreApplication::applicationName();
    if (!parser.parse(arguments)) {
        print(stderr, program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n'));
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(help)) {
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
        print(stdout, PortMap().listing());
        result.exitCode = 0;
        return result;
    }
    // The program takes no file or other argument of its own: a stray word is a mistake (a file
    // name that lost its option, say) and is refused rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, program + QStringLiteral(": Unknown argument '%1'.\n")
                                    .arg(parser.positionalArguments().first()));
        result.exitCode = 2;
        return result;
    }
    // --record "" would start without recording and without a word.
    for (const QCommandLineOption* file : {&record, &log, &health}) {
        if (parser.isSet(*file) && parser.value(*file).isEmpty()) {
            print(
                stderr,
                program +
                    QStringLiteral(": --%1 needs a file name.\n").arg(file->names().constFirst()));
            result.exitCode = 2;
            return result;
        }
    }
    result.monitor = parser.isSet(monitor);
    result.trend = parser.isSet(trend);
    result.recordFile = parser.value(record);
    result.logFile = parser.value(log);
    result.healthFile = parser.value(health);
    if (parser.isSet(logMax)) {
        bool ok = false;
        const int mb = parser.value(logMax).toInt(&ok);
        if (!ok || mb < 1 || mb > 100'000) {
            print(stderr, program +
                              QStringLiteral(": --log-max-mb takes a whole number of MiB "
                                             "from 1 to 100000, not \"") +
                              parser.value(logMax) + QStringLiteral("\"\n"));
            result.exitCode = 2;
            return result;
        }
        result.logMaxMb = mb;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int ms = parser.value(timeout).toInt(&ok);
        if (!ok || ms < 1 || ms > kLongestTimeoutMs) {
            print(stderr, program +
                              QStringLiteral(": --timeout takes a whole number of "
                                             "milliseconds from 1 to 60000, not \"") +
                              parser.value(timeout) + QStringLiteral("\"\n"));
            result.exitCode = 2;
            return result;
        }
        result.timeoutMs = ms;
    }
    return result;
}
