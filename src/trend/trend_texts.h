// The texts of the humidity trend window. UTF-8.
#pragma once

namespace trend::texts {

inline constexpr char kWindowTitle[] = "湿度曲线";
inline constexpr char kSpan[] = "时间范围";
inline constexpr char kSpanMinute[] = "1 分钟";
inline constexpr char kSpanTenMinutes[] = "10 分钟";
inline constexpr char kSpanHour[] = "1 小时";
inline constexpr char kSpanAll[] = "全部";
// A span that zooming chose, as 时间范围 shows it.
inline constexpr char kSeconds[] = "%1 秒";
inline constexpr char kMinutes[] = "%1 分钟";
inline constexpr char kMinutesSeconds[] = "%1 分 %2 秒";
inline constexpr char kHours[] = "%1 小时";
inline constexpr char kHoursMinutes[] = "%1 小时 %2 分";
inline constexpr char kDays[] = "%1 天";
inline constexpr char kDaysHours[] = "%1 天 %2 小时";
inline constexpr char kHumidity[] = "测量值";
inline constexpr char kAlarmHigh[] = "报警高值";
inline constexpr char kAlarmLow[] = "报警低值";
inline constexpr char kUnit[] = "%RH";
inline constexpr char kNow[] = "当前 %1 %RH";
inline constexpr char kNothingYet[] = "尚无测量值";
// With several stations on the line: each station's humidity curve, in the legend and the
// read-out; the newest reading with its station; the station column of the exported data.
inline constexpr char kStation[] = "站 %1";
inline constexpr char kNowStation[] = "当前 站 %1 %2 %RH";
inline constexpr char kStationColumn[] = "站号";

// The vertical range: fitted to the curve (at least 2 %RH) or chosen.
inline constexpr char kRange[] = "纵轴";
inline constexpr char kRangeAuto[] = "自动";
inline constexpr char kRangeFixed[] = "固定";
inline constexpr char kRangeTo[] = "至";
// The fields to draw, and the axis of those that are no %RH.
inline constexpr char kFields[] = "曲线";
inline constexpr char kOtherAxis[] = "数值";
// The cursor's read-out: time, then caption and value of each field drawn.
inline constexpr char kReadout[] = "%1 %2";
inline constexpr char kReadoutUnit[] = "%1 %2 %3";
inline constexpr char kHint[] = "滚轮缩放，拖动平移，双击回到最新";
// The chart's context menu.
inline constexpr char kFollow[] = "回到最新";
inline constexpr char kExportImage[] = "导出图片…";
inline constexpr char kExportData[] = "导出数据…";
inline constexpr char kPngFilter[] = "PNG 图片 (*.png)";
inline constexpr char kCsvFilter[] = "CSV 文件 (*.csv);;所有文件 (*)";
inline constexpr char kTimeColumn[] = "时间 (%1)";
// The marks of failed requests, by kind, in the legend; a stretch of alike ones in the read-out.
inline constexpr const char* kMarkNames[4] = {"无应答", "异常应答", "应答错误", "应答不完整"};
inline constexpr char kMarkStretch[] = "%1（%2 次，至 %3）";
// The caption of an exported picture: station(s), then the time shown.
inline constexpr char kImageCaption[] = "湿度曲线  %1  %2 至 %3";
inline constexpr char kImageStation[] = "站号 %1";
inline constexpr char kErrorTitle[] = "出错提示";
inline constexpr char kCannotExport[] = "无法保存文件“%1”：%2";

// The fifteen fields, in the window's order, and their units.
inline constexpr const char* kFieldNames[15] = {
    "测量值", "原始电压值", "报警状态", "报警高值", "报警低值", "控制回差", "校正值",   "控制模式",
    "波特率", "设备地址",   "电压低值", "电压高值", "显示高值", "显示低值", "小数位数",
};
// Fields in %RH share the left axis with the humidity; the others go on the right.
inline constexpr bool kInPercent[15] = {true,  false, false, true,  true,  true,  true, false,
                                        false, false, false, false, false, false, false};

} // namespace trend::texts
