/*
 * Each reading goes into two stores: add checks it for a gap and puts it in m_recent, then passes
 * it to addToBuckets, which calls thin once there are too many points. The buckets therefore cover
 * the recent readings as well, and queries take them only up to the oldest recent one so that
 * nothing counts twice. Both stores and m_gaps stay in time order because add never lets time step
 * back, and the binary searches rely on that. visible builds on inside, around and gapBetween,
 * while the free functions at the end work out time windows, axis marks and value limits without
 * any state.
 */
#include "humidity_series.h"

#include <algorithm>
#include <cmath>

namespace trend {

namespace {

// The gaps remembered; a flaky line makes more, and then the oldest go.
constexpr std::size_t kMaxGaps = 2000;

// Rounds down where plain division rounds towards zero, so that buckets on both sides of zero are
// equally wide: -1 by 1000 gives -1, not 0. `step` must be positive.
std::int64_t floorDiv(std::int64_t t, std::int64_t step)
{
    const std::int64_t q = t / step;
    return t % step < 0 ? q - 1 : q;
}

bool earlier(const Point& p, std::int64_t t)
{
    return p.timeMs < t;
}

// The mirror of `earlier`: upper_bound passes the value first, lower_bound passes it second.
bool later(std::int64_t t, const Point& p)
{
    return t < p.timeMs;
}

// Appends `p` to a run of points, a flat stretch keeping only its first and last point.
void appendFlat(std::vector<Point>& out, Point p)
{
    const std::size_t n = out.size();
    // Two equal points must be there already, or the start of the stretch would be lost: 5 at 0,
    // 10 and 20 ms becomes 5 at 0 and 20.
    if (n >= 2 && out[n - 1].value == p.value && out[n - 2].value == p.value)
        out[n - 1].timeMs = p.timeMs;
    else
        out.push_back(p);
}

// The lowest and the highest point of [begin, end), in time order; one when they are the same.
// Among equal values the earliest is the lowest and the latest the highest, so that a flat
// stretch keeps its ends.
template <typename It> void minMax(It begin, It end, std::vector<Point>& out)
{
    // The range must not be empty, as both iterators are read after the loop.
    It lo = begin;
    It hi = begin;
    for (It it = begin; it != end; ++it) {
        if (it->value < lo->value)
            lo = it;
        if (it->value >= hi->value)
            hi = it;
    }
    if (lo == hi) {
        appendFlat(out, *lo);
    } else if (lo->timeMs <= hi->timeMs) {
        appendFlat(out, *lo);
        appendFlat(out, *hi);
    } else {
        appendFlat(out, *hi);
        appendFlat(out, *lo);
    }
}

} // namespace

// The least capacity of 8 lets thin come to an end: at worst two buckets remain, one on each side
// of time zero, with four points against a limit of six. At least one recent reading is needed
// because add and last read the back of m_recent.
HumiditySeries::HumiditySeries(std::size_t capacity, std::size_t recent, Recent keep)
    : m_capacity(std::max<std::size_t>(capacity, 8)),
      m_recentCapacity(std::max<std::size_t>(recent, 1)), m_keep(keep)
{
}

void HumiditySeries::add(std::int64_t timeMs, double value)
{
    bool gap = false;
    if (m_readings > 0) {
        const Point previous = m_recent.back();
        timeMs = std::max(timeMs, previous.timeMs);
        const std::int64_t apart = timeMs - previous.timeMs;
        // With a spacing of 50 ms, 150 ms is no gap and 151 ms is one. Until two readings have
        // differed in time the spacing is 0 and no gap is found.
        gap = m_spacing > 0 && apart > 3 * m_spacing;
        if (gap) {
            m_gaps.push_back({previous.timeMs, timeMs});
            // A line that keeps dropping out must not grow without end: the oldest gaps go.
            if (m_gaps.size() > kMaxGaps)
                m_gaps.erase(m_gaps.begin(), m_gaps.begin() + std::ptrdiff_t(m_gaps.size() / 2));
        }
        // Readings at the same time leave the spacing alone, since 0 would switch gap detection
        // off. A pause becomes the new spacing itself, so a lasting change to a slower rate is
        // marked as one gap only.
        if (apart > 0)
            m_spacing = apart;
    } else {
        m_first = {timeMs, value};
    }
    ++m_readings;
    const Point p{timeMs, value};
    // Where asked, a flat stretch keeps only its ends here too (a parameter that never changes
    // takes two points, not ten minutes of readings), but never across a gap.
    const std::size_t n = keepsFlatByItsEnds() ? m_recent.size() : 0;
    // `gap` covers the pause just before this reading, gapBetween one between the two stored
    // points. Without the second check, the first reading after a pause would be moved along and
    // the pause would seem longer.
    if (!gap && n >= 2 && m_recent[n - 1].value == value && m_recent[n - 2].value == value &&
        !gapBetween(m_recent[n - 2], m_recent[n - 1], 0)) {
        m_recent.back().timeMs = timeMs;
    } else {
        m_recent.push_back(p);
        if (m_recent.size() > m_recentCapacity)
            m_recent.pop_front();
    }
    // Done at once rather than when a reading leaves m_recent, so dropping the oldest there loses
    // nothing the buckets need.
    addToBuckets(p);
}

void HumiditySeries::addToBuckets(Point p)
{
    const std::int64_t bucket = floorDiv(p.timeMs, m_bucketMs);
    // The points of the newest bucket, when `p` falls in it: one or two.
    std::size_t inBucket = 0;
    // Counts from the back and stops at two, as minMax leaves a bucket no more than that.
    for (std::size_t i = m_buckets.size(); i-- > 0 && inBucket < 2;) {
        if (floorDiv(m_buckets[i].timeMs, m_bucketMs) != bucket)
            break;
        ++inBucket;
    }
    if (inBucket == 0) {
        appendFlat(m_buckets, p);
    } else {
        // Its lowest and highest with the new reading.
        std::vector<Point> merged(m_buckets.end() - std::ptrdiff_t(inBucket), m_buckets.end());
        // The new reading is the latest, so adding it last keeps the time order minMax needs for
        // ties. A bucket with 3 and 9 that receives 4 stays 3 and 9.
        merged.push_back(p);
        m_buckets.resize(m_buckets.size() - inBucket);
        minMax(merged.begin(), merged.end(), m_buckets);
    }
    // One reading adds at most one point net, so the size passes the capacity by no more than one
    // here.
    if (m_buckets.size() > m_capacity)
        thin();
}

void HumiditySeries::thin()
{
    // Until a quarter of the room is free again, so that thinning comes seldom.
    do {
        // Doubling keeps old bucket edges in line with the new ones, so each old bucket falls
        // whole into one new bucket and its extremes are still true extremes after merging.
        m_bucketMs *= 2;
        std::vector<Point> out;
        out.reserve(m_buckets.size());
        auto it = m_buckets.begin();
        while (it != m_buckets.end()) {
            const std::int64_t bucket = floorDiv(it->timeMs, m_bucketMs);
            auto end = it;
            while (end != m_buckets.end() && floorDiv(end->timeMs, m_bucketMs) == bucket)
                ++end;
            minMax(it, end, out);
            it = end;
        }
        m_buckets = std::move(out);
    } while (m_buckets.size() > m_capacity * 3 / 4);
    // Gives back spare room, then reserves enough for the buckets to grow to the next thinning
    // without moving.
    m_buckets.shrink_to_fit();
    m_buckets.reserve(m_capacity + 2);
}

// Starts afresh with the same limits; the bucket width returns to 1 ms, and gaps and spacing are
// forgotten.
void HumiditySeries::clear()
{
    *this = HumiditySeries(m_capacity, m_recentCapacity, m_keep);
}

std::size_t HumiditySeries::memoryBound() const
{
    // The extra gap is there because add appends one before it trims the list.
    return (m_capacity + 2 + m_recentCapacity) * sizeof(Point) +
           (kMaxGaps + 1) * sizeof(TimeWindow) + sizeof(*this);
}

std::vector<Point> HumiditySeries::points() const
{
    if (m_recent.empty())
        return {};
    const std::int64_t recentFrom = m_recent.front().timeMs;
    std::vector<Point> out(m_buckets.begin(), std::lower_bound(m_buckets.begin(), m_buckets.end(),
                                                               recentFrom, earlier));
    out.insert(out.end(), m_recent.begin(), m_recent.end());
    return out;
}

std::vector<Point> HumiditySeries::inside(TimeWindow window) const
{
    std::vector<Point> out;
    if (m_recent.empty())
        return out;
    const std::int64_t recentFrom = m_recent.front().timeMs;
    auto b = std::lower_bound(m_buckets.begin(), m_buckets.end(), window.from, earlier);
    // Ends before the recent readings begin. Times are whole milliseconds, so searching for `to` +
    // 1 includes a point exactly at `to`.
    auto bEnd = std::lower_bound(m_buckets.begin(), m_buckets.end(),
                                 std::min(recentFrom, window.to + 1), earlier);
    // A window that starts after the oldest recent reading can put b behind bEnd, which is no
    // valid range to copy.
    if (b < bEnd)
        out.assign(b, bEnd);
    auto r = std::lower_bound(m_recent.begin(), m_recent.end(), std::max(window.from, recentFrom),
                              earlier);
    auto rEnd = std::upper_bound(m_recent.begin(), m_recent.end(), window.to, later);
    if (r < rEnd)
        out.insert(out.end(), r, rEnd);
    return out;
}

std::vector<std::vector<Point>> HumiditySeries::visible(TimeWindow window,
                                                        std::size_t buckets) const
{
    if (m_recent.empty())
        return {};
    buckets = std::max<std::size_t>(buckets, 1);
    // At least 1 ms, so that slicing a very short window never divides by zero.
    const double width = std::max(1.0, double(window.to - window.from) / double(buckets));

    // The points inside, and one on either side so that the line runs to the edges.
    std::vector<Point> all = inside(window);
    const auto [before, after] = around(window);
    if (before)
        all.insert(all.begin(), *before);
    if (after)
        all.push_back(*after);
    if (all.empty())
        return {};

    // A gap between two neighbours that is wide enough to be seen cuts the line.
    std::vector<std::vector<Point>> runs;
    auto runBegin = all.begin();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // The end is tested first, so the element past it is never read. For a 600 s window in 300
        // buckets the width is 2000 ms, and a gap of 1500 ms does not cut the line.
        const bool ends = std::next(it) == all.end() || gapBetween(*it, *std::next(it), width);
        if (!ends)
            continue;
        const auto runEnd = std::next(it);
        std::vector<Point> run;
        // Slicing gives up to two points per slice, so a run this short is passed on unchanged.
        if (std::size_t(runEnd - runBegin) <= 2 * buckets) {
            run.assign(runBegin, runEnd);
        } else {
            auto slice = [&](const Point& p) {
                // Points before the window share slice -1, and those at or past its end share
                // slice `buckets`, which keeps the neighbours outside from merging with slices
                // inside.
                return std::clamp<std::int64_t>(
                    std::int64_t(std::floor((p.timeMs - window.from) / width)), -1,
                    std::int64_t(buckets));
            };
            for (auto s = runBegin; s != runEnd;) {
                auto sEnd = s;
                const std::int64_t here = slice(*s);
                while (sEnd != runEnd && slice(*sEnd) == here)
                    ++sEnd;
                minMax(s, sEnd, run);
                s = sEnd;
            }
        }
        runs.push_back(std::move(run));
        runBegin = runEnd;
    }
    return runs;
}

