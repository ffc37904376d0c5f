// Tables for the pure core: frames and CRC, hex texts, the number rules and the reply decoders.

#include "app/number_text.h"
#include "modbus/request_frame.h"
#include "monitor/line_judge.h"
#include "replies/decoders.h"
#include "serial/qt_serial_port_control.h"

#include <QtTest>
#include <limits>

// Checks the pure functions against fixed bytes, texts and numbers, with no port or window. Where
// a test has a partner ending in _data, Qt Test runs the partner first to fill a table, then calls
// the test once per row, and the test reads its columns with QFETCH. Frames are written as spaced
// hex, turned into bytes by one helper, and results come back as QString for comparison. The
// exchange tests at the end build their own frames, closing each with a computed CRC, and then
// check the Chinese text told for a row. The metatype declarations let the table columns carry
// types that Qt does not know by itself.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Blanks are dropped before decoding, so tables can keep the spaced form of a frame. The braces
// pick the vector's iterator-range constructor, and each char converts modulo 256, so "FA" arrives
// as 250 even where char is signed.
std::vector<std::uint8_t> bytes(const char* hex)
{
    const QByteArray raw = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return {raw.begin(), raw.end()};
}

// Gives both sides of a QCOMPARE the same type, and a failing row prints both texts.
QString str(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// Each test must stay a private slot, since Qt Test finds them through the meta-object. A table
// slot must carry its test's exact name plus _data, or the test runs without its rows and QFETCH
// finds no data.
class CoreTest : public QObject {
    Q_OBJECT
private slots:
    void crcClosesFrames_data();
    void crcClosesFrames();
    void crcBytesFollowTheirNames();
    void formatHex_data();
    void formatHex();
    void dumpText();
    void numberRules_data();
    void numberRules();
    void rounding_data();
    void rounding();
    void byteConversion();
    void registerBlock_data();
    void registerBlock();
    void registerBlockColoursFollowPosition();
    void registerTexts_data();
    void registerTexts();
    void base_data();
    void base();
    void addressAndDeviceInfo();
    void lineSettings_data();
    void lineSettings();
    void exchangeRowText_data();
    void exchangeRowText();
    void exchangeRowTextOfTwoReplies();
};

void CoreTest::crcClosesFrames_data()
{
    QTest::addColumn<QString>("frame");
    // Bytes 0 to 5, then the two CRC bytes that must follow them.
    QTest::newRow("read 15 registers") << "01 03 00 00 00 0F 05 CE";
    QTest::newRow("address read") << "FA 03 00 00 00 01 91 81";
    QTest::newRow("address change") << "01 06 0B 00 00 01 4A 2E";
    // The new address travels in bytes 4 and 5: 00 FA is 250, while byte 0 is still the old
    // address 5.
    QTest::newRow("address 5 to 250") << "05 06 0B 00 00 FA 0A 29";
    QTest::newRow("device info") << "01 26 00 00 00 05 C8 0E";
    // Same request as the row above but for the station, so the changed CRC shows that byte 0 is
    // covered too.
    QTest::newRow("device info station 2") << "02 26 00 00 00 05 C8 3D";
    // Values travel as hundredths, high byte first: 0x1F72 is 8050, which is 80.50.
    QTest::newRow("alarm high 80.5") << "01 06 0A 00 1F 72 02 07";
    // Negative values are two's complement: 0xFF6A is 65386, and 65386 - 65536 = -150, which is
    // -1.50.
    QTest::newRow("calibration -1.5") << "01 06 0A 06 FF 6A AB CC";
    QTest::newRow("control mode 1") << "01 06 0A 08 00 01 CA 10";
    QTest::newRow("baud 9600") << "01 06 0A 0A 25 80 B1 20";
    // The CRC is 0x0044 and goes out low byte first, as Modbus RTU requires, so the zero high byte
    // is last. This row and the next two catch a zero CRC byte being lost or swapped.
    QTest::newRow("CRC high byte 0") << "01 03 00 20 00 00 44 00";
    QTest::newRow("CRC low byte 0") << "01 06 0A 00 18 06 00 10";
    QTest::newRow("CRC low byte 0, station 0x31") << "31 03 00 00 00 0F 00 3E";
}

// Takes only the first six bytes from the row, computes the CRC over them and compares the whole
// frame as text, so a wrong byte order fails as surely as a wrong sum.
void CoreTest::crcClosesFrames()
{
    QFETCH(QString, frame);
    const std::vector<std::uint8_t> expected = bytes(frame.toLatin1().constData());
    modbus::RequestFrame built{};
    std::copy_n(expected.begin(), 6, built.begin());
    // The 5 is the index of the last byte covered, not a length: bytes 0 to 5 go into the CRC.
    const modbus::CrcBytes crc = modbus::Crc16(built, 5);
    built[6] = crc.HiByte;
    built[7] = crc.LoByte;
    // frameHex puts a blank after each byte, the last one included, hence the added blank and the
    // 8 * 3 = 24 characters checked below.
    QCOMPARE(str(modbus::frameHex(built)), frame + ' ');
    QCOMPARE(modbus::frameHex(built).size(), std::size_t{24});
}

void CoreTest::crcBytesFollowTheirNames()
{
    // HiByte carries the CRC's low-order byte (sent first), LoByte the high-order one.
    const modbus::RequestFrame frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0F};
    const modbus::CrcBytes crc = modbus::Crc16(frame, 5);
    QCOMPARE(crc.HiByte, std::uint8_t{0x05});
    QCOMPARE(crc.LoByte, std::uint8_t{0xCE});
    // The span version takes the six bytes themselves instead of a last index, and returns one
    // number: 0xCE05 has low byte 05, which is sent first, and high byte CE.
    QCOMPARE(modbus::crc16(std::span(frame).first(6)), std::uint16_t{0xCE05});
    // j names the last byte covered: bytes beyond it do not count.
    modbus::RequestFrame other = frame;
    // Bytes 6 and 7 were zero from the initializer; filling them must leave the CRC of bytes 0 to
    // 5 as it was.
    other[6] = 0x55;
    other[7] = 0xAA;
    QCOMPARE(modbus::Crc16(other, 5).HiByte, crc.HiByte);
}

