/*
 * Opens a new pseudo-terminal pair or an existing device and sets it raw, so binary frames pass
 * unaltered; close() releases the descriptors.
 */
#include "pty_line.h"

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Otherwise the terminal could echo bytes back or turn 0x0D into 0x0A inside a frame.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

} // namespace

bool PtyLine::create()
{
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
        return false;
    const char* name = ptsname(fd);
    if (!name)
        return false;
    devicePath = name;
    // Held open, this end also keeps the raw settings between the tool's sessions.
    keepOpen = ::open(name, O_RDWR | O_NOCTTY);
    if (keepOpen >= 0)
        makeRaw(keepOpen);
    return true;
}

bool PtyLine::open(const std::string& path)
{
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    makeRaw(fd);
    devicePath = path;
    return true;
}

void PtyLine::close()
{
    if (keepOpen >= 0)
        ::close(keepOpen);
    if (fd >= 0)
        ::close(fd);
    // A repeated close() then finds nothing to close.
    fd = keepOpen = -1;
}
