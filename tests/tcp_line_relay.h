// A device server on the loopback address for a peer on a serial line: it listens on a free
// port, takes one connection at a time (a newer one replaces the one before, as a device server
// does when a master reconnects) and passes the bytes between it and the peer's device unchanged:
// RTU over TCP. It runs on a thread of its own, so that the test may wait on a program it runs.
#pragma once

#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class TcpLineRelay {
public:
    // peerDevice: the device path the peer serves (it prints it on its first line).
    explicit TcpLineRelay(const QString& peerDevice)
    {
        m_line = ::open(peerDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        m_listening = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_line < 0 || m_listening < 0)
            return;
        termios attributes{};
        if (::tcgetattr(m_line, &attributes) == 0) {
            ::cfmakeraw(&attributes);
            ::tcsetattr(m_line, TCSANOW, &attributes);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listening, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listening, 4) != 0 ||
            ::getsockname(m_listening, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_address = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
        m_thread = std::thread([this] { run(); });
    }
    ~TcpLineRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_line, m_listening})
            if (fd >= 0)
                ::close(fd);
    }
    TcpLineRelay(const TcpLineRelay&) = delete;
    TcpLineRelay& operator=(const TcpLineRelay&) = delete;

    bool ok() const { return m_thread.joinable(); }
    // The address a master connects to: "tcp://127.0.0.1:PORT".
    QString address() const { return m_address; }

private:
    // Writes all of it, waiting while the other side is full.
    static bool writeAll(int fd, const char* data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size_t(size));
            if (n < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
                continue;
            }
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    void run()
    {
        int connection = -1;
        char buffer[512];
        while (!m_stop) {
            pollfd fds[3] = {{m_listening, POLLIN, 0}, {m_line, POLLIN, 0}, {connection, POLLIN, 0}};
            if (::poll(fds, connection >= 0 ? 3 : 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int accepted = ::accept(m_listening, nullptr, nullptr);
                if (accepted >= 0) {
                    if (connection >= 0)
                        ::close(connection);
                    connection = accepted;
                    continue; // the new one is polled from the next round on
                }
            }
            if (fds[1].revents & POLLIN) {
                // A reply with no master connected is lost, as on a device server.
                const ssize_t n = ::read(m_line, buffer, sizeof buffer);
                if (n > 0 && connection >= 0 && !writeAll(connection, buffer, n)) {
                    ::close(connection);
                    connection = -1;
                }
            }
            if (connection >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(connection);
                    connection = -1;
                } else {
                    writeAll(m_line, buffer, n);
                }
            }
        }
        if (connection >= 0)
            ::close(connection);
    }

    int m_line = -1;
    int m_listening = -1;
    QString m_address;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
