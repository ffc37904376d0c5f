#include "number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace numtext {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks the shape [sign] digits [. digits] [e [sign] digits] with at least one mantissa digit.
bool hasNumberShape(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

// For a text of the number shape whose value lies outside a double's range: whether it is the
// tiny side (the decimal exponent of its first significant digit is negative) or the huge one.
bool tooSmallForDouble(std::string_view s)
{
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    // Decimal exponent of the first non-zero digit of the mantissa.
    long long integerDigits = 0; // from the first non-zero digit to the point
    long long zerosAfterPoint = 0;
    bool point = false;
    bool found = false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '.'); ++i) {
        if (s[i] == '.') {
            point = true;
        } else if (!point) {
            if (found || s[i] != '0') {
                found = true;
                ++integerDigits;
            }
        } else if (!found) {
            if (s[i] == '0')
                ++zerosAfterPoint;
            else
                found = true;
        }
    }
    if (!found)
        return true; // zero is never out of range; kept for safety
    const long long leading = integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1);
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-')
            ++i;
        for (; i < s.size(); ++i) {
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (s[i] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    return leading + exponent < 0;
}

} // namespace

std::optional<double> parseNumber(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    if (!hasNumberShape(text))
        return std::nullopt;

    // from_chars takes no leading '+'.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Still a number by its shape. Too small for a double is nearly nothing: 0 with its
        // sign. Too large is beyond every range a field has, so it is infinity with its sign:
        // the field's range check refuses it, and nothing takes it for text that is no number.
        const bool negative = text.front() == '-';
        if (tooSmallForDouble(text))
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc{})
        return std::nullopt;
    return value;
}

double integerPart(double v)
{
    return std::floor(v);
}

double roundHalfEven(double v)
{
    const double lower = std::floor(v);
    const double diff = v - lower;
    if (diff > 0.5)
        return lower + 1;
    if (diff < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<std::uint8_t> toByte(double wholeValue)
{
    if (!(wholeValue >= 0 && wholeValue <= 255))
        return std::nullopt;
    return static_cast<std::uint8_t>(wholeValue);
}

} // namespace numtext
