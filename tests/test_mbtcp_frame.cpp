// The MODBUS TCP gateway's two conversions as tables: RTU request to MODBUS TCP request, and the
// gateway's byte stream back to RTU replies, however it is cut and whatever its headers claim.

#include "serial/mbtcp_frame.h"
#include "serial/port_rules.h"

#include <QtTest>

namespace {

// Turns spaced hex text into bytes, so "00 01" gives two bytes. An empty text gives an empty
// vector, which the rows for empty input rely on.
std::vector<std::uint8_t> bytes(const QString& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1().replace(' ', ""));
    // The pointer pair picks the range constructor, which converts char by char: a byte held as
    // char -1 becomes 0xFF.
    return {raw.begin(), raw.end()};
}

// The way back from bytes(): upper case, one blank between bytes and none at the end. Results are
// compared as text, so the expected columns must be written in exactly this form.
QString hex(const std::vector<std::uint8_t>& b)
{
    // The byte count is passed along, because without it a 00 byte in the frame would end the
    // copy.
    return QString::fromLatin1(
               QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()))
                   .toHex(' '))
        .toUpper();
}

// A read reply of one register, 0x002A, to station 1, under transaction id `id`.
QString readReply(const char* id) { return QString::fromLatin1(id) + " 00 00 00 05 01 03 02 00 2A"; }
// The RTU form of readReply(): the header is gone and a CRC is appended. The transaction id lives
// in the header alone, so this one constant fits whatever id is passed to readReply().
const QString kReadRtu = QStringLiteral("01 03 02 00 2A 39 9B");

} // namespace

// Qt Test runs a slot with a _data partner once per row of that table. Every test that feeds a
// byte stream makes its own ReplyReader, so no half response or count carries over from one row to
// another.
class MbtcpFrameTest : public QObject {
    Q_OBJECT
private slots:
    void requestToTcp_data();
    void requestToTcp();
    void responseToRtu_data();
    void responseToRtu();
    void lateResponse_data();
    void lateResponse();
    void nothingBeforeARequest();
    void resetForgetsAHalfResponse();
    void overLongLengthSwallowsNothing_data();
    void overLongLengthSwallowsNothing();
    void networkAddress_data();
    void networkAddress();
};

// The expected request is the transaction id, protocol id 0 and a length, two bytes each with the
// high byte first, then the RTU frame without its CRC.
void MbtcpFrameTest::requestToTcp_data()
{
    QTest::addColumn<QString>("rtu");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QString>("tcp");
    // Eight RTU bytes less two of CRC leave six, which is the 00 06 in the length field.
    QTest::newRow("read 15 registers") << "01 03 00 00 00 0F 05 CE" << 1
                                       << "00 01 00 00 00 06 01 03 00 00 00 0F";
    // Station FA is kept as the unit id, and 0xFFFF is the largest id the two bytes can hold.
    QTest::newRow("station as unit id") << "FA 03 00 00 00 01 91 81" << 0xFFFF
                                        << "FF FF 00 00 00 06 FA 03 00 00 00 01";
    // Id 0x1234 has two different bytes, so a swapped byte order would show as 34 12.
    QTest::newRow("write one register") << "01 06 0A 00 00 64 8B F9" << 0x1234
                                        << "12 34 00 00 00 06 01 06 0A 00 00 64";
    QTest::newRow("device information, function 0x26")
        << "01 26 00 00 00 05 C8 0E" << 0x0100 << "01 00 00 00 00 06 01 26 00 00 00 05";
    // Four bytes less the CRC leave station and function, the least that makes a request: length
    // 2.
    QTest::newRow("shortest: station, function, CRC") << "01 26 81 FA" << 2
                                                      << "00 02 00 00 00 02 01 26";
    // Three bytes would leave only the station after the CRC is cut off. The answer is an empty
    // vector.
    QTest::newRow("no room for a CRC") << "01 03 00" << 1 << "";
    QTest::newRow("nothing") << "" << 1 << "";
    // 2 + 253 + 2 = 257 bytes, one more than an RTU frame may have. It is refused whole and not
    // cut short.
    QTest::newRow("longer than one ADU")
        << ("01 10" + QString(" 00").repeated(253) + " 00 00") << 1 << "";
}

