#include "calibration.h"

#include "commission_texts.h"
#include "monitor/reply_verdict.h"
#include "record/csv_row.h"
#include "record/csv_time.h"
#include "serial/line_texts.h"

#include <QStringList>

#include <algorithm>

namespace commission {

namespace {

// The row of 校正值 (the class of this file has the row's name).
constexpr int kOffsetRow = Row::Calibration;
constexpr std::uint16_t kCalibrationRegister = kFirstParameterRegister + 2 * kOffsetRow;
constexpr int kOffsetIndex = registerIndexOfRow(kOffsetRow);
// A station that misses this many readings in a row is given up.
constexpr int kMissesAllowed = 3;

QString words(const monitor::Verdict& v)
{
    return QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
}

Outcome worse(Outcome a, Outcome b)
{
    return a == Outcome::Done ? b : b == Outcome::Done ? a : std::min(a, b);
}

} // namespace

CalibrationRun::CalibrationRun(Engine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
}

CalibrationRun::~CalibrationRun()
{
    // The engine's steps call back into this run: they end with it, telling nobody.
    if (m_running) {
        blockSignals(true);
        m_engine.stop();
    }
}

bool CalibrationRun::start(const std::vector<int>& stations, const CalibrationOptions& options)
{
    if (m_running || stations.empty() || (!options.reference && !options.referenceStation))
        return false;
    m_options = options;
    m_options.samples = std::max(1, m_options.samples);
    m_stopping = false;
    m_units.clear();
    m_reference.reset();
    for (int s : stations) {
        if (options.referenceStation && s == *options.referenceStation)
            continue; // the reference is not calibrated against itself
        Unit unit;
        unit.row.station = s;
        m_units.push_back(unit);
    }
    if (m_units.empty())
        return false;
    if (options.referenceStation) {
        m_reference.emplace();
        m_reference->row.station = *options.referenceStation;
    }
    m_engine.setLineName(line::texts::kCalibration);
    m_running = m_engine.run([this] { measure(Phase::Before); },
                             [this](Outcome outcome) { ended(outcome); });
    return m_running;
}

void CalibrationRun::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    m_engine.stopAfterRequest();
}

std::vector<CalibrationRun::Unit*> CalibrationRun::measuring()
{
    std::vector<Unit*> units;
    // The reference first, so that each round's reference reading is as near as can be to the
    // stations' readings of the same round.
    if (m_reference && m_reference->measuring)
        units.push_back(&*m_reference);
    for (Unit& u : m_units)
        if (u.measuring)
            units.push_back(&u);
    return units;
}

void CalibrationRun::measure(Phase phase)
{
    m_phase = phase;
    m_phaseClock.start();
    for (Unit& u : m_units) {
        u.readings.clear();
        u.failedInRow = 0;
        u.measuring = !u.done;
    }
    if (m_reference) {
        m_reference->readings.clear();
        m_reference->failedInRow = 0;
        m_reference->measuring = true;
    }
    emit progress(phase == Phase::Before ? texts::kCalibrationMeasuring
                                         : texts::kCalibrationChecking);
    measureRound();
}

void CalibrationRun::measureRound()
{
    m_roundClock.start();
    read(measuring(), 0);
}

void CalibrationRun::read(std::vector<Unit*> units, std::size_t i)
{
    if (i == units.size())
        return endRound();
    Unit* unit = units[i];
    m_engine.send(Engine::readRequest(unit->row.station, 0, kRegisterCount),
                  [this, units = std::move(units), i, unit](const monitor::Verdict& v,
                                                            const QByteArray& reply) mutable {
                      const std::vector<std::uint16_t> values = Engine::registersOf(reply);
                      if (v.outcome == monitor::Outcome::Good && !v.late &&
                          values.size() >= std::size_t(kRegisterCount)) {
                          unit->failedInRow = 0;
                          unit->readings.push_back(calibration::humidityOf(values[0]));
                          if (unit->readings.size() > std::size_t(m_options.samples))
                              unit->readings.erase(unit->readings.begin());
                          unit->offsetReg = values[kOffsetIndex];
                      } else if (++unit->failedInRow >= kMissesAllowed) {
                          fail(*unit, v.refused() ? Outcome::Refused : Outcome::NoReply,
                               texts::kCalibrationNoReply.arg(words(v)));
                      }
                      read(std::move(units), i + 1);
                  });
}

