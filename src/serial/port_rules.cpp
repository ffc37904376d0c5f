/*
 * Holds the rules for ordering serial devices, choosing one for a COM number and showing them as
 * text. They work on strings and lists alone and ask the system nothing, so the same input gives
 * the same answer. stableOrder() must come before resolve(), which takes the n-th element of the
 * list for COMn. For output, printable() makes a value fit for a terminal and textTable() then
 * lines the cells up by display width. Network addresses are recognised by their scheme and parsed
 * strictly.
 */
#include "port_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

namespace ports {

namespace {

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool allDigits(const std::string& s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Names with their digit runs compared as numbers: ttyS2 < ttyS10, ttyUSB9 < ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            std::string na = a.substr(i, ei - i);
            std::string nb = b.substr(j, ej - j);
            // A run of zeros becomes empty and so ranks below every other number. Comparing the
            // digits as text has no overflow, however long the run: "2" is shorter than "10", so
            // ttyS2 comes first.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has ended: the one with less left comes first, so ttyS precedes ttyS0. Names that
    // differ just in leading zeros, like ttyS2 and ttyS02, count as equal.
    return a.size() - i < b.size() - j;
}

// The values are the sort order: built-in ports take the first COM numbers, then USB adapters,
// then the rest.
enum Group { BuiltIn = 0, UsbAdapter = 1, Other = 2 };

Group groupOf(const Device& d)
{
    const std::string name = baseName(d.systemPath);
    // The digits are required, so that ttySAC0 or a bare ttyS lands in Other.
    if (startsWith(name, "ttyS") && allDigits(name.substr(4)))
        return BuiltIn;
    if (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM"))
        return UsbAdapter;
    return Other;
}

// Must stay a strict ordering, as std::stable_sort demands: equal devices give false both ways. An
// adapter whose by-id path sorts first precedes the others even when its system name is ttyUSB1
// and theirs is ttyUSB0.
bool stableLess(const Device& a, const Device& b)
{
    const Group ga = groupOf(a);
    const Group gb = groupOf(b);
    if (ga != gb)
        return ga < gb;
    if (ga == UsbAdapter) {
        // Adapters with a by-id path first, in its order; the rest by name.
        if (a.stablePath.empty() != b.stablePath.empty())
            return !a.stablePath.empty();
        if (a.stablePath != b.stablePath)
            return a.stablePath < b.stablePath;
    }
    return naturalLess(a.systemPath, b.systemPath);
}

} // namespace

const char* sourceName(Source source)
{
    switch (source) {
    case Source::Variable:
        return "variable";
    case Source::ThisRun:
        return "this run";
    case Source::Saved:
        return "saved";
    case Source::Detected:
        return "detected";
    case Source::Default:
        break;
    }
    return "default";
}

std::vector<Device> stableOrder(std::vector<Device> devices)
{
    // Stable, so devices that compare equal keep the order they came in.
    std::stable_sort(devices.begin(), devices.end(), stableLess);
    return devices;
}

std::string defaultDevice(int com)
{
    // COM numbers start at 1 and ttyS numbers at 0: COM1 gives /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(com - 1);
}

std::string preferredPath(const Device& device)
{
    return device.stablePath.empty() ? device.systemPath : device.stablePath;
}

bool isBuiltInNode(const std::string& path)
{
    const std::string name = baseName(path);
    // Stricter than groupOf(): the path must also lie under /dev/, because it may be one the
    // operator typed.
    return startsWith(path, "/dev/") && startsWith(name, "ttyS") && allDigits(name.substr(4));
}

Mapping resolve(int com, const std::optional<std::string>& variable,
                const std::optional<std::string>& saved, const std::vector<Device>& detected)
{
    if (variable && !variable->empty())
        return {*variable, Source::Variable};
    if (saved && !saved->empty())
        return {*saved, Source::Saved};
    // The lower bound keeps 0 out, which would pass the size test and then index before the first
    // element. With three devices, COM3 takes index 2 and COM4 goes on to the default.
    if (com >= 1 && std::size_t(com) <= detected.size())
        return {detected[std::size_t(com) - 1].systemPath, Source::Detected, com - 1};
    return {defaultDevice(com), Source::Default};
}

std::string vidPid(const Device& device)
{
    if (!device.vendorId || !device.productId)
        return {};
    // Two groups of four hex digits, the colon and the final null fill the 10 bytes exactly. Ids
    // 0x12 and 0xAB give "0012:00ab".
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned(*device.vendorId),
                  unsigned(*device.productId));
    return text;
}

// Counts terminal columns, not bytes: "设备" is six bytes and two characters, but four columns wide.
// A stray continuation byte counts as one column.
std::size_t displayWidth(const std::string& utf8)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        char32_t code = c;
        if (c >= 0xF0) {
            length = 4;
            code = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            code = c & 0x1F;
        }
        // Each continuation byte adds six bits: E8 AE BE becomes 0x8BBE, which lies in a wide
        // range. The bound on i + k stops at the end of a sequence that was cut short.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

std::string textTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, so the widths grow with the longest one.
        if (widths.size() < row.size())
            widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(row[c]));
    }

    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c > 0)
                text += "  ";
            text += cells[c];
            // The last cell gets no padding. The difference cannot wrap below zero, because
            // widths[c] is the maximum over all rows.
            if (c + 1 < cells.size())
                text.append(widths[c] - displayWidth(cells[c]), ' ');
        }
        // An empty last cell would otherwise leave the separator's blanks at the end of the line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text + '\n';
    };

    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += line(rows[r]);
        if (r == 0) {
            std::vector<std::string> rule;
            // The dashes are as wide as the column's widest cell and pass through line() like any
            // row, which keeps them aligned.
            for (std::size_t c = 0; c < rows[0].size(); ++c)
                rule.emplace_back(widths[c], '-');
            out += line(rule);
        }
    }
    return out;
}

