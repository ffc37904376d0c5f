#include "engine.h"

#include "commission_texts.h"
#include "modbus/request_frame.h"
#include "monitor/byte_span.h"
#include "monitor/reply_watch.h"
#include "replies/decoders.h"
#include "sequences.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "serial/serial_port.h"

#include <QStringList>
#include <algorithm>

namespace commission {

namespace {

constexpr std::uint8_t kReadRegisters = 0x03;
constexpr std::uint8_t kWriteRegister = 0x06;
constexpr std::uint8_t kDeviceInfo = 0x26;

// Builds the eight bytes of a request, high byte first: register 0x0B00 goes out as 0B 00, and a
// value of 250 as 00 FA.
QByteArray request(std::uint8_t station, std::uint8_t function, std::uint16_t reg,
                   std::uint16_t value)
{
    modbus::RequestFrame frame{station,
                               function,
                               static_cast<std::uint8_t>(reg >> 8),
                               static_cast<std::uint8_t>(reg & 0xFF),
                               static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value & 0xFF),
                               0,
                               0};
    // The last two bytes are zero until the checksum is known, and it goes out high byte first.
    const modbus::CrcBytes crc = modbus::Crc16(frame, 5);
    frame[6] = crc.HiByte;
    frame[7] = crc.LoByte;
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

} // namespace

// The registers of a sound read reply, from byte 3 on.
std::vector<std::uint16_t> Engine::registersOf(const QByteArray& reply)
{
    std::vector<std::uint16_t> values;
    if (reply.size() < 3)
        return values;
    // Byte 2 holds the length of the data in bytes, two to a register: 01 03 02 01 F4 gives one
    // register, 0x01F4 or 500.
    const int count = static_cast<std::uint8_t>(reply[2]) / 2;
    // The second condition stops at the end of the bytes that came, so a cut-off reply yields
    // fewer values than it announces. Callers therefore check the size before they index.
    for (int i = 0; i < count && 4 + 2 * i < reply.size(); ++i)
        values.push_back(
            static_cast<std::uint16_t>(static_cast<std::uint8_t>(reply[3 + 2 * i]) << 8 |
                                       static_cast<std::uint8_t>(reply[4 + 2 * i])));
    return values;
}

namespace {

QString verdictWords(const monitor::Verdict& v)
{
    return QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
}

// Tells whether the unit has shown that it is there. A refusal or a differing echo proves that as
// well as a good reply does; a late reply does not count.
bool answered(const monitor::Verdict& v)
{
    return !v.late &&
           (v.outcome == monitor::Outcome::Good || v.outcome == monitor::Outcome::WriteConfirmed ||
            v.outcome == monitor::Outcome::EchoDiffers || v.outcome == monitor::Outcome::Exception);
}

// A 15-register read: the longest reply the sequences ask for.
const QByteArray kLongestRead = request(1, kReadRegisters, 0, kRegisterCount);

} // namespace

Engine::Engine(SerialPort& port, QObject* parent)
    : QObject(parent), m_port(port), m_findSequence(std::make_unique<FindSequence>(*this)),
      m_readSequence(std::make_unique<ReadSequence>(*this)),
      m_applySequence(std::make_unique<ApplySequence>(*this))
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        if (auto next = std::exchange(m_afterWait, nullptr))
            next();
    });
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (!m_whenQuiet)
            return;
        // Bytes below the port's wake-up count are only seen when asked for.
        m_quietSince.invalidate();
        m_port.takeWaiting();
        if (m_quietSince.isValid() && m_quietStarted.elapsed() < 10 * quietMs()) {
            // Something came after all: wait again, but not for ever on a line full of noise.
            m_quiet.start(quietMs());
            return;
        }
        m_port.setInBufferCount(0);
        auto first = std::exchange(m_whenQuiet, nullptr);
        if (m_stopAfterRequest) {
            if (auto abort = m_abort)
                abort(Outcome::Stopped);
            return;
        }
        first();
    });
}

