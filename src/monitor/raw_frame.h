// One frame typed by hand as hex, for the monitor to send as it is: the bytes, and the CRC added
// where the text leaves it out. Pure code: no Qt.
#pragma once

#include "line_judge.h"

#include <string_view>

namespace monitor {

enum class RawFrameError {
    None,
    Empty,     // no digits at all
    BadDigit,  // a character that is neither a hex digit nor a blank
    OddDigits, // an odd number of digits: the last byte is half typed
    TooShort,  // fewer than two bytes: no station and function code
    TooLong,   // more than an RTU frame holds (256 bytes), its CRC included
};

struct RawFrame {
    RawFrameError error = RawFrameError::None;
    Bytes bytes;           // what goes out, CRC included; empty on an error
    bool crcAdded = false; // the CRC was appended to what was typed
};

// The frame the text gives. Bytes are pairs of hex digits, in either case, with blanks, tabs or
// commas anywhere between the digits ("01 03 00 00 00 0F", "0103 0000 000f"). The CRC rule: when
// the last two bytes typed are the CRC of the bytes before them (low byte first, as it travels),
// the frame goes out as typed; otherwise the CRC of everything typed is appended.
RawFrame rawFrameOf(std::string_view text);

} // namespace monitor
