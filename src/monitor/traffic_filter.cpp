/*
 * Decides which traffic rows are shown. Text typed as hex becomes a byte pattern, and a row passes
 * only if it meets every condition set in the filter; unset conditions let it through.
 */
#include "traffic_filter.h"

#include <algorithm>

namespace monitor {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<Bytes> parseHexPattern(std::string_view text)
{
    // Separators are dropped before digits are paired, so "1 2" gives the single byte 0x12. Blank
    // text gives an empty pattern, distinct from the nullopt for a bad character or an odd digit
    // count.
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',')
            continue;
        if (hexDigit(c) < 0)
            return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(std::uint8_t(hexDigit(digits[i]) * 16 + hexDigit(digits[i + 1])));
    return out;
}

bool matches(const Row& row, const Filter& filter)
{
    switch (filter.show) {
    case Show::All:
        break;
    case Show::Errors:
        if (row.finding != Finding::Problem && row.finding != Finding::Partial)
            return false;
        break;
    case Show::Exceptions:
        if (row.finding != Finding::Exception)
            return false;
        break;
    case Show::Unanswered:
        if (row.finding != Finding::Unanswered)
            return false;
        break;
    }
    if (filter.direction && row.direction != *filter.direction)
        return false;
    // The station is the row's first byte, so an empty row never matches one.
    if (filter.station && (row.bytes.empty() || row.bytes.front() != *filter.station))
        return false;
    // An empty pattern must skip the search, which would otherwise reject rows without bytes.
    if (!filter.pattern.empty() &&
        std::search(row.bytes.begin(), row.bytes.end(), filter.pattern.begin(),
                    filter.pattern.end()) == row.bytes.end())
        return false;
    return true;
}

} // namespace monitor
