// How numbers are read out of the window's text fields. Every handler goes through here, so the
// rules are the same everywhere: blanks around the number are allowed, a sign, a decimal point
// and an exponent are optional, and a point is always the decimal separator whatever the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace numtext {

// The value of a numeric text, or nothing when the text is not a number (empty, letters, "1e",
// ".", "inf"). A text is numeric by its shape: a number too large for a double ("1e400") is
// infinity with its sign, beyond every field's range; one too small ("1e-400") is 0.
std::optional<double> parseNumber(std::string_view text);

inline bool isNumeric(std::string_view text)
{
    return parseNumber(text).has_value();
}

// The largest integer not above v: 0.9 -> 0, -0.5 -> -1.
double integerPart(double v);

// Nearest integer, a half going to the even neighbour: 2.5 -> 2, 3.5 -> 4, -0.5 -> 0.
double roundHalfEven(double v);

// A whole number as a byte, or nothing when it lies outside 0 to 255.
std::optional<std::uint8_t> toByte(double wholeValue);

} // namespace numtext
