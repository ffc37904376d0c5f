// The texts of the status line below the window's controls. UTF-8.
#pragma once

namespace status::texts {

inline constexpr char kMenuItem[] = "状态栏";
inline constexpr char kArrow[] = " → ";
inline constexpr char kJoin[] = "，";
inline constexpr char kOpen[] = "已打开";
inline constexpr char kClosed[] = "已关闭";
inline constexpr char kMissing[] = "设备不存在";
inline constexpr char kNoPermission[] = "没有权限（需加入 dialout 组）";
inline constexpr char kBusy[] = "已被其他程序占用";
inline constexpr char kLost[] = "已断开";
inline constexpr char kNotSerial[] = "不是串口设备";
inline constexpr char kFraming[] = "-8N1";
// While the port strips an echoing adapter's copy of each request.
inline constexpr char kStrippingEcho[] = "去除适配器回显";
// A device server or gateway on the network behind the COM name.
inline constexpr char kConnected[] = "已连接";
inline constexpr char kConnecting[] = "正在连接…";
inline constexpr char kRefused[] = "连接被拒绝";
inline constexpr char kUnreachable[] = "主机不可达";
inline constexpr char kTimedOut[] = "连接超时";
inline constexpr char kPeerClosed[] = "对方已断开";
inline constexpr char kPeerReset[] = "连接被重置";
inline constexpr char kCounts[] = "无应答 %1 次，拒绝 %2 次";
inline constexpr char kRecording[] = "● 记录中 %1，%2 行";

// After a verdict of no reply.
inline constexpr char kNoReplyHint[] = "：请检查波特率、站号和接线，或按 F8 查找控制器";
// A failure held over the newer verdicts: the time it happened.
inline constexpr char kHeldSince[] = "（%1）";
// The port went away: no verdict can come.
inline constexpr char kPortLostVerdict[] = "串口已断开，无法通信";

// The status line's own menu: the reply timeout.
inline constexpr char kTimeoutMenu[] = "应答超时";
inline constexpr char kTimeoutAuto[] = "自动（线路时间 + %1 ms）";
inline constexpr char kTimeoutAutoNetwork[] = "自动（线路时间 + %1 ms + 网络 %2 ms）";
inline constexpr char kTimeoutFixed[] = "%1 ms";
// What a device server or gateway on the network may add to a reply's time.
inline constexpr char kNetworkMenu[] = "网络余量";

} // namespace status::texts
