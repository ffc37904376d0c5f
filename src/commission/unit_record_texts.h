// The words of the unit record: who ran which unit with which set, its retests, the chained
// JSON Lines file and what `report verify` and `report summary` print. UTF-8.
#pragma once

#include <QString>

namespace commission::texts {

// The report's columns after the old ones (the chain's hash last).
inline const QString kRecordUnitId = QStringLiteral("编号");
inline const QString kRecordOperator = QStringLiteral("操作员");
inline const QString kRecordBench = QStringLiteral("工位");
inline const QString kRecordTool = QStringLiteral("软件版本");
inline const QString kRecordHow = QStringLiteral("方式");
inline const QString kRecordSetFile = QStringLiteral("参数文件");
inline const QString kRecordSetHash = QStringLiteral("参数集 SHA-256");
inline const QString kRecordStarted = QStringLiteral("开始时间");
inline const QString kRecordDuration = QStringLiteral("用时 (s)");
inline const QString kRecordRequests = QStringLiteral("请求数");
inline const QString kRecordRetries = QStringLiteral("重试数");
inline const QString kRecordLine = QStringLiteral("线路状态");
inline const QString kRecordRetest = QStringLiteral("复测");
inline const QString kRecordPreviousTime = QStringLiteral("上次时间");
inline const QString kRecordPreviousResult = QStringLiteral("上次结果");
inline const QString kRecordChain = QStringLiteral("记录链 SHA-256");

// A unit id seen before in the report.
inline const QString kRetest = QStringLiteral("复测 第 %1 次");
// The result of an earlier test that has its "开始" line only (the run was killed).
inline const QString kUnfinished = QStringLiteral("未完成");
// The printed line of a retest: "复测 第 1 次：上次 2027-01-04T10:02:11.250+08:00，不合格".
inline const QString kLineRetest = QStringLiteral("%1：上次 %2，%3");
inline const QString kLineUnitId =
    QStringLiteral("编号 %1，操作员 %2，工位 %3，参数集 %4（SHA-256 %5）");
inline const QString kNobody = QStringLiteral("（未填）");

// Refusals of a typed or scanned text (the unit id, the operator, the bench).
inline const QString kTextControl = QStringLiteral("“%1”含有控制字符或不可见的格式字符");
inline const QString kTextTooLong = QStringLiteral("“%1”长于 %2 个字符");
inline const QString kRuleOptionText =
    QStringLiteral("一行可见的文字，至多 64 个字符，不含控制字符");
inline const QString kNeedUnitId =
    QStringLiteral("需要本台的编号（--unit-id），因为给出了 --require-unit-id");
inline const QString kBadUnitId = QStringLiteral("编号不可用：%1");
inline const QString kBadOperator = QStringLiteral("操作员不可用：%1");

// The row window.
inline const QString kUnitIdLabel = QStringLiteral("编号");
inline const QString kUnitIdHint = QStringLiteral("扫描条码或输入后回车");
inline const QString kOperatorLabel = QStringLiteral("操作员");
inline const QString kRequireUnitId = QStringLiteral("必须有编号");
inline const QString kRowNeedUnitId = QStringLiteral("请先扫描本台的条码（或输入编号后回车）。");
inline const QString kRowUnitLine = QStringLiteral("，编号 %1");

// The JSON Lines file beside the report: why it cannot be appended to.
inline const QString kJournalBroken =
    QStringLiteral("记录文件“%1”已被改动（%2），不再续写；请检查它，或换一个报告文件");
inline const QString kJournalUnreadable = QStringLiteral("无法读取记录文件“%1”：%2");

// report verify: where the chain breaks.
inline const QString kChainIntact =
    QStringLiteral("完整：%1 行，%2 条结果记录，链自 %3 起，末行 SHA-256 %4");
inline const QString kChainEmpty = QStringLiteral("文件是空的：没有记录");
inline const QString kChainBroken = QStringLiteral("第 %1 行：%2");
inline const QString kChainNotRecord = QStringLiteral("被改动：不是本工具写下的记录");
inline const QString kChainChanged = QStringLiteral("被改动：它的内容与它记下的 SHA-256 不符");
inline const QString kChainChangedBefore =
    QStringLiteral("被改动（连同它的 SHA-256）：第 %1 行记下的前一行 SHA-256 与它不符");
inline const QString kChainNumberChanged = QStringLiteral("被改动：行号记为 %1");
inline const QString kChainStartChanged = QStringLiteral("被改动：第一行应记下文件的开始");
inline const QString kChainRemoved =
    QStringLiteral("被删除：原第 %1 行不在文件中（此处是原第 %2 行）");
inline const QString kChainRemovedMany =
    QStringLiteral("被删除：原第 %1 到 %2 行不在文件中（此处是原第 %3 行）");
inline const QString kChainMoved =
    QStringLiteral("顺序被打乱：此处是原第 %1 行，原第 %2 行在第 %3 行");
inline const QString kChainAdded = QStringLiteral("是后加的或移来的：它记为原第 %1 行");
inline const QString kChainCut = QStringLiteral("不完整：没有行尾");

// report summary.
inline const QString kSummaryUnit = QStringLiteral("%1：%2（测试 %3 次，最后 %4）");
inline const QString kSummaryRun =
    QStringLiteral("共 %1 台：合格 %2，不合格 %3，复测 %4；一次合格率 %5 %；每台次用时中位数 %6 s");
inline const QString kSummaryBroken = QStringLiteral("注意：记录文件已被改动，第 %1 行：%2");
inline const QString kNoUnitId = QStringLiteral("第 %1 台（无编号）");

} // namespace commission::texts