std::optional<std::pair<double, double>> HumiditySeries::range(TimeWindow window) const
{
    // Only stored points count: a window lying between the two ends of a flat stretch finds none
    // and gives nothing.
    const std::vector<Point> in = inside(window);
    if (in.empty())
        return std::nullopt;
    auto [lo, hi] = std::minmax_element(
        in.begin(), in.end(), [](const Point& a, const Point& b) { return a.value < b.value; });
    return std::pair(lo->value, hi->value);
}

std::optional<Point> HumiditySeries::nearest(std::int64_t timeMs, std::int64_t withinMs) const
{
    const std::vector<Point> near = inside({timeMs - withinMs, timeMs + withinMs});
    // Of two points equally far away the earlier one is returned.
    if (!near.empty())
        return *std::min_element(near.begin(), near.end(), [&](const Point& a, const Point& b) {
            return std::llabs(a.timeMs - timeMs) < std::llabs(b.timeMs - timeMs);
        });
    // Inside a flat stretch, which keeps only its ends: the value held there.
    const auto [before, after] = around({timeMs, timeMs});
    // With 5 stored at 0 and 10000 ms, asking for 4000 within 100 returns 5 at 4000. Any gap
    // between the two, however short, rules this out.
    if (!before || !after || before->value != after->value || gapBetween(*before, *after, 0))
        return std::nullopt;
    return Point{timeMs, before->value};
}

