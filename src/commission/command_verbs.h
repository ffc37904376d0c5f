// The commissioning verbs of the command line, for a production line or a script: no window and
// no display, one Chinese line per step on standard output as it happens (or one JSON object
// with --json, the steps then on standard error), and an exit code for each way it can end.
//   qx39m06 find   --port COM1 [--scan] [--stations 1-247]
//   qx39m06 read   --port COM1 [--baud 9600] [--station 1] [--save FILE.json]
//   qx39m06 verify FILE.json --port COM1 [--baud 9600] [--station 1]
//   qx39m06 apply  FILE.json --port COM1 [--baud 9600] [--station 1] [--new-station N]
//                  [--write-baud] [--only-differing] [--report FILE.csv]
#pragma once

#include <QStringList>

namespace commission {

// The exit codes, documented in each verb's --help and the man page.
enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 2,      // the command line itself is wrong
    kExitNoReply = 3,    // no (sound) reply, or nothing found
    kExitRefused = 4,    // the controller refused a request, or the set breaks a rule
    kExitDiffers = 5,    // a value read back is not the one written (verify: not the set's)
    kExitBadFile = 6,    // the parameter file is unusable, or an output file cannot be written
    kExitPortClosed = 7, // the port cannot be opened
    kExitStopped = 8,    // stopped by SIGINT or SIGTERM after the request in flight
    kExitLost = 9,       // the controller answered, then stopped answering midway
};

// True when the first argument names a verb, or is a word that is no option (an unknown verb):
// main() then runs it without a window, so that a mistyped verb is a usage error, no display
// needed.
bool isVerb(int argc, char* argv[]);

// Runs the verb in arguments[1] (the program name first) under a running core application,
// printing as it goes; returns the exit code.
int runVerb(const QStringList& arguments);

} // namespace commission
