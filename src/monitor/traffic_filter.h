// Which of the monitor's rows to show: all, only errors, only exception replies or only
// unanswered requests; of one station; of one direction; holding a run of bytes. Pure code: no Qt.
#pragma once

#include "line_judge.h"

#include <optional>
#include <string_view>

namespace monitor {

enum class Show {
    All,
    Errors,     // bad CRC, another station or function, an incomplete reply
    Exceptions, // exception replies
    Unanswered, // requests that got nothing back
};

struct Filter {
    Show show = Show::All;
    std::optional<std::uint8_t> station; // the first byte of the row
    std::optional<Direction> direction;
    Bytes pattern; // found anywhere in the row's bytes; empty: any
    bool operator==(const Filter&) const = default;
};

// Hex text as bytes: "01 03", "0103", "1e" and blanks anywhere; nothing when it is no whole
// bytes of hex digits.
std::optional<Bytes> parseHexPattern(std::string_view text);

bool matches(const Row& row, const Filter& filter);

} // namespace monitor
