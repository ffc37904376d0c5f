#include "calibration.h"

#include "calibration_texts.h"
#include "commission_texts.h"
#include "monitor/reply_verdict.h"
#include "record/csv_row.h"
#include "record/csv_time.h"
#include "serial/line_texts.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace commission {

namespace {

// The row of 校正值 (the class of this file has the row's name).
constexpr int kOffsetRow = Row::Calibration;
// Each parameter row takes two registers, so this is the address to write. kOffsetIndex is the
// place of the same value in a block read from register 0.
constexpr std::uint16_t kCalibrationRegister = kFirstParameterRegister + 2 * kOffsetRow;
constexpr int kOffsetIndex = registerIndexOfRow(kOffsetRow);
// A station that misses this many readings in a row is given up.
constexpr int kMissesAllowed = 3;

QString words(const monitor::Verdict& v)
{
    return QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
}

bool unprintable(QChar c)
{
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

constexpr int kLongestUnitId = 64;

// A field the operator typed, as a spreadsheet must not take it for a formula: one that starts
// with = + - @ (or a tab or carriage return) is led by an apostrophe.
QString inertField(const QString& text)
{
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    return !text.isEmpty() && kFormulaStarts.contains(text.front()) ? QLatin1Char('\'') + text
                                                                    : text;
}

// Done gives way to the other outcome. Between two failures the smaller enumerator wins, so the
// order in which Outcome declares its values decides what a report shows.
Outcome worse(Outcome a, Outcome b)
{
    return a == Outcome::Done ? b : b == Outcome::Done ? a : std::min(a, b);
}

} // namespace

CalibrationRun::CalibrationRun(Engine& engine, QObject* parent) : QObject(parent), m_engine(engine)
{
    // The engine words a request it tries again after the step told; that is told too, so
    // that a journal shows every try.
    connect(&m_engine, &Engine::progress, this, [this](int, int, const QString& step) {
        if (m_running && !step.isEmpty() && step != m_told)
            emit progress(step);
    });
}

CalibrationRun::~CalibrationRun()
{
    // The engine's steps call back into this run: they end with it, telling nobody.
    if (m_running) {
        // Blocked before the engine is stopped, so that an ended() called from within stop()
        // reaches no receiver of finished.
        blockSignals(true);
        m_engine.stop();
    }
}

bool CalibrationRun::start(const std::vector<int>& stations, const CalibrationOptions& options)
{
    const int references = int(options.reference.has_value()) +
                           int(options.referenceStation.has_value()) +
                           int(options.referenceModbus.has_value());
    if (m_running || stations.empty() || references != 1)
        return false;
    // An entered reference is one reading at one humidity; several points, or waiting for the
    // chamber to reach one, need a reference read off the line.
    if (options.reference && (options.points.size() > 1 || options.chamberAuto))
        return false;
    m_options = options;
    if (m_options.points.empty() && m_options.reference)
        m_options.points = {*m_options.reference};
    if (m_options.chamberAuto && m_options.points.empty())
        return false;
    m_adjustAt = m_options.adjustAt ? *m_options.adjustAt
                                    : calibration::middlePoint(m_options.points).value_or(0);
    if (m_options.adjustAt && std::find(m_options.points.begin(), m_options.points.end(),
                                        m_adjustAt) == m_options.points.end())
        return false;
    m_options.samples = std::max(1, m_options.samples);
    m_stopping = false;
    m_units.clear();
    m_reference.reset();
    for (int s : stations) {
        if ((options.referenceStation && s == *options.referenceStation) ||
            (options.referenceModbus && s == options.referenceModbus->station))
            continue; // the reference is not calibrated against itself
        Unit unit;
        unit.row.station = s;
        m_units.push_back(unit);
    }
    if (m_units.empty())
        return false;
    if (options.referenceStation || options.referenceModbus) {
        m_reference.emplace();
        m_reference->row.station =
            options.referenceStation ? *options.referenceStation : options.referenceModbus->station;
    }
    m_told.clear();
    m_waitingForChamber = false;
    m_engine.setLineName(line::texts::kCalibration);
    m_running = m_engine.run([this] { readTypes(0); }, [this](Outcome outcome) { ended(outcome); });
    return m_running;
}

void CalibrationRun::chamberReady()
{
    if (m_waitingForChamber)
        m_chamberReady = true;
}

void CalibrationRun::tell(const QString& step)
{
    // Told through the engine as well, so that its retries are worded after this step.
    m_told = step;
    m_engine.step(0, 0, step);
    emit progress(step);
}

void CalibrationRun::readTypes(std::size_t i)
{
    if (!m_options.readTypes || i == m_units.size())
        return atPoint(0);
    tell(cal::texts::kReadingType.arg(m_units[i].row.station));
    m_engine.readType(m_units[i].row.station, [this, i](const TypeRead& read) {
        // A type that cannot be read is told as such; the calibration goes on without it.
        m_units[i].row.deviceType = read.type.isEmpty() ? read.note : read.type;
        readTypes(i + 1);
    });
}

void CalibrationRun::atPoint(std::size_t point)
{
    m_point = point;
    if (m_options.points.size() <= point)
        return measure(Phase::Before); // one point, wherever the chamber stands
    const double at = m_options.points[point];
    if (m_options.chamberAuto) {
        tell(cal::texts::kWaitingForReference.arg(pointText(at)));
        return measure(Phase::Reach);
    }
    if (m_options.points.size() == 1)
        return measure(Phase::Before);
    // The line is kept while the operator moves the chamber; the run looks for the word a few
    // times a second (a stop meanwhile ends it at once: nothing is in flight).
    m_waitingForChamber = true;
    m_chamberReady = false;
    tell(cal::texts::kChamberPrompt.arg(pointText(at)));
    emit chamberNeeded(at);
    waitForOperator();
}

void CalibrationRun::waitForOperator()
{
    // A stop asked between two steps (the operator's input ended as the prompt went out) finds
    // no wait of the engine's to end: it ends here.
    if (m_stopping)
        return m_engine.finish(Outcome::Stopped);
    if (m_chamberReady) {
        m_waitingForChamber = false;
        return measure(Phase::Before);
    }
    m_engine.after(50, [this] { waitForOperator(); });
}

QByteArray CalibrationRun::requestOf(const Unit& unit) const
{
    if (m_options.referenceModbus && m_reference && &unit == &*m_reference) {
        const ModbusReference& r = *m_options.referenceModbus;
        return Engine::frameOf(static_cast<std::uint8_t>(r.station), r.input ? 0x04 : 0x03, r.reg,
                               1);
    }
    return Engine::readRequest(unit.row.station, 0, kRegisterCount);
}

std::optional<double> CalibrationRun::readingOf(const Unit& unit, const QByteArray& reply) const
{
    const std::vector<std::uint16_t> values = Engine::registersOf(reply);
    if (m_options.referenceModbus && m_reference && &unit == &*m_reference)
        return values.size() == 1
                   ? std::optional<double>(m_options.referenceModbus->humidityOf(values[0]))
                   : std::nullopt;
    if (values.size() < std::size_t(kRegisterCount))
        return std::nullopt;
    return calibration::humidityOf(values[0]);
}

void CalibrationRun::stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    m_engine.stopAfterRequest();
}

