// Applying a parameter set to a unit, or verifying it: the unit's type first (and a unit of
// another type refused with nothing written), then the address change, the rows one at a time
// and the baud rate last, then everything read back. A write is confirmed by its echo or refused
// by the unit; where neither came whole the unit is read back, and the row says what it holds:
// 已写入, 未写入, or 未确认（可能已写入） when even the read-back found nothing.
#include "commission_texts.h"
#include "sequences.h"

#include <QStringList>

namespace commission {

namespace {

constexpr std::uint8_t kWriteRegister = 0x06;
constexpr std::uint16_t kAddressRegister = 0x0B00;

// The worse of two outcomes (the earlier in the list).
Outcome worse(Outcome a, Outcome b)
{
    return a == Outcome::Done ? b : b == Outcome::Done ? a : std::min(a, b);
}

bool confirmed(const monitor::Verdict& v)
{
    return v.outcome == monitor::Outcome::WriteConfirmed && !v.late;
}

bool refusedInTime(const monitor::Verdict& v)
{
    return v.refused() && !v.late;
}

bool goodBlock(const monitor::Verdict& v, const std::vector<std::uint16_t>& values)
{
    return v.outcome == monitor::Outcome::Good && !v.late &&
           values.size() >= std::size_t(kRegisterCount);
}

} // namespace

QByteArray ApplySequence::blockRead() const
{
    return Engine::readRequest(m_station, 0, kRegisterCount);
}

bool ApplySequence::start(int station, const ParameterSet& set, const ApplyOptions& options)
{
    if (m_engine.busy())
        return false;
    m_report = ApplyReport{};
    m_apply = options;
    m_apply.expectType = m_apply.expectType.trimmed();
    if (m_apply.mode == ApplyMode::VerifyOnly) {
        m_apply.newStation.reset();
        m_apply.writeBaud = false;
    }
    m_station = station;
    m_startStation = station;
    m_wroteAny = false;
    m_finishing = false;
    m_addressUnknown = false;
    for (int row = 0; row < kRows; ++row)
        m_report.rows[row].row = row;
    m_report.station = station;

    // The whole set is checked before anything goes on the line.
    QString refusal;
    const auto values = set.registers(&refusal);
    const bool stationOk =
        isStation(station) && (!options.newStation || isStation(*options.newStation));
    if (!values || !stationOk) {
        m_report.outcome = Outcome::Refused;
        m_report.reason = !values ? refusal : Engine::outcomeText(Outcome::Refused);
        emit m_engine.applyFinished(m_report);
        return true;
    }
    m_values = *values;
    for (int row = 0; row < kRows; ++row)
        m_report.rows[row].value = m_values[row];
    m_report.baud = m_engine.baudRate();
    m_tries = 0;
    m_totalTries =
        1 + (m_apply.newStation ? 1 : 0) + (m_apply.mode != ApplyMode::WriteAll ? 1 : 0) +
        (m_apply.mode != ApplyMode::VerifyOnly ? kRows - 1 + 1 : 0) + (m_apply.writeBaud ? 2 : 0);
    if (!m_engine.run([this] { identify(); }, [this](Outcome outcome) { ended(outcome); })) {
        m_report.outcome = Outcome::PortClosed;
        m_report.reason = Engine::outcomeText(Outcome::PortClosed);
        emit m_engine.applyFinished(m_report);
    }
    return true;
}

void ApplySequence::ended(Outcome outcome)
{
    if (!m_finishing) {
        // Stopped from outside, or the port went: what the unit holds is what was confirmed.
        m_report.outcome = outcome == Outcome::Stopped ? outcome : worse(m_report.outcome, outcome);
        if (m_report.reason.isEmpty())
            m_report.reason = Engine::outcomeText(outcome);
        tellWritten();
    }
    m_finishing = false;
    emit m_engine.applyFinished(m_report);
}

void ApplySequence::done()
{
    m_finishing = true;
    tellWritten();
    m_engine.step(m_totalTries, m_totalTries, QString());
    m_engine.finish(m_report.outcome);
}

void ApplySequence::fail(RowReport& row, Outcome outcome, const QString& reason)
{
    row.passed = false;
    row.reason = reason;
    m_report.outcome = worse(m_report.outcome, outcome);
    if (m_report.reason.isEmpty())
        m_report.reason = rowName(row.row) + QStringLiteral("：") + reason;
}

void ApplySequence::aboutToWrite()
{
    if (m_wroteAny)
        return;
    m_wroteAny = true;
    emit m_engine.aboutToWrite(m_station, m_engine.baudRate());
}

void ApplySequence::identify()
{
    // Who the unit is comes before anything is written to it: a unit of another type is left
    // as it was.
    m_engine.step(m_tries++, m_totalTries, texts::kReadingInfo);
    m_engine.readType(m_station, [this](const TypeRead& t) {
        m_report.deviceType = t.type;
        m_report.typeNote = t.note;
        if (!m_apply.expectType.isEmpty() && t.type != m_apply.expectType) {
            m_report.outcome = t.silent ? Outcome::NoReply : Outcome::Refused;
            m_report.reason = t.type.isEmpty()
                                  ? texts::kTypeUnreadExpected.arg(t.note, m_apply.expectType)
                                  : texts::kTypeOther.arg(t.type, m_apply.expectType);
            return done();
        }
        if (t.silent) {
            // Nothing answered at all: nothing is sent that could change the unit.
            m_report.outcome = Outcome::NoReply;
            m_report.reason = texts::kNothingWritten.arg(t.note);
            return done();
        }
        if (m_apply.newStation && *m_apply.newStation != m_station)
            return changeAddress(0);
        afterIdentity();
    });
}

void ApplySequence::afterIdentity()
{
    if (m_apply.mode != ApplyMode::WriteAll)
        return readFirst();
    writeRow(0);
}

void ApplySequence::changeAddress(int tried)
{
    const int target = *m_apply.newStation;
    aboutToWrite();
    m_engine.step(tried == 0 ? m_tries++ : m_tries - 1, m_totalTries,
                  texts::kChangingAddress.arg(m_station).arg(target) +
                      (tried == 0 ? QString()
                                  : QStringLiteral("（%1）").arg(
                                        texts::kRetry.arg(tried).arg(m_engine.retries()))));
    // Sent once: a change that was taken with its echo lost must not be sent to the old address
    // again. Where the unit answers afterwards tells what became of it.
    m_engine.send(Engine::frameOf(static_cast<std::uint8_t>(m_station), kWriteRegister,
                                  kAddressRegister, static_cast<std::uint16_t>(target)),
                  [this, target, tried](const monitor::Verdict& v, const QByteArray&) {
                      if (confirmed(v)) {
                          m_station = target;
                          m_report.station = target;
                          return afterIdentity();
                      }
                      if (refusedInTime(v)) {
                          m_report.outcome = Outcome::Refused;
                          m_report.reason = texts::kAddressNotChanged.arg(Engine::words(v));
                          return done();
                      }
                      checkAddress(target, v, tried);
                  });
}

void ApplySequence::checkAddress(int target, const monitor::Verdict& unanswered, int tried)
{
    // The change may have been taken with its echo lost: the unit is asked at its new address
    // first, then at its old one, before anything is reported about it.
    m_engine.step(m_tries, m_totalTries, texts::kCheckingAddress.arg(target));
    m_engine.sendRetried(Engine::readRequest(target, 0, 1), [this, target, unanswered,
                                                             tried](const monitor::Verdict& atNew,
                                                                    const QByteArray&) {
        if (atNew.outcome == monitor::Outcome::Good && !atNew.late) {
            m_station = target;
            m_report.station = target;
            return afterIdentity();
        }
        m_engine.sendRetried(
            Engine::readRequest(m_station, 0, 1),
            [this, target, unanswered, tried](const monitor::Verdict& atOld, const QByteArray&) {
                if (atOld.outcome == monitor::Outcome::Good && !atOld.late) {
                    // Still at the old address: the change was not taken, and may go again.
                    if (tried < m_engine.retries())
                        return changeAddress(tried + 1);
                    m_report.outcome = Outcome::NoReply;
                    m_report.reason = texts::kAddressNotChanged.arg(Engine::words(unanswered));
                    return done();
                }
                m_addressUnknown = true;
                m_report.outcome = m_engine.failureOf(unanswered);
                m_report.reason =
                    texts::kAddressUnconfirmed.arg(target).arg(Engine::words(unanswered)) +
                    texts::kNowhere;
                done();
            });
    });
}

void ApplySequence::readFirst()
{
    m_engine.step(m_tries++, m_totalTries, texts::kReadingFirst);
    m_engine.sendRetried(blockRead(), [this](const monitor::Verdict& v, const QByteArray& reply) {
        const std::vector<std::uint16_t> values = Engine::registersOf(reply);
        if (!goodBlock(v, values)) {
            m_report.outcome = v.outcome == monitor::Outcome::Good && !v.late
                                   ? Outcome::NoReply
                                   : m_engine.failureOf(v);
            m_report.reason = texts::kNoReadBack.arg(Engine::words(v));
            return done();
        }
        for (RowReport& row : m_report.rows) {
            row.readBack = values[registerIndexOfRow(row.row)];
            const bool asked =
                row.row != BaudRate || m_apply.writeBaud || m_apply.mode == ApplyMode::VerifyOnly;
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
                // Read before anything is written: what the unit holds, not a read-back.
                fail(row, Outcome::Differs,
                     texts::kHeldDiffers.arg(rowText(row.row, *row.readBack),
                                             rowText(row.row, row.value)));
            }
        }
        if (m_apply.mode == ApplyMode::VerifyOnly)
            return done();
        writeRow(0);
    });
}

