#include "trend_model.h"

#include "app/field_text.h"
#include "record/csv_row.h"

namespace {

constexpr std::size_t kAlarmHighField = 3;
constexpr std::size_t kAlarmLowField = 4;

} // namespace

TrendModel::TrendModel(std::size_t capacity, QObject* parent) : QObject(parent)
{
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
    return bytes;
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
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        if (const std::optional<double> v = value(i)) {
            m_series[i].add(reply.timeMs, *v);
            any = true;
        }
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
        emit changed();
    }
}
