// The fifteen fields over the run, fed by the register replies that the line carries (the traffic
// monitor's judge gives only sound replies to a register read): each field of each reply that
// carried it, the humidity (field 0) in the finest series, the others (mostly parameters that
// seldom change, kept as flat stretches) in a quarter of its room; and the newest alarm high and
// low values (fields 3 and 4). What the window's fields show, or what the operator types there,
// plays no part.
// The humidity is kept per station as well, so that a rack of controllers polled in turn on one
// line gives one curve per controller: the first kMaxStations stations heard each get a series of
// their own in a tenth of the whole run's room (a week of readings every second or two still
// comes out in buckets of about a minute).
#pragma once

#include "app/poll_pause.h"
#include "humidity_series.h"
#include "monitor/line_judge.h"

#include <QObject>
#include <array>
#include <bitset>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace trend {
// A request that got no sound reply, at the time it went out: what the trend marks under its
// curve, so that a gap in the readings has its cause beside it. Failures alike in a row (the
// cable out for an hour) are one mark over their stretch.
struct Mark {
    std::int64_t timeMs = 0;
    monitor::Finding finding = monitor::Finding::Problem;
    std::string text;        // the verdict as the status line gave it
    std::int64_t lastMs = 0; // the last failure of the stretch (timeMs for one)
    int count = 1;
};
} // namespace trend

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
    // The failed requests, oldest first: the newest kMaxMarks stretches.
    static constexpr std::size_t kMaxMarks = 20'000;
    // Alike failures in a row (no reading between them) this close together are one stretch.
    static constexpr std::int64_t kStretchMs = 60'000;
    void addMark(trend::Mark mark);
    const std::deque<trend::Mark>& marks() const { return m_marks; }
    // The marks whose stretches meet [from, to].
    std::pair<std::deque<trend::Mark>::const_iterator, std::deque<trend::Mark>::const_iterator>
    marksIn(std::int64_t from, std::int64_t to) const;

    // The pauses of the window's 循环 (its ticks held by a box of the window, or skipped while
    // another master held the line), oldest first: the newest kMaxMarks. They follow one another
    // and never overlap, whatever failure marks other masters leave inside them.
    void addPause(const PollPause& pause);
    const std::deque<PollPause>& pauses() const { return m_pauses; }
    // The pauses that meet [from, to].
    std::pair<std::deque<PollPause>::const_iterator, std::deque<PollPause>::const_iterator>
    pausesIn(std::int64_t from, std::int64_t to) const;

    // The stations whose readings the run holds, in order.
    std::vector<int> stations() const;

    // As many controllers as one RS-485 line carries (32 unit loads): the stations that get a
    // humidity series of their own. Readings of any further station are in series() only.
    static constexpr std::size_t kMaxStations = 32;
    // A station's series has this share of the room of the whole run's humidity (points kept
    // as buckets, and readings kept as they came).
    static constexpr std::size_t kStationShare = 10;
    // One station's humidity; nothing for a station not heard (or beyond kMaxStations).
    const trend::HumiditySeries* stationSeries(int station) const
    {
        const int index = m_stationIndex[static_cast<std::uint8_t>(station)];
        return index < 0 ? nullptr : &m_stationSeries[static_cast<std::size_t>(index)];
    }
    // The stations with a humidity series of their own, in order.
    std::vector<int> humidityStations() const;
    // The station of the newest humidity reading (-1 before the first).
    int lastHumidityStation() const { return m_lastHumidityStation; }

signals:
    void changed();

private:
    std::vector<trend::HumiditySeries> m_series;
    // Room for kMaxStations from the start, so that a series never moves once handed out.
    std::vector<trend::HumiditySeries> m_stationSeries;
    std::array<std::int8_t, 256> m_stationIndex; // into m_stationSeries, -1: none
    std::size_t m_stationCapacity;
    int m_lastHumidityStation = -1;
    std::optional<double> m_alarmHigh;
    std::optional<double> m_alarmLow;
    std::bitset<256> m_stations;
    std::deque<trend::Mark> m_marks;
    std::deque<PollPause> m_pauses;
    std::int64_t m_lastReadingMs = std::numeric_limits<std::int64_t>::min();
};
