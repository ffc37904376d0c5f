// A device server on the loopback address for a peer on a serial line: it listens on a free
// port, takes one connection at a time (a newer one replaces the one before, as a device server
// does when a master reconnects) and passes the bytes between it and the peer's device unchanged:
// RTU over TCP. It runs on a thread of its own, so that the test may wait on a program it runs.
// Told to, it babbles as a faulty device server does: it floods the connection at loopback
// speed with bytes no request asked for, as fast as the master takes them, whatever the test's
// own event loop does.
#pragma once

#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
        // Bytes that are no frame of any station: station 0xF7 and a function code no
        // controller knows.
        m_babble.assign(64 * 1024, char(0xF7));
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

    // Babbles: a burst of `bytes` at once, then a stream for `ms` (and at most `atMost` bytes
    // in all, whatever the machine's speed).
    void flood(qint64 bytes, qint64 ms, qint64 atMost = 4LL * 1024 * 1024 * 1024)
    {
        m_streamMs = ms;
        m_atMost = atMost;
        m_burstLeft = bytes;
        m_flooding = true;
    }
    bool flooding() const { return m_flooding; }
    qint64 babbled() const { return m_babbled; }
    // How many requests reached the peer, and the longest time between two of them since the
    // last reset.
    int requests() const { return m_requests; }
    qint64 longestGapMs() const { return m_longestGapMs; }
    void resetGap() { m_resetGap = true; }

private:
    using Clock = std::chrono::steady_clock;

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

    void noteRequest()
    {
        const Clock::time_point now = Clock::now();
        if (m_resetGap.exchange(false))
            m_longestGapMs = 0;
        else if (m_requests > 0)
            m_longestGapMs = std::max<qint64>(
                m_longestGapMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastRequest).count());
        m_lastRequest = now;
        ++m_requests;
    }

    // A chunk of the babble, while it lasts.
    void babble(int connection, Clock::time_point& streamStart, bool& streaming)
    {
        qint64 want = qint64(m_babble.size());
        if (m_burstLeft > 0)
            want = std::min(want, qint64(m_burstLeft));
        const ssize_t n = ::write(connection, m_babble.data(), size_t(want));
        if (n > 0) {
            m_babbled += n;
            if (m_burstLeft > 0)
                m_burstLeft -= n;
        }
        if (m_burstLeft > 0)
            return;
        if (!streaming) {
            streaming = true;
            streamStart = Clock::now();
        }
        const auto streamed = std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - streamStart);
        if (streamed.count() >= m_streamMs || m_babbled >= m_atMost) {
            streaming = false;
            m_flooding = false;
        }
    }

    void run()
    {
        int connection = -1;
        char buffer[512];
        Clock::time_point streamStart;
        bool streaming = false;
        while (!m_stop) {
            const bool babbling = connection >= 0 && m_flooding;
            pollfd fds[3] = {{m_listening, POLLIN, 0},
                             {m_line, POLLIN, 0},
                             {connection, short(POLLIN | (babbling ? POLLOUT : 0)), 0}};
            if (::poll(fds, connection >= 0 ? 3 : 2, 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int accepted = ::accept(m_listening, nullptr, nullptr);
                if (accepted >= 0) {
                    if (connection >= 0)
                        ::close(connection);
                    // Not blocking: a babble is written as far as the master takes it.
                    ::fcntl(accepted, F_SETFL, ::fcntl(accepted, F_GETFL) | O_NONBLOCK);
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
            if (connection < 0)
                continue;
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(connection);
                    connection = -1;
                    continue;
                }
                if (n > 0) {
                    noteRequest();
                    writeAll(m_line, buffer, n);
                }
            }
            if (babbling && (fds[2].revents & POLLOUT))
                babble(connection, streamStart, streaming);
        }
        if (connection >= 0)
            ::close(connection);
    }

    int m_line = -1;
    int m_listening = -1;
    QString m_address;
    std::vector<char> m_babble;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flooding{false};
    std::atomic<qint64> m_burstLeft{0};
    std::atomic<qint64> m_streamMs{0};
    std::atomic<qint64> m_atMost{0};
    std::atomic<qint64> m_babbled{0};
    std::atomic<int> m_requests{0};
    std::atomic<qint64> m_longestGapMs{0};
    std::atomic<bool> m_resetGap{false};
    Clock::time_point m_lastRequest;
    std::thread m_thread;
};
