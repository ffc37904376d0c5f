// The texts of the marks that a pause of the window's 循环 leaves in the recording and on the
// trend. UTF-8.
#pragma once

namespace poll::texts {

// The pause and its length in seconds, then its cause.
inline constexpr char kPause[] = "循环暂停 %s 秒（%s）";
inline constexpr char kWindowBox[] = "主窗口提示框打开";
inline constexpr char kLineHeld[] = "线路正被「%s」使用";
// The trend's legend.
inline constexpr char kPauseMarks[] = "循环暂停";

} // namespace poll::texts
