#include "qt_serial_port_control.h"

#include "monitor/reply_verdict.h"
#include "port_names.h"
#include "port_rules.h"

#include <QDateTime>
#include <QScopedValueRollback>
#include <QStringList>
#include <algorithm>
#include <span>

namespace {

// Station, function code with its top bit set, exception code, CRC: the shortest reply.
constexpr qint64 kShortestReply = 5;
constexpr qint64 kBitsPerByte = 10;
// Requests in a row that each brought their reply and nothing else: the line is quiet.
constexpr int kQuietRequests = 20;
// A wake-up this soon after a pause ended is the one its end brought: what waits came in it.
constexpr qint64 kPauseWakeMs = 2;
// No reply is longer: of what waits beyond it, a request can use nothing.
constexpr qint64 kLongestReply = 256;

std::span<const std::uint8_t> bytesOf(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

} // namespace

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
    connect(&m_tap, &LineTap::watchingChanged, this, &QtSerialPortControl::updateWakeCount);
    for (PortTransport* t :
         {static_cast<PortTransport*>(&m_serialLine), static_cast<PortTransport*>(&m_tcpLine),
          static_cast<PortTransport*>(&m_gatewayLine)}) {
        connect(t, &PortTransport::readyRead, this, [this, t] {
            if (t == m_transport)
                onReadyRead();
        });
        connect(t, &PortTransport::lineError, this, [this, t] {
            if (t == m_transport && !m_lost)
                raise(comEventError);
        });
        connect(t, &PortTransport::discarded, this, [this, t](qint64 bytes) {
            if (t == m_transport)
                m_tap.noteDropped(bytes);
        });
        connect(t, &PortTransport::pauseEnded, this, [this, t] {
            if (t == m_transport && m_pauseEndsMs > 0)
                m_pauseEndsMs = QDateTime::currentMSecsSinceEpoch();
        });
        connect(t, &PortTransport::lost, this, [this, t](PortFault fault) {
            if (t == m_transport && !m_lost && !m_connecting)
                lose(fault);
        });
    }
}

bool QtSerialPortControl::canPace() const
{
    return m_transport->canPause() && !m_tap.isWatched() && !m_stripEcho && m_settings.baudRate > 0;
}

bool QtSerialPortControl::paced() const
{
    return m_quietRequests >= kQuietRequests && canPace();
}

void QtSerialPortControl::pauseAfterRequest(qsizetype requestBytes)
{
    // Only on a quiet line: the last requests each brought their reply and nothing else. Noise,
    // or a reply that did not come, is read as it arrives, as without the pause, until the
    // line has been quiet for a while again.
    if (m_receivedSinceRequest == m_replyExpected)
        m_quietRequests = std::min(m_quietRequests + 1, kQuietRequests);
    else
        m_quietRequests = 0;
    m_receivedSinceRequest = 0;
    m_replyExpected = m_rThreshold;
    if (!paced() || m_rThreshold <= 1 || io().bytesAvailable() > 0)
        return;
    // Until the whole reply could have come. A refusal that comes later wakes the port when it
    // is whole (the terminal's count stays at the shortest reply); one that came sooner than a
    // whole reply could, on a line quiet until then, is taken when the pause ends.
    const qint64 bits = (requestBytes + m_rThreshold) * kBitsPerByte;
    const int dueMs = int(bits * 1000 / m_settings.baudRate); // rounded down: never late
    if (dueMs < 2)
        return; // too short to be worth a timer
    // What is found when the pause ends came at the controller's pace: its first byte after
    // the turnaround the line showed so far, the rest at the line's rate. A refusal is then
    // timed when it came, not when the port looked, and the pause costs no wake-up.
    pause(dueMs, double(m_requestSentMs) + lineMs(requestBytes) + m_turnaroundMs.value_or(0), 0);
    ++m_pausedRequests;
}

double QtSerialPortControl::lineMs(qint64 bytes) const
{
    return m_settings.baudRate > 0 ? double(bytes * kBitsPerByte) * 1000.0 / m_settings.baudRate
                                   : 0;
}

