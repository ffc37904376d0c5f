#include "serial_line_transport.h"

#include "device_path.h"

#include <cerrno>

#ifdef Q_OS_LINUX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

SerialLineTransport::SerialLineTransport(QObject* parent) : PortTransport(parent)
{
    // Without a bound QSerialPort reads all the driver holds at each wake-up, a babbling line's
    // whole flood included.
    m_serial.setReadBufferSize(kReadChunk);
    connect(&m_serial, &QSerialPort::readyRead, this, &PortTransport::readyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &SerialLineTransport::onError);
    m_resume.setSingleShot(true);
    m_resume.setTimerType(Qt::PreciseTimer);
    connect(&m_resume, &QTimer::timeout, this, [this] {
        resume();
        emit pauseEnded();
    });
}

PortFault SerialLineTransport::open(const QString& path, const LineSettings& settings, int)
{
    m_lost = false;
    m_wakeCount = -1;
    m_pending.clear();
    // A path that exists is opened as given (symlinks included); nothing depends on the port
    // being listed by QSerialPortInfo, which leaves out pseudo-terminals.
    m_serial.setPortName(path);
    m_serial.setBaudRate(settings.baudRate);
    m_serial.setParity(settings.parity);
    m_serial.setDataBits(settings.dataBits);
    m_serial.setStopBits(settings.stopBits);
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
            return PortFault::Missing;
        case PathCheck::NotSerial:
            return PortFault::NotSerial;
        case PathCheck::NoPermission:
            return PortFault::NoPermission;
        case PathCheck::Serial:
            return mayOpen(path) ? PortFault::Busy : PortFault::NoPermission;
        }
        return PortFault::Busy;
    }
#ifdef Q_OS_LINUX
    // Requests are written here, not through QSerialPort: this notifier only runs while the
    // terminal's output buffer was full and the rest of a request waits for room.
    m_writeNotifier = new QSocketNotifier(m_serial.handle(), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { writePending(); });
#endif
    return PortFault::None;
}

void SerialLineTransport::close()
{
    resume();
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_pending.clear();
    m_serial.close();
    m_serial.clearError();
    m_wakeCount = -1;
}

bool SerialLineTransport::applySettings(const LineSettings& settings)
{
    const bool ok =
        m_serial.setBaudRate(settings.baudRate) && m_serial.setParity(settings.parity) &&
        m_serial.setDataBits(settings.dataBits) && m_serial.setStopBits(settings.stopBits);
    // QSerialPort writes the terminal's attributes anew, its own minimum read count with them.
    m_wakeCount = -1;
    return ok;
}

bool SerialLineTransport::write(const QByteArray& bytes)
{
#ifdef Q_OS_LINUX
    // A request fits the terminal's output buffer whole: written straight to it, it is on its
    // way at once, without QSerialPort switching its write notifier on and off for it (each
    // switch wakes the event loop).
    m_pending += bytes;
    return writePending();
#else
    if (m_serial.write(bytes) != bytes.size())
        return false;
    m_serial.flush();
    return true;
#endif
}

bool SerialLineTransport::writePending()
{
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(m_serial.handle());
    while (!m_pending.isEmpty() && fd >= 0) {
        errno = 0;
        const qint64 n = m_writeCall
                             ? m_writeCall(fd, m_pending.constData(), m_pending.size())
                             : qint64(::write(fd, m_pending.constData(), size_t(m_pending.size())));
        if (n > 0) {
            m_pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // The terminal's buffer is full for now (an adapter behind on a slow line): what
            // is out stays out, and the rest goes as soon as there is room.
            if (m_writeNotifier)
                m_writeNotifier->setEnabled(true);
            return true;
        }
        // Refused for good: the device is gone or broken.
        m_pending.clear();
        if (!m_lost) {
            m_lost = true;
            emit lost(PortFault::Lost);
        }
        return false;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
#endif
    return true;
}

void SerialLineTransport::discardOutput()
{
    m_pending.clear();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    m_serial.clear(QSerialPort::Output);
}

bool SerialLineTransport::setWakeCount(int count)
{
#ifdef Q_OS_LINUX
    if (count == m_wakeCount)
        return true;
    termios attributes{};
    const int fd = static_cast<int>(m_serial.handle());
    if (fd < 0 || ::tcgetattr(fd, &attributes) != 0)
        return false;
    attributes.c_cc[VMIN] = static_cast<cc_t>(count);
    attributes.c_cc[VTIME] = 0;
    ++m_terminalSets;
    if (::tcsetattr(fd, TCSANOW, &attributes) != 0)
        return false;
    m_wakeCount = count;
    return true;
#else
    Q_UNUSED(count);
    return false;
#endif
}

void SerialLineTransport::takeWaiting()
{
    resume();
#ifdef Q_OS_LINUX
    const int fd = static_cast<int>(m_serial.handle());
    int waiting = 0;
    ++m_waitingAsked;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    // Below the terminal's minimum read count the bytes do not make the port readable: lower
    // it for this one look; the port lets its own count rule again afterwards.
    if (!setWakeCount(1))
        return;
    m_serial.waitForReadyRead(0); // reads them and raises readyRead, as a wake-up would
#endif
}

void SerialLineTransport::pauseFor(int ms)
{
    if (!m_readNotifier)
        return;
    m_readNotifier->setEnabled(false);
    m_resume.start(ms);
}

void SerialLineTransport::resume()
{
    m_resume.stop();
    if (m_readNotifier && m_serial.isOpen())
        m_readNotifier->setEnabled(true);
}

void SerialLineTransport::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_serial.isOpen() || m_lost)
        return;
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
        // QSerialPort tells a read that found nothing (the bytes a wake-up announced were
        // taken by a look at the line in the same turn of the event loop) as one of these, and
        // switches its read notifier off for it. Only the device itself tells whether it is
        // gone: errno is long overwritten by the time this is called.
        if (!deviceGone()) {
            m_serial.clearError();
            if (!m_resume.isActive())
                resume();
            return;
        }
        [[fallthrough]];
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        // The device is gone or broken (a USB adapter pulled, the far end of a pseudo-terminal
        // closed). QSerialPort would repeat the error in a tight loop and still accept writes,
        // so the port closes it: the next request finds it closed and says so.
        m_lost = true;
        emit lost(PortFault::Lost);
        break;
    default:
        m_serial.clearError();
        emit lineError();
        break;
    }
}

bool SerialLineTransport::deviceGone() const
{
#ifdef Q_OS_LINUX
    pollfd device{static_cast<int>(m_serial.handle()), POLLIN, 0};
    if (device.fd < 0)
        return true;
    int ready = 0;
    do
        ready = ::poll(&device, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready < 0 || (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return true;
#endif
}
