// Bad operator input, as one table: every field that a button reads, with the texts an operator
// (or a paste) can put there and the values just inside and outside each bound. Each row gives
// the exact box, or the exact frame (or poll interval) when the text is accepted; nothing is sent
// when it is refused.

#include "window_bench.h"

#include <QtTest>

// Types one text into one field of a fresh window, clicks the button that reads it, and checks
// what that click caused. QtTest calls fieldTexts_data() once to build the table and then
// fieldTexts() once per row, so rows share no window, timer or captured output. A row names its
// field by a string key, which fieldTexts() turns into an edit and a button. In each row exactly
// one of box, frame and interval is set, and that choice selects the checks. A new field therefore
// needs rows in the table and a key in the lookup.
class OperatorInputTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs this slot with fieldTexts() by the _data suffix. Renaming one without the other
    // leaves the test without its table, and the QFETCH calls then find no data.
    void fieldTexts_data();
    // A failed check ends the current row only: the QtTest macros return from the slot, and the
    // next row starts it again.
    void fieldTexts();
};

// Rows come in blocks by field: first malformed texts, then numbers that strain a double or a long
// string, then "bound" rows around the field's own limits. The same text can be accepted in one
// block and refused in the next: -0 is a valid station but no valid function code. A row copied to
// another field needs its result worked out afresh.
void OperatorInputTest::fieldTexts_data()
{
    // Holds a key for the lookup in fieldTexts(), not simply a widget: "txtStationID" and
    // "txtStationID/info" stand for the same edit read by two different buttons. The spelling has
    // to match the lookup exactly.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // Empty means that the row expects acceptance. Otherwise it is the whole text of the single
    // box, compared character by character, punctuation included.
    QTest::addColumn<QString>("box");
    // Bytes in hex in Modbus RTU order, the CRC last with its low byte first. 01 03 00 00 00 0F 05
    // CE asks station 1 for 15 registers from address 0, and its CRC is 0xCE05. Changing one of
    // the earlier bytes changes the last two as well, so an expected frame can't be edited in one
    // place only.
    QTest::addColumn<QString>("frame");
    // Milliseconds, and 0 where no running timer is expected. The 0 is free for this use because
    // the smallest accepted interval is 50.
    QTest::addColumn<int>("interval");

    // clang-format off
    QTest::newRow("txtStationID: empty") << QStringLiteral("txtStationID") << QString("") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Spaces must not be read as 0, which this field would accept and send.
    QTest::newRow("txtStationID: blanks") << QStringLiteral("txtStationID") << QString("  ") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID: letters") << QStringLiteral("txtStationID") << QString("abc") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // The whole text has to be a number. Reading just the leading digits would give 12, a valid
    // station, and a frame would go out to it.
    QTest::newRow("txtStationID: digits then letter") << QStringLiteral("txtStationID") << QString("12a") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // As hex this would be 16, and 0 if reading stopped at the x. Either lies within 0 to 255, so
    // the box appears only if the notation itself is refused.
    QTest::newRow("txtStationID: hex") << QStringLiteral("txtStationID") << QString("0x10") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // The comma is taken neither as a decimal sign, which would give 1.5 and station 1, nor as a
    // separator to be dropped, which would give 15.
    QTest::newRow("txtStationID: decimal comma") << QStringLiteral("txtStationID") << QString("1,5") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Well formed, but beyond the largest double, about 1.8e308. This field has one box for bad
    // syntax and bad range alike; fields further down have two and must tell these cases apart.
    QTest::newRow("txtStationID: too large for a double") << QStringLiteral("txtStationID") << QString("1e400") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID: inf") << QStringLiteral("txtStationID") << QString("inf") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // NaN compares false with any limit. A test such as value < 0 || value > 255 would let it
    // through, so it has to be caught in another way.
    QTest::newRow("txtStationID: nan") << QStringLiteral("txtStationID") << QString("nan") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // These code points are the fullwidth forms of 1 and 2, which an East Asian input method can
    // produce. They look like 12 but aren't ASCII digits, and they are refused, not converted.
    QTest::newRow("txtStationID: fullwidth digits") << QStringLiteral("txtStationID") << QString("\uFF11\uFF12") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // A 1 and 9999 zeros, that is 1e9999: it overflows by its digits and not by an exponent, and
    // has to end like 1e400.
    QTest::newRow("txtStationID: 10000 characters, too large") << QStringLiteral("txtStationID") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Below the smallest positive double, so it counts as 0 and not as an error. Station 0 is in
    // range, hence the first byte 00. Overflow and underflow are treated differently although
    // neither value fits a double.
    QTest::newRow("txtStationID: too small for a double") << QStringLiteral("txtStationID") << QString("1e-400") << QStringLiteral("") << QStringLiteral("00 03 00 00 00 0F 04 1F") << 0;
    // Negative zero equals 0 in a floating-point comparison, so it passes the lower limit, and no
    // trace of the sign may reach the frame.
    QTest::newRow("txtStationID: minus zero") << QStringLiteral("txtStationID") << QString("-0") << QStringLiteral("") << QStringLiteral("00 03 00 00 00 0F 04 1F") << 0;
    // 9999 zeros and a 5 make the value 5, so length alone is no ground for refusal. If the text
    // were cut short anywhere on the way, the final 5 would be lost and the frame would start with
    // 00 instead of 05.
    QTest::newRow("txtStationID: 10000 characters, 5") << QStringLiteral("txtStationID") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("05 03 00 00 00 0F 04 4A") << 0;
    QTest::newRow("txtStationID: bound 255") << QStringLiteral("txtStationID") << QString("255") << QStringLiteral("") << QStringLiteral("FF 03 00 00 00 0F 10 10") << 0;
    // The fraction is cut off and not rounded: 255.9 goes out as FF. Rounding would make it 256,
    // which is refused two rows further down.
    QTest::newRow("txtStationID: bound 255.9") << QStringLiteral("txtStationID") << QString("255.9") << QStringLiteral("") << QStringLiteral("FF 03 00 00 00 0F 10 10") << 0;
    QTest::newRow("txtStationID: bound 0") << QStringLiteral("txtStationID") << QString("0") << QStringLiteral("") << QStringLiteral("00 03 00 00 00 0F 04 1F") << 0;
    QTest::newRow("txtStationID: bound 256") << QStringLiteral("txtStationID") << QString("256") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Cutting the fraction first would leave a valid 0, so the sign has to count before the
    // fraction is dropped. The txtStationID/info block reads the same edit by another rule and
    // accepts this text.
    QTest::newRow("txtStationID: bound -0.5") << QStringLiteral("txtStationID") << QString("-0.5") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Function codes 1 to 4 are accepted, and here the value is rounded, not cut. The limits apply
    // to the rounded value, which the four fractional bounds at the end of the block pin down.
    QTest::newRow("txtFunID: empty") << QStringLiteral("txtFunID") << QString("") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: blanks") << QStringLiteral("txtFunID") << QString("  ") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: letters") << QStringLiteral("txtFunID") << QString("abc") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: digits then letter") << QStringLiteral("txtFunID") << QString("12a") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: hex") << QStringLiteral("txtFunID") << QString("0x10") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: decimal comma") << QStringLiteral("txtFunID") << QString("1,5") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: too large for a double") << QStringLiteral("txtFunID") << QString("1e400") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: inf") << QStringLiteral("txtFunID") << QString("inf") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: nan") << QStringLiteral("txtFunID") << QString("nan") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: fullwidth digits") << QStringLiteral("txtFunID") << QString("\uFF11\uFF12") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: 10000 characters, too large") << QStringLiteral("txtFunID") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    // Underflow gives 0 as in the station block, but 0 is below the lowest function code, so the
    // result is a box and not a frame. The same holds for minus zero.
    QTest::newRow("txtFunID: too small for a double") << QStringLiteral("txtFunID") << QString("1e-400") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: minus zero") << QStringLiteral("txtFunID") << QString("-0") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    // Refused for its value and not for its length: it reads as 5, one above the highest accepted
    // code.
    QTest::newRow("txtFunID: 10000 characters, 5") << QStringLiteral("txtFunID") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: bound 1") << QStringLiteral("txtFunID") << QString("1") << QStringLiteral("") << QStringLiteral("01 01 00 00 00 0F 7C 0E") << 0;
    // Rounds up to 1 and is just inside. Cutting the fraction would give 0 and a box.
    QTest::newRow("txtFunID: bound 0.51") << QStringLiteral("txtFunID") << QString("0.51") << QStringLiteral("") << QStringLiteral("01 01 00 00 00 0F 7C 0E") << 0;
    QTest::newRow("txtFunID: bound 4") << QStringLiteral("txtFunID") << QString("4") << QStringLiteral("") << QStringLiteral("01 04 00 00 00 0F B0 0E") << 0;
    // A half goes to the even neighbour, so 4.5 becomes 4 and passes. Rounding halves upward, as
    // qRound() does, would give 5 and a box.
    QTest::newRow("txtFunID: bound 4.5") << QStringLiteral("txtFunID") << QString("4.5") << QStringLiteral("") << QStringLiteral("01 04 00 00 00 0F B0 0E") << 0;
    // Halfway between 0 and 1, so the even neighbour is 0, which is out of range. With 4.5 this
    // row fixes the rule for halves from both ends.
    QTest::newRow("txtFunID: bound 0.5") << QStringLiteral("txtFunID") << QString("0.5") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    // Just past the half, so it rounds to 5 and is refused.
    QTest::newRow("txtFunID: bound 4.51") << QStringLiteral("txtFunID") << QString("4.51") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtFunID: bound 5") << QStringLiteral("txtFunID") << QString("5") << QStringLiteral("你输入的功能码格式有误!") << QStringLiteral("") << 0;
    // The start address stays within 0 to 255 although the frame has two bytes for it, so the high
    // byte is 00 in the accepted rows of this block.
    QTest::newRow("txtStartID: empty") << QStringLiteral("txtStartID") << QString("") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: blanks") << QStringLiteral("txtStartID") << QString("  ") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: letters") << QStringLiteral("txtStartID") << QString("abc") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: digits then letter") << QStringLiteral("txtStartID") << QString("12a") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: hex") << QStringLiteral("txtStartID") << QString("0x10") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: decimal comma") << QStringLiteral("txtStartID") << QString("1,5") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: too large for a double") << QStringLiteral("txtStartID") << QString("1e400") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: inf") << QStringLiteral("txtStartID") << QString("inf") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: nan") << QStringLiteral("txtStartID") << QString("nan") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: fullwidth digits") << QStringLiteral("txtStartID") << QString("\uFF11\uFF12") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStartID: 10000 characters, too large") << QStringLiteral("txtStartID") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    // A start of 0 is also what the frames of the other read rows carry, so this one equals the
    // read with untouched fields: station 1, function 3, address 0, 15 registers.
    QTest::newRow("txtStartID: too small for a double") << QStringLiteral("txtStartID") << QString("1e-400") << QStringLiteral("") << QStringLiteral("01 03 00 00 00 0F 05 CE") << 0;
    QTest::newRow("txtStartID: minus zero") << QStringLiteral("txtStartID") << QString("-0") << QStringLiteral("") << QStringLiteral("01 03 00 00 00 0F 05 CE") << 0;
    // The 5 has to land in the fourth byte, the low half of the address, while station and count
    // keep their usual values.
    QTest::newRow("txtStartID: 10000 characters, 5") << QStringLiteral("txtStartID") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("01 03 00 05 00 0F 15 CF") << 0;
    QTest::newRow("txtStartID: bound 255") << QStringLiteral("txtStartID") << QString("255") << QStringLiteral("") << QStringLiteral("01 03 00 FF 00 0F 35 FE") << 0;
    // Cut to 255 like the station. Rounding would give 256 and turn this row into a refusal.
    QTest::newRow("txtStartID: bound 255.99") << QStringLiteral("txtStartID") << QString("255.99") << QStringLiteral("") << QStringLiteral("01 03 00 FF 00 0F 35 FE") << 0;
    QTest::newRow("txtStartID: bound 256") << QStringLiteral("txtStartID") << QString("256") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    // Truncating toward zero before the limit is tested would turn this into a valid 0 and read
    // from the first address.
    QTest::newRow("txtStartID: bound -0.01") << QStringLiteral("txtStartID") << QString("-0.01") << QStringLiteral("你输入的起始地址格式有误!") << QStringLiteral("") << 0;
    // Two boxes exist for this field. Text that isn't a number gets the short one; a number
    // outside 1 to 15 gets the longer one that names the range. The rows of this block depend on
    // that split.
    QTest::newRow("txtDataLength: empty") << QStringLiteral("txtDataLength") << QString("") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: blanks") << QStringLiteral("txtDataLength") << QString("  ") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: letters") << QStringLiteral("txtDataLength") << QString("abc") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: digits then letter") << QStringLiteral("txtDataLength") << QString("12a") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: hex") << QStringLiteral("txtDataLength") << QString("0x10") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: decimal comma") << QStringLiteral("txtDataLength") << QString("1,5") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: too large for a double") << QStringLiteral("txtDataLength") << QString("1e400") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: too large, negative") << QStringLiteral("txtDataLength") << QString("-1e400") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    // The word gets the format box although 1e400 gets the range box, and both convert to
    // infinity. The converted value alone therefore can't decide which box is due.
    QTest::newRow("txtDataLength: inf") << QStringLiteral("txtDataLength") << QString("inf") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: nan") << QStringLiteral("txtDataLength") << QString("nan") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: fullwidth digits") << QStringLiteral("txtDataLength") << QString("\uFF11\uFF12") << QStringLiteral("你输入的数据长度格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: 10000 characters, too large") << QStringLiteral("txtDataLength") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    // Underflow counts as the number 0, which is below 1: a range error, not a format error.
    QTest::newRow("txtDataLength: too small for a double") << QStringLiteral("txtDataLength") << QString("1e-400") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: minus zero") << QStringLiteral("txtDataLength") << QString("-0") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    // The accepted value appears in the fifth and sixth bytes, 00 05, with the address before it
    // left at 0.
    QTest::newRow("txtDataLength: 10000 characters, 5") << QStringLiteral("txtDataLength") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("01 03 00 00 00 05 85 C9") << 0;
    QTest::newRow("txtDataLength: bound 1") << QStringLiteral("txtDataLength") << QString("1") << QStringLiteral("") << QStringLiteral("01 03 00 00 00 01 84 0A") << 0;
    // Cut to 15, so the frame equals the one for a length of 15. Rounding would give 16 and the
    // range box.
    QTest::newRow("txtDataLength: bound 15.99") << QStringLiteral("txtDataLength") << QString("15.99") << QStringLiteral("") << QStringLiteral("01 03 00 00 00 0F 05 CE") << 0;
    // Cutting leaves 0, which is refused, while rounding would give a valid 1. Together with 15.99
    // this fails at either end if the field begins to round.
    QTest::newRow("txtDataLength: bound 0.99") << QStringLiteral("txtDataLength") << QString("0.99") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    QTest::newRow("txtDataLength: bound 16") << QStringLiteral("txtDataLength") << QString("16") << QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-15!") << QStringLiteral("") << 0;
    // The button of this block starts a timer and sends nothing by itself at the click. Accepted
    // rows therefore leave the frame empty and give an interval.
    QTest::newRow("txtTimerSet: empty") << QStringLiteral("txtTimerSet") << QString("") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: blanks") << QStringLiteral("txtTimerSet") << QString("  ") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: letters") << QStringLiteral("txtTimerSet") << QString("abc") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: digits then letter") << QStringLiteral("txtTimerSet") << QString("12a") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: hex") << QStringLiteral("txtTimerSet") << QString("0x10") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: decimal comma") << QStringLiteral("txtTimerSet") << QString("1,5") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    // A well-formed number out of range gets a different text from the rows above, down to its
    // figures. The comparison is exact, so the two strings can't be swapped or merged.
    QTest::newRow("txtTimerSet: too large for a double") << QStringLiteral("txtTimerSet") << QString("1e400") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: too large, negative") << QStringLiteral("txtTimerSet") << QString("-1e400") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: inf") << QStringLiteral("txtTimerSet") << QString("inf") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: nan") << QStringLiteral("txtTimerSet") << QString("nan") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: fullwidth digits") << QStringLiteral("txtTimerSet") << QString("\uFF11\uFF12") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: 10000 characters, too large") << QStringLiteral("txtTimerSet") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: too small for a double") << QStringLiteral("txtTimerSet") << QString("1e-400") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: minus zero") << QStringLiteral("txtTimerSet") << QString("-0") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    // Reads as 5, a proper number but below 50, hence the range box.
    QTest::newRow("txtTimerSet: 10000 characters, 5") << QStringLiteral("txtTimerSet") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    // The lower limit is inclusive: 50 is taken as it stands and becomes the interval.
    QTest::newRow("txtTimerSet: bound 50") << QStringLiteral("txtTimerSet") << QString("50") << QStringLiteral("") << QStringLiteral("") << 50;
    QTest::newRow("txtTimerSet: bound 60000") << QStringLiteral("txtTimerSet") << QString("60000") << QStringLiteral("") << QStringLiteral("") << 60000;
    // The interval is rounded with halves going to the even neighbour, so 60000.5 becomes 60000
    // and not 60001.
    QTest::newRow("txtTimerSet: bound 60000.5") << QStringLiteral("txtTimerSet") << QString("60000.5") << QStringLiteral("") << QStringLiteral("") << 60000;
    // 60000.99 gets past the upper limit and is then rounded to 60001, while a typed 60001 is
    // refused. The limit is not tested on the rounded interval, so doing the rounding first would
    // change this row into a box.
    QTest::newRow("txtTimerSet: bound 60000.99") << QStringLiteral("txtTimerSet") << QString("60000.99") << QStringLiteral("") << QStringLiteral("") << 60001;
    // Rounding first would give 50 and accept it; the limit sees the value before it is rounded.
    QTest::newRow("txtTimerSet: bound 49.99") << QStringLiteral("txtTimerSet") << QString("49.99") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    QTest::newRow("txtTimerSet: bound 60001") << QStringLiteral("txtTimerSet") << QString("60001") << QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!") << QStringLiteral("") << 0;
    // This value is sent as a signed 16-bit number of hundredths, written by function 06 to
    // address 0A00. The accepted rows of the block differ just in the data bytes and the CRC.
    QTest::newRow("txtValue(3): empty") << QStringLiteral("txtValue(3)") << QString("") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): blanks") << QStringLiteral("txtValue(3)") << QString("  ") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): letters") << QStringLiteral("txtValue(3)") << QString("abc") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): digits then letter") << QStringLiteral("txtValue(3)") << QString("12a") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): hex") << QStringLiteral("txtValue(3)") << QString("0x10") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): decimal comma") << QStringLiteral("txtValue(3)") << QString("1,5") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    // As with the length, overflow is a range error. It has to be recognised before the value is
    // multiplied by 100 and reduced to two bytes, where the excess could no longer be seen.
    QTest::newRow("txtValue(3): too large for a double") << QStringLiteral("txtValue(3)") << QString("1e400") << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): too large, negative") << QStringLiteral("txtValue(3)") << QString("-1e400") << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): inf") << QStringLiteral("txtValue(3)") << QString("inf") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): nan") << QStringLiteral("txtValue(3)") << QString("nan") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): fullwidth digits") << QStringLiteral("txtValue(3)") << QString("\uFF11\uFF12") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(3): 10000 characters, too large") << QStringLiteral("txtValue(3)") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    // Counts as 0 and is sent, since 0 lies inside this range. The same text gives a box for the
    // length and the timer.
    QTest::newRow("txtValue(3): too small for a double") << QStringLiteral("txtValue(3)") << QString("1e-400") << QStringLiteral("") << QStringLiteral("01 06 0A 00 00 00 8A 12") << 0;
    QTest::newRow("txtValue(3): minus zero") << QStringLiteral("txtValue(3)") << QString("-0") << QStringLiteral("") << QStringLiteral("01 06 0A 00 00 00 8A 12") << 0;
    // Shows the scale: 5 x 100 = 500 = 0x01F4, so the data bytes are 01 F4.
    QTest::newRow("txtValue(3): 10000 characters, 5") << QStringLiteral("txtValue(3)") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("01 06 0A 00 01 F4 8A 05") << 0;
    // 327.68 x 100 = 32768 = 0x8000, one more than a signed 16-bit integer can hold. The product
    // needs a wider type until it is split into bytes.
    QTest::newRow("txtValue(3): bound 327.68") << QStringLiteral("txtValue(3)") << QString("327.68") << QStringLiteral("") << QStringLiteral("01 06 0A 00 80 00 EB D2") << 0;
    // -327.67 x 100 = -32767, and in two's complement 65536 - 32767 = 32769 = 0x8001.
    QTest::newRow("txtValue(3): bound -327.67") << QStringLiteral("txtValue(3)") << QString("-327.67") << QStringLiteral("") << QStringLiteral("01 06 0A 00 80 01 2A 12") << 0;
    // The smallest negative step, -1 hundredth, goes out as FF FF. The start address refuses this
    // same text.
    QTest::newRow("txtValue(3): bound -0.01") << QStringLiteral("txtValue(3)") << QString("-0.01") << QStringLiteral("") << QStringLiteral("01 06 0A 00 FF FF 8B A2") << 0;
    QTest::newRow("txtValue(3): bound 327.69") << QStringLiteral("txtValue(3)") << QString("327.69") << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    // This would give -32768, whose two bytes are 80 00, the same as for 327.68. Refusing it keeps
    // the two ends of the range apart on the wire.
    QTest::newRow("txtValue(3): bound -327.68") << QStringLiteral("txtValue(3)") << QString("-327.68") << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    // Fits a double but not a float, whose largest value is about 3.4e38. A step through float
    // must therefore not lose the range error or end in some other box.
    QTest::newRow("txtValue(3): bound 1e39") << QStringLiteral("txtValue(3)") << QString("1e39") << QStringLiteral("你输入的值有误，正确的值范围为-327.67到327.68!") << QStringLiteral("") << 0;
    // Accepts 0 to 2 and writes to address 0A08. The box for text that isn't a number is the same
    // as for txtValue(3), but the range box has its own text.
    QTest::newRow("txtValue(7): empty") << QStringLiteral("txtValue(7)") << QString("") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): blanks") << QStringLiteral("txtValue(7)") << QString("  ") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): letters") << QStringLiteral("txtValue(7)") << QString("abc") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): digits then letter") << QStringLiteral("txtValue(7)") << QString("12a") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): hex") << QStringLiteral("txtValue(7)") << QString("0x10") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): decimal comma") << QStringLiteral("txtValue(7)") << QString("1,5") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): too large for a double") << QStringLiteral("txtValue(7)") << QString("1e400") << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): too large, negative") << QStringLiteral("txtValue(7)") << QString("-1e400") << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): inf") << QStringLiteral("txtValue(7)") << QString("inf") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): nan") << QStringLiteral("txtValue(7)") << QString("nan") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): fullwidth digits") << QStringLiteral("txtValue(7)") << QString("\uFF11\uFF12") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): 10000 characters, too large") << QStringLiteral("txtValue(7)") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(7): too small for a double") << QStringLiteral("txtValue(7)") << QString("1e-400") << QStringLiteral("") << QStringLiteral("01 06 0A 08 00 00 0B D0") << 0;
    QTest::newRow("txtValue(7): minus zero") << QStringLiteral("txtValue(7)") << QString("-0") << QStringLiteral("") << QStringLiteral("01 06 0A 08 00 00 0B D0") << 0;
    // Reads as 5, which txtValue(3) accepts but this range doesn't; only the value matters, not
    // the padding.
    QTest::newRow("txtValue(7): 10000 characters, 5") << QStringLiteral("txtValue(7)") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    // Sent as it is: 2 becomes 00 02. With the factor of 100 used for txtValue(3) it would be 00
    // C8.
    QTest::newRow("txtValue(7): bound 2") << QStringLiteral("txtValue(7)") << QString("2") << QStringLiteral("") << QStringLiteral("01 06 0A 08 00 02 8A 11") << 0;
    // Passes because -0.5 goes to the even neighbour 0, and 0 is what the frame carries.
    QTest::newRow("txtValue(7): bound -0.5") << QStringLiteral("txtValue(7)") << QString("-0.5") << QStringLiteral("") << QStringLiteral("01 06 0A 08 00 00 0B D0") << 0;
    // Rounding would make this a valid 2, so the upper limit applies to the value as typed. The
    // lower limit tolerates -0.5, which becomes 0. Using one rule for both ends would break either
    // this row or that one.
    QTest::newRow("txtValue(7): bound 2.0001") << QStringLiteral("txtValue(7)") << QString("2.0001") << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    // Just past the half, so it rounds to -1 and falls below the range.
    QTest::newRow("txtValue(7): bound -0.51") << QStringLiteral("txtValue(7)") << QString("-0.51") << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    // The negative partner of 1e39 in the txtValue(3) block: within a double, beyond a float, and
    // still a plain range error.
    QTest::newRow("txtValue(7): bound -1e39") << QStringLiteral("txtValue(7)") << QString("-1e39") << QStringLiteral("你输入的值有误，正确的值范围为0-2!") << QStringLiteral("") << 0;
    // Here the range box lists single values and not a span, so lying between the lowest and the
    // highest isn't enough.
    QTest::newRow("txtValue(8): empty") << QStringLiteral("txtValue(8)") << QString("") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): blanks") << QStringLiteral("txtValue(8)") << QString("  ") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): letters") << QStringLiteral("txtValue(8)") << QString("abc") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): digits then letter") << QStringLiteral("txtValue(8)") << QString("12a") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): hex") << QStringLiteral("txtValue(8)") << QString("0x10") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): decimal comma") << QStringLiteral("txtValue(8)") << QString("1,5") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): too large for a double") << QStringLiteral("txtValue(8)") << QString("1e400") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): too large, negative") << QStringLiteral("txtValue(8)") << QString("-1e400") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): inf") << QStringLiteral("txtValue(8)") << QString("inf") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): nan") << QStringLiteral("txtValue(8)") << QString("nan") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): fullwidth digits") << QStringLiteral("txtValue(8)") << QString("\uFF11\uFF12") << QStringLiteral("你输入的值有误，请输入0-9的数据，不能含字母！") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): 10000 characters, too large") << QStringLiteral("txtValue(8)") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    // A proper number, 0, but none of the listed ones, so the box with the list appears and not
    // the one about letters.
    QTest::newRow("txtValue(8): too small for a double") << QStringLiteral("txtValue(8)") << QString("1e-400") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): minus zero") << QStringLiteral("txtValue(8)") << QString("-0") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): 10000 characters, 5") << QStringLiteral("txtValue(8)") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    // The match is made on the number and not on the text, or the leading zeros would miss 9600.
    // 9600 = 0x2580 gives the data bytes 25 80.
    QTest::newRow("txtValue(8): leading zeros") << QStringLiteral("txtValue(8)") << QString("009600") << QStringLiteral("") << QStringLiteral("01 06 0A 0A 25 80 B1 20") << 0;
    // 2400 = 0x0960, sent unscaled to address 0A0A.
    QTest::newRow("txtValue(8): bound 2400") << QStringLiteral("txtValue(8)") << QString("2400") << QStringLiteral("") << QStringLiteral("01 06 0A 0A 09 60 AC 68") << 0;
    // 38400 = 0x9600 is above 32767, so it fits the two data bytes only as an unsigned number. A
    // conversion limited to the signed range would fail at this row.
    QTest::newRow("txtValue(8): bound 38400") << QStringLiteral("txtValue(8)") << QString("38400") << QStringLiteral("") << QStringLiteral("01 06 0A 0A 96 00 C5 B0") << 0;
    // Cutting the fraction, or rounding the half to even, would give a listed 38400. The value has
    // to match before any such step.
    QTest::newRow("txtValue(8): bound 38400.5") << QStringLiteral("txtValue(8)") << QString("38400.5") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    QTest::newRow("txtValue(8): bound 2399") << QStringLiteral("txtValue(8)") << QString("2399") << QStringLiteral("你输入的值有误，正确的值范围为2400,4800,9600,19200或38400!") << QStringLiteral("") << 0;
    // The frame carries the old address in its first byte and the new one in its data. This block
    // varies the first byte, while the data stay 00 01 from the other field.
    QTest::newRow("txtSetID(0): empty") << QStringLiteral("txtSetID(0)") << QString("") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): blanks") << QStringLiteral("txtSetID(0)") << QString("  ") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): letters") << QStringLiteral("txtSetID(0)") << QString("abc") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): digits then letter") << QStringLiteral("txtSetID(0)") << QString("12a") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): hex") << QStringLiteral("txtSetID(0)") << QString("0x10") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): decimal comma") << QStringLiteral("txtSetID(0)") << QString("1,5") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    // The range box of this field has no exclamation mark at its end, unlike its format box. The
    // next block needs both endings.
    QTest::newRow("txtSetID(0): too large for a double") << QStringLiteral("txtSetID(0)") << QString("1e400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): too large, negative") << QStringLiteral("txtSetID(0)") << QString("-1e400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): inf") << QStringLiteral("txtSetID(0)") << QString("inf") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): nan") << QStringLiteral("txtSetID(0)") << QString("nan") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): fullwidth digits") << QStringLiteral("txtSetID(0)") << QString("\uFF11\uFF12") << QStringLiteral("你输入的原设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): 10000 characters, too large") << QStringLiteral("txtSetID(0)") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): too small for a double") << QStringLiteral("txtSetID(0)") << QString("1e-400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): minus zero") << QStringLiteral("txtSetID(0)") << QString("-0") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    // The 5 becomes the station byte at the front, and the new address behind it is still 1.
    QTest::newRow("txtSetID(0): 10000 characters, 5") << QStringLiteral("txtSetID(0)") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("05 06 0B 00 00 01 4B AA") << 0;
    QTest::newRow("txtSetID(0): bound 1") << QStringLiteral("txtSetID(0)") << QString("1") << QStringLiteral("") << QStringLiteral("01 06 0B 00 00 01 4A 2E") << 0;
    // Cut to 255 and sent as FF, so the accepted upper end is the highest value of the station
    // byte.
    QTest::newRow("txtSetID(0): bound 255.9") << QStringLiteral("txtSetID(0)") << QString("255.9") << QStringLiteral("") << QStringLiteral("FF 06 0B 00 00 01 5F F0") << 0;
    // Cut to 0 and refused; rounding would give a valid 1.
    QTest::newRow("txtSetID(0): bound 0.99") << QStringLiteral("txtSetID(0)") << QString("0.99") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): bound 256") << QStringLiteral("txtSetID(0)") << QString("256") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(0): bound -1") << QStringLiteral("txtSetID(0)") << QString("-1") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    // Now the old address stays at 01 and the typed value shows up in the last data byte. A row
    // that fails with the two swapped points to the edits being mixed up.
    QTest::newRow("txtSetID(1): empty") << QStringLiteral("txtSetID(1)") << QString("") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): blanks") << QStringLiteral("txtSetID(1)") << QString("  ") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): letters") << QStringLiteral("txtSetID(1)") << QString("abc") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): digits then letter") << QStringLiteral("txtSetID(1)") << QString("12a") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): hex") << QStringLiteral("txtSetID(1)") << QString("0x10") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): decimal comma") << QStringLiteral("txtSetID(1)") << QString("1,5") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    // The two sides of this range have separate boxes: too high ends in an exclamation mark, too
    // low doesn't. The texts are otherwise equal, so the difference is easy to miss when a row is
    // changed.
    QTest::newRow("txtSetID(1): too large for a double") << QStringLiteral("txtSetID(1)") << QString("1e400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250!") << QStringLiteral("") << 0;
    // Overflow has to keep its sign to reach the right box. Negative infinity is below 1, so this
    // gets the text without the exclamation mark.
    QTest::newRow("txtSetID(1): too large, negative") << QStringLiteral("txtSetID(1)") << QString("-1e400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): inf") << QStringLiteral("txtSetID(1)") << QString("inf") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): nan") << QStringLiteral("txtSetID(1)") << QString("nan") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): fullwidth digits") << QStringLiteral("txtSetID(1)") << QString("\uFF11\uFF12") << QStringLiteral("你输入的目标设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): 10000 characters, too large") << QStringLiteral("txtSetID(1)") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("请指定正确的设备地址，正确值范围为1-250!") << QStringLiteral("") << 0;
    // Counts as 0, which is on the low side, so the ending is the same as for -1.
    QTest::newRow("txtSetID(1): too small for a double") << QStringLiteral("txtSetID(1)") << QString("1e-400") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): minus zero") << QStringLiteral("txtSetID(1)") << QString("-0") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): 10000 characters, 5") << QStringLiteral("txtSetID(1)") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("01 06 0B 00 00 05 4B ED") << 0;
    QTest::newRow("txtSetID(1): bound 1") << QStringLiteral("txtSetID(1)") << QString("1") << QStringLiteral("") << QStringLiteral("01 06 0B 00 00 01 4A 2E") << 0;
    // Cut to 250 = 0xFA. Rounding would give 251, refused in the next row.
    QTest::newRow("txtSetID(1): bound 250.9") << QStringLiteral("txtSetID(1)") << QString("250.9") << QStringLiteral("") << QStringLiteral("01 06 0B 00 00 FA 0B AD") << 0;
    QTest::newRow("txtSetID(1): bound 251") << QStringLiteral("txtSetID(1)") << QString("251") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250!") << QStringLiteral("") << 0;
    // Half to even and cutting both give 0 here, so the low-side box is due under either rule.
    QTest::newRow("txtSetID(1): bound 0.5") << QStringLiteral("txtSetID(1)") << QString("0.5") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    QTest::newRow("txtSetID(1): bound -1") << QStringLiteral("txtSetID(1)") << QString("-1") << QStringLiteral("请指定正确的设备地址，正确值范围为1-250") << QStringLiteral("") << 0;
    // The same edit as in the first block, read by another button. The function byte is 26, the
    // four bytes after it stay 00 00 00 05, and fractions follow a different rule from that of
    // comDoOnce.
    QTest::newRow("txtStationID/info: empty") << QStringLiteral("txtStationID/info") << QString("") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: blanks") << QStringLiteral("txtStationID/info") << QString("  ") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: letters") << QStringLiteral("txtStationID/info") << QString("abc") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: digits then letter") << QStringLiteral("txtStationID/info") << QString("12a") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: hex") << QStringLiteral("txtStationID/info") << QString("0x10") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: decimal comma") << QStringLiteral("txtStationID/info") << QString("1,5") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: too large for a double") << QStringLiteral("txtStationID/info") << QString("1e400") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: inf") << QStringLiteral("txtStationID/info") << QString("inf") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: nan") << QStringLiteral("txtStationID/info") << QString("nan") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: fullwidth digits") << QStringLiteral("txtStationID/info") << QString("\uFF11\uFF12") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: 10000 characters, too large") << QStringLiteral("txtStationID/info") << QString(QString(1, QLatin1Char('1')) + QString(9999, QLatin1Char('0'))) << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    QTest::newRow("txtStationID/info: too small for a double") << QStringLiteral("txtStationID/info") << QString("1e-400") << QStringLiteral("") << QStringLiteral("00 26 00 00 00 05 C9 DF") << 0;
    QTest::newRow("txtStationID/info: minus zero") << QStringLiteral("txtStationID/info") << QString("-0") << QStringLiteral("") << QStringLiteral("00 26 00 00 00 05 C9 DF") << 0;
    QTest::newRow("txtStationID/info: 10000 characters, 5") << QStringLiteral("txtStationID/info") << QString(QString(9999, QLatin1Char('0')) + QLatin1Char('5')) << QStringLiteral("") << QStringLiteral("05 26 00 00 00 05 C9 8A") << 0;
    // Rounds down to 255. This can't tell rounding from cutting, but the row for 255.5 can.
    QTest::newRow("txtStationID/info: bound 255.4") << QStringLiteral("txtStationID/info") << QString("255.4") << QStringLiteral("") << QStringLiteral("FF 26 00 00 00 05 DD D0") << 0;
    // Goes to the even neighbour 0 and is sent, while comDoOnce answers the same text with a box.
    // Giving both buttons one shared reader would break one of the two blocks.
    QTest::newRow("txtStationID/info: bound -0.5") << QStringLiteral("txtStationID/info") << QString("-0.5") << QStringLiteral("") << QStringLiteral("00 26 00 00 00 05 C9 DF") << 0;
    // Halfway between 255 and 256, and 256 is the even one, so it is out of range. comDoOnce cuts
    // even 255.9 to 255.
    QTest::newRow("txtStationID/info: bound 255.5") << QStringLiteral("txtStationID/info") << QString("255.5") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // Rounds to -1, so the range test has to come after the rounding here.
    QTest::newRow("txtStationID/info: bound -0.51") << QStringLiteral("txtStationID/info") << QString("-0.51") << QStringLiteral("你输入的设备地址格式有误!") << QStringLiteral("") << 0;
    // clang-format on
}

