// The few socket calls the simulator makes, the same on Linux and Windows: Winsock names its
// calls as BSD does but keeps sockets apart from files (send/recv, closesocket, WSAPoll) and
// must be started once. Header only; plain C++, no Qt (the simulator has none).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>

namespace platform {

#ifdef _WIN32
using socklen = int;
constexpr int kCloseOnExec = 0; // Windows hands no socket to a child unless asked
#else
using socklen = socklen_t;
constexpr int kCloseOnExec = SOCK_CLOEXEC;
#endif

// Once before the first socket; false when the system's sockets cannot be used.
inline bool startSockets()
{
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    return true;
#endif
}

// The socket as an int, as the rest of the simulator keeps descriptors; -1 when none.
inline int socketFd(long long s)
{
#ifdef _WIN32
    return s == static_cast<long long>(INVALID_SOCKET) ? -1 : static_cast<int>(s);
#else
    return static_cast<int>(s);
#endif
}

inline void closeSocket(int fd)
{
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(fd));
#else
    ::close(fd);
#endif
}

// Waits up to `ms` for `fd` to be readable: 1 readable, 0 not yet, -1 failed.
inline int waitReadable(int fd, int ms)
{
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms);
#else
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms);
#endif
}

inline long receiveSome(int fd, void* buffer, std::size_t size)
{
#ifdef _WIN32
    return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), static_cast<int>(size), 0);
#else
    return ::read(fd, buffer, size);
#endif
}

// Writes to a connection (or, on Linux, any descriptor: the pseudo-terminal too).
inline long sendSome(int fd, const void* bytes, std::size_t size)
{
#ifdef _WIN32
    return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(bytes), static_cast<int>(size),
                  0);
#else
    return ::write(fd, bytes, size);
#endif
}

inline int acceptOne(int listening)
{
#ifdef _WIN32
    return socketFd(
        static_cast<long long>(::accept(static_cast<SOCKET>(listening), nullptr, nullptr)));
#else
    return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline int setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(static_cast<decltype(::socket(0, 0, 0))>(fd), level, name,
                        reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace platform
