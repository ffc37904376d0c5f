// What a watch hands on to a plant's tools, as pure code (no Qt): the figures of a line and its
// stations, their Prometheus text exposition, the MQTT topics and payloads, and the bounded
// queue that holds messages while the broker is away.
#pragma once

#include "health/line_stats.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace feed {

constexpr int kRegisters = 15;

// The registers' names in the state message, by address.
extern const std::array<const char*, kRegisters> kRegisterNames;

struct StationFigures {
    int station = 0;
    std::optional<std::array<std::uint16_t, kRegisters>> registers; // the last sound reply
    bool up = false; // the last request got a sound reply
    std::uint64_t requests = 0;
    std::uint64_t good = 0;
    std::uint64_t failed = 0;
    std::string verdict;         // the last request's verdict, in the status line's words
    std::int64_t verdictMs = 0;  // when it was given, ms since the epoch
    std::int64_t lastGoodMs = 0; // 0: never
    std::optional<double> humidity() const;
};

struct AlarmFigure {
    std::string rule; // as typed
    int station = 0;
    bool active = false;
};

struct LineFigures {
    std::string line;    // the port as named on the command line: COM1, tcp://…
    std::string version; // the tool's
    health::Counts counts;
    health::ReplyTimes times;
    std::uint64_t replyMsSum = 0; // the reply times added up, for the summary's _sum
    std::uint64_t rounds = 0;
    std::vector<StationFigures> stations;
    std::vector<AlarmFigure> alarms;
    bool mqtt = false;
    bool mqttConnected = false;
    std::uint64_t mqttQueued = 0;
    std::uint64_t mqttDropped = 0;
    std::uint64_t mqttSent = 0;
};

// --- Prometheus ---------------------------------------------------------------------------

// A label's value as the exposition format wants it: backslash, double quote and line feed
// escaped.
std::string labelValue(const std::string& text);
// The text exposition format (version 0.0.4) of the line's figures, each family with its HELP
// and TYPE, ending with a line feed.
std::string metricsText(const LineFigures& figures);
// The same in two parts, appended to `out`: the line's and its stations' figures (what changes
// with the polling), then the MQTT link's (what changes between rounds too). The two together
// are metricsText().
void appendLineMetrics(std::string& out, const LineFigures& figures);
void appendMqttMetrics(std::string& out, const LineFigures& figures);

// A register's value appended as the window decodes it (replies::registerText), without the
// allocations: the exposition and the state message write hundreds of them a round.
void appendRegisterText(std::string& out, int index, std::uint16_t value);

// --- MQTT ---------------------------------------------------------------------------------

struct MqttTarget {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string prefix; // no leading or trailing slash
    bool operator==(const MqttTarget&) const = default;
};

// mqtt://HOST[:PORT]/PREFIX or mqtts://… (1883 and 8883 by default); [v6] hosts in brackets.
// Nothing when it is not one, or the prefix is empty or holds a wildcard (+ #) or a NUL.
std::optional<MqttTarget> parseMqttUrl(const std::string& text);

struct Message {
    std::string topic;
    std::string payload;
    bool retain = true;
    bool operator==(const Message&) const = default;
};

// A string as a JSON string, quotes included.
std::string jsonString(const std::string& text);
// An ISO 8601 time in UTC with milliseconds: 2027-01-04T02:00:00.000Z.
std::string isoTime(std::int64_t ms);

std::string stationTopic(const std::string& prefix, int station, const char* leaf);
std::string onlineTopic(const std::string& prefix);
std::string healthTopic(const std::string& prefix);

// A station's messages after one of its requests: humidity (when it has a reading), state
// (every decoded register, the last verdict and its time) and online (true or false).
std::vector<Message> stationMessages(const std::string& prefix, const StationFigures& station);
Message humidityMessage(const std::string& prefix, const StationFigures& station);
Message stateMessage(const std::string& prefix, const StationFigures& station);
Message onlineMessage(const std::string& prefix, const StationFigures& station);

// Which of a station's topics go out after one of its requests. Each is retained, so the broker
// keeps the last value for whoever subscribes later, and a topic goes again only when what it
// tells has changed since it last went: humidity when the reading does, online when the station
// starts or stops answering, state when one of the other registers or the online flag does, or
// the verdict of a station that does not answer soundly (a sound reply's verdict differs only by
// its time). A reading that moves by its last digit each request (as a real sensor's does) so
// costs one small message, not the whole state. Every topic of a station also goes once a
// refresh period (a minute by default), the reading, counts and times in its state then fresh,
// and a broker that lost what it held (restarted without persistence) has it all again within
// that time. Publishing every topic of 32 stations each round cost the polling more than a tenth
// of its own time.
class StationTopics {
public:
    static constexpr std::int64_t kRefreshMs = 60'000;
    struct Due {
        bool humidity = false;
        bool state = false;
        bool online = false;
        bool any() const { return humidity || state || online; }
    };

    explicit StationTopics(std::int64_t refreshMs = kRefreshMs)
        : m_refreshMs(refreshMs > 0 ? refreshMs : kRefreshMs)
    {
    }
    // What of `station` is due at `nowMs`, taken as sent. `station.verdict` is looked at only
    // while the station is not up.
    Due due(const StationFigures& station, std::int64_t nowMs);
    // Everything goes again at each station's next request (a new connection to the broker).
    void forget() { m_sent.clear(); }
    std::int64_t refreshMs() const { return m_refreshMs; }

private:
    struct Sent {
        int station = 0;
        std::optional<std::array<std::uint16_t, kRegisters>> registers;
        std::optional<std::uint16_t> humidity;
        bool up = false;
        std::string verdict;
        std::int64_t refreshAtMs = 0;
    };
    std::int64_t m_refreshMs;
    std::vector<Sent> m_sent;
};
// The line's health of one minute: its counts and reply times as a JSON object.
Message healthMessage(const std::string& prefix, const std::string& line,
                      const health::Minute& minute);
// An alarm raised (its text) or cleared (an empty retained value would delete the topic's
// retained message, so a cleared alarm says so).
Message alarmMessage(const std::string& prefix, int station, bool raised, const std::string& rule,
                     const std::string& text, std::int64_t timeMs);
// Home Assistant's discovery: each station a humidity sensor reading the humidity topic, its
// availability the station's online topic.
Message discoveryMessage(const std::string& prefix, const std::string& line, int station);

// Messages waiting for the broker: at most `capacity`, the oldest dropped (and counted) to make
// room for a new one, so a broker away for days costs a fixed amount of memory.
class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity) : m_capacity(capacity ? capacity : 1) {}
    void push(Message message);
    bool empty() const { return m_messages.empty(); }
    std::size_t size() const { return m_messages.size(); }
    std::size_t capacity() const { return m_capacity; }
    const Message& front() const { return m_messages.front(); }
    void pop() { m_messages.pop_front(); }
    std::uint64_t dropped() const { return m_dropped; }

private:
    std::size_t m_capacity;
    std::deque<Message> m_messages;
    std::uint64_t m_dropped = 0;
};

} // namespace feed
