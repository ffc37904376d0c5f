// Every text of the feeds a watch gives (MQTT, the metrics, the alarms): the journal's lines,
// the usage errors, the alarms' words. UTF-8; the pure code takes them as they are, the Qt
// shell through QString::fromUtf8.
#pragma once

namespace feed::texts {

// Alarm rules that cannot be read (a usage error, before anything is sent).
inline constexpr const char* kRuleEmpty = "报警规则为空";
inline constexpr const char* kRuleUnknown =
    "无法识别的报警规则（应为 humidity<30|>70 for 5m、silent 3、failures>10% 或 drift>5/h）";
inline constexpr const char* kRuleStations = "报警规则的站号列表无效（1 到 247，例如 3 或 1-4,7）";
inline constexpr const char* kRuleBand = "湿度范围无效（例如 humidity<30|>70，0 到 100 %RH）";
inline constexpr const char* kRuleDuration = "时长无效（例如 30s、5m、1h，最长 7 天）";
inline constexpr const char* kRuleRounds = "轮数无效（1 到 100000）";
inline constexpr const char* kRuleShare = "失败比例无效（0 到 100 %）";
inline constexpr const char* kRuleRate = "变化速率无效（大于 0 的 %RH/小时）";
inline constexpr const char* kRuleTrailing = "报警规则末尾有多余的内容";
inline constexpr const char* kRuleFileLine = "第 %1 行：%2";

// The alarms in words.
inline constexpr const char* kBandBelow = "湿度低于 %1 %RH";
inline constexpr const char* kBandAbove = "湿度高于 %1 %RH";
inline constexpr const char* kBandOr = "或";
inline constexpr const char* kBandFor = "持续 %1 秒";
inline constexpr const char* kSilentRounds = "连续 %1 轮无应答";
inline constexpr const char* kFailureShare = "一分钟内失败比例高于 %1%";
inline constexpr const char* kDriftRate = "湿度变化快于 %1 %RH/小时（%2 秒内）";

// The journal.
inline constexpr const char* kAlarmRaised = "站 %1 报警：%2";
inline constexpr const char* kAlarmCleared = "站 %1 报警解除：%2";
// A build without libmosquitto (the Windows one): --mqtt is refused before anything is sent.
inline constexpr const char* kMqttNotBuilt = "这一版没有 MQTT（libmosquitto），--mqtt 不可用";
inline constexpr const char* kMqttConnected = "MQTT：已连接 %1";
inline constexpr const char* kMqttLost =
    "MQTT：与 %1 的连接已断开（%2），稍后重连；消息在队列中等待";
inline constexpr const char* kMqttBack = "MQTT：已重新连接 %1，队列中 %2 条消息，已丢弃 %3 条";
inline constexpr const char* kMqttCannotConnect = "MQTT：无法连接 %1（%2），稍后重试";
inline constexpr const char* kMetricsListening = "指标：在 http://%1/metrics 提供";
inline constexpr const char* kMetricsCannotListen = "无法在 %1 提供指标：%2";
inline constexpr const char* kMetricsCannotWrite = "无法写入指标文件 %1：%2";
inline constexpr const char* kAlarmRecordCannotOpen = "无法打开报警记录 %1：%2";
inline constexpr const char* kAlarmRecordCannotWrite = "无法写入报警记录 %1：%2";

// Option errors.
inline constexpr const char* kOptionMqtt =
    "应为 mqtt://主机:端口/前缀 或 mqtts://主机:端口/前缀（前缀不含 + 和 #）";
inline constexpr const char* kOptionListen = "应为 地址:端口，例如 127.0.0.1:9464";
inline constexpr const char* kOptionDiscovery = "只支持 homeassistant";
inline constexpr const char* kOptionPasswordFile = "无法读取密码文件";
inline constexpr const char* kOptionNeedsMqtt = "需要同时给出 --mqtt";
inline constexpr const char* kOptionAlarmFile = "无法读取报警规则文件";

// The alarm record's header and events.
inline constexpr const char* kRecordHeader = "时间,站号,事件,报警规则,说明";
inline constexpr const char* kRecordRaised = "报警";
inline constexpr const char* kRecordCleared = "解除";

} // namespace feed::texts