void ApplySequence::writeRow(int row)
{
    // The baud rate goes last, after the others have been read back: the line moves with it.
    if (row >= BaudRate)
        return readBack(false);
    if (m_report.rows[row].skipped)
        return writeRow(row + 1);
    aboutToWrite();
    m_engine.step(m_tries++, m_totalTries,
                  texts::kWriting.arg(rowName(row), rowText(row, m_values[row])));
    m_engine.sendRetried(
        Engine::writeRequest(m_station,
                             static_cast<std::uint16_t>(kFirstParameterRegister + 2 * row),
                             m_values[row]),
        [this, row](const monitor::Verdict& v, const QByteArray&) {
            RowReport& report = m_report.rows[row];
            if (confirmed(v)) {
                report.written = true;
                report.write = WriteState::Confirmed;
            } else if (refusedInTime(v)) {
                report.write = WriteState::Refused;
                fail(report, Outcome::Refused, Engine::words(v));
            } else {
                return settleRow(row, v);
            }
            emit m_engine.rowWritten(report);
            writeRow(row + 1);
        });
}

void ApplySequence::settleRow(int row, const monitor::Verdict& write)
{
    // No echo, a late one or one that says something else: the write may have been taken all
    // the same. The unit is asked what it holds before anything is said about the row.
    m_engine.step(m_tries, m_totalTries, texts::kSettling.arg(rowName(row)));
    m_engine.sendRetried(blockRead(), [this, row, write](const monitor::Verdict& v,
                                                         const QByteArray& reply) {
        RowReport& report = m_report.rows[row];
        const std::vector<std::uint16_t> values = Engine::registersOf(reply);
        if (goodBlock(v, values)) {
            const std::uint16_t held = values[registerIndexOfRow(row)];
            report.readBack = held;
            if (held == report.value) {
                report.written = true;
                report.write = WriteState::Confirmed;
            } else {
                report.write = WriteState::Refused;
                fail(report,
                     write.outcome == monitor::Outcome::EchoDiffers ? Outcome::Differs
                                                                    : Outcome::NoReply,
                     texts::kNotWrittenBecause.arg(Engine::words(write)));
            }
            emit m_engine.rowWritten(report);
            return writeRow(row + 1);
        }
        // Neither the echo nor the read-back: the unit may hold the value or not, and it is
        // written to no further.
        report.write = WriteState::Unconfirmed;
        fail(report, m_engine.failureOf(v), texts::kUnconfirmedBecause.arg(Engine::words(write)));
        emit m_engine.rowWritten(report);
        done();
    });
}