// The pointers lead into m_units and m_reference. They hold for a whole round because neither is
// rebuilt before the next start(), which is refused while a run is on.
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
        // Waiting for the chamber, only the reference is read; as left, only the stations
        // whose 校正值 was written.
        u.measuring = !u.done && phase != Phase::Reach && (phase != Phase::After || u.row.written);
    }
    if (m_reference) {
        m_reference->readings.clear();
        m_reference->failedInRow = 0;
        m_reference->measuring = true;
    }
    if (phase == Phase::Before)
        tell(m_options.points.size() > 1
                 ? cal::texts::kMeasuringAt.arg(pointText(m_options.points[m_point]))
                 : texts::kCalibrationMeasuring);
    else if (phase == Phase::After)
        tell(texts::kCalibrationChecking);
    measureRound();
}

void CalibrationRun::measureRound()
{
    // Started before the first request, so that the pause in endRound() counts from the start of
    // the round and not from its last reply.
    m_roundClock.start();
    read(measuring(), 0);
}

void CalibrationRun::read(std::vector<Unit*> units, std::size_t i)
{
    if (i == units.size())
        return endRound();
    Unit* unit = units[i];
    m_engine.send(requestOf(*unit),
                  [this, units = std::move(units), i, unit](const monitor::Verdict& v,
                                                            const QByteArray& reply) mutable {
                      const std::optional<double> reading = readingOf(*unit, reply);
                      if (v.outcome == monitor::Outcome::Good && !v.late && reading) {
                          unit->failedInRow = 0;
                          unit->readings.push_back(*reading);
                          if (unit->readings.size() > std::size_t(m_options.samples))
                              unit->readings.erase(unit->readings.begin());
                          const std::vector<std::uint16_t> values = Engine::registersOf(reply);
                          if (values.size() > std::size_t(kOffsetIndex))
                              unit->offsetReg = values[kOffsetIndex];
                      } else if (++unit->failedInRow >= kMissesAllowed) {
                          fail(*unit, v.refused() ? Outcome::Refused : Outcome::NoReply,
                               texts::kCalibrationNoReply.arg(words(v)));
                      }
                      read(std::move(units), i + 1);
                  });
}

