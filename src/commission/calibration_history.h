// A unit's calibrations as the record chain keeps them, and its drift between them.
//
// `calibrate --report r.csv` adds one record a station to r.jsonl, the chain the apply and verify
// records go to (unit_record.h): {"record":"calibration","unitId":...,"station":...,"time":...,
// "points":[{"point":20,"errorFound":-0.6,"errorLeft":-0.1,...}],"correction":...,
// "certificate":{"file":...,"sha256":...},...}. From those a unit's history is read back: every
// calibration of its id, oldest first.
//
// Drift is what a unit moved while nobody touched it: from how it was left at one calibration to
// how it was found at the next, at each point both measured (the error as found now minus the
// error as left then; a unit left as found was left with its as-found error). Divided by the
// time between the two it is a drift per year; over the whole history, the sum of those moves
// over the sum of those times. The corrections written in between are not drift, which a change
// of as-found errors alone would count as such. Calibrations less than a day apart give their
// change but no rate per year.
#pragma once

#include "calibration.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace commission {

struct UnitFacts;

// The record of one station's calibration, for the chain (its seq, prev and sha256 are put in by
// the file). `certificate` and its hash as the row names them, empty without one.
QJsonObject calibrationRecord(const QDateTime& time, const CalibrationRow& row,
                              const CalibrationOptions& options, const UnitFacts& facts);

// One point of a calibration as the record keeps it.
struct HistoryPoint {
    double point = 0;
    double found = 0;           // the error as found, %RH
    std::optional<double> left; // as left, when known
    bool operator==(const HistoryPoint&) const = default;
};

// One calibration of a unit, read back from its record.
struct CalibrationEntry {
    int line = 0; // its line in the chain
    QString time; // as the record writes it
    QDateTime at; // the same, read
    int station = 0;
    QString unitId;
    QString result; // 合格 or 不合格
    QString reason;
    bool written = false;
    double correction = 0; // the 校正值's change written, %RH
    std::vector<HistoryPoint> points;
    QString certificate;
    QString certificateSha256;
    // The point measured at `point` (within the chamber's reach of it), if any.
    const HistoryPoint* pointAt(double point) const;
    // The as-found error of the largest size, the one that decides whether the unit was within.
    std::optional<double> worstFound() const;
};

// Every calibration record of the chain, in the chain's order.
std::vector<CalibrationEntry> calibrationEntries(const std::vector<QJsonObject>& records);
// Those of one unit id, oldest first.
std::vector<CalibrationEntry> calibrationsOf(const std::vector<CalibrationEntry>& entries,
                                             const QString& unitId);
// The last calibration done at a station, whichever unit stood there.
std::optional<CalibrationEntry> lastCalibrationAt(const std::vector<CalibrationEntry>& entries,
                                                  int station);

struct PointDrift {
    double point = 0;
    double change = 0;             // %RH: as found at the later, less as left at the earlier
    std::optional<double> perYear; // none when the two lie less than a day apart
};

// From one calibration to the next of the same unit (those with a point measured).
struct DriftStep {
    std::size_t from = 0; // indices into the unit's calibrations
    std::size_t to = 0;
    double days = 0;
    std::vector<PointDrift> points; // the points both measured
};

struct Drift {
    std::vector<DriftStep> steps;
    // Per point, the moves of every step summed, over the time they took, per year.
    std::vector<PointDrift> overall;
    double days = 0; // from the first calibration with points to the last
};

Drift driftOf(const std::vector<CalibrationEntry>& calibrations);

// A signed figure to two decimals, as the history writes its errors and drifts (+0.50, -0.10).
QString signedHundredthsText(double value);

} // namespace commission
