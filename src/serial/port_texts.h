// Every text that the choice of serial devices shows in the window: the port list's context menu
// and tooltips, and the device dialog.
#pragma once

#include <QString>

namespace porttext {

// Context menu of the port list.
inline const QString kChooseDevice = QStringLiteral("选择设备…");

// Tooltip of a port entry.
inline const QString kPresent = QStringLiteral("设备存在");
inline const QString kMissing = QStringLiteral("设备不存在");
inline const QString kFromVariable = QStringLiteral("来源：环境变量 %1");
inline const QString kFromSaved = QStringLiteral("来源：已保存的选择");
inline const QString kFromThisRun = QStringLiteral("来源：本次运行的选择（伪终端，不保存）");
inline const QString kNotSerial = QStringLiteral("不是串口设备");
inline const QString kNetworkDevice = QStringLiteral("网络设备（连接时才知道是否在线）");
inline const QString kFromDetected = QStringLiteral("来源：检测到的第 %1 个设备");
inline const QString kFromDefault = QStringLiteral("来源：默认");

// On standard error when a device cannot be opened: not this user's, or no serial device.
inline const QString kPermissionAdvice =
    QStringLiteral("qx39m06：%1：没有权限。要使用串口设备，请把自己加入 dialout 组"
                   "（sudo usermod -aG dialout $USER），然后重新登录。");
inline const QString kNotSerialAdvice = QStringLiteral("qx39m06：%1：不是串口设备");

// What --list-ports prints.
inline const QString kListIntro = QStringLiteral(
    "每个 COM 名称对应的设备（依次取：环境变量 QX39M06_COMn、已保存的选择、检测到的第 n 个设备、\n"
    "/dev/ttyS<n-1>）；网络上的设备服务器写作 tcp://主机:端口（RTU 帧）或 mbtcp://主机:端口\n"
    "（MODBUS TCP 网关）：\n\n");
inline const QString kListPort = QStringLiteral("端口");
inline const QString kListDevice = QStringLiteral("设备");
inline const QString kListSource = QStringLiteral("来源");
inline const QString kListPresent = QStringLiteral("存在");
inline const QString kListYes = QStringLiteral("是");
inline const QString kListNo = QStringLiteral("否");
inline const QString kListNetwork = QStringLiteral("网络设备");
inline const QString kListNoneDetected = QStringLiteral("\n检测到的串口设备：无\n");
inline const QString kListDetected =
    QStringLiteral("\n检测到的串口设备（COM1、COM2……依此顺序对应）：\n\n");
inline const QString kListAccess = QStringLiteral("访问");
inline const QString kListAccessOk = QStringLiteral("可以");
inline const QString kListAccessDenied = QStringLiteral("无权限");
inline const QString kListDenied =
    QStringLiteral("\n无权访问：请执行 sudo usermod -aG dialout $USER 把自己加入 dialout 组，"
                   "然后重新登录。\n");
// Where a mapping comes from, in the listing's 来源 column.
inline const QString kSourceVariable = QStringLiteral("环境变量");
inline const QString kSourceThisRun = QStringLiteral("本次运行");
inline const QString kSourceSaved = QStringLiteral("已保存");
inline const QString kSourceDetected = QStringLiteral("检测到");
inline const QString kSourceDefault = QStringLiteral("默认");

// Beside a device this user may not open.
inline const QString kNoPermission =
    QStringLiteral("无权打开此设备：请执行 sudo usermod -aG dialout $USER，然后重新登录");

// The device dialog.
inline const QString kDialogTitle = QStringLiteral("选择 %1 的设备");
inline const QString kColumnDevice = QStringLiteral("设备");
inline const QString kColumnStablePath = QStringLiteral("固定路径");
inline const QString kColumnDescription = QStringLiteral("描述");
inline const QString kColumnManufacturer = QStringLiteral("制造商");
inline const QString kColumnSerialNumber = QStringLiteral("序列号");
inline const QString kColumnVidPid = QStringLiteral("VID:PID");
inline const QString kColumnNote = QStringLiteral("备注");
inline const QString kMappedTo = QStringLiteral("当前为 %1");
inline const QString kNoneDetected = QStringLiteral("未检测到串口设备");
inline const QString kPathLabel = QStringLiteral("设备路径：");
inline const QString kRefresh = QStringLiteral("刷新");
inline const QString kOk = QStringLiteral("确定");
inline const QString kCancel = QStringLiteral("取消");

// Why a path is refused; nothing is saved.
inline const QString kPathEmpty = QStringLiteral("请输入设备路径");
inline const QString kPathMissing = QStringLiteral("设备不存在：%1");
inline const QString kPathNotSerial = QStringLiteral("不是串口设备：%1");
inline const QString kPathBadAddress =
    QStringLiteral("网络地址无效：%1（应为 tcp://主机:端口 或 mbtcp://主机:端口）");
inline const QString kSaveFailed = QStringLiteral("无法保存设备选择：%1");

// Notes in the device dialog.
inline const QString kThisRunOnly =
    QStringLiteral("伪终端（/dev/pts/*）的编号会被其他程序重新使用：此选择只在本次运行中有效，不会保存。");
inline const QString kVariableOverrides =
    QStringLiteral("环境变量 %1=%2 决定了 %3 的设备：此处的选择从下次不带该变量启动时起生效。");

} // namespace porttext