// Two upper-case digits are expected throughout; 15 and 16 stand on either side of the point where
// the leading zero stops being needed.
void CoreTest::formatHex_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("15") << 15 << "0F";
    QTest::newRow("16") << 16 << "10";
    QTest::newRow("250") << 250 << "FA";
    QTest::newRow("255") << 255 << "FF";
}

void CoreTest::formatHex()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(str(modbus::FormatHex(static_cast<std::uint8_t>(value))), text);
}

// Unlike frameHex, dumpHex puts the blank before each byte, so dumps can be appended to one
// another. Empty input gives an empty text, not a lone blank.
void CoreTest::dumpText()
{
    QCOMPARE(str(modbus::dumpHex(bytes("01 03 02 00 01 79 84"))),
             QStringLiteral(" 01 03 02 00 01 79 84"));
    QCOMPARE(str(modbus::dumpHex(bytes("0A 0F FF"))), QStringLiteral(" 0A 0F FF"));
    QCOMPARE(str(modbus::dumpHex({})), QString());
}

// Lists which texts count as numbers. An empty optional means refused, and the integerPart column
// is then a filler that the test does not read.
void CoreTest::numberRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("value");
    QTest::addColumn<double>("integerPart");
    QTest::newRow("blanks around") << " 12 " << std::optional<double>(12) << 12.0;
    QTest::newRow("exponent") << "1e3" << std::optional<double>(1000) << 1000.0;
    // The integer part rounds down, not towards zero: -0.5 gives -1.
    QTest::newRow("negative") << "-0.5" << std::optional<double>(-0.5) << -1.0;
    QTest::newRow("leading point") << ".5" << std::optional<double>(0.5) << 0.0;
    QTest::newRow("trailing point") << "5." << std::optional<double>(5) << 5.0;
    QTest::newRow("plus sign") << "+7" << std::optional<double>(7) << 7.0;
    QTest::newRow("below one") << "0.9" << std::optional<double>(0.9) << 0.0;
    QTest::newRow("half") << "2.5" << std::optional<double>(2.5) << 2.0;
    QTest::newRow("exponent with sign") << "15E-1" << std::optional<double>(1.5) << 1.0;
    QTest::newRow("letters after") << "12a" << std::optional<double>() << 0.0;
    QTest::newRow("empty") << "" << std::optional<double>() << 0.0;
    QTest::newRow("blanks only") << "   " << std::optional<double>() << 0.0;
    QTest::newRow("point only") << "." << std::optional<double>() << 0.0;
    QTest::newRow("sign only") << "-" << std::optional<double>() << 0.0;
    QTest::newRow("exponent without digits") << "1e" << std::optional<double>() << 0.0;
    // The decimal sign is the point alone, whatever the user's locale writes.
    QTest::newRow("comma decimal") << "1,5" << std::optional<double>() << 0.0;
    QTest::newRow("inner blank") << "1 2" << std::optional<double>() << 0.0;
    QTest::newRow("infinity") << "inf" << std::optional<double>() << 0.0;
    QTest::newRow("hex") << "0x10" << std::optional<double>() << 0.0;
    // A number by its shape, beyond every range: the largest value there is, with its sign.
    QTest::newRow("too large") << "1e400" << std::optional<double>(std::numeric_limits<double>::infinity()) << std::numeric_limits<double>::infinity();
    QTest::newRow("too large, negative") << "-1e400" << std::optional<double>(-std::numeric_limits<double>::infinity())
                                         << -std::numeric_limits<double>::infinity();
    // 1e-400 lies below the smallest double above zero, about 4.9e-324. It is still a number by
    // its shape, so it becomes 0 and is not refused.
    QTest::newRow("too small is 0") << "1e-400" << std::optional<double>(0) << 0.0;
    // Negative and positive zero compare equal, so either one satisfies this row.
    QTest::newRow("too small, negative") << "-1e-400" << std::optional<double>(-0.0) << -0.0;
    // The value is 1e-325, too small although the exponent -320 alone would still be in range: the
    // digits and the exponent must be weighed together.
    QTest::newRow("too small, long fraction") << "0.00001e-320" << std::optional<double>(0) << 0.0;
    // 1e-320 is below the normal range but can still be held as a subnormal, so an underflow
    // report from the conversion must not turn it into 0.
    QTest::newRow("subnormal keeps its value") << "1e-320" << std::optional<double>(1e-320) << 0.0;
    // 100000e-330 is also 1e-325: the large mantissa does not make it an overflow.
    QTest::newRow("large mantissa, small exponent")
        << "100000e-330" << std::optional<double>(0) << 0.0;
    // A 1 with 400 zeros, times 1e-1, is 1e399. The negative exponent must not lead to the value
    // being taken for too small.
    QTest::newRow("too large, tiny exponent") << "1" + QString(400, '0') + "e-1"
                                              << std::optional<double>(std::numeric_limits<double>::infinity()) << std::numeric_limits<double>::infinity();
}

