// Tables for the pure code of the watching tools: judging the line's blocks, the CSV row, the
// humidity series and the window of time the trend shows.

#include "monitor/line_judge.h"
#include "monitor/traffic_filter.h"
#include "record/csv_row.h"
#include "trend/humidity_series.h"

#include <QtTest>
#include <functional>
#include <map>

namespace {

// Drives the line judge, the row filter, the CSV writer, the interval reducer and the humidity
// series with made-up data, and compares what they return with values written out by hand. Times
// are plain numbers in the tables, so neither a clock nor a serial port is involved. Event texts
// go through feed into a LineJudge, whose steps carry new rows, corrections to earlier rows and
// decoded register replies, and the caller's callback gathers them. The trend checks add readings
// to a HumiditySeries and ask it for buckets, gaps, ranges and drawable runs. Test slots build
// their own objects, so no result depends on another slot having run.
monitor::Bytes bytes(const QString& hex)
{
    // fromHex skips characters that are no hex digits instead of failing, so a typing error in a
    // table gives other bytes and not an error message.
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1().replace(' ', ""));
    return {raw.begin(), raw.end()};
}

// The way back from bytes: upper-case pairs with one blank between them, the same spelling the
// tables use, so that a comparison of texts is a comparison of bytes.
QString hexOf(const monitor::Bytes& b)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex(' ').toUpper());
}

// Feeds events to a judge, handing each step to take:
//   "S <hex> @<ms>" sent, "R <hex> @<ms>" received, "I @<ms>" the line idle until then,
//   "E @<n>" the time of request n is up.
// The reply timeout that "E @n" (request n's time is up) gives.
constexpr int kTimeoutMs = 545;

// Does not call finish on the judge. A block still open after the last event stays unreported
// until the caller calls finish, or the events themselves end it with an idle entry. A text that
// starts with none of S, R and E counts as idle.
void feed(monitor::LineJudge& j, const QStringList& events,
          const std::function<void(const monitor::Step&)>& take)
{
    for (const QString& e : events) {
        // Takes "R 01 03 @10" apart: the '@' is at index 8, the number behind it is 10, and the
        // seven characters between the letter and the '@' trim to "01 03". For "I @40" nothing but
        // a blank is left there, which gives no bytes.
        const qsizetype at = e.lastIndexOf(QLatin1Char('@'));
        // For an E entry this number is a request number and not a time.
        const std::int64_t time = e.mid(at + 1).toLongLong();
        const monitor::Bytes b = bytes(e.mid(1, at - 1).trimmed());
        if (e.startsWith(QLatin1Char('S')))
            take(j.sent(b, time));
        else if (e.startsWith(QLatin1Char('R')))
            take(j.received(b, time));
        else if (e.startsWith(QLatin1Char('E')))
            take(j.expire(std::uint64_t(time), kTimeoutMs));
        else
            take(j.idle(time));
    }
}

// Runs events (as for feed) through a judge and shows the rows as a table would, amendments
// applied.
QStringList judge(const QStringList& events)
{
    monitor::LineJudge j;
    std::vector<monitor::Row> rows;
    // Corrections are applied before the step's new rows are appended, so they can only touch rows
    // that earlier steps delivered. Appending first would let a correction overwrite a row of its
    // own step.
    auto take = [&](const monitor::Step& s) {
        if (s.amended)
            for (monitor::Row& r : rows)
                if (r.direction == monitor::Direction::Sent && r.request == s.amended->request)
                    r = *s.amended;
        // A reply that came in pieces has several received rows with the same request number, so
        // the time is needed as well to find the row a piece replaces. Two pieces of one request
        // with equal times could not be told apart here.
        for (const monitor::Row& piece : s.pieces)
            for (monitor::Row& r : rows)
                if (r.direction == monitor::Direction::Received && r.request == piece.request &&
                    r.timeMs == piece.timeMs)
                    r = piece;
        rows.insert(rows.end(), s.rows.begin(), s.rows.end());
    };
    feed(j, events, take);
    // Closes a block that is still open when the events run out. A case that ends in half a reply
    // would otherwise show no row for it.
    take(j.finish());
    QStringList out;
    // The three texts go into one arg call, which fills the places in a single pass. Chained calls
    // would search the inserted verdict for place markers again.
    for (const monitor::Row& r : rows)
        out << QStringLiteral("%1 %2 | %3")
                   .arg(r.direction == monitor::Direction::Sent ? "发送" : "接收", hexOf(r.bytes),
                        QString::fromStdString(r.verdict));
    return out;
}

// A Modbus read of one register: station 01, function 03, start 0000, count 0001, then the CRC.
// The reply below answers it with byte count 02 and the value 0001, so it is 3 + 2 + 2 = 7 bytes
// long.
const QString kRead1 = QStringLiteral("01 03 00 00 00 01 84 0A");
const QString kReply1 = QStringLiteral("01 03 02 00 01 79 84");

// These three write the event texts that feed takes apart, so their letters and the '@' must stay
// in step with it.
QString sent(const QString& hex, int ms) { return QStringLiteral("S %1 @%2").arg(hex).arg(ms); }
QString got(const QString& hex, int ms) { return QStringLiteral("R %1 @%2").arg(hex).arg(ms); }
QString idle(int ms) { return QStringLiteral("I @%1").arg(ms); }

} // namespace

// Qt Test calls a slot whose name ends in _data before the slot of the same name, then runs that
// slot once for each table row. Slots without such a partner run once. The pairing goes by name
// alone, so both must be renamed together.
class WatchCoreTest : public QObject {
    Q_OBJECT
private slots:
    void judging_data();
    void judging();
    void rowsAndStatusLineAgree_data();
    void rowsAndStatusLineAgree();
    void exceptionReply_data();
    void exceptionReply();
    void findings_data();
    void findings();
    void endlessStreamIsCut();
    void blockDeadline();
    void replyLength_data();
    void replyLength();
    void soundReply_data();
    void soundReply();
    void registerReplies_data();
    void registerReplies();
    void hexPattern_data();
    void hexPattern();
    void filter_data();
    void filter();
    void csvField_data();
    void csvField();
    void csvLines();
    void intervals_data();
    void intervals();
    void seriesKeepsOrder();
    void seriesStaysBoundedAndKeepsPeaks();
    void seriesFlatStretchKeepsItsEnds();
    void seriesBoundedOverAWeek();
    void gaps_data();
    void gaps();
    void visiblePoints();
    void visiblePointsThinned();
    void zoomAndPan_data();
    void zoomAndPan();
    void ticks_data();
    void ticks();
    void valueRange_data();
    void valueRange();
    void timeWindow_data();
    void timeWindow();
};

