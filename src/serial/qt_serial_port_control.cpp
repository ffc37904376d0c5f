#include "qt_serial_port_control.h"

#include <QDateTime>

#include "device_path.h"
#include "port_names.h"

#include <QEventLoop>
#include <QScopedValueRollback>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

std::optional<LineSettings> parseLineSettings(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;

    LineSettings s;
    bool ok = false;
    s.baudRate = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baudRate <= 0)
        return std::nullopt;

    const QString parity = parts[1].trimmed().toUpper();
    if (parity == QLatin1String("N"))
        s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("E"))
        s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("O"))
        s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("M"))
        s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("S"))
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = static_cast<QSerialPort::DataBits>(data);

    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

QtSerialPortControl::QtSerialPortControl(QObject* parent) : SerialPort(parent)
{
    connect(&m_serial, &QSerialPort::readyRead, this, &QtSerialPortControl::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtSerialPortControl::onError);
    connect(&m_tap, &LineTap::watchingChanged, this, &QtSerialPortControl::updateWakeCount);
    connect(&m_socket, &QTcpSocket::readyRead, this, &QtSerialPortControl::onSocketReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &QtSerialPortControl::onSocketError);
    connect(&m_gateway, &GatewayDevice::readyRead, this, &QtSerialPortControl::onReadyRead);
    m_replyDue.setSingleShot(true);
    m_replyDue.setTimerType(Qt::PreciseTimer);
    connect(&m_replyDue, &QTimer::timeout, this, &QtSerialPortControl::resumeReading);
}

bool QtSerialPortControl::writeStraight(const QByteArray& bytes)
{
#ifdef Q_OS_LINUX
    // A request fits the terminal's output buffer whole: written straight to it, it is on its
    // way at once, without QSerialPort switching its write notifier on and off for it (each
    // switch wakes the event loop). Anything else (a buffer with bytes still queued, a short
    // write, an error) goes through QSerialPort, which reports what went wrong.
    if (m_backend != Backend::Serial || m_serial.bytesToWrite() > 0)
        return false;
    const int fd = static_cast<int>(m_serial.handle());
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    if (written == bytes.size())
        return true;
    if (written > 0) {
        // The rest goes the usual way (QSerialPort reports a failure); what is out stays out.
        m_serial.write(bytes.mid(written));
        m_serial.flush();
        return true;
    }
    return false;
#else
    Q_UNUSED(bytes);
    return false;
#endif
}

void QtSerialPortControl::pauseUntilReplyDue(qsizetype requestBytes)
{
    // Only on a quiet line: the last requests each brought their reply and nothing else. Noise,
    // or a reply that did not come, is read as it arrives, as without the pause, until the
    // line has been quiet for a while again.
    constexpr int kQuietRequests = 20;
    if (m_receivedSinceRequest == m_replyExpected)
        m_quietRequests = std::min(m_quietRequests + 1, kQuietRequests);
    else
        m_quietRequests = 0;
    m_receivedSinceRequest = 0;
    m_replyExpected = m_rThreshold;
    if (m_quietRequests < kQuietRequests || m_backend != Backend::Serial || !m_readNotifier ||
        m_rThreshold <= 1 || m_tap.isWatched() || m_serial.bytesAvailable() > 0)
        return;
    constexpr qint64 kBitsPerByte = 10;
    const qint64 bits = (requestBytes + m_rThreshold) * kBitsPerByte;
    const int dueMs = int(bits * 1000 / m_settings.baudRate); // rounded down: never late
    if (dueMs < 2)
        return; // too short to be worth a timer
    m_readNotifier->setEnabled(false);
    m_replyDue.start(dueMs);
    ++m_pausedRequests;
}

void QtSerialPortControl::resumeReading()
{
    m_replyDue.stop();
    if (m_readNotifier && m_serial.isOpen())
        m_readNotifier->setEnabled(true);
}

bool QtSerialPortControl::isNetwork() const
{
    return ports::looksLikeNetworkDevice(devicePath().toStdString());
}

void QtSerialPortControl::setRThreshold(int n)
{
    resumeReading();
    m_rThreshold = n;
    updateWakeCount();
}