void CalibrationRun::judgeSteadiness(Unit& unit)
{
    if (!unit.measuring)
        return;
    const calibration::Spread s = calibration::spreadOf(unit.readings);
    if (unit.readings.size() >= std::size_t(m_options.samples) &&
        s.spread <= m_options.band + 1e-9) {
        unit.measuring = false;
        (m_phase == Phase::Before ? unit.row.before : unit.row.after) = s;
        return;
    }
    if (m_phaseClock.elapsed() >= m_options.steadyLimitMs)
        fail(unit, Outcome::Differs,
             texts::kCalibrationUnsteady.arg(unit.readings.size())
                 .arg(hundredthsText(s.spread), hundredthsText(m_options.band)));
}

void CalibrationRun::endRound()
{
    // The reference is read until every station has its mean; it must be steady as well.
    const bool referenceLost = m_reference && m_reference->done;
    for (Unit& u : m_units) {
        if (referenceLost && !u.done)
            fail(u, m_reference->row.outcome,
                 texts::kCalibrationReferenceLost.arg(m_reference->row.station)
                     .arg(m_reference->row.reason));
        judgeSteadiness(u);
    }
    const bool stationsMeasuring =
        std::any_of(m_units.begin(), m_units.end(), [](const Unit& u) { return u.measuring; });
    if (m_reference && !referenceLost && !stationsMeasuring) {
        // Steady at the end, over the same rounds as the last of the stations.
        const calibration::Spread s = calibration::spreadOf(m_reference->readings);
        const bool steady = m_reference->readings.size() >= std::size_t(m_options.samples) &&
                            s.spread <= m_options.band + 1e-9;
        if (steady) {
            m_reference->measuring = false;
        } else if (m_phaseClock.elapsed() >= m_options.steadyLimitMs) {
            for (Unit& u : m_units)
                if (!u.done)
                    fail(u, Outcome::Differs,
                         texts::kCalibrationReferenceUnsteady.arg(m_reference->row.station)
                             .arg(hundredthsText(s.spread)));
        } else {
            // The stations keep their means; the reference reads on until it is steady too.
            return m_engine.after(
                int(std::max<qint64>(0, m_options.intervalMs - m_roundClock.elapsed())),
                [this] { measureRound(); });
        }
    }
    if (stationsMeasuring)
        return m_engine.after(
            int(std::max<qint64>(0, m_options.intervalMs - m_roundClock.elapsed())),
            [this] { measureRound(); });

    std::optional<double> reference = m_options.reference;
    if (m_reference && !m_reference->done)
        reference = calibration::spreadOf(m_reference->readings).mean;
    for (Unit& u : m_units)
        if (!u.done)
            (m_phase == Phase::Before ? u.row.referenceBefore : u.row.referenceAfter) = reference;
    if (m_phase == Phase::Before)
        return writeNext(0);
    passAll();
}

