// The arithmetic of calibrating a controller against a reference, as plain functions: what its
// registers say, how steady a run of readings is, and the 校正值 that brings its mean onto the
// reference. The controller adds its 校正值 to what its sensor measures, so the new value is the
// old one plus what the reading is short of the reference. No Qt.
#pragma once

#include <cstdint>
#include <optional>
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

// --- Uncertainty ---------------------------------------------------------------------------
//
// The uncertainty of one point's error (the station's mean less the reference), as a
// laboratory states it: the reference's own stated expanded uncertainty (k=2) taken back to a
// standard uncertainty, the scatter of the readings as the standard deviation of their mean
// (the station's and, where the reference is read off the line, the reference's), and the
// register's resolution of 0.01 %RH as a rectangular distribution of half-width 0.005
// (u = 0.005/sqrt(3)). They are independent: the combined standard uncertainty is their root
// sum of squares, expanded with k=2.

constexpr double kResolution = 0.01; // %RH, the humidity register's step
constexpr double kCoverage = 2.0;    // k of every expanded figure

// The experimental standard deviation of the mean: s/sqrt(n), s with n-1; 0 below two readings.
double deviationOfMean(const std::vector<double>& readings);
// A rectangular distribution of full width `resolution`: (resolution/2)/sqrt(3).
double resolutionUncertainty(double resolution);

struct Uncertainty {
    double reference = 0;         // the reference's standard uncertainty, U/2
    double readings = 0;          // the station's readings' deviation of the mean
    double referenceReadings = 0; // the reference's readings' deviation of the mean
    double resolution = 0;        // the register's resolution
    double combined = 0;          // root sum of squares
    double expanded = 0;          // k=2
};
Uncertainty uncertaintyOf(double referenceExpanded, const std::vector<double>& readings,
                          const std::vector<double>& referenceReadings);

// --- Several points ----------------------------------------------------------------------

// Whether errors (station less reference, one per point) all lie within the tolerance.
bool allWithin(const std::vector<double>& errors, double tolerance);
// Whether some single offset could bring every one of them within the tolerance: their
// spread is at most twice the tolerance. When not, the sensor's error grows with humidity
// (a span error) and the controller, which corrects only an offset, cannot mend it.
bool offsetCanFix(const std::vector<double>& errors, double tolerance);
// The point the offset is set at when none is named: the middle one of the points in
// ascending order (of two, the lower).
std::optional<double> middlePoint(std::vector<double> points);

} // namespace commission::calibration