// isNumeric must agree with parseNumber on each row, so that a text accepted by one is not refused
// by the other.
void CoreTest::numberRules()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, value);
    QFETCH(double, integerPart);
    const std::optional<double> parsed = numtext::parseNumber(text.toStdString());
    // A failing QCOMPARE leaves the function, so parsed surely holds a value when it is read
    // below.
    QCOMPARE(parsed.has_value(), value.has_value());
    QCOMPARE(numtext::isNumeric(text.toStdString()), value.has_value());
    if (value) {
        QCOMPARE(*parsed, *value);
        QCOMPARE(numtext::integerPart(*parsed), integerPart);
    }
}

void CoreTest::rounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("2.5 to even") << 2.5 << 2.0;
    QTest::newRow("3.5 to even") << 3.5 << 4.0;
    QTest::newRow("0.5 to even") << 0.5 << 0.0;
    QTest::newRow("1.5 to even") << 1.5 << 2.0;
    // Rounding may yield -0.0 here, which compares equal to the 0.0 expected.
    QTest::newRow("-0.5 to even") << -0.5 << 0.0;
    QTest::newRow("-1.5 to even") << -1.5 << -2.0;
    QTest::newRow("-2.5 to even") << -2.5 << -2.0;
    QTest::newRow("above half") << 2.51 << 3.0;
    QTest::newRow("below half") << 3.49 << 3.0;
    QTest::newRow("negative above half") << -0.6 << -1.0;
}

