#include "trend_model.h"

#include "app/field_text.h"
#include "record/csv_row.h"

#include <algorithm>

namespace {

constexpr std::size_t kAlarmHighField = 3;
constexpr std::size_t kAlarmLowField = 4;

} // namespace

TrendModel::TrendModel(std::size_t capacity, QObject* parent)
    : QObject(parent), m_stationCapacity(capacity / kStationShare)
{
    m_stationIndex.fill(-1);
    m_stationSeries.reserve(kMaxStations);
    m_series.reserve(kFields);
    // The humidity as it came; the other fields, mostly parameters that seldom change, keep
    // a flat stretch by its ends, so that ten minutes of cycling do not fill their memory with
    // the same value.
    m_series.emplace_back(capacity);
    for (int i = 1; i < kFields; ++i)
        m_series.emplace_back(capacity / 4, trend::kDefaultRecent,
                              trend::HumiditySeries::Recent::FlatByItsEnds);
}

std::size_t TrendModel::memoryBound() const
{
    std::size_t bytes = 0;
    for (const trend::HumiditySeries& s : m_series)
        bytes += s.memoryBound();
    // Every station the run may yet hear, not only those heard so far.
    const trend::HumiditySeries station(m_stationCapacity, trend::kDefaultRecent / kStationShare);
    return bytes + kMaxStations * station.memoryBound();
}

std::vector<int> TrendModel::humidityStations() const
{
    std::vector<int> out;
    for (std::size_t s = 0; s < m_stationIndex.size(); ++s)
        if (m_stationIndex[s] >= 0)
            out.push_back(int(s));
    return out;
}

void TrendModel::addMark(trend::Mark mark)
{
    mark.lastMs = mark.timeMs;
    mark.count = 1;
    if (!m_marks.empty()) {
        trend::Mark& last = m_marks.back();
        // In a row: no reading came between them, so the stretch is a gap in the curve.
        if (last.finding == mark.finding && last.text == mark.text &&
            m_lastReadingMs <= last.lastMs && mark.timeMs >= last.lastMs &&
            mark.timeMs - last.lastMs <= kStretchMs) {
            last.lastMs = mark.timeMs;
            ++last.count;
            emit changed();
            return;
        }
    }
    // Verdicts come in the order their requests went out, give or take a late one.
    const auto at =
        std::upper_bound(m_marks.begin(), m_marks.end(), mark.timeMs,
                         [](std::int64_t t, const trend::Mark& m) { return t < m.timeMs; });
    m_marks.insert(at, std::move(mark));
    while (m_marks.size() > kMaxMarks)
        m_marks.pop_front();
    emit changed();
}

std::pair<std::deque<trend::Mark>::const_iterator, std::deque<trend::Mark>::const_iterator>
TrendModel::marksIn(std::int64_t from, std::int64_t to) const
{
    // Stretches do not overlap: ordered by their starts, they are ordered by their ends too.
    const auto first =
        std::lower_bound(m_marks.begin(), m_marks.end(), from,
                         [](const trend::Mark& m, std::int64_t t) { return m.lastMs < t; });
    const auto last =
        std::upper_bound(first, m_marks.end(), to,
                         [](std::int64_t t, const trend::Mark& m) { return t < m.timeMs; });
    return {first, last};
}

void TrendModel::addPause(const PollPause& pause)
{
    const auto at =
        std::upper_bound(m_pauses.begin(), m_pauses.end(), pause.startMs,
                         [](std::int64_t t, const PollPause& p) { return t < p.startMs; });
    m_pauses.insert(at, pause);
    while (m_pauses.size() > kMaxMarks)
        m_pauses.pop_front();
    emit changed();
}

std::pair<std::deque<PollPause>::const_iterator, std::deque<PollPause>::const_iterator>
TrendModel::pausesIn(std::int64_t from, std::int64_t to) const
{
    const auto first =
        std::lower_bound(m_pauses.begin(), m_pauses.end(), from,
                         [](const PollPause& p, std::int64_t t) { return p.endMs < t; });
    const auto last =
        std::upper_bound(first, m_pauses.end(), to,
                         [](std::int64_t t, const PollPause& p) { return t < p.startMs; });
    return {first, last};
}

std::vector<int> TrendModel::stations() const
{
    std::vector<int> out;
    for (std::size_t s = 0; s < m_stations.size(); ++s)
        if (m_stations.test(s))
            out.push_back(int(s));
    return out;
}

void TrendModel::addReply(const monitor::RegisterReply& reply)
{
    // The same texts the window would show, so that the curve and the fields never disagree.
    const std::vector<std::string> fields = record::replyFields(reply);
    auto value = [&](std::size_t index) -> std::optional<double> {
        if (fields[index].empty())
            return std::nullopt;
        return numberIn(QString::fromStdString(fields[index]));
    };
    bool any = false;
    std::optional<double> humidity;
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        if (const std::optional<double> v = value(i)) {
            m_series[i].add(reply.timeMs, *v);
            any = true;
            if (i == 0)
                humidity = v;
        }
    }
    if (humidity) {
        // Its station's own series, made the first time the station is heard: one look-up and
        // one more reading per reply.
        std::int8_t& index = m_stationIndex[reply.station];
        if (index < 0 && m_stationSeries.size() < kMaxStations) {
            index = static_cast<std::int8_t>(m_stationSeries.size());
            m_stationSeries.emplace_back(m_stationCapacity, trend::kDefaultRecent / kStationShare);
        }
        if (index >= 0)
            m_stationSeries[static_cast<std::size_t>(index)].add(reply.timeMs, *humidity);
        m_lastHumidityStation = reply.station;
    }
    if (const std::optional<double> high = value(kAlarmHighField)) {
        m_alarmHigh = high;
        any = true;
    }
    if (const std::optional<double> low = value(kAlarmLowField)) {
        m_alarmLow = low;
        any = true;
    }
    if (any) {
        m_stations.set(reply.station);
        m_lastReadingMs = std::max(m_lastReadingMs, reply.timeMs);
        emit changed();
    }
}
