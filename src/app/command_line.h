// The program's command line, parsed in one place. Options that print and exit (--help,
// --version and the listing options) are handled here and never open a window.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct CommandLine {
    // Set when the program should exit at once with this code (after printing).
    std::optional<int> exitCode;

    // The watching tools to start with the window.
    bool monitor = false; // --monitor: the traffic monitor's window
    bool trend = false;   // --trend: the humidity trend's window
    QString recordFile;   // --record FILE.csv: every decoded register reply to this file
    QString logFile;      // --log FILE: every row of the traffic monitor to this file
    QString healthFile;   // --health FILE.csv: the line's figures, a row per minute
    // --log-max-mb N: the log rotates before it grows past N MiB, keeping five files.
    std::optional<int> logMaxMb;
    // --timeout MS: a fixed reply timeout for the status line's verdicts (otherwise the line
    // time of request and reply plus a margin).
    std::optional<int> timeoutMs;
};

// Parses the arguments (program name first, the toolkit's own options already taken out).
// `quiet`: nothing is printed (and the serial devices are not listed), only the exit code
// told, for a look at whether a run would print and exit.
CommandLine parseCommandLine(const QStringList& arguments, bool quiet = false);

// True when an argument asks only for printed output (--help, --version, ...): such a run needs
// no display and no window. (main() parses every command line under a console application
// object first, so that no check waits for a display.)
bool printsAndExits(int argc, char* argv[]);