// Expected rows are written as judge prints them, after the corrections and after finish. The
// elapsed time in a received row is the block's first arrival less the time of the latest request
// before it.
void WatchCoreTest::judging_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");

    // The row of a request that was answered or is still waiting. Cases that expect it unanswered
    // append the words to this text, because the judge delivers the same row again with a longer
    // verdict.
    const QString request = "发送 01 03 00 00 00 01 84 0A | 站号 1，功能码 03";

    QTest::newRow("good reply")
        << QStringList{sent(kRead1, 0), got(kReply1, 12)}
        << QStringList{request, "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 12 ms"};
    // Only the last CRC byte differs from the good reply. Station and function are still named,
    // although the check failed.
    QTest::newRow("bad CRC")
        << QStringList{sent(kRead1, 0), got("01 03 02 00 01 79 85", 12)}
        << QStringList{request, "接收 01 03 02 00 01 79 85 | CRC 错误，站号 1，功能码 03，距请求 12 ms"};
    QTest::newRow("foreign station")
        << QStringList{sent(kRead1, 0), got("02 03 02 00 01 3D 84", 7)}
        << QStringList{request, "接收 02 03 02 00 01 3D 84 | CRC 正确，站号 2（请求站号 1），功能码 03，距请求 7 ms"};
    // The frame is measured by its own function and not by the one asked for: function 06 makes it
    // 8 bytes, so it is judged without waiting for a pause.
    QTest::newRow("another function")
        << QStringList{sent(kRead1, 0), got("01 06 0A 00 1F 40 83 D2", 7)}
        << QStringList{request, "接收 01 06 0A 00 1F 40 83 D2 | CRC 正确，站号 1，功能码 06（请求功能码 03），距请求 7 ms"};
    // The CRC verdict belongs to the joined 3 + 4 = 7 bytes, and the first row is rewritten once
    // the rest has come. Each row keeps its own arrival time, 10 and 45 ms.
    QTest::newRow("reply in two pieces")
        << QStringList{sent(kRead1, 0), got("01 03 02", 10), got("00 01 79 84", 45)}
        << QStringList{request, "接收 01 03 02 | 第 1 段（共 2 段）：CRC 正确，站号 1，功能码 03，距请求 10 ms",
                       "接收 00 01 79 84 | 续前段（第 2 段，合计 7 字节）：CRC 正确，站号 1，功能码 03，距请求 45 ms"};
    // Both earlier rows are rewritten when the third piece completes the frame: 1 + 2 + 4 = 7
    // bytes. The bad CRC then shows in all three rows, since no piece can be judged alone.
    QTest::newRow("reply in three pieces, the first ended by the quiet line")
        << QStringList{sent(kRead1, 0), got("01", 10), idle(40), got("03 02", 50), got("00 01 79 85", 80)}
        << QStringList{request, "接收 01 | 第 1 段（共 3 段）：CRC 错误，站号 1，功能码 03，距请求 10 ms",
                       "接收 03 02 | 第 2 段（共 3 段）：CRC 错误，站号 1，功能码 03，距请求 50 ms",
                       "接收 00 01 79 85 | 续前段（第 3 段，合计 7 字节）：CRC 错误，站号 1，功能码 03，距请求 80 ms"};
    // Request numbers count from 1, so "E @1" means the first request. The second one, sent at
    // 900, starts its own count, which makes the reply at 910 ten ms old.
    QTest::newRow("time up with nothing back")
        << QStringList{sent(kRead1, 0), QStringLiteral("E @1"), sent(kRead1, 900), got(kReply1, 910)}
        << QStringList{request + "，无应答", request,
                       "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 10 ms"};
    // As the status line counts it: unanswered in time, and the reply named late.
    QTest::newRow("time up, then a late reply")
        << QStringList{sent(kRead1, 0), QStringLiteral("E @1"), got(kReply1, 700)}
        << QStringList{request + "，无应答",
                       "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，迟到（超时 545 ms），距请求 700 ms"};
    // A request that has its answer must not be marked when its time runs out afterwards.
    QTest::newRow("time up after the reply")
        << QStringList{sent(kRead1, 0), got(kReply1, 10), QStringLiteral("E @1")}
        << QStringList{request, "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 10 ms"};
    // The request sent at 50 has already closed the first one as unanswered. The expiry for number
    // 1 that follows must not mark number 2, whose reply comes at 60, ten ms after it was sent.
    QTest::newRow("time up for a request that is no longer the latest")
        << QStringList{sent(kRead1, 0), sent(kRead1, 50), QStringLiteral("E @1"), got(kReply1, 60)}
        << QStringList{request + "，无应答", request,
                       "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 10 ms"};
    // The arrivals at 10, 15 and 19 ms join into one 7-byte frame, and the row carries the time of
    // the first chunk.
    QTest::newRow("chunks without a pause are one block")
        << QStringList{sent(kRead1, 0), got("01 03", 10), got("02 00 01", 15), got("79 84", 19)}
        << QStringList{request, "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 10 ms"};
    // The first two bytes are read as station 255 and function 00 whatever they are. No frame
    // length is known for function 00, so the quiet line at 30 ms is what ends the block.
    QTest::newRow("garbage")
        << QStringList{sent(kRead1, 0), got("FF 00 55 AA 13 37 00 FF FE", 5), idle(30)}
        << QStringList{request, "接收 FF 00 55 AA 13 37 00 FF FE | CRC 错误，站号 255（请求站号 1），功能码 00（请求功能码 03），距请求 5 ms"};
    // One byte does not tell how long the frame should be, so the verdict gives only the count
    // received and no total.
    QTest::newRow("a lone byte")
        << QStringList{sent(kRead1, 0), got("55", 3), idle(30)}
        << QStringList{request, "接收 55 | 不完整：已收 1 字节，距请求 3 ms"};
    QTest::newRow("no reply before the next request")
        << QStringList{sent(kRead1, 0), sent(kRead1, 50), got(kReply1, 60)}
        << QStringList{request + "，无应答", request,
                       "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 10 ms"};
    // The bytes 01 03 02 already foretell 3 + 2 + 2 = 7, hence "3 / 7". The next request ends the
    // block, and what came later is not joined to it. Since something did come back, the first
    // request is not marked unanswered.
    QTest::newRow("half a reply is an answer, and the next request starts afresh")
        << QStringList{sent(kRead1, 0), got("01 03 02", 5), sent(kRead1, 50), got(kReply1, 55)}
        << QStringList{request, "接收 01 03 02 | 不完整：已收 3 / 7 字节，距请求 5 ms", request,
                       "接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03，距请求 5 ms"};
    // 14 bytes in one chunk are split by the length each frame states, 7 and 7, and judged one by
    // one inside a single row.
    QTest::newRow("two replies in one block")
        << QStringList{sent(kRead1, 0), got(kReply1 + " " + kReply1, 8)}
        << QStringList{request, "接收 01 03 02 00 01 79 84 01 03 02 00 01 79 84 | 帧 1：CRC 正确，站号 1，功能码 03；帧 2：CRC 正确，站号 1，功能码 03，距请求 8 ms"};
    // Without a request there is nothing to measure from or compare with, so the verdict ends
    // after station and function.
    QTest::newRow("bytes before any request")
        << QStringList{got(kReply1, 0)}
        << QStringList{"接收 01 03 02 00 01 79 84 | CRC 正确，站号 1，功能码 03"};
    // Station 0 addresses every station and none replies, so the next request must not turn this
    // row into an unanswered one.
    QTest::newRow("a broadcast needs no reply")
        << QStringList{sent("00 06 0A 00 1F 40 82 03", 0), sent(kRead1, 50)}
        << QStringList{"发送 00 06 0A 00 1F 40 82 03 | 站号 0（广播），功能码 06", request};
    // Station FA, 250, is the query address. A reply from station 7 is therefore accepted without
    // the remark about another station that the foreign station case gets.
    QTest::newRow("the address query is answered by any station")
        << QStringList{sent("FA 03 00 00 00 01 91 81", 0), got("07 03 02 00 07 71 86", 6)}
        << QStringList{"发送 FA 03 00 00 00 01 91 81 | 站号 250，功能码 03",
                       "接收 07 03 02 00 07 71 86 | CRC 正确，站号 7，功能码 03，距请求 6 ms"};
    // The third byte, 0B, counts 11 data bytes: 3 + 11 + 2 = 16, which arrive as 7 and 9.
    QTest::newRow("the device information in two pieces, told by its byte count")
        << QStringList{sent("01 26 00 00 00 05 C8 0E", 0), got("01 26 0B 51 58 33 39", 10),
                       got("4D 30 36 56 31 2E 30 31 67", 40)}
        << QStringList{"发送 01 26 00 00 00 05 C8 0E | 站号 1，功能码 26",
                       "接收 01 26 0B 51 58 33 39 | 第 1 段（共 2 段）：CRC 正确，站号 1，功能码 26，距请求 10 ms",
                       "接收 4D 30 36 56 31 2E 30 31 67 | 续前段（第 2 段，合计 16 字节）：CRC 正确，站号 1，功能码 26，距请求 40 ms"};
    // The ten bytes are a complete frame at 14 ms, but the judge has no length for this function.
    // It must wait for the line to fall quiet, which the idle entry at 40 ms tells it.
    QTest::newRow("a function of unknown length ends at a pause")
        << QStringList{sent("01 2B 0E 01 00 00 00 00", 0), got("01 2B 0E 01", 10),
                       got("01 00 00 00 27 D7", 14), idle(40)}
        << QStringList{"发送 01 2B 0E 01 00 00 00 00 | 站号 1，功能码 2B",
                       "接收 01 2B 0E 01 01 00 00 00 27 D7 | CRC 正确，站号 1，功能码 2B，距请求 10 ms"};
    // The monitor's rows and the status line judge alike: the rows name what the status line
    // would say of a reply that is no good answer.
    QTest::newRow("an echo that differs")
        << QStringList{sent("01 06 0A 00 1F 72 02 07", 0), got("01 06 0A 00 1F 73 C3 C7", 9)}
        << QStringList{"发送 01 06 0A 00 1F 72 02 07 | 站号 1，功能码 06",
                       "接收 01 06 0A 00 1F 73 C3 C7 | CRC 正确，站号 1，功能码 06，回显不一致，距请求 9 ms"};
    // The echo has to equal the request byte for byte. In the case before, one changed data byte
    // is enough to deny the confirmation, although its CRC is right.
    QTest::newRow("a write confirmed")
        << QStringList{sent("01 06 0A 00 1F 72 02 07", 0), got("01 06 0A 00 1F 72 02 07", 9)}
        << QStringList{"发送 01 06 0A 00 1F 72 02 07 | 站号 1，功能码 06",
                       "接收 01 06 0A 00 1F 72 02 07 | CRC 正确，站号 1，功能码 06，写入已确认（回显一致），距请求 9 ms"};
}

void WatchCoreTest::judging()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    // Compares the whole list, so a missing, surplus or misplaced row fails as well as a wrong
    // text.
    QCOMPARE(judge(events), rows);
}