void ApplySequence::readBack(bool afterBaud)
{
    m_engine.step(m_tries++, m_totalTries, texts::kReadingBack);
    m_engine.sendRetried(
        blockRead(), [this, afterBaud](const monitor::Verdict& v, const QByteArray& reply) {
            const std::vector<std::uint16_t> values = Engine::registersOf(reply);
            const bool good = goodBlock(v, values);
            const Outcome unsound = v.outcome == monitor::Outcome::Good && !v.late
                                        ? Outcome::NoReply
                                        : m_engine.failureOf(v);
            for (RowReport& row : m_report.rows) {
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
                    fail(row, unsound, texts::kWrittenNotReadBack.arg(Engine::words(v)));
                else if (*row.readBack != row.value)
                    fail(row, Outcome::Differs,
                         texts::kReadBackDiffers.arg(rowText(row.row, *row.readBack),
                                                     rowText(row.row, row.value)));
                else
                    row.passed = true;
            }
            if (!good) {
                m_report.outcome = worse(m_report.outcome, unsound);
                if (m_report.reason.isEmpty())
                    m_report.reason = texts::kNoReadBack.arg(Engine::words(v));
            }
            if (!afterBaud && m_apply.writeBaud) {
                if (good && m_report.rows[BaudRate].skipped)
                    return done();
                if (good)
                    return writeBaud();
                fail(m_report.rows[BaudRate], unsound, texts::kNotWritten);
            }
            done();
        });
}

