// What the line's owner tells the operator: who holds the line, the box that refuses another
// master, and the names of the masters as the boxes and the status line show them.
#pragma once

#include <QString>

namespace line::texts {

// The box that refuses a master while another holds the line.
inline const QString kHeld = QStringLiteral("线路正被「%1」使用，请等它结束后再试。");
// The status line while a master other than the window's own requests holds the line.
inline const QString kHeldNote = QStringLiteral("线路正被「%1」使用");
inline const QString kSkippedTicks = QStringLiteral("，主窗口的循环已跳过 %1 次");

// The window's sending actions.
inline const QString kSingleRead = QStringLiteral("单次");
inline const QString kCycle = QStringLiteral("循环");
inline const QString kWriteRow = QStringLiteral("设置");
inline const QString kReadAddress = QStringLiteral("读地址");
inline const QString kChangeAddress = QStringLiteral("改地址");
inline const QString kDeviceInfo = QStringLiteral("读设备信息");

// The commissioning sequences.
inline const QString kSequence = QStringLiteral("调试");
inline const QString kFind = QStringLiteral("搜索设备");
inline const QString kSaveParameters = QStringLiteral("保存参数");
inline const QString kWriteAll = QStringLiteral("全部写入");
inline const QString kVerify = QStringLiteral("校验参数");
inline const QString kRow = QStringLiteral("连续调试");
inline const QString kRack = QStringLiteral("多站巡检");
inline const QString kRackScan = QStringLiteral("查找全部");
inline const QString kCalibration = QStringLiteral("校准");

} // namespace line::texts
