// bench_line_tap: the serial line between two masters and one controller, watched.
//
// Makes three pseudo-terminal pairs and prints the three device paths on one line:
//   <first master's device> <second master's device> <controller's device>
// The controller (qx39m06-sim --device ...) serves the third; the two masters (the tool and a
// command-line master, taking turns) open the first two. Every byte a master sends goes on to
// the controller at once, and the controller's bytes go back to the master that sent the last
// request, byte by byte as they come, so the line keeps the controller's timing.
//
// For each master the tap counts cycles: a request (8 bytes), whether anything came back before
// the master's next request, and whether that was a good reply: the length that the request
// asks for (5 + 2 x count for a register read, 8 for a write's echo), the request's address and
// function, and a correct CRC. Commands on standard input, one a line:
//   stats   prints "<requests> <answered> <good> <line ns>" for the first master, then the same
//           for the second, then the nanoseconds since the last byte on the line; line ns is
//           the time from request to last reply byte, summed over the good replies
// With BENCH_TAP_LOG set in its environment, the tap logs every judged cycle on standard error.
//   reset   readies both master devices for the next program: clears the exclusive mode that a
//           master set and left behind when it was killed, and discards replies that came after
//           it was gone (the tap's own handle keeps the devices from ever being closed, so
//           neither would go away by itself)
//   quit    ends the tap

#include "modbus/request_frame.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// One pseudo-terminal pair. The tap keeps the device end open as well, raw, so that a program
// opening and closing it never leaves the tap's end hung up.
struct Pair {
    int fd = -1;
    int deviceEnd = -1;
    std::string path;

    bool create()
    {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || !ptsname(fd))
            return false;
        path = ptsname(fd);
        deviceEnd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (deviceEnd < 0)
            return false;
        termios t{};
        tcgetattr(deviceEnd, &t);
        cfmakeraw(&t);
        tcsetattr(deviceEnd, TCSANOW, &t);
        return true;
    }
};

struct Master {
    Pair pair;
    Bytes request; // bytes of the request being received
    Bytes lastRequest;
    Bytes reply;
    bool pending = false; // a request is out and its cycle not yet judged
    long long requestTime = 0;
    long long replyStart = 0; // when the reply's first byte went out to the master
    long long replyEnd = 0;   // when the reply's last byte so far went out to the master
    long long requests = 0;
    long long answered = 0;
    long long good = 0;
    long long goodLineNs = 0; // request to last reply byte, summed over the good replies

    void judge()
    {
        if (!pending)
            return;
        pending = false;
        const unsigned function = lastRequest[1];
        const std::size_t expected =
            function == 0x03 || function == 0x04 ? 5u + 2u * lastRequest[5] : 8u;
        const bool ok = reply.size() == expected && reply[0] == lastRequest[0] &&
                        reply[1] == function && modbus::crc16(reply) == 0;
        if (std::getenv("BENCH_TAP_LOG"))
            std::fprintf(stderr,
                         "%.3f %s %zu bytes of %zu, first after %.2f ms, last after %.2f ms\n",
                         double(requestTime) / 1e9, ok ? "good" : "BAD ", reply.size(), expected,
                         reply.empty() ? 0.0 : double(replyStart - requestTime) / 1e6,
                         reply.empty() ? 0.0 : double(replyEnd - requestTime) / 1e6);
        if (reply.empty())
            return;
        ++answered;
        if (ok) {
            ++good;
            goodLineNs += replyEnd - requestTime;
        }
    }

    void received(const std::uint8_t* bytes, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            request.push_back(bytes[i]);
            if (request.size() == 8) {
                judge();
                lastRequest = request;
                request.clear();
                reply.clear();
                pending = true;
                requestTime = nowNs();
                ++requests;
            }
        }
    }
};

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w <= 0)
            return false;
        bytes += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

int main()
{
    std::array<Master, 2> masters;
    Pair controller;
    for (Master& m : masters)
        if (!m.pair.create())
            return std::perror("bench_line_tap"), 1;
    if (!controller.create())
        return std::perror("bench_line_tap"), 1;
    std::printf("%s %s %s\n", masters[0].pair.path.c_str(), masters[1].pair.path.c_str(),
                controller.path.c_str());
    std::fflush(stdout);

    Master* talking = &masters[0];
    long long lastByte = nowNs();
    std::string command;
    for (;;) {
        std::array<pollfd, 4> p{{{masters[0].pair.fd, POLLIN, 0},
                                 {masters[1].pair.fd, POLLIN, 0},
                                 {controller.fd, POLLIN, 0},
                                 {STDIN_FILENO, POLLIN, 0}}};
        if (::poll(p.data(), p.size(), -1) < 0)
            continue;
        for (int i = 0; i < 3; ++i) {
            // The tap holds every device end itself, so these mean a broken line: stop rather
            // than spin (the tap may run at real-time priority).
            if (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                std::fputs("bench_line_tap: a line broke\n", stderr);
                return 1;
            }
        }
        std::uint8_t buffer[512];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            lastByte = nowNs();
            talking = &masters[i];
            talking->received(buffer, std::size_t(n));
            writeAll(controller.fd, buffer, std::size_t(n));
        }
        if (p[2].revents & POLLIN) {
            const ssize_t n = ::read(controller.fd, buffer, sizeof buffer);
            if (n > 0) {
                lastByte = nowNs();
                if (talking->reply.empty())
                    talking->replyStart = nowNs();
                talking->reply.insert(talking->reply.end(), buffer, buffer + n);
                writeAll(talking->pair.fd, buffer, std::size_t(n));
                talking->replyEnd = nowNs();
            }
        }
        if (p[3].revents & (POLLIN | POLLHUP)) {
            if (!std::getline(std::cin, command) || command == "quit")
                return 0;
            if (command == "stats") {
                for (const Master& m : masters)
                    std::printf("%lld %lld %lld %lld ", m.requests, m.answered, m.good,
                                m.goodLineNs);
                std::printf("%lld\n", nowNs() - lastByte);
                std::fflush(stdout);
            } else if (command == "reset") {
                for (const Master& m : masters) {
                    ::ioctl(m.pair.deviceEnd, TIOCNXCL);
                    tcflush(m.pair.deviceEnd, TCIFLUSH);
                }
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    }
}