void WatchCoreTest::rowsAndStatusLineAgree_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("replies"); // received 5 ms apart; "E" marks the time up
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("late");
    QTest::addColumn<QString>("words"); // what the row and the status line both name

    // Asks for two registers, so a fitting reply has byte count 04 and 3 + 4 + 2 = 9 bytes.
    const QString read2 = QStringLiteral("01 03 00 00 00 02 C4 0B");
    const QString write = QStringLiteral("01 06 0A 00 00 50 8A 2E");
    using O = monitor::Outcome;
    QTest::newRow("good") << read2 << QStringList{"01 03 04 00 01 00 02 2A 32"} << int(O::Good)
                          << false << "";
    QTest::newRow("write confirmed") << write << QStringList{write} << int(O::WriteConfirmed)
                                     << false << "写入已确认（回显一致）";
    QTest::newRow("echo differs") << write << QStringList{"01 06 0A 00 00 51 4B EE"}
                                  << int(O::EchoDiffers) << false << "回显不一致";
    // The function byte of an exception is the one asked for with its top bit set: 06 becomes 86.
    // The byte behind it is the exception code.
    QTest::newRow("exception") << write << QStringList{"01 86 02 C3 A1"} << int(O::Exception)
                               << false << "异常码 02 非法数据地址";
    QTest::newRow("CRC error") << read2 << QStringList{"01 03 04 00 01 00 02 2A 33"}
                               << int(O::CrcError) << false << "CRC 错误";
    QTest::newRow("other station") << read2 << QStringList{"02 03 04 00 01 00 02 19 32"}
                                   << int(O::OtherStation) << false << "站号 2";
    QTest::newRow("other function") << read2 << QStringList{"01 04 04 00 01 00 02 2B 85"}
                                    << int(O::OtherFunction) << false << "请求功能码 03";
    // A whole frame with a right CRC that carries one register where two were asked. Only the
    // comparison with the request shows that it does not fit.
    QTest::newRow("wrong length") << read2 << QStringList{"01 03 02 00 01 79 84"}
                                  << int(O::WrongLength) << false << "应答长度不符";
    QTest::newRow("partial") << read2 << QStringList{"01 03 04 00"} << int(O::Partial) << false
                             << "不完整";
    QTest::newRow("no reply") << read2 << QStringList{"E"} << int(O::NoReply) << false
                              << "无应答";
    // Being late is no outcome of its own: the reply is still judged Good, and a separate flag
    // records that it came after the time was up.
    QTest::newRow("late") << read2 << QStringList{"E", "01 03 04 00 01 00 02 2A 32"}
                          << int(O::Good) << true << "迟到";
}

void WatchCoreTest::rowsAndStatusLineAgree()
{
    // The same bytes through the monitor's rows and through the status line's verdict: the
    // same kind, and the same words.
    QFETCH(QString, request);
    QFETCH(QStringList, replies);
    QFETCH(int, outcome);
    QFETCH(bool, late);
    QFETCH(QString, words);

    monitor::LineJudge j;
    std::vector<monitor::Row> rows;
    // Here a marked request is appended and does not replace its earlier row, unlike in judge.
    // This makes the last row the one that tells the result: the marked request if nothing came,
    // the received row otherwise.
    const auto take = [&](const monitor::Step& step) {
        if (step.amended)
            rows.push_back(*step.amended); // the request, marked
        rows.insert(rows.end(), step.rows.begin(), step.rows.end());
    };
    take(j.sent(bytes(request), 0));
    monitor::Bytes reply;
    bool timeUp = false;
    std::int64_t time = 0;
    for (const QString& r : replies) {
        // Every entry moves the time on by 5 ms, the "E" too, so the reply in the late case
        // arrives at 10.
        time += 5;
        if (r == QStringLiteral("E")) {
            take(j.expire(1, kTimeoutMs));
            timeUp = true;
            continue;
        }
        const monitor::Bytes b = bytes(r);
        reply.insert(reply.end(), b.begin(), b.end());
        take(j.received(b, time));
    }
    // The partial reply has no pause behind it, so its row appears only when the judge is told to
    // finish.
    take(j.finish());
    // This path sees nothing but the bytes of request and reply. Lateness and the timeout are not
    // in them and have to be set by hand before the finding and the text are compared.
    monitor::Verdict v = monitor::judgeReply(bytes(request), reply, true);
    v.late = late;
    v.timeoutMs = kTimeoutMs;
    QCOMPARE(int(v.outcome), outcome);

    // The row that tells: the received one, or the request marked unanswered.
    const monitor::Row& row = rows.back();
    QCOMPARE(row.finding, monitor::findingOf(v));
    // Checks the table itself: a case must contain an "E" exactly when it expects a late reply or
    // none. A wrongly written case would otherwise test something other than its name says.
    QVERIFY2(timeUp == (late || outcome == int(monitor::Outcome::NoReply)), "a case as meant");
    const QString rowText = QString::fromStdString(row.verdict);
    const QString statusText = QString::fromStdString(monitor::verdictText(v, 10));
    QVERIFY2(rowText.contains(words), qPrintable(rowText));
    QVERIFY2(statusText.contains(words), qPrintable(statusText));
}

void WatchCoreTest::exceptionReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("verdict");
    // The part of the verdict that the cases with a right CRC share. The function is named as 03,
    // not 83: the marker bit is taken off before it is shown.
    const QString head = "CRC 正确，站号 1，异常应答：功能码 03，异常码 ";
    QTest::newRow("01") << "01 83 01 80 F0" << head + "01 非法功能，距请求 9 ms";
    QTest::newRow("02") << "01 83 02 C0 F1" << head + "02 非法数据地址，距请求 9 ms";
    QTest::newRow("03") << "01 83 03 01 31" << head + "03 非法数据值，距请求 9 ms";
    QTest::newRow("04") << "01 83 04 40 F3" << head + "04 从站设备故障，距请求 9 ms";
    QTest::newRow("05") << "01 83 05 81 33" << head + "05 确认，距请求 9 ms";
    QTest::newRow("06") << "01 83 06 C1 32" << head + "06 从站设备忙，距请求 9 ms";
    // A code without a known meaning is still reported by its number, with a text that says it is
    // undefined.
    QTest::newRow("07 undefined") << "01 83 07 00 F2" << head + "07 未定义的异常码，距请求 9 ms";
    QTest::newRow("08") << "01 83 08 40 F6" << head + "08 存储奇偶性差错，距请求 9 ms";
    QTest::newRow("0A") << "01 83 0A C1 37" << head + "0A 不可用网关路径，距请求 9 ms";
    QTest::newRow("0B") << "01 83 0B 00 F7" << head + "0B 网关目标设备响应失败，距请求 9 ms";
    // The exception is spelled out even though the CRC fails, so the verdict names both.
    QTest::newRow("bad CRC") << "01 83 02 C0 F2" << "CRC 错误，站号 1，异常应答：功能码 03，异常码 02 非法数据地址，距请求 9 ms";
}

void WatchCoreTest::exceptionReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, verdict);
    // A five-byte exception reply is whole at once: no pause needed to end it.
    monitor::LineJudge j;
    // Sent at 100 and answered at 109, which gives the 9 ms in the expected verdicts.
    j.sent(bytes(kRead1), 100);
    const monitor::Step step = j.received(bytes(reply), 109);
    QCOMPARE(step.rows.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(step.rows[0].verdict), verdict);
    QCOMPARE(step.rows[0].request, std::uint64_t{1});
    // With the frame complete no block is left open, so there is no deadline to wait for.
    QVERIFY(!j.blockDeadline());
}

// The finding is the kind of a row, apart from its text. In these cases the first row is the
// request and the second one the reply being checked.
void WatchCoreTest::findings_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("finding");
    QTest::newRow("good") << QStringList{sent(kRead1, 0), got(kReply1, 5)} << int(monitor::Finding::Good);
    QTest::newRow("exception") << QStringList{sent(kRead1, 0), got("01 83 04 40 F3", 5)} << int(monitor::Finding::Exception);
    QTest::newRow("bad CRC") << QStringList{sent(kRead1, 0), got("01 03 02 00 01 79 85", 5)} << int(monitor::Finding::Problem);
    // A failed CRC outweighs the exception: bytes that may be damaged count as a problem, not as
    // the station's answer.
    QTest::newRow("bad CRC on an exception") << QStringList{sent(kRead1, 0), got("01 83 04 40 F4", 5)} << int(monitor::Finding::Problem);
    QTest::newRow("foreign") << QStringList{sent(kRead1, 0), got("02 03 02 00 01 3D 84", 5)} << int(monitor::Finding::Problem);
    // The idle entry is needed, because the slot below never calls finish and half a reply would
    // give no second row.
    QTest::newRow("partial") << QStringList{sent(kRead1, 0), got("01 03 02", 5), idle(40)} << int(monitor::Finding::Partial);
    // The row has a single finding for two frames, and the bad one decides it even though a good
    // one comes first.
    QTest::newRow("good then bad in one block") << QStringList{sent(kRead1, 0), got(kReply1 + " 01 03 02 00 01 79 85", 5)} << int(monitor::Finding::Problem);
}

void WatchCoreTest::findings()
{
    QFETCH(QStringList, events);
    QFETCH(int, finding);
    monitor::LineJudge j;
    std::vector<monitor::Row> rows;
    // Collects new rows only and ignores corrections, so the cases must not depend on a row being
    // changed afterwards.
    feed(j, events, [&](const monitor::Step& s) { rows.insert(rows.end(), s.rows.begin(), s.rows.end()); });
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(int(rows[0].finding), int(monitor::Finding::Request));
    QCOMPARE(int(rows[1].finding), finding);
}

