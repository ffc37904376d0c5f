#include "tcp_rtu_transport.h"

#include "port_rules.h"

#include <QEventLoop>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

TcpRtuTransport::TcpRtuTransport(QObject* parent) : PortTransport(parent)
{
    // Without a bound the socket reads all the system holds at each wake-up, however much a
    // flooding device server sends.
    m_socket.setReadBufferSize(kReadChunk);
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { socketReadyRead(); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpRtuTransport::onSocketError);
}

TcpRtuTransport::~TcpRtuTransport()
{
    forgetState();
}

void TcpRtuTransport::forgetState()
{
#ifdef Q_OS_LINUX
    if (m_stateFd >= 0)
        ::close(m_stateFd);
#endif
    m_stateFd = -1;
}

PortFault TcpRtuTransport::open(const QString& path, const LineSettings&, int connectTimeoutMs)
{
    forgetState();
    m_lost = false;
    m_wakeCount = -1;
    const std::optional<ports::NetworkDevice> device = ports::networkDevice(path.toStdString());
    if (!device)
        return PortFault::Missing; // not an address that can be reached

    // The open answers yes or no, as for a serial device, but the window keeps painting while
    // the connection is tried, for a bounded time. Clicks wait until the answer is in: a second
    // open or a send in the middle would find a port neither open nor closed.
    m_connecting = true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&m_socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    connect(&m_socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_socket.connectToHost(QString::fromStdString(device->host), device->port);
    bound.start(connectTimeoutMs);
    if (m_socket.state() != QAbstractSocket::ConnectedState &&
        m_socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_connecting = false;

    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Each request leaves at once, not when the stack would gather more to send.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
        m_stateFd = ::fcntl(int(m_socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
#endif
        connected();
        return PortFault::None;
    }
    // Still trying when the bound ran out: timed out, whatever the socket says.
    const PortFault fault = m_socket.state() == QAbstractSocket::UnconnectedState
                                ? networkFault(m_socket.error())
                                : PortFault::TimedOut;
    m_socket.abort();
    return fault;
}

void TcpRtuTransport::close()
{
    m_socket.abort();
    m_wakeCount = -1;
    forgetState();
}

bool TcpRtuTransport::write(const QByteArray& bytes)
{
    // The socket keeps what the system cannot take yet and sends it once it can: a full send
    // buffer passes. A broken connection is reported through its error.
    if (io().write(bytes) != bytes.size())
        return false;
    m_socket.flush(); // on its way now, not at the next turn of the event loop
    return true;
}

bool TcpRtuTransport::setWakeCount(int count)
{
#ifdef Q_OS_LINUX
    if (count == m_wakeCount)
        return true;
    // The connection's low-water mark does for a device server what VMIN does for a terminal:
    // poll() reports it readable once that many bytes wait (or the far end has closed it), so
    // a reply cut into TCP segments wakes the program once.
    const int fd = static_cast<int>(m_socket.socketDescriptor());
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &count, sizeof count) != 0)
        return false;
    m_wakeCount = count;
    return true;
#else
    Q_UNUSED(count);
    return false;
#endif
}

void TcpRtuTransport::takeWaiting()
{
    // Reads what the system holds for the connection, as a wake-up would; below the low-water
    // mark the bytes would not make it readable, so it is lowered for this look.
    setWakeCount(1);
    m_socket.waitForReadyRead(0);
}

PortFault TcpRtuTransport::networkFault(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return PortFault::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return PortFault::TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return PortFault::PeerClosed;
    default:
        // No route to the host, no such host, the network down, or the connection broken on
        // the way: the host cannot be reached now.
        return PortFault::Unreachable;
    }
}

bool TcpRtuTransport::wasReset() const
{
#ifdef Q_OS_LINUX
    // Qt reads a reset (ECONNRESET) as the end of the stream and tells both as the far end
    // having closed the connection, its descriptor already closed. The connection's own state
    // still tells them apart through the copy kept of it: a peer that closed leaves it half
    // open (CLOSE_WAIT), a reset leaves it closed outright.
    const int fd = m_stateFd;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
#else
    return false;
#endif
}

void TcpRtuTransport::onSocketError(QAbstractSocket::SocketError error)
{
    // While connecting, the open itself reports the cause. A look at the connection that finds
    // nothing waiting (takeWaiting) reports a timeout: the connection is fine.
    if (m_connecting || !m_socket.isOpen() || m_lost ||
        error == QAbstractSocket::SocketTimeoutError)
        return;
    m_lost = true;
    PortFault fault = networkFault(error);
    if (fault == PortFault::PeerClosed && wasReset())
        fault = PortFault::PeerReset;
    emit lost(fault);
}