void CoreTest::rounding()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(numtext::roundHalfEven(value), rounded);
}

// Values outside 0 to 255 must yield nothing instead of wrapping: a plain cast would turn 256 into
// 0, -1 into 255 and 300 into 44, each a plausible but wrong byte.
void CoreTest::byteConversion()
{
    QCOMPARE(numtext::toByte(0), std::optional<std::uint8_t>(0));
    QCOMPARE(numtext::toByte(255), std::optional<std::uint8_t>(255));
    QVERIFY(!numtext::toByte(256));
    QVERIFY(!numtext::toByte(-1));
    QVERIFY(!numtext::toByte(300));
}

using Texts = std::vector<replies::FieldText>;

// Byte 2 of a block counts the data bytes, and registers follow from byte 3, high byte first. The
// base is the field of the first register; each later one takes the next field, and those falling
// outside 0 to 14 are dropped.
void CoreTest::registerBlock_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<long long>("base");
    QTest::addColumn<QStringList>("expected"); // "index=text"

    // 0x1E is 30 data bytes, so 15 registers. The first, 0x162E, is 5678.
    const QString worked = "01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 00 01 "
                           "0F A0 0F FF 27 10 00 00 00 02 22 B1";
    // Fields 0 and 3 to 6 show hundredths, the others whole numbers: 5678 reads 56.78 in field 0,
    // while 0x0BB8 reads 3000 in field 1.
    QTest::newRow("worked block, base 0")
        << worked << 0LL
        << QStringList{"0=56.78", "1=3000", "2=1",  "3=80.00", "4=20.00",
                       "5=1.50",  "6=-2.50", "7=1", "8=9600",  "9=1",
                       "10=4000", "11=4095", "12=10000", "13=0", "14=2"};
    // The format belongs to the field, not to the register: 5678 now lands in field 2 and stays
    // whole, and 0xFF06 in field 8 reads 65286, not -2.50. The last two registers would need
    // fields 15 and 16 and are dropped.
    QTest::newRow("worked block, base 2")
        << worked << 2LL
        << QStringList{"2=5678", "3=30.00", "4=0.01", "5=80.00", "6=20.00", "7=150",
                       "8=65286", "9=1", "10=9600", "11=1", "12=4000", "13=4095", "14=10000"};
    // Five registers from -4 on: the first four would take fields -4 to -1 and vanish, and the
    // fifth lands in field 0.
    QTest::newRow("negative base skips the first registers")
        << "01 03 0A 00 01 00 02 00 03 00 04 00 05 00 00" << -4LL << QStringList{"0=0.05"};
    QTest::newRow("byte count 0") << "01 03 00 B0 44" << 0LL << QStringList{};
    QTest::newRow("byte count 1") << "01 03 01 05 B0 44" << 0LL << QStringList{};
    // Five bytes hold two whole registers; the odd 0C must not be paired with the AA that follows
    // the counted data.
    QTest::newRow("byte count 5 leaves the odd byte")
        << "01 03 05 00 0A 00 0B 0C AA BB" << 0LL << QStringList{"0=0.10", "1=11"};
    QTest::newRow("11 registers fill 0 to 10")
        << "01 03 16 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 00"
        << 0LL
        << QStringList{"0=0.01", "1=2", "2=3", "3=0.04", "4=0.05", "5=0.06", "6=0.07", "7=8",
                       "8=9", "9=10", "10=11"};
    // The count promises three registers but only three data bytes came: 00 64 gives 1.00 and the
    // single byte left over gives nothing.
    QTest::newRow("short block decodes what is whole")
        << "01 03 06 00 64 00" << 0LL << QStringList{"0=1.00"};
    QTest::newRow("fewer than 3 bytes") << "01 03" << 0LL << QStringList{};
    // Byte 2 here is half of a register address, yet is read as a count of 10. Pairs from byte 3
    // give 0x001F = 31 and 0x4083 = 16515, the latter taking in a CRC byte; the lone D2 is left.
    QTest::newRow("write echo under register mode")
        << "01 06 0A 00 1F 40 83 D2" << 0LL << QStringList{"0=0.31", "1=16515"};
    QTest::newRow("base 14 takes one register") << "01 03 04 00 07 00 08 00 00" << 14LL
                                                << QStringList{"14=7"};
}

