// The humidity over the run, fed by the register replies that the line carries (the traffic
// monitor's judge gives only sound replies to a register read): the humidity (field 0) of each
// reply that carried it, and the alarm high and low values (fields 3 and 4) whenever a reply
// carried them. What the window's fields show, or what the operator types there, plays no part.
#pragma once

#include "humidity_series.h"
#include "monitor/line_judge.h"

#include <QObject>
#include <optional>

class TrendModel : public QObject {
    Q_OBJECT
public:
    explicit TrendModel(std::size_t capacity = trend::kDefaultCapacity, QObject* parent = nullptr);

    // Connected to the monitor's register replies; at the time the reply's bytes came.
    void addReply(const monitor::RegisterReply& reply);

    const trend::HumiditySeries& series() const { return m_series; }
    std::optional<double> alarmHigh() const { return m_alarmHigh; }
    std::optional<double> alarmLow() const { return m_alarmLow; }

signals:
    void changed();

private:
    trend::HumiditySeries m_series;
    std::optional<double> m_alarmHigh;
    std::optional<double> m_alarmLow;
};