// A steady unit keeps its figures for the phase and is no longer read. With the defaults of 10
// samples every 500 ms, that is at the earliest in the tenth round, which starts about 4.5 s into
// the phase.
void CalibrationRun::judgeSteadiness(Unit& unit)
{
    if (!unit.measuring)
        return;
    const calibration::Spread s = calibration::spreadOf(unit.readings);
    // The small margin is for rounding: as doubles, 1.3 - 1.0 comes out slightly above 0.3, and a
    // spread equal to the band must still count as steady.
    if (unit.readings.size() >= std::size_t(m_options.samples) &&
        s.spread <= m_options.band + 1e-9) {
        unit.measuring = false;
        (m_phase == Phase::Before ? unit.row.before : unit.row.after) = s;
        return;
    }
    // Looked at only after the steadiness test, so a station that settles in the very round in
    // which the time runs out still gets its mean.
    if (m_phaseClock.elapsed() >= m_options.steadyLimitMs)
        fail(unit, Outcome::Differs,
             texts::kCalibrationUnsteady.arg(unit.readings.size())
                 .arg(hundredthsText(s.spread), hundredthsText(m_options.band)));
}

void CalibrationRun::endReach()
{
    const double at = m_options.points[m_point];
    if (m_reference->done) {
        for (Unit& u : m_units)
            if (!u.done)
                fail(u, m_reference->row.outcome,
                     texts::kCalibrationReferenceLost.arg(m_reference->row.station)
                         .arg(m_reference->row.reason));
        return m_engine.finish(Outcome::Done);
    }
    const calibration::Spread s = calibration::spreadOf(m_reference->readings);
    if (m_reference->readings.size() >= std::size_t(m_options.samples) &&
        s.spread <= m_options.band + 1e-9 && std::fabs(s.mean - at) <= m_options.reach + 1e-9)
        return measure(Phase::Before);
    if (m_phaseClock.elapsed() >= m_options.steadyLimitMs) {
        for (Unit& u : m_units)
            if (!u.done)
                fail(u, Outcome::Differs,
                     cal::texts::kReferenceNotReached.arg(pointText(at))
                         .arg(m_options.steadyLimitMs / 1000)
                         .arg(hundredthsText(s.mean)));
        return m_engine.finish(Outcome::Done);
    }
    m_engine.after(int(std::max<qint64>(0, m_options.intervalMs - m_roundClock.elapsed())),
                   [this] { measureRound(); });
}

void CalibrationRun::endRound()
{
    if (m_phase == Phase::Reach)
        return endReach();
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
    if (!reference) // the reference was lost: every station has failed
        return passAll();
    const std::vector<double> referenceReadings =
        m_reference ? m_reference->readings : std::vector<double>{};
    for (Unit& u : m_units) {
        if (u.done)
            continue;
        if (m_phase == Phase::Before) {
            PointResult p;
            p.point = m_point < m_options.points.size() ? m_options.points[m_point] : *reference;
            p.reference = *reference;
            p.found = calibration::spreadOf(u.readings);
            p.foundReadings = u.readings;
            p.referenceReadings = referenceReadings;
            p.foundUncertainty = calibration::uncertaintyOf(m_options.referenceUncertainty,
                                                            u.readings, referenceReadings);
            u.points.push_back(p);
        } else if (u.measuring == false && u.row.written) {
            PointResult& p = u.points.back();
            p.leftError = u.row.after->mean - *reference;
            p.leftComputed = false;
            p.leftReference = *reference;
            p.leftReadings = u.readings;
            p.leftReferenceReadings = referenceReadings;
            p.leftUncertainty = calibration::uncertaintyOf(m_options.referenceUncertainty,
                                                           u.readings, referenceReadings);
            u.row.referenceAfter = *reference;
        }
    }
    if (m_phase == Phase::After)
        return passAll();
    if (m_point + 1 < m_options.points.size())
        return atPoint(m_point + 1);
    decide();
}