bool Engine::lineOpen() const
{
    return m_port.portOpen();
}

Outcome Engine::failureOf(const monitor::Verdict& v) const
{
    // A refusal is an answer, so it is reported as such however the sequence went before.
    if (v.refused())
        return Outcome::Refused;
    // Silence means Lost when the unit has answered earlier in this sequence, and NoReply when
    // nothing has been heard yet.
    return m_answered ? Outcome::Lost : Outcome::NoReply;
}

int Engine::quietMs() const
{
    // As long as the longest read may take at the present rate, so a reply still under way from an
    // earlier request can arrive and be dropped. Never shorter than 20 ms, however fast the line.
    return std::max(20, m_timeout.forRequest(byteSpan(kLongestRead), m_port.baudRate()));
}

void Engine::whenQuiet(std::function<void()> first)
{
    m_whenQuiet = std::move(first);
    m_port.setInBufferCount(0);
    // Started once per wait and not restarted with the timer: it measures the whole wait, against
    // which the limit of ten quiet times is held.
    m_quietStarted.start();
    m_quiet.start(quietMs());
}

// Lets the request in flight get its answer, unlike stop(). The flag is picked up by the next
// ask() or at the end of the quiet time. A sequence with no further request to send ends in its
// normal way.
void Engine::stopAfterRequest()
{
    if (!m_busy)
        return;
    m_stopAfterRequest = true;
    if (m_wait.isActive()) {
        // Between requests: nothing is in flight to wait for.
        m_wait.stop();
        m_afterWait = nullptr;
        if (auto abort = m_abort)
            abort(Outcome::Stopped);
    }
}

bool Engine::run(std::function<void()> first, std::function<void(Outcome)> ended)
{
    if (m_busy)
        return false;
    // A retry of this sequence never words itself with an earlier sequence's step.
    m_stepDone = 0;
    m_stepTotal = 0;
    m_stepText.clear();
    m_abort = [this, ended = std::move(ended)](Outcome outcome) {
        m_abort = nullptr;
        end();
        ended(outcome);
    };
    if (!begin()) {
        m_abort = nullptr;
        return false;
    }
    whenQuiet(std::move(first));
    return true;
}

// Only one step can be pending: a second call replaces the first and restarts the timer. A
// negative time counts as 0, and the step still comes from the timer, not from inside this call.
void Engine::after(int ms, std::function<void()> next)
{
    m_afterWait = std::move(next);
    m_wait.start(std::max(0, ms));
}

void Engine::finish(Outcome outcome)
{
    // Does nothing once the sequence is over, because each handler clears m_abort before it
    // reports.
    if (auto abort = m_abort)
        abort(outcome);
}

QByteArray Engine::readRequest(int station, int first, int count)
{
    // The station is cut to one byte without a check, so callers must keep it in range: 300 would
    // go out as 44.
    return request(static_cast<std::uint8_t>(station), kReadRegisters,
                   static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(count));
}

QByteArray Engine::writeRequest(int station, std::uint16_t reg, std::uint16_t value)
{
    return request(static_cast<std::uint8_t>(station), kWriteRegister, reg, value);
}

// The port must still exist here if a sequence is running, because end() restores its rate and
// wake-up threshold.
Engine::~Engine()
{
    if (m_busy) {
        // Leaves the port as it found it, telling nobody: they may be gone already.
        blockSignals(true);
        m_abort = nullptr;
        end();
    }
}

QString Engine::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return texts::kPass;
    case Outcome::Lost:
        return texts::kOutcomeLost;
    case Outcome::NoReply:
        return texts::kOutcomeNoReply;
    case Outcome::Refused:
        return texts::kOutcomeRefused;
    case Outcome::Differs:
        return texts::kOutcomeDiffers;
    case Outcome::PortClosed:
        return texts::kPortNotOpen;
    case Outcome::Stopped:
        return texts::kStopped;
    }
    // Reached only by a value that none of the cases names.
    return {};
}

