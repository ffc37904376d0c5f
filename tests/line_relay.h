// A relay on the serial line between the window and a peer: the window opens one end of a
// pseudo-terminal pair that the relay holds, the relay opens the peer's device, and a thread
// passes the bytes both ways. On the way to the window it can pour noise onto the line, and it
// counts what went each way, so that a test can see requests, replies and the end of the noise.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class LineRelay {
public:
    // peerDevice: the device path the peer serves (the simulator prints it).
    explicit LineRelay(const QString& peerDevice)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(ptsname(m_master));
        // Held open by the relay only to ask how many bytes wait for the window.
        m_windowSide = ::open(ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        m_peer = ::open(peerDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_windowSide < 0 || m_peer < 0)
            return;
        makeRaw(m_windowSide);
        makeRaw(m_peer);
        m_thread = std::thread([this] { run(); });
    }
    ~LineRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_master, m_windowSide, m_peer}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    bool ok() const { return m_thread.joinable(); }
    // The device the window opens.
    QString path() const { return m_path; }

    // Bytes the window sent, and bytes of the peer's replies written onto the window's line
    // (counted once written, not when the relay took them from the peer).
    qint64 fromWindow() const { return m_fromWindow; }
    qint64 fromPeer() const { return m_fromPeer; }

    // Queues total bytes of noise for the window, in pieces of pieceSize bytes, one piece every
    // gapMs milliseconds (0: all at once, as fast as the window takes them). The noise is made
    // as it goes out, so that the relay, which lives in the test's process, holds no large
    // buffers of its own.
    void pourNoise(qint64 total, qint64 pieceSize, int gapMs)
    {
        std::lock_guard lock(m_mutex);
        m_pours.push_back({total, pieceSize, std::chrono::milliseconds(gapMs)});
        m_noiseLeft += total;
    }

    // Bytes on the line that the window has not taken yet.
    int windowQueued() const
    {
        int waiting = 0;
        ::ioctl(m_windowSide, FIONREAD, &waiting);
        return waiting;
    }

    // True once every byte of noise and of the replies has been written to the line, nothing
    // has been written for a moment, and the window has taken everything.
    bool drained() const
    {
        return m_noiseLeft == 0 && m_outLeft == 0 && windowQueued() == 0 &&
               std::chrono::steady_clock::now() - lastWrite() > std::chrono::milliseconds(30);
    }
    qint64 noiseLeft() const { return m_noiseLeft; }

    // True once every byte has been written to the line and nothing has been written for a
    // while, whether or not the window has taken it: a reply shorter than the receive threshold
    // may wait in the terminal, which wakes the program only once the threshold's bytes are in.
    bool quiet() const
    {
        return m_noiseLeft == 0 && m_outLeft == 0 &&
               std::chrono::steady_clock::now() - lastWrite() > std::chrono::milliseconds(60);
    }

private:
    static void makeRaw(int fd)
    {
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }

    std::chrono::steady_clock::time_point lastWrite() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastWrite;
    }

    void run()
    {
        QByteArray replies; // from the peer, on their way to the window
        qint64 pieceLeft = 0; // of the noise piece going out now
        std::chrono::milliseconds gap{0};
        auto nextPiece = std::chrono::steady_clock::now();
        char buffer[4096];
        while (!m_stop) {
            const bool writing = !replies.isEmpty() || pieceLeft > 0;
            pollfd p[2] = {{m_master, short(POLLIN | (writing ? POLLOUT : 0)), 0},
                           {m_peer, POLLIN, 0}};
            ::poll(p, 2, 2);
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0) {
                    writeAll(m_peer, buffer, n);
                    m_fromWindow += n;
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(m_peer, buffer, sizeof buffer);
                if (n > 0) {
                    replies.append(buffer, int(n));
                    // Pending from this moment: quiet() must not hold while they wait here.
                    m_outLeft = replies.size() + pieceLeft;
                }
            }
            // With a gap, each piece waits until the window has taken the one before, so that
            // every piece reaches the window by itself.
            if (pieceLeft == 0 && std::chrono::steady_clock::now() >= nextPiece &&
                (gap.count() == 0 || windowQueued() == 0)) {
                std::lock_guard lock(m_mutex);
                if (!m_pours.empty()) {
                    Pour& pour = m_pours.front();
                    pieceLeft = std::min(pour.piece, pour.left);
                    pour.left -= pieceLeft;
                    gap = pour.gap;
                    if (pour.left == 0)
                        m_pours.pop_front();
                }
            }
            if (!replies.isEmpty()) {
                const ssize_t n = ::write(m_master, replies.constData(), size_t(replies.size()));
                if (n > 0) {
                    replies.remove(0, int(n));
                    wrote();
                    m_fromPeer += n;
                }
            } else if (pieceLeft > 0) {
                const auto size = std::size_t(std::min<qint64>(pieceLeft, sizeof buffer));
                for (std::size_t i = 0; i < size; ++i) {
                    m_noise = m_noise * 1103515245u + 12345u;
                    buffer[i] = static_cast<char>(m_noise >> 16);
                }
                const ssize_t n = ::write(m_master, buffer, size);
                if (n > 0) {
                    pieceLeft -= n;
                    m_noiseLeft -= n;
                    wrote();
                    if (pieceLeft == 0)
                        nextPiece = std::chrono::steady_clock::now() + gap;
                }
            }
            m_outLeft = replies.size() + pieceLeft;
        }
    }

    void wrote()
    {
        std::lock_guard lock(m_mutex);
        m_lastWrite = std::chrono::steady_clock::now();
    }

    // Until written, the relay is told to stop, or the peer is gone (its end closed).
    void writeAll(int fd, const char* data, ssize_t n)
    {
        while (n > 0 && !m_stop) {
            const ssize_t w = ::write(fd, data, size_t(n));
            if (w > 0) {
                data += w;
                n -= w;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    }

    int m_master = -1;
    int m_windowSide = -1;
    int m_peer = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_fromWindow{0};
    std::atomic<qint64> m_fromPeer{0};
    std::atomic<qint64> m_noiseLeft{0};
    std::atomic<qint64> m_outLeft{0};

    struct Pour {
        qint64 left;
        qint64 piece;
        std::chrono::milliseconds gap;
    };
    mutable std::mutex m_mutex;
    std::deque<Pour> m_pours;
    std::chrono::steady_clock::time_point m_lastWrite{};
    std::uint32_t m_noise = 0x2545F491u; // used by the relay's thread only
};
