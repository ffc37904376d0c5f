// The arithmetic of calibrating a controller against a reference, as plain functions: what its
// registers say, how steady a run of readings is, and the 校正值 that brings its mean onto the
// reference. The controller adds its 校正值 to what its sensor measures, so the new value is the
// old one plus what the reading is short of the reference. No Qt.
#pragma once

#include <cstdint>
#include <vector>

namespace commission::calibration {

// The 校正值 a controller may hold, %RH.
constexpr double kLowestOffset = -10.0;
constexpr double kHighestOffset = 10.0;

// The humidity register: hundredths, a negative reading in two's complement above 20000 (as the
// window reads it).
double humidityOf(std::uint16_t reg);
// The 校正值 register: signed hundredths (above 32768 negative, as the window reads it).
double offsetOf(std::uint16_t reg);
// The register a 校正值 within range is written as: hundredths, negatives in two's complement.
std::uint16_t offsetRegister(double offset);

struct Spread {
    double mean = 0;
    double spread = 0; // the highest reading less the lowest
};
Spread spreadOf(const std::vector<double>& readings);

struct NewOffset {
    double value = 0;      // rounded to the register's 0.01
    std::uint16_t reg = 0; // what is written (only meaningful when inRange)
    bool inRange = false;  // within -10.00 to 10.00
};
// The 校正值 that moves a mean reading of `mean` (taken with `current` in place) onto
// `reference`.
NewOffset newOffset(double current, double reference, double mean);

// Whether a mean lies within `tolerance` of the reference (the edge counts as within: figures
// in hundredths are compared in hundredths).
bool within(double mean, double reference, double tolerance);

} // namespace commission::calibration
