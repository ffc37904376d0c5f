// Every text the traffic monitor shows: directions, the parts of a verdict, the MODBUS exception
// meanings, the monitor window's captions and its boxes. UTF-8, kept in one place.
#pragma once

namespace monitor::texts {

// Directions.
inline constexpr char kSent[] = "发送";
inline constexpr char kReceived[] = "接收";

// Parts of a verdict, joined with kJoin.
inline constexpr char kJoin[] = "，";
inline constexpr char kFrameJoin[] = "；";
inline constexpr char kCrcGood[] = "CRC 正确";
inline constexpr char kCrcBad[] = "CRC 错误";
inline constexpr char kStation[] = "站号 "; // + number
inline constexpr char kBroadcast[] = "（广播）";
inline constexpr char kAskedStation[] = "（请求站号 "; // + number + kClose
inline constexpr char kFunction[] = "功能码 ";         // + two hex digits
inline constexpr char kAskedFunction[] = "（请求功能码 ";
inline constexpr char kClose[] = "）";
inline constexpr char kException[] = "异常应答：功能码 "; // + two hex digits
inline constexpr char kExceptionCode[] = "异常码 ";       // + two hex digits + meaning
inline constexpr char kSinceRequest[] = "距请求 ";        // + milliseconds + kMs
// A reply's time as its exchange tells it: from the end of the request on the line to the
// reply's last byte, the same figure as the status line's.
inline constexpr char kReplyTime[] = "应答时间 "; // + milliseconds + kMs
inline constexpr char kMs[] = " ms";
inline constexpr char kUnanswered[] = "无应答";
inline constexpr char kIncomplete[] = "不完整：已收 "; // + n [+ " / " + expected] + kBytes
inline constexpr char kBytes[] = " 字节";
inline constexpr char kOf[] = " / ";
inline constexpr char kContinued[] = "续前段（第 "; // + piece + kPieceTotal + n + kContinuedEnd
inline constexpr char kPieceTotal[] = " 段，合计 ";
inline constexpr char kContinuedEnd[] = " 字节）：";
// A piece that a later one completed: kPiece + n + kPieceOf + pieces + kPieceClose + verdict.
inline constexpr char kPiece[] = "第 ";
inline constexpr char kPieceOf[] = " 段（共 ";
inline constexpr char kPieceClose[] = " 段）：";
// A piece of a reply its exchange told of: kPiece + n + kPieceOf + pieces + kPieceOfRequest +
// the request's number + kPieceOfRequestEnd + the exchange's words on the whole reply.
inline constexpr char kPieceOfRequest[] = " 段），请求 ";
inline constexpr char kPieceOfRequestEnd[] = " 的应答：";
inline constexpr char kFrameNumber[] = "帧 "; // + n + kColon
// Bytes a flooding device sent beyond anything a reply can use, dropped unseen: kDropped +
// count + kDroppedEnd, one row per burst.
inline constexpr char kDropped[] = "丢弃 ";
inline constexpr char kDroppedEnd[] = " 字节（超出应答所能用的长度，未显示）";
inline constexpr char kColon[] = "：";

// The status line's verdict on the last request.
inline constexpr char kWaiting[] = "等待应答…";
inline constexpr char kReplyGood[] = "应答正确（"; // + ms + kMsClose
inline constexpr char kMsClose[] = " ms）";
inline constexpr char kWriteConfirmed[] = "写入已确认（回显一致）";
inline constexpr char kNewAddress[] = "，新站号 "; // + address
// A device-information reply: kDeviceType + its text + kOpenTime + ms + kMsClose.
inline constexpr char kDeviceType[] = "设备型号：";
inline constexpr char kDeviceTypeEmpty[] = "（空）";
inline constexpr char kOpenTime[] = "（";
inline constexpr char kEchoDiffers[] = "回显不一致";
inline constexpr char kReplyFrom[] = "应答来自站号 "; // + station + kAskedStation + asked + kClose
inline constexpr char kReplyFunction[] = "应答功能码 "; // + hex + kAskedFunction + hex + kClose
inline constexpr char kReplyIncomplete[] = "应答不完整（已收 "; // + n + kBytesClose
inline constexpr char kBytesClose[] = " 字节）";
inline constexpr char kNoReply[] = "无应答（站号 "; // + station + kJoin + ms + kMsClose
// kLate + station + kJoin + ms + kLateTimeout + ms + kMsClose
inline constexpr char kLate[] = "应答迟到（站号 ";
inline constexpr char kLateTimeout[] = " ms，超时 ";
// kWrongLength + n + kExpectedLength + m + kBytesClose
inline constexpr char kWrongLength[] = "应答长度不符（收到 ";
inline constexpr char kExpectedLength[] = " 字节，应为 ";
// A monitor row's words for a write's echo and for a reply after the request's time.
inline constexpr char kLateRow[] = "迟到（超时 "; // + ms + kMsClose
inline constexpr char kLatePrevious[] = "上一请求的迟到应答";
// The request's own bytes came back first: an adapter that echoes what it sends.
inline constexpr char kAdapterEcho[] = "适配器回显了请求（可在“线路状态”中去除回显）";

// MODBUS exception codes and their meanings.
inline constexpr char kIllegalFunction[] = "非法功能";                 // 01
inline constexpr char kIllegalDataAddress[] = "非法数据地址";          // 02
inline constexpr char kIllegalDataValue[] = "非法数据值";              // 03
inline constexpr char kServerDeviceFailure[] = "从站设备故障";         // 04
inline constexpr char kAcknowledge[] = "确认";                         // 05
inline constexpr char kServerDeviceBusy[] = "从站设备忙";              // 06
inline constexpr char kMemoryParityError[] = "存储奇偶性差错";         // 08
inline constexpr char kGatewayPathUnavailable[] = "不可用网关路径";    // 0A
inline constexpr char kGatewayTargetFailed[] = "网关目标设备响应失败"; // 0B
inline constexpr char kUnknownException[] = "未定义的异常码";

// The monitor window.
inline constexpr char kWindowTitle[] = "通信监视";
inline constexpr char kPause[] = "暂停";
inline constexpr char kResume[] = "继续";
inline constexpr char kClear[] = "清除";
inline constexpr char kSave[] = "保存…";
inline constexpr char kCopy[] = "复制";
inline constexpr char kColumnTime[] = "时间";
inline constexpr char kColumnDelta[] = "Δt (ms)";
inline constexpr char kColumnDirection[] = "方向";
inline constexpr char kColumnBytes[] = "数据";
inline constexpr char kColumnVerdict[] = "判断";
inline constexpr char kRowCount[] = "%1 行（最多 %2 行）";
inline constexpr char kShownCount[] = "显示 %1 / %2 行（最多 %3 行）";
// The filter and the search.
inline constexpr char kShowAll[] = "全部";
inline constexpr char kShowErrors[] = "仅错误";
inline constexpr char kShowExceptions[] = "仅异常";
inline constexpr char kShowUnanswered[] = "仅无应答";
inline constexpr char kAnyStation[] = "全部站号";
inline constexpr char kStationItem[] = "站号 %1";
inline constexpr char kAnyDirection[] = "全部方向";
inline constexpr char kSearch[] = "查找字节，如 01 83";
inline constexpr char kSearchBad[] = "请输入十六进制字节";
inline constexpr char kPausedNote[] = "，已暂停";
inline constexpr char kLogNote[] = "，日志：%1";
inline constexpr char kSaveCaption[] = "保存通信记录";
inline constexpr char kTextFilter[] = "文本文件 (*.txt);;所有文件 (*)";

// Sending one frame typed by hand.
inline constexpr char kSendCaption[] = "发送帧：";
inline constexpr char kSendButton[] = "发送";
inline constexpr char kSendPlaceholder[] = "十六进制字节，如 01 03 00 00 00 0F";
inline constexpr char kSendTip[] =
    "输入十六进制字节，空格可有可无。若最后两个字节不是前面各字节的正确 CRC"
    "（低字节在前），发送时在末尾补上 CRC；是正确 CRC 则按原样发送。"
    "最长 256 字节（含 CRC）。发送前等待线路空闲；其他程序功能占用线路时不发送。";
// The master's name while the frame holds the line.
inline constexpr char kSendLineName[] = "手动发送";
inline constexpr char kSendStillWaiting[] = "上一帧仍在等待应答，请稍后再试。";
inline constexpr char kSendEmpty[] = "请输入要发送的十六进制字节，未发送";
inline constexpr char kSendBadDigit[] = "含有非十六进制字符（只能是 0-9、A-F 和空格），未发送";
inline constexpr char kSendOddDigits[] = "十六进制位数为奇数（每个字节两位），未发送";
inline constexpr char kSendTooShort[] = "至少需要站号和功能码两个字节，未发送";
inline constexpr char kSendTooLong[] = "帧过长（最多 256 字节，含 CRC），未发送";
inline constexpr char kSending[] = "等待线路空闲后发送…";
inline constexpr char kSentFrame[] = "发送：%1";
inline constexpr char kCrcAdded[] = "（已补 CRC）";
inline constexpr char kReplyFrame[] = "应答：%1";

// Boxes.
inline constexpr char kErrorTitle[] = "出错提示";
inline constexpr char kCannotOpenLog[] = "无法打开日志文件“%1”：%2";
inline constexpr char kLogWriteFailed[] = "写入日志文件“%1”出错：%2。日志已停止。";
inline constexpr char kCannotSave[] = "无法保存文件“%1”：%2";

} // namespace monitor::texts