std::pair<std::optional<Point>, std::optional<Point>>
HumiditySeries::around(TimeWindow window) const
{
    if (m_recent.empty())
        return {};
    std::optional<Point> before;
    std::optional<Point> after;
    const std::int64_t recentFrom = m_recent.front().timeMs;
    // Strictly later than the oldest recent reading, so there is always a point before `it` to
    // step back to. Otherwise the answer can only be in the buckets.
    if (window.from > recentFrom) {
        auto it = std::lower_bound(m_recent.begin(), m_recent.end(), window.from, earlier);
        before = *std::prev(it);
    } else {
        auto it = std::lower_bound(m_buckets.begin(), m_buckets.end(), window.from, earlier);
        if (it != m_buckets.begin())
            before = *std::prev(it);
    }
    auto afterBucket = std::upper_bound(m_buckets.begin(), m_buckets.end(), window.to, later);
    // A bucket point counts only if it is older than the recent readings; from there on m_recent
    // has the finer answer.
    if (afterBucket != m_buckets.end() && afterBucket->timeMs < recentFrom) {
        after = *afterBucket;
    } else {
        auto it = std::upper_bound(m_recent.begin(), m_recent.end(), window.to, later);
        if (it != m_recent.end())
            after = *it;
    }
    return {before, after};
}