void QtSerialPortControl::pause(int ms, double baseMs, qint64 baseBytes)
{
    m_pauseEndsMs = QDateTime::currentMSecsSinceEpoch() + ms;
    m_pauseBaseMs = baseMs;
    m_pauseBaseBytes = baseBytes;
    m_transport->pauseFor(ms);
}

qint64 QtSerialPortControl::cameWhilePaused()
{
    if (m_pauseEndsMs <= 0)
        return -1;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 endedMs = std::exchange(m_pauseEndsMs, 0);
    // Woken before the pause was over (a look at the deadline, a reset), or by bytes that came
    // after it (nothing waited when it ended): polled as usual, the bytes' time is now.
    if (now + 1 < endedMs || now > endedMs + kPauseWakeMs)
        return -1;
    const qint64 came =
        qint64(m_pauseBaseMs + lineMs(io().bytesAvailable() - m_pauseBaseBytes) + 0.5);
    return std::clamp(came, m_requestSentMs, now);
}

void QtSerialPortControl::pauseForRest(qint64 beganMs)
{
    // The reply has begun and is no refusal: its rest comes at the line's pace, so the port
    // looks again once it can have come whole (rounded up, and a millisecond for the driver).
    // Polled meanwhile, the terminal would wake the program's thread at every byte.
    const qint64 missing = m_rThreshold - io().bytesAvailable();
    if (missing <= 0)
        return;
    const qint64 bits = missing * kBitsPerByte;
    const int dueMs = int((bits * 1000 + m_settings.baudRate - 1) / m_settings.baudRate) + 1;
    // The rest follows the bytes waiting now at the line's pace: its time is told from theirs.
    pause(dueMs, double(beganMs), io().bytesAvailable());
}

bool QtSerialPortControl::replyBegun() const
{
    // Only the first bytes after the request, nothing of them handed on yet, and only where
    // the line is read at the reply's pace; never on a last look (nothing more comes).
    if (!canPace() || !m_awaitingReply || m_receivedSinceRequest != 0 || m_tapSeen != 0 ||
        m_draining || m_looking || m_lost || m_rThreshold <= kShortestReply)
        return false;
    const qint64 waiting = io().bytesAvailable();
    if (waiting < kShortestReply || waiting >= m_rThreshold)
        return false;
    const QByteArray head = io().peek(2);
    return head.size() == 2 && (std::uint8_t(head[1]) & 0x80) == 0;
}

bool QtSerialPortControl::isNetwork() const
{
    return ports::looksLikeNetworkDevice(devicePath().toStdString());
}

void QtSerialPortControl::setRThreshold(int n)
{
    m_transport->resume();
    m_rThreshold = n;
    updateWakeCount();
}

void QtSerialPortControl::updateWakeCount()
{
    // Whoever watches the line sees each byte as it comes, a reply's too.
    if (m_tap.isWatched())
        m_transport->resume();
    if (!portOpen() || !m_transport->wakesByCount())
        return;
    // With no threshold nobody is woken: the count stays as it is, so that a request's reset
    // and its new threshold, a moment apart, do not set the terminal twice for nothing.
    if (m_rThreshold <= 0 && !m_tap.isWatched())
        return;
    // With VTIME 0, the terminal reports bytes to poll() only once VMIN of them wait. A reply
    // then wakes the program once or twice instead of once per byte (or per few bytes, as a
    // USB adapter or the line's speed hands them over). The monitor must see every byte as it
    // comes, so while anyone watches the tap the count stays 1.
    int wanted = 1;
    if (m_rThreshold > 1 && !m_tap.isWatched()) {
        qint64 missing = m_rThreshold - io().bytesAvailable();
        // A refusal is the shortest reply there is: until it could be whole the device wakes
        // at it, so that a refusal is taken off the line when it came, not when the reply's
        // time is up; then at the rest of a reply that is no refusal. Where the port can pause
        // its reading the count stays at the shortest reply, the rest being waited for by the
        // clock (pauseForRest), so that a reply costs no change of the terminal's attributes.
        if (m_awaitingReply) {
            if (canPace())
                missing = std::min(missing, kShortestReply);
            else if (m_receivedSinceRequest < kShortestReply)
                missing = std::min(missing, kShortestReply - m_receivedSinceRequest);
        }
        wanted = static_cast<int>(std::clamp<qint64>(missing, 1, 255));
    }
    m_transport->setWakeCount(wanted);
}

