// The requests to stop from outside the program (SIGINT from Ctrl+C, SIGTERM from kill or a
// logout, SIGHUP from a closed terminal) as one event of the program's loop, and a closed pipe
// as a failed write rather than a death (SIGPIPE ignored; so is SIGXFSZ, a file past its size
// limit). POSIX: stop_signals_posix.cpp;
// another system supplies its own (on Windows, console events).
#pragma once

#include <functional>

namespace platform {

// Puts the handlers in place at once; before the application object exists too, so that a
// request that comes while the program starts waits for the loop instead of killing it.
void catchStopSignals();

// Calls `stop` on the loop's thread with the signal's number, once for each request that came
// (also for one that came before). Needs the application object; call catchStopSignals() first.
void onStopSignal(std::function<void(int)> stop);

// The signal's name, for a line that says what stopped the program: "SIGTERM".
const char* stopSignalName(int signal);

} // namespace platform
