/*
 * Builds the CSV text of a recording and folds replies into one row per interval. A reply's
 * registers are first decoded into a fixed-size list of texts, which goes straight into a row or
 * through the interval gatherer, whose finished row has the same shape. The header, the data rows
 * and both mark rows come out with the same number of commas, so the columns line up. The gatherer
 * gives a row back only once a later reply or the caller ends it, so the last interval is lost
 * unless the caller finishes it.
 */
#include "csv_row.h"

#include "replies/decoders.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace record {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Column captions, UTF-8: the time, the seconds, the station, then the value fields in window
// order with their units where they have one.
constexpr char kTimeCaption[] = "时间";
constexpr char kSecondsCaption[] = "秒";
constexpr char kStationCaption[] = "站号";
// In the station column of the row where an appended recording starts.
constexpr char kStartMark[] = "新记录开始";
constexpr std::array<const char*, kValueFields> kFieldCaptions = {
    "测量值 (%RH)",   "原始电压值",   "报警状态", "报警高值 (%RH)", "报警低值 (%RH)",
    "控制回差 (%RH)", "校正值 (%RH)", "控制模式", "波特率",         "设备地址",
    "电压低值",       "电压高值",     "显示高值", "显示低值",       "小数位数",
};

// Division truncates toward zero, so a negative remainder needs one step further down: with step
// 10000, 12345 gives 10000 and -1 gives -10000, not 0. `step` must be positive.
std::int64_t floorTo(std::int64_t t, std::int64_t step)
{
    const std::int64_t q = t / step;
    return (t % step < 0 ? q - 1 : q) * step;
}

// The number a field's text holds, and how many decimals it is written with; nothing when the
// text is no plain decimal number.
std::optional<std::pair<double, int>> number(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars ignores the locale, and the `ptr != end` test refuses trailing characters: "1e5"
    // stops at the "e" and is no number here.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    // "12.50" has its point at 2, so 5 - 2 - 1 gives 2 decimals.
    const std::size_t point = text.find('.');
    return std::pair(value, point == std::string::npos ? 0 : int(text.size() - point - 1));
}

} // namespace

std::string csvField(std::string_view text)
{
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                          text.back() == ' ' || text.back() == '\t'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvHeader(std::string_view utcOffset)
{
    std::string time = kTimeCaption;
    if (!utcOffset.empty())
        time += std::string(" (") + std::string(utcOffset) + ')';
    std::string line = csvField(time) + ',' + kSecondsCaption + ',' + kStationCaption;
    // These captions go in unquoted, so none may hold a comma or a quote.
    for (const char* caption : kFieldCaptions)
        line += std::string(",") + caption;
    return line + kLineEnd;
}

std::string secondsText(std::int64_t ms)
{
    // The sign is written separately because -500 / 1000 is 0 and would lose it: -500 becomes
    // "-0.500".
    const std::int64_t magnitude = ms < 0 ? -ms : ms;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", ms < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 1000),
                  static_cast<long long>(magnitude % 1000));
    return text;
}

std::string csvRow(std::string_view time, std::int64_t sinceStartMs, int station,
                   const std::vector<std::string>& fields)
{
    std::string line =
        csvField(time) + ',' + secondsText(sinceStartMs) + ',' + std::to_string(station);
    for (int i = 0; i < kValueFields; ++i) {
        line += ',';
        if (i < static_cast<int>(fields.size()))
            line += csvField(fields[static_cast<std::size_t>(i)]);
    }
    return line + kLineEnd;
}

// replyFields() indexes its list with the decoder's field index unchecked; equal counts keep that
// in range.
static_assert(kValueFields == replies::kValueFields);

std::vector<std::string> replyFields(const monitor::RegisterReply& reply)
{
    std::vector<std::string> fields(kValueFields);
    for (const replies::FieldText& f : replies::decodeRegisters(reply.frame, reply.start).texts)
        fields[static_cast<std::size_t>(f.index)] = f.text;
    return fields;
}

std::string startMarkRow(std::string_view time)
{
    std::string line = csvField(time) + ",," + kStartMark;
    // One comma for each value column, all left empty.
    line.append(kValueFields, ',');
    return line + kLineEnd;
}

std::string pauseMarkRow(std::string_view time, std::int64_t sinceStartMs, std::string_view text)
{
    std::string line = csvField(time) + ',' + secondsText(sinceStartMs) + ',' + csvField(text);
    line.append(kValueFields, ',');
    return line + kLineEnd;
}

// At least 1, since floorTo() divides by the interval.
Intervals::Intervals(std::int64_t intervalMs, Reduce reduce)
    : m_intervalMs(std::max<std::int64_t>(intervalMs, 1)), m_reduce(reduce)
{
}

std::optional<IntervalRow> Intervals::add(std::int64_t timeMs, int station,
                                          const std::vector<std::string>& fields)
{
    std::optional<IntervalRow> done;
    const std::int64_t start = floorTo(timeMs, m_intervalMs);
    // A clock set back stays in the interval it was in rather than reopening an older one.
    if (m_start && (start > *m_start || station != m_station))
        done = finish();
    // True for the first reply and also right after finish() above, so the reply that ends one
    // interval opens the next.
    if (!m_start) {
        m_start = start;
        m_station = station;
        m_fields.assign(kValueFields, Field{});
    }
    for (std::size_t i = 0; i < fields.size() && i < m_fields.size(); ++i) {
        // An empty text means the reply did not carry the field: the last value stays and the
        // mean's divisor does not grow.
        if (fields[i].empty())
            continue;
        Field& f = m_fields[i];
        f.last = fields[i];
        ++f.count;
        if (const auto n = number(fields[i])) {
            f.sum += n->first;
            f.decimals = std::max(f.decimals, n->second);
        } else {
            // One text that is no number makes the whole interval fall back to the last value for
            // this field.
            f.numeric = false;
        }
    }
    return done;
}

std::optional<IntervalRow> Intervals::finish()
{
    if (!m_start)
        return std::nullopt;
    IntervalRow row{*m_start, m_station, std::vector<std::string>(kValueFields)};
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const Field& f = m_fields[i];
        if (f.count == 0)
            continue;
        if (m_reduce == Reduce::Last || !f.numeric || f.count == 1) {
            row.fields[i] = f.last;
            continue;
        }
        char text[64];
        // 45.10 and 45.20 give 45.15, written with the most decimals seen among the texts.
        double mean = f.sum / f.count;
        if (std::fabs(mean) < 0.5 * std::pow(10.0, -f.decimals))
            mean = 0; // no "-0.00"
        // Not printf: the program runs in the user's locale, which may write a decimal comma.
        const auto written =
            std::to_chars(text, text + sizeof text, mean, std::chars_format::fixed, f.decimals);
        row.fields[i] = std::string(text, written.ptr);
    }
    // Clearing the start marks the gatherer as empty; add() then sets the station and fields anew.
    m_start.reset();
    m_fields.clear();
    return row;
}

std::optional<std::int64_t> Intervals::end() const
{
    if (!m_start)
        return std::nullopt;
    // The end is exclusive: with 10 s intervals, a reply at 20000 belongs to the interval starting
    // there, not to the one from 10000.
    return *m_start + m_intervalMs;
}

} // namespace record
