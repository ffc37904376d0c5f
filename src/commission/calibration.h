// Calibrating controllers against a reference: every station is read over and over until its
// readings are steady (the last N within a band, with a time limit), its 校正值 is moved by what
// its mean is short of the reference (calibration_math.h), written and read back, and then it is
// measured again and passes when its new mean lies within the tolerance of the reference. The
// reference is a humidity the operator read off a reference instrument, or a reference station
// on the same line, read alongside. One station or a whole rack, in rounds over the line: each
// round asks every station still measuring once.
#pragma once

#include "calibration_math.h"
#include "engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <optional>
#include <vector>

namespace commission {

struct CalibrationOptions {
    std::optional<double> reference;     // %RH, entered
    std::optional<int> referenceStation; // or read from this station
    int samples = 10;                    // readings a mean is taken over
    int intervalMs = 500;                // from one round of readings to the next
    double band = 0.3;                   // %RH the last readings may spread over to count as steady
    int steadyLimitMs = 120'000;         // how long a station may take to become steady
    double tolerance = 0.2;              // %RH the new mean may lie from the reference
};

// One station's calibration, with the figures it was worked out from.
struct CalibrationRow {
    int station = 0;
    Outcome outcome = Outcome::Done;
    QString reason; // why it failed, empty when it passed
    std::optional<double> offsetBefore;
    std::optional<double> offsetAfter; // as read back
    bool written = false;
    std::optional<calibration::Spread> before; // the readings before
    std::optional<calibration::Spread> after;  // and after
    std::optional<double> referenceBefore;     // the reference each mean was set against
    std::optional<double> referenceAfter;
    bool passed() const { return outcome == Outcome::Done; }
    std::optional<double> meanBefore() const
    {
        return before ? std::optional<double>(before->mean) : std::nullopt;
    }
    std::optional<double> meanAfter() const
    {
        return after ? std::optional<double>(after->mean) : std::nullopt;
    }
};

struct CalibrationReport {
    Outcome outcome = Outcome::Done;
    QString reason; // the first failure
    std::vector<CalibrationRow> rows;
};

class CalibrationRun : public QObject {
    Q_OBJECT
public:
    explicit CalibrationRun(Engine& engine, QObject* parent = nullptr);
    ~CalibrationRun() override;

    // False when the engine is busy, the port is closed, or nothing is asked (no station, or
    // neither a reference nor a reference station).
    bool start(const std::vector<int>& stations, const CalibrationOptions& options);
    // Ends after the request in flight; the report tells what was written.
    void stop();
    bool running() const { return m_running; }

signals:
    void progress(const QString& step);
    // Before a station's new 校正值 is written (a report records it first).
    void aboutToWrite(int station, double before, double after);
    void stationDone(const commission::CalibrationRow& row);
    void finished(const commission::CalibrationReport& report);

private:
    enum class Phase { Before, After };
    struct Unit {
        // Declared, so that std::optional<Unit> below knows it can be made before the members'
        // initializers are read.
        Unit() {}
        CalibrationRow row;
        std::vector<double> readings; // the newest `samples`
        std::optional<std::uint16_t> offsetReg;
        int failedInRow = 0;
        bool measuring = false;
        bool done = false; // failed, or finished
    };

    void measure(Phase phase);
    void measureRound();
    void read(std::vector<Unit*> units, std::size_t i);
    void endRound();
    // Whether a unit's readings are steady; fails it when they cannot become so.
    void judgeSteadiness(Unit& unit);
    void writeNext(std::size_t i);
    void fail(Unit& unit, Outcome outcome, const QString& reason);
    void passAll();
    void ended(Outcome outcome);
    std::vector<Unit*> measuring();

    Engine& m_engine;
    CalibrationOptions m_options;
    std::vector<Unit> m_units;
    std::optional<Unit> m_reference; // the reference station
    Phase m_phase = Phase::Before;
    QElapsedTimer m_phaseClock;
    QElapsedTimer m_roundClock;
    bool m_running = false;
    bool m_stopping = false; // stop() was asked
};

// A figure of a calibration (%RH, 校正值) as the report, the dialog and the journal write it: two
// decimals; empty when it is not known.
QString hundredthsText(double value);
QString hundredthsText(const std::optional<double>& value);

// The calibration report: one CSV line per station with the figures used (the reference, the
// readings' mean and spread before and after, the 校正值 before and after, the tolerance) and the
// result; a "开始" line before a station's new 校正值 is written, so that a run killed between
// the write and the station's line still tells which station was touched.
QString calibrationReportHeader();
QString calibrationReportLine(const QDateTime& time, const CalibrationRow& row,
                              const CalibrationOptions& options);
QString calibrationStartLine(const QDateTime& time, int station, double before, double after);

} // namespace commission
