// The texts of the line window ("线路状态") and the line's health file. UTF-8.
#pragma once

#include <iterator>

namespace health::texts {

inline constexpr char kWindowTitle[] = "线路状态";
inline constexpr char kMenu[] = "线路状态…";
inline constexpr char kClear[] = "清零";
inline constexpr char kStripEcho[] = "去除适配器回显";
inline constexpr char kStripEchoTip[] =
    "两线制 RS-485 "
    "适配器会收到自己发出的请求；勾选后在串口处去掉这份回显，窗口如在干净的线路上工作";
inline constexpr char kEchoSeen[] = "检测到适配器回显请求（%1 次）";
inline constexpr char kNoEcho[] = "未检测到适配器回显";
inline constexpr char kSince[] = "自 %1 起";
inline constexpr char kNothingYet[] = "尚无请求";
inline constexpr char kTimes[] = "应答时间：最短 %1 ms，中位 %2 ms，95% %3 ms，最长 %4 ms";
inline constexpr char kNoTimes[] = "应答时间：尚无应答";

// The columns of the table of minutes, and of the health file (its units in the header).
inline constexpr const char* kColumns[] = {
    "时间",       "请求",       "正常",      "无应答",    "迟到",     "CRC 错误",
    "他站应答",   "功能码不符", "长度不符",  "不完整",    "异常应答", "回显不一致",
    "适配器回显", "无主字节",   "最短 (ms)", "中位 (ms)", "95% (ms)", "最长 (ms)",
};
// The same as the table's headings: on two lines where a word ends, so that every column is
// as narrow as its figures and the whole table fits the window.
inline constexpr const char* kHeadings[] = {
    "时间",         "请求",         "正常",       "无应答",     "迟到",       "CRC\n错误",
    "他站\n应答",   "功能码\n不符", "长度\n不符", "不完整",     "异常\n应答", "回显\n不一致",
    "适配器\n回显", "无主\n字节",   "最短\n(ms)", "中位\n(ms)", "95%\n(ms)",  "最长\n(ms)",
};
static_assert(std::size(kHeadings) == std::size(kColumns));
inline constexpr char kExceptionCodes[] = "异常码";
// The health file's boxes.
inline constexpr char kErrorTitle[] = "出错提示";
inline constexpr char kCannotOpen[] = "无法打开线路状态文件“%1”：%2";
inline constexpr char kCannotWrite[] = "无法写入线路状态文件“%1”：%2。已停止写入。";

} // namespace health::texts