LineOwner& Engine::line() const
{
    return LineOwner::of(m_port);
}

bool Engine::begin()
{
    if (m_busy || !m_port.portOpen() ||
        !line().takeForSequence(this, m_lineName.isEmpty() ? line::texts::kSequence : m_lineName))
        return false;
    m_busy = true;
    m_savedBaud = m_port.baudRate();
    m_savedThreshold = m_port.receiveThreshold();
    m_restoreBaud = true;
    m_stopAfterRequest = false;
    m_answered = false;
    m_wroteAny = false;
    // The window's receive handler must not take (and decode) the engine's replies: it is only
    // woken by the threshold. The replies come through the port's exchanges instead.
    m_port.setRThreshold(0);
    m_port.setInBufferCount(0);
    connect(&m_port.exchanges(), &ReplyWatch::exchanged, this, &Engine::onExchanged);
    connect(&m_port.exchanges(), &ReplyWatch::heard, this, &Engine::onHeard);
    emit busyChanged(true);
    return true;
}

void Engine::end()
{
    ++m_session;
    m_quiet.stop();
    m_wait.stop();
    m_afterWait = nullptr;
    m_whenQuiet = nullptr;
    m_stopAfterRequest = false;
    m_then = nullptr;
    disconnect(&m_port.exchanges(), &ReplyWatch::exchanged, this, &Engine::onExchanged);
    disconnect(&m_port.exchanges(), &ReplyWatch::heard, this, &Engine::onHeard);
    if (m_restoreBaud && m_port.baudRate() != m_savedBaud)
        setBaud(m_savedBaud);
    m_port.setInBufferCount(0);
    m_port.setRThreshold(m_savedThreshold);
    m_busy = false;
    line().release(this);
    emit busyChanged(false);
}

bool Engine::setBaud(int baud)
{
    // Only the rate varies: 9600 becomes "9600,N,8,1", with no parity, 8 data bits and 1 stop bit.
    return m_port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
}

void Engine::stop()
{
    if (!m_busy)
        return;
    ++m_session;
    m_quiet.stop();
    m_wait.stop();
    m_afterWait = nullptr;
    m_whenQuiet = nullptr;
    m_then = nullptr;
    if (auto abort = m_abort)
        abort(Outcome::Stopped);
}

void Engine::ask(const QByteArray& frame, Reply then)
{
    if (m_stopAfterRequest) {
        // Stopped from outside: the request before has its answer, nothing more goes out.
        m_then = nullptr;
        if (auto abort = m_abort)
            abort(Outcome::Stopped);
        return;
    }
    m_port.setInBufferCount(0);
    // Its own time, by the same rule as every other request on the line.
    m_port.exchanges().setNextTimeoutMs(m_timeout.forRequest(byteSpan(frame), m_port.baudRate()));
    if (!m_port.output(frame)) {
        // The port went away under the sequence: a unit that answered before is lost to it.
        m_port.exchanges().setNextTimeoutMs(std::nullopt);
        m_then = nullptr;
        if (auto abort = m_abort)
            abort(m_answered ? Outcome::Lost : Outcome::PortClosed);
        return;
    }
    m_asked = m_port.exchanges().latest().number;
    m_then = std::move(then);
}

void Engine::onHeard()
{
    if (!m_whenQuiet)
        return;
    // Left from an earlier exchange: never taken as a reply.
    m_quietSince.start();
    if (m_quiet.isActive() && m_quietStarted.elapsed() < 10 * quietMs())
        m_quiet.start(quietMs());
}