void WatchCoreTest::endlessStreamIsCut()
{
    // Noise without a pause: a row for every 256 bytes, however long it goes on.
    monitor::LineJudge j;
    std::vector<monitor::Row> rows;
    // The chunks come 1 ms apart, so the line never falls quiet and only the size limit can end a
    // block.
    for (int t = 0; t < 1000; ++t) {
        const monitor::Step s = j.received(monitor::Bytes(10, 0x00), t);
        rows.insert(rows.end(), s.rows.begin(), s.rows.end());
    }
    // 256 is first reached by the 26th chunk of ten bytes, at 260. The 10,000 bytes thus give 38
    // whole rows (integer division) and 120 bytes that stay in the open block.
    QCOMPARE(rows.size(), std::size_t{10000 / 260});
    for (const monitor::Row& r : rows)
        QCOMPARE(r.bytes.size(), std::size_t{260}); // cut at the first chunk that reaches 256
}

void WatchCoreTest::blockDeadline()
{
    // The argument is the quiet time in ms that ends a block. The deadline is the arrival of the
    // latest chunk plus this time: 1010 + 20 = 1030, and after the chunk at 1025 it moves to 1045.
    monitor::LineJudge j(20);
    QVERIFY(!j.blockDeadline());
    j.sent(bytes(kRead1), 1000);
    QVERIFY(j.received(bytes("01 03"), 1010).rows.empty());
    QCOMPARE(j.blockDeadline(), std::optional<std::int64_t>(1030));
    // An idle call that comes too early leaves the block as it was: the next bytes still join it,
    // even with an arrival time before 1029.
    QVERIFY(j.idle(1029).rows.empty()); // not quiet long enough
    QVERIFY(j.received(bytes("02 00"), 1025).rows.empty());
    QCOMPARE(j.blockDeadline(), std::optional<std::int64_t>(1045));
    // The deadline itself is already enough; no further millisecond has to pass.
    const monitor::Step step = j.idle(1045);
    QCOMPARE(step.rows.size(), std::size_t{1});
    QCOMPARE(hexOf(step.rows[0].bytes), QStringLiteral("01 03 02 00"));
    // The row is dated by the first chunk, while the deadline ran from the last one.
    QCOMPARE(step.rows[0].timeMs, std::int64_t{1010});
    QVERIFY(!j.blockDeadline());
}

// Tells two kinds of unknown apart. With needMore set, further bytes will settle the length; with
// both flags false the function has no length rule, and only a pause can end the frame.
void WatchCoreTest::replyLength_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("needMore");
    QTest::addColumn<int>("length");
    QTest::newRow("nothing") << "" << false << true << 0;
    QTest::newRow("station only") << "01" << false << true << 0;
    QTest::newRow("read, no count yet") << "01 03" << false << true << 0;
    // Three bytes of head, 1E = 30 bytes of data and two of CRC make 35. The other replies with a
    // byte count work the same way: 02 gives 7, and 0B gives 16.
    QTest::newRow("read 15 registers") << "01 03 1E" << true << false << 35;
    QTest::newRow("read input registers") << "01 04 02" << true << false << 7;
    QTest::newRow("write echo") << "01 06" << true << false << 8;
    QTest::newRow("write multiple") << "01 10" << true << false << 8;
    QTest::newRow("exception") << "01 83" << true << false << 5;
    // The top bit of the function byte decides before the function itself does: 86 is 5 bytes
    // long, although function 06 is 8.
    QTest::newRow("exception of a write") << "01 86" << true << false << 5;
    QTest::newRow("mask write") << "01 16" << true << false << 10;
    QTest::newRow("device information") << "01 26 0B" << true << false << 16;
    QTest::newRow("function 0") << "FF 00 55" << false << false << 0;
}

void WatchCoreTest::replyLength()
{
    QFETCH(QString, start);
    QFETCH(bool, known);
    QFETCH(bool, needMore);
    QFETCH(int, length);
    const monitor::FrameLength l = monitor::replyLength(bytes(start));
    QCOMPARE(l.known, known);
    QCOMPARE(l.needMore, needMore);
    // Without a known length the field has no meaning, so the 0 in those table rows is never
    // compared.
    if (known)
        QCOMPARE(int(l.length), length);
}

// A sound reply is exactly one complete frame with a right CRC that is no exception and whose
// function has a known length.
void WatchCoreTest::soundReply_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("sound");
    QTest::newRow("register reply") << kReply1 << true;
    QTest::newRow("write echo") << "01 06 0A 00 1F 40 83 D2" << true;
    QTest::newRow("bad CRC") << "01 03 02 00 01 79 85" << false;
    // This frame passes the CRC check, as the exception table shows. It is refused because it
    // carries a refusal and no data.
    QTest::newRow("exception") << "01 83 04 40 F3" << false;
    QTest::newRow("cut short") << "01 03 02 00 01 79" << false;
    // Two good frames in a row are not one good frame: the text is 14 bytes long where its head
    // announces 7.
    QTest::newRow("two replies") << kReply1 + " " + kReply1 << false;
    QTest::newRow("device information") << "01 26 0B 51 58 33 39 4D 30 36 56 31 2E 30 31 67" << true;
    // The CRC is right here too, as the judging table shows for the same bytes, but nothing
    // confirms where such a frame ends.
    QTest::newRow("unknown function") << "01 2B 0E 01 01 00 00 00 27 D7" << false;
    QTest::newRow("empty") << "" << false;
}

void WatchCoreTest::soundReply()
{
    QFETCH(QString, frame);
    QFETCH(bool, sound);
    QCOMPARE(monitor::isSoundReply(bytes(frame)), sound);
}

// The register replies a judge finds in the events, each as its recording row would hold it
// (after the time): station and the fifteen fields.
static QStringList registerRows(const QStringList& events)
{
    monitor::LineJudge j;
    QStringList out;
    auto take = [&](const monitor::Step& s) {
        // With an empty time and 0 ms the CSV row begins ",0.000,", which is seven characters.
        // mid(7) drops them so that the text starts at the station, and chopped(2) takes off the
        // closing CR and LF.
        for (const monitor::RegisterReply& r : s.registerReplies)
            out << QStringLiteral("@%1 ").arg(r.timeMs) +
                       QString::fromStdString(record::csvRow("", 0, r.station, record::replyFields(r))).mid(7).chopped(2);
    };
    feed(j, events, take);
    take(j.finish());
    return out;
}

void WatchCoreTest::registerReplies_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");

    const QString read15 = "01 03 00 00 00 0F 05 CE";
    // 1E is 30 data bytes, two for each of the fifteen registers.
    const QString reply15 = "01 03 1E 16 2E 0B B8 00 01 1F 40 07 D0 00 96 FF 06 00 01 25 80 00 01 0F A0 0F "
                            "FF 27 10 00 00 00 02 22 B1";
    // Station first, then the fields, scaled and signed where the register calls for it: 162E is
    // 5678 and shows as 56.78, FF06 is -250 and shows as -2.50, while 0BB8 stays the plain number
    // 3000.
    const QString row15 = "1,56.78,3000,1,80.00,20.00,1.50,-2.50,1,9600,1,4000,4095,10000,0,2";
    const QString read3to5 = "01 03 00 03 00 03 F5 CB";
    const QString reply3to5 = "01 03 06 1F 40 07 D0 00 96 A2 36";

    QTest::newRow("a whole reply")
        << QStringList{sent(read15, 0), got(reply15, 40)} << QStringList{"@40 " + row15};
    // Frames that arrive in one block give one recording row each, in order and with the block's
    // time.
    QTest::newRow("three replies in one block: three rows")
        << QStringList{sent(read15, 0), got(reply15 + " " + reply15 + " " + reply15, 40)}
        << QStringList{"@40 " + row15, "@40 " + row15, "@40 " + row15};
    // The reply does not say which registers it holds. The start address 3 comes from the request
    // and puts the three values into the fourth to sixth field; the others stay empty.
    QTest::newRow("registers 3 to 5: the other columns empty")
        << QStringList{sent(read3to5, 0), got(reply3to5, 12)}
        << QStringList{"@12 1,,,,80.00,20.00,1.50,,,,,,,,,"};
    // Dated 45, when the last piece completed the frame, and not 10, when the first one came.
    QTest::newRow("a reply in two pieces: one row, when it is whole")
        << QStringList{sent(read3to5, 0), got("01 03 06 1F", 10), got("40 07 D0 00 96 A2 36", 45)}
        << QStringList{"@45 1,,,,80.00,20.00,1.50,,,,,,,,,"};
    QTest::newRow("bad CRC") << QStringList{sent(read3to5, 0), got("01 03 06 1F 40 07 D0 00 96 A2 37", 12)}
                             << QStringList{};
    // Six of 3 + 6 + 2 = 11 bytes. The line falling quiet ends the block, but the values already
    // received are not recorded.
    QTest::newRow("cut short") << QStringList{sent(read3to5, 0), got("01 03 06 1F 40 07", 12), idle(60)}
                               << QStringList{};
    QTest::newRow("another station")
        << QStringList{sent(read3to5, 0), got("02 03 02 00 01 3D 84", 7)} << QStringList{};
    // A sound frame with one register where three were asked is dropped as a whole; it does not
    // fill just the first column.
    QTest::newRow("fewer registers than asked")
        << QStringList{sent(read3to5, 0), got(kReply1, 7)} << QStringList{};
    QTest::newRow("an exception") << QStringList{sent(read3to5, 0), got("01 83 02 C0 F1", 7)}
                                  << QStringList{};
    // Without a request no start address is known, so the value could not be given a column.
    QTest::newRow("no request") << QStringList{got(kReply1, 7)} << QStringList{};
    QTest::newRow("the address query's answer is the address, not a value")
        << QStringList{sent("FA 03 00 00 00 01 91 81", 0), got("07 03 02 00 07 71 86", 6)}
        << QStringList{};
    QTest::newRow("a write's echo")
        << QStringList{sent("01 06 0A 00 1F 40 83 D2", 0), got("01 06 0A 00 1F 40 83 D2", 9)}
        << QStringList{};
    // Function 04 fills the same columns as function 03: register 0 is the measured value, 162E =
    // 56.78.
    QTest::newRow("input registers")
        << QStringList{sent("01 04 00 00 00 01 31 CA", 0), got("01 04 02 16 2E 37 4C", 9)}
        << QStringList{"@9 1,56.78,,,,,,,,,,,,,,"};
}