void CalibrationRun::decide()
{
    // Every point is known as found: the 校正值 is set from the error at the chosen point,
    // where a station needs it.
    for (Unit& u : m_units) {
        if (u.done)
            continue;
        std::size_t at = 0;
        for (std::size_t i = 0; i < u.points.size(); ++i)
            if (u.points[i].point == m_adjustAt)
                at = i;
        const PointResult& p = u.points[at];
        u.row.before = p.found;
        u.row.referenceBefore = p.reference;
        std::vector<double> errors;
        for (const PointResult& q : u.points)
            errors.push_back(q.foundError());
        u.row.adjusted =
            m_options.adjustAlways || !calibration::allWithin(errors, m_options.tolerance);
        if (!u.row.adjusted) {
            // Left as found: as left is as found, at every point.
            u.row.offsetBefore = calibration::offsetOf(*u.offsetReg);
            u.row.offsetAfter = u.row.offsetBefore;
            u.row.after = u.points.back().found;
            u.row.referenceAfter = u.points.back().reference;
        }
    }
    writeNext(0);
}

void CalibrationRun::writeNext(std::size_t i)
{
    while (i < m_units.size() && m_units[i].done)
        ++i;
    if (i == m_units.size()) {
        const bool anyWritten = std::any_of(m_units.begin(), m_units.end(),
                                            [](const Unit& u) { return !u.done && u.row.written; });
        // Nothing written is left to check: no station is measured again for nothing.
        return anyWritten ? measure(Phase::After) : passAll();
    }
    Unit& unit = m_units[i];
    if (!unit.row.adjusted)
        return writeNext(i + 1);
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
        // Already where it should be: nothing to write, and as left is as found.
        unit.row.offsetAfter = before;
        unit.row.after = unit.points.back().found;
        unit.row.referenceAfter = unit.points.back().reference;
        return writeNext(i + 1);
    }
    // The report records the write first; a report that could not stops the run, and then
    // nothing is told as being written, for nothing is sent.
    emit aboutToWrite(unit.row.station, before, next.value);
    if (m_stopping)
        return m_engine.finish(Outcome::Stopped);
    tell(texts::kCalibrationWriting.arg(unit.row.station).arg(hundredthsText(next.value)));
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
            tell(cal::texts::kReadingBack.arg(station));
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
    if (unit.row.points.size() < unit.points.size())
        unit.row.points = unit.points; // what was measured before it failed
    unit.measuring = false;
    unit.done = true;
    unit.row.outcome = outcome;
    unit.row.reason = reason;
    if (!m_reference || &unit != &*m_reference)
        emit stationDone(unit.row);
}

void CalibrationRun::judgeLeft(Unit& unit)
{
    // As left at every point: measured at the last (for a station written), computed at the
    // points before it (as found plus the correction), or as found where nothing was written.
    const double correction = unit.row.written ? unit.row.correction() : 0.0;
    std::vector<double> found;
    std::vector<double> left;
    for (std::size_t i = 0; i < unit.points.size(); ++i) {
        PointResult& p = unit.points[i];
        found.push_back(p.foundError());
        if (!p.leftError) {
            p.leftError = p.foundError() + correction;
            p.leftComputed = unit.row.written;
            p.leftReference = p.reference;
            p.leftUncertainty = p.foundUncertainty;
        }
        left.push_back(*p.leftError);
    }
    unit.row.points = unit.points;
    if (calibration::allWithin(left, m_options.tolerance)) {
        unit.done = true;
        emit stationDone(unit.row);
        return;
    }
    if (unit.points.size() == 1)
        return fail(
            unit, Outcome::Differs,
            texts::kCalibrationOutsideTolerance.arg(hundredthsText(unit.row.after->mean),
                                                    hundredthsText(*unit.row.referenceAfter),
                                                    hundredthsText(m_options.tolerance)));
    QStringList out;
    for (const PointResult& p : unit.points)
        if (!calibration::within(*p.leftError, 0, m_options.tolerance))
            out << cal::texts::kErrorAtPoint.arg(pointText(p.point),
                                                 signedTenthsText(*p.leftError));
    const QString where = out.join(cal::texts::kListSeparator);
    fail(unit, Outcome::Differs,
         calibration::offsetCanFix(found, m_options.tolerance)
             ? cal::texts::kOutsideAtPoints.arg(where, hundredthsText(m_options.tolerance))
             : cal::texts::kSpanError.arg(where));
}