// Compares whole lists, so a field that should have stayed untouched, or texts in another order,
// fail the row as well as a wrong text.
void CoreTest::registerBlock()
{
    QFETCH(QString, block);
    QFETCH(long long, base);
    QFETCH(QStringList, expected);
    const replies::RegisterTexts decoded =
        replies::decodeRegisters(bytes(block.toLatin1().constData()), base);
    QStringList got;
    for (const replies::FieldText& f : decoded.texts)
        got << QStringLiteral("%1=%2").arg(f.index).arg(str(f.text));
    QCOMPARE(got, expected);
}

// The 13 registers fill fields 2 to 14 exactly, so the two lists are equally long but shifted by
// the base. The colours follow the position in the block, starting at 0.
void CoreTest::registerBlockColoursFollowPosition()
{
    // With base 2 the texts go to fields 2 to 14, the colours to fields 0 to 12.
    const std::vector<std::uint8_t> block = bytes("01 03 1A 00 01 00 02 00 03 00 04 00 05 00 06 "
                                                  "00 07 00 08 00 09 00 0A 00 0B 00 0C 00 0D");
    const replies::RegisterTexts decoded = replies::decodeRegisters(block, 2);
    QCOMPARE(decoded.texts.front().index, 2);
    QCOMPARE(decoded.texts.back().index, 14);
    QCOMPARE(decoded.blackened.front(), 0);
    QCOMPARE(decoded.blackened.back(), 12);
}

void CoreTest::registerTexts_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // Field 0 turns negative above 20000, not at 0x8000: 20000 reads 200.00, but 20001 - 65536 =
    // -45535 reads -455.35.
    QTest::newRow("humidity 20000") << 0 << 0x4E20 << "200.00";
    QTest::newRow("humidity 20001") << 0 << 0x4E21 << "-455.35";
    QTest::newRow("humidity FF06") << 0 << 0xFF06 << "-2.50";
    QTest::newRow("humidity FFFE") << 0 << 0xFFFE << "-0.02";
    // In field 0, FFFF reads 0.00, while its neighbour FFFE still reads -0.02.
    QTest::newRow("humidity FFFF") << 0 << 0xFFFF << "0.00";
    QTest::newRow("humidity 5") << 0 << 5 << "0.05";
    // The parameter fields switch sign only above 0x8000: 32768 stays positive, and 0x8001 is
    // 32769 - 65536 = -32767.
    QTest::newRow("parameter 8000") << 3 << 0x8000 << "327.68";
    QTest::newRow("parameter 8001") << 4 << 0x8001 << "-327.67";
    QTest::newRow("parameter FF06") << 5 << 0xFF06 << "-2.50";
    QTest::newRow("parameter FFFE") << 6 << 0xFFFE << "-0.02";
    // -0.01 is written as FFFF and must read back as -0.01 in the signed parameter fields.
    QTest::newRow("parameter FFFF, alarm high") << 3 << 0xFFFF << "-0.01";
    QTest::newRow("parameter FFFF, calibration") << 6 << 0xFFFF << "-0.01";
    QTest::newRow("parameter 0") << 3 << 0 << "0.00";
    QTest::newRow("integer 8000") << 7 << 0x8000 << "32768";
    QTest::newRow("integer FFFE") << 1 << 0xFFFE << "65534";
    // Whole-number fields are unsigned up to FFFE = 65534, but FFFF shows 0.
    QTest::newRow("integer FFFF") << 14 << 0xFFFF << "0";
}

