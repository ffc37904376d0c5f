/*
 * Computes the MODBUS CRC and turns bytes into hex text. Crc16 limits its range and splits the
 * number that crc16 returns, while frameHex and dumpHex both build on FormatHex; no state is kept
 * between calls.
 */
#include "request_frame.h"

#include <algorithm>

namespace modbus {

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t reg = 0xFFFF;
    for (std::uint8_t b : bytes) {
        reg ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            if (reg & 1u)
                reg = static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u);
            else
                reg = static_cast<std::uint16_t>(reg >> 1);
        }
    }
    return reg;
}

CrcBytes Crc16(std::span<const std::uint8_t> cmdstring, int j)
{
    // `j` is the last index, not a count: 5 takes six bytes. A negative `j` takes none, which
    // leaves the CRC at 0xFFFF; one past the end is cut to the size.
    const std::size_t count =
        j < 0 ? 0 : std::min(cmdstring.size(), static_cast<std::size_t>(j) + 1);
    const std::uint16_t reg = crc16(cmdstring.first(count));
    return CrcBytes{static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8)};
}

std::string FormatHex(std::uint8_t bb)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return std::string{digits[bb >> 4], digits[bb & 0x0F]};
}

std::string frameHex(const RequestFrame& frame)
{
    std::string text;
    for (std::uint8_t b : frame)
        text += FormatHex(b) + ' ';
    return text;
}

std::string dumpHex(std::span<const std::uint8_t> block)
{
    std::string text;
    text.reserve(block.size() * 3);
    for (std::uint8_t b : block)
        text += ' ' + FormatHex(b);
    return text;
}

} // namespace modbus
