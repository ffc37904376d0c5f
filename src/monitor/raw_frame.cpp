/*
 * Reads hand-typed hex in two steps: the digits are gathered and checked first, then paired into
 * bytes and closed with a CRC where they lack one. The first failure ends the work, with no bytes
 * in the result.
 */
#include "raw_frame.h"

#include "modbus/request_frame.h"

namespace monitor {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

RawFrame failed(RawFrameError error)
{
    RawFrame f;
    f.error = error;
    return f;
}

} // namespace

RawFrame rawFrameOf(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',')
            continue;
        if (hexValue(c) < 0)
            return failed(RawFrameError::BadDigit);
        // Beyond what any frame could hold: no need to read on.
        if (digits.size() > 2 * kLongestFrame)
            return failed(RawFrameError::TooLong);
        digits += c;
    }
    if (digits.empty())
        return failed(RawFrameError::Empty);
    if (digits.size() % 2 != 0)
        return failed(RawFrameError::OddDigits);
    RawFrame f;
    // The first digit of a pair is the high half: "1F" gives 1 * 16 + 15 = 31.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        f.bytes.push_back(std::uint8_t(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
    if (f.bytes.size() < 2)
        return failed(RawFrameError::TooShort);
    // Over a frame that ends in its own CRC, the CRC comes out 0.
    if (f.bytes.size() < 4 || modbus::crc16(f.bytes) != 0) {
        // Two or three bytes cannot hold station, function and a CRC, so they get one whatever the
        // check gives.
        const std::uint16_t crc = modbus::crc16(f.bytes);
        f.bytes.push_back(std::uint8_t(crc & 0xFF));
        f.bytes.push_back(std::uint8_t(crc >> 8));
        f.crcAdded = true;
    }
    // The added CRC can push a frame over: 255 bytes typed become 257.
    if (f.bytes.size() > kLongestFrame)
        return failed(RawFrameError::TooLong);
    return f;
}

} // namespace monitor
