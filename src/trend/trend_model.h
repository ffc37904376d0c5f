// The fifteen fields over the run, fed by the register replies that the line carries (the traffic
// monitor's judge gives only sound replies to a register read): each field of each reply that
// carried it, the humidity (field 0) in the finest series, the others (mostly parameters that
// seldom change, kept as flat stretches) in a quarter of its room; and the newest alarm high and
// low values (fields 3 and 4). What the window's fields show, or what the operator types there,
// plays no part.
#pragma once

#include "humidity_series.h"
#include "monitor/line_judge.h"

#include <QObject>
#include <bitset>
#include <optional>
#include <vector>

class TrendModel : public QObject {
    Q_OBJECT
public:
    explicit TrendModel(std::size_t capacity = trend::kDefaultCapacity, QObject* parent = nullptr);

    // Connected to the monitor's register replies; at the time the reply's bytes came.
    void addReply(const monitor::RegisterReply& reply);

    static constexpr int kFields = 15;
    const trend::HumiditySeries& series(int field = 0) const
    {
        return m_series[static_cast<std::size_t>(field)];
    }
    // What all the series can ever hold, bytes.
    std::size_t memoryBound() const;
    std::optional<double> alarmHigh() const { return m_alarmHigh; }
    std::optional<double> alarmLow() const { return m_alarmLow; }
    // The stations whose readings the run holds, in order.
    std::vector<int> stations() const;

signals:
    void changed();

private:
    std::vector<trend::HumiditySeries> m_series;
    std::optional<double> m_alarmHigh;
    std::optional<double> m_alarmLow;
    std::bitset<256> m_stations;
};
