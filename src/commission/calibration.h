// Calibrating controllers against a reference, at one humidity or several: at each point the
// chamber is brought there (the operator says when, or the reference is watched until it reads
// the point steadily) and every station is read over and over until its readings are steady
// (the last N within a band, with a time limit), as found. Then the 校正值 is set once, from the
// error at the point chosen for it (calibration_math.h), written and read back, and the station
// is measured again where the chamber stands; at the points measured before the write its
// as-left error is its as-found error plus the correction (the controller's correction is a pure
// offset), marked as computed. A station found within the tolerance at every point is left as it
// is; one passes when its error as left is within the tolerance at every point. The reference is
// a humidity the operator read off a reference instrument, a reference station on the same line,
// or a reference hygrometer's register on the same line, read alongside. One station or a whole
// rack, in rounds over the line: each round asks every station still measuring once.
#pragma once

#include "calibration_math.h"
#include "engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <optional>
#include <vector>

namespace commission {

// A reference hygrometer that speaks MODBUS on the same line: one register holds its reading.
struct ModbusReference {
    int station = 0;
    std::uint16_t reg = 0;
    double scale = 0.01; // %RH per count
    bool input = false;  // an input register (function 04), else a holding register (03)
    bool isSigned = true;
    // %RH of a register value.
    double humidityOf(std::uint16_t value) const
    {
        return (isSigned ? double(std::int16_t(value)) : double(value)) * scale;
    }
};

struct CalibrationOptions {
    std::optional<double> reference;                // %RH, entered
    std::optional<int> referenceStation;            // or read from this station
    std::optional<ModbusReference> referenceModbus; // or from this instrument
    // The points (%RH) the chamber is brought to, in this order; empty: one point, wherever
    // the chamber stands (at the entered reference).
    std::vector<double> points;
    std::optional<double> adjustAt; // the point the 校正值 is set at; default the middle one
    bool adjustAlways = false;      // also adjust a station found within the tolerance
    // Instead of the operator's word, wait for the reference to read each point steadily
    // (within `reach` of it); needs a reference read off the line.
    bool chamberAuto = false;
    double reach = 1.0;              // %RH
    double referenceUncertainty = 0; // the reference's stated expanded uncertainty (k=2), %RH
    bool readTypes = false;          // ask every station its type first (for a certificate)
    int samples = 10;                // readings a mean is taken over
    int intervalMs = 500;            // from one round of readings to the next
    double band = 0.3;               // %RH the last readings may spread over to count as steady
    int steadyLimitMs = 120'000;     // how long a station may take to become steady
    double tolerance = 0.2;          // %RH the new mean may lie from the reference
};

// One point of one station: as found, as left, and their uncertainties.
struct PointResult {
    double point = 0;     // the humidity the chamber was brought to (%RH)
    double reference = 0; // the reference's mean as found
    calibration::Spread found;
    std::vector<double> foundReadings;
    std::vector<double> referenceReadings;
    calibration::Uncertainty foundUncertainty;
    std::optional<double> leftError; // as left: measured again, or computed
    bool leftComputed = false;       // as found plus the correction, not measured
    std::optional<double> leftReference;
    std::vector<double> leftReadings;
    std::vector<double> leftReferenceReadings;
    calibration::Uncertainty leftUncertainty;
    double foundError() const { return found.mean - reference; }
};

// One station's calibration, with the figures it was worked out from.
struct CalibrationRow {
    int station = 0;
    QString unitId;     // the unit's own id, given by the operator (the certificate names it)
    QString deviceType; // as the unit tells it (function 0x26), when asked for
    Outcome outcome = Outcome::Done;
    QString reason; // why it failed, empty when it passed
    std::optional<double> offsetBefore;
    std::optional<double> offsetAfter; // as read back
    bool written = false;
    std::optional<calibration::Spread> before; // the readings before
    std::optional<calibration::Spread> after;  // and after
    std::optional<double> referenceBefore;     // the reference each mean was set against
    std::optional<double> referenceAfter;
    std::vector<PointResult> points; // in the order measured
    bool adjusted = false;           // a correction was asked for (not left as found)
    QString certificateFile;         // the certificate written for it, and its SHA-256
    QString certificateSha256;
    bool passed() const { return outcome == Outcome::Done; }
    // The correction written, %RH (0 when none was).
    double correction() const
    {
        return offsetBefore && offsetAfter ? *offsetAfter - *offsetBefore : 0.0;
    }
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

    // False when the engine is busy, the port is closed, or nothing is asked (no station, no
    // reference, several points against an entered reference, or an automatic chamber wait
    // without a reference on the line).
    bool start(const std::vector<int>& stations, const CalibrationOptions& options);
    // Ends after the request in flight; the report tells what was written.
    void stop();
    bool running() const { return m_running; }
    // The operator's word that the chamber stands at the point asked for (chamberNeeded).
    void chamberReady();
    bool waitingForChamber() const { return m_waitingForChamber; }

signals:
    // What it is doing; a request tried again is told too, in the engine's words.
    void progress(const QString& step);
    // The chamber is to be brought to `point` %RH; the run waits for chamberReady().
    void chamberNeeded(double point);
    // Before a station's new 校正值 is written (a report records it first).
    void aboutToWrite(int station, double before, double after);
    void stationDone(const commission::CalibrationRow& row);
    void finished(const commission::CalibrationReport& report);

private:
    enum class Phase { Reach, Before, After };
    struct Unit {
        // Declared, so that std::optional<Unit> below knows it can be made before the members'
        // initializers are read.
        Unit() {}
        CalibrationRow row;
        std::vector<double> readings; // the newest `samples`
        std::vector<PointResult> points;
        std::optional<std::uint16_t> offsetReg;
        int failedInRow = 0;
        bool measuring = false;
        bool done = false; // failed, or finished
    };

    void readTypes(std::size_t i);
    void atPoint(std::size_t point);
    void waitForOperator();
    void measure(Phase phase);
    void measureRound();
    void tell(const QString& step);
    QByteArray requestOf(const Unit& unit) const;
    std::optional<double> readingOf(const Unit& unit, const QByteArray& reply) const;
    void pointMeasured();
    void endReach();
    void decide();
    void judgeLeft(Unit& unit);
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
    std::size_t m_point = 0; // the point being measured
    double m_adjustAt = 0;
    bool m_waitingForChamber = false;
    bool m_chamberReady = false;
    QString m_told; // the step last told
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

// "20,50,80": distinct humidities from 0 to 100, in the order given; nothing when not so.
std::optional<std::vector<double>> calibrationPointsOf(const QString& text);
// A unit id as the operator may give it: printable, on one line, at most 64 characters.
bool unitIdAllowed(const QString& id);
// The same made so from what was typed into a table: control characters and line breaks
// dropped, blanks trimmed, cut to 64 characters.
QString unitIdText(const QString& typed);

// A signed error as the failure text gives it (+1.1, -0.9).
QString signedTenthsText(double value);
// A point's humidity, as few decimals as it needs (20, 33.5).
QString pointText(double point);
// The points of a station as one field of the report: each point's reference, error as found,
// error as left (计算 when computed) and expanded uncertainty.
QString pointsText(const CalibrationRow& row);

} // namespace commission
