#include "engine.h"

#include "commission_texts.h"
#include "modbus/request_frame.h"
#include "monitor/byte_span.h"
#include "monitor/reply_watch.h"
#include "replies/decoders.h"
#include "serial/serial_port.h"

#include <QStringList>
#include <algorithm>

namespace commission {

namespace {

constexpr std::uint8_t kAnyController = 250;
constexpr std::uint8_t kReadRegisters = 0x03;
constexpr std::uint8_t kWriteRegister = 0x06;
constexpr std::uint8_t kDeviceInfo = 0x26;
constexpr std::uint16_t kAddressRegister = 0x0B00;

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
    const int count = static_cast<std::uint8_t>(reply[2]) / 2;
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

bool answered(const monitor::Verdict& v)
{
    return !v.late &&
           (v.outcome == monitor::Outcome::Good || v.outcome == monitor::Outcome::WriteConfirmed ||
            v.outcome == monitor::Outcome::EchoDiffers || v.outcome == monitor::Outcome::Exception);
}

// A 15-register read: the longest reply the sequences ask for.
const QByteArray kLongestRead = request(1, kReadRegisters, 0, kRegisterCount);

// The worse of two outcomes (the earlier in the list).
Outcome worse(Outcome a, Outcome b)
{
    return static_cast<int>(a) == 0 ? b : static_cast<int>(b) == 0 ? a : std::min(a, b);
}

} // namespace

Engine::Engine(SerialPort& port, QObject* parent) : QObject(parent), m_port(port)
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
    if (v.refused())
        return Outcome::Refused;
    return m_answered ? Outcome::Lost : Outcome::NoReply;
}

int Engine::quietMs() const
{
    return std::max(20, m_timeout.forRequest(byteSpan(kLongestRead), m_port.baudRate()));
}

void Engine::whenQuiet(std::function<void()> first)
{
    m_whenQuiet = std::move(first);
    m_port.setInBufferCount(0);
    m_quietStarted.start();
    m_quiet.start(quietMs());
}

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

void Engine::after(int ms, std::function<void()> next)
{
    m_afterWait = std::move(next);
    m_wait.start(std::max(0, ms));
}

void Engine::finish(Outcome outcome)
{
    if (auto abort = m_abort)
        abort(outcome);
}

QByteArray Engine::readRequest(int station, int first, int count)
{
    return request(static_cast<std::uint8_t>(station), kReadRegisters,
                   static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(count));
}

QByteArray Engine::writeRequest(int station, std::uint16_t reg, std::uint16_t value)
{
    return request(static_cast<std::uint8_t>(station), kWriteRegister, reg, value);
}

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
    return {};
}

bool Engine::begin()
{
    if (m_busy || !m_port.portOpen())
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
    emit busyChanged(false);
}