bool isPseudoTerminal(const std::string& path)
{
    // The prefix is 9 characters long, so the bare directory does not count and /dev/pts/0 does.
    return path.rfind("/dev/pts/", 0) == 0 && path.size() > 9;
}

std::string printable(const std::string& value, std::size_t maxChars)
{
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool continuation = (c & 0xC0) == 0x80;
        // The limit is tested where a character starts, so the cut never splits a UTF-8 sequence.
        // With a limit of 3, "abc" stays whole and "abcd" becomes "abc…".
        if (!continuation && chars == maxChars) {
            out += "…";
            break;
        }
        if (!continuation)
            ++chars;
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool looksLikeNetworkDevice(const std::string& path)
{
    return path.starts_with("tcp://") || path.starts_with("mbtcp://");
}

std::optional<NetworkDevice> networkDevice(const std::string& path)
{
    NetworkDevice d;
    std::string rest;
    if (path.starts_with("tcp://")) {
        rest = path.substr(6);
    } else if (path.starts_with("mbtcp://")) {
        d.kind = NetworkDevice::Kind::ModbusTcp;
        rest = path.substr(8);
    } else {
        return std::nullopt;
    }
    std::size_t colon = std::string::npos;
    if (rest.starts_with("[")) {
        // The brackets keep the address's colons apart from the port's: "[::1]:502" gives the host
        // "::1" and the colon at index 5. Text between the bracket and the colon is refused.
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        d.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The last colon is taken, so any colon left in the host shows an address without
        // brackets.
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        d.host = rest.substr(0, colon);
        if (d.host.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address needs its brackets
    }
    if (d.host.empty() || d.host.find_first_of(" /\t") != std::string::npos)
        return std::nullopt;
    const std::string port = rest.substr(colon + 1);
    // Five digits at most keep the value at 99999 or below, so std::stoul cannot throw; the range
    // test then refuses 0 and anything above 65535. A trailing slash fails the digit test.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    if (number < 1 || number > 65535)
        return std::nullopt;
    d.port = static_cast<std::uint16_t>(number);
    return d;
}

} // namespace ports
