// The texts of the entry points to the watching tools: the context menu and the about box.
// UTF-8.
#pragma once

namespace watch::texts {

inline constexpr char kMonitor[] = "通信监视…";
inline constexpr char kTrend[] = "湿度曲线…";
inline constexpr char kStartRecording[] = "开始记录…";
inline constexpr char kStopRecording[] = "停止记录";
inline constexpr char kAbout[] = "关于";
inline constexpr char kCopy[] = "复制";
inline constexpr char kSelectAll[] = "全选";
inline constexpr char kAboutTitle[] = "关于";
// Every key of the window and its tools, and the way to the device information, whose row lies
// beyond the lower edge of its frame as the window is laid out.
inline constexpr char kAboutText[] = "QX39M06智能湿度控制器工具软件\n版本 %1\n\n"
                                     "F2 通信监视　F3 湿度曲线　F4 开始/停止记录\n"
                                     "F5 单次　F6 循环　F7 停止\n"
                                     "F8 搜索设备…　F9 线路状态　F10 多站巡检…\n"
                                     "参数值框中按回车：设置该行\n"
                                     "读设备信息：焦点在“停止”上时按两次 Tab，再按空格";

} // namespace watch::texts
