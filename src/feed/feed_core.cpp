/*
 * Turns the figures kept for a line and its stations into text for two outlets: a Prometheus
 * exposition and MQTT messages, mostly JSON. The append helpers write numbers, times and topics
 * onto the end of the caller's string, and the message builders and metric writers are put
 * together from them. One register formatter serves both outlets, so a reading looks the same in
 * each. Most functions depend only on their arguments; StationTopics and MessageQueue carry state
 * between calls, the first remembering what was last due per station, the second holding messages
 * up to its capacity.
 */
#include "feed_core.h"

#include "replies/decoders.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace feed {

// The order is the register index: entry 0 is the reading, 3 and 4 the alarm limits, 6 the
// calibration, the same indexes the metrics use. The names become JSON keys in stateMessage()
// unescaped, so they must stay free of quotes and backslashes.
const std::array<const char*, kRegisters> kRegisterNames = {
    "humidity",   "rawVoltage",  "alarmState",  "alarmHigh",  "alarmLow",
    "hysteresis", "calibration", "controlMode", "baudRate",   "address",
    "voltageLow", "voltageHigh", "displayHigh", "displayLow", "decimals"};

// No registers gives no value rather than zero, so a caller can tell "not read" from 0.00.
std::optional<double> StationFigures::humidity() const
{
    if (!registers)
        return std::nullopt;
    // As the window decodes it: above 20000 a negative reading in two's complement.
    int value = (*registers)[0];
    // 65535 is taken out first because two's complement would make it -0.01; here it reads as 0.
    // Otherwise 4512 gives 45.12, and 65436 is above 20000, so it becomes -100 and gives -1.00.
    if (value >= 65535)
        value = 0;
    else if (value > 20000)
        value -= 65536;
    return value / 100.0;
}