void QtSerialPortControl::updateWakeCount()
{
#ifdef Q_OS_LINUX
    // Whoever watches the line sees each byte as it comes, a reply's too.
    if (m_tap.isWatched())
        resumeReading();
    // A gateway's responses are whole only once their header has been read: they wake the
    // port once each anyway (GatewayDevice::pull).
    if (!portOpen() || m_backend == Backend::ModbusTcp)
        return;
    // With no threshold nobody is woken: the count stays as it is, so that a request's reset
    // and its new threshold, a moment apart, do not set the terminal twice for nothing.
    if (m_rThreshold <= 0 && !m_tap.isWatched())
        return;
    // With VTIME 0, the terminal reports bytes to poll() only once VMIN of them wait. A reply
    // then wakes the program once instead of once per byte (or per few bytes, as a USB adapter
    // or the line's speed hands them over). The monitor must see every byte as it comes, so
    // while anyone watches the tap the count stays 1.
    int wanted = 1;
    if (m_rThreshold > 1 && !m_tap.isWatched()) {
        const qint64 missing = m_rThreshold - m_io->bytesAvailable();
        wanted = static_cast<int>(std::clamp<qint64>(missing, 1, 255));
    }
    if (wanted == m_wakeCount)
        return;
    if (m_backend == Backend::RtuOverTcp) {
        // The connection's low-water mark does for a device server what VMIN does for a
        // terminal: poll() reports it readable once that many bytes wait (or the far end has
        // closed it), so a reply cut into TCP segments wakes the program once.
        const int fd = static_cast<int>(m_socket.socketDescriptor());
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) == 0)
            m_wakeCount = wanted;
        return;
    }
    termios attributes{};
    const int fd = static_cast<int>(m_serial.handle());
    if (fd < 0 || ::tcgetattr(fd, &attributes) != 0)
        return;
    attributes.c_cc[VMIN] = static_cast<cc_t>(wanted);
    attributes.c_cc[VTIME] = 0;
    ++m_terminalSets;
    if (::tcsetattr(fd, TCSANOW, &attributes) == 0)
        m_wakeCount = wanted;
#endif
}

QString QtSerialPortControl::devicePath() const
{
    return m_devicePath.isEmpty() ? portDevice(m_commPort) : m_devicePath;
}

bool QtSerialPortControl::setDevicePath(const QString& path)
{
    if (m_io->isOpen() || m_connecting)
        return false;
    if (path != m_devicePath) {
        m_devicePath = path;
        emit statusChanged();
    }
    return true;
}

bool QtSerialPortControl::setCommPort(int port)
{
    if (m_io->isOpen() || m_connecting || port < 1)
        return false;
    if (port != m_commPort) {
        m_commPort = port;
        emit statusChanged();
    }
    return true;
}

void QtSerialPortControl::setFault(Fault fault)
{
    m_fault = fault;
    emit statusChanged();
}

bool QtSerialPortControl::setSettings(const QString& settings)
{
    const std::optional<LineSettings> parsed = parseLineSettings(settings);
    if (!parsed)
        return false;
    const bool baudChanged = parsed->baudRate != m_settings.baudRate;
    m_settings = *parsed;
    if (baudChanged)
        emit statusChanged();
    if (portOpen() && m_backend == Backend::Serial) {
        const bool ok =
            m_serial.setBaudRate(m_settings.baudRate) && m_serial.setParity(m_settings.parity) &&
            m_serial.setDataBits(m_settings.dataBits) && m_serial.setStopBits(m_settings.stopBits);
        // QSerialPort writes the terminal's attributes anew, its own minimum read count with them.
        m_wakeCount = -1;
        updateWakeCount();
        return ok;
    }
    return true;
}

bool QtSerialPortControl::setPortOpen(bool open)
{
    if (m_connecting)
        return false; // an open is waiting for its connection
    if (!open) {
        closeDevice();
        m_tapSeen = 0;
        m_wakeCount = -1;
        m_lost = false;
        ++m_session;
        setFault(Fault::None);
        return true;
    }
    if (m_io->isOpen()) {
        if (!m_lost)
            return false; // already open
        closeDevice();
    }
    m_tapSeen = 0;
    m_wakeCount = -1;
    m_lost = false;
    ++m_session;

    const QString path = devicePath();
    if (ports::looksLikeNetworkDevice(path.toStdString()))
        return openNetwork(path);
    m_backend = Backend::Serial;
    m_io = &m_serial;
    // A path that exists is opened as given (symlinks included); nothing depends on the port
    // being listed by QSerialPortInfo, which leaves out pseudo-terminals.
    m_serial.setPortName(path);
    m_serial.setBaudRate(m_settings.baudRate);
    m_serial.setParity(m_settings.parity);
    m_serial.setDataBits(m_settings.dataBits);
    m_serial.setStopBits(m_settings.stopBits);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    const bool opened = m_serial.open(QIODevice::ReadWrite);
    // QSerialPort's read notifier, made by the open: paused while a reply cannot be whole.
    m_readNotifier.clear();
    for (QSocketNotifier* n : m_serial.findChildren<QSocketNotifier*>())
        if (n->type() == QSocketNotifier::Read)
            m_readNotifier = n;
    if (!opened) {
        // The window only says that the port is taken; when the cause is a missing group
        // membership or a path that is no serial device, standard error says so.
        if (m_serial.error() == QSerialPort::PermissionError)
            reportPermissionProblem(path);
        else
            reportOpenProblem(path);
        m_serial.clearError();
        // QSerialPort tells a missing device, but reports a device held by another program
        // and one this user may not open alike; the path itself tells them apart.
        switch (checkDevicePath(path)) {
        case PathCheck::Missing:
            setFault(Fault::Missing);
            break;
        case PathCheck::NotSerial:
            setFault(Fault::NotSerial);
            break;
        case PathCheck::NoPermission:
            setFault(Fault::NoPermission);
            break;
        case PathCheck::Serial:
            setFault(mayOpen(path) ? Fault::Busy : Fault::NoPermission);
            break;
        }
        return false;
    }
    updateWakeCount();
    setFault(Fault::None);
    return true;
}