void CalibrationRun::writeNext(std::size_t i)
{
    while (i < m_units.size() && m_units[i].done)
        ++i;
    if (i == m_units.size()) {
        const bool anyLeft =
            std::any_of(m_units.begin(), m_units.end(), [](const Unit& u) { return !u.done; });
        // Nothing written is left to check: no station is measured again for nothing.
        return anyLeft ? measure(Phase::After) : passAll();
    }
    Unit& unit = m_units[i];
    const double before = calibration::offsetOf(*unit.offsetReg);
    unit.row.offsetBefore = before;
    const calibration::NewOffset next =
        calibration::newOffset(before, *unit.row.referenceBefore, unit.row.before->mean);
    if (!next.inRange) {
        fail(unit, Outcome::Refused,
             texts::kCalibrationOutOfRange.arg(unit.row.station).arg(hundredthsText(next.value)));
        return writeNext(i + 1);
    }
    if (next.reg == *unit.offsetReg) {
        // Already where it should be: nothing to write, only to check.
        unit.row.offsetAfter = before;
        return writeNext(i + 1);
    }
    // The report records the write first; a report that could not stops the run, and then
    // nothing is told as being written, for nothing is sent.
    emit aboutToWrite(unit.row.station, before, next.value);
    if (m_stopping)
        return m_engine.finish(Outcome::Stopped);
    emit progress(texts::kCalibrationWriting.arg(unit.row.station).arg(hundredthsText(next.value)));
    const int station = unit.row.station;
    // A single-register write is safe to repeat; what its echo leaves unsaid, the read-back
    // settles: the station holds the new value, the old one, or (when even the read-back goes
    // unanswered) it is not known.
    m_engine.sendRetried(
        Engine::writeRequest(station, kCalibrationRegister, next.reg),
        [this, i, next, station](const monitor::Verdict& v, const QByteArray&) {
            Unit& unit = m_units[i];
            if (v.refused() && !v.late) {
                fail(unit, Outcome::Refused, texts::kCalibrationNotWritten.arg(words(v)));
                return writeNext(i + 1);
            }
            const bool echoed = v.outcome == monitor::Outcome::WriteConfirmed && !v.late;
            if (echoed) {
                // The echo confirms the write: the station holds the new value, also when the
                // read-back below never comes (stopped, or unanswered).
                unit.row.written = true;
                unit.row.offsetAfter = next.value;
            }
            m_engine.sendRetried(
                Engine::readRequest(station, 0, kRegisterCount),
                [this, i, next, echoed, writeVerdict = v](const monitor::Verdict& v,
                                                          const QByteArray& reply) {
                    Unit& unit = m_units[i];
                    const std::vector<std::uint16_t> values = Engine::registersOf(reply);
                    if (v.outcome != monitor::Outcome::Good || v.late ||
                        values.size() < std::size_t(kRegisterCount)) {
                        if (echoed)
                            fail(unit, v.refused() ? Outcome::Refused : Outcome::NoReply,
                                 texts::kCalibrationNotReadBack.arg(words(v)));
                        else
                            fail(unit, m_engine.failureOf(v),
                                 texts::kCalibrationUnconfirmed.arg(words(writeVerdict)));
                        return writeNext(i + 1);
                    }
                    const std::uint16_t held = values[kOffsetIndex];
                    const std::uint16_t old = calibration::offsetRegister(*unit.row.offsetBefore);
                    unit.offsetReg = held;
                    unit.row.offsetAfter = calibration::offsetOf(held);
                    unit.row.written = held != old;
                    if (held == next.reg) {
                        // Taken, whether its echo came or not.
                    } else if (!echoed && held == old) {
                        fail(unit,
                             writeVerdict.outcome == monitor::Outcome::EchoDiffers
                                 ? Outcome::Differs
                                 : Outcome::NoReply,
                             texts::kCalibrationNotWritten.arg(words(writeVerdict)));
                    } else {
                        fail(unit, Outcome::Differs,
                             texts::kCalibrationReadBackDiffers.arg(hundredthsText(next.value))
                                 .arg(hundredthsText(calibration::offsetOf(held))));
                    }
                    writeNext(i + 1);
                });
        });
}

void CalibrationRun::fail(Unit& unit, Outcome outcome, const QString& reason)
{
    unit.measuring = false;
    unit.done = true;
    unit.row.outcome = outcome;
    unit.row.reason = reason;
    if (!m_reference || &unit != &*m_reference)
        emit stationDone(unit.row);
}

