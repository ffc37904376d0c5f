#include "feed_core.h"

#include "replies/decoders.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace feed {

const std::array<const char*, kRegisters> kRegisterNames = {
    "humidity",   "rawVoltage",  "alarmState",  "alarmHigh",  "alarmLow",
    "hysteresis", "calibration", "controlMode", "baudRate",   "address",
    "voltageLow", "voltageHigh", "displayHigh", "displayLow", "decimals"};

std::optional<double> StationFigures::humidity() const
{
    if (!registers)
        return std::nullopt;
    // As the window decodes it: above 20000 a negative reading in two's complement.
    int value = (*registers)[0];
    if (value >= 65535)
        value = 0;
    else if (value > 20000)
        value -= 65536;
    return value / 100.0;
}

namespace {

std::string u64(std::uint64_t v)
{
    return std::to_string(v);
}

// A value in seconds from milliseconds, as Prometheus wants times.
std::string seconds(double ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000);
    return buf;
}

class Exposition {
public:
    explicit Exposition(const std::string& line) : m_line(labelValue(line)) {}

    void family(const char* name, const char* type, const char* help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }
    // One sample; `labels` come after line="…", already escaped, each as key="value".
    void sample(const char* name, const std::string& labels, const std::string& value)
    {
        m_out += name;
        m_out += "{line=\"";
        m_out += m_line;
        m_out += '"';
        if (!labels.empty()) {
            m_out += ',';
            m_out += labels;
        }
        m_out += "} ";
        m_out += value;
        m_out += '\n';
    }
    std::string take() { return std::move(m_out); }

private:
    std::string m_line;
    std::string m_out;
};

std::string stationLabel(int station)
{
    return "station=\"" + std::to_string(station) + '"';
}

// A decoded register as a JSON number (its text is one: 56.78, 9600).
std::string registerJson(int index, std::uint16_t value)
{
    return replies::registerText(index, value);
}

} // namespace