void CoreTest::registerTexts()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(str(replies::registerText(index, value)), text);
}

// Turns the start address typed by the user into the field of the first register: fractions are
// cut off, and no number counts as 0.
void CoreTest::base_data()
{
    QTest::addColumn<std::optional<double>>("start");
    QTest::addColumn<long long>("base");
    // The register at address a lands in txtValue(a).
    QTest::newRow("0") << std::optional<double>(0) << 0LL;
    QTest::newRow("1") << std::optional<double>(1) << 1LL;
    QTest::newRow("2") << std::optional<double>(2) << 2LL;
    QTest::newRow("3: alarm high lands in its own row") << std::optional<double>(3) << 3LL;
    QTest::newRow("8") << std::optional<double>(8) << 8LL;
    QTest::newRow("14") << std::optional<double>(14) << 14LL;
    QTest::newRow("0.9") << std::optional<double>(0.9) << 0LL;
    QTest::newRow("3.7") << std::optional<double>(3.7) << 3LL;
    QTest::newRow("-1") << std::optional<double>(-1) << -1LL;
    // Capped at 15, one past the last field, so that no register finds a field and the huge value
    // never has to fit an integer.
    QTest::newRow("far above") << std::optional<double>(1e300) << 15LL;
    QTest::newRow("not a number") << std::optional<double>() << 0LL;
}

void CoreTest::base()
{
    QFETCH(std::optional<double>, start);
    QFETCH(long long, base);
    QCOMPARE(replies::registerBase(start), base);
}

void CoreTest::addressAndDeviceInfo()
{
    QCOMPARE(replies::addressFrom(bytes("01 03 02 00 01 79 84")), std::optional<std::string>("1"));
    QCOMPARE(replies::addressFrom(bytes("FA")), std::optional<std::string>("250"));
    QVERIFY(!replies::addressFrom({}));
    // Byte 3 is 07, not 0, so it is the address itself and the answer needs no byte 5.
    QCOMPARE(replies::changedAddressFrom(bytes("09 08 07 07 06")), std::optional<std::string>("7"));
    QVERIFY(!replies::changedAddressFrom(bytes("01 06 0B")));
    // A standard write echo, old 06 0B 00 00 new: byte 3 is 0, the new address is byte 5.
    QCOMPARE(replies::changedAddressFrom(bytes("01 06 0B 00 00 07 CA 2C")),
             std::optional<std::string>("7"));
    QCOMPARE(replies::changedAddressFrom(bytes("05 06 0B 00 00 FA 0A 29")),
             std::optional<std::string>("250"));
    // 0 is never written into the address fields.
    QVERIFY(!replies::changedAddressFrom(bytes("01 06 0B 00 00 00 8B EE")));
    // Byte 3 is 0 and there is no byte 5 to turn to, so there is no address.
    QVERIFY(!replies::changedAddressFrom(bytes("01 06 0B 00 00")));

    const auto info =
        replies::deviceInfoFrom(bytes("01 26 0B 41 42 43 44 45 46 47 48 49 4A 4B 00 11 22"));
    QVERIFY(info);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->data()), int(info->size())),
             QByteArray("ABCDEFGHIJK"));
    // A zero inside the text is data and does not end it: the 11 bytes after the three-byte head
    // come back whole.
    const auto withZero = replies::deviceInfoFrom(bytes("01 26 0B 41 00 43 44 45 46 47 48 49 4A 4B 00"));
    QVERIFY(withZero);
    QCOMPARE(withZero->size(), std::size_t{11});
    QCOMPARE((*withZero)[1], std::uint8_t{0});
    // Only 10 of the 11 text bytes are there; a short reply is refused, not returned in part.
    QVERIFY(!replies::deviceInfoFrom(bytes("01 26 0B 41 42 43 44 45 46 47 48 49 4A")));
}

