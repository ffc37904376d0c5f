// One field's values over the whole run (the humidity, or any other of the fifteen), in bounded
// memory, and the part of it a chart shows. Pure code: no Qt.
//
// The run is kept in buckets of one width over its whole length, so that the first hour of a
// week is as fine as the last: each bucket holds the lowest and the highest reading that fell in
// it (so that peaks survive), and a flat stretch holds only its ends. When the buckets hold more
// than `capacity` points, the width doubles and neighbouring buckets merge, until they hold at
// most three quarters of it. Beside them the newest `recent` readings are kept as they came, so
// that what just happened can be read exactly; a series of a value that seldom changes (a
// parameter) may keep a flat stretch there by its ends too. A pause in the readings longer than
// three times the spacing before it is remembered as a gap, which the chart leaves empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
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
    std::int64_t span() const { return to - from; }
    bool operator==(const TimeWindow&) const = default;
};

// 200 000 points (3.2 MB) over the whole run: at one reading every 50 ms, a day is kept in
// buckets of about 1 s, a week in buckets of about 8 s.
constexpr std::size_t kDefaultCapacity = 200'000;
// 12 000 readings (190 kB) as they came: the last 10 minutes at 50 ms.
constexpr std::size_t kDefaultRecent = 12'000;

class HumiditySeries {
public:
    enum class Recent { EveryReading, FlatByItsEnds };
    explicit HumiditySeries(std::size_t capacity = kDefaultCapacity,
                            std::size_t recent = kDefaultRecent,
                            Recent keep = Recent::EveryReading);
    bool keepsFlatByItsEnds() const { return m_keep == Recent::FlatByItsEnds; }

    // Times never run backwards in the series: a reading older than the newest one (the clock
    // was set back) is taken at the newest one's time.
    void add(std::int64_t timeMs, double value);
    void clear();

    bool empty() const { return m_readings == 0; }
    // Readings taken since the start (or the last clear).
    std::int64_t readings() const { return m_readings; }
    Point first() const { return m_first; }
    Point last() const { return m_recent.back(); }

    // The whole run: the buckets before the recent readings, then the recent readings.
    std::vector<Point> points() const;
    const std::vector<Point>& buckets() const { return m_buckets; }
    const std::deque<Point>& recent() const { return m_recent; }
    // How wide a bucket is now, ms; 1 until the first thinning.
    std::int64_t bucketMs() const { return m_bucketMs; }
    // Where no reading came for longer than three times the spacing before.
    const std::vector<TimeWindow>& gaps() const { return m_gaps; }
    // What the series can ever hold, bytes: its bound, not what it holds now.
    std::size_t memoryBound() const;

    // The points in [from, to], with the last one before `from` and the first after `to` so that
    // the line runs to the edges, cut into the runs between gaps wider than a slice of the window;
    // a run with more than 2 * buckets points gives the lowest and highest of each of `buckets`
    // equal slices of the window, in time order.
    std::vector<std::vector<Point>> visible(TimeWindow window, std::size_t buckets) const;

    // The points in [from, to] at the finest resolution kept, for export.
    std::vector<Point> inside(TimeWindow window) const;

    // Lowest and highest value in [from, to]; nothing when no point lies there.
    std::optional<std::pair<double, double>> range(TimeWindow window) const;

    // The reading nearest to `timeMs` within `withinMs`; inside a flat stretch, the value held
    // there at `timeMs`; otherwise nothing.
    std::optional<Point> nearest(std::int64_t timeMs, std::int64_t withinMs) const;

private:
    void addToBuckets(Point p);
    void thin();
    // The last point before `window` and the first after it; either is missing at an end.
    std::pair<std::optional<Point>, std::optional<Point>> around(TimeWindow window) const;
    // Whether a gap wider than `widerThanMs` lies between two points.
    bool gapBetween(const Point& a, const Point& b, double widerThanMs) const;

    std::size_t m_capacity;
    std::size_t m_recentCapacity;
    Recent m_keep;
    std::int64_t m_bucketMs = 1;
    std::vector<Point> m_buckets;
    std::deque<Point> m_recent;
    std::vector<TimeWindow> m_gaps;
    std::int64_t m_readings = 0;
    std::int64_t m_spacing = 0; // between the last two readings that were apart
    Point m_first;
};

// The window a chart shows, `span` ms wide. Following the newest reading (`scrolledTo` empty) it
// ends at the newest point, or starts at the first while the run is shorter than the span;
// scrolled back, it ends at `scrolledTo`, kept between the first point + span and the newest.
// `span` 0 means the whole run.
TimeWindow windowFor(std::int64_t first, std::int64_t last, std::int64_t span,
                     std::optional<std::int64_t> scrolledTo);

// The narrowest and widest a chart zooms to.
constexpr std::int64_t kMinSpanMs = 5'000;
constexpr std::int64_t kMaxSpanMs = 400LL * 86'400'000;

// `window` zoomed by `factor` (below 1 in, above 1 out) around `anchor`, which stays where it
// is on the screen; the span kept between kMinSpanMs and kMaxSpanMs.
TimeWindow zoomed(TimeWindow window, double factor, std::int64_t anchor);

// `window` moved by `deltaMs` (positive: later), kept over the run [first, last] where it can be.
TimeWindow panned(TimeWindow window, std::int64_t deltaMs, std::int64_t first, std::int64_t last);

// Where the time axis puts its marks: on round times of one step (1 s ... 30 min, 1 h ... 12 h,
// 1 day ... 7 days) in local time (`utcOffsetMs` ahead of UTC), the smallest step that gives at
// most `maxTicks` marks over the window; and how to label them.
struct Ticks {
    std::int64_t stepMs = 0;
    std::vector<std::int64_t> times;
    std::string format; // Qt date-time format: "HH:mm:ss", "HH:mm", "MM-dd HH:mm", "MM-dd"
    bool operator==(const Ticks&) const = default;
};
Ticks ticks(TimeWindow window, int maxTicks, std::int64_t utcOffsetMs);

// The value axis for readings between `low` and `high`: at least `minSpan` wide, centred on
// them, with a little room around and ends on round numbers.
std::pair<double, double> valueRange(double low, double high, double minSpan);

} // namespace trend
