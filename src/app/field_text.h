// Numbers in the window's text fields and captions, read by the rules of number_text.h.
#pragma once

#include "number_text.h"

#include <QString>

inline std::optional<double> numberIn(const QString& text)
{
    return numtext::parseNumber(text.toStdString());
}

inline QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}