// The form is baud, parity, data bits, stop bits; one bad or absent field refuses the whole text,
// so no port is opened with half of the settings.
void CoreTest::lineSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud"); // 0: refused
    QTest::newRow("9600") << "9600,N,8,1" << 9600;
    QTest::newRow("38400") << "38400,N,8,1" << 38400;
    QTest::newRow("even parity 7 bits 2 stops") << "2400,E,7,2" << 2400;
    QTest::newRow("no baud") << ",N,8,1" << 0;
    QTest::newRow("letters") << "fast,N,8,1" << 0;
    QTest::newRow("parity X") << "9600,X,8,1" << 0;
    QTest::newRow("9 data bits") << "9600,N,9,1" << 0;
    QTest::newRow("3 stop bits") << "9600,N,8,3" << 0;
    QTest::newRow("missing field") << "9600,N,8" << 0;
}

void CoreTest::lineSettings()
{
    QFETCH(QString, text);
    QFETCH(int, baud);
    const std::optional<LineSettings> parsed = parseLineSettings(text);
    QCOMPARE(parsed.has_value(), baud != 0);
    if (parsed)
        QCOMPARE(parsed->baudRate, baud);
}

namespace {

// The CRC is taken before anything is appended, else it would cover its own bytes. The low byte
// goes first, as on the line. The argument is a copy, so the caller's bytes stay unchanged.
monitor::Bytes framed(std::vector<std::uint8_t> bytes)
{
    const std::uint16_t crc = modbus::crc16(bytes);
    bytes.push_back(std::uint8_t(crc & 0xFF));
    bytes.push_back(std::uint8_t(crc >> 8));
    return bytes;
}

} // namespace

void CoreTest::exchangeRowText_data()
{
    QTest::addColumn<bool>("late");
    QTest::addColumn<bool>("afterLater");
    QTest::addColumn<bool>("refusal");
    QTest::addColumn<int>("piece"); // 0: the row is the reply; n: the row is its last n bytes
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("finding");
    const QString good = QStringLiteral("CRC 正确，站号 1，功能码 03，");
    const QString refused =
        QStringLiteral("CRC 正确，站号 1，异常应答：功能码 03，异常码 02 非法数据地址，");
    QTest::newRow("a reply in time") << false << false << false << 0
                                     << good + QStringLiteral("应答时间 37 ms")
                                     << int(monitor::Finding::Good);
    // The last 3 of the 7 reply bytes are one data byte and the CRC. Such a tail cannot be judged
    // alone, yet it is told with the verdict on the whole reply.
    QTest::newRow("its last piece") << false << false << false << 3
                                    << good + QStringLiteral("应答时间 37 ms")
                                    << int(monitor::Finding::Good);
    QTest::newRow("a refusal") << false << false << true << 0
                               << refused + QStringLiteral("应答时间 37 ms")
                               << int(monitor::Finding::Exception);
    // A sound CRC does not make a late reply good: the finding is still Problem.
    QTest::newRow("late, before the next request")
        << true << false << false << 0
        << good + QStringLiteral("迟到（超时 545 ms），应答时间 37 ms")
        << int(monitor::Finding::Problem);
    QTest::newRow("late, after the next request")
        << true << true << false << 0
        << good + QStringLiteral("上一请求的迟到应答，迟到（超时 545 ms），应答时间 37 ms")
        << int(monitor::Finding::Problem);
}

