// One line of a recording: the time, the seconds since the recording started, the station that
// answered and the fifteen value fields' texts, as comma-separated values (RFC 4180 quoting, CRLF
// line ends); and the rows of a recording that takes one row per interval instead of one per
// reply. Pure code: no Qt.
#pragma once

#include "monitor/line_judge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace record {

constexpr int kValueFields = 15;

// A field as it goes into the file: quoted (quotes doubled) when it holds a comma, a quote, a
// line break or blanks at either end; as it is otherwise.
std::string csvField(std::string_view text);

// The header line: 时间 with the offset from UTC that the times are in (UTC+08:00), 秒, 站号 and
// the captions of the fifteen fields with their units (测量值 (%RH)).
std::string csvHeader(std::string_view utcOffset);

// The fifteen field texts of a register reply, decoded as the window decodes it into its value
// fields (the register at address a in field a); a field the reply did not carry stays empty.
std::vector<std::string> replyFields(const monitor::RegisterReply& reply);

// Milliseconds as seconds with three decimals: 12345 -> "12.345".
std::string secondsText(std::int64_t ms);

// The row that marks where a recording appended to an earlier one starts.
std::string startMarkRow(std::string_view time);

// The row that marks a pause of the window's 循环, at the time the readings go on (or polling
// stopped): the seconds since the recording started, and in the station column what paused it
// and for how long ("循环暂停 4.6 秒（主窗口提示框打开）"); the value columns stay empty.
std::string pauseMarkRow(std::string_view time, std::int64_t sinceStartMs, std::string_view text);

// One row. Fields beyond fifteen are left out, missing ones are empty.
std::string csvRow(std::string_view time, std::int64_t sinceStartMs, int station,
                   const std::vector<std::string>& fields);

// What one row of an interval holds: every reply in it (Last), or the mean of each field over
// the replies that carried it, with as many decimals as its texts have (Mean).
enum class Reduce { Last, Mean };

struct IntervalRow {
    std::int64_t timeMs = 0; // the start of the interval
    int station = 0;
    std::vector<std::string> fields;
    bool operator==(const IntervalRow&) const = default;
};

// Gathers replies into intervals of `intervalMs` that start on whole multiples of it (every
// 10 s: at :00, :10, ...), one row each, so that a day of fast cycling makes a file a
// spreadsheet can hold. A row is finished when a reply from a later interval or another station
// comes, or when the caller ends it (the interval is over, or the recording stops).
class Intervals {
public:
    Intervals(std::int64_t intervalMs, Reduce reduce);

    // The row of the interval before, when this reply ends it.
    std::optional<IntervalRow> add(std::int64_t timeMs, int station,
                                   const std::vector<std::string>& fields);
    // The interval being gathered, as a row, and starts afresh; nothing when it is empty.
    std::optional<IntervalRow> finish();
    // When the interval being gathered is over; nothing when it is empty.
    std::optional<std::int64_t> end() const;

private:
    struct Field {
        std::string last;
        double sum = 0;
        int count = 0;
        int decimals = 0;
        bool numeric = true;
    };
    std::int64_t m_intervalMs;
    Reduce m_reduce;
    std::optional<std::int64_t> m_start;
    int m_station = 0;
    std::vector<Field> m_fields;
};

} // namespace record
