#include "humidity_series.h"

#include <algorithm>

namespace trend {

HumiditySeries::HumiditySeries(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 8))
{
    m_points.reserve(std::min<std::size_t>(m_capacity, 4096));
}

void HumiditySeries::add(std::int64_t timeMs, double value)
{
    if (!m_points.empty())
        timeMs = std::max(timeMs, m_points.back().timeMs);
    m_points.push_back({timeMs, value});
    if (m_points.size() > m_capacity)
        thin();
}

void HumiditySeries::clear()
{
    m_points.clear();
}

void HumiditySeries::thin()
{
    // The oldest half, in runs of four: each run leaves its lowest and its highest point.
    const std::size_t half = (m_points.size() / 2) / 4 * 4;
    std::size_t out = 0;
    for (std::size_t i = 0; i < half; i += 4) {
        auto begin = m_points.begin() + static_cast<std::ptrdiff_t>(i);
        auto [lo, hi] = std::minmax_element(
            begin, begin + 4, [](const Point& a, const Point& b) { return a.value < b.value; });
        const Point first = lo < hi ? *lo : *hi;
        const Point second = lo < hi ? *hi : *lo;
        m_points[out++] = first;
        m_points[out++] = second;
    }
    m_points.erase(m_points.begin() + static_cast<std::ptrdiff_t>(out),
                   m_points.begin() + static_cast<std::ptrdiff_t>(half));
}

std::vector<Point> HumiditySeries::visible(TimeWindow window, std::size_t buckets) const
{
    auto byTime = [](const Point& p, std::int64_t t) { return p.timeMs < t; };
    auto begin = std::lower_bound(m_points.begin(), m_points.end(), window.from, byTime);
    if (begin != m_points.begin())
        --begin; // the line enters at the left edge
    auto end = std::upper_bound(m_points.begin(), m_points.end(), window.to,
                                [](std::int64_t t, const Point& p) { return t < p.timeMs; });
    if (begin >= end)
        return {};

    const auto count = static_cast<std::size_t>(end - begin);
    buckets = std::max<std::size_t>(buckets, 1);
    if (count <= 2 * buckets)
        return {begin, end};

    std::vector<Point> out;
    out.reserve(2 * buckets + 1);
    const double width = std::max(1.0, double(window.to - window.from) / double(buckets));
    auto it = begin;
    if (it->timeMs < window.from)
        out.push_back(*it++);
    while (it != end) {
        const auto slice = std::min<std::int64_t>(std::int64_t((it->timeMs - window.from) / width),
                                                  std::int64_t(buckets) - 1);
        auto sliceEnd = it;
        while (sliceEnd != end &&
               std::min<std::int64_t>(std::int64_t((sliceEnd->timeMs - window.from) / width),
                                      std::int64_t(buckets) - 1) == slice)
            ++sliceEnd;
        auto [lo, hi] = std::minmax_element(
            it, sliceEnd, [](const Point& a, const Point& b) { return a.value < b.value; });
        if (lo == hi) {
            out.push_back(*lo);
        } else {
            out.push_back(lo < hi ? *lo : *hi);
            out.push_back(lo < hi ? *hi : *lo);
        }
        it = sliceEnd;
    }
    return out;
}

std::optional<std::pair<double, double>> HumiditySeries::range(TimeWindow window) const
{
    auto begin = std::lower_bound(m_points.begin(), m_points.end(), window.from,
                                  [](const Point& p, std::int64_t t) { return p.timeMs < t; });
    auto end = std::upper_bound(m_points.begin(), m_points.end(), window.to,
                                [](std::int64_t t, const Point& p) { return t < p.timeMs; });
    if (begin >= end)
        return std::nullopt;
    auto [lo, hi] = std::minmax_element(
        begin, end, [](const Point& a, const Point& b) { return a.value < b.value; });
    return std::pair(lo->value, hi->value);
}

TimeWindow windowFor(std::int64_t first, std::int64_t last, std::int64_t span,
                     std::optional<std::int64_t> scrolledTo)
{
    if (span <= 0)
        return {first, std::max(last, first + 1)};
    if (last - first <= span)
        return {first, first + span};
    std::int64_t end = scrolledTo ? std::clamp(*scrolledTo, first + span, last) : last;
    return {end - span, end};
}

} // namespace trend
