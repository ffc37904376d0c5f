// The measured humidity over the whole run, in bounded memory, and the part of it a chart shows.
// Pure code: no Qt.
//
// Points are kept at full resolution until the series holds `capacity` of them; then the oldest
// half is thinned to a quarter of its points, keeping the lowest and the highest reading of each
// run of four, so that peaks survive. Recent readings thus stay exact and older ones get coarser,
// while the memory stays below capacity points (16 bytes each) however long the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace trend {

struct Point {
    std::int64_t timeMs = 0; // ms since the epoch
    double value = 0;
    bool operator==(const Point&) const = default;
};

struct TimeWindow {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const TimeWindow&) const = default;
};

// 200 000 points: at one reading every 50 ms, the newest 80 minutes or more stay exact.
constexpr std::size_t kDefaultCapacity = 200'000;

class HumiditySeries {
public:
    explicit HumiditySeries(std::size_t capacity = kDefaultCapacity);

    // Times never run backwards in the series: a reading older than the newest one (the clock
    // was set back) is taken at the newest one's time.
    void add(std::int64_t timeMs, double value);
    void clear();

    const std::vector<Point>& points() const { return m_points; }
    bool empty() const { return m_points.empty(); }
    std::size_t capacity() const { return m_capacity; }

    // The points in [from, to], with the last one before `from` so that the line enters at the
    // left edge; when there are more than 2 * buckets of them, the lowest and highest of each of
    // `buckets` equal slices of time, in time order.
    std::vector<Point> visible(TimeWindow window, std::size_t buckets) const;

    // Lowest and highest value in [from, to]; nothing when no point lies there.
    std::optional<std::pair<double, double>> range(TimeWindow window) const;

private:
    void thin();

    std::size_t m_capacity;
    std::vector<Point> m_points;
};

// The window a chart shows, `span` ms wide. Following the newest reading (`scrolledTo` empty) it
// ends at the newest point, or starts at the first while the run is shorter than the span;
// scrolled back, it ends at `scrolledTo`, kept between the first point + span and the newest.
// `span` 0 means the whole run.
TimeWindow windowFor(std::int64_t first, std::int64_t last, std::int64_t span,
                     std::optional<std::int64_t> scrolledTo);

} // namespace trend