void MbtcpFrameTest::requestToTcp()
{
    QFETCH(QString, rtu);
    QFETCH(int, transaction);
    QFETCH(QString, tcp);
    // hex() of an empty result is an empty string, so the refused rows go through the same
    // comparison as the converted ones.
    QCOMPARE(hex(mbtcp::requestToTcp(bytes(rtu), static_cast<std::uint16_t>(transaction))), tcp);
}

// The last three columns are the reader's state after the last segment: bytes still held,
// responses dropped for a foreign id, and headers that could not be right.
void MbtcpFrameTest::responseToRtu_data()
{
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QString>("rtu");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("otherIds");
    QTest::addColumn<int>("badHeaders");

    QTest::newRow("read reply, one segment")
        << 1 << QStringList{readReply("00 01")} << kReadRtu << 0 << 0 << 0;
    // Eleven segments of one byte, so the stream is cut at every place it can be cut, inside the
    // header too.
    QStringList byteByByte;
    for (const QString& b : readReply("00 01").split(QLatin1Char(' ')))
        byteByByte << b;
    QTest::newRow("read reply, a segment per byte") << 1 << byteByByte << kReadRtu << 0 << 0 << 0;
    QTest::newRow("header cut after its length")
        << 1 << QStringList{"00 01 00 00 00 05", "01 03 02 00 2A"} << kReadRtu << 0 << 0 << 0;
    // Length 3 covers station, function with its top bit set, and exception code. The CRC is added
    // as for any other reply.
    QTest::newRow("exception response") << 7 << QStringList{"00 07 00 00 00 03 01 83 02"}
                                        << "01 83 02 C0 F1" << 0 << 0 << 0;
    QTest::newRow("device information, function 0x26")
        << 2 << QStringList{"00 02 00 00 00 0E 01 26 0B 51 58 33 39 4D 30 36 2D 31 2E 30"}
        << "01 26 0B 51 58 33 39 4D 30 36 2D 31 2E 30 29 83" << 0 << 0 << 0;
    // The unit id 11 goes out as it came, and the CRC is taken over it. Judging the station is
    // left to whoever reads the RTU frame.
    QTest::newRow("unit id as the gateway gives it")
        << 1 << QStringList{"00 01 00 00 00 05 11 03 02 00 2A"} << "11 03 02 00 2A F8 58" << 0
        << 0 << 0;
    // The foreign response is taken out of the buffer as a whole, hence 0 bytes pending and not
    // 11.
    QTest::newRow("another transaction id dropped")
        << 5 << QStringList{readReply("00 04")} << "" << 0 << 1 << 0;
    // The dropped response ends where its length says, so the awaited one right behind it is still
    // found.
    QTest::newRow("a late response, then the awaited one, one segment")
        << 5 << QStringList{readReply("00 04") + " " + readReply("00 05")} << kReadRtu << 0 << 1
        << 0;
    // Once the id is answered nothing is awaited, so the second copy is dropped without being
    // counted in otherIds.
    QTest::newRow("the same id twice: the second is a stray")
        << 1 << QStringList{readReply("00 01"), readReply("00 01")} << kReadRtu << 0 << 0 << 0;
    // The id and the length are good here, so the protocol id alone condemns the header. Nothing
    // stays pending: the bytes after a bad header go with it.
    QTest::newRow("protocol id not 0")
        << 1 << QStringList{"00 01 00 01 00 05 01 03 02 00 2A"} << "" << 0 << 0 << 1;
    QTest::newRow("length 0") << 1 << QStringList{"00 01 00 00 00 00 01 03 02 00 2A"} << "" << 0
                              << 0 << 1;
    // A response needs at least unit id and function code, so 2 is the smallest length accepted.
    QTest::newRow("length 1: no function code")
        << 1 << QStringList{"00 01 00 00 00 01 01 03"} << "" << 0 << 0 << 1;
    // 255 is one over the 254 bytes of unit id and longest PDU.
    QTest::newRow("length 255: over one ADU")
        << 1 << QStringList{"00 01 00 00 00 FF 01 03 02 00 2A"} << "" << 0 << 0 << 1;
    QTest::newRow("length 0xFFFF") << 1 << QStringList{"00 01 00 00 FF FF 01 03"} << "" << 0 << 0
                                   << 1;
    // Length 0x0100 is 256. The rest of that segment is discarded, and reading starts afresh at
    // the beginning of the next one.
    QTest::newRow("a lying header, then a good response in the next segment")
        << 1 << QStringList{"00 01 00 00 01 00 01 03 02 00 2A", readReply("00 01")} << kReadRtu
        << 0 << 0 << 1;
    // The header asks for 6 + 9 = 15 bytes and 11 have come, so all 11 are held.
    QTest::newRow("length longer than what comes: waits")
        << 1 << QStringList{"00 01 00 00 00 09 01 03 02 00 2A"} << "" << 11 << 0 << 0;
    // 260 bytes make one response; the zeros after it are a header with length 0.
    QTest::newRow("length 254: one ADU, not a byte more")
        << 2 << QStringList{"00 01 00 00 00 FE 01 03" + QString(" 00").repeated(400)} << "" << 0
        << 1 << 1;
    // 6 + 3 = 9 bytes are taken and the CRC covers 01 03 02 only. The remaining 00 2A is held as
    // the possible start of another header.
    QTest::newRow("length shorter than the PDU: converted as it says")
        << 1 << QStringList{"00 01 00 00 00 03 01 03 02 00 2A"} << "01 03 02 A1 31" << 2 << 0
        << 0;
}

