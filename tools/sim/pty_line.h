// The simulator's end of the serial line: a pseudo-terminal pair it makes itself, or a device
// path it is given. Plain POSIX, shared by the simulator and the test servers.
#pragma once

#include <string>

struct PtyLine {
    int fd = -1;            // where the simulator reads requests and writes replies
    int keepOpen = -1;      // own handle on the far end, so the line outlives the tool's close
    std::string devicePath; // the path the tool opens

    // Makes a new pair; false on failure.
    bool create();
    // Serves an existing device (a real serial port or one end of a pair made elsewhere).
    bool open(const std::string& path);
    void close();
};
