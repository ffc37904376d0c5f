// Numbers in the window's text fields and captions, read by the rules of number_text.h.
#pragma once

#include "number_text.h"

#include <QString>

inline std::optional<double> numberIn(const QString& text)
{
    return numtext::parseNumber(text.toStdString());
}

// A field's number rounded (halves to even) as a byte; nothing when the text is not a number
// or the rounded value lies outside 0 to 255.
inline std::optional<std::uint8_t> roundedByteIn(const QString& text)
{
    const std::optional<double> value = numberIn(text);
    return value ? numtext::toByte(numtext::roundHalfEven(*value)) : std::nullopt;
}

inline QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}