void CalibrationRun::passAll()
{
    for (Unit& u : m_units) {
        if (u.done)
            continue;
        const double reference = *u.row.referenceAfter;
        if (calibration::within(u.row.after->mean, reference, m_options.tolerance)) {
            u.done = true;
            emit stationDone(u.row);
        } else {
            fail(u, Outcome::Differs,
                 texts::kCalibrationOutsideTolerance.arg(hundredthsText(u.row.after->mean),
                                                         hundredthsText(reference),
                                                         hundredthsText(m_options.tolerance)));
        }
    }
    m_engine.finish(Outcome::Done);
}

void CalibrationRun::ended(Outcome outcome)
{
    m_running = false;
    CalibrationReport report;
    for (Unit& u : m_units) {
        if (!u.done && outcome != Outcome::Done) {
            // Stopped or the port lost midway: what the unit holds is what was read back.
            u.row.outcome = outcome;
            u.row.reason =
                u.row.offsetAfter && u.row.written
                    ? texts::kCalibrationStoppedWritten.arg(Engine::outcomeText(outcome),
                                                            hundredthsText(*u.row.offsetAfter))
                    : Engine::outcomeText(outcome);
        }
        report.rows.push_back(u.row);
        report.outcome = worse(report.outcome, u.row.outcome);
        if (report.reason.isEmpty() && !u.row.passed())
            report.reason = texts::kCalibrationStationFailed.arg(u.row.station).arg(u.row.reason);
    }
    emit finished(report);
}

QString calibrationReportHeader()
{
    return QStringList{texts::kReportTime,
                       texts::kCalibrationColumnStation,
                       texts::kCalibrationColumnReference,
                       texts::kCalibrationColumnSamples,
                       texts::kCalibrationColumnMeanBefore,
                       texts::kCalibrationColumnSpreadBefore,
                       texts::kCalibrationColumnOffsetBefore,
                       texts::kCalibrationColumnOffsetAfter,
                       texts::kCalibrationColumnReferenceAfter,
                       texts::kCalibrationColumnMeanAfter,
                       texts::kCalibrationColumnSpreadAfter,
                       texts::kCalibrationColumnTolerance,
                       texts::kReportResult,
                       texts::kReportReason}
        .join(QLatin1Char(','));
}

QString hundredthsText(double value)
{
    return QString::number(value, 'f', 2);
}

QString hundredthsText(const std::optional<double>& value)
{
    return value ? hundredthsText(*value) : QString();
}

QString calibrationReportLine(const QDateTime& time, const CalibrationRow& row,
                              const CalibrationOptions& options)
{
    const auto spread = [](const std::optional<calibration::Spread>& s) {
        return s ? std::optional<double>(s->spread) : std::nullopt;
    };
    return QStringList{record::csvTime(time, record::savedSpacedTime(), false),
                       QString::number(row.station),
                       hundredthsText(row.referenceBefore),
                       QString::number(options.samples),
                       hundredthsText(row.meanBefore()),
                       hundredthsText(spread(row.before)),
                       hundredthsText(row.offsetBefore),
                       hundredthsText(row.offsetAfter),
                       hundredthsText(row.referenceAfter),
                       hundredthsText(row.meanAfter()),
                       hundredthsText(spread(row.after)),
                       hundredthsText(options.tolerance),
                       row.passed() ? texts::kPass : texts::kFail,
                       QString::fromStdString(record::csvField(row.reason.toStdString()))}
        .join(QLatin1Char(','));
}

QString calibrationStartLine(const QDateTime& time, int station, double before, double after)
{
    QStringList columns{record::csvTime(time, record::savedSpacedTime(), false),
                        QString::number(station)};
    for (int i = 0; i < 4; ++i)
        columns << QString();
    columns << hundredthsText(before) << hundredthsText(after);
    for (int i = 0; i < 4; ++i)
        columns << QString();
    columns << texts::kReportStarted << QString();
    return columns.join(QLatin1Char(','));
}

} // namespace commission