bool HumiditySeries::gapBetween(const Point& a, const Point& b, double widerThanMs) const
{
    // Skips gaps that end at or before `a`. One that starts exactly at `a` and ends at `b` is
    // found, which is the usual case for neighbours, since add records gaps from reading to
    // reading.
    auto g = std::lower_bound(m_gaps.begin(), m_gaps.end(), a.timeMs,
                              [](const TimeWindow& w, std::int64_t t) { return w.to <= t; });
    for (; g != m_gaps.end() && g->from < b.timeMs; ++g) {
        if (double(g->span()) > widerThanMs)
            return true;
    }
    return false;
}

TimeWindow windowFor(std::int64_t first, std::int64_t last, std::int64_t span,
                     std::optional<std::int64_t> scrolledTo)
{
    if (span <= 0)
        return {first, std::max(last, first + 1)};
    // Also ensures that first + span is not above `last`, which the clamp below requires.
    if (last - first <= span)
        return {first, first + span};
    // For a run from 0 to 100000 and a span of 60000, scrolling to 30000 gives 0 to 60000;
    // following gives 40000 to 100000.
    std::int64_t end = scrolledTo ? std::clamp(*scrolledTo, first + span, last) : last;
    return {end - span, end};
}

TimeWindow zoomed(TimeWindow window, double factor, std::int64_t anchor)
{
    const double span = double(window.span());
    const double wanted = std::clamp(span * factor, double(kMinSpanMs), double(kMaxSpanMs));
    // Taken from the limited span, not from `factor`, so the anchor holds its place at the zoom
    // limits too. Zooming 0 to 100000 by 0.5 around 25000 gives 12500 to 62500, with the anchor a
    // quarter in both times.
    const double scale = span > 0 ? wanted / span : 1.0;
    const auto from = anchor - std::int64_t(std::llround(double(anchor - window.from) * scale));
    return {from, from + std::int64_t(std::llround(wanted))};
}