bool QtSerialPortControl::portOpen() const
{
    return m_io->isOpen() && !m_lost && !m_connecting;
}

void QtSerialPortControl::closeDevice()
{
    resumeReading();
    m_gateway.close();
    m_socket.abort();
    m_serial.close();
    m_serial.clearError();
}

bool QtSerialPortControl::openNetwork(const QString& path)
{
    const std::optional<ports::NetworkDevice> device = ports::networkDevice(path.toStdString());
    if (!device) {
        setFault(Fault::Missing); // not an address that can be reached
        return false;
    }
    const bool gateway = device->kind == ports::NetworkDevice::Kind::ModbusTcp;
    m_backend = gateway ? Backend::ModbusTcp : Backend::RtuOverTcp;
    m_io = gateway ? static_cast<QIODevice*>(&m_gateway) : &m_socket;

    // The open answers yes or no, as for a serial device, but the window keeps painting while
    // the connection is tried, for a bounded time. Clicks wait until the answer is in: a second
    // open or a send in the middle would find a port neither open nor closed.
    m_connecting = true;
    emit statusChanged();
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&m_socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    connect(&m_socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    m_socket.connectToHost(QString::fromStdString(device->host), device->port);
    bound.start(m_connectTimeoutMs);
    if (m_socket.state() != QAbstractSocket::ConnectedState &&
        m_socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_connecting = false;

    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Each request leaves at once, not when the stack would gather more to send.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (gateway)
            m_gateway.open(QIODevice::ReadWrite);
        updateWakeCount();
        setFault(Fault::None);
        return true;
    }
    // Still trying when the bound ran out: timed out, whatever the socket says.
    const Fault fault = m_socket.state() == QAbstractSocket::UnconnectedState
                            ? networkFault(m_socket.error())
                            : Fault::TimedOut;
    m_socket.abort();
    setFault(fault);
    return false;
}

QtSerialPortControl::Fault QtSerialPortControl::networkFault(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return Fault::Refused;
    case QAbstractSocket::SocketTimeoutError:
        return Fault::TimedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return Fault::PeerClosed;
    default:
        // No route to the host, no such host, the network down, or the connection broken on
        // the way: the host cannot be reached now.
        return Fault::Unreachable;
    }
}

void QtSerialPortControl::onSocketReadyRead()
{
    if (m_backend == Backend::ModbusTcp)
        m_gateway.pull(); // raises the gateway's readyRead once a reply is whole
    else if (m_backend == Backend::RtuOverTcp)
        onReadyRead();
}

void QtSerialPortControl::onSocketError(QAbstractSocket::SocketError error)
{
    // While connecting, the open itself reports the cause. A look at the connection that finds
    // nothing waiting (takeWaiting) reports a timeout: the connection is fine.
    if (m_connecting || m_backend == Backend::Serial || !m_socket.isOpen() || m_lost ||
        error == QAbstractSocket::SocketTimeoutError)
        return;
    lose(networkFault(error));
}

void QtSerialPortControl::lose(Fault fault)
{
    m_lost = true;
    QMetaObject::invokeMethod(
        this,
        [this, fault, session = m_session] {
            // Unless the port has been closed or opened anew in the meantime.
            if (session == m_session) {
                closeDevice();
                m_tapSeen = 0;
                setFault(fault);
            }
            raise(comEventError);
        },
        Qt::QueuedConnection);
}

void QtSerialPortControl::setInBufferCount(int count)
{
    if (count != 0 || !portOpen())
        return;
    resumeReading();
    // Nothing is thrown away unseen: the bytes still in the driver (a reply too short to have
    // woken the program, a late one) are read and handed to the tap first, so that the request
    // they answer is judged with them, whoever watches. Then they are dropped.
    // Within a wake-up the driver has just been read dry (QSerialPort reads all it holds, its
    // buffer being unbounded): asking it again would only cost a system call per reply.
    if (!(m_inWakeUp && m_backend == Backend::Serial)) {
        m_draining = true;
        takeWaiting();
        m_draining = false;
    }
    tapReceived();
    m_io->readAll();
    m_tapSeen = 0;
    updateWakeCount();
}