// A new reader per row is told the transaction id only, without the request it belongs to.
void MbtcpFrameTest::responseToRtu()
{
    QFETCH(int, transaction);
    QFETCH(QStringList, segments);
    QFETCH(QString, rtu);
    QFETCH(int, pending);
    QFETCH(int, otherIds);
    QFETCH(int, badHeaders);

    mbtcp::ReplyReader reader;
    reader.expect(static_cast<std::uint16_t>(transaction));
    std::vector<std::uint8_t> out;
    for (const QString& segment : segments) {
        reader.feed(bytes(segment), out);
        // Checked after every segment and not just at the end: a complete response must leave the
        // buffer at once, whatever length the stream claims.
        QVERIFY(reader.pending() < mbtcp::kMaxAdu);
    }
    QCOMPARE(hex(out), rtu);
    QCOMPARE(int(reader.pending()), pending);
    QCOMPARE(int(reader.counts().otherIds), otherIds);
    QCOMPARE(int(reader.counts().badHeaders), badHeaders);
}

// A late response may be passed on only if its RTU frame cannot be taken for the reply now
// awaited. The rows vary the second request and the order of arrival to draw that line.
void MbtcpFrameTest::lateResponse_data()
{
    // Transaction 1 is a read of one register; transaction 2 follows it.
    QTest::addColumn<QString>("second"); // the RTU request of transaction 2
    // Whether transaction 1 was answered in time is decided here: empty leaves it open when
    // transaction 2 starts.
    QTest::addColumn<QString>("before"); // what comes before transaction 2 is sent
    QTest::addColumn<QString>("after");  // what comes after
    QTest::addColumn<QString>("rtu");
    QTest::addColumn<int>("lateReplies");
    QTest::addColumn<int>("otherIds");

    // Function 0x26 differs from the 03 of transaction 1, so the replies to the two cannot be
    // mixed up.
    const QString info = QStringLiteral("01 26 00 00 00 05 C8 0E");
    const QString infoResponse =
        QStringLiteral("00 02 00 00 00 0E 01 26 0B 51 58 33 39 4D 30 36 2D 31 2E 30");
    const QString infoRtu = QStringLiteral("01 26 0B 51 58 33 39 4D 30 36 2D 31 2E 30 29 83");
    QTest::newRow("unanswered read, its response before the device information's")
        << info << "" << readReply("00 01") + " " + infoResponse << kReadRtu + " " + infoRtu << 1
        << 0;
    // Its RTU frame would read as the reply to the read that follows: never passed on.
    QTest::newRow("unanswered read, then a read of the same station")
        << "01 03 00 00 00 0F 05 CE" << "" << readReply("00 01") << "" << 0 << 1;
    // Transaction 1 is already closed, so its second response counts as a foreign id and not as a
    // late reply.
    QTest::newRow("answered read: a second response to it is dropped")
        << info << readReply("00 01") << readReply("00 01") + " " + infoResponse
        << kReadRtu + " " + infoRtu << 0 << 1;
    // Nothing is awaited any more: as any response then, not counted as another id's.
    QTest::newRow("after the awaited reply: dropped")
        << info << "" << infoResponse + " " + readReply("00 01") << infoRtu << 0 << 0;
    // Id 0 lies before the one previous transaction that may still be answered late.
    QTest::newRow("two transactions back: dropped")
        << info << "" << readReply("00 00") + " " + infoResponse << infoRtu << 0 << 1;
    // The first copy uses up the late reply; the second is then counted in otherIds.
    QTest::newRow("its response twice: the second dropped")
        << info << "" << readReply("00 01") + " " + readReply("00 01") + " " + infoResponse
        << kReadRtu + " " + infoRtu << 1 << 1;
}

