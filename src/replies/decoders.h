// Turning a received block into field texts. Pure code: the receive handler applies the result.
// Blocks are read by position and never checked (address, function, length, CRC); a step that
// needs a byte beyond the end of the block is left out as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace replies {

constexpr int kValueFields = 15; // txtValue(0) to txtValue(14)

struct FieldText {
    int index;
    std::string text;
    bool operator==(const FieldText&) const = default;
};

struct RegisterTexts {
    std::vector<FieldText> texts; // txtValue(index) gets text
    std::vector<int> blackened;   // txtValue(k) whose text colour becomes black
};

// The field that receives the first register, from the start address field's number (nothing
// when it is not a number, which counts as 0): its integer part, the register's own address.
long long registerBase(std::optional<double> startAddress);

// "#0.00" of a whole number of hundredths: 5678 -> "56.78", -1 -> "-0.01".
std::string hundredths(std::int32_t value);

// The number a register value stands for in the field with this index (0 to 14): hundredths
// (the humidity and the signed parameters) or a whole number.
struct RegisterNumber {
    std::int32_t value = 0;
    bool hundredths = false;
};
RegisterNumber registerNumber(int index, std::int32_t value);

// The text a register value gets in the field with this index (0 to 14).
std::string registerText(int index, std::int32_t value);

// A register read reply: byte 2 is the byte count, registers follow from byte 3.
RegisterTexts decodeRegisters(std::span<const std::uint8_t> block, long long base);

// The address reply (byte 0) and the address-change reply, as decimal text. The changed address
// is byte 3, or byte 5 when byte 3 is 0 (a standard write echo); never 0.
std::optional<std::string> addressFrom(std::span<const std::uint8_t> block);
std::optional<std::string> changedAddressFrom(std::span<const std::uint8_t> block);

// Bytes 3 to 13 of a device-information reply, all eleven or nothing.
std::optional<std::vector<std::uint8_t>> deviceInfoFrom(std::span<const std::uint8_t> block);

// The device information as a line of text may show it (UTF-8): printable ASCII as it is, a
// backslash doubled, every other byte (controls, NUL, bytes of an unknown code page) as \xNN,
// so that what the unit sent is told exactly and nothing it sends can steer the display. The
// padding a unit fills its text with (trailing blanks and NULs) is left off.
std::string deviceInfoText(std::span<const std::uint8_t> info);

} // namespace replies