QString QtSerialPortControl::devicePath() const
{
    return m_devicePath.isEmpty() ? portDevice(m_commPort) : m_devicePath;
}

bool QtSerialPortControl::setDevicePath(const QString& path)
{
    if (io().isOpen() || m_connecting)
        return false;
    if (path != m_devicePath) {
        m_devicePath = path;
        emit statusChanged();
    }
    return true;
}

bool QtSerialPortControl::setCommPort(int port)
{
    if (io().isOpen() || m_connecting || port < 1)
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
        const bool ok = m_transport->applySettings(m_settings);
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
        m_transport->close();
        m_tapSeen = 0;
        m_lost = false;
        m_awaitingReply = false;
        ++m_session;
        setFault(Fault::None);
        return true;
    }
    if (io().isOpen()) {
        if (!m_lost)
            return false; // already open
        m_transport->close();
    }
    m_tapSeen = 0;
    m_lost = false;
    m_awaitingReply = false;
    m_quietRequests = 0;
    m_pauseEndsMs = 0;
    m_turnaroundMs.reset();
    m_echoLook = EchoLook::None;
    m_lineEchoes.reset();
    ++m_session;

    const QString path = devicePath();
    const std::optional<ports::NetworkDevice> network = ports::networkDevice(path.toStdString());
    if (!network)
        m_transport = &m_serialLine;
    else if (network->kind == ports::NetworkDevice::Kind::ModbusTcp)
        m_transport = &m_gatewayLine;
    else
        m_transport = &m_tcpLine;
    // An address that looks like a network device but cannot be one is missing, as a path.
    if (!network && ports::looksLikeNetworkDevice(path.toStdString())) {
        m_transport = &m_tcpLine;
        setFault(Fault::Missing);
        return false;
    }
    if (m_transport->isNetwork()) {
        m_connecting = true;
        emit statusChanged();
    }
    const Fault fault = m_transport->open(path, m_settings, m_connectTimeoutMs);
    m_connecting = false;
    if (fault != Fault::None) {
        setFault(fault);
        return false;
    }
    // The choice kept for this device, whatever the device before had.
    if (m_echoChoice) {
        const bool strip = m_echoChoice(path);
        m_stripEcho = strip;
    }
    updateWakeCount();
    setFault(Fault::None);
    return true;
}

bool QtSerialPortControl::portOpen() const
{
    return io().isOpen() && !m_lost && !m_connecting;
}

void QtSerialPortControl::lose(Fault fault)
{
    m_lost = true;
    QMetaObject::invokeMethod(
        this,
        [this, fault, session = m_session] {
            // Unless the port has been closed or opened anew in the meantime.
            if (session == m_session) {
                m_transport->close();
                m_tapSeen = 0;
                setFault(fault);
                // The request waiting can get nothing more: its verdict now, so that whoever
                // waits for it learns of the loss at once, not when its time is up.
                m_awaitingReply = false;
                m_exchanges.lineLost(QDateTime::currentMSecsSinceEpoch());
            }
            raise(comEventError);
        },
        Qt::QueuedConnection);
}

void QtSerialPortControl::setInBufferCount(int count)
{
    if (count != 0 || !portOpen())
        return;
    m_transport->resume();
    // Nothing is thrown away unseen: the bytes still in the driver (a reply too short to have
    // woken the program, a late one) are read and handed to the tap first, so that the request
    // they answer is judged with them, whoever watches. Then they are dropped.
    // Within a wake-up the driver has just been read dry (a serial port reads all it holds):
    // asking it again would only cost a system call per reply.
    {
        const QScopedValueRollback looking(m_looking, true);
        if (!(m_inWakeUp && m_transport->readDryOnWake())) {
            m_draining = true;
            m_transport->takeWaiting();
            m_draining = false;
        }
        holdForEcho(); // whatever is held goes to the tap as it is
        tapReceived();
    }
    io().readAll();
    m_transport->receiveReset();
    m_tapSeen = 0;
    m_echoLook = EchoLook::None;
    updateWakeCount();
}

