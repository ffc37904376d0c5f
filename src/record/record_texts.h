// The texts of recording (and of the files the watching tools write): the file dialog, the
// question before writing into an existing file, the boxes and their causes. UTF-8.
#pragma once

namespace record::texts {

inline constexpr char kChooseFile[] = "开始记录";
inline constexpr char kCsvFilter[] = "CSV 文件 (*.csv);;所有文件 (*)";
inline constexpr char kErrorTitle[] = "出错提示";
inline constexpr char kCannotOpen[] = "无法打开记录文件“%1”：%2";
inline constexpr char kWriteFailed[] = "写入记录文件“%1”出错：%2。记录已停止。";

// What the file already holds is kept (追加, after a row that marks the new start) or dropped.
inline constexpr char kExistsQuestion[] = "记录文件“%1”已存在。\n追加：新记录接在原有内容之后；"
                                         "覆盖：原有内容将被清除。";
inline constexpr char kAppend[] = "追加";
inline constexpr char kReplace[] = "覆盖";
inline constexpr char kCancel[] = "取消";

// How the next recording writes: the context menu's submenu.
inline constexpr char kOptions[] = "记录方式";
inline constexpr char kEveryReply[] = "每个应答一行";
inline constexpr char kEvery[] = "每 %1 秒一行";
inline constexpr char kLastValue[] = "取最后值";
inline constexpr char kMeanValue[] = "取平均值";
inline constexpr char kDaily[] = "每天一个文件";
// Local time with a space instead of the "T" (2026-12-16 17:28:49.171), as Excel reads it.
inline constexpr char kSpacedTime[] = "时间用空格分隔（适合 Excel）";
inline constexpr char kOptionsNote[] = "（下次开始记录时生效）";

// Causes, in place of the system's words where it has none.
inline constexpr char kNoFileName[] = "未指定文件名";
inline constexpr char kNotRegularFile[] = "不是普通文件";

// A file changed from outside while written, and what the writer does about it.
inline constexpr char kNoticeShortened[] =
    "文件“%1”已被外部截短（现有 %2 字节，原有 %3 字节），接着其现有内容写入";
inline constexpr char kNoticeGone[] = "文件“%1”已被外部删除或改名，已在原处新建文件接着写入";
inline constexpr char kNoticeReplaced[] = "文件“%1”已被外部换成另一个文件，接着写入该文件";

} // namespace record::texts
