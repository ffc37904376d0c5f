// What the Start-menu entry "on the simulator" says when it cannot start.
#pragma once

namespace start_sim::texts {

inline constexpr char kTitle[] = "QX39M06 模拟器";
inline constexpr char kNoSimulator[] = "无法启动模拟器 %1：%2";
inline constexpr char kNoAddress[] = "模拟器未给出地址（%1）。";
inline constexpr char kNoTool[] = "无法启动 %1：%2";

} // namespace start_sim::texts
