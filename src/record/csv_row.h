// One line of a recording: the time, the station that answered and the fifteen value fields'
// texts, as comma-separated values (RFC 4180 quoting, CRLF line ends). Pure code: no Qt.
#pragma once

#include "monitor/line_judge.h"

#include <string>
#include <string_view>
#include <vector>

namespace record {

constexpr int kValueFields = 15;

// A field as it goes into the file: quoted (quotes doubled) when it holds a comma, a quote, a
// line break or blanks at either end; as it is otherwise.
std::string csvField(std::string_view text);

// The header line: 时间, 站号 and the captions of the fifteen fields.
std::string csvHeader();

// The fifteen field texts of a register reply, decoded as the window decodes it into its value
// fields (the register at address a in field a); a field the reply did not carry stays empty.
std::vector<std::string> replyFields(const monitor::RegisterReply& reply);

// The row of a register reply: its time (as the caller wrote it), station and fields.
std::string replyRow(std::string_view time, const monitor::RegisterReply& reply);

// The row that marks where a recording appended to an earlier one starts.
std::string startMarkRow(std::string_view time);

// One row. Fields beyond fifteen are left out, missing ones are empty.
std::string csvRow(std::string_view time, int station, const std::vector<std::string>& fields);

} // namespace record