void CalibrationRun::passAll()
{
    for (Unit& u : m_units)
        if (!u.done)
            judgeLeft(u);
    m_engine.finish(Outcome::Done);
}

void CalibrationRun::ended(Outcome outcome)
{
    m_running = false;
    CalibrationReport report;
    for (Unit& u : m_units) {
        if (u.row.points.size() < u.points.size())
            u.row.points = u.points;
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
                       cal::texts::kColumnUnitId,
                       cal::texts::kColumnPoints,
                       cal::texts::kColumnCertificate,
                       cal::texts::kColumnCertificateSha256,
                       texts::kReportResult,
                       texts::kReportReason}
        .join(QLatin1Char(','));
}

QString hundredthsText(double value)
{
    // Rounded half away from zero, as the JSON object's figures are, so that the report, the
    // certificate and the object agree to the last digit; a figure that rounds to nothing is
    // 0.00, not -0.00.
    const QString text = QString::number(std::round(value * 100) / 100, 'f', 2);
    return text == QLatin1String("-0.00") ? QStringLiteral("0.00") : text;
}

QString hundredthsText(const std::optional<double>& value)
{
    return value ? hundredthsText(*value) : QString();
}

QString calibrationReportLine(const QDateTime& time, const CalibrationRow& row,
                              const CalibrationOptions& options)
{
    const auto field = [](const QString& text) {
        return QString::fromStdString(record::csvField(text.toStdString()));
    };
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
                       field(inertField(row.unitId)),
                       field(pointsText(row)),
                       field(row.certificateFile),
                       row.certificateSha256,
                       row.passed() ? texts::kPass : texts::kFail,
                       field(row.reason)}
        .join(QLatin1Char(','));
}

std::optional<std::vector<double>> calibrationPointsOf(const QString& text)
{
    std::vector<double> points;
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < 0 || v > 100 ||
            std::find(points.begin(), points.end(), v) != points.end())
            return std::nullopt;
        points.push_back(v);
    }
    return points;
}

bool unitIdAllowed(const QString& id)
{
    return !id.trimmed().isEmpty() && id.size() <= kLongestUnitId &&
           std::none_of(id.begin(), id.end(), unprintable);
}

QString unitIdText(const QString& typed)
{
    QString out;
    for (QChar c : typed)
        if (!unprintable(c))
            out += c;
    return out.trimmed().left(kLongestUnitId);
}

QString signedTenthsText(double value)
{
    const double tenths = std::round(value * 10) / 10;
    return (tenths >= 0 ? QStringLiteral("+") : QString()) + QString::number(tenths, 'f', 1);
}

QString pointText(double point)
{
    return QString::number(point, 'g', 6);
}

QString pointsText(const CalibrationRow& row)
{
    QStringList parts;
    for (const PointResult& p : row.points)
        parts << cal::texts::kPointField.arg(
            pointText(p.point), hundredthsText(p.reference), hundredthsText(p.foundError()),
            hundredthsText(p.leftError), p.leftComputed ? cal::texts::kComputed : QString(),
            hundredthsText(p.leftUncertainty.expanded));
    return parts.join(cal::texts::kPointSeparator);
}

QString calibrationStartLine(const QDateTime& time, int station, double before, double after)
{
    QStringList columns{record::csvTime(time, record::savedSpacedTime(), false),
                        QString::number(station)};
    for (int i = 0; i < 4; ++i)
        columns << QString();
    columns << hundredthsText(before) << hundredthsText(after);
    for (int i = 0; i < 8; ++i)
        columns << QString();
    columns << texts::kReportStarted << QString();
    return columns.join(QLatin1Char(','));
}

} // namespace commission