void WatchCoreTest::registerReplies()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    QCOMPARE(registerRows(events), rows);
}

void WatchCoreTest::hexPattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bytes"); // "-": refused
    // An empty text is a valid pattern without bytes, and the filter cases use it for "no
    // restriction".
    QTest::newRow("empty") << "" << "";
    QTest::newRow("pairs with blanks") << "01 83" << "01 83";
    QTest::newRow("run together, lower case") << "0183fe" << "01 83 FE";
    // Blanks are dropped before the digits are paired, so they may even stand between the two
    // halves of a byte.
    QTest::newRow("blanks anywhere") << " 0 1 8 3 " << "01 83";
    QTest::newRow("half a byte") << "018" << "-";
    // One wrong character refuses the whole text, unlike the helper bytes, which would skip it.
    QTest::newRow("no hex") << "01 8G" << "-";
}

void WatchCoreTest::hexPattern()
{
    QFETCH(QString, text);
    // This local name hides the helper function bytes for the rest of the slot.
    QFETCH(QString, bytes);
    const std::optional<monitor::Bytes> b = monitor::parseHexPattern(text.toStdString());
    // hexOf never yields a lone "-", so the mark for a refused text cannot be mistaken for a
    // result.
    QCOMPARE(b ? hexOf(*b) : QStringLiteral("-"), bytes);
}

void WatchCoreTest::filter_data()
{
    // Which rows of a fixed table each filter keeps, by their letters.
    QTest::addColumn<int>("show");
    QTest::addColumn<int>("station");   // -1: any
    QTest::addColumn<int>("direction"); // -1: any, 0 sent, 1 received
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("kept");
    QTest::newRow("all") << 0 << -1 << -1 << "" << "abcdefg";
    // The filter goes by the finding stored in the row: d is a Problem and e a Partial. The
    // exception f and the unanswered request g are kinds of their own and stay out.
    QTest::newRow("errors: bad CRC and incomplete") << 1 << -1 << -1 << "" << "de";
    QTest::newRow("exceptions") << 2 << -1 << -1 << "" << "f";
    QTest::newRow("unanswered") << 3 << -1 << -1 << "" << "g";
    // The station is the first byte of the row's own frame. So d is kept, though its request c
    // went to station 1, and so is g, which was sent to station 2.
    QTest::newRow("station 2") << 0 << 2 << -1 << "" << "dg";
    QTest::newRow("received only") << 0 << -1 << 1 << "" << "bdef";
    QTest::newRow("sent only, station 1") << 0 << 1 << 0 << "" << "ac";
    QTest::newRow("a run of bytes") << 0 << -1 << -1 << "83 02" << "f";
    // The two bytes must stand next to each other in this order. Row d contains both a 03 and a
    // 01, but not 01 followed by 03.
    QTest::newRow("a run found in requests and replies") << 0 << -1 << -1 << "01 03" << "abce";
    // Conditions add up: of the two errors d and e only e comes from station 1.
    QTest::newRow("errors of station 1") << 1 << 1 << -1 << "" << "e";
}

void WatchCoreTest::filter()
{
    QFETCH(int, show);
    QFETCH(int, station);
    QFETCH(int, direction);
    QFETCH(QString, pattern);
    QFETCH(QString, kept);
    using monitor::Direction;
    using monitor::Finding;
    // Rows are filled by position: direction, time, bytes, verdict, finding, request. A change in
    // the order of Row's members would shift these values.
    const std::vector<std::pair<char, monitor::Row>> rows = {
        {'a', {Direction::Sent, 0, bytes("01 03 00 00 00 01 84 0A"), "", Finding::Request, 1}},
        {'b', {Direction::Received, 10, bytes("01 03 02 00 01 79 84"), "", Finding::Good, 1}},
        {'c', {Direction::Sent, 20, bytes("01 03 00 00 00 01 84 0A"), "", Finding::Request, 2}},
        {'d', {Direction::Received, 30, bytes("02 03 02 00 01 3D 84"), "", Finding::Problem, 2}},
        {'e', {Direction::Received, 40, bytes("01 03 02"), "", Finding::Partial, 2}},
        {'f', {Direction::Received, 50, bytes("01 83 02 C0 F1"), "", Finding::Exception, 2}},
        {'g', {Direction::Sent, 60, bytes("02 03 00 00 00 01 84 39"), "", Finding::Unanswered, 3}},
    };
    monitor::Filter f;
    // The table's numbers are the values of the Show enumeration, so reordering that enumeration
    // changes what the cases ask for.
    f.show = static_cast<monitor::Show>(show);
    // A negative number leaves the member unset, which lets rows of any station pass. The
    // direction below works alike.
    if (station >= 0)
        f.station = std::uint8_t(station);
    if (direction >= 0)
        f.direction = direction == 0 ? Direction::Sent : Direction::Received;
    // Taken without a check, so the patterns in the table must be valid hex.
    f.pattern = *monitor::parseHexPattern(pattern.toStdString());
    QString got;
    for (const auto& [letter, row] : rows)
        if (monitor::matches(row, f))
            got += QLatin1Char(letter);
    QCOMPARE(got, kept);
}

// Quotes are put around a text only where a reader of the file could misread it: at a comma, a
// quote, either kind of line break, or a blank at one end.
void WatchCoreTest::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("number") << "56.78" << "56.78";
    QTest::newRow("negative") << "-2.50" << "-2.50";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("Chinese") << "湿度" << "湿度";
    QTest::newRow("comma") << "1,5" << "\"1,5\"";
    // Quotes inside the text are doubled, and the whole is then enclosed in another pair.
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("blank in front") << " 7" << "\" 7\"";
    QTest::newRow("blank behind") << "7 " << "\"7 \"";
    QTest::newRow("blank inside") << "7 8" << "7 8";
}

void WatchCoreTest::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(QString::fromStdString(record::csvField(text.toStdString())), field);
}

void WatchCoreTest::csvLines()
{
    // The offset once, in the time's caption; the units beside the captions they belong to.
    QCOMPARE(QString::fromStdString(record::csvHeader("UTC+08:00")),
             QStringLiteral("时间 (UTC+08:00),秒,站号,测量值 (%RH),原始电压值,报警状态,报警高值 (%RH),"
                            "报警低值 (%RH),控制回差 (%RH),校正值 (%RH),控制模式,波特率,设备地址,电压低值,"
                            "电压高值,显示高值,显示低值,小数位数\r\n"));
    const std::vector<std::string> fields = {"56.78", "3000", "1", "80.00", "20.00", "1.50", "-2.50", "1",
                                             "9600", "1", "4000", "4095", "10000", "0", "2"};
    // 86,400,250 ms become 86400.250: whole seconds and always three decimals, without separators
    // for thousands.
    QCOMPARE(QString::fromStdString(record::csvRow("2024-05-01 14:03:07.250", 86'400'250, 1, fields)),
             QStringLiteral("2024-05-01 14:03:07.250,86400.250,1,56.78,3000,1,80.00,20.00,1.50,-2.50,1,"
                            "9600,1,4000,4095,10000,0,2\r\n"));
    // Every row has the header's 18 columns, whatever it is given.
    QCOMPARE(QString::fromStdString(record::csvRow("t", 5, 250, {"a,b"})),
             QStringLiteral("t,0.005,250,\"a,b\",,,,,,,,,,,,,,\r\n"));
    // One field more than there are columns: the surplus is cut off. 18 columns mean 17 commas,
    // counted here and in the header.
    std::vector<std::string> sixteen(16, "x");
    QCOMPARE(QString::fromStdString(record::csvRow("t", 0, 0, sixteen)).count(','), 17);
    QCOMPARE(QString::fromStdString(record::csvHeader("UTC+08:00")).count(','), 17);
    // The mark stands in the station column, and its row is filled up to the full width like the
    // others.
    QCOMPARE(QString::fromStdString(record::startMarkRow("t")), QStringLiteral("t,,新记录开始,,,,,,,,,,,,,,,\r\n"));
    QCOMPARE(QString::fromStdString(record::secondsText(0)), QStringLiteral("0.000"));
    // The sign stays in front of the whole number and does not reach the decimals.
    QCOMPARE(QString::fromStdString(record::secondsText(-1500)), QStringLiteral("-1.500"));
}

