/*
 * Converts raw 16-bit registers to hundredths of %RH and back, and reduces runs of readings and
 * point errors to means, offsets, uncertainties and yes-or-no decisions. The functions keep no
 * state, so they can be called in any order; uncertaintyOf is the one that builds on others here.
 * Comparisons against a tolerance add 1e-9, so a value exactly on the edge is not lost to binary
 * rounding.
 */
#include "calibration_math.h"

#include <algorithm>
#include <cmath>

namespace commission::calibration {

double humidityOf(std::uint16_t reg)
{
    // 65036 becomes 65036 - 65536 = -500, which is -5.00; 20000 itself still reads as 200.00.
    const int value = reg > 20000 ? int(reg) - 65536 : int(reg);
    return value / 100.0;
}

double offsetOf(std::uint16_t reg)
{
    const int value = reg > 32768 ? int(reg) - 65536 : int(reg);
    return value / 100.0;
}

std::uint16_t offsetRegister(double offset)
{
    // Rounds before the sign is folded in: -2.5 gives -250, stored as 65286.
    const long hundredths = std::lround(offset * 100);
    return static_cast<std::uint16_t>(hundredths < 0 ? hundredths + 65536 : hundredths);
}

Spread spreadOf(const std::vector<double>& readings)
{
    // Without this an empty run would divide by zero and dereference the end iterator.
    if (readings.empty())
        return {};
    double sum = 0;
    for (double r : readings)
        sum += r;
    const auto [low, high] = std::minmax_element(readings.begin(), readings.end());
    return {sum / double(readings.size()), *high - *low};
}

NewOffset newOffset(double current, double reference, double mean)
{
    // In hundredths, so that 0.005 rounds away from zero as a person would round it, and the
    // register holds exactly the value reported.
    const double hundredths = std::round(current * 100) + (reference - mean) * 100;
    // The inner rounding removes floating-point noise first: -30.4999999999 becomes -30.5, which
    // lround takes to -31.
    const long whole = std::lround(std::round(hundredths * 1e6) / 1e6);
    NewOffset out;
    out.value = whole / 100.0;
    // Compared in whole hundredths, -1000 to 1000 with both ends included.
    out.inRange =
        whole >= std::lround(kLowestOffset * 100) && whole <= std::lround(kHighestOffset * 100);
    out.reg = static_cast<std::uint16_t>(whole < 0 ? whole + 65536 : whole);
    return out;
}

bool within(double mean, double reference, double tolerance)
{
    return std::fabs(mean - reference) <= tolerance + 1e-9;
}

double deviationOfMean(const std::vector<double>& readings)
{
    const std::size_t n = readings.size();
    if (n < 2)
        return 0;
    double sum = 0;
    for (double r : readings)
        sum += r;
    const double mean = sum / double(n);
    double squares = 0;
    for (double r : readings)
        squares += (r - mean) * (r - mean);
    // Readings 50.0 and 50.2 have squares summing to 0.02; divided by 1 and by 2 that is 0.01, so
    // the result is 0.1.
    return std::sqrt(squares / double(n - 1) / double(n));
}

double resolutionUncertainty(double resolution)
{
    return resolution / 2 / std::sqrt(3.0);
}

Uncertainty uncertaintyOf(double referenceExpanded, const std::vector<double>& readings,
                          const std::vector<double>& referenceReadings)
{
    Uncertainty u;
    u.reference = referenceExpanded / kCoverage;
    u.readings = deviationOfMean(readings);
    u.referenceReadings = deviationOfMean(referenceReadings);
    u.resolution = resolutionUncertainty(kResolution);
    u.combined = std::sqrt(u.reference * u.reference + u.readings * u.readings +
                           u.referenceReadings * u.referenceReadings + u.resolution * u.resolution);
    u.expanded = kCoverage * u.combined;
    return u;
}

bool allWithin(const std::vector<double>& errors, double tolerance)
{
    return std::all_of(errors.begin(), errors.end(),
                       [tolerance](double e) { return std::fabs(e) <= tolerance + 1e-9; });
}

bool offsetCanFix(const std::vector<double>& errors, double tolerance)
{
    if (errors.empty())
        return true;
    const auto [low, high] = std::minmax_element(errors.begin(), errors.end());
    // An offset shifts all errors equally and leaves their spread alone: 1.5 and -2.0 span 3.5,
    // which fits a tolerance of 2 (limit 4).
    return *high - *low <= 2 * tolerance + 1e-9;
}

std::optional<double> middlePoint(std::vector<double> points)
{
    if (points.empty())
        return std::nullopt;
    std::sort(points.begin(), points.end());
    // Four points give index 1, the lower middle; the vector is a copy, so the caller's order
    // stays.
    return points[(points.size() - 1) / 2];
}

} // namespace commission::calibration