void MbtcpFrameTest::lateResponse()
{
    QFETCH(QString, second);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, rtu);
    QFETCH(int, lateReplies);
    QFETCH(int, otherIds);

    // In one segment, and a byte per segment.
    for (const bool byteByByte : {false, true}) {
        mbtcp::ReplyReader reader;
        std::vector<std::uint8_t> out;
        // The request is handed over with the id, because the reader needs both requests to tell
        // whether a late reply could be mistaken for the new one.
        reader.expect(1, bytes(QStringLiteral("01 03 00 00 00 01 84 0A")));
        // With an empty text this feeds no bytes, which must change nothing.
        reader.feed(bytes(before), out);
        reader.expect(2, bytes(second));
        const QStringList segments =
            byteByByte ? after.split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{after};
        for (const QString& segment : segments)
            reader.feed(bytes(segment), out);
        // feed() appends to out, so the replies from before and after the second request are
        // compared as one run.
        QCOMPARE(hex(out), rtu);
        QCOMPARE(int(reader.counts().lateReplies), lateReplies);
        QCOMPARE(int(reader.counts().otherIds), otherIds);
    }
}

// Id 0 is chosen on purpose: a reader whose awaited id merely started out as 0 would let this
// response through.
void MbtcpFrameTest::nothingBeforeARequest()
{
    mbtcp::ReplyReader reader;
    std::vector<std::uint8_t> out;
    reader.feed(bytes(readReply("00 00")), out);
    QCOMPARE(hex(out), QString());
    QCOMPARE(int(reader.counts().unexpected), 1);
}

void MbtcpFrameTest::resetForgetsAHalfResponse()
{
    // A receive reset between requests: the rest of an old response must not join the next one.
    mbtcp::ReplyReader reader;
    reader.expect(1);
    std::vector<std::uint8_t> out;
    // Seven of eleven bytes. If they survived, the next response's first four bytes would be taken
    // as their rest.
    reader.feed(bytes("00 01 00 00 00 05 01"), out);
    reader.reset();
    QCOMPARE(int(reader.pending()), 0);
    reader.expect(2);
    reader.feed(bytes(readReply("00 02")), out);
    QCOMPARE(hex(out), kReadRtu);
}

// Two spoilt headers, with and without reset, in one segment or in bytes: eight rows. The outcome
// is the same in all, so no result column is needed.
void MbtcpFrameTest::overLongLengthSwallowsNothing_data()
{
    // A response whose length field promises more than comes (here 0x20, for 4 bytes), then the
    // next request, or a receive reset and the next request, and that request's correct response.
    QTest::addColumn<QString>("spoilt");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("byteByByte");
    // 0x20 promises 32 bytes and 4 come, so 28 are missing; the next response has only 11 and
    // would be swallowed whole.
    const QString overLong = QStringLiteral("00 01 00 00 00 20 01 03 02 00");
    for (const bool reset : {false, true})
        for (const bool byteByByte : {false, true}) {
            QTest::addRow("over-long length, %s, %s", reset ? "receive reset" : "next request",
                          byteByByte ? "a byte per segment" : "one segment")
                << overLong << reset << byteByByte;
            // The whole header promises a full ADU's worth: the longest wait there is.
            QTest::addRow("the longest length, %s, %s", reset ? "receive reset" : "next request",
                          byteByByte ? "a byte per segment" : "one segment")
                << QStringLiteral("00 01 00 00 00 FE 01 03") << reset << byteByByte;
        }
}