std::string labelValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metricsText(const LineFigures& f)
{
    Exposition e(f.line);
    e.family("qx39m06_build_info", "gauge", "The tool's version; always 1.");
    e.sample("qx39m06_build_info", "version=\"" + labelValue(f.version) + '"', "1");

    e.family("qx39m06_humidity_percent", "gauge",
             "The measured humidity of the station's last sound reply, in %RH.");
    for (const StationFigures& s : f.stations)
        if (const std::optional<double> h = s.humidity())
            e.sample("qx39m06_humidity_percent", stationLabel(s.station),
                     replies::registerText(0, (*s.registers)[0]));
    e.family("qx39m06_alarm_limit_percent", "gauge",
             "The station's own alarm limits (registers 3 and 4), in %RH.");
    for (const StationFigures& s : f.stations)
        if (s.registers) {
            e.sample("qx39m06_alarm_limit_percent", stationLabel(s.station) + ",limit=\"high\"",
                     replies::registerText(3, (*s.registers)[3]));
            e.sample("qx39m06_alarm_limit_percent", stationLabel(s.station) + ",limit=\"low\"",
                     replies::registerText(4, (*s.registers)[4]));
        }
    e.family("qx39m06_calibration_offset_percent", "gauge",
             "The station's calibration offset (register 6), in %RH.");
    for (const StationFigures& s : f.stations)
        if (s.registers)
            e.sample("qx39m06_calibration_offset_percent", stationLabel(s.station),
                     replies::registerText(6, (*s.registers)[6]));
    e.family("qx39m06_station_up", "gauge",
             "1 when the station's last request got a sound reply, else 0.");
    for (const StationFigures& s : f.stations)
        e.sample("qx39m06_station_up", stationLabel(s.station), s.up ? "1" : "0");
    e.family("qx39m06_station_requests_total", "counter", "Requests sent to the station.");
    for (const StationFigures& s : f.stations)
        e.sample("qx39m06_station_requests_total", stationLabel(s.station), u64(s.requests));
    e.family("qx39m06_station_failures_total", "counter",
             "Requests to the station that got no sound reply.");
    for (const StationFigures& s : f.stations)
        e.sample("qx39m06_station_failures_total", stationLabel(s.station), u64(s.failed));
    e.family("qx39m06_station_last_good_timestamp_seconds", "gauge",
             "When the station's last sound reply came, seconds since the epoch.");
    for (const StationFigures& s : f.stations)
        if (s.lastGoodMs > 0)
            e.sample("qx39m06_station_last_good_timestamp_seconds", stationLabel(s.station),
                     seconds(double(s.lastGoodMs)));

    const health::Counts& c = f.counts;
    e.family("qx39m06_requests_total", "counter", "Requests sent on the line.");
    e.sample("qx39m06_requests_total", {}, u64(c.requests));
    e.family("qx39m06_replies_good_total", "counter", "Requests that got a sound reply.");
    e.sample("qx39m06_replies_good_total", {}, u64(c.good));
    e.family("qx39m06_faults_total", "counter", "Requests that went wrong, by the kind of fault.");
    const std::pair<const char*, std::uint64_t> kinds[] = {{"no_reply", c.noReply},
                                                           {"late", c.late},
                                                           {"crc_error", c.crcError},
                                                           {"other_station", c.otherStation},
                                                           {"other_function", c.otherFunction},
                                                           {"wrong_length", c.wrongLength},
                                                           {"partial", c.partial},
                                                           {"exception", c.exceptions},
                                                           {"echo_differs", c.echoDiffers}};
    for (const auto& [kind, n] : kinds)
        e.sample("qx39m06_faults_total", std::string("kind=\"") + kind + '"', u64(n));
    e.family("qx39m06_adapter_echoes_total", "counter",
             "Requests whose own bytes came back before the reply.");
    e.sample("qx39m06_adapter_echoes_total", {}, u64(c.adapterEchoes));
    e.family("qx39m06_stray_bytes_total", "counter", "Bytes that belonged to no request.");
    e.sample("qx39m06_stray_bytes_total", {}, u64(c.strayBytes));
    e.family("qx39m06_reply_seconds", "summary",
             "Reply times, from the end of the request on the line to the reply's last byte.");
    if (f.times.count > 0) {
        e.sample("qx39m06_reply_seconds", "quantile=\"0.5\"", seconds(f.times.median));
        e.sample("qx39m06_reply_seconds", "quantile=\"0.95\"", seconds(f.times.p95));
    }
    e.sample("qx39m06_reply_seconds_sum", {}, seconds(double(f.replyMsSum)));
    e.sample("qx39m06_reply_seconds_count", {}, u64(f.times.count));
    e.family("qx39m06_rounds_total", "counter", "Whole rounds over the station list.");
    e.sample("qx39m06_rounds_total", {}, u64(f.rounds));

    e.family("qx39m06_alarm_active", "gauge", "1 while the alarm is raised at the station.");
    for (const AlarmFigure& a : f.alarms)
        e.sample("qx39m06_alarm_active",
                 stationLabel(a.station) + ",alarm=\"" + labelValue(a.rule) + '"',
                 a.active ? "1" : "0");
    if (f.mqtt) {
        e.family("qx39m06_mqtt_connected", "gauge", "1 while the MQTT broker is connected.");
        e.sample("qx39m06_mqtt_connected", {}, f.mqttConnected ? "1" : "0");
        e.family("qx39m06_mqtt_queued_messages", "gauge", "Messages waiting for the broker.");
        e.sample("qx39m06_mqtt_queued_messages", {}, u64(f.mqttQueued));
        e.family("qx39m06_mqtt_dropped_messages_total", "counter",
                 "Messages dropped, oldest first, while the queue was full.");
        e.sample("qx39m06_mqtt_dropped_messages_total", {}, u64(f.mqttDropped));
        e.family("qx39m06_mqtt_sent_messages_total", "counter", "Messages handed to the broker.");
        e.sample("qx39m06_mqtt_sent_messages_total", {}, u64(f.mqttSent));
    }
    return e.take();
}