void ApplySequence::writeBaud()
{
    constexpr int row = BaudRate;
    aboutToWrite();
    m_engine.step(m_tries++, m_totalTries,
                  texts::kWriting.arg(rowName(row), rowText(row, m_values[row])));
    // Sent once: a unit that took it answers at the new rate only.
    m_engine.send(Engine::writeRequest(
                      m_station, static_cast<std::uint16_t>(kFirstParameterRegister + 2 * row),
                      m_values[row]),
                  [this](const monitor::Verdict& v, const QByteArray&) {
                      RowReport& report = m_report.rows[row];
                      if (refusedInTime(v)) {
                          report.write = WriteState::Refused;
                          fail(report, Outcome::Refused, Engine::words(v));
                          emit m_engine.rowWritten(report);
                          return done();
                      }
                      if (!confirmed(v))
                          return checkBaud(v);
                      report.written = true;
                      report.write = WriteState::Confirmed;
                      emit m_engine.rowWritten(report);
                      // The controller answers at the new rate from now on; so does the line.
                      m_engine.setRestoreBaud(!m_apply.followBaud);
                      m_engine.setBaud(m_values[row]);
                      m_report.baud = m_values[row];
                      readBack(true);
                  });
}

void ApplySequence::checkBaud(const monitor::Verdict& unanswered)
{
    // The unit may have taken the rate and lost the echo as it moved: it is read back at the new
    // rate, and only when it is silent there, at the old one again.
    const int oldRate = m_engine.baudRate();
    const int newRate = m_values[BaudRate];
    m_engine.setBaud(newRate);
    m_engine.step(m_tries, m_totalTries, texts::kCheckingBaud.arg(newRate));
    m_engine.sendRetried(blockRead(), [this, oldRate, newRate,
                                       unanswered](const monitor::Verdict& v, const QByteArray&) {
        RowReport& report = m_report.rows[BaudRate];
        if (v.outcome == monitor::Outcome::Good && !v.late) {
            report.written = true;
            report.write = WriteState::Confirmed;
            emit m_engine.rowWritten(report);
            m_engine.setRestoreBaud(!m_apply.followBaud);
            m_report.baud = newRate;
            return readBack(true);
        }
        m_engine.setBaud(oldRate);
        m_engine.sendRetried(blockRead(), [this, unanswered](const monitor::Verdict& atOld,
                                                             const QByteArray& reply) {
            RowReport& report = m_report.rows[BaudRate];
            const std::vector<std::uint16_t> values = Engine::registersOf(reply);
            if (goodBlock(atOld, values)) {
                report.readBack = values[registerIndexOfRow(BaudRate)];
                report.write = WriteState::Refused;
                fail(report, Outcome::NoReply,
                     texts::kNotWrittenBecause.arg(Engine::words(unanswered)));
            } else {
                report.write = WriteState::Unconfirmed;
                fail(report, m_engine.failureOf(unanswered),
                     texts::kUnconfirmedBecause.arg(Engine::words(unanswered)) + texts::kNowhere);
            }
            emit m_engine.rowWritten(report);
            done();
        });
    });
}

void ApplySequence::tellWritten()
{
    if (m_report.outcome != Outcome::Stopped && m_report.outcome != Outcome::Lost)
        return;
    // What was written and not read back says so in its row, and the unit's reason names
    // every row the unit now holds from the set, and every row it may hold.
    QStringList written;
    QStringList unconfirmed;
    for (RowReport& row : m_report.rows) {
        if (row.write == WriteState::Unconfirmed) {
            unconfirmed << rowName(row.row);
            continue;
        }
        if (!row.written)
            continue;
        written << rowName(row.row);
        if (!row.passed && row.reason.isEmpty())
            row.reason = texts::kWrittenNotVerified;
    }
    if (m_report.station != m_startStation)
        written.prepend(texts::kStation);
    if (m_addressUnknown)
        unconfirmed.prepend(texts::kStation);
    const QString outcome = Engine::outcomeText(m_report.outcome);
    if (!written.isEmpty())
        m_report.reason = texts::kWrittenRows.arg(outcome, written.join(QStringLiteral("、")));
    else if (!unconfirmed.isEmpty())
        m_report.reason = outcome;
    else
        m_report.reason = texts::kNothingWritten.arg(outcome);
    if (!unconfirmed.isEmpty())
        m_report.reason += texts::kUnconfirmedRows.arg(unconfirmed.join(QStringLiteral("、")));
}

} // namespace commission