void WatchCoreTest::intervals_data()
{
    // Replies as "ms station humidity [alarm high]"; rows as "ms station humidity alarm-high".
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("mean");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QStringList>("rows");
    // The first three replies fall into the second from 1000 to 1999, the fourth into the next.
    // Only the first carries an alarm high, and the expected row still shows it: a later reply
    // without a value does not erase an earlier one. Where the field is empty, the expected text
    // ends in a blank.
    const QStringList three = {"1000 1 50.00 80.00", "1400 1 51.00", "1900 1 53.00", "2100 1 40.00"};
    QTest::newRow("last of each second") << 1000 << false << three
                                         << QStringList{"1000 1 53.00 80.00", "2000 1 40.00 "};
    // (50 + 51 + 53) / 3 = 51.333, written with the two decimals the replies have.
    QTest::newRow("mean of each second, decimals kept")
        << 1000 << true << three << QStringList{"1000 1 51.33 80.00", "2000 1 40.00 "};
    // (50 + 51 + 53 + 40) / 4 = 48.50. The row is dated with the start of its interval, 0, and not
    // with its first reply.
    QTest::newRow("ten seconds take all") << 10'000 << true << three << QStringList{"0 1 48.50 80.00"};
    // Values of two stations are never mixed in a row. Coming back to station 1 opens a new row,
    // so three rows share the time 0.
    QTest::newRow("another station ends the interval")
        << 10'000 << false << QStringList{"1000 1 50.00", "1200 2 60.00", "1400 1 70.00"}
        << QStringList{"0 1 50.00 ", "0 2 60.00 ", "0 1 70.00 "};
    // 4200 lies before the open interval, which began at 5000, but does not open an older one. Its
    // value counts as the latest there, hence 52.00.
    QTest::newRow("a clock set back stays in the interval")
        << 1000 << false << QStringList{"5500 1 50.00", "4200 1 52.00", "6100 1 54.00"}
        << QStringList{"5000 1 52.00 ", "6000 1 54.00 "};
    // The mean 1.5 becomes 2, because the replies had no decimals.
    QTest::newRow("a mean of integers keeps whole numbers")
        << 60'000 << true << QStringList{"0 1 1", "1 1 2"} << QStringList{"0 1 2 "};
    // -1500 and -1100 both belong to the second that starts at -2000. Plain integer division would
    // round towards zero and put them at -1000.
    QTest::newRow("before 1970 intervals still start on whole seconds")
        << 1000 << false << QStringList{"-1500 1 1.5", "-1100 1 2.5"} << QStringList{"-2000 1 2.5 "};
}

void WatchCoreTest::intervals()
{
    QFETCH(int, intervalMs);
    QFETCH(bool, mean);
    QFETCH(QStringList, replies);
    QFETCH(QStringList, rows);
    // add returns a row only when the new reply closes the interval before it, so most replies
    // show nothing at once.
    record::Intervals gather(intervalMs, mean ? record::Reduce::Mean : record::Reduce::Last);
    QStringList out;
    const auto show = [&](const std::optional<record::IntervalRow>& row) {
        if (row)
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(row->timeMs)
                       .arg(row->station)
                       .arg(QString::fromStdString(row->fields[0]), QString::fromStdString(row->fields[3]));
    };
    for (const QString& r : replies) {
        const QStringList p = r.split(' ');
        // Starts with empty texts, which stand for values the reply did not contain. Field 0 is
        // the humidity and field 3 the alarm high, the two that show prints.
        std::vector<std::string> fields(record::kValueFields);
        fields[0] = p[2].toStdString();
        if (p.size() > 3)
            fields[3] = p[3].toStdString();
        show(gather.add(p[0].toLongLong(), p[1].toInt(), fields));
        // The reply just added has opened or joined an interval, so there must be an end to wait
        // for.
        QVERIFY(gather.end().has_value());
    }
    show(gather.finish());
    QCOMPARE(out, rows);
    // The first finish handed out the last row, so a second one must give nothing, and no interval
    // may be left open.
    QVERIFY(!gather.finish());
    QVERIFY(!gather.end());
}

void WatchCoreTest::seriesKeepsOrder()
{
    trend::HumiditySeries s;
    s.add(1000, 50.0);
    s.add(2000, 51.0);
    s.add(1500, 52.0); // the clock went back: taken at the newest time
    QCOMPARE(s.points().size(), std::size_t{3});
    QCOMPARE(s.points()[2], (trend::Point{2000, 52.0}));
    const std::vector<trend::Point> points = s.points();
    // Equal times pass this check. That matters here, because the third reading is placed at 2000
    // beside the second.
    QVERIFY(std::is_sorted(points.begin(), points.end(),
                           [](const trend::Point& a, const trend::Point& b) { return a.timeMs < b.timeMs; }));
}