std::optional<MqttTarget> parseMqttUrl(const std::string& text)
{
    MqttTarget t;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        t.tls = true;
        rest = text.substr(8);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::string authority = rest.substr(0, slash);
    t.prefix = rest.substr(slash + 1);
    while (!t.prefix.empty() && t.prefix.back() == '/')
        t.prefix.pop_back();
    if (t.prefix.empty() || t.prefix.front() == '/' ||
        t.prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        return std::nullopt;
    std::string port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        t.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        t.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (t.host.empty() || t.host.find_first_of("@/ ") != std::string::npos)
        return std::nullopt;
    t.port = t.tls ? 8883 : 1883;
    if (!port.empty() || authority.find(':') != std::string::npos) {
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        t.port = std::stoi(port);
        if (t.port < 1 || t.port > 65535)
            return std::nullopt;
    }
    return t;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + '"';
}

std::string isoTime(std::int64_t ms)
{
    const std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

std::string stationTopic(const std::string& prefix, int station, const char* leaf)
{
    return prefix + '/' + std::to_string(station) + '/' + leaf;
}

std::string onlineTopic(const std::string& prefix)
{
    return prefix + "/online";
}

std::string healthTopic(const std::string& prefix)
{
    return prefix + "/line/health";
}

std::vector<Message> stationMessages(const std::string& prefix, const StationFigures& s)
{
    std::vector<Message> out;
    if (s.up && s.registers)
        out.push_back({stationTopic(prefix, s.station, "humidity"),
                       replies::registerText(0, (*s.registers)[0]), true});
    std::string state = "{\"station\":" + std::to_string(s.station);
    if (s.registers) {
        state += ",\"registers\":{";
        for (int i = 0; i < kRegisters; ++i) {
            if (i)
                state += ',';
            state += '"';
            state += kRegisterNames[std::size_t(i)];
            state += "\":" + registerJson(i, (*s.registers)[std::size_t(i)]);
        }
        state += '}';
    }
    state += ",\"online\":";
    state += s.up ? "true" : "false";
    state += ",\"verdict\":" + jsonString(s.verdict);
    state += ",\"verdictTime\":" + jsonString(isoTime(s.verdictMs));
    if (s.lastGoodMs > 0)
        state += ",\"lastGoodTime\":" + jsonString(isoTime(s.lastGoodMs));
    state += ",\"requests\":" + u64(s.requests) + ",\"failed\":" + u64(s.failed) + '}';
    out.push_back({stationTopic(prefix, s.station, "state"), std::move(state), true});
    out.push_back({stationTopic(prefix, s.station, "online"), s.up ? "true" : "false", true});
    return out;
}

Message healthMessage(const std::string& prefix, const std::string& line, const health::Minute& m)
{
    const health::Counts& c = m.counts;
    std::string p =
        "{\"line\":" + jsonString(line) + ",\"minute\":" + jsonString(isoTime(m.startMs));
    const std::pair<const char*, std::uint64_t> fields[] = {{"requests", c.requests},
                                                            {"good", c.good},
                                                            {"noReply", c.noReply},
                                                            {"late", c.late},
                                                            {"crcError", c.crcError},
                                                            {"otherStation", c.otherStation},
                                                            {"otherFunction", c.otherFunction},
                                                            {"wrongLength", c.wrongLength},
                                                            {"partial", c.partial},
                                                            {"exceptions", c.exceptions},
                                                            {"echoDiffers", c.echoDiffers},
                                                            {"adapterEchoes", c.adapterEchoes},
                                                            {"strayBytes", c.strayBytes}};
    for (const auto& [name, n] : fields)
        p += std::string(",\"") + name + "\":" + u64(n);
    if (m.times.count > 0)
        p += ",\"replyMs\":{\"least\":" + std::to_string(m.times.least) +
             ",\"median\":" + std::to_string(m.times.median) +
             ",\"p95\":" + std::to_string(m.times.p95) +
             ",\"most\":" + std::to_string(m.times.most) + '}';
    p += '}';
    return {healthTopic(prefix), std::move(p), true};
}

Message alarmMessage(const std::string& prefix, int station, bool raised, const std::string& rule,
                     const std::string& text, std::int64_t timeMs)
{
    return {stationTopic(prefix, station, "alarm"),
            "{\"station\":" + std::to_string(station) +
                ",\"active\":" + (raised ? "true" : "false") + ",\"rule\":" + jsonString(rule) +
                ",\"text\":" + jsonString(text) + ",\"time\":" + jsonString(isoTime(timeMs)) + '}',
            true};
}

Message discoveryMessage(const std::string& prefix, const std::string& line, int station)
{
    // The object id: letters, digits, _ and - only.
    std::string id = "qx39m06_";
    for (char c : line + '_' + std::to_string(station))
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::string payload =
        "{\"name\":" + jsonString(line + " 站 " + std::to_string(station) + " 湿度") +
        ",\"unique_id\":" + jsonString(id) + ",\"object_id\":" + jsonString(id) +
        ",\"device_class\":\"humidity\",\"state_class\":\"measurement\","
        "\"unit_of_measurement\":\"%\",\"state_topic\":" +
        jsonString(stationTopic(prefix, station, "humidity")) +
        ",\"availability\":[{\"topic\":" + jsonString(stationTopic(prefix, station, "online")) +
        ",\"payload_available\":\"true\",\"payload_not_available\":\"false\"},{\"topic\":" +
        jsonString(onlineTopic(prefix)) +
        ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"}],"
        "\"availability_mode\":\"all\",\"device\":{\"identifiers\":[" +
        jsonString(id) +
        "],\"name\":" + jsonString("QX39M06 " + line + " 站 " + std::to_string(station)) +
        ",\"model\":\"QX39M06\"}}";
    return {"homeassistant/sensor/" + id + "/config", payload, true};
}

void MessageQueue::push(Message message)
{
    while (m_messages.size() >= m_capacity) {
        m_messages.pop_front();
        ++m_dropped;
    }
    m_messages.push_back(std::move(message));
}

} // namespace feed