void Engine::onExchanged(const Exchange& exchange)
{
    // The verdict on the request in flight, once: a late reply's second verdict (or one to a
    // request before) is no answer to it.
    if (!m_then || m_whenQuiet || exchange.number != m_asked || exchange.verdict.late)
        return;
    const monitor::Verdict verdict = exchange.verdict;
    emit judged(exchange.request, verdict);
    if (answered(verdict))
        m_answered = true;
    // The next step runs from the event loop, not inside the port's own notification: a new
    // request empties the port's buffers, which must not happen while the port is handing over
    // the bytes that came.
    QMetaObject::invokeMethod(
        this,
        [this, then = std::exchange(m_then, nullptr), verdict, reply = exchange.reply,
         session = m_session] {
            if (session == m_session)
                then(verdict, reply);
        },
        Qt::QueuedConnection);
}

// --- Retries and the unit's type ---------------------------------------------------------

bool Engine::worthRetrying(const monitor::Verdict& v)
{
    // A refusal is an answer, and an echo that says something else is not mended by asking
    // again: only what the line spoilt or lost is.
    if (v.late)
        return true;
    switch (v.outcome) {
    case monitor::Outcome::NoReply:
    case monitor::Outcome::Partial:
    case monitor::Outcome::CrcError:
    case monitor::Outcome::OtherStation:
    case monitor::Outcome::OtherFunction:
    case monitor::Outcome::WrongLength:
        return true;
    default:
        return false;
    }
}

void Engine::sendRetried(const QByteArray& request, Reply then)
{
    tryAgain(request, std::move(then), 0);
}

void Engine::tryAgain(const QByteArray& request, Reply then, int tried)
{
    ask(request, [this, request, then = std::move(then), tried](const monitor::Verdict& v,
                                                                const QByteArray& reply) {
        if (!worthRetrying(v) || tried >= m_retries)
            return then(v, reply);
        const QString retry = texts::kRetry.arg(tried + 1).arg(m_retries);
        emit progress(m_stepDone, m_stepTotal,
                      m_stepText.isEmpty() ? retry
                                           : texts::kRetryOf.arg(m_stepText, retry, words(v)));
        emit retried(request);
        tryAgain(request, then, tried + 1);
    });
}

void Engine::step(int done, int total, const QString& text)
{
    m_stepDone = done;
    m_stepTotal = total;
    m_stepText = text;
    emit progress(done, total, text);
}

void Engine::readType(int station, std::function<void(const TypeRead&)> then)
{
    sendRetried(request(static_cast<std::uint8_t>(station), kDeviceInfo, 0, 5),
                [then](const monitor::Verdict& v, const QByteArray& reply) {
                    TypeRead read;
                    if (v.outcome == monitor::Outcome::Good && !v.late) {
                        if (const auto info = replies::deviceInfoFrom(byteSpan(reply))) {
                            read.type =
                                QString::fromLatin1(reinterpret_cast<const char*>(info->data()),
                                                    qsizetype(info->size()));
                            read.type.remove(QChar(0));
                            read.type = read.type.trimmed();
                        }
                    }
                    if (read.type.isEmpty()) {
                        read.silent = v.unanswered();
                        read.note = texts::kTypeUnread.arg(
                            v.outcome == monitor::Outcome::Good ? texts::kTypeEmpty : words(v));
                    }
                    then(read);
                });
}

int Engine::baudRate() const
{
    return m_port.baudRate();
}

QString Engine::words(const monitor::Verdict& v)
{
    return verdictWords(v);
}

QByteArray Engine::frameOf(std::uint8_t station, std::uint8_t function, std::uint16_t reg,
                           std::uint16_t value)
{
    return request(station, function, reg, value);
}

// --- The sequences, each in a file of its own ---------------------------------------------

bool Engine::find(const FindOptions& options)
{
    return m_findSequence->start(options);
}

bool Engine::read(int station)
{
    return m_readSequence->start(station);
}

bool Engine::apply(int station, const ParameterSet& set, const ApplyOptions& options)
{
    return m_applySequence->start(station, set, options);
}

} // namespace commission
