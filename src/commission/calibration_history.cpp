/*
 * Turns a station's calibration result into a JSON record for the chain, and reads such records
 * back to work out how far a unit moved between calibrations. Going out, calibrationRecord
 * flattens a row, the run's options and the operator's facts into one object. Coming back,
 * calibrationEntries parses the records, calibrationsOf narrows them to one unit, and driftOf
 * compares each calibration with the next. No state is kept between calls and nothing is sorted,
 * so the order of the records in the chain is taken as the order in time all the way through.
 */
#include "calibration_history.h"

#include "commission_texts.h"
#include "unit_record.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace commission {

namespace {

// Written into each record and matched when reading, so changing it would make calibrationEntries
// skip the records already in a chain.
const QString kCalibrationRecord = QStringLiteral("calibration");
// Two calibrations were at the same point when their points lie within the chamber's reach of
// each other (a single point taken where the chamber stood is not at a round number).
constexpr double kSamePoint = 1.0;
constexpr double kMsPerDay = 86'400'000.0;
// A rate per year from calibrations less than a day apart would blow the noise of two
// measurements up into a figure nobody should plan an interval by.
constexpr double kShortestDays = 1.0;
constexpr double kDaysPerYear = 365.25;

// The figures as the report and the certificate write them, so that the record agrees with them.
QJsonValue hundredths(const std::optional<double>& value)
{
    // An unknown value becomes JSON null rather than 0, and numberOf turns that null back into
    // "not known".
    return value ? QJsonValue(std::round(*value * 100) / 100) : QJsonValue();
}

QJsonValue precise(double value)
{
    return std::round(value * 10000) / 10000;
}

std::optional<double> numberOf(const QJsonValue& value)
{
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

} // namespace

QJsonObject calibrationRecord(const QDateTime& time, const CalibrationRow& row,
                              const CalibrationOptions& options, const UnitFacts& facts)
{
    QJsonArray points;
    for (const PointResult& p : row.points)
        points.append(
            QJsonObject{{QStringLiteral("point"), p.point},
                        {QStringLiteral("reference"), hundredths(p.reference)},
                        {QStringLiteral("errorFound"), hundredths(p.foundError())},
                        {QStringLiteral("uncertaintyFound"), precise(p.foundUncertainty.expanded)},
                        {QStringLiteral("errorLeft"), hundredths(p.leftError)},
                        {QStringLiteral("leftComputed"), p.leftComputed},
                        {QStringLiteral("uncertaintyLeft"), precise(p.leftUncertainty.expanded)},
                        {QStringLiteral("readings"), int(p.foundReadings.size())}});
    QJsonObject record{
        {QStringLiteral("record"), kCalibrationRecord},
        {QStringLiteral("how"), QStringLiteral("calibrate")},
        {QStringLiteral("time"), recordTime(time)},
        {QStringLiteral("station"), row.station},
        {QStringLiteral("unitId"), row.unitId},
        {QStringLiteral("deviceType"), row.deviceType},
        {QStringLiteral("result"), row.passed() ? texts::kPass : texts::kFail},
        {QStringLiteral("reason"), row.reason},
        {QStringLiteral("adjusted"), row.adjusted},
        {QStringLiteral("written"), row.written},
        {QStringLiteral("offsetBefore"), hundredths(row.offsetBefore)},
        {QStringLiteral("offsetAfter"), hundredths(row.offsetAfter)},
        {QStringLiteral("correction"), hundredths(row.written ? row.correction() : 0.0)},
        {QStringLiteral("tolerance"), options.tolerance},
        {QStringLiteral("referenceUncertainty"), options.referenceUncertainty},
        {QStringLiteral("samples"), options.samples},
        {QStringLiteral("points"), points},
        {QStringLiteral("operator"), facts.operatorName},
        {QStringLiteral("bench"), facts.bench},
        {QStringLiteral("tool"), facts.tool}};
    // The key is left out when there is no certificate; reading then finds an empty object and
    // leaves both certificate strings empty.
    if (!row.certificateFile.isEmpty())
        record.insert(QStringLiteral("certificate"),
                      QJsonObject{{QStringLiteral("file"), row.certificateFile},
                                  {QStringLiteral("sha256"), row.certificateSha256}});
    return record;
}

const HistoryPoint* CalibrationEntry::pointAt(double point) const
{
    // The nearest point within reach wins, and the earlier one on a tie. With points at 50 and
    // 50.8, asking for 50.5 gives 50.8 (0.3 away against 0.5). The pointer refers into this
    // entry's own vector, so it must not outlive the entry or a change to its points.
    const HistoryPoint* best = nullptr;
    for (const HistoryPoint& p : points)
        if (std::fabs(p.point - point) <= kSamePoint &&
            (!best || std::fabs(p.point - point) < std::fabs(best->point - point)))
            best = &p;
    return best;
}

std::optional<double> CalibrationEntry::worstFound() const
{
    // Sizes are compared but the sign is kept: -0.6 and +0.4 give -0.6. Without points the result
    // is empty.
    std::optional<double> worst;
    for (const HistoryPoint& p : points)
        if (!worst || std::fabs(p.found) > std::fabs(*worst))
            worst = p.found;
    return worst;
}

std::vector<CalibrationEntry> calibrationEntries(const std::vector<QJsonObject>& records)
{
    std::vector<CalibrationEntry> entries;
    for (const QJsonObject& record : records) {
        if (record.value(QStringLiteral("record")).toString() != kCalibrationRecord)
            continue;
        CalibrationEntry e;
        e.line = record.value(QStringLiteral("seq")).toInt();
        e.time = record.value(QStringLiteral("time")).toString();
        // A time that cannot be parsed leaves this invalid; the entry is still listed, but driftOf
        // passes over it.
        e.at = QDateTime::fromString(e.time, Qt::ISODateWithMs);
        e.station = record.value(QStringLiteral("station")).toInt();
        e.unitId = record.value(QStringLiteral("unitId")).toString();
        e.result = record.value(QStringLiteral("result")).toString();
        e.reason = record.value(QStringLiteral("reason")).toString();
        e.written = record.value(QStringLiteral("written")).toBool();
        e.correction = record.value(QStringLiteral("correction")).toDouble();
        for (const QJsonValue& value : record.value(QStringLiteral("points")).toArray()) {
            const QJsonObject p = value.toObject();
            const std::optional<double> point = numberOf(p.value(QStringLiteral("point")));
            const std::optional<double> found = numberOf(p.value(QStringLiteral("errorFound")));
            // A point without its humidity or as-found error is dropped while its calibration
            // stays, so an entry can end up with no points. A missing as-left error is kept as
            // unknown.
            if (!point || !found)
                continue;
            e.points.push_back({*point, *found, numberOf(p.value(QStringLiteral("errorLeft")))});
        }
        const QJsonObject certificate = record.value(QStringLiteral("certificate")).toObject();
        e.certificate = certificate.value(QStringLiteral("file")).toString();
        e.certificateSha256 = certificate.value(QStringLiteral("sha256")).toString();
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<CalibrationEntry> calibrationsOf(const std::vector<CalibrationEntry>& entries,
                                             const QString& unitId)
{
    std::vector<CalibrationEntry> of;
    // Records without an id would otherwise all match one another and mix different units into one
    // history.
    if (unitId.isEmpty())
        return of;
    for (const CalibrationEntry& e : entries)
        if (e.unitId == unitId)
            of.push_back(e);
    return of;
}

std::optional<CalibrationEntry> lastCalibrationAt(const std::vector<CalibrationEntry>& entries,
                                                  int station)
{
    // Walks from the newest end and passes over calibrations that measured no point, such as one
    // that failed early.
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->station == station && !e->points.empty())
            return *e;
    return std::nullopt;
}

Drift driftOf(const std::vector<CalibrationEntry>& calibrations)
{
    Drift drift;
    // Indices rather than copies, because a step's from and to must refer to the caller's vector
    // even when entries in between are skipped.
    std::vector<std::size_t> measured;
    for (std::size_t i = 0; i < calibrations.size(); ++i)
        if (!calibrations[i].points.empty() && calibrations[i].at.isValid())
            measured.push_back(i);
    if (measured.size() < 2)
        return drift;
    drift.days =
        double(calibrations[measured.front()].at.msecsTo(calibrations[measured.back()].at)) /
        kMsPerDay;
    // Per point of the overall figure: the moves summed and the days they took.
    struct Sum {
        double point;
        double change = 0;
        double days = 0;
    };
    std::vector<Sum> sums;
    // Only neighbouring calibrations are compared: a point measured at the first and third but not
    // the second adds no move.
    for (std::size_t k = 1; k < measured.size(); ++k) {
        const CalibrationEntry& before = calibrations[measured[k - 1]];
        const CalibrationEntry& after = calibrations[measured[k]];
        DriftStep step;
        step.from = measured[k - 1];
        step.to = measured[k];
        step.days = double(before.at.msecsTo(after.at)) / kMsPerDay;
        for (const HistoryPoint& now : after.points) {
            const HistoryPoint* then = before.pointAt(now.point);
            if (!then)
                continue;
            PointDrift d;
            d.point = now.point;
            // Left at -0.1 and later found at +0.4 is a change of +0.5; over 182.625 days that
            // makes +1.0 per year. When the as-left error is unknown, the as-found one stands in
            // for it.
            d.change = now.found - then->left.value_or(then->found);
            // This also keeps two calibrations with the same time from dividing by zero.
            if (step.days >= kShortestDays)
                d.perYear = d.change / step.days * kDaysPerYear;
            step.points.push_back(d);
            // The humidity that opened a sum stays its key, and later points join the first sum
            // within reach of it.
            auto sum = std::find_if(sums.begin(), sums.end(), [&](const Sum& s) {
                return std::fabs(s.point - now.point) <= kSamePoint;
            });
            // insert may move the vector's storage, so the iterator it returns must replace the
            // old one.
            if (sum == sums.end())
                sum = sums.insert(sums.end(), Sum{now.point});
            sum->change += d.change;
            // Only steps that share this point count, so the divisor can be shorter than
            // drift.days. Steps under a day are added too: two of 0.6 days have no rate of their
            // own, but their sum of 1.2 days gives one.
            sum->days += step.days;
        }
        // Kept even when the two calibrations share no point, with an empty list.
        drift.steps.push_back(std::move(step));
    }
    for (const Sum& s : sums) {
        PointDrift d;
        d.point = s.point;
        d.change = s.change;
        if (s.days >= kShortestDays)
            d.perYear = s.change / s.days * kDaysPerYear;
        drift.overall.push_back(d);
    }
    return drift;
}

QString signedHundredthsText(double value)
{
    // Rounding comes before the sign is chosen, so -0.004 is written 0.00 and not -0.00, while
    // 0.126 becomes +0.13.
    const double rounded = std::round(value * 100) / 100;
    if (rounded == 0)
        return QStringLiteral("0.00");
    return (rounded > 0 ? QStringLiteral("+") : QString()) + QString::number(rounded, 'f', 2);
}

} // namespace commission