namespace {

// Joins the runs into one list for checks in which the breaks between them do not matter.
std::vector<trend::Point> flat(const std::vector<std::vector<trend::Point>>& runs)
{
    std::vector<trend::Point> out;
    for (const auto& r : runs)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

bool byTime(const trend::Point& a, const trend::Point& b)
{
    return a.timeMs < b.timeMs;
}

// Compares for exact equality. This works because the series keeps chosen readings unchanged and
// does not average them.
bool has(const std::vector<trend::Point>& p, double value)
{
    return std::any_of(p.begin(), p.end(), [&](const trend::Point& x) { return x.value == value; });
}

} // namespace

void WatchCoreTest::seriesStaysBoundedAndKeepsPeaks()
{
    // Limits small enough to be reached early: 64 points for the whole run and 16 for the newest
    // readings. They are checked after every add, since a limit could be passed for a moment and
    // hold again at the end.
    trend::HumiditySeries s(64, 16);
    const std::int64_t start = 1'700'000'000'000;
    for (int i = 0; i < 5000; ++i) {
        // A wavy 50 %RH with one spike up early and one dip late.
        const double v = i == 10 ? 99.0 : i == 3000 ? 1.0 : 50.0 + (i % 5) * 0.1;
        s.add(start + i * 50, v);
        QVERIFY(s.buckets().size() <= 64);
        QVERIFY(s.recent().size() <= 16);
    }
    // The newest readings are kept as they came.
    QCOMPARE(s.recent().size(), std::size_t{16});
    QCOMPARE(s.recent().back(), (trend::Point{start + 4999 * 50, 50.4}));
    // The last 16 of 5000 readings begin at number 4984. 4984 and 4999 both leave 4 when divided
    // by 5, hence 50.4 at either end.
    QCOMPARE(s.recent().front(), (trend::Point{start + 4984 * 50, 50.4}));
    // The whole run at one resolution: at most two points (lowest, highest) in any bucket, and
    // every bucket from the first to the last holds some.
    const std::vector<trend::Point>& b = s.buckets();
    QVERIFY(std::is_sorted(b.begin(), b.end(), byTime));
    const std::int64_t w = s.bucketMs();
    // The readings cover 249,950 ms. At 4096 ms they would take more than 61 buckets, up to two
    // points in each, which is over the limit of 64; at 8192 ms about 31 are enough.
    QCOMPARE(w, std::int64_t{8192}); // 250 s in at most 32 buckets (64 points) of 2^n ms
    std::map<std::int64_t, int> perBucket;
    // Dividing the time itself by the width gives the bucket, so buckets lie on multiples of the
    // width and not on the first reading.
    for (const trend::Point& p : b)
        ++perBucket[p.timeMs / w];
    for (const auto& [bucket, n] : perBucket)
        QVERIFY(n <= 2);
    // The count of buckets from the first reading's to the last one's, both included. A smaller
    // number would mean that thinning left a hole in the run.
    QCOMPARE(std::int64_t(perBucket.size()), (start + 4999 * 50) / w - start / w + 1);
    QVERIFY(has(b, 99.0));
    QVERIFY(has(b, 1.0));
    QCOMPARE(s.range({start, start + 5000 * 50}), (std::optional<std::pair<double, double>>({1.0, 99.0})));
    // Counts what was added, not what is still stored.
    QCOMPARE(s.readings(), std::int64_t{5000});
    QCOMPARE(s.first(), (trend::Point{start, 50.0}));
}

void WatchCoreTest::seriesFlatStretchKeepsItsEnds()
{
    // In this mode the newest readings are reduced to the ends of flat stretches too. That is how
    // a thousand readings fit into a list of 8.
    trend::HumiditySeries s(64, 8, trend::HumiditySeries::Recent::FlatByItsEnds);
    for (int i = 0; i < 1000; ++i)
        s.add(i * 1000, i < 500 ? 1.0 : 2.0);
    // Two values, each held for a while: the ends of each stretch, nothing more, in the whole
    // run and among the newest readings alike.
    const std::vector<trend::Point> ends{{0, 1.0}, {499'000, 1.0}, {500'000, 2.0}, {999'000, 2.0}};
    QCOMPARE(s.buckets(), ends);
    QCOMPARE(std::vector<trend::Point>(s.recent().begin(), s.recent().end()), ends);
    QCOMPARE(s.bucketMs(), std::int64_t{1}); // never needed thinning
    QCOMPARE(s.readings(), std::int64_t{1000});
    // Read inside a stretch, far from its ends: the value held there.
    QCOMPARE(s.nearest(250'300, 500), std::optional<trend::Point>({250'300, 1.0}));
    QCOMPARE(s.nearest(700'000, 500), std::optional<trend::Point>({700'000, 2.0}));
    QVERIFY(!s.nearest(1'500'000, 500)); // after the last reading

    // A pause in the readings is no flat stretch, though the value is the same on both sides.
    s.add(1'000'000, 2.0);
    s.add(9'000'000, 2.0);
    s.add(9'001'000, 2.0);
    QCOMPARE(s.gaps(), (std::vector<trend::TimeWindow>{{1'000'000, 9'000'000}}));
    // Inside the pause no value was held, so nothing is returned although both sides read 2.0.
    QVERIFY(!s.nearest(5'000'000, 500));
    const std::vector<trend::Point> last(s.recent().end() - 3, s.recent().end());
    QCOMPARE(last, (std::vector<trend::Point>{{1'000'000, 2.0}, {9'000'000, 2.0}, {9'001'000, 2.0}}));
}

void WatchCoreTest::seriesBoundedOverAWeek()
{
    // A week of cycling every 50 ms, simulated: 12 096 000 readings.
    trend::HumiditySeries s;
    const std::int64_t start = 1'781'000'000'000;
    const std::int64_t day = 86'400'000;
    std::int64_t t = start;
    std::size_t most = 0;
    std::int64_t dayBucket = 0;
    for (std::int64_t i = 0; t < start + 7 * day; ++i, t += 50) {
        double v = 50.0 + double(i % 40) * 0.05; // a 2 %RH saw tooth every 2 s
        // At 50 ms a reading, 72,000 of them make an hour and 1,728,000 a day.
        if (i == 72'000)
            v = 95.0; // one reading, an hour in
        if (i == 3 * 1'728'000)
            v = 5.0; // and one three days in
        s.add(t, v);
        most = std::max(most, s.buckets().size());
        // A day is a whole multiple of 50 ms, so the loop meets this time exactly.
        if (t == start + day)
            dayBucket = s.bucketMs();
    }
    QVERIFY(most <= trend::kDefaultCapacity);
    QCOMPARE(s.recent().size(), trend::kDefaultRecent);
    QVERIFY2(s.memoryBound() < 4'000'000, qPrintable(QString::number(s.memoryBound())));
    // A day in buckets of about a second, a week in buckets of about 8 s, evenly: the first
    // hour of the week is as fine as the last.
    QCOMPARE(dayBucket, std::int64_t{1024});
    // The bucket width doubles as the run grows. A day in 1024 ms buckets takes 84,375 of them,
    // and seven days in 8192 ms buckets about 73,800.
    QCOMPARE(s.bucketMs(), std::int64_t{8192});
    const std::vector<trend::Point>& b = s.buckets();
    // Counts from the start of the span up to, but not including, its end.
    const auto countIn = [&](std::int64_t from, std::int64_t to) {
        return std::count_if(b.begin(), b.end(), [&](const trend::Point& p) { return p.timeMs >= from && p.timeMs < to; });
    };
    const auto firstHour = countIn(start, start + 3'600'000);
    const auto lastHour = countIn(start + 7 * day - 3'600'000, start + 7 * day);
    // 3,600,000 / 8192 is 439 in whole numbers. With two points in each bucket that is 878, less 2
    // for the bucket cut by the edge of the hour.
    QVERIFY2(firstHour >= 2 * (3'600'000 / 8192) - 2, qPrintable(QString::number(firstHour)));
    QVERIFY2(std::abs(firstHour - lastHour) <= 4, qPrintable(QStringLiteral("%1 %2").arg(firstHour).arg(lastHour)));
    QCOMPARE(b.front().timeMs, start);
    // Both lone readings survive, at their own times.
    QVERIFY(std::count(b.begin(), b.end(), trend::Point{start + 72'000 * 50, 95.0}) == 1);
    QVERIFY(std::count(b.begin(), b.end(), trend::Point{start + 3 * 1'728'000 * 50, 5.0}) == 1);
    // Drawn whole, the week is thinned to the slices asked, peaks included.
    const std::vector<trend::Point> all = flat(s.visible({start, t}, 1000));
    // A slice yields at most its lowest and its highest point, so 1000 slices give no more than
    // 2000.
    QVERIFY(all.size() <= 2000);
    QVERIFY(has(all, 95.0) && has(all, 5.0));
}

// A step counts as a gap when it is longer than three times the usual interval before it.
void WatchCoreTest::gaps_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<qint64>>("gaps"); // from, to pairs
    QTest::addColumn<qint64>("slices");      // how many slices the window [0, 100 000] is drawn in
    QTest::addColumn<QList<int>>("runs");    // the points in each run drawn
    QTest::newRow("steady") << QList<qint64>{0, 1000, 2000, 3000} << QList<qint64>{} << 1000LL << QList<int>{4};
    QTest::newRow("one reply lost is no gap")
        << QList<qint64>{0, 1000, 2000, 4000, 5000} << QList<qint64>{} << 1000LL << QList<int>{5};
    // From 1000 to 4000 is 3000 ms, three times the interval of 1000 and not more, so the line is
    // not broken.
    QTest::newRow("exactly three intervals is no gap")
        << QList<qint64>{0, 1000, 4000} << QList<qint64>{} << 1000LL << QList<int>{3};
    QTest::newRow("polling paused")
        << QList<qint64>{0, 1000, 2000, 40'000, 41'000} << QList<qint64>{2000, 40'000} << 1000LL << QList<int>{3, 2};
    // The step of 1000 between the pauses sets the pace again, so the second pause is measured
    // against 1000 and not against the first pause.
    QTest::newRow("two pauses")
        << QList<qint64>{0, 1000, 10'000, 11'000, 50'000} << QList<qint64>{1000, 10'000, 11'000, 50'000} << 1000LL
        << QList<int>{2, 2, 1};
    // Two slices of the 100,000 ms window are 50,000 wide each, more than the pause of 38,000. The
    // five points all lie in the first slice and are thinned to two, in one run. The gap is still
    // listed by gaps().
    QTest::newRow("a gap narrower than a slice is not drawn")
        << QList<qint64>{0, 1000, 2000, 40'000, 41'000} << QList<qint64>{2000, 40'000} << 2LL << QList<int>{2};
    // The 800 ms step is short beside the early 10,000 but longer than 3 × 100, so the limit
    // follows the recent pace.
    QTest::newRow("faster after a pause")
        << QList<qint64>{0, 10'000, 20'000, 20'100, 20'200, 21'000} << QList<qint64>{20'200, 21'000} << 1000LL
        << QList<int>{5, 1};
}

void WatchCoreTest::gaps()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, gaps);
    QFETCH(qint64, slices);
    QFETCH(QList<int>, runs);
    trend::HumiditySeries s;
    for (qint64 t : times)
        s.add(t, 50.0 + double(t % 7));
    QList<qint64> found;
    for (const trend::TimeWindow& g : s.gaps())
        found << g.from << g.to;
    QCOMPARE(found, gaps);
    QList<int> sizes;
    // A drawn run ends at a gap, so the sizes show both where the line breaks and how many points
    // each part keeps.
    for (const auto& r : s.visible({0, 100'000}, std::size_t(slices)))
        sizes << int(r.size());
    QCOMPARE(sizes, runs);
}

void WatchCoreTest::visiblePoints()
{
    trend::HumiditySeries s;
    for (int i = 0; i < 10; ++i)
        s.add(i * 1000, double(i));
    // The points inside, and one on either side so that the line runs to the edges.
    const std::vector<trend::Point> v = flat(s.visible({3500, 6000}, 100));
    QCOMPARE(v, (std::vector<trend::Point>{{3000, 3.0}, {4000, 4.0}, {5000, 5.0}, {6000, 6.0}, {7000, 7.0}}));
    // With the window wholly past the run only the neighbour on its near side is left, here the
    // last reading; before the run it is the first.
    QCOMPARE(flat(s.visible({20'000, 30'000}, 100)), (std::vector<trend::Point>{{9000, 9.0}}));
    QCOMPARE(flat(s.visible({-5000, -1000}, 100)), (std::vector<trend::Point>{{0, 0.0}}));
    // The neighbours at 3000 and 7000 that visible adds do not count here. Otherwise the range
    // would run from 3 to 7.
    QCOMPARE(s.range({3500, 6000}), (std::optional<std::pair<double, double>>({4.0, 6.0})));
    // The window lies between two readings, so there is no range to give.
    QVERIFY(!s.range({3100, 3900}));
    QCOMPARE(s.inside({3500, 6000}), (std::vector<trend::Point>{{4000, 4.0}, {5000, 5.0}, {6000, 6.0}}));
    // 5400 is 400 ms from 5000 and 600 from 6000, so only the first is within the tolerance of
    // 500. For 5600 it is the other way round.
    QCOMPARE(s.nearest(5400, 500), std::optional<trend::Point>({5000, 5.0}));
    QCOMPARE(s.nearest(5600, 500), std::optional<trend::Point>({6000, 6.0}));
    QVERIFY(!s.nearest(20'000, 500));
}

void WatchCoreTest::visiblePointsThinned()
{
    trend::HumiditySeries s;
    // 6000 leaves 1 when divided by 7, so the dip is 50 + 1 - 40 = 11.
    for (int i = 0; i < 12'000; ++i) // ten minutes at 50 ms, 50 to 56, one dip to 11
        s.add(i * 50, 50.0 + (i % 7) - (i == 6000 ? 40 : 0));
    // A hundred slices of 6000 ms hold 120 readings each. Up to two points from a slice give at
    // most 200, and a slice without any would let the count drop towards fewer than 100.
    const std::vector<trend::Point> v = flat(s.visible({0, 12'000 * 50}, 100));
    QVERIFY(v.size() <= 200);
    QVERIFY(v.size() >= 100);
    QVERIFY(has(v, 11.0));
    QVERIFY(has(v, 56.0));
    QVERIFY(std::is_sorted(v.begin(), v.end(), byTime));
}

void WatchCoreTest::zoomAndPan_data()
{
    QTest::addColumn<QString>("action"); // "zoom FACTOR ANCHOR" or "pan DELTA"
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    // The window [600 000, 1 200 000] over a run from 0 to 3 600 000.
    QTest::newRow("in around the middle") << "zoom 0.5 900000" << 750'000LL << 1'050'000LL;
    QTest::newRow("in around the left edge") << "zoom 0.5 600000" << 600'000LL << 900'000LL;
    // The anchor keeps its place within the window: 750,000 lies a quarter in, so of the new width
    // of 1,200,000 there are 300,000 before it, and the window starts at 450,000.
    QTest::newRow("out around a point at a quarter") << "zoom 2 750000" << 450'000LL << 1'650'000LL;
    // The factor would leave 6 ms. The width stops at 5000 instead, 2500 on either side of the
    // anchor.
    QTest::newRow("in no further than 5 s") << "zoom 0.00001 900000" << 897'500LL << 902'500LL;
    QTest::newRow("pan later") << "pan 100000" << 700'000LL << 1'300'000LL;
    QTest::newRow("pan earlier") << "pan -100000" << 500'000LL << 1'100'000LL;
    // The window is moved back inside the run and keeps its width of 600,000; it is not cut off at
    // the edge.
    QTest::newRow("pan before the start stops there") << "pan -5000000" << 0LL << 600'000LL;
    QTest::newRow("pan past the newest stops there") << "pan 9000000" << 3'000'000LL << 3'600'000LL;
}

void WatchCoreTest::zoomAndPan()
{
    QFETCH(QString, action);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    const trend::TimeWindow w{600'000, 1'200'000};
    const QStringList p = action.split(' ');
    // Panning gets the ends of the run, 0 and 3,600,000, and stops at them. Zooming is given no
    // such limits.
    const trend::TimeWindow got = p[0] == "zoom" ? trend::zoomed(w, p[1].toDouble(), p[2].toLongLong())
                                                 : trend::panned(w, p[1].toLongLong(), 0, 3'600'000);
    QCOMPARE(got, (trend::TimeWindow{from, to}));
}

void WatchCoreTest::ticks_data()
{
    QTest::addColumn<qint64>("from"); // ms after 2026-12-16 00:00 local
    QTest::addColumn<qint64>("span");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<QString>("firstTick"); // local time
    QTest::addColumn<QString>("format");
    // The window starts at an odd time; the first mark is on the first round time after it.
    const qint64 odd = ((7 * 60 + 10) * 60 + 59) * 1000 + 123; // 07:10:59.123
    QTest::newRow("1 minute") << odd << 60'000LL << 10'000LL << "07:11:00" << "HH:mm:ss";
    // With one-minute steps a window of ten minutes can hold 11 marks when it starts on one, over
    // the 10 allowed, so the step is two minutes.
    QTest::newRow("10 minutes") << odd << 600'000LL << 120'000LL << "07:12:00" << "HH:mm";
    QTest::newRow("1 hour") << odd << 3'600'000LL << 600'000LL << "07:20:00" << "HH:mm";
    QTest::newRow("5 s") << odd << 5'000LL << 1'000LL << "07:11:00" << "HH:mm:ss";
    QTest::newRow("a day") << odd << 86'400'000LL << 3 * 3'600'000LL << "09:00:00" << "HH:mm";
    // The first mark is the next midnight. Only its time of day is compared, hence 00:00:00, and
    // the format changes from times to dates.
    QTest::newRow("a week") << odd << 7 * 86'400'000LL << 86'400'000LL << "00:00:00" << "MM-dd";
    // Both edges are marks: 540,000 / 60,000 + 1 = 10, just as many as are allowed. A mark that
    // falls on the start of the window must be kept.
    QTest::newRow("on a mark already") << 3'600'000LL << 540'000LL << 60'000LL << "01:00:00" << "HH:mm";
}

void WatchCoreTest::ticks()
{
    QFETCH(qint64, from);
    QFETCH(qint64, span);
    QFETCH(qint64, step);
    QFETCH(QString, firstTick);
    QFETCH(QString, format);
    // In a zone 8 hours ahead of UTC, as the operator's clock reads.
    const std::int64_t offset = 8 * 3'600'000;
    // Local midnight comes eight hours before midnight UTC, so the offset is taken off.
    const std::int64_t midnight = 1'797'379'200'000 - offset; // 2026-12-16 00:00 at UTC+8
    const trend::TimeWindow w{midnight + from, midnight + from + span};
    const trend::Ticks t = trend::ticks(w, 10, offset);
    QCOMPARE(t.stepMs, step);
    QCOMPARE(QString::fromStdString(t.format), format);
    QVERIFY(!t.times.empty());
    QVERIFY(int(t.times.size()) <= 10);
    // The remainder by a day is needed because in the week's case the first mark lies on the
    // following day.
    const QTime first = QTime(0, 0).addMSecs(int((t.times.front() - midnight) % 86'400'000));
    QCOMPARE(first.toString(QStringLiteral("HH:mm:ss")), firstTick);
    for (std::size_t i = 0; i < t.times.size(); ++i) {
        QVERIFY(t.times[i] >= w.from && t.times[i] <= w.to);
        // Marks are round in local time, so the offset is added before dividing. For steps such as
        // three hours a mark that is round in UTC would not be round here.
        QCOMPARE((t.times[i] + offset) % step, std::int64_t{0});
        if (i > 0)
            QCOMPARE(t.times[i] - t.times[i - 1], step);
    }
    QVERIFY(t.times.front() - step < w.from); // none left out at the start
}

void WatchCoreTest::valueRange_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // The values are only 1 apart, less than the least width of 2, so the scale is widened evenly
    // around their middle of 50, with 1.2 on either side.
    QTest::newRow("a hysteresis of ±0.5 gets the 2 %RH least") << 49.5 << 50.5 << 48.8 << 51.2;
    QTest::newRow("one value") << 50.0 << 50.0 << 48.8 << 51.2;
    QTest::newRow("a wide swing") << 20.0 << 80.0 << 10.0 << 90.0;
    // The two values may come in either order and give the same scale.
    QTest::newRow("upside down") << 80.0 << 20.0 << 10.0 << 90.0;
}

void WatchCoreTest::valueRange()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, from);
    QFETCH(double, to);
    const auto [a, b] = trend::valueRange(low, high, 2.0);
    // Ends such as 48.8 have no exact binary form, so they are compared with a small tolerance.
    QVERIFY2(qAbs(a - from) < 1e-9 && qAbs(b - to) < 1e-9, qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
    QVERIFY(a <= std::min(low, high) && b >= std::max(low, high));
    QVERIFY(b - a >= 2.0);
}

void WatchCoreTest::timeWindow_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<qint64>("scrolledTo"); // -1: following
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    // The run is 4000 ms long and the window 600,000, so it starts at the first reading and leaves
    // the rest empty on the right: 1000 + 600,000 = 601,000.
    QTest::newRow("short run fills from the left") << 1000LL << 5000LL << 600'000LL << -1LL << 1000LL << 601'000LL;
    QTest::newRow("long run follows the newest") << 0LL << 3'600'000LL << 600'000LL << -1LL << 3'000'000LL << 3'600'000LL;
    // The scroll position is the right edge of the window: 1,000,000 - 600,000 = 400,000. In the
    // next two cases the window would leave the run and is pushed back to its start or end at full
    // width.
    QTest::newRow("scrolled back") << 0LL << 3'600'000LL << 600'000LL << 1'000'000LL << 400'000LL << 1'000'000LL;
    QTest::newRow("scrolled before the start") << 0LL << 3'600'000LL << 600'000LL << 10LL << 0LL << 600'000LL;
    QTest::newRow("scrolled past the end") << 0LL << 3'600'000LL << 600'000LL << 9'000'000LL << 3'000'000LL << 3'600'000LL;
    // A span of 0 asks for everything from the first to the last reading.
    QTest::newRow("whole run") << 1000LL << 3'600'000LL << 0LL << -1LL << 1000LL << 3'600'000LL;
}

void WatchCoreTest::timeWindow()
{
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, span);
    QFETCH(qint64, scrolledTo);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    // The table cannot hold an optional, so a negative number takes the place of "not scrolled",
    // in which case the window follows the newest reading.
    const std::optional<std::int64_t> scroll = scrolledTo < 0 ? std::nullopt : std::optional<std::int64_t>(scrolledTo);
    QCOMPARE(trend::windowFor(first, last, span, scroll), (trend::TimeWindow{from, to}));
}

// Makes a main function without an application object, so no slot here can rely on an event loop.
// The moc output is included below because the class with Q_OBJECT is declared in a source file
// and not in a header.
QTEST_APPLESS_MAIN(WatchCoreTest)
#include "test_watch_core.moc"
