// Every text of the commissioning tools: the find dialog, the parameter-set actions, the row
// window, and the lines the command-line verbs print. One place, so a reader can find them all.
#pragma once

#include <QString>

namespace commission::texts {

// The context menu.
// --stats: the line's figures at a verb's end.
inline const QString kLineFigures = QStringLiteral("线路：%1；%2");
// The titles of the tools' boxes, as the window's own.
inline const QString kInfoTitle = QStringLiteral("提示");
inline const QString kErrorTitle = QStringLiteral("出错提示");
inline const QString kFindAction = QStringLiteral("搜索设备…");
inline const QString kParameterMenu = QStringLiteral("参数文件");
inline const QString kSaveAction = QStringLiteral("保存参数…");
inline const QString kLoadAction = QStringLiteral("载入参数…");
inline const QString kWriteAllAction = QStringLiteral("全部写入");
inline const QString kRowAction = QStringLiteral("连续调试");

// The parameter rows, by the names the parameter file uses.
inline const QString kAlarmHigh = QStringLiteral("报警高值");
// These names are part of the file format as well as labels: changing one means that a saved file
// no longer has the name the reader looks for.
inline const QString kAlarmLow = QStringLiteral("报警低值");
inline const QString kHysteresis = QStringLiteral("控制回差");
inline const QString kCalibration = QStringLiteral("校正值");
inline const QString kControlMode = QStringLiteral("控制模式");
inline const QString kBaudRate = QStringLiteral("波特率");
inline const QString kStation = QStringLiteral("设备地址");
inline const QString kDeviceType = QStringLiteral("设备型号");
inline const QString kHumidity = QStringLiteral("测量值");

// Why a parameter file is refused.
inline const QString kFileUnreadable = QStringLiteral("无法读取参数文件：%1");
inline const QString kFileNotJson = QStringLiteral("参数文件不是有效的JSON：%1");
inline const QString kFileNotParameters = QStringLiteral("这不是本工具的参数文件。");
// %1 is the version found in the file and %2 the one this tool reads; swapped, the sentence would
// still read well and be wrong.
inline const QString kFileVersion =
    QStringLiteral("参数文件的格式版本 %1 不受支持（本工具读取版本 %2）。");
inline const QString kFileMissing = QStringLiteral("参数文件缺少“%1”。");
inline const QString kFileNotNumber = QStringLiteral("参数文件中“%1”的值不是数字。");
// %3 takes a rule in words. The rules further down have no full stop, so one fits after the colon:
// "“控制模式”的值 1.5 不可用：应为整数".
inline const QString kFileRow = QStringLiteral("参数文件中“%1”的值 %2 不可用：%3");
inline const QString kFileStation = QStringLiteral("参数文件中的设备地址 %1 不在1-250之内。");
inline const QString kFileNotWritten = QStringLiteral("无法写入参数文件：%1");
// Both sizes are in bytes, first the file's own and then the limit.
inline const QString kFileTooLarge =
    QStringLiteral("参数文件太大（%1 字节，参数文件最多 %2 字节），不是本工具的参数文件。");
inline const QString kFileTwice = QStringLiteral("参数文件中“%1”出现了不止一次。");
// An empty name put into the text above would show as a bare pair of quotes, so this case has its
// own sentence.
inline const QString kFileTwiceEmpty = QStringLiteral("参数文件中空名称（\"\"）出现了不止一次。");
// This and the next are bare causes without a full stop, in a form that can follow the colon of a
// longer message.
inline const QString kNotRegularFile = QStringLiteral("不是普通文件");
inline const QString kNoFileName = QStringLiteral("没有文件名");

// Why a parameter set is refused as a whole: the row, its value, the rule.
inline const QString kSetRow = QStringLiteral("“%1”的值 %2 不可用：%3");
// %1 is the lower end and %2 the upper: "值范围为：0到100".
inline const QString kRuleRange = QStringLiteral("值范围为：%1到%2");
inline const QString kRuleDecimals = QStringLiteral("最多%1位小数");
inline const QString kRuleWhole = QStringLiteral("应为整数");
// The rates from the parameter rules: "2400，4800，9600，19200或38400".
inline const QString kRuleRates = QStringLiteral("值范围为：%1");
// %1 is the name of the other row and %2 its value, so the rule shows what was compared: "应低于报警高值
// 80".
inline const QString kRuleLowBelowHigh = QStringLiteral("应低于%1 %2");

// The engine's steps and outcomes.
inline const QString kTryAddress = QStringLiteral("%1 波特：读地址");
// The step texts carry no lead or time of their own. The command line puts them into kLineStep,
// which gives "…… 9600 波特：站号 5".
inline const QString kTryStation = QStringLiteral("%1 波特：站号 %2");
inline const QString kTryDetails = QStringLiteral("%1 波特：站号 %2 的测量值和设备信息");
inline const QString kReading = QStringLiteral("读取站号 %1 的参数");
// The row's name comes first, then the value: "写入 控制模式 = 1". It tells of a step begun, not of a
// value taken.
inline const QString kWriting = QStringLiteral("写入 %1 = %2");
inline const QString kChangingAddress = QStringLiteral("设备地址 %1 改为 %2");
inline const QString kReadingBack = QStringLiteral("读回校验");
inline const QString kReadingInfo = QStringLiteral("读设备信息");
inline const QString kPortNotOpen = QStringLiteral("串口未打开");
inline const QString kStopped = QStringLiteral("已停止");
// More than a label: the command line tests whether a reason begins with these characters before
// it puts them in front. Reasons meant to stand without that prefix, such as kNotWrittenBecause,
// have to keep the same beginning.
inline const QString kNotWritten = QStringLiteral("未写入");
// First the value the unit gave, then the one it should have: "读回 75，应为 80".
inline const QString kReadBackDiffers = QStringLiteral("读回 %1，应为 %2");
// A row read before any write (verify, or apply's --only-differing) that is not the set's.
inline const QString kHeldDiffers = QStringLiteral("设备值 %1，应为 %2");
inline const QString kNoReadBack = QStringLiteral("未能读回：%1");
inline const QString kAddressNotChanged = QStringLiteral("地址修改失败：%1");
inline const QString kOutcomeNoReply = QStringLiteral("无应答");
inline const QString kOutcomeLost = QStringLiteral("控制器中途失去联系");
// A unit that has taken a new address may answer just there, so silence after the change is not
// yet a failure. This and the next name the place where it is asked again.
inline const QString kCheckingAddress = QStringLiteral("地址修改无应答，在新地址 %1 上确认");
inline const QString kCheckingBaud = QStringLiteral("波特率修改无应答，以 %1 波特确认");
// Begins with a comma because it continues another sentence; it does not stand alone.
inline const QString kNowhere = QStringLiteral("，新旧地址（波特率）均无应答");
inline const QString kReadingFirst = QStringLiteral("读取现有参数");
// For a row that was written but not checked, and so neither a pass nor a failure of the value.
inline const QString kWrittenNotVerified = QStringLiteral("已写入，未读回校验");
inline const QString kNoDeviceType = QStringLiteral("未能读取设备型号");
// %1 is the cause and %2 the rows: "已停止，已写入：报警高值". The one after it is for the case where there
// are no rows to list.
inline const QString kWrittenRows = QStringLiteral("%1，已写入：%2");
inline const QString kNothingWritten = QStringLiteral("%1，未写入任何参数");
inline const QString kOutcomeRefused = QStringLiteral("控制器拒绝");
inline const QString kOutcomeDiffers = QStringLiteral("读回不一致");
inline const QString kPass = QStringLiteral("合格");
// Tried again after a reply the line spoilt or lost.
inline const QString kRetry = QStringLiteral("重试 %1/%2");
// The numbers do not follow the order on the line: the third argument is printed before the
// second, so "A", "B", "C" give "A（C，B）".
inline const QString kRetryOf = QStringLiteral("%1（%3，%2）");
// What a write became, as far as the unit tells.
inline const QString kWrittenState = QStringLiteral("已写入");
// Neither written nor not written: a missing reply does not tell whether the unit took the value.
// It must not be shortened to 未写入.
inline const QString kUnconfirmed = QStringLiteral("未确认（可能已写入）");
inline const QString kSettling = QStringLiteral("%1 的回显未确认，读回设备");
// Stronger than a missing reply, since the reading back showed the old value. Its first characters
// have to stay those of kNotWritten, or the command line would print "未写入：未写入（…".
inline const QString kNotWrittenBecause = QStringLiteral("未写入（%1，读回仍为原值）");
// The reading back failed too, so nothing tells which value the unit now holds.
inline const QString kUnconfirmedBecause = QStringLiteral("未确认（可能已写入）：%1，读回也无应答");
// Starts with a semicolon to follow a list of written rows: "已停止，已写入：报警高值；未确认（可能已写入）：报警低值".
inline const QString kUnconfirmedRows = QStringLiteral("；未确认（可能已写入）：%1");
inline const QString kWrittenNotReadBack = QStringLiteral("已写入，未能读回：%1");
// %1 is the new address, where the unit may now have to be looked for, and %2 the cause.
inline const QString kAddressUnconfirmed = QStringLiteral("地址修改未确认（可能已改为 %1）：%2");
// The unit's type, read before anything is written.
inline const QString kTypeUnread = QStringLiteral("型号：未读到（%1）");
// Fits the bracket of kTypeUnread: "型号：未读到（设备信息中没有型号）".
inline const QString kTypeEmpty = QStringLiteral("设备信息中没有型号");
// For a unit whose type is required but could not be read. %1 takes a whole phrase and %2 the type
// asked for. The next one is for a type that was read and is another.
inline const QString kTypeUnreadExpected = QStringLiteral("%1，应为 %2，未写入任何参数");
inline const QString kTypeOther = QStringLiteral("型号不符：设备为 %1，应为 %2，未写入任何参数");
// Contains 合格, the word for a pass. Whoever looks through a report has to compare the whole field,
// since a search for 合格 finds the failures too.
inline const QString kFail = QStringLiteral("不合格");

// The report's columns beyond the parameter names.
inline const QString kReportTime = QStringLiteral("时间");
inline const QString kReportUnit = QStringLiteral("序号");
// The rate of the line. It has another name than the row 波特率, so the two columns of a report can
// be told apart.
inline const QString kReportLineBaud = QStringLiteral("通讯波特率");
inline const QString kReportResult = QStringLiteral("结果");
inline const QString kReportReason = QStringLiteral("原因");
// The file and the cause: "无法写入报告“/srv/cal.csv”：No space left on device".
inline const QString kReportNotWritten = QStringLiteral("无法写入报告“%1”：%2");
// The result column of the line written before a unit's first write; its final line follows.
inline const QString kReportStarted = QStringLiteral("开始");

// The find dialog.
inline const QString kFindTitle = QStringLiteral("搜索设备");
inline const QString kScanStations =
    QStringLiteral("无应答时逐个站号搜索（1-247，2400波特时需数分钟）");
inline const QString kFindAll = QStringLiteral("查找全部");
// The same word as kReportStarted, but this one is a button's label and the other is data in a
// report. They are separate so that the button can be reworded without touching the reports.
inline const QString kStart = QStringLiteral("开始");
inline const QString kStop = QStringLiteral("停止");
inline const QString kUse = QStringLiteral("使用");
inline const QString kClose = QStringLiteral("关闭");
inline const QString kColumnBaud = QStringLiteral("波特率");
inline const QString kColumnStation = QStringLiteral("站号");
inline const QString kColumnHumidity = QStringLiteral("测量值(%RH)");
inline const QString kColumnType = QStringLiteral("设备型号");
inline const QString kFoundCount = QStringLiteral("找到 %1 台控制器");
// The find verb prints this line as well when its search ends without a reply.
inline const QString kNothingFound = QStringLiteral("未找到控制器");

// The parameter-set actions.
inline const QString kFileFilter = QStringLiteral("参数文件 (*.json)");
inline const QString kSaveTitle = QStringLiteral("保存参数");
inline const QString kLoadTitle = QStringLiteral("载入参数");
inline const QString kReadFailed = QStringLiteral("读取参数失败：%1");
// %1 is the file's name; the read verb prints this line once the file has been written.
inline const QString kSaved = QStringLiteral("参数已保存到 %1");
inline const QString kRowValue = QStringLiteral("%1：%2");
inline const QString kApplyTitle = QStringLiteral("全部写入");
inline const QString kWriteBaud =
    QStringLiteral("同时写入波特率（最后写入，之后线路改用新的波特率）");
inline const QString kColumnParameter = QStringLiteral("参数");
inline const QString kColumnValue = QStringLiteral("写入值");
inline const QString kColumnResult = QStringLiteral("结果");
inline const QString kColumnReadBack = QStringLiteral("读回值");
inline const QString kColumnSetValue = QStringLiteral("设定值");
inline const QString kColumnUnitValue = QStringLiteral("设备值");
// The command line sets this mark and the cross in front of a row's words, with one space between,
// or prints the tick alone for a plain pass.
inline const QString kTick = QStringLiteral("✓");
inline const QString kCross = QStringLiteral("✗");
// The command line uses it as the first part of kLineResultPass, so it has no full stop.
inline const QString kApplyPassed = QStringLiteral("全部写入并校验通过");
inline const QString kApplyFailed = QStringLiteral("未通过：%1");
// %1 is the number of failed items and %2 their text, unlike kApplyFailed, where %1 is the reason.
inline const QString kApplyFailedCount = QStringLiteral("未通过（%1 项）：%2");

// The row window.
inline const QString kRowTitle = QStringLiteral("连续调试");
inline const QString kChooseSet = QStringLiteral("参数文件…");
inline const QString kChooseReport = QStringLiteral("报告文件…");
inline const QString kReportFilter = QStringLiteral("报告 (*.csv)");
inline const QString kNoSet = QStringLiteral("（未选择参数文件）");
inline const QString kNoReport = QStringLiteral("（未选择报告文件）");
inline const QString kUnitStation = QStringLiteral("设备当前地址：");
inline const QString kChangeAddress = QStringLiteral("修改地址，从此地址起逐台加一：");
inline const QString kRowHint = QStringLiteral("接上下一台设备，按“开始”（或空格键）");
// The gap between the two counts is one full-width space, not two ordinary ones.
inline const QString kCounts = QStringLiteral("合格：%1　不合格：%2");
// Four parts: the unit's number in the row, its result, its address and a last remark.
inline const QString kUnitLine = QStringLiteral("第 %1 台：%2，地址 %3，%4");
inline const QString kNeedSet = QStringLiteral("请先选择参数文件。");
inline const QString kNeedReport = QStringLiteral("请先选择报告文件。");
inline const QString kRowPortClosed = QStringLiteral("串口未打开：请先打开串口（“打开串口”）。");
inline const QString kOpenPort = QStringLiteral("打开串口");
inline const QString kRetriesLabel = QStringLiteral("无应答时重试：");
inline const QString kExpectTypeLabel = QStringLiteral("设备型号应为：");
inline const QString kExpectTypeHint = QStringLiteral("（不限，例如 QX39M06V1.0）");

// The lines the command-line verbs print, in the window's words where the window has them.
inline const QString kLineFound = QStringLiteral("找到：%1 波特，站号 %2，测量值 %3，设备型号 %4");
// Stands where a value was not read, for example the unit's value in a verify row. It keeps an
// unknown value from looking like an empty or zero one.
inline const QString kLineUnknown = QStringLiteral("？");
// Names the station and the rate as well, which the window's kReadFailed does not: a line in a log
// has to say which unit it speaks of.
inline const QString kLineReadFailed = QStringLiteral("读取参数失败：站号 %1，%2 波特：%3");
inline const QString kLineRead = QStringLiteral("站号 %1，%2 波特，测量值 %3，设备型号 %4");
inline const QString kLineParameters = QStringLiteral("参数：%1");
// The lead for a step in progress. The find verb adds the seconds after it: "…… 9600 波特：站号 5（12
// 秒）".
inline const QString kLineStep = QStringLiteral("…… %1");
// Used twice for a row in apply: first with what became of the write, and after the run with the
// final verdict in %3.
inline const QString kLineRow = QStringLiteral("%1 %2：%3");
// Begins with a comma because it is added to the end of a verdict: "✓，读回值 80".
inline const QString kLineReadBack = QStringLiteral("，读回值 %1");
// Comes after a tick: the row counts as passed although nothing was sent for it.
inline const QString kLineSkipped = QStringLiteral("已相同，未写入");
// The step's words with the result added, as in "设备地址 1 改为 5：✓". The tick means that the run ended
// with the unit at the new address.
inline const QString kLineAddress = QStringLiteral("设备地址 %1 改为 %2：%3");
// %1 is the sentence of the verb, for apply or for verify: "全部写入并校验通过：站号 1，9600 波特，设备型号
// QX39M06V1.0".
inline const QString kLineResultPass = QStringLiteral("%1：站号 %2，%3 波特，设备型号 %4");
// The set's value comes before the unit's: "报警高值：设定值 80，设备值 75，不一致".
inline const QString kLineVerifyRow = QStringLiteral("%1：设定值 %2，设备值 %3，%4");
inline const QString kLineEqual = QStringLiteral("一致");
inline const QString kLineUnequal = QStringLiteral("不一致");
inline const QString kLineVerifyPassed = QStringLiteral("校验通过：设备参数与参数文件一致");
// The file's name is filled in last, so a percent sign in it is not taken for a placeholder.
inline const QString kLineReport = QStringLiteral("报告：第 %1 台，已写入 %2");
inline const QString kLineSignal = QStringLiteral("收到停止信号（%1），当前请求结束后停止");
inline const QString kLinePortNotOpen = QStringLiteral("无法打开串口 %1（%2）：%3");
inline const QString kLineUnknownVerb = QStringLiteral("未知的命令“%1”：可用 %2");
// %2 takes one of the rules below and %3 what was typed: "…：应为 0 到 10 的整数，而不是“11”". The rules
// therefore have neither a subject nor a full stop.
inline const QString kLineBadOption = QStringLiteral("%1：%2，而不是“%3”");
inline const QString kLineNeedsFile = QStringLiteral("需要一个参数文件（FILE.json）");
inline const QString kLineTooMany = QStringLiteral("多余的参数“%1”");
// The rates are typed out here, while kRuleRates has them filled in. A change to the rates has to
// be made in this text by hand.
inline const QString kRuleOptionRate = QStringLiteral("应为 2400、4800、9600、19200 或 38400");
// The range for an address that a unit can be given. Scans and station lists stop at 247, so the
// two limits are not to be merged.
inline const QString kRuleOptionStation = QStringLiteral("应为 1 到 250 的整数");
inline const QString kRuleOptionMargin = QStringLiteral("应为 0 到 60000 的整数（毫秒）");
inline const QString kRuleOptionRetries = QStringLiteral("应为 0 到 10 的整数");
inline const QString kRuleOptionType = QStringLiteral("需要一个设备型号，例如 QX39M06V1.0");
inline const QString kRuleOptionTimeout = QStringLiteral("应为 1 到 60000 的整数（毫秒）");
// The two words stand for the numbers in a range such as 1-16. The limits are part of the text and
// have to follow those the find verb tests.
inline const QString kRuleOptionStations =
    QStringLiteral("应为 FIRST-LAST，1 到 247，FIRST 不大于 LAST");
inline const QString kRuleOptionPort =
    QStringLiteral("应为 COM1 到 COM25，或 tcp://主机:端口、mbtcp://主机:端口");
inline const QString kLineCannotConnect = QStringLiteral("无法连接 %1：%2");
inline const QString kLineNetworkFind =
    QStringLiteral("网络设备：只在 %1 波特下查找站号（设备服务器的串口速率由其自身设定）");
// Printed when --save or --report is given with an empty name.
inline const QString kRuleOptionFile = QStringLiteral("需要一个文件名");
// Ranges and single stations may be mixed: 1-16,20 names 17 stations.
inline const QString kRuleOptionStationList =
    QStringLiteral("应为站号列表，例如 1-16,20（1 到 247）");
// The upper limit is one hour, given in milliseconds like the value itself.
inline const QString kRuleOptionInterval = QStringLiteral("应为 0 到 3600000 的整数（毫秒）");
inline const QString kLineWatchStarts = QStringLiteral("开始巡检：站 %1，%2 波特，每 %3 ms 一轮");
// First the number of rounds, then the number of rows recorded.
inline const QString kLineWatchEnds = QStringLiteral("巡检结束：%1 轮，记录 %2 行");
inline const QString kLineStationAnswers = QStringLiteral("站 %1：有应答，测量值 %2");
// The verdict already says what the station did: "无应答（站号 1，645 ms）".
inline const QString kLineStationSilent = QStringLiteral("站 %1：%2");
// Ends with a line break, so what is added after it starts on a line of its own.
inline const QString kRackAlarmTip = QStringLiteral("报警：\n");
inline const QString kLineRecordingStopped = QStringLiteral("记录已停止，巡检随之结束");
// Names two options, since the fault lies in the pair and not in the value of one of them.
inline const QString kRuleOptionReference =
    QStringLiteral("应给出 --reference 或 --reference-station 之一");
inline const QString kRuleOptionHumidity = QStringLiteral("应为 0 到 100 的湿度（%RH）");
inline const QString kRuleOptionScanStation = QStringLiteral("应为 1 到 247 的整数");
inline const QString kRuleOptionSamples = QStringLiteral("应为 1 到 1000 的整数");
// Ten minutes at most, in milliseconds, while the limit for becoming steady below is in seconds
// and goes up to one day.
inline const QString kRuleOptionCalibrationInterval =
    QStringLiteral("应为 0 到 600000 的整数（毫秒）");
inline const QString kRuleOptionBand = QStringLiteral("应为 0 到 100 的数（%RH）");
inline const QString kRuleOptionSteadyLimit = QStringLiteral("应为 1 到 86400 的整数（秒）");
inline const QString kLineCalibrationStarts = QStringLiteral("开始校准：站 %1，参考值 %2");
inline const QString kLineReferenceStation = QStringLiteral("站 %1 的读数");
inline const QString kLineCalibrated =
    QStringLiteral("站 %1：合格，校正值 %2 → %3，均值 %4 → %5 %RH（参考值 %6 %RH）");
inline const QString kLineNotCalibrated = QStringLiteral("站 %1：不合格，%2");
// The stations that passed come first, then the number they are counted against.
inline const QString kLineCalibrationEnds = QStringLiteral("校准结束：%1 / %2 站合格");
// One line for two causes. The window has a text for each: kCalibrationNoStation and
// kCalibrationLineBusy.
inline const QString kLineNothingToCalibrate =
    QStringLiteral("没有可校准的站（参考站不能同时被校准），或串口未打开");

// The row window and 参数文件's verify action.
inline const QString kVerifyAction = QStringLiteral("校验参数…");
inline const QString kVerifyTitle = QStringLiteral("校验参数");

// 多站巡检 and 校准….
inline const QString kRackAction = QStringLiteral("多站巡检…");
inline const QString kRackTitle = QStringLiteral("多站巡检");
inline const QString kRackStations = QStringLiteral("站号：");
inline const QString kRackStationsHint = QStringLiteral("例如 1-16,20（1 到 247）");
inline const QString kRackFindAll = QStringLiteral("查找全部");
inline const QString kRackPeriod = QStringLiteral("周期：");
inline const QString kRackStart = QStringLiteral("开始巡检");
inline const QString kRackRound = QStringLiteral("第 %1 轮，用时 %2 ms");
// The station being asked, then the first and the last of the scan: "查找：站 5（1 到 247）".
inline const QString kRackScanning = QStringLiteral("查找：站 %1（%2 到 %3）");
inline const QString kRackFound = QStringLiteral("找到 %1 台");
inline const QString kRackNoneFound = QStringLiteral("没有找到应答的站");
inline const QString kRackBadList =
    QStringLiteral("站号列表不正确：应为例如 1-16,20，站号 1 到 247。");
inline const QString kRackColumnHumidity = QStringLiteral("测量值(%RH)");
inline const QString kRackColumnAlarmHigh = QStringLiteral("报警高值");
inline const QString kRackColumnAlarmLow = QStringLiteral("报警低值");
inline const QString kRackColumnCalibration = QStringLiteral("校正值");
inline const QString kRackColumnVerdict = QStringLiteral("最近结果");
inline const QString kRackColumnGood = QStringLiteral("正常");
inline const QString kRackColumnFailed = QStringLiteral("失败");
inline const QString kRackColumnLastGood = QStringLiteral("最近正常应答");
// A station's alarm state (register 2) as the rack shows it, and its registers in the tooltip.
inline const QString kRackColumnAlarm = QStringLiteral("报警状态");
// The 0 is part of the text because just that state means no alarm. Another state is shown with
// its number by the next text.
inline const QString kRackAlarmNone = QStringLiteral("无报警（0）");
inline const QString kRackAlarmOn = QStringLiteral("报警（%1）");
// The 15 is typed out and has to agree with the number of names in kRackRegisterNames.
inline const QString kRackRegistersTitle = QStringLiteral("站号 %1 的 15 个寄存器（%2 的应答）");
inline const QString kRackRegistersNone = QStringLiteral("站号 %1：尚无正常应答");
inline const QString kRackRegisterColumn = QStringLiteral("寄存器");
inline const QString kRackRegisterName = QStringLiteral("名称");
inline const QString kRackRegisterRaw = QStringLiteral("原始值");
inline const QString kRackRegisterValue = QStringLiteral("数值");
// The position is the register's number: 0 is the measured value and 2 the alarm state, so names
// may not be sorted or left out. The voltage limits run low then high, but the display limits high
// then low. These are plain char strings, unlike the other texts here, and need converting before
// they are used as a QString.
inline const char* const kRackRegisterNames[] = {
    "测量值", "原始电压值", "报警状态", "报警高值", "报警低值", "控制回差", "校正值",  "控制模式",
    "波特率", "设备地址",   "电压低值", "电压高值", "显示高值", "显示低值", "小数位数"};
inline const QString kCalibrationAction = QStringLiteral("校准…");
inline const QString kCalibrationTitle = QStringLiteral("校准");
inline const QString kCalibrationStations = QStringLiteral("站号：");
inline const QString kCalibrationReference = QStringLiteral("参考值：");
// Ends with 站 so that the station's number can follow it directly.
inline const QString kCalibrationUseStation = QStringLiteral("以参考站的读数为准：站");
inline const QString kCalibrationSamples = QStringLiteral("读数次数：");
inline const QString kCalibrationInterval = QStringLiteral("读数间隔：");
inline const QString kCalibrationBand = QStringLiteral("稳定范围：");
inline const QString kCalibrationLimit = QStringLiteral("最长等待稳定：");
inline const QString kCalibrationTolerance = QStringLiteral("容差：");
inline const QString kCalibrationStart = QStringLiteral("开始校准");
inline const QString kCalibrationSummary = QStringLiteral("%1 / %2 站合格");
inline const QString kCalibrationAllPassed = QStringLiteral("校准完成：全部合格");
inline const QString kCalibrationNoStation =
    QStringLiteral("没有可校准的站：参考站不能同时被校准。");
inline const QString kCalibrationLineBusy =
    QStringLiteral("无法开始校准：串口未打开，或线路正被其他功能占用。");

// Calibration against a reference.
inline const QString kCalibrationMeasuring = QStringLiteral("校准：读取测量值，等待稳定");
inline const QString kCalibrationChecking = QStringLiteral("校准：写入后重新测量");
inline const QString kCalibrationWriting = QStringLiteral("校准：站 %1 写入校正值 %2");
// The 3 is part of the text and not filled in, so it has to be changed together with the count it
// describes.
inline const QString kCalibrationNoReply = QStringLiteral("连续 3 次读取失败：%1");
// Number of readings, their spread, and the spread allowed: "最近 10 次读数相差 0.8 %RH，超过 0.5 %RH".
inline const QString kCalibrationUnsteady =
    QStringLiteral("读数不稳定：最近 %1 次读数相差 %2 %RH，超过 %3 %RH");
// A fault of the reference and not of the station being calibrated, so the text names the
// reference's number.
inline const QString kCalibrationReferenceLost = QStringLiteral("参考站 %1 无法读取：%2");
inline const QString kCalibrationReferenceUnsteady =
    QStringLiteral("参考站 %1 读数不稳定：相差 %2 %RH");
// The offset that would be needed is shown although it was not written, so the reader sees how far
// out the unit is. A needed 12.50 lies beyond 10.00 and leaves the unit as it was.
inline const QString kCalibrationOutOfRange =
    QStringLiteral("站 %1 需要的校正值 %2 超出 -10.00 到 10.00，未写入");
// This and the next two keep three states apart: not written, written but not read back, and
// unknown. Just the first says that the old offset still holds.
inline const QString kCalibrationNotWritten = QStringLiteral("校正值未写入：%1");
inline const QString kCalibrationNotReadBack = QStringLiteral("校正值写入后无法读回：%1");
inline const QString kCalibrationUnconfirmed =
    QStringLiteral("校正值未确认（可能已写入）：%1，读回也无应答");
// First the offset that was sent, then the one the unit gave back.
inline const QString kCalibrationReadBackDiffers = QStringLiteral("写入校正值 %1，读回 %2");
// Mean, reference and tolerance: a mean of 50.30 against 50.00 is 0.30 away, which is more than a
// tolerance of 0.20.
inline const QString kCalibrationOutsideTolerance =
    QStringLiteral("校准后均值 %1 %RH，与参考值 %2 %RH 之差超出容差 %3 %RH");
// %1 is the cause of the stop. The offset is named because the unit keeps it although the second
// measurement is missing: "已停止，已写入校正值 1.20".
inline const QString kCalibrationStoppedWritten = QStringLiteral("%1，已写入校正值 %2");
inline const QString kCalibrationStationFailed = QStringLiteral("站 %1：%2");
inline const QString kCalibrationColumnStation = QStringLiteral("站号");
inline const QString kCalibrationColumnReference = QStringLiteral("参考值(%RH)");
inline const QString kCalibrationColumnSamples = QStringLiteral("读数次数");
// The columns come in pairs, before and after the new offset. The mean and the spread of the first
// measurement are of readings taken with the old one.
inline const QString kCalibrationColumnMeanBefore = QStringLiteral("校准前均值(%RH)");
inline const QString kCalibrationColumnSpreadBefore = QStringLiteral("校准前离散(%RH)");
inline const QString kCalibrationColumnOffsetBefore = QStringLiteral("原校正值(%RH)");
inline const QString kCalibrationColumnOffsetAfter = QStringLiteral("新校正值(%RH)");
// The reference has a second column because it can move between the two measurements; the later
// mean belongs beside this value.
inline const QString kCalibrationColumnReferenceAfter = QStringLiteral("复测参考值(%RH)");
inline const QString kCalibrationColumnMeanAfter = QStringLiteral("校准后均值(%RH)");
inline const QString kCalibrationColumnSpreadAfter = QStringLiteral("校准后离散(%RH)");
inline const QString kCalibrationColumnTolerance = QStringLiteral("容差(%RH)");

} // namespace commission::texts