namespace {

void appendU64(std::string& out, std::uint64_t v)
{
    // The largest 64-bit value has 20 digits, so to_chars() cannot run out of room and its error
    // code needs no check.
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string u64(std::uint64_t v)
{
    std::string out;
    appendU64(out, v);
    return out;
}

// Hundredths as the window writes them: 45.12, -0.01, 0.05.
void appendHundredths(std::string& out, std::int32_t value)
{
    char buf[24];
    char* p = buf;
    // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart in 32 bits.
    std::uint32_t magnitude =
        value < 0 ? std::uint32_t(-std::int64_t(value)) : std::uint32_t(value);
    // The sign is written apart from the digits because the whole part may be zero: -5 has
    // magnitude 5, whole part 0 and cents 05, and comes out as -0.05.
    if (value < 0)
        *p++ = '-';
    // The last 3 bytes are held back for the point and the two decimals written below without a
    // bounds check.
    p = std::to_chars(p, buf + sizeof buf - 3, magnitude / 100).ptr;
    const std::uint32_t cents = magnitude % 100;
    *p++ = '.';
    *p++ = char('0' + cents / 10);
    *p++ = char('0' + cents % 10);
    out.append(buf, p);
}

// Milliseconds as seconds with three decimals, as Prometheus wants times.
void appendSeconds(std::string& out, std::int64_t ms)
{
    char buf[32];
    char* p = buf;
    if (ms < 0) {
        *p++ = '-';
        ms = -ms;
    }
    // Four bytes are held back for the point and three decimals. 1250 ms gives 1, then frac 250,
    // so 1.250; 7 ms gives 0.007.
    p = std::to_chars(p, buf + sizeof buf - 4, std::uint64_t(ms / 1000)).ptr;
    const int frac = int(ms % 1000);
    *p++ = '.';
    *p++ = char('0' + frac / 100);
    *p++ = char('0' + frac / 10 % 10);
    *p++ = char('0' + frac % 10);
    out.append(buf, p);
}

// One family after another, each sample as name{line="…",labels} value, written straight into
// one string: the exposition of a rack is written every round.
class Exposition {
public:
    // The line label is escaped and built once here, then copied into each sample. The brace it
    // opens stays open so that further labels can follow; value() closes it. The output string is
    // held by reference and must outlive this object.
    Exposition(std::string& out, const std::string& line)
        : m_out(out), m_lineLabel("{line=\"" + labelValue(line) + '"')
    {
    }

    // Writes the HELP and TYPE header, to be called once before the samples of that name. The help
    // text goes out as given, so it must hold no line break or backslash.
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
    // Opens a sample: its name and line label; the caller adds ,key="value" labels, then value().
    Exposition& open(const char* name)
    {
        // From here until value() the output is an unfinished sample, so nothing but label calls
        // may write to the string.
        m_out += name;
        m_out += m_lineLabel;
        return *this;
    }
    // ,station="N"
    Exposition& station(int n)
    {
        char buf[32] = ",station=\"";
        // The text before the number is 10 characters long, hence the offset; change the label's
        // name and the offset must change with it. One byte at the end is kept for the closing
        // quote.
        char* p = std::to_chars(buf + 10, buf + sizeof buf - 1, n).ptr;
        *p++ = '"';
        m_out.append(buf, p);
        return *this;
    }
    // ,key="value", the value already escaped.
    Exposition& label(const char* key, const std::string& value)
    {
        m_out += ',';
        m_out += key;
        m_out += "=\"";
        m_out += value;
        m_out += '"';
        return *this;
    }
    // Closes the label set and hands back the output string itself, so the caller appends the
    // number in place and then calls end() for the line break.
    std::string& value()
    {
        m_out += "} ";
        return m_out;
    }
    void end() { m_out += '\n'; }

    void sample(const char* name, const char* text)
    {
        open(name).value() += text;
        end();
    }
    void count(const char* name, std::uint64_t n)
    {
        appendU64(open(name).value(), n);
        end();
    }
    void seconds(const char* name, std::int64_t ms)
    {
        appendSeconds(open(name).value(), ms);
        end();
    }

private:
    std::string& m_out;
    std::string m_lineLabel; // {line="…"
};

} // namespace

// The decoder decides the form: hundredths may be negative and get two decimals, other registers
// go out as whole numbers. The exposition and the JSON both rely on the result being a bare number
// without unit or quotes.
void appendRegisterText(std::string& out, int index, std::uint16_t raw)
{
    // The window's text, written without a string of its own.
    const replies::RegisterNumber n = replies::registerNumber(index, raw);
    if (n.hundredths)
        appendHundredths(out, n.value);
    else
        appendU64(out, std::uint64_t(n.value));
}

// Escapes the three characters the Prometheus text format reserves inside a label value. Label()
// does no escaping itself, so text that comes from outside must pass through here first. A"B
// becomes A\"B.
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

// Walks the stations anew for each family, because the format wants the samples of one name
// together under their header. A value not known is left out instead of written as 0, which would
// read as a measurement; its header stays.
void appendLineMetrics(std::string& out, const LineFigures& f)
{
    Exposition e(out, f.line);
    e.family("qx39m06_build_info", "gauge", "The tool's version; always 1.");
    e.open("qx39m06_build_info").label("version", labelValue(f.version)).value() += '1';
    e.end();

    e.family("qx39m06_humidity_percent", "gauge",
             "The measured humidity of the station's last sound reply, in %RH.");
    // The test is for registers, not for `up`: a station that stopped answering but still has
    // registers keeps its last reading here, and qx39m06_station_up tells that it is down.
    for (const StationFigures& s : f.stations)
        if (s.registers) {
            appendRegisterText(e.open("qx39m06_humidity_percent").station(s.station).value(), 0,
                               (*s.registers)[0]);
            e.end();
        }
    e.family("qx39m06_alarm_limit_percent", "gauge",
             "The station's own alarm limits (registers 3 and 4), in %RH.");
    static const std::string kHigh = "high";
    static const std::string kLow = "low";
    for (const StationFigures& s : f.stations)
        if (s.registers) {
            appendRegisterText(e.open("qx39m06_alarm_limit_percent")
                                   .station(s.station)
                                   .label("limit", kHigh)
                                   .value(),
                               3, (*s.registers)[3]);
            e.end();
            appendRegisterText(e.open("qx39m06_alarm_limit_percent")
                                   .station(s.station)
                                   .label("limit", kLow)
                                   .value(),
                               4, (*s.registers)[4]);
            e.end();
        }
    e.family("qx39m06_calibration_offset_percent", "gauge",
             "The station's calibration offset (register 6), in %RH.");
    for (const StationFigures& s : f.stations)
        if (s.registers) {
            appendRegisterText(
                e.open("qx39m06_calibration_offset_percent").station(s.station).value(), 6,
                (*s.registers)[6]);
            e.end();
        }
    e.family("qx39m06_station_up", "gauge",
             "1 when the station's last request got a sound reply, else 0.");
    // No test for registers here: a station that never answered still gets its 0, and its request
    // and failure counts below.
    for (const StationFigures& s : f.stations) {
        e.open("qx39m06_station_up").station(s.station).value() += s.up ? '1' : '0';
        e.end();
    }
    e.family("qx39m06_station_requests_total", "counter", "Requests sent to the station.");
    for (const StationFigures& s : f.stations) {
        appendU64(e.open("qx39m06_station_requests_total").station(s.station).value(), s.requests);
        e.end();
    }
    e.family("qx39m06_station_failures_total", "counter",
             "Requests to the station that got no sound reply.");
    for (const StationFigures& s : f.stations) {
        appendU64(e.open("qx39m06_station_failures_total").station(s.station).value(), s.failed);
        e.end();
    }
    e.family("qx39m06_station_last_good_timestamp_seconds", "gauge",
             "When the station's last sound reply came, seconds since the epoch.");
    // A time of 0 stands for no sound reply yet; written out it would claim one in 1970.
    for (const StationFigures& s : f.stations)
        if (s.lastGoodMs > 0) {
            appendSeconds(
                e.open("qx39m06_station_last_good_timestamp_seconds").station(s.station).value(),
                s.lastGoodMs);
            e.end();
        }

    const health::Counts& c = f.counts;
    e.family("qx39m06_requests_total", "counter", "Requests sent on the line.");
    e.count("qx39m06_requests_total", c.requests);
    e.family("qx39m06_replies_good_total", "counter", "Requests that got a sound reply.");
    e.count("qx39m06_replies_good_total", c.good);
    e.family("qx39m06_faults_total", "counter", "Requests that went wrong, by the kind of fault.");
    // Pairs each label value with the counter it reads through a member pointer, so a new kind of
    // fault needs only a new row. Static, so the strings are made once and not on every scrape.
    static const std::pair<std::string, std::uint64_t health::Counts::*> kinds[] = {
        {"no_reply", &health::Counts::noReply},
        {"late", &health::Counts::late},
        {"crc_error", &health::Counts::crcError},
        {"other_station", &health::Counts::otherStation},
        {"other_function", &health::Counts::otherFunction},
        {"wrong_length", &health::Counts::wrongLength},
        {"partial", &health::Counts::partial},
        {"exception", &health::Counts::exceptions},
        {"echo_differs", &health::Counts::echoDiffers}};
    for (const auto& [kind, n] : kinds) {
        appendU64(e.open("qx39m06_faults_total").label("kind", kind).value(), c.*n);
        e.end();
    }
    e.family("qx39m06_adapter_echoes_total", "counter",
             "Requests whose own bytes came back before the reply.");
    e.count("qx39m06_adapter_echoes_total", c.adapterEchoes);
    e.family("qx39m06_stray_bytes_total", "counter", "Bytes that belonged to no request.");
    e.count("qx39m06_stray_bytes_total", c.strayBytes);
    e.family("qx39m06_reply_seconds", "summary",
             "Reply times, from the end of the request on the line to the reply's last byte.");
    // Without a timed reply there is no median to give, so the quantiles are left out, while the
    // sum and count below are written regardless.
    if (f.times.count > 0) {
        static const std::string kMedian = "0.5";
        static const std::string kP95 = "0.95";
        appendSeconds(e.open("qx39m06_reply_seconds").label("quantile", kMedian).value(),
                      f.times.median);
        e.end();
        appendSeconds(e.open("qx39m06_reply_seconds").label("quantile", kP95).value(), f.times.p95);
        e.end();
    }
    e.seconds("qx39m06_reply_seconds_sum", std::int64_t(f.replyMsSum));
    e.count("qx39m06_reply_seconds_count", f.times.count);
    e.family("qx39m06_rounds_total", "counter", "Whole rounds over the station list.");
    e.count("qx39m06_rounds_total", f.rounds);

    e.family("qx39m06_alarm_active", "gauge", "1 while the alarm is raised at the station.");
    // An alarm that is not raised is written as 0 for as long as it is in the list, so its series
    // goes back to 0 rather than vanishing.
    for (const AlarmFigure& a : f.alarms) {
        e.open("qx39m06_alarm_active")
            .station(a.station)
            .label("alarm", labelValue(a.rule))
            .value() += a.active ? '1' : '0';
        e.end();
    }
}

// Writes nothing, headers included, when the line has no MQTT set up, so its absence differs from
// a broker that is merely disconnected.
void appendMqttMetrics(std::string& out, const LineFigures& f)
{
    if (!f.mqtt)
        return;
    Exposition e(out, f.line);
    e.family("qx39m06_mqtt_connected", "gauge", "1 while the MQTT broker is connected.");
    e.sample("qx39m06_mqtt_connected", f.mqttConnected ? "1" : "0");
    e.family("qx39m06_mqtt_queued_messages", "gauge", "Messages waiting for the broker.");
    e.count("qx39m06_mqtt_queued_messages", f.mqttQueued);
    e.family("qx39m06_mqtt_dropped_messages_total", "counter",
             "Messages dropped, oldest first, while the queue was full.");
    e.count("qx39m06_mqtt_dropped_messages_total", f.mqttDropped);
    e.family("qx39m06_mqtt_sent_messages_total", "counter", "Messages handed to the broker.");
    e.count("qx39m06_mqtt_sent_messages_total", f.mqttSent);
}

std::string metricsText(const LineFigures& f)
{
    std::string out;
    // A guess at the size that spares repeated growth; a longer text still fits, at the cost of a
    // reallocation.
    out.reserve(2048 + f.stations.size() * 600);
    appendLineMetrics(out, f);
    appendMqttMetrics(out, f);
    return out;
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
    // The first slash ends the host part; later ones belong to the prefix, which may have several
    // levels. Without a slash there is no prefix, and the text is refused.
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::string authority = rest.substr(0, slash);
    t.prefix = rest.substr(slash + 1);
    // The topic builders put their own slash after the prefix, so one left here would make an
    // empty topic level.
    while (!t.prefix.empty() && t.prefix.back() == '/')
        t.prefix.pop_back();
    // + and # are wildcards in MQTT and not allowed in a topic published to, nor is the null
    // character. The length 3 is given because a plain literal would end at that null and leave it
    // out of the set.
    if (t.prefix.empty() || t.prefix.front() == '/' ||
        t.prefix.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        return std::nullopt;
    std::string port;
    // Brackets set an IPv6 address apart from the port, as both use colons: [::1]:1884 gives host
    // ::1 and port 1884. What follows the bracket must be empty or start with a colon.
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
    // Refusing @ turns away a URL with a user name or password in it, instead of taking them as
    // part of the host name.
    if (t.host.empty() || t.host.find_first_of("@/ ") != std::string::npos)
        return std::nullopt;
    // The standard MQTT ports with and without TLS; a port in the text replaces this.
    t.port = t.tls ? 8883 : 1883;
    if (!port.empty() || authority.find(':') != std::string::npos) {
        // At most five characters, digits only, so std::stoi() below can neither throw nor
        // overflow. 70000 passes this test and is refused by the range check.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        t.port = std::stoi(port);
        if (t.port < 1 || t.port > 65535)
            return std::nullopt;
    }
    return t;
}

// Gives the text with its surrounding quotes, ready to be put after a colon. Bytes of 0x80 and
// above pass unchanged, so UTF-8 input stays UTF-8.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    // Most texts need nothing escaped: taken whole.
    if (std::none_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
        })) {
        out.reserve(text.size() + 2);
        out += text;
        return out + '"';
    }
    // Read as unsigned: with a signed char the bytes of a UTF-8 character would be negative and
    // fall under 0x20 as control characters.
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

