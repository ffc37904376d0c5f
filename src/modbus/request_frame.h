// The 8-byte MODBUS RTU request, its CRC-16 and the hex texts the window shows.
// Pure code: no Qt, so that the simulator and the tests can use it as it is.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace modbus {

// Address, function, register (hi, lo), value or count (hi, lo), CRC (lo, hi).
using RequestFrame = std::array<std::uint8_t, 8>;

// The two CRC bytes as the window keeps them. The names run against their contents on purpose:
// HiByte holds the CRC's low-order byte (sent first), LoByte the high-order byte (sent second).
struct CrcBytes {
    std::uint8_t HiByte = 0;
    std::uint8_t LoByte = 0;
};

// CRC-16/MODBUS over cmdstring[0..j], bit by bit (reflected polynomial 0xA001, start 0xFFFF).
CrcBytes Crc16(std::span<const std::uint8_t> cmdstring, int j);

// The same CRC as one 16-bit number, low-order byte travelling first on the line.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// One byte as two upper-case hex digits: 0 -> "00", 250 -> "FA".
std::string FormatHex(std::uint8_t bb);

// A frame as each byte's two digits followed by one blank: 24 characters, ending in a blank.
std::string frameHex(const RequestFrame& frame);

// A received block as one blank before each byte's two digits: 3 * n characters.
std::string dumpHex(std::span<const std::uint8_t> block);

} // namespace modbus
