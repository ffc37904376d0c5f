// The words of a calibration at several points, its uncertainty and its certificate: what the
// journal, the report, the dialog and the certificate say.
#pragma once

#include <QString>

namespace commission::cal::texts {

// The chamber.
inline const QString kChamberPrompt = QStringLiteral("请将箱内湿度调到 %1 %RH，稳定后按回车");
// The markers are filled by QString::arg. The % of %RH is not followed by a digit, so it is left
// as it stands.
inline const QString kWaitingForReference = QStringLiteral("校准：等待参考读数稳定在 %1 %RH");
// arg() fills markers by number, not by place in the sentence: the humidity goes in first, the
// seconds second and the last mean third, although the seconds are read first.
inline const QString kReferenceNotReached =
    QStringLiteral("参考在 %2 秒内未稳定在 %1 %RH（最后均值 %3 %RH）");
inline const QString kMeasuringAt = QStringLiteral("校准：%1 %RH 处读取测量值，等待稳定");
inline const QString kReadingType = QStringLiteral("校准：读取站 %1 的型号");
inline const QString kReadingBack = QStringLiteral("校准：站 %1 读回校正值");
// Title for the request to set the chamber, whose wording for the window is kChamberPromptWindow.
inline const QString kChamberTitle = QStringLiteral("调节湿度");
inline const QString kChamberReadyButton = QStringLiteral("已稳定");

// A station that fails at some points.
inline const QString kErrorAtPoint = QStringLiteral("%1 %RH 处 %2");
// A full-width comma, as Chinese text uses; no space follows it.
inline const QString kListSeparator = QStringLiteral("，");
// The wording for errors that no single offset can bring within tolerance, the case in which
// calibration::offsetCanFix returns false.
inline const QString kSpanError = QStringLiteral("量程误差：%1（单点偏移无法修正）");
// The tolerance is marker 2 although it is read before the list of points, so the list is still
// the first argument.
inline const QString kOutsideAtPoints = QStringLiteral("校准后超出容差 %2 %RH：%1");

// The report's columns and fields.
inline const QString kColumnUnitId = QStringLiteral("单元编号");
inline const QString kColumnPoints = QStringLiteral("各点(%RH)");
inline const QString kColumnCertificate = QStringLiteral("证书文件");
inline const QString kColumnCertificateSha256 = QStringLiteral("证书SHA-256");
// point: reference, error as found, error as left (computed), U (k=2)
inline const QString kPointField =
    QStringLiteral("%1 %RH：参考 %2，校准前误差 %3，校准后误差 %4%5，U=%6（k=2）");
// A semicolon, because kPointField already has commas inside each point's text.
inline const QString kPointSeparator = QStringLiteral("；");
inline const QString kComputed = QStringLiteral("（计算）");

// The command line.
inline const QString kLineCertificate = QStringLiteral("站 %1 证书：%2（SHA-256 %3）");
inline const QString kLineCertificateFailed = QStringLiteral("站 %1 证书无法写入：%2");
inline const QString kLineCalibratedPoints =
    QStringLiteral("站 %1：合格，校正值 %2 → %3，误差（校准前 → 校准后）：%4");
// Marker 4 adjoins the error as left for the same reason as marker 5 in kPointField.
inline const QString kLinePointErrors = QStringLiteral("%1 %RH %2 → %3%4");
inline const QString kLineInputEnded =
    QStringLiteral("标准输入已结束：无法等待操作者确认箱内湿度，校准停止");
inline const QString kLinePoints = QStringLiteral("校准点：%1 %RH，在 %2 %RH 处设定校正值");
// States the same rule as kPointsRefused does for the window: 0 to 100, no repeats, separated by
// commas. Change the two together.
inline const QString kRuleOptionPoints =
    QStringLiteral("以逗号分隔的湿度（%RH），0 到 100，各不相同，例如 20,50,80");
inline const QString kRuleOptionAdjustAt = QStringLiteral("--points 中的一个湿度");
inline const QString kRuleOptionChamberWait = QStringLiteral("prompt 或 auto");
inline const QString kRuleOptionReferenceModbus =
    QStringLiteral("站:寄存器:比例[:input][:unsigned]，例如 30:0:0.01");
inline const QString kRuleOptionUnitId = QStringLiteral("站号=编号，例如 3=QX-2026-0042");
inline const QString kRuleOptionMultiPoint =
    QStringLiteral("多个校准点或 --chamber-wait auto 需要从线路读取的参考（--reference-station "
                   "或 --reference-modbus）");
// The same limits that CertificateDetails::saved() clamps the stored interval to; text and clamp
// have to agree.
inline const QString kRuleOptionInterval = QStringLiteral("1 到 120 个月");
// Matches the 0 to 10 clamp on the stored reference uncertainty in CertificateDetails::saved().
inline const QString kRuleOptionUncertainty = QStringLiteral("0 到 10 之间的数（%RH）");

// The window.
inline const QString kMeasuringTab = QStringLiteral("测量");
inline const QString kCertificateTab = QStringLiteral("证书");
inline const QString kPointsLabel = QStringLiteral("校准点：");
// Also tells the user what an empty field means: one point, at the reference value.
inline const QString kPointsPlaceholder = QStringLiteral("例如 20,50,80（空：在参考值处一点）");
inline const QString kPointsRefused =
    QStringLiteral("校准点应为 0 到 100 之间、各不相同、以逗号分隔的湿度，例如 20,50,80");
inline const QString kUncertaintyLabel = QStringLiteral("参考不确定度 U(k=2)：");
inline const QString kReferenceIdLabel = QStringLiteral("参考仪器：");
inline const QString kReferenceCertificateLabel = QStringLiteral("参考证书编号：");
inline const QString kReferenceDueLabel = QStringLiteral("参考证书有效期至：");
inline const QString kOperatorLabel = QStringLiteral("校准人员：");
inline const QString kConditionsLabel = QStringLiteral("环境条件：");
inline const QString kIntervalLabel = QStringLiteral("复校间隔（月）：");
// Quotes the label of kChamberReadyButton, so renaming that button means changing this sentence
// too. kChamberPrompt asks for the Enter key instead.
inline const QString kChamberPromptWindow =
    QStringLiteral("请将箱内湿度调到 %1 %RH，稳定后按“已稳定”");

// The certificate.
inline const QString kCertificateButton = QStringLiteral("证书…");
inline const QString kCertificateDirTitle = QStringLiteral("证书保存到");
inline const QString kCertificatesWritten = QStringLiteral("已写入 %1 份证书到 %2");
inline const QString kCertificateNothing = QStringLiteral("没有可出证书的校准结果");
// Used twice by writeCertificate: as the page's heading and, followed by the number, as the title
// in the PDF's properties.
inline const QString kCertificateTitle = QStringLiteral("校准证书");
inline const QString kCertificateNumber = QStringLiteral("证书编号：%1");
inline const QString kCertificateItem = QStringLiteral("被校仪器");
inline const QString kCertificateUnitId = QStringLiteral("单元编号：%1");
inline const QString kCertificateType = QStringLiteral("型号：%1");
inline const QString kCertificateStation = QStringLiteral("站号：%1");
inline const QString kCertificateReference = QStringLiteral("参考标准");
inline const QString kCertificateReferenceId = QStringLiteral("参考仪器：%1");
inline const QString kCertificateReferenceCertificate = QStringLiteral("参考证书编号：%1");
inline const QString kCertificateReferenceDue = QStringLiteral("参考证书有效期至：%1");
// k=2 is written out here, in kCertificateColumnUncertainty and in the uncertainty note; all of
// them have to follow calibration::kCoverage.
inline const QString kCertificateReferenceUncertainty =
    QStringLiteral("参考扩展不确定度：U=%1 %RH（k=2）");
inline const QString kCertificateConditions = QStringLiteral("环境条件：%1");
inline const QString kCertificateResults = QStringLiteral("校准结果");
// The headings from here to kCertificateColumnResult go into table cells 15 to 25 mm wide that do
// not wrap, so a longer wording needs new column widths in writeCertificate.
inline const QString kCertificateColumnPoint = QStringLiteral("校准点(%RH)");
inline const QString kCertificateColumnReference = QStringLiteral("参考值(%RH)");
inline const QString kCertificateColumnFound = QStringLiteral("校准前误差");
inline const QString kCertificateColumnCorrection = QStringLiteral("校正");
inline const QString kCertificateColumnLeft = QStringLiteral("校准后误差");
inline const QString kCertificateColumnUncertainty = QStringLiteral("U(k=2)");
inline const QString kCertificateColumnTolerance = QStringLiteral("容差");
inline const QString kCertificateColumnResult = QStringLiteral("结论");
inline const QString kCertificateComputedNote =
    QStringLiteral("*：校准后误差由校准前误差加校正值算得（控制器的校正为纯偏移），未复测。");
// Matches how the table judges a point: an error of 1.95 against a tolerance of 2.00 passes
// whether U is 0.10 or 0.50.
inline const QString kCertificateRule =
    QStringLiteral("判定规则：简单接受，校准后误差的绝对值不大于容差为合格；不确定度列于其旁，"
                   "不计入判定。");
// The 0.01, 0.005 and k=2 are plain text, not taken from calibration::kResolution and kCoverage,
// so a change to either constant has to be repeated here.
inline const QString kCertificateUncertaintyNote =
    QStringLiteral("不确定度：参考的标准不确定度 U/2、读数平均值的实验标准偏差、寄存器分辨力 "
                   "0.01 %RH（矩形分布，半宽 0.005）按方和根合成，k=2 扩展。");
// Marker 3 takes kCertificateOffsetWritten or kCertificateOffsetKept, depending on whether the row
// was written.
inline const QString kCertificateOffset = QStringLiteral("校正值：原 %1，新 %2（%3）");
inline const QString kCertificateOffsetWritten = QStringLiteral("已写入");
inline const QString kCertificateOffsetKept = QStringLiteral("未调整");
inline const QString kCertificateVerdict = QStringLiteral("结论：%1");
inline const QString kCertificateDate = QStringLiteral("校准日期：%1");
inline const QString kCertificateOperator = QStringLiteral("校准人员：%1");
inline const QString kCertificateNextDue = QStringLiteral("建议下次校准日期：%1");
// The circle and square are the shapes drawPlot uses for the errors as found and as left; this
// line is the plot's only legend.
inline const QString kCertificatePlot = QStringLiteral("误差与湿度（●校准前，■校准后）");
inline const QString kCertificatePlotAxis = QStringLiteral("湿度 %RH");
// Printed wherever a certificate field is blank, so a gap is visible as one.
inline const QString kCertificateUnknown = QStringLiteral("未填");
// Marker 2 is the reason: the file's error text, the name of the PDF writer when drawing cannot
// start, or nothing when the directory cannot be made.
inline const QString kCertificateCannotWrite = QStringLiteral("无法写入证书 %1：%2");
inline const QString kColumnUnitIdHeader = QStringLiteral("单元编号");
// The previous calibration of the unit beside this one's.
inline const QString kCertificateColumnPrevious = QStringLiteral("上次校准前");
inline const QString kCertificatePreviousNote =
    QStringLiteral("上次校准前：本单元上次校准（%1，证书 %2）时的校准前误差（%RH），供看漂移。");
// Stands in the previous-error column for a point the earlier calibration did not measure.
inline const QString kCertificatePreviousNone = QStringLiteral("—");

// The history of a unit: qx39m06 report history UNIT-ID FILE.jsonl
inline const QString kHistoryDescription = QStringLiteral(
    "report history UNIT-ID FILE.jsonl：列出记录文件中该单元编号的每次校准（日期、各点校准前"
    "误差、写入的校正）及其漂移。漂移＝本次校准前误差 − 上次校准后误差（上次未调整时即上次"
    "校准前误差），即两次校准之间单元自己走了多少，按两次之间的时间折算为每年；另给首次到末次"
    "的平均（各次漂移之和除以其时间之和）。相隔不足一天的两次只给变化，不按年折算；写入的"
    "校正不算漂移。记录被改动时拒绝列出（退出码 5，同 verify），没有该编号的校准时退出码"
    "为 3。");
inline const QString kHistoryUnit = QStringLiteral("单元 %1：%2 次校准");
inline const QString kHistoryEntry = QStringLiteral("%1 站 %2：校准前误差 %3；校正 %4（%5）；%6");
inline const QString kHistoryPointError = QStringLiteral("%1 %RH %2");
inline const QString kHistoryNoPoints = QStringLiteral("未测得");
inline const QString kHistoryWritten = QStringLiteral("已写入");
inline const QString kHistoryKept = QStringLiteral("未调整");
inline const QString kHistoryFailed = QStringLiteral("不合格（%1）");
inline const QString kHistoryCertificate = QStringLiteral("；证书 %1");
// By this rule an error left at 0.10 and later found at 0.40 has drifted 0.30; over 73 days that
// is about 1.50 a year.
inline const QString kHistoryDriftRule =
    QStringLiteral("漂移（本次校准前误差 − 上次校准后误差，按年折算）：");
inline const QString kHistoryDriftStep = QStringLiteral("%1 → %2（%3 天）：%4");
inline const QString kHistoryDriftItem = QStringLiteral("%1 %RH %2（%3 %RH/年）");
// The form without a yearly figure, for two calibrations less than a day apart, where dividing by
// the time would magnify a small change enormously.
inline const QString kHistoryDriftItemNoTime = QStringLiteral("%1 %RH %2");
inline const QString kHistoryDriftOverall = QStringLiteral("首次到末次（%1 天）：%2");
inline const QString kHistoryDriftTooSoon = QStringLiteral("（间隔不足一天，不按年折算）");
inline const QString kHistoryNoCommonPoint = QStringLiteral("与上次没有相同的校准点");
inline const QString kHistoryOneCalibration =
    QStringLiteral("只有一次校准：没有漂移可算（至少要两次）");
inline const QString kHistoryUnknownUnit = QStringLiteral("记录文件“%1”中没有单元“%2”的校准记录");
inline const QString kHistoryRefused = QStringLiteral("记录文件已被改动，不列出校准历史：%1");
inline const QString kHistoryNeedsUnit = QStringLiteral("report history 需要单元编号和记录文件");

// The rack's column of the last calibration.
inline const QString kRackColumnLastCalibration = QStringLiteral("上次校准");
// One marker pair for a narrow cell; the tooltip text below carries the unit and the full errors.
inline const QString kRackLastCalibration = QStringLiteral("%1 %2");
inline const QString kRackLastCalibrationTip =
    QStringLiteral("上次校准：%1，单元 %2，校准前误差：%3；%4");
// One figure stands for all points: of errors -0.90 and 0.40, the one with the larger absolute
// value, -0.90, is meant.
inline const QString kRackLastCalibrationHeaderTip =
    QStringLiteral("各站上次校准的日期与校准前误差（各点中绝对值最大者），取自 %1");
inline const QString kRackNoUnitId = QStringLiteral("（无编号）");

} // namespace commission::cal::texts