namespace {

// Fills from the right and pads with zeros, then returns the place after the field so calls can be
// chained: 7 in width 3 gives 007. Digits beyond the width are dropped, so the caller keeps the
// value in range.
char* putDigits(char* p, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// The calendar date of a day counted from 1970-01-01 (proleptic Gregorian), by the usual
// era arithmetic: no gmtime() and no formatting call for each of the hundreds of times a
// round tells.
void appendIso(std::string& out, std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    int millis = int(ms % 1000);
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder, and one
    // second is borrowed. For -1 ms: millis 999 and seconds -1; the same step for days then gives
    // day -1 and 86399 seconds, which is 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::int64_t days = seconds / 86'400;
    std::int64_t inDay = seconds % 86'400;
    if (inDay < 0) {
        inDay += 86'400;
        --days;
    }
    // Counts from 1 March of year 0, so the leap day falls at the end of a counted year. An era is
    // 400 years, 146097 days. Day 0 gives z 719468, era 4 and doe 135080.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes the leap days out before dividing by 365. Going on with day 0: yoe is 369, doy 306 and
    // mp 10, counted from March, so day 1 and month 1.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the counted year that began the March before, so they need
    // one more: 369 + 1600 + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Exactly the 24 characters of the finished time, with no terminator; the append below goes by
    // pointers. The clamp on the year keeps its field at four digits.
    char buf[24];
    char* p = putDigits(buf, unsigned(std::clamp<std::int64_t>(year, 0, 9999)), 4);
    *p++ = '-';
    p = putDigits(p, month, 2);
    *p++ = '-';
    p = putDigits(p, day, 2);
    *p++ = 'T';
    p = putDigits(p, unsigned(inDay / 3600), 2);
    *p++ = ':';
    p = putDigits(p, unsigned(inDay / 60 % 60), 2);
    *p++ = ':';
    p = putDigits(p, unsigned(inDay % 60), 2);
    *p++ = '.';
    p = putDigits(p, unsigned(millis), 3);
    *p++ = 'Z';
    out.append(buf, p);
}

// The one place where a station's topic is laid out, such as plant/3/humidity, so publishing and
// discovery cannot drift apart.
void appendTopic(std::string& out, const std::string& prefix, int station, const char* leaf)
{
    out += prefix;
    out += '/';
    appendU64(out, std::uint64_t(station));
    out += '/';
    out += leaf;
}

} // namespace

std::string isoTime(std::int64_t ms)
{
    std::string out;
    appendIso(out, ms);
    return out;
}

std::string stationTopic(const std::string& prefix, int station, const char* leaf)
{
    std::string out;
    out.reserve(prefix.size() + 16);
    appendTopic(out, prefix, station, leaf);
    return out;
}

// The line's own topic, without a station number. discoveryMessage() expects online or offline in
// it, whereas a station's online topic carries true or false.
std::string onlineTopic(const std::string& prefix)
{
    return prefix + "/online";
}

std::string healthTopic(const std::string& prefix)
{
    return prefix + "/line/health";
}

// The payload is the bare number, not JSON, and stays empty without registers; stationMessages()
// asks for registers before it calls this.
Message humidityMessage(const std::string& prefix, const StationFigures& s)
{
    Message m{stationTopic(prefix, s.station, "humidity"), {}, true};
    if (s.registers)
        appendRegisterText(m.payload, 0, (*s.registers)[0]);
    return m;
}

// Writes the JSON piece by piece into the payload. Registers and the last good time are left out
// when unknown, so a reader must not count on those keys; the verdict is the one free text and
// goes through jsonString().
Message stateMessage(const std::string& prefix, const StationFigures& s)
{
    Message m{stationTopic(prefix, s.station, "state"), {}, true};
    std::string& state = m.payload;
    state.reserve(400 + s.verdict.size());
    state += "{\"station\":";
    appendU64(state, std::uint64_t(s.station));
    if (s.registers) {
        // The keys as written, each with what comes before it, made once.
        static const std::array<std::string, kRegisters> keys = [] {
            // Key 0 also opens the registers object and the later keys carry their own comma, so
            // the loop that writes the values needs no separators and only the closing brace is
            // added after it.
            std::array<std::string, kRegisters> k;
            for (int i = 0; i < kRegisters; ++i)
                k[std::size_t(i)] = std::string(i ? ",\"" : ",\"registers\":{\"") +
                                    kRegisterNames[std::size_t(i)] + "\":";
            return k;
        }();
        for (int i = 0; i < kRegisters; ++i) {
            state += keys[std::size_t(i)];
            // A decoded register as a JSON number (its text is one: 56.78, 9600).
            appendRegisterText(state, i, (*s.registers)[std::size_t(i)]);
        }
        state += '}';
    }
    state += ",\"online\":";
    state += s.up ? "true" : "false";
    state += ",\"verdict\":";
    state += jsonString(s.verdict);
    state += ",\"verdictTime\":\"";
    appendIso(state, s.verdictMs);
    state += '"';
    if (s.lastGoodMs > 0) {
        state += ",\"lastGoodTime\":\"";
        appendIso(state, s.lastGoodMs);
        state += '"';
    }
    state += ",\"requests\":";
    appendU64(state, s.requests);
    state += ",\"failed\":";
    appendU64(state, s.failed);
    state += '}';
    return m;
}

Message onlineMessage(const std::string& prefix, const StationFigures& s)
{
    return {stationTopic(prefix, s.station, "online"), s.up ? "true" : "false", true};
}

// The full set for one station. The reading goes only when the last request succeeded, so an old
// value is not sent as new; the state and online messages go either way.
std::vector<Message> stationMessages(const std::string& prefix, const StationFigures& s)
{
    std::vector<Message> out;
    if (s.up && s.registers)
        out.push_back(humidityMessage(prefix, s));
    out.push_back(stateMessage(prefix, s));
    out.push_back(onlineMessage(prefix, s));
    return out;
}

// Tells which of a station's topics need sending, and records them as sent in the same call. The
// caller must therefore act on the answer: ask twice with the same figures and, short of a
// refresh, the second answer is that nothing is due.
StationTopics::Due StationTopics::due(const StationFigures& s, std::int64_t nowMs)
{
    auto it = std::find_if(m_sent.begin(), m_sent.end(),
                           [&](const Sent& sent) { return sent.station == s.station; });
    if (it == m_sent.end()) {
        m_sent.push_back({});
        // Adding to the container may invalidate the iterator, so it is taken again.
        it = m_sent.end() - 1;
        it->station = s.station;
    }
    Sent& last = *it;
    // A refresh time of 0 counts as due, and so does a refresh time that has been reached; `fresh`
    // then makes state and online due even when nothing changed.
    const bool fresh = last.refreshAtMs == 0 || nowMs >= last.refreshAtMs;
    Due d;
    const bool reading = s.up && s.registers;
    d.humidity = reading && (fresh || last.humidity != (*s.registers)[0]);
    d.online = fresh || last.up != s.up;
    // The reading has a topic of its own: a state goes for what else the station holds.
    const auto others = [](const std::optional<std::array<std::uint16_t, kRegisters>>& r) {
        // Works on a copy with the reading set to 0 on both sides, so a move from 45.12 to 45.13
        // makes only the humidity topic due, while a changed alarm limit makes the state due.
        std::optional<std::array<std::uint16_t, kRegisters>> o = r;
        if (o)
            (*o)[0] = 0;
        return o;
    };
    // The verdict counts only while the station is down; while it is up, a different wording alone
    // sends nothing. To match, an empty verdict is stored below for a station that is up.
    d.state = fresh || last.up != s.up || others(last.registers) != others(s.registers) ||
              (!s.up && last.verdict != s.verdict);
    if (d.humidity)
        last.humidity = (*s.registers)[0];
    if (d.state) {
        last.registers = s.registers;
        last.verdict = s.up ? std::string() : s.verdict;
    }
    // Updated after the comparisons above, which need the former value to see the station go up or
    // down.
    last.up = s.up;
    // Counted from now and not from the time missed, so a late call leads to one refresh and not
    // to several in a row.
    if (fresh)
        last.refreshAtMs = nowMs + m_refreshMs;
    return d;
}

// One minute's counts as a flat JSON object. The reply times are added only when some were
// measured, so the key replyMs may be missing.
Message healthMessage(const std::string& prefix, const std::string& line, const health::Minute& m)
{
    const health::Counts& c = m.counts;
    std::string p =
        "{\"line\":" + jsonString(line) + ",\"minute\":" + jsonString(isoTime(m.startMs));
    // The names are written as JSON keys without escaping, in this order; they are what a
    // subscriber sees, so renaming one changes the message format.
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

// The alarms of a station share one topic, so `rule` in the payload tells which one was raised or
// cleared. Rule and text hold what an operator typed and are escaped for that reason.
Message alarmMessage(const std::string& prefix, int station, bool raised, const std::string& rule,
                     const std::string& text, std::int64_t timeMs)
{
    return {stationTopic(prefix, station, "alarm"),
            "{\"station\":" + std::to_string(station) +
                ",\"active\":" + (raised ? "true" : "false") + ",\"rule\":" + jsonString(rule) +
                ",\"text\":" + jsonString(text) + ",\"time\":" + jsonString(isoTime(timeMs)) + '}',
            true};
}

// Announces the station's humidity to Home Assistant as a sensor. The topics come from the same
// helpers the messages use, and the availability payloads repeat the words those topics carry, so
// a change to either must be made in both. Mode "all" means that the station and the line must
// both be online for the sensor to be available.
Message discoveryMessage(const std::string& prefix, const std::string& line, int station)
{
    // The object id: letters, digits, _ and - only.
    std::string id = "qx39m06_";
    // The cast matters: isalnum() is undefined for a negative char, which a byte of UTF-8 text may
    // be. Line "hall 1" with station 3 gives qx39m06_hall_1_3.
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

// Makes room from the front, so the newest message is kept and the oldest is lost: with room for
// three, a b c and then d leaves b c d and adds one to the dropped count.
void MessageQueue::push(Message message)
{
    while (m_messages.size() >= m_capacity) {
        m_messages.pop_front();
        ++m_dropped;
    }
    m_messages.push_back(std::move(message));
}

} // namespace feed
