/*
 * Turns register words into %RH and back, and works out the correction that closes the gap between
 * a mean reading and its reference; the functions are free-standing and share no state.
 */
#include "calibration_math.h"

#include <algorithm>
#include <cmath>

namespace commission::calibration {

double humidityOf(std::uint16_t reg)
{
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
    const long hundredths = std::lround(offset * 100);
    return static_cast<std::uint16_t>(hundredths < 0 ? hundredths + 65536 : hundredths);
}

Spread spreadOf(const std::vector<double>& readings)
{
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
    // The inner rounding strips binary noise first, so 0.49999999 becomes 0.5 and still rounds
    // away from zero. With 1.20 in place, a reference of 50.00 and a mean of 49.65, the sum is 120
    // + 35 = 155, reported as 1.55.
    const long whole = std::lround(std::round(hundredths * 1e6) / 1e6);
    NewOffset out;
    out.value = whole / 100.0;
    out.inRange =
        whole >= std::lround(kLowestOffset * 100) && whole <= std::lround(kHighestOffset * 100);
    out.reg = static_cast<std::uint16_t>(whole < 0 ? whole + 65536 : whole);
    return out;
}

bool within(double mean, double reference, double tolerance)
{
    return std::fabs(mean - reference) <= tolerance + 1e-9;
}

} // namespace commission::calibration
