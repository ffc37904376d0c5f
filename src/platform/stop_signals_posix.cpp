#include "stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler only writes the signal's number down this pair: nothing else is safe in it.
int g_pair[2] = {-1, -1};

void note(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pair[1], &byte, 1);
}

} // namespace

void catchStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    // A file grown past the size limit a service manager set is a failed write, told as such.
    std::signal(SIGXFSZ, SIG_IGN);
    if (g_pair[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pair) != 0)
        return;
    ::fcntl(g_pair[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pair[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void onStopSignal(std::function<void(int)> stop)
{
    if (g_pair[0] < 0 || !QCoreApplication::instance())
        return;
    auto* notifier =
        new QSocketNotifier(g_pair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
        char byte = 0;
        while (::read(g_pair[0], &byte, 1) == 1)
            stop(byte);
    });
}

const char* stopSignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "?";
    }
}

} // namespace platform