void QtSerialPortControl::setOutBufferCount(int count)
{
    if (count == 0 && portOpen())
        m_transport->discardOutput();
}

bool QtSerialPortControl::output(const QByteArray& bytes)
{
    if (!portOpen())
        return false;
    // A reply's time counts from here: the program may be kept from running again for a while
    // once the bytes are on their way, and the controller's answer does not wait for it.
    const qint64 sentMs = QDateTime::currentMSecsSinceEpoch();
    m_requestSentMs = sentMs;
    m_requestBytes = bytes.size();
    m_pauseEndsMs = 0;
    m_transport->newRequest();
    if (!m_transport->write(bytes))
        return false;
    if (m_stripEcho) {
        m_echoRequest = bytes;
        m_echoLook = EchoLook::First;
    }
    if (m_tap.isListened())
        m_tap.noteSent(bytes, sentMs);
    pauseAfterRequest(bytes.size());
    m_awaitingReply = true;
    updateWakeCount();
    return true;
}

QByteArray QtSerialPortControl::input()
{
    if (!portOpen())
        return {};
    m_transport->resume();
    const QByteArray taken = m_inputLen > 0 ? io().read(m_inputLen) : io().readAll();
    m_tapSeen = std::max<qint64>(0, m_tapSeen - taken.size());
    updateWakeCount();
    return taken;
}

void QtSerialPortControl::takeWaiting()
{
    if (!portOpen())
        return;
    const QScopedValueRollback looking(m_looking, true);
    m_transport->resume();
    m_transport->takeWaiting(); // runs onReadyRead when anything came
    // Held back as a possible copy of the request: what has come is all there is for now.
    if (holdForEcho() == false && io().bytesAvailable() > m_tapSeen)
        tapReceived();
    dropBeyondReply();
    updateWakeCount();
}

void QtSerialPortControl::raise(int kind)
{
    m_event = kind;
    emit onComm();
}

void QtSerialPortControl::dropBeyondReply()
{
    // A device that babbles (a device server flooding the connection) must not pile its bytes
    // up here until the next request's receive reset: once the tap has counted them, only the
    // newest bytes a reply could be made of stay waiting, and the rest are read off and
    // dropped, so that the transport reads on in bounded chunks and memory stays flat.
    const qint64 keep = std::max<qint64>(m_rThreshold, kLongestReply);
    const qint64 waiting = io().bytesAvailable();
    if (waiting <= keep || m_tapSeen < waiting - keep)
        return;
    const qint64 excess = waiting - keep;
    io().skip(excess);
    m_tapSeen -= excess;
    m_transport->readOn();
}

void QtSerialPortControl::tapReceived(qint64 cameAt)
{
    const qint64 waiting = io().bytesAvailable();
    if (waiting > m_tapSeen) {
        const qint64 fresh = waiting - m_tapSeen;
        if (m_tap.isListened()) {
            // Whoever listens keeps what it is handed (the monitor a row per block): of a
            // flood it gets what the request's reply, or a late one before it, could be made
            // of, and the rest only as a count.
            const qint64 room = 2 * std::max<qint64>(m_rThreshold, kLongestReply);
            const qint64 shown = std::clamp<qint64>(room - m_receivedSinceRequest, 0, fresh);
            m_tap.noteReceived(io().peek(m_tapSeen + shown).mid(m_tapSeen), cameAt);
            m_tap.noteDropped(fresh - shown);
        }
        m_receivedSinceRequest += fresh;
    }
    m_tapSeen = waiting;
}

void QtSerialPortControl::setStripEcho(bool on)
{
    m_echoLook = EchoLook::None;
    if (on == m_stripEcho)
        return;
    m_stripEcho = on;
    m_lineEchoes.reset();
    updateWakeCount();
    emit statusChanged();
}

