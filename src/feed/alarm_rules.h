// The alarms a watch raises: rules as the operator types them, and their evaluation round by
// round, each alarm raised once when its condition has held long enough and cleared once when
// it no longer holds. Pure code: no Qt.
//
//   [STATIONS:] humidity<30|>70 [for 5m]     the reading outside a band for a time
//   [STATIONS:] silent 3 [rounds]            no reply for that many rounds in a row
//   [STATIONS:] failures>10% [per minute]    the share of failed requests in the last minute
//   [STATIONS:] drift>5/h [over 10m]         the reading moving faster than a rate per hour
//
// STATIONS is a list such as 3 or 1-4,7; without it the rule holds for every station watched.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace feed {

enum class AlarmKind { Band, Silent, Failures, Drift };

struct AlarmRule {
    AlarmKind kind = AlarmKind::Band;
    std::vector<int> stations;   // empty: every station
    std::optional<double> below; // Band: raised under this %RH
    std::optional<double> above; // Band: raised over this %RH
    std::int64_t forMs = 0;      // Band: how long outside before it is raised
    int rounds = 0;              // Silent
    double share = 0;            // Failures: 0 to 1, raised above it
    double perHour = 0;          // Drift: %RH per hour, raised above it
    std::int64_t overMs = 0;     // Drift: the span the rate is taken over
    std::string source;          // the rule as typed, trimmed

    bool covers(int station) const;
    bool operator==(const AlarmRule&) const = default;
};

// One rule from its text, or the reason (Chinese, for a usage error) in `error`.
std::optional<AlarmRule> parseAlarmRule(const std::string& text, std::string& error);
// A file of rules: one a line, blank lines and lines starting with # left out. The error names
// the line's number.
std::optional<std::vector<AlarmRule>> parseAlarmFile(const std::string& text, std::string& error);

// The rule in words, for the journal, the tooltip and the messages: 湿度低于 30 或高于 70 %RH
// 持续 300 秒.
std::string describe(const AlarmRule& rule);
// A short name for the metric's label and the record: the rule as typed.
const std::string& alarmName(const AlarmRule& rule);

struct AlarmEvent {
    std::size_t rule = 0; // index in the rules given
    int station = 0;
    bool raised = false; // false: cleared
    std::int64_t timeMs = 0;
    std::string text; // describe(rule)
    bool operator==(const AlarmEvent&) const = default;
};

// Every rule's state per station, fed each request's outcome as the polling makes it.
class AlarmBook {
public:
    static constexpr std::int64_t kFailureWindowMs = 60'000;
    static constexpr std::size_t kMostSamples = 4096; // per rule and station: a bound

    explicit AlarmBook(std::vector<AlarmRule> rules);

    // The request to `station` at `timeMs`: its reading when it got a sound reply, nothing
    // when it did not. The alarms this raised or cleared, in the order of the rules.
    std::vector<AlarmEvent> add(int station, std::int64_t timeMs, std::optional<double> humidity);

    const std::vector<AlarmRule>& rules() const { return m_rules; }
    bool active(std::size_t rule, int station) const;
    // The texts of the alarms up at `station`, in the order of the rules.
    std::vector<std::string> activeTexts(int station) const;

private:
    struct State {
        std::size_t rule = 0;
        int station = 0;
        bool up = false;
        std::optional<std::int64_t> since; // Band: outside since
        int silentRounds = 0;
        std::deque<std::pair<std::int64_t, bool>> requests;   // Failures: time, failed
        std::deque<std::pair<std::int64_t, double>> readings; // Drift
    };
    State& state(std::size_t rule, int station);
    bool holds(State& s, const AlarmRule& r, std::int64_t timeMs,
               const std::optional<double>& humidity);

    std::vector<AlarmRule> m_rules;
    std::vector<State> m_states;
};

} // namespace feed
