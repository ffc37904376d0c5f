// bench_first_frame PROGRAM [ARGUMENTS...]
//
// Starts PROGRAM on the X display and waits for the first damage (the first drawing) on any
// top-level window it creates. Prints one line and stops the program:
//   frame_ms=<exec to first frame> cpu_ms=<program's CPU time by then> hwm_kib=<peak resident>
// The window is watched through the X Damage extension, which the server reports the moment the
// program's first picture lands in the window, so no polling is involved.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long statusKib(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Windows can vanish between their creation and our request for their damage; that is no error.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fputs("usage: bench_first_frame PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("bench_first_frame: cannot open the display\n", stderr);
        return 1;
    }
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fputs("bench_first_frame: the X server has no Damage extension\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = seconds(CLOCK_MONOTONIC);
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "bench_first_frame: cannot run %s: %s\n", argv[1],
                     std::strerror(errno));
        _exit(127);
    }
    clockid_t childClock{};
    if (child < 0 || clock_getcpuclockid(child, &childClock) != 0) {
        std::perror("bench_first_frame");
        return 1;
    }

    double frame = -1;
    double cpu = -1;
    long hwm = -1;
    const double deadline = start + 60;
    while (frame < 0 && seconds(CLOCK_MONOTONIC) < deadline) {
        if (XPending(display) == 0) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 100);
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::fputs("bench_first_frame: the program ended before drawing\n", stderr);
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            // Asked for before the window can be mapped, so its first drawing cannot be missed.
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            XFlush(display);
        } else if (event.type == damageEvent + XDamageNotify) {
            frame = seconds(CLOCK_MONOTONIC) - start;
            cpu = seconds(childClock);
            hwm = statusKib(child, "VmHWM");
        }
    }

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    XCloseDisplay(display);
    if (frame < 0) {
        std::fputs("bench_first_frame: no frame within 60 s\n", stderr);
        return 1;
    }
    std::printf("frame_ms=%.2f cpu_ms=%.2f hwm_kib=%ld\n", frame * 1e3, cpu * 1e3, hwm);
    return 0;
}
