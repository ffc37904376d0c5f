// What the buttons that talk to the controller say to the operator.
#pragma once

#include <QString>

namespace msg {

// Covers two cases: text that is no number, and a number that does not fit a byte, such as 300. In
// a polled read it also pauses polling.
inline const QString kStationFormat = QStringLiteral("你输入的设备地址格式有误!");
inline const QString kFunctionFormat = QStringLiteral("你输入的功能码格式有误!");
inline const QString kLengthFormat = QStringLiteral("你输入的数据长度格式有误!");
inline const QString kStartFormat = QStringLiteral("你输入的起始地址格式有误!");
// Given at both ends: for a count above 15 and for one below 1.
inline const QString kLengthRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!");
inline const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
inline const QString kIntervalFormat =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
inline const QString kIntervalRange =
    QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");

inline const QString kValueDigits = QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！");
inline const QString kValueSignedRange =
    QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!");
inline const QString kValueModeRange = QStringLiteral("你输入的值有误，正确的值范围为0-2!");
inline const QString kValueBaudRates =
    QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!");

inline const QString kOldAddressFormat = QStringLiteral("你输入的原设备地址格式有误!");
inline const QString kNewAddressFormat = QStringLiteral("你输入的目标设备地址格式有误!");
// For a current address that is zero, negative or above 255, and a new one that is zero or
// negative. A new address of 251 or more gets the next text instead.
inline const QString kAddressRange = QStringLiteral("请指定正确的设备地址，正确值范围为1-250");
inline const QString kNewAddressAbove250 =
    QStringLiteral("请指定正确的设备地址，正确值范围为1-250!");

} // namespace msg