void MbtcpFrameTest::overLongLengthSwallowsNothing()
{
    QFETCH(QString, spoilt);
    QFETCH(bool, reset);
    QFETCH(bool, byteByByte);
    mbtcp::ReplyReader reader;
    std::vector<std::uint8_t> out;
    reader.expect(1, bytes(QStringLiteral("01 03 00 00 00 01 84 0A")));
    reader.feed(bytes(spoilt), out);
    QVERIFY(reader.pending() > 0); // waiting for a rest that never comes
    // Without this branch the next expect() alone has to discard the half response.
    if (reset)
        reader.dropPartial();
    reader.expect(2, bytes(QStringLiteral("01 03 00 00 00 01 84 0A")));
    QCOMPARE(int(reader.pending()), 0);
    const QString response = readReply("00 02");
    const QStringList segments =
        byteByByte ? response.split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{response};
    for (const QString& segment : segments)
        reader.feed(bytes(segment), out);
    // The correct response is delivered, whole and alone.
    QCOMPARE(hex(out), kReadRtu);
    // The spoilt response must not have been counted as a reply either.
    QCOMPARE(int(reader.counts().replies), 1);
    QCOMPARE(int(reader.pending()), 0);
}

// The third column can be true where the second is empty: the name has a network scheme but no
// usable address, so it must not be treated as a serial device.
void MbtcpFrameTest::networkAddress_data()
{
    // What the device behind a COM name reads as: "tcp host port", "mbtcp host port", or "".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("meantAsNetwork");
    QTest::newRow("RTU over TCP") << "tcp://10.0.0.5:4001" << "tcp 10.0.0.5 4001" << true;
    QTest::newRow("gateway by name") << "mbtcp://gw.local:502" << "mbtcp gw.local 502" << true;
    // The brackets mark where the host ends and are not part of it.
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:502" << "tcp ::1 502" << true;
    // Without brackets the colons of the host and the one before the port cannot be told apart, so
    // it is refused.
    QTest::newRow("IPv6 without brackets") << "tcp://::1:502" << "" << true;
    QTest::newRow("no port") << "tcp://10.0.0.5" << "" << true;
    QTest::newRow("port 0") << "tcp://10.0.0.5:0" << "" << true;
    // One past 65535, the highest port; 0 is refused above as well.
    QTest::newRow("port 65536") << "mbtcp://10.0.0.5:65536" << "" << true;
    QTest::newRow("port not a number") << "tcp://host:50x" << "" << true;
    QTest::newRow("no host") << "tcp://:502" << "" << true;
    QTest::newRow("a path after the port") << "tcp://host:502/x" << "" << true;
    QTest::newRow("serial device") << "/dev/ttyUSB0" << "" << false;
    QTest::newRow("other scheme") << "udp://10.0.0.5:502" << "" << false;
}

void MbtcpFrameTest::networkAddress()
{
    QFETCH(QString, path);
    QFETCH(QString, device);
    QFETCH(bool, meantAsNetwork);
    const std::optional<ports::NetworkDevice> d = ports::networkDevice(path.toStdString());
    // Stays empty when no address could be read, which is what the refused rows expect.
    QString read;
    if (d)
        read = QStringLiteral("%1 %2 %3")
                   .arg(d->kind == ports::NetworkDevice::Kind::ModbusTcp ? "mbtcp" : "tcp")
                   .arg(QString::fromStdString(d->host))
                   .arg(d->port);
    QCOMPARE(read, device);
    QCOMPARE(ports::looksLikeNetworkDevice(path.toStdString()), meantAsNetwork);
}

// Nothing here needs a window, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(MbtcpFrameTest)
#include "test_mbtcp_frame.moc"
