#include "parameter_rules.h"

#include "app/number_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace commission {

namespace {

// Rows 0 to 3 hold hundredths as a signed 16-bit register. These limits are what a later read
// turns back into the same number.
constexpr double kSignedLow = -32767;
constexpr double kSignedHigh = 32768;

constexpr int kScale[kRows] = {100, 100, 100, 100, 1, 1};

} // namespace

bool isLineRate(double value)
{
    return std::find(std::begin(kLineRates), std::end(kLineRates), value) != std::end(kLineRates);
}

TypedRegister typedRegister(int row, double value)
{
    const TypedRule outside = row <= Calibration   ? TypedRule::SignedRange
                              : row == ControlMode ? TypedRule::ModeRange
                                                   : TypedRule::BaudRates;
    if (row < 0 || row >= kRows)
        return {{}, outside};
    // A number beyond single precision is still a number, only out of every row's range.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return {{}, outside};
    const float working = static_cast<float>(value);
    double whole = 0;
    if (row <= Calibration) {
        whole = numtext::roundHalfEven(working * 100.0f);
        if (whole < kSignedLow || whole > kSignedHigh)
            return {{}, outside};
        if (whole < 0)
            whole += 65536;
    } else if (row == ControlMode) {
        if (working > 2)
            return {{}, outside};
        whole = numtext::roundHalfEven(working);
        if (whole < 0)
            return {{}, outside};
    } else {
        if (!isLineRate(working))
            return {{}, outside};
        whole = working;
    }
    return {static_cast<std::uint16_t>(whole), TypedRule::Ok};
}

RowRange typedRange(int row)
{
    if (row >= AlarmHigh && row <= Calibration)
        return {kSignedLow / kScale[row], kSignedHigh / kScale[row], 2};
    if (row == ControlMode)
        return {0, 2, 0};
    return setRange(row);
}

RowRange setRange(int row)
{
    switch (row) {
    case AlarmHigh:
    case AlarmLow:
        return {0, 100, 2};
    case Hysteresis:
    case Calibration:
        return {-10, 10, 2};
    case ControlMode:
        return {0, 2, 0};
    case BaudRate:
        return {kLineRates[0], kLineRates[std::size(kLineRates) - 1], 0};
    default:
        return {};
    }
}

namespace {

// True when the value, scaled into its register, is a whole number. A JSON number such as
// 80.01 is not exact in binary: a few ulps either side still count as whole.
bool fitsRegister(int row, double value)
{
    const double scaled = value * kScale[row];
    return std::fabs(scaled - std::round(scaled)) <= 1e-6 * std::max(1.0, std::fabs(scaled));
}

} // namespace

SetCheck checkSet(const std::array<double, kRows>& values)
{
    for (int row = 0; row < kRows; ++row) {
        const double value = values[row];
        if (!std::isfinite(value))
            return {row == BaudRate ? SetRule::NotARate : SetRule::OutOfRange, row};
        if (row == BaudRate) {
            if (!isLineRate(value))
                return {SetRule::NotARate, row};
            continue;
        }
        const RowRange range = setRange(row);
        if (value < range.low || value > range.high)
            return {SetRule::OutOfRange, row};
        if (!fitsRegister(row, value))
            return {SetRule::TooManyDecimals, row};
        if (row == AlarmLow && std::round(value * 100) >= std::round(values[AlarmHigh] * 100))
            return {SetRule::LowNotBelowHigh, row};
    }
    return {};
}

std::uint16_t setRegister(int row, double value)
{
    const long whole = std::lround(value * kScale[row]);
    return static_cast<std::uint16_t>(whole < 0 ? whole + 65536 : whole);
}

} // namespace commission
