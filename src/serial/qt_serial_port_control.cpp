#include "qt_serial_port_control.h"

#include <QDateTime>

#include "device_path.h"
#include "port_names.h"

#include <QStringList>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/ioctl.h>
#include <termios.h>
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
}

void QtSerialPortControl::setRThreshold(int n)
{
    m_rThreshold = n;
    updateWakeCount();
}

void QtSerialPortControl::updateWakeCount()
{
#ifdef Q_OS_LINUX
    if (!m_serial.isOpen() || m_lost)
        return;
    // With VTIME 0, the terminal reports bytes to poll() only once VMIN of them wait. A reply
    // then wakes the program once instead of once per byte (or per few bytes, as a USB adapter
    // or the line's speed hands them over). The monitor must see every byte as it comes, so
    // while anyone watches the tap the count stays 1.
    int wanted = 1;
    if (m_rThreshold > 1 && !m_tap.isWatched()) {
        const qint64 missing = m_rThreshold - m_serial.bytesAvailable();
        wanted = static_cast<int>(std::clamp<qint64>(missing, 1, 255));
    }
    if (wanted == m_wakeCount)
        return;
    termios attributes{};
    const int fd = static_cast<int>(m_serial.handle());
    if (fd < 0 || ::tcgetattr(fd, &attributes) != 0)
        return;
    attributes.c_cc[VMIN] = static_cast<cc_t>(wanted);
    attributes.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &attributes) == 0)
        m_wakeCount = wanted;
#endif
}

QString QtSerialPortControl::devicePath() const
{
    return portDevice(m_commPort);
}

bool QtSerialPortControl::setCommPort(int port)
{
    if (m_serial.isOpen() || port < 1)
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
    if (portOpen()) {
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
    if (!open) {
        if (m_serial.isOpen())
            m_serial.close();
        m_tapSeen = 0;
        m_wakeCount = -1;
        m_lost = false;
        ++m_session;
        setFault(Fault::None);
        return true;
    }
    if (m_serial.isOpen()) {
        if (!m_lost)
            return false; // already open
        m_serial.close();
    }
    m_tapSeen = 0;
    m_wakeCount = -1;
    m_lost = false;
    ++m_session;

    // A path that exists is opened as given (symlinks included); nothing depends on the port
    // being listed by QSerialPortInfo, which leaves out pseudo-terminals.
    const QString path = devicePath();
    m_serial.setPortName(path);
    m_serial.setBaudRate(m_settings.baudRate);
    m_serial.setParity(m_settings.parity);
    m_serial.setDataBits(m_settings.dataBits);
    m_serial.setStopBits(m_settings.stopBits);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial.open(QIODevice::ReadWrite)) {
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
    return m_serial.isOpen() && !m_lost;
}

void QtSerialPortControl::setInBufferCount(int count)
{
    if (count != 0 || !portOpen())
        return;
    // Nothing is thrown away unseen: the bytes still in the driver (a reply too short to have
    // woken the program, a late one) are read and handed to the tap first, so that the request
    // they answer is judged with them, whoever watches. Then they are dropped.
    m_draining = true;
    takeWaiting();
    m_draining = false;
    tapReceived();
    m_serial.readAll();
    m_tapSeen = 0;
    updateWakeCount();
}

void QtSerialPortControl::setOutBufferCount(int count)
{
    if (count == 0 && portOpen())
        m_serial.clear(QSerialPort::Output);
}

bool QtSerialPortControl::output(const QByteArray& bytes)
{
    if (!portOpen())
        return false;
    // A reply's time counts from here: the program may be kept from running again for a while
    // once the bytes are on their way, and the controller's answer does not wait for it.
    const qint64 sentMs = QDateTime::currentMSecsSinceEpoch();
    if (m_serial.write(bytes) != bytes.size())
        return false;
    m_serial.flush(); // on the line now, not at the next turn of the event loop
    if (m_stripEcho)
        m_echo = bytes;
    if (m_tap.isListened())
        m_tap.noteSent(bytes, sentMs);
    return true;
}

QByteArray QtSerialPortControl::input()
{
    if (!portOpen())
        return {};
    const QByteArray taken = m_inputLen > 0 ? m_serial.read(m_inputLen) : m_serial.readAll();
    m_tapSeen = std::max<qint64>(0, m_tapSeen - taken.size());
    updateWakeCount();
    return taken;
}

void QtSerialPortControl::takeWaiting()
{
#ifdef Q_OS_LINUX
    if (!portOpen())
        return;
    const int fd = static_cast<int>(m_serial.handle());
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    // Below the terminal's minimum read count the bytes do not make the port readable: lower
    // it for this one look, then let the threshold rule again.
    termios attributes{};
    if (::tcgetattr(fd, &attributes) != 0)
        return;
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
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
    const qint64 waiting = m_serial.bytesAvailable();
    if (waiting > m_tapSeen && m_tap.isListened())
        m_tap.noteReceived(m_serial.peek(waiting).mid(m_tapSeen));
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
    const QByteArray waiting =
        m_serial.peek(std::min<qint64>(m_serial.bytesAvailable(), m_echo.size()));
    if (!m_echo.startsWith(waiting)) {
        m_echo.clear(); // no echo this time: the bytes are the controller's
        return;
    }
    m_serial.skip(waiting.size());
    m_echo.remove(0, waiting.size());
}

void QtSerialPortControl::onReadyRead()
{
    ++m_wakeUps;
    dropEcho();
    tapReceived();
    if (m_lost || m_rThreshold <= 0 || m_draining)
        return;
    if (m_serial.bytesAvailable() >= m_rThreshold)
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
        m_lost = true;
        QMetaObject::invokeMethod(
            this,
            [this, session = m_session] {
                // Unless the port has been closed or opened anew in the meantime.
                if (session == m_session) {
                    m_serial.close();
                    m_serial.clearError();
                    m_tapSeen = 0;
                    setFault(Fault::Lost);
                }
                raise(comEventError);
            },
            Qt::QueuedConnection);
        break;
    default:
        m_serial.clearError();
        raise(comEventError);
        break;
    }
}
