// The texts of recording: the file dialog and the boxes. UTF-8.
#pragma once

namespace record::texts {

inline constexpr char kChooseFile[] = "开始记录";
inline constexpr char kCsvFilter[] = "CSV 文件 (*.csv);;所有文件 (*)";
inline constexpr char kErrorTitle[] = "出错提示";
inline constexpr char kCannotOpen[] = "无法打开记录文件“%1”：%2";
inline constexpr char kWriteFailed[] = "写入记录文件“%1”出错：%2。记录已停止。";

} // namespace record::texts