TimeWindow panned(TimeWindow window, std::int64_t deltaMs, std::int64_t first, std::int64_t last)
{
    const std::int64_t span = window.span();
    std::int64_t from = window.from + deltaMs;
    // Not past the newest reading, nor before the first; a window wider than the run starts at
    // the first.
    from = std::min(from, last - span);
    // Comes second so that `first` wins when the window is wider than the run.
    from = std::max(from, first);
    return {from, from + span};
}

Ticks ticks(TimeWindow window, int maxTicks, std::int64_t utcOffsetMs)
{
    constexpr std::int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    static constexpr std::int64_t kSteps[] = {
        1 * s, 2 * s, 5 * s, 10 * s, 15 * s, 30 * s, 1 * m, 2 * m, 5 * m,  10 * m, 15 * m, 30 * m,
        1 * h, 2 * h, 3 * h, 6 * h,  12 * h, 1 * d,  2 * d, 7 * d, 14 * d, 28 * d, 91 * d, 364 * d};
    maxTicks = std::max(maxTicks, 2);
    Ticks out;
    const std::int64_t span = std::max<std::int64_t>(window.span(), 1);
    // Stays in force when no step is long enough, and then there may be more than `maxTicks`
    // marks.
    out.stepMs = kSteps[std::size(kSteps) - 1];
    for (std::int64_t step : kSteps) {
        // The most marks that fit, both edges included: 600 s with at most 6 marks rejects 1 min
        // (11) and takes 2 min (6).
        if (span / step + 1 <= maxTicks) {
            out.stepMs = step;
            break;
        }
    }
    // Round in local time: the first mark at or after `from`.
    const std::int64_t local = window.from + utcOffsetMs;
    // Subtracting 1 first keeps a mark that lies exactly on `from`: at a step of 120000, local
    // 120000 stays and 120001 moves to 240000.
    std::int64_t t = (floorDiv(local - 1, out.stepMs) + 1) * out.stepMs - utcOffsetMs;
    for (; t <= window.to; t += out.stepMs)
        out.times.push_back(t);
    const bool severalDays = span > d;
    out.format = out.stepMs >= d  ? "MM-dd"
                 : severalDays    ? "MM-dd HH:mm"
                 : out.stepMs < m ? "HH:mm:ss"
                                  : "HH:mm";
    return out;
}

std::pair<double, double> valueRange(double low, double high, double minSpan)
{
    if (high < low)
        std::swap(low, high);
    // A positive `minSpan` also keeps the span above zero for the logarithm below when both
    // readings are equal.
    if (high - low < minSpan) {
        const double middle = (low + high) / 2;
        low = middle - minSpan / 2;
        high = middle + minSpan / 2;
    }
    const double pad = (high - low) * 0.05;
    // Ends on a round number of the size the ticks will have.
    const double span = high - low + 2 * pad;
    const double magnitude = std::pow(10.0, std::floor(std::log10(span / 5)));
    // Picks 1, 2 or 5 times a power of ten. For 40 to 60 the padded span is 22, a fifth of it 4.4,
    // so the step is 2 and the axis runs from 38 to 62.
    const double step = span / 5 / magnitude < 2   ? magnitude
                        : span / 5 / magnitude < 5 ? 2 * magnitude
                                                   : 5 * magnitude;
    return {std::floor((low - pad) / step) * step, std::ceil((high + pad) / step) * step};
}

} // namespace trend
