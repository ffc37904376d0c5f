#include "trend_model.h"

#include "app/field_text.h"
#include "record/csv_row.h"

namespace {

constexpr std::size_t kHumidityField = 0;
constexpr std::size_t kAlarmHighField = 3;
constexpr std::size_t kAlarmLowField = 4;

} // namespace

TrendModel::TrendModel(std::size_t capacity, QObject* parent) : QObject(parent), m_series(capacity)
{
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
    if (const std::optional<double> h = value(kHumidityField)) {
        m_series.add(reply.timeMs, *h);
        any = true;
    }
    if (const std::optional<double> high = value(kAlarmHighField)) {
        m_alarmHigh = high;
        any = true;
    }
    if (const std::optional<double> low = value(kAlarmLowField)) {
        m_alarmLow = low;
        any = true;
    }
    if (any)
        emit changed();
}
