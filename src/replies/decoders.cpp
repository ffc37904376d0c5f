#include "decoders.h"

#include <cmath>
#include <cstdlib>

namespace replies {

long long registerBase(std::optional<double> startAddress)
{
    if (!startAddress)
        return 0;
    // The register at address a belongs in txtValue(a), so the first one read goes to the field
    // of the start address itself.
    const double s = std::floor(*startAddress);
    // Far outside the fields either way; keeps the arithmetic in range.
    if (s > 1e9 || s < -1e9)
        return s > 0 ? kValueFields : -1'000'000'000LL;
    return static_cast<long long>(s);
}

std::string hundredths(std::int32_t value)
{
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(value));
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / 100) + '.';
    const auto cents = static_cast<int>(magnitude % 100);
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

RegisterNumber registerNumber(int index, std::int32_t value)
{
    const bool signedParameter = index >= 3 && index <= 6;
    // FFFF means "no value" in every field but the signed parameters, where it is -0.01: the
    // value that writing -0.01 leaves in the register, which must read back as written.
    if (value >= 65535 && !signedParameter)
        value = 0;
    if (index == 0) {
        // Humidity: above 20000 the register holds a negative reading in two's complement.
        if (value > 20000)
            value -= 65536;
        return {value, true};
    }
    if (signedParameter) {
        if (value > 32768)
            value -= 65536;
        return {value, true};
    }
    return {value, false};
}

std::string registerText(int index, std::int32_t value)
{
    const RegisterNumber n = registerNumber(index, value);
    return n.hundredths ? hundredths(n.value) : std::to_string(n.value);
}

RegisterTexts decodeRegisters(std::span<const std::uint8_t> block, long long base)
{
    RegisterTexts out;
    if (block.size() < 3)
        return out;
    const std::size_t end = std::size_t{block[2]} + 1;
    long long k = 0;
    for (std::size_t i = 3; i <= end; i += 2, ++k) {
        const long long index = base + k;
        // A register whose two bytes are not both in the block is not decoded.
        if (i + 1 < block.size() && index >= 0 && index < kValueFields) {
            const std::int32_t value = block[i] * 256 + block[i + 1];
            out.texts.push_back(
                {static_cast<int>(index), registerText(static_cast<int>(index), value)});
        }
        if (k < kValueFields)
            out.blackened.push_back(static_cast<int>(k));
    }
    return out;
}

std::optional<std::string> addressFrom(std::span<const std::uint8_t> block)
{
    if (block.empty())
        return std::nullopt;
    return std::to_string(block[0]);
}

std::optional<std::string> changedAddressFrom(std::span<const std::uint8_t> block)
{
    if (block.size() < 4)
        return std::nullopt;
    if (block[3] != 0)
        return std::to_string(block[3]);
    // A standard echo of the write (old 06 0B 00 00 new CRC) has 0 at byte 3 and the new
    // address at byte 5. 0 is never a new address: the change refuses it.
    if (block.size() >= 6 && block[5] != 0)
        return std::to_string(block[5]);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> deviceInfoFrom(std::span<const std::uint8_t> block)
{
    if (block.size() < 14)
        return std::nullopt;
    return std::vector<std::uint8_t>(block.begin() + 3, block.begin() + 14);
}

std::string deviceInfoText(std::span<const std::uint8_t> info)
{
    std::size_t end = info.size();
    while (end > 0 && (info[end - 1] == ' ' || info[end - 1] == 0))
        --end;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t b = info[i];
        if (b == '\\') {
            text += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            text += static_cast<char>(b);
        } else {
            text += "\\x";
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
    }
    return text;
}

} // namespace replies