// Fills the window with good values, overwrites one field with the row's text, clicks, and then
// takes the refused or the accepted path depending on box. Results are read straight after the
// click without waiting, so the handler's work must be finished when mouseClick() returns.
void OperatorInputTest::fieldTexts()
{
    // Name and type have to repeat the addColumn() calls. A mismatch isn't found by the compiler
    // but stops the test when it runs.
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, box);
    QFETCH(QString, frame);
    QFETCH(int, interval);

    // Built anew for each row, so boxes, sent frames and the timer start empty. As a local object
    // it is also torn down when a failing macro returns early.
    WindowBench b;
    // Refers to the window held by the bench, so it is valid only as long as b lives.
    frmMain& w = *b.w;
    // Every other field holds a good value.
    w.txtValue[3]->setText(QStringLiteral("80"));
    // 1 lies within 0 to 2, and 9600 below is one of the listed values, so neither field raises a
    // box of its own. They are set before the row's text goes in; afterwards they would overwrite
    // it.
    w.txtValue[7]->setText(QStringLiteral("1"));
    w.txtValue[8]->setText(QStringLiteral("9600"));

    // Ties each key to the edit that takes the text and the button that reads it. comDoOnce serves
    // four fields, and txtStationID appears twice with different buttons. The cmdSet index is
    // three below the txtValue index: 3 goes with 0, 7 with 4 and 8 with 5.
    const QHash<QString, std::pair<QLineEdit*, QPushButton*>> inputs = {
        {"txtStationID", {w.txtStationID, w.comDoOnce}},
        {"txtFunID", {w.txtFunID, w.comDoOnce}},
        {"txtStartID", {w.txtStartID, w.comDoOnce}},
        {"txtDataLength", {w.txtDataLength, w.comDoOnce}},
        {"txtTimerSet", {w.txtTimerSet, w.cmdOneM}},
        {"txtValue(3)", {w.txtValue[3], w.cmdSet[0]}},
        {"txtValue(7)", {w.txtValue[7], w.cmdSet[4]}},
        {"txtValue(8)", {w.txtValue[8], w.cmdSet[5]}},
        {"txtSetID(0)", {w.txtSetID[0], w.cmdChangeID}},
        {"txtSetID(1)", {w.txtSetID[1], w.cmdChangeID}},
        {"txtStationID/info", {w.txtStationID, w.Command2}},
    };
    // For an unknown key value() returns a default pair with two null pointers and adds nothing to
    // the table.
    const auto [edit, button] = inputs.value(field);
    // Ends the row on a misspelt key, before the null pointers would be used.
    QVERIFY(edit && button);
    // Replaces the whole content at once, as a paste over a selection would. A QLineEdit holds
    // 32767 characters by default, so the 10000-character texts go in uncut; a smaller maximum
    // would change their value.
    edit->setText(text);
    // The click passes through the button's own event handling. If the button were disabled,
    // nothing would happen and the row would fail for lack of its box, frame or timer.
    QTest::mouseClick(button, Qt::LeftButton);

    if (!box.isEmpty()) {
        // Compares the whole list, so a second box after the right one fails as well as a missing
        // one.
        QCOMPARE(b.boxes(), QStringList{box});
        QVERIFY(b.sent().isEmpty());
        // Checked for refused texts of all fields, not just the timer field: a refusal must not
        // leave polling switched on.
        QVERIFY(!w.Timer2.isActive());
        return;
    }
    // Joins the unexpected texts into the failure message, so the log shows which box came up.
    QVERIFY2(b.boxes().isEmpty(), qPrintable(b.boxes().join(QLatin1Char('|'))));
    // With the box ruled out, a nonzero interval marks a timer row, and anything else expects a
    // frame.
    if (interval) {
        QVERIFY(w.Timer2.isActive());
        // Tests the value after conversion, which is how 60000.99 is seen as 60001.
        QCOMPARE(w.Timer2.interval(), interval);
        QVERIFY(b.sent().isEmpty()); // the first read goes out at the first tick
    } else {
        // Exactly one frame, in the same spaced uppercase hex as the table. A frame sent twice
        // fails too.
        QCOMPARE(b.sent(), QStringList{frame});
    }
}

// Creates the application object before the first row; widgets can't exist without it. The include
// below is needed because the class with Q_OBJECT is defined in a .cpp file, so its moc output has
// to be compiled here.
QTEST_MAIN(OperatorInputTest)
#include "test_operator_input.moc"