void QtSerialPortControl::setOutBufferCount(int count)
{
    if (count == 0 && portOpen() && m_backend == Backend::Serial)
        m_serial.clear(QSerialPort::Output);
}

bool QtSerialPortControl::output(const QByteArray& bytes)
{
    if (!portOpen())
        return false;
    // A reply's time counts from here: the program may be kept from running again for a while
    // once the bytes are on their way, and the controller's answer does not wait for it.
    const qint64 sentMs = QDateTime::currentMSecsSinceEpoch();
    if (!writeStraight(bytes)) {
        if (m_io->write(bytes) != bytes.size())
            return false;
        // On the line now, not at the next turn of the event loop.
        if (m_backend == Backend::Serial)
            m_serial.flush();
        else
            m_socket.flush();
    }
    if (m_stripEcho)
        m_echo = bytes;
    if (m_tap.isListened())
        m_tap.noteSent(bytes, sentMs);
    pauseUntilReplyDue(bytes.size());
    return true;
}

QByteArray QtSerialPortControl::input()
{
    if (!portOpen())
        return {};
    resumeReading();
    const QByteArray taken = m_inputLen > 0 ? m_io->read(m_inputLen) : m_io->readAll();
    m_tapSeen = std::max<qint64>(0, m_tapSeen - taken.size());
    updateWakeCount();
    return taken;
}

void QtSerialPortControl::takeWaiting()
{
    if (!portOpen())
        return;
    resumeReading();
    if (m_backend != Backend::Serial) {
        // Reads what the system holds for the connection, as a wake-up would; below the
        // low-water mark the bytes would not make it readable, so it is lowered for this look.
#ifdef Q_OS_LINUX
        if (m_backend == Backend::RtuOverTcp && m_wakeCount != 1) {
            const int one = 1;
            const int fd = static_cast<int>(m_socket.socketDescriptor());
            if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one) == 0)
                m_wakeCount = 1;
        }
#endif
        m_socket.waitForReadyRead(0);
        updateWakeCount();
        return;
    }
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(m_serial.handle());
    int waiting = 0;
    ++m_waitingAsked;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    // Below the terminal's minimum read count the bytes do not make the port readable: lower
    // it for this one look, then let the threshold rule again.
    termios attributes{};
    if (::tcgetattr(fd, &attributes) != 0)
        return;
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    ++m_terminalSets;
    if (::tcsetattr(fd, TCSANOW, &attributes) != 0)
        return;
    m_wakeCount = 1;
    m_serial.waitForReadyRead(0); // reads them and runs onReadyRead, as a wake-up would
    updateWakeCount();
#endif
}

void QtSerialPortControl::raise(int kind)
{
    m_event = kind;
    emit onComm();
}

void QtSerialPortControl::tapReceived()
{
    const qint64 waiting = m_io->bytesAvailable();
    if (waiting > m_tapSeen) {
        m_receivedSinceRequest += waiting - m_tapSeen;
        if (m_tap.isListened())
            m_tap.noteReceived(m_io->peek(waiting).mid(m_tapSeen));
    }
    m_tapSeen = waiting;
}

void QtSerialPortControl::setStripEcho(bool on)
{
    m_stripEcho = on;
    m_echo.clear();
}

void QtSerialPortControl::dropEcho()
{
    // Nothing of it has been taken or shown: it is the first thing after the request.
    if (m_echo.isEmpty() || m_tapSeen != 0)
        return;
    const QByteArray waiting = m_io->peek(std::min<qint64>(m_io->bytesAvailable(), m_echo.size()));
    if (!m_echo.startsWith(waiting)) {
        m_echo.clear(); // no echo this time: the bytes are the controller's
        return;
    }
    m_io->skip(waiting.size());
    m_echo.remove(0, waiting.size());
}

void QtSerialPortControl::onReadyRead()
{
    ++m_wakeUps;
    const QScopedValueRollback inWakeUp(m_inWakeUp, true);
    dropEcho();
    tapReceived();
    if (m_lost || m_rThreshold <= 0 || m_draining)
        return;
    if (m_io->bytesAvailable() >= m_rThreshold)
        raise(comEvReceive);
    else
        updateWakeCount(); // wake again when the rest has come
}

void QtSerialPortControl::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_serial.isOpen() || m_lost)
        return;
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
    case QSerialPort::UnknownError:
        // The device is gone or broken (a USB adapter pulled, the far end of a pseudo-terminal
        // closed). QSerialPort would repeat the error in a tight loop and still accept writes,
        // so the port is closed: the next request finds it closed and says so. The close runs
        // from the event loop, outside QSerialPort's own notification.
        lose(Fault::Lost);
        break;
    default:
        m_serial.clearError();
        raise(comEventError);
        break;
    }
}