void CoreTest::exchangeRowText()
{
    QFETCH(bool, late);
    QFETCH(bool, afterLater);
    QFETCH(bool, refusal);
    QFETCH(int, piece);
    QFETCH(QString, expected);
    QFETCH(int, finding);
    const monitor::Bytes request = framed({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    // A refusal carries the function code with its top bit set, 0x83 for 03, followed by the
    // exception code, here 02.
    const monitor::Bytes reply =
        refusal ? framed({0x01, 0x83, 0x02}) : framed({0x01, 0x03, 0x02, 0x16, 0x2E});
    monitor::Verdict v = monitor::judgeReply(request, reply, true);
    // judgeReply is given bytes but no times, so lateness and the timeout are filled in before the
    // telling is made from the verdict.
    v.late = late;
    v.timeoutMs = 545;
    const monitor::Telling t = monitor::replyTelling(request, reply, v, 37, afterLater);
    // The iterator range copies the tail; piece must not exceed the reply's length.
    const monitor::Bytes row =
        piece == 0 ? reply : monitor::Bytes(reply.end() - piece, reply.end());
    // The judge's own words from the bytes alone give way to the exchange's.
    const std::string text = monitor::toldRowText(row, "CRC 正确，距请求 90 ms", {t}, 37);
    QCOMPARE(QString::fromStdString(text), expected);
    QCOMPARE(int(t.finding), finding);
}

void CoreTest::exchangeRowTextOfTwoReplies()
{
    // A late reply and the next request's own in one block: each told by its own exchange, in
    // the order they came, whichever exchange came first.
    const monitor::Bytes write = framed({0x01, 0x06, 0x0A, 0x00, 0x1F, 0x40});
    const monitor::Bytes read = framed({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const monitor::Bytes refusal = framed({0x01, 0x86, 0x04});
    const monitor::Bytes reply = framed({0x01, 0x03, 0x02, 0x16, 0x2E});
    monitor::Verdict lateOne = monitor::judgeReply(write, refusal, true);
    lateOne.late = true;
    lateOne.timeoutMs = 517;
    const monitor::Verdict own = monitor::judgeReply(read, reply, true);
    // The row holds the late refusal first, 5 bytes, then the 7 bytes of the read's reply.
    monitor::Bytes row = refusal;
    row.insert(row.end(), reply.begin(), reply.end());
    // The tellings are passed in the opposite order to the bytes, so the numbering of the frames
    // must come from where each reply stands in the row.
    const std::string text = monitor::toldRowText(
        row, "x", {monitor::replyTelling(read, reply, own, 12, false),
                   monitor::replyTelling(write, refusal, lateOne, 3, true)},
        12);
    QCOMPARE(QString::fromStdString(text),
             QStringLiteral("帧 1：CRC 正确，站号 1，异常应答：功能码 06，异常码 04 从站设备故障，"
                            "上一请求的迟到应答，迟到（超时 517 ms），应答时间 3 ms；"
                            "帧 2：CRC 正确，站号 1，功能码 03，应答时间 12 ms"));
    // A block with more than the replies keeps the judge's words, with the reply's time.
    monitor::Bytes noisy = row;
    // One stray byte means the replies no longer account for the whole row, so only the 距请求 part
    // of the judge's text is replaced by the reply time.
    noisy.push_back(0xFF);
    QCOMPARE(QString::fromStdString(monitor::toldRowText(
                 noisy, "帧 1：…，距请求 40 ms", {monitor::replyTelling(read, reply, own, 12, false)},
                 12)),
             QStringLiteral("帧 1：…，应答时间 12 ms"));
}

// Runs with a QCoreApplication, so no display is needed; a test that creates widgets would need
// QTEST_MAIN.
QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
