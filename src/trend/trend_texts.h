// The texts of the humidity trend window. UTF-8.
#pragma once

namespace trend::texts {

inline constexpr char kWindowTitle[] = "湿度曲线";
inline constexpr char kSpan[] = "时间范围";
inline constexpr char kSpanMinute[] = "1 分钟";
inline constexpr char kSpanTenMinutes[] = "10 分钟";
inline constexpr char kSpanHour[] = "1 小时";
inline constexpr char kSpanAll[] = "全部";
inline constexpr char kHumidity[] = "测量值";
inline constexpr char kAlarmHigh[] = "报警高值";
inline constexpr char kAlarmLow[] = "报警低值";
inline constexpr char kUnit[] = "%RH";
inline constexpr char kNow[] = "当前 %1 %RH";
inline constexpr char kNothingYet[] = "尚无测量值";

} // namespace trend::texts
