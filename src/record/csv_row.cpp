#include "csv_row.h"

#include "replies/decoders.h"

#include <array>

namespace record {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Column captions, UTF-8: the time, the station, then the value fields in window order.
constexpr char kTimeCaption[] = "时间";
constexpr char kStationCaption[] = "站号";
// In the station column of the row where an appended recording starts.
constexpr char kStartMark[] = "新记录开始";
constexpr std::array<const char*, kValueFields> kFieldCaptions = {
    "测量值", "原始电压值", "报警状态", "报警高值", "报警低值", "控制回差", "校正值",   "控制模式",
    "波特率", "设备地址",   "电压低值", "电压高值", "显示高值", "显示低值", "小数位数",
};

} // namespace

std::string csvField(std::string_view text)
{
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                          text.back() == ' ' || text.back() == '\t'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvHeader()
{
    std::string line = std::string(kTimeCaption) + ',' + kStationCaption;
    for (const char* caption : kFieldCaptions)
        line += std::string(",") + caption;
    return line + kLineEnd;
}

std::string csvRow(std::string_view time, int station, const std::vector<std::string>& fields)
{
    std::string line = csvField(time) + ',' + std::to_string(station);
    for (int i = 0; i < kValueFields; ++i) {
        line += ',';
        if (i < static_cast<int>(fields.size()))
            line += csvField(fields[static_cast<std::size_t>(i)]);
    }
    return line + kLineEnd;
}

static_assert(kValueFields == replies::kValueFields);

std::vector<std::string> replyFields(const monitor::RegisterReply& reply)
{
    std::vector<std::string> fields(kValueFields);
    for (const replies::FieldText& f : replies::decodeRegisters(reply.frame, reply.start).texts)
        fields[static_cast<std::size_t>(f.index)] = f.text;
    return fields;
}

std::string replyRow(std::string_view time, const monitor::RegisterReply& reply)
{
    return csvRow(time, reply.station, replyFields(reply));
}

std::string startMarkRow(std::string_view time)
{
    std::string line = csvField(time) + ',' + kStartMark;
    line.append(kValueFields, ',');
    return line + kLineEnd;
}

} // namespace record