bool QtSerialPortControl::holdForEcho()
{
    if (m_echoLook == EchoLook::None)
        return false;
    const qint64 waiting = io().bytesAvailable();
    if (waiting <= m_tapSeen)
        return false;
    const QByteArray fresh = io().peek(waiting).mid(m_tapSeen);
    const QByteArray& request = m_echoRequest;
    const qsizetype n = request.size();
    const bool final = m_looking; // nothing more will come for this look
    const auto prefixOfRequest = [&](const QByteArray& b) {
        return request.startsWith(b.left(std::min(b.size(), n)));
    };
    const auto strip = [&] {
        io().skip(n);
        m_echoLook = EchoLook::None;
    };

    if (m_echoLook == EchoLook::Second) {
        // A write's single copy went on as its reply; a second copy after it is the same
        // answer told twice (the adapter's and the controller's): one of them goes.
        if (m_tapSeen != 0 || !prefixOfRequest(fresh)) {
            m_echoLook = EchoLook::None;
            return false;
        }
        if (fresh.size() < n) {
            if (!final)
                return true;
            m_echoLook = EchoLook::None;
            return false;
        }
        strip();
        return false;
    }

    // The first bytes after the request: held while they may still be its copy.
    if (m_tapSeen != 0 || !prefixOfRequest(fresh)) {
        if (!monitor::isWrite(bytesOf(request)))
            m_lineEchoes = false; // a read answered without a copy: a clean adapter
        m_echoLook = EchoLook::None;
        return false;
    }
    if (fresh.size() < n) {
        if (!final)
            return true;
        m_echoLook = EchoLook::None;
        return false;
    }
    if (!monitor::isWrite(bytesOf(request))) {
        // A read's reply never equals the read: the whole copy is the adapter's.
        m_lineEchoes = true;
        strip();
        return false;
    }
    // A write's copy may be the controller's own answer. It is the adapter's when more follows
    // it (a second copy, a refusal), or when this line has echoed a read before.
    const QByteArray rest = fresh.mid(n);
    if (rest.isEmpty()) {
        if (m_lineEchoes.value_or(false)) {
            strip();
            return false;
        }
        m_echoLook = m_lineEchoes.has_value() ? EchoLook::None : EchoLook::Second;
        return false;
    }
    if (!final && rest.size() < n && request.startsWith(rest))
        return true; // a second copy coming: wait for it whole
    strip();
    return false;
}

void QtSerialPortControl::onReadyRead()
{
    ++m_wakeUps;
    const QScopedValueRollback inWakeUp(m_inWakeUp, true);
    // Bytes that came while the port was not polled are timed when they came.
    const qint64 cameAt = cameWhilePaused();
    if (holdForEcho()) {
        updateWakeCount();
        return;
    }
    if (replyBegun()) {
        // The start of a reply that is no refusal: the port looks again once the rest can
        // have come, and the reply is handed on whole, once.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (cameAt < 0)
            noteTurnaround(now, io().bytesAvailable());
        pauseForRest(cameAt >= 0 ? cameAt : now);
        updateWakeCount();
        return;
    }
    if (cameAt < 0 && m_awaitingReply)
        noteTurnaround(QDateTime::currentMSecsSinceEpoch(),
                       m_receivedSinceRequest + io().bytesAvailable() - m_tapSeen);
    tapReceived(cameAt);
    dropBeyondReply();
    if (m_lost || m_rThreshold <= 0 || m_draining)
        return;
    if (io().bytesAvailable() >= m_rThreshold) {
        raise(comEvReceive);
        return;
    }
    updateWakeCount(); // wake again when the rest has come
}

void QtSerialPortControl::noteTurnaround(qint64 nowMs, qint64 received)
{
    // Only what can be a reply's start: a shortest reply or more, no flood.
    if (received < kShortestReply || received > kLongestReply || m_settings.baudRate <= 0)
        return;
    m_turnaroundMs = double(nowMs - m_requestSentMs) - lineMs(m_requestBytes + received);
}