bool Engine::setBaud(int baud)
{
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

// --- Find -------------------------------------------------------------------------------

bool Engine::find(const FindOptions& options)
{
    if (m_busy)
        return false;
    m_find = options;
    m_find.firstStation = std::clamp(m_find.firstStation, 1, 247);
    m_find.lastStation = std::clamp(m_find.lastStation, m_find.firstStation, 247);
    m_found.clear();
    m_tries = 0;
    const int perRate =
        1 + (m_find.scanStations ? m_find.lastStation - m_find.firstStation + 1 : 0);
    m_totalTries = int(m_find.rates.size()) * perRate;
    m_abort = [this](Outcome outcome) {
        m_abort = nullptr;
        end();
        emit findFinished(outcome, m_found);
    };
    if (!begin()) {
        m_abort = nullptr;
        emit findFinished(Outcome::PortClosed, {});
        return true;
    }
    whenQuiet([this] { findAt(0); });
    return true;
}

void Engine::findTick(const QString& step)
{
    emit progress(m_tries, m_totalTries, step);
    ++m_tries;
}

void Engine::findAt(std::size_t rateIndex)
{
    if (rateIndex >= m_find.rates.size() || (m_find.stopAtFirst && !m_found.empty())) {
        m_abort = nullptr;
        end();
        emit progress(m_totalTries, m_totalTries, QString());
        emit findFinished(m_found.empty() ? Outcome::NoReply : Outcome::Done, m_found);
        return;
    }
    const int baud = m_find.rates[rateIndex];
    setBaud(baud);
    findTick(texts::kTryAddress.arg(baud));
    // The address read of "读地址": any controller answers it from its own address.
    ask(request(kAnyController, kReadRegisters, 0, 1),
        [this, rateIndex](const monitor::Verdict& v, const QByteArray&) {
            if (v.outcome == monitor::Outcome::Good) {
                if (m_find.scanStations)
                    m_tries += m_find.lastStation - m_find.firstStation + 1;
                details(rateIndex, v.station, std::nullopt,
                        [this, rateIndex] { findAt(rateIndex + 1); });
            } else if (m_find.scanStations) {
                scanStation(rateIndex, m_find.firstStation);
            } else {
                findAt(rateIndex + 1);
            }
        });
}

void Engine::scanStation(std::size_t rateIndex, int station)
{
    if (station > m_find.lastStation || (m_find.stopAtFirst && !m_found.empty()))
        return findAt(rateIndex + 1);
    const int baud = m_find.rates[rateIndex];
    findTick(texts::kTryStation.arg(baud).arg(station));
    ask(request(static_cast<std::uint8_t>(station), kReadRegisters, 0, 1),
        [this, rateIndex, station](const monitor::Verdict& v, const QByteArray& reply) {
            const auto next = [this, rateIndex, station] { scanStation(rateIndex, station + 1); };
            if (v.outcome == monitor::Outcome::Good) {
                const std::vector<std::uint16_t> values = registersOf(reply);
                details(rateIndex, station,
                        values.empty()
                            ? QString()
                            : QString::fromStdString(replies::registerText(0, values.front())),
                        next);
            } else if (v.outcome == monitor::Outcome::Exception) {
                // It refused the read, but it is there.
                details(rateIndex, station, QString(), next);
            } else {
                next();
            }
        });
}

void Engine::details(std::size_t rateIndex, int station, std::optional<QString> humidity,
                     std::function<void()> next)
{
    const int baud = m_find.rates[rateIndex];
    const auto withHumidity = [this, baud, station, next](const QString& humidityText) {
        readDeviceInfo(station, [this, baud, station, humidityText, next](const QString& type) {
            FoundUnit unit{baud, station, humidityText, type};
            m_found.push_back(unit);
            emit unitFound(unit);
            next();
        });
    };
    if (humidity)
        return withHumidity(*humidity);
    emit progress(m_tries, m_totalTries, texts::kTryDetails.arg(baud).arg(station));
    ask(request(static_cast<std::uint8_t>(station), kReadRegisters, 0, 1),
        [withHumidity](const monitor::Verdict& v, const QByteArray& reply) {
            const std::vector<std::uint16_t> values = registersOf(reply);
            withHumidity(v.outcome == monitor::Outcome::Good && !values.empty()
                             ? QString::fromStdString(replies::registerText(0, values.front()))
                             : QString());
        });
}

void Engine::readDeviceInfo(int station, std::function<void(QString)> then)
{
    ask(request(static_cast<std::uint8_t>(station), kDeviceInfo, 0, 5),
        [then](const monitor::Verdict& v, const QByteArray& reply) {
            QString type;
            if (v.outcome == monitor::Outcome::Good) {
                if (const auto info = replies::deviceInfoFrom(byteSpan(reply))) {
                    type = QString::fromLatin1(reinterpret_cast<const char*>(info->data()),
                                               qsizetype(info->size()));
                    type.remove(QChar(0));
                    type = type.trimmed();
                }
            }
            then(type);
        });
}

// --- Read -------------------------------------------------------------------------------

bool Engine::read(int station)
{
    if (m_busy)
        return false;
    m_abort = [this](Outcome outcome) {
        m_abort = nullptr;
        end();
        emit readFinished({outcome, outcomeText(outcome), {}, {}});
    };
    if (station < 1 || station > 255 || !begin()) {
        m_abort = nullptr;
        emit readFinished({Outcome::PortClosed, outcomeText(Outcome::PortClosed), {}, {}});
        return true;
    }
    whenQuiet([this, station] { readAt(station); });
    return true;
}

void Engine::readAt(int station)
{
    emit progress(0, 2, texts::kReading.arg(station));
    ask(request(static_cast<std::uint8_t>(station), kReadRegisters, 0, kRegisterCount),
        [this, station](const monitor::Verdict& v, const QByteArray& reply) {
            const std::vector<std::uint16_t> values = registersOf(reply);
            if (v.outcome != monitor::Outcome::Good ||
                values.size() < std::size_t(kRegisterCount)) {
                const Outcome outcome =
                    v.outcome == monitor::Outcome::Good ? Outcome::NoReply : failureOf(v);
                m_abort = nullptr;
                end();
                emit readFinished({outcome, verdictWords(v), {}, {}});
                return;
            }
            std::array<std::uint16_t, kRegisterCount> block{};
            std::copy_n(values.begin(), kRegisterCount, block.begin());
            emit progress(1, 2, texts::kReadingInfo);
            readDeviceInfo(station, [this, block](const QString& type) {
                ReadReport report;
                report.set = ParameterSet::fromRegisters(block, type);
                report.humidity = QString::fromStdString(replies::registerText(0, block[0]));
                m_abort = nullptr;
                end();
                emit progress(2, 2, QString());
                emit readFinished(report);
            });
        });
}

// --- Apply ------------------------------------------------------------------------------

bool Engine::apply(int station, const ParameterSet& set, const ApplyOptions& options)
{
    if (m_busy)
        return false;
    m_applyReport = ApplyReport{};
    m_apply = options;
    if (m_apply.mode == ApplyMode::VerifyOnly) {
        m_apply.newStation.reset();
        m_apply.writeBaud = false;
    }
    m_station = station;
    m_startStation = station;
    for (int row = 0; row < kRows; ++row)
        m_applyReport.rows[row].row = row;
    m_abort = [this](Outcome outcome) {
        m_applyReport.outcome = outcome;
        if (m_applyReport.reason.isEmpty())
            m_applyReport.reason = outcomeText(outcome);
        m_abort = nullptr;
        applyFinish();
    };

    // The whole set is checked before anything goes on the line.
    QString refusal;
    const auto values = set.registers(&refusal);
    const bool stationOk =
        isStation(station) && (!options.newStation || isStation(*options.newStation));
    if (!values || !stationOk || !begin()) {
        m_applyReport.outcome = !values || !stationOk ? Outcome::Refused : Outcome::PortClosed;
        m_applyReport.reason = !values ? refusal : outcomeText(m_applyReport.outcome);
        m_applyReport.station = station;
        m_abort = nullptr;
        emit applyFinished(m_applyReport);
        return true;
    }
    m_values = *values;
    for (int row = 0; row < kRows; ++row)
        m_applyReport.rows[row].value = m_values[row];
    m_applyReport.station = station;
    m_applyReport.baud = m_port.baudRate();
    m_tries = 0;
    m_totalTries = (m_apply.newStation ? 1 : 0) + (m_apply.mode != ApplyMode::WriteAll ? 1 : 0) +
                   (m_apply.mode != ApplyMode::VerifyOnly ? kRows - 1 + 1 : 0) +
                   (m_apply.writeBaud ? 2 : 0) + 1;
    whenQuiet([this] { startApply(); });
    return true;
}

void Engine::startApply()
{
    if (m_apply.newStation && *m_apply.newStation != m_station)
        return changeAddress();
    if (m_apply.mode != ApplyMode::WriteAll)
        return readFirst();
    writeRow(0);
}

void Engine::fail(RowReport& row, Outcome outcome, const QString& reason)
{
    row.passed = false;
    row.reason = reason;
    m_applyReport.outcome = worse(m_applyReport.outcome, outcome);
    if (m_applyReport.reason.isEmpty())
        m_applyReport.reason = rowName(row.row) + QStringLiteral(": ") + reason;
}

void Engine::changeAddress()
{
    const int target = *m_apply.newStation;
    if (!m_wroteAny) {
        m_wroteAny = true;
        emit aboutToWrite(m_station, m_port.baudRate());
    }
    emit progress(m_tries++, m_totalTries, texts::kChangingAddress.arg(m_station).arg(target));
    ask(request(static_cast<std::uint8_t>(m_station), kWriteRegister, kAddressRegister,
                static_cast<std::uint16_t>(target)),
        [this, target](const monitor::Verdict& v, const QByteArray&) {
            if (v.outcome == monitor::Outcome::WriteConfirmed) {
                m_station = target;
                m_applyReport.station = target;
                return m_apply.mode != ApplyMode::WriteAll ? readFirst() : writeRow(0);
            }
            if (v.unanswered())
                return checkAddress(target, v);
            // Refused, or an echo that says something else: the unit stays where it was.
            m_applyReport.outcome = v.refused() ? Outcome::Refused : Outcome::Differs;
            m_applyReport.reason = texts::kAddressNotChanged.arg(verdictWords(v));
            applyFinish();
        });
}

void Engine::checkAddress(int target, const monitor::Verdict& unanswered)
{
    // The change may have been taken with its echo lost: the unit is asked at its new address
    // first, then at its old one, before anything is reported about it.
    emit progress(m_tries, m_totalTries, texts::kCheckingAddress.arg(target));
    ask(request(static_cast<std::uint8_t>(target), kReadRegisters, 0, 1),
        [this, target, unanswered](const monitor::Verdict& atNew, const QByteArray&) {
            if (atNew.outcome == monitor::Outcome::Good) {
                m_station = target;
                m_applyReport.station = target;
                return m_apply.mode != ApplyMode::WriteAll ? readFirst() : writeRow(0);
            }
            ask(request(static_cast<std::uint8_t>(m_station), kReadRegisters, 0, 1),
                [this, unanswered](const monitor::Verdict& atOld, const QByteArray&) {
                    m_applyReport.reason = texts::kAddressNotChanged.arg(verdictWords(unanswered));
                    m_applyReport.outcome = atOld.outcome == monitor::Outcome::Good
                                                ? Outcome::NoReply
                                                : failureOf(unanswered);
                    if (atOld.outcome != monitor::Outcome::Good)
                        m_applyReport.reason += texts::kNowhere;
                    applyFinish();
                });
        });
}

void Engine::readFirst()
{
    emit progress(m_tries++, m_totalTries, texts::kReadingFirst);
    ask(request(static_cast<std::uint8_t>(m_station), kReadRegisters, 0, kRegisterCount),
        [this](const monitor::Verdict& v, const QByteArray& reply) {
            const std::vector<std::uint16_t> values = registersOf(reply);
            if (v.outcome != monitor::Outcome::Good ||
                values.size() < std::size_t(kRegisterCount)) {
                m_applyReport.outcome =
                    v.outcome == monitor::Outcome::Good ? Outcome::NoReply : failureOf(v);
                m_applyReport.reason = texts::kNoReadBack.arg(verdictWords(v));
                return applyFinish();
            }
            for (RowReport& row : m_applyReport.rows) {
                row.readBack = values[registerIndexOfRow(row.row)];
                const bool asked = row.row != BaudRate || m_apply.writeBaud ||
                                   m_apply.mode == ApplyMode::VerifyOnly;
                row.skipped = *row.readBack == row.value || m_apply.mode == ApplyMode::VerifyOnly;
                if (!asked) {
                    row.passed = true;
                    continue;
                }
                if (!row.skipped)
                    continue;
                if (*row.readBack == row.value) {
                    row.passed = true;
                } else {
                    fail(row, Outcome::Differs,
                         texts::kReadBackDiffers.arg(rowText(row.row, *row.readBack),
                                                     rowText(row.row, row.value)));
                }
            }
            if (m_apply.mode == ApplyMode::VerifyOnly)
                return applyFinish();
            writeRow(0);
        });
}

void Engine::writeRow(int row)
{
    // The baud rate goes last, after the others have been read back: the line moves with it.
    if (row >= BaudRate)
        return readBack(false);
    if (m_applyReport.rows[row].skipped)
        return writeRow(row + 1);
    if (!m_wroteAny) {
        m_wroteAny = true;
        emit aboutToWrite(m_station, m_port.baudRate());
    }
    emit progress(m_tries++, m_totalTries,
                  texts::kWriting.arg(rowName(row), rowText(row, m_values[row])));
    ask(request(static_cast<std::uint8_t>(m_station), kWriteRegister,
                static_cast<std::uint16_t>(kFirstParameterRegister + 2 * row), m_values[row]),
        [this, row](const monitor::Verdict& v, const QByteArray&) {
            RowReport& report = m_applyReport.rows[row];
            if (v.outcome == monitor::Outcome::WriteConfirmed)
                report.written = true;
            else
                fail(report,
                     v.outcome == monitor::Outcome::EchoDiffers ? Outcome::Differs : failureOf(v),
                     verdictWords(v));
            emit rowWritten(report);
            // A unit that answered and then went silent is not written to any further.
            if (m_applyReport.outcome == Outcome::Lost)
                return applyFinish();
            writeRow(row + 1);
        });
}

void Engine::readBack(bool afterBaud)
{
    emit progress(m_tries++, m_totalTries, texts::kReadingBack);
    ask(request(static_cast<std::uint8_t>(m_station), kReadRegisters, 0, kRegisterCount),
        [this, afterBaud](const monitor::Verdict& v, const QByteArray& reply) {
            const std::vector<std::uint16_t> values = registersOf(reply);
            const bool good =
                v.outcome == monitor::Outcome::Good && values.size() >= std::size_t(kRegisterCount);
            const Outcome unsound =
                v.outcome == monitor::Outcome::Good ? Outcome::NoReply : failureOf(v);
            for (RowReport& row : m_applyReport.rows) {
                // The baud rate is read back with the others when it is not written.
                const bool ownTurn =
                    afterBaud ? row.row == BaudRate : row.row != BaudRate || !m_apply.writeBaud;
                if (!ownTurn)
                    continue;
                if (good)
                    row.readBack = values[registerIndexOfRow(row.row)];
                if (!row.written && !row.skipped) {
                    // Not asked (the baud rate) or failed already with its reason.
                    if (row.row == BaudRate && !m_apply.writeBaud)
                        row.passed = row.reason.isEmpty();
                    continue;
                }
                if (!good)
                    fail(row, unsound, texts::kNoReadBack.arg(verdictWords(v)));
                else if (*row.readBack != row.value)
                    fail(row, Outcome::Differs,
                         texts::kReadBackDiffers.arg(rowText(row.row, *row.readBack),
                                                     rowText(row.row, row.value)));
                else
                    row.passed = true;
            }
            if (!good) {
                m_applyReport.outcome = worse(m_applyReport.outcome, unsound);
                if (m_applyReport.reason.isEmpty())
                    m_applyReport.reason = texts::kNoReadBack.arg(verdictWords(v));
            }
            if (!afterBaud && m_apply.writeBaud) {
                if (good && m_applyReport.rows[BaudRate].skipped)
                    return applyFinish();
                if (good)
                    return writeBaud();
                fail(m_applyReport.rows[BaudRate], unsound, texts::kNotWritten);
            }
            applyFinish();
        });
}

void Engine::writeBaud()
{
    const int row = BaudRate;
    if (!m_wroteAny) {
        m_wroteAny = true;
        emit aboutToWrite(m_station, m_port.baudRate());
    }
    emit progress(m_tries++, m_totalTries,
                  texts::kWriting.arg(rowName(row), rowText(row, m_values[row])));
    ask(request(static_cast<std::uint8_t>(m_station), kWriteRegister,
                static_cast<std::uint16_t>(kFirstParameterRegister + 2 * row), m_values[row]),
        [this, row](const monitor::Verdict& v, const QByteArray&) {
            RowReport& report = m_applyReport.rows[row];
            if (v.unanswered() && !v.refused())
                return checkBaud(v);
            if (v.outcome != monitor::Outcome::WriteConfirmed) {
                fail(report, failureOf(v), verdictWords(v));
                emit rowWritten(report);
                return applyFinish();
            }
            report.written = true;
            emit rowWritten(report);
            // The controller answers at the new rate from now on; so does the line.
            m_restoreBaud = !m_apply.followBaud;
            setBaud(m_values[row]);
            m_applyReport.baud = m_values[row];
            readBack(true);
        });
}

void Engine::checkBaud(const monitor::Verdict& unanswered)
{
    // The unit may have taken the rate and lost the echo as it moved: it is read back at the new
    // rate, and only when it is silent there, at the old one again.
    const int oldRate = m_port.baudRate();
    const int newRate = m_values[BaudRate];
    setBaud(newRate);
    emit progress(m_tries, m_totalTries, texts::kCheckingBaud.arg(newRate));
    ask(request(static_cast<std::uint8_t>(m_station), kReadRegisters, 0, kRegisterCount),
        [this, oldRate, newRate, unanswered](const monitor::Verdict& v, const QByteArray&) {
            RowReport& report = m_applyReport.rows[BaudRate];
            if (v.outcome == monitor::Outcome::Good) {
                report.written = true;
                emit rowWritten(report);
                m_restoreBaud = !m_apply.followBaud;
                m_applyReport.baud = newRate;
                return readBack(true);
            }
            setBaud(oldRate);
            ask(request(static_cast<std::uint8_t>(m_station), kReadRegisters, 0, kRegisterCount),
                [this, unanswered](const monitor::Verdict& atOld, const QByteArray&) {
                    RowReport& report = m_applyReport.rows[BaudRate];
                    fail(report,
                         atOld.outcome == monitor::Outcome::Good ? Outcome::NoReply
                                                                 : failureOf(unanswered),
                         verdictWords(unanswered) + (atOld.outcome == monitor::Outcome::Good
                                                         ? QString()
                                                         : texts::kNowhere));
                    emit rowWritten(report);
                    applyFinish();
                });
        });
}

void Engine::tellWritten()
{
    if (m_applyReport.outcome != Outcome::Stopped && m_applyReport.outcome != Outcome::Lost)
        return;
    // What was written and not read back says so in its row, and the unit's reason names
    // every row the unit now holds from the set.
    QStringList written;
    for (RowReport& row : m_applyReport.rows) {
        if (!row.written)
            continue;
        written << rowName(row.row);
        if (!row.passed && row.reason.isEmpty())
            row.reason = texts::kWrittenNotVerified;
    }
    if (m_applyReport.station != m_startStation)
        written.prepend(texts::kStation);
    m_applyReport.reason = written.isEmpty()
                               ? texts::kNothingWritten.arg(outcomeText(m_applyReport.outcome))
                               : texts::kWrittenRows.arg(outcomeText(m_applyReport.outcome),
                                                         written.join(QStringLiteral("、")));
}

void Engine::applyFinish()
{
    m_abort = [this](Outcome outcome) {
        m_applyReport.outcome =
            outcome == Outcome::Stopped ? outcome : worse(m_applyReport.outcome, outcome);
        tellWritten();
        m_abort = nullptr;
        end();
        emit applyFinished(m_applyReport);
    };
    const auto done = [this] {
        m_abort = nullptr;
        end();
        emit progress(m_totalTries, m_totalTries, QString());
        emit applyFinished(m_applyReport);
    };
    tellWritten();
    // A unit that does not answer gets no more requests.
    if (m_applyReport.outcome == Outcome::NoReply || m_applyReport.outcome == Outcome::Stopped ||
        m_applyReport.outcome == Outcome::PortClosed || m_applyReport.outcome == Outcome::Lost)
        return done();
    emit progress(m_tries++, m_totalTries, texts::kReadingInfo);
    readDeviceInfo(m_station, [this, done](const QString& type) {
        m_applyReport.deviceType = type;
        if (type.isEmpty()) {
            // A unit whose type is not known is not a unit that can be signed for.
            m_applyReport.outcome = worse(m_applyReport.outcome, Outcome::NoReply);
            if (m_applyReport.reason.isEmpty())
                m_applyReport.reason = texts::kNoDeviceType;
        }
        done();
    });
}

} // namespace commission
