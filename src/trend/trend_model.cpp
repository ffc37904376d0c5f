#include "trend_model.h"

#include "app/field_text.h"
#include "monitor/line_judge.h"

#include <QDateTime>

namespace {

constexpr int kHumidityField = 0;
constexpr int kAlarmHighField = 3;
constexpr int kAlarmLowField = 4;

std::optional<double> fieldValue(const QStringList& fields, int index)
{
    return index < fields.size() ? numberIn(fields[index]) : std::nullopt;
}

} // namespace

TrendModel::TrendModel(std::size_t capacity, QObject* parent) : QObject(parent), m_series(capacity)
{
}

void TrendModel::addReply(const QByteArray& block, const QStringList& fields,
                          const QList<int>& written)
{
    addReplyAt(QDateTime::currentMSecsSinceEpoch(), block, fields, written);
}

void TrendModel::addReplyAt(qint64 timeMs, const QByteArray& block, const QStringList& fields,
                            const QList<int>& written)
{
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(block.constData()),
        static_cast<std::size_t>(block.size()));
    if (!monitor::isSoundReply(bytes)) {
        if (written.contains(kHumidityField))
            ++m_skipped;
        return;
    }
    bool any = false;
    if (written.contains(kHumidityField)) {
        if (const std::optional<double> h = fieldValue(fields, kHumidityField)) {
            m_series.add(timeMs, *h);
            any = true;
        }
    }
    if (written.contains(kAlarmHighField)) {
        m_alarmHigh = fieldValue(fields, kAlarmHighField);
        any = true;
    }
    if (written.contains(kAlarmLowField)) {
        m_alarmLow = fieldValue(fields, kAlarmLowField);
        any = true;
    }
    if (any)
        emit changed();
}
