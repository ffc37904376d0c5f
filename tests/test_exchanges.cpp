// The one exchange per request: which bytes answer which request, when a reply is late (told by
// its bytes, or by coming sooner than the line can carry a reply to the request just sent), and
// the reply time from the end of the request on the line. First as a table on a bare tap with
// chosen times, then end to end against the simulator: the window, the recording, the trend,
// the line statistics and the engine all take the port's exchange, and what they say is
// compared with what the simulator logged.

#include "commission/engine.h"
#include "commission/parameter_set.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "live_window.h"
#include "modbus/request_frame.h"
#include "monitor/byte_span.h"
#include "monitor/reply_watch.h"
#include "monitor/traffic_model.h"
#include "monitor/traffic_monitor.h"
#include "health/line_stats.h"
#include "record/csv_recorder.h"
#include "serial/line_tap.h"
#include "temp_settings.h"
#include "trend/trend_model.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray withCrc(QByteArray frame)
{
    const std::uint16_t crc = modbus::crc16(byteSpan(frame));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Station 1: 15 registers from 0, one register from 0, and two parameter writes.
const QByteArray kRead15 = withCrc(hexBytes("01 03 00 00 00 0F"));
const QByteArray kRead1 = withCrc(hexBytes("01 03 00 00 00 01"));
// Another read whose reply has the same shape: fifteen registers from register 1.
const QByteArray kRead15From1 = withCrc(hexBytes("01 03 00 01 00 0F"));
const QByteArray kWriteRow0 = withCrc(hexBytes("01 06 0A 00 1F 40"));
const QByteArray kWriteRow1 = withCrc(hexBytes("01 06 0A 02 07 D0"));

QByteArray reply15()
{
    QByteArray r = hexBytes("01 03 1E");
    for (int i = 0; i < 15; ++i)
        r += hexBytes("00 01");
    return withCrc(r);
}
const QByteArray kException = withCrc(hexBytes("01 83 02"));
// How far a reply time may stray from the simulator's: within 2 ms on a calm machine (the
// port's clock counts whole milliseconds; ./scripts/bench gives the figure); the rest is room
// for a machine whose every core is busy, where either side may run a few ms late.
constexpr double kLoadedMs = 12;

// The monitor's received row that gives a reply time, and that time; -1 without one.
struct TimedRow {
    int at = -1;
    qint64 ms = -1;
};
TimedRow timedRow(const TrafficModel& rows)
{
    const QString label = QStringLiteral("应答时间 ");
    for (int i = rows.rowCount(); i-- > 0;) {
        if (rows.row(i).direction != monitor::Direction::Received)
            continue;
        const QString verdict = QString::fromStdString(rows.row(i).verdict);
        const qsizetype at = verdict.lastIndexOf(label);
        if (at < 0)
            continue;
        const QString rest = verdict.mid(at + label.size());
        return {i, rest.left(rest.indexOf(QLatin1Char(' '))).toLongLong()};
    }
    return {};
}

// The time after " @" at the end of the simulator's log line that starts with `prefix`.
double loggedAt(const QByteArray& log, const char* prefix)
{
    for (const QByteArray& line : log.split('\n'))
        if (line.startsWith(prefix) && line.contains(" @"))
            return line.mid(line.lastIndexOf(" @") + 2).trimmed().toDouble();
    return 0;
}

// The simulator on a pseudo-terminal, a port open on it at 9600 baud, an engine over the port,
// and every late reply the exchanges told of.
struct SlowLine {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    std::unique_ptr<commission::Engine> engine;
    QList<Exchange> lateOnes;

    explicit SlowLine(const QStringList& simArguments,
                      const QString& settings = QStringLiteral("9600,N,8,1"))
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        if (!sim->ok())
            return;
        port.setDevicePath(sim->path());
        port.setSettings(settings);
        port.setPortOpen(true);
        engine = std::make_unique<commission::Engine>(port);
        QObject::connect(&port.exchanges(), &ReplyWatch::exchanged, &port, [this](const Exchange& e) {
            if (e.verdict.late)
                lateOnes.append(e);
        });
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

int logged(const QByteArray& log, const char* prefix)
{
    int n = 0;
    for (const QByteArray& line : log.split('\n'))
        if (line.startsWith(prefix))
            ++n;
    return n;
}

} // namespace

class ExchangesTest : public QObject {
    Q_OBJECT
private slots:
    void whoseReplyItIs_data();
    void whoseReplyItIs();
    void replyTimeIsFromTheEndOfTheRequest_data();
    void replyTimeIsFromTheEndOfTheRequest();
    void scriptedLine_data();
    void scriptedLine();
    void engineOnAFakePortTakesItsVerdictsFromTheExchanges();

    void lateReplyInTheWindowIsNeitherDecodedNorRecorded();
    void pollingASlowControllerBackToBackTakesNoReplyForTheNextRequest();
    void lateEchoOfTheSameStationIsNotTheNextWritesReply();
    void applyToASlowControllerPairsEachEchoWithItsOwnWrite();
    void replyTimesAreTheLinesWhateverIsOpen_data();
    void replyTimesAreTheLinesWhateverIsOpen();
    void everyPieceOfAReplySpeaksFromItsExchange();

private:
    TempSettings m_settings;
};

// --- The rule, on a bare tap -----------------------------------------------------------------

void ExchangesTest::whoseReplyItIs_data()
{
    QTest::addColumn<QByteArray>("before"); // sent first; its time runs out unanswered
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("afterMs"); // the reply whole this long after `request` went out
    QTest::addColumn<bool>("late");   // taken as the late reply to `before`
    QTest::addColumn<int>("outcome"); // of `request`, once all has come (or its time is up)

    using monitor::Outcome;
    // 9600 baud: a 15-register read and its reply take 45 ms on the line, a write and its
    // echo 17 ms.
    QTest::newRow("a read of the same shape, whole sooner than the line can carry it")
        << kRead15From1 << kRead15 << reply15() << 20 << true << int(Outcome::NoReply);
    QTest::newRow("a read of the same shape, whole after the line time: its own")
        << kRead15From1 << kRead15 << reply15() << 80 << false << int(Outcome::Good);
    // A retry: the reply tells the same for either try, and goes to the one that waits.
    QTest::newRow("a try of the same read, whole sooner than the line: the try's")
        << kRead15 << kRead15 << reply15() << 20 << false << int(Outcome::Good);
    QTest::newRow("a read of one register cannot get 15, whenever they come")
        << kRead15 << kRead1 << reply15() << 300 << true << int(Outcome::NoReply);
    QTest::newRow("another write's echo, of the same station and function")
        << kWriteRow0 << kWriteRow1 << kWriteRow0 << 180 << true << int(Outcome::NoReply);
    QTest::newRow("the write's own echo")
        << kWriteRow0 << kWriteRow1 << kWriteRow1 << 180 << false << int(Outcome::WriteConfirmed);
    QTest::newRow("a refusal too soon: the one before's")
        << kRead15From1 << kRead15 << kException << 10 << true << int(Outcome::NoReply);
    QTest::newRow("a refusal after the line time: its own")
        << kRead15From1 << kRead15 << kException << 60 << false << int(Outcome::Exception);
}

void ExchangesTest::whoseReplyItIs()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, afterMs);
    QFETCH(bool, late);
    QFETCH(int, outcome);

    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    QList<Exchange> given;
    connect(&exchanges, &ReplyWatch::exchanged, this,
            [&](const Exchange& e) { given.append(e); });
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 10'000;
    emit tap.sentLazily(before, t0);
    // The next request goes out after the first one's time: it is judged unanswered then.
    const qint64 t1 = t0 + 600;
    emit tap.sentLazily(request, t1);
    QCOMPARE(given.size(), 1);
    QCOMPARE(given[0].number, quint64(1));
    QCOMPARE(given[0].verdict.outcome, monitor::Outcome::NoReply);
    QCOMPARE(given[0].end, Exchange::End::Overtaken);

    emit tap.receivedLazily(reply, t1 + afterMs);
    // Whatever is still open is all there will be when the third request goes out.
    emit tap.sentLazily(kRead15, t1 + 2000);

    const auto lateOne = std::find_if(given.begin(), given.end(), [](const Exchange& e) {
        return e.number == 1 && e.verdict.late;
    });
    QCOMPARE(lateOne != given.end(), late);
    if (late) {
        QCOMPARE(lateOne->reply, reply);
        QCOMPARE(lateOne->replyEndMs, t1 + afterMs);
    }
    const auto second = std::find_if(given.begin(), given.end(), [](const Exchange& e) {
        return e.number == 2 && !e.verdict.late;
    });
    QVERIFY(second != given.end());
    QCOMPARE(int(second->verdict.outcome), outcome);
    QCOMPARE(second->soundInTime(), !late && (outcome == int(monitor::Outcome::Good) ||
                                              outcome == int(monitor::Outcome::WriteConfirmed)));
    QCOMPARE(second->reply.isEmpty(), late);
    // Each request's verdict is given once, and a late reply's once more.
    QCOMPARE(given.size(), late ? 3 : 2);
}

void ExchangesTest::replyTimeIsFromTheEndOfTheRequest_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("wholeAfterMs"); // since the request's first byte went out
    QTest::addColumn<int>("replyMs");
    // 8 bytes: 8.3 ms at 9600 baud, 33.3 ms at 2400.
    QTest::newRow("15 registers at 9600") << 9600 << reply15() << 120 << 112;
    QTest::newRow("a refusal at 9600") << 9600 << kException << 60 << 52;
    QTest::newRow("15 registers at 2400") << 2400 << reply15() << 300 << 267;
}

void ExchangesTest::replyTimeIsFromTheEndOfTheRequest()
{
    QFETCH(int, baud);
    QFETCH(QByteArray, reply);
    QFETCH(int, wholeAfterMs);
    QFETCH(int, replyMs);
    LineTap tap;
    ReplyWatch exchanges(tap, {}, [baud] { return baud; });
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 10'000;
    emit tap.sentLazily(kRead15, t0);
    // In two blocks: the time is the last one's.
    emit tap.receivedLazily(reply.first(3), t0 + wholeAfterMs - 30);
    QVERIFY(!exchanges.latest().verdict.final());
    emit tap.receivedLazily(reply.mid(3), t0 + wholeAfterMs);
    const Exchange& e = exchanges.latest();
    QVERIFY(e.verdict.final());
    QCOMPARE(e.end, Exchange::End::Whole);
    QCOMPARE(int(e.blocks.size()), 2);
    QCOMPARE(e.blocks[1].timeMs, t0 + wholeAfterMs);
    QCOMPARE(e.replyMs(), qint64(replyMs));
    QCOMPARE(e.verdict.elapsedMs, qint64(replyMs));
    // The line statistics take it as it is.
    health::LineStats stats;
    stats.addVerdict(t0, e.verdict);
    QCOMPARE(stats.totalTimes().most, replyMs);
}

// Sequences of requests and replies on a bare tap, as the exchanges tell them.
void ExchangesTest::scriptedLine_data()
{
    // "sent NAME @MS" and "received NAME @MS", in line order; then what the exchanges give:
    // "NUMBER late|in-time OUTCOME REPLY [sound]" (REPLY "-" for none), each to be found.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("faster"); // the line showed itself faster than its rate

    // A read whose time ran out, then a write tried twice: the read's reply, come while the
    // second try waits, is the read's (late), never a reply of another function to the write;
    // the echo after it is the write's.
    QTest::newRow("a reply late behind several requests is its own request's")
        << QStringList{"sent read15 @0", "sent write0 @600", "sent write0 @1200",
                       "received reply15 @1300", "received write0 @1400"}
        << QStringList{"1 late Good reply15", "3 in-time WriteConfirmed write0 sound"} << false;
    // A pseudo-terminal or a buffering device server brings replies sooner than the line's
    // rate allows: once one such reply was plainly the request's own, time tells nothing more.
    QTest::newRow("a line faster than its rate is not judged by time")
        << QStringList{"sent read15 @0", "received reply15 @2", "sent read15 @100",
                       "sent read15 @800", "received reply15 @802"}
        << QStringList{"1 in-time Good reply15 sound", "2 in-time NoReply -",
                       "3 in-time Good reply15 sound"}
        << true;
}

void ExchangesTest::scriptedLine()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, expected);
    QFETCH(bool, faster);
    const QMap<QString, QByteArray> frames{
        {"read15", kRead15},   {"read1", kRead1},     {"write0", kWriteRow0},
        {"write1", kWriteRow1}, {"reply15", reply15()}, {"exception", kException}};
    const QMap<QString, monitor::Outcome> outcomes{
        {"Good", monitor::Outcome::Good},
        {"WriteConfirmed", monitor::Outcome::WriteConfirmed},
        {"Exception", monitor::Outcome::Exception},
        {"NoReply", monitor::Outcome::NoReply}};

    LineTap tap;
    ReplyWatch exchanges(tap, {}, [] { return 9600; });
    QList<Exchange> given;
    connect(&exchanges, &ReplyWatch::exchanged, this,
            [&](const Exchange& e) { given.append(e); });
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 10'000;
    for (const QString& event : events) {
        const QStringList parts = event.split(QLatin1Char(' '));
        QCOMPARE(parts.size(), 3);
        QVERIFY2(frames.contains(parts[1]), qPrintable(event));
        const qint64 at = t0 + parts[2].mid(1).toLongLong();
        if (parts[0] == QLatin1String("sent"))
            emit tap.sentLazily(frames[parts[1]], at);
        else
            emit tap.receivedLazily(frames[parts[1]], at);
    }
    for (const QString& want : expected) {
        const QStringList parts = want.split(QLatin1Char(' '));
        QVERIFY(parts.size() >= 4);
        const quint64 number = parts[0].toULongLong();
        const bool late = parts[1] == QLatin1String("late");
        const auto e = std::find_if(given.begin(), given.end(), [&](const Exchange& x) {
            return x.number == number && x.verdict.late == late;
        });
        QVERIFY2(e != given.end(), qPrintable(want));
        QCOMPARE(e->verdict.outcome, outcomes.value(parts[2]));
        QCOMPARE(e->reply, parts[3] == QLatin1String("-") ? QByteArray() : frames[parts[3]]);
        QCOMPARE(e->soundInTime(), parts.size() > 4 && parts[4] == QLatin1String("sound"));
    }
    QCOMPARE(exchanges.fasterThanItsRate(), faster);
}

void ExchangesTest::engineOnAFakePortTakesItsVerdictsFromTheExchanges()
{
    // The engine talks to the port interface only: an in-memory port drives it. Row 0's echo
    // comes after its time, while row 1's write waits; then row 1's own.
    FakeSerialPort port;
    QVERIFY(port.setPortOpen(true));
    commission::Engine engine(port);
    monitor::ReplyTimeout timeout;
    timeout.fixedMs = 50;
    engine.setTimeout(timeout);
    connect(&port.tap, &LineTap::sentLazily, this, [&](const QByteArray& bytes, qint64) {
        if (bytes == kWriteRow1)
            QTimer::singleShot(0, this, [&] {
                port.receive(kWriteRow0);
                port.receive(kWriteRow1);
            });
    });
    std::optional<monitor::Verdict> row0, row1;
    QByteArray row1Reply;
    std::optional<commission::Outcome> ended;
    QVERIFY(engine.run(
        [&] {
            engine.send(kWriteRow0, [&](const monitor::Verdict& v, const QByteArray&) {
                row0 = v;
                engine.send(kWriteRow1, [&](const monitor::Verdict& v, const QByteArray& reply) {
                    row1 = v;
                    row1Reply = reply;
                    engine.finish(commission::Outcome::Done);
                });
            });
        },
        [&](commission::Outcome o) { ended = o; }));
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 10000);
    QCOMPARE(port.written, (QList<QByteArray>{kWriteRow0, kWriteRow1}));
    QVERIFY(row0 && row1);
    QCOMPARE(row0->outcome, monitor::Outcome::NoReply);
    QCOMPARE(row0->elapsedMs, qint64(50));
    QCOMPARE(row1->outcome, monitor::Outcome::WriteConfirmed);
    QCOMPARE(row1Reply, kWriteRow1);
}

// --- End to end ------------------------------------------------------------------------------

void ExchangesTest::lateReplyInTheWindowIsNeitherDecodedNorRecorded()
{
    // 700 ms for each reply, against the default timeout of a 15-register read (545 ms).
    Live live({"--no-drift", "--verbose", "--delay", "700"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("late.csv"));
    QVERIFY(live.tools->startRecording(csv));
    w.txtValue[0]->setText(QStringLiteral("-"));
    const ReplyWatch& exchanges = live.port.exchanges();
    QSignalSpy given(&exchanges, &ReplyWatch::exchanged);
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);

    // The simulator put its reply on the line...
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += live.sim->takeStandardError(), logged(log, "->") == 1), 10000);
    // ...and it came, late: dumped, named late, never decoded, recorded or drawn.
    QTRY_VERIFY_WITH_TIMEOUT(exchanges.latest().verdict.late, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.txtState->toPlainText().size(), 35 * 3, 10000);
    QCOMPARE(exchanges.latest().reply.size(), 35);
    QVERIFY(exchanges.latest().replyMs() >= 700 - 9);
    QCOMPARE(w.txtValue[0]->text(), QStringLiteral("-"));
    QCOMPARE(w.frontIndicator(), w.imgNotConnected);
    QVERIFY(live.status->verdictText().startsWith(QStringLiteral("应答迟到")));
    live.tools->stopRecording();
    const CsvText recorded = readCsv(csv);
    QVERIFY(recorded.opened);
    QCOMPARE(recorded.lines.size(), 1); // the header only
    QCOMPARE(live.tools->trend().series().points().size(), std::size_t(0));
    const health::Counts& c = live.tools->lineStats().totals();
    QCOMPARE(c.good, std::uint64_t(0));
    QCOMPARE(c.noReply, std::uint64_t(1));
    QCOMPARE(c.late, std::uint64_t(1));
    QCOMPARE(given.size(), 2); // no reply in its time, then the late one

    // The monitor says the same: its request went without a reply in its time, and the reply
    // that came is marked late to that request, with the exchange's reply time.
    // The rows that came are in the table once the batch goes in.
    live.tools->monitor().processPending();
    const TrafficModel& rows = live.tools->monitor().model();
    QVERIFY(timedRow(rows).at >= 0);
    const TimedRow reply = timedRow(rows);
    QCOMPARE(reply.ms, exchanges.latest().replyMs());
    QCOMPARE(rows.rowCount(), 2);
    QCOMPARE(rows.row(0).direction, monitor::Direction::Sent);
    QCOMPARE(rows.row(0).finding, monitor::Finding::Unanswered);
    QVERIFY2(QString::fromStdString(rows.row(0).verdict)
                 .endsWith(QStringLiteral("无应答（站号 1，%1 ms）").arg(exchanges.latest().timeoutMs)),
             rows.row(0).verdict.c_str());
    QCOMPARE(rows.row(reply.at).finding, monitor::Finding::Problem);
    QCOMPARE(rows.row(reply.at).request, rows.row(0).request);
    const QString late = QString::fromStdString(rows.row(reply.at).verdict);
    QVERIFY2(late.contains(QStringLiteral("迟到（超时 %1 ms）").arg(exchanges.latest().timeoutMs)),
             qPrintable(late));
    QVERIFY2(!late.contains(QStringLiteral("上一请求")), qPrintable(late));
}

void ExchangesTest::pollingASlowControllerBackToBackTakesNoReplyForTheNextRequest()
{
    // 560 ms before each reply, then 292 ms on the line at 1200 baud; each read waits 795 ms and
    // the next goes out as soon as its time is up. Each reply is then still coming when its
    // read's time is up, and whole some 57 ms after the next read went out: the rest of the one
    // before's, late. None may count (or fail) as the next one's. The simulator takes the next
    // read once its reply is out, so each reply starts 57 ms later than the one before, and the
    // fourth still has its first bytes in time. The margins on either side hold on a busy
    // machine: the port cannot tell when bytes it finds at a deadline came, and a try of the
    // same read that got nothing at all takes a reply that could be either's.
    SlowLine line({"--no-drift", "--verbose", "--delay", "560", "--baud", "1200"},
                  QStringLiteral("1200,N,8,1"));
    QVERIFY(line.ok());
    auto& sim = line.sim;
    commission::Engine& engine = *line.engine;
    monitor::ReplyTimeout timeout;
    timeout.fixedMs = 795;
    engine.setTimeout(timeout);
    constexpr int kReads = 4;
    QList<monitor::Verdict> verdicts;
    std::optional<commission::Outcome> ended;
    std::function<void()> next = [&] {
        engine.send(kRead15, [&](const monitor::Verdict& v, const QByteArray&) {
            verdicts.append(v);
            if (verdicts.size() < kReads)
                next();
            else
                engine.finish(commission::Outcome::Done);
        });
    };
    QVERIFY(engine.run(next, [&](commission::Outcome o) { ended = o; }));
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 30000);

    // What the simulator answered, every read, and what came of it.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += sim->takeStandardError(), logged(log, "->") >= kReads - 1),
                             10000);
    QVERIFY2(verdicts.size() == kReads,
             qPrintable(commission::Engine::outcomeText(*ended) + QStringLiteral(" after %1 reads")
                                                                      .arg(verdicts.size())));
    for (const monitor::Verdict& v : verdicts) {
        // In its time only a part came (or, on a busy machine, nothing): neither a good reply
        // nor a bad CRC of the one before's tail.
        QVERIFY2(v.outcome == monitor::Outcome::Partial || v.outcome == monitor::Outcome::NoReply,
                 monitor::verdictText(v, v.elapsedMs).c_str());
    }
    // Every reply that came while a later read waited is named late to its own read.
    QTRY_VERIFY_WITH_TIMEOUT(line.lateOnes.size() >= kReads - 1, 10000);
    QVERIFY(line.lateOnes.size() <= logged(log, "->"));
}

void ExchangesTest::lateEchoOfTheSameStationIsNotTheNextWritesReply()
{
    // 700 ms for each echo against a write's default timeout (517 ms): row 0's echo comes while
    // row 1's write waits. It answers row 0, late; row 1 got no echo in its time.
    SlowLine line({"--no-drift", "--verbose", "--delay", "700"});
    QVERIFY(line.ok());
    auto& sim = line.sim;
    commission::Engine& engine = *line.engine;
    const QList<Exchange>& lateOnes = line.lateOnes;
    std::optional<monitor::Verdict> row0, row1;
    std::optional<commission::Outcome> ended;
    QVERIFY(engine.run(
        [&] {
            engine.send(kWriteRow0, [&](const monitor::Verdict& v, const QByteArray&) {
                row0 = v;
                engine.send(kWriteRow1, [&](const monitor::Verdict& v, const QByteArray&) {
                    row1 = v;
                    engine.finish(commission::Outcome::Done);
                });
            });
        },
        [&](commission::Outcome o) { ended = o; }));
    QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 20000);
    QVERIFY(row0 && row1);
    QCOMPARE(row0->outcome, monitor::Outcome::NoReply);
    QCOMPARE(row1->outcome, monitor::Outcome::NoReply); // never "回显不一致"
    QTRY_VERIFY_WITH_TIMEOUT(!lateOnes.isEmpty(), 10000);
    QCOMPARE(lateOnes[0].request, kWriteRow0);
    QCOMPARE(lateOnes[0].reply, kWriteRow0);
    QCOMPARE(lateOnes[0].verdict.outcome, monitor::Outcome::WriteConfirmed);

    // What the simulator took and answered: both writes, both echoed, the values held.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += sim->takeStandardError(), logged(log, "->") == 2), 10000);
    QCOMPARE(logged(log, "<-"), 2);
    QVERIFY(log.contains(QByteArray("-> ") + modbus::dumpHex(byteSpan(kWriteRow0)).c_str()));
    QVERIFY(log.contains(QByteArray("-> ") + modbus::dumpHex(byteSpan(kWriteRow1)).c_str()));
}

void ExchangesTest::applyToASlowControllerPairsEachEchoWithItsOwnWrite()
{
    // 700 ms for each reply against the default timeouts (517 ms a write, 545 ms the read-back):
    // every echo comes late, most while a later row's write waits for its own.
    SlowLine line({"--no-drift", "--verbose", "--delay", "700"});
    QVERIFY(line.ok());
    auto& sim = line.sim;
    commission::Engine& engine = *line.engine;
    const QList<Exchange>& lateOnes = line.lateOnes;
    commission::ParameterSet set;
    set.values = {75.5, 12.25, 2.5, -1.5, 2, 9600};
    std::optional<commission::ApplyReport> report;
    connect(&engine, &commission::Engine::applyFinished, this,
            [&](const commission::ApplyReport& r) { report = r; });
    QVERIFY(engine.apply(1, set, {}));
    QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), 60000);

    // Everything the simulator took, it answered: wait for the last of it.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += sim->takeStandardError(),
                              logged(log, "->") > 0 && logged(log, "->") == logged(log, "<-")),
                             30000);
    QVERIFY(!lateOnes.isEmpty());
    int writesHeld = 0;
    for (const Exchange& e : lateOnes) {
        const QByteArray echoed = QByteArray("-> ") + modbus::dumpHex(byteSpan(e.reply)).c_str();
        QVERIFY(log.contains(echoed));
        if (monitor::isWrite(byteSpan(e.request))) {
            // Each late echo answers its own write, never another row's.
            QCOMPARE(e.reply, e.request);
            QCOMPARE(e.verdict.outcome, monitor::Outcome::WriteConfirmed);
            ++writesHeld;
        }
    }
    QVERIFY(writesHeld > 0);

    // What the simulator holds: the start values, then every write it took, in its log's order.
    std::array<std::uint16_t, commission::kRows> holds{8000, 2000, 150, 0, 1, 9600};
    static const QRegularExpression write(
        QStringLiteral("<-  01 06 0A ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2})"));
    for (auto m = write.globalMatch(QString::fromLatin1(log)); m.hasNext();) {
        const QRegularExpressionMatch w = m.next();
        const int row = w.captured(1).toInt(nullptr, 16) / 2;
        QVERIFY(row >= 0 && row < commission::kRows);
        holds[std::size_t(row)] = std::uint16_t((w.captured(2) + w.captured(3)).toInt(nullptr, 16));
    }
    // No row was taken for another's echo: none differs, and each says what the unit holds.
    for (const commission::RowReport& row : report->rows) {
        QVERIFY2(!row.reason.contains(QStringLiteral("回显不一致")), qPrintable(row.reason));
        const std::uint16_t held = holds[std::size_t(row.row)];
        if (row.write == commission::WriteState::Confirmed)
            QVERIFY2(held == row.value, qPrintable(row.reason));
        else if (row.write != commission::WriteState::Unconfirmed)
            QVERIFY2(held != row.value || row.row == commission::BaudRate, qPrintable(row.reason));
        if (row.readBack)
            QCOMPARE(*row.readBack, held);
    }
}

void ExchangesTest::replyTimesAreTheLinesWhateverIsOpen_data()
{
    QTest::addColumn<bool>("refusal");
    QTest::addColumn<bool>("monitorOpen");
    QTest::newRow("a reply, the monitor opened after it") << false << false;
    QTest::newRow("a reply, the monitor open") << false << true;
    QTest::newRow("a refusal, the monitor open") << true << true;
    QTest::newRow("a refusal, the monitor opened after it") << true << false;
}

void ExchangesTest::replyTimesAreTheLinesWhateverIsOpen()
{
    QFETCH(bool, refusal);
    QFETCH(bool, monitorOpen);
    // The simulator waits 100 ms after taking the request, then sends at 9600 baud.
    QStringList arguments{"--no-drift", "--log-times", "--delay", "100", "--baud", "9600"};
    if (refusal)
        arguments << "--fault" << "exception";
    Live live(arguments);
    QVERIFY(live.ok());
    if (monitorOpen)
        live.tools->showMonitor();
    frmMain& w = *live.w;
    const ReplyWatch& exchanges = live.port.exchanges();
    // The event loop waits in its poll, as the window's does: a test's polling step would add
    // its own lateness to the time the port took the reply.
    QSignalSpy judged(&exchanges, &ReplyWatch::judged);
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    while (judged.isEmpty() && judged.wait(10000)) {
    }
    QVERIFY(exchanges.latest().verdict.final());
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += live.sim->takeStandardError(), logged(log, "->") == 1), 10000);
    QByteArray sent = log.mid(log.indexOf("-> ") + 3).split('\n').first();
    sent = sent.left(sent.indexOf(" @"));
    const Exchange& e = exchanges.latest();
    QCOMPARE(e.verdict.outcome, refusal ? monitor::Outcome::Exception : monitor::Outcome::Good);
    // What the simulator put on the line is what the exchange holds.
    QCOMPARE(QByteArray(" ") + sent.trimmed(), QByteArray(modbus::dumpHex(byteSpan(e.reply)).c_str()));

    // A pseudo-terminal hands the request over at once, where a line takes 8.3 ms: the reply's
    // last byte is then the delay and the reply's own line time after the request went out.
    const double replyLineMs = double(e.reply.size()) * 10'000.0 / 9600;
    const int expected = int(100 + replyLineMs - e.requestLineMs + 0.5);
    qInfo("reply time %lld ms, %d ms expected", e.replyMs(), expected);
    // A busy machine makes the simulator late, never early: how late is told by its own log
    // below.
    QVERIFY2(e.replyMs() >= expected - kLoadedMs,
             qPrintable(QStringLiteral("%1 ms, %2 expected").arg(e.replyMs()).arg(expected)));
    // The status line and the line statistics say the same time.
    QCOMPARE(e.verdict.elapsedMs, e.replyMs());
    QTRY_COMPARE_WITH_TIMEOUT(live.tools->lineStats().totalTimes().count, std::uint64_t(1), 5000);
    QCOMPARE(qint64(live.tools->lineStats().totalTimes().most), e.replyMs());
    if (!refusal)
        QVERIFY2(live.status->verdictText().contains(QString::number(e.replyMs())),
                 qPrintable(live.status->verdictText()));

    // The simulator's own clock: from the request whole there to the reply's last byte
    // written, less the request's line time that a pseudo-terminal does not take.
    const double simMs = loggedAt(log, "->") - loggedAt(log, "<-") - e.requestLineMs;
    QVERIFY2(loggedAt(log, "->") > 0 && loggedAt(log, "<-") > 0, log.constData());
    qInfo("the simulator %.1f ms", simMs);
    QVERIFY2(std::abs(double(e.replyMs()) - simMs) <= kLoadedMs,
             qPrintable(QStringLiteral("%1 ms, the simulator %2 ms").arg(e.replyMs()).arg(simMs)));

    // The monitor's row of that reply shows the same figure, opened before the request or after.
    if (!monitorOpen)
        live.tools->showMonitor();
    const TrafficModel& rows = live.tools->monitor().model();
    QTRY_VERIFY_WITH_TIMEOUT(timedRow(rows).at >= 0, 10000);
    QCOMPARE(timedRow(rows).ms, e.replyMs());
    const monitor::Row& row = rows.row(timedRow(rows).at);
    QCOMPARE(row.finding, refusal ? monitor::Finding::Exception : monitor::Finding::Good);
    QCOMPARE(TrafficModel::hexText(row.bytes).toLatin1(), sent.trimmed());
}

void ExchangesTest::everyPieceOfAReplySpeaksFromItsExchange()
{
    // The simulator sends each reply in two halves, 30 ms apart: the monitor shows two rows.
    Live live({"--no-drift", "--log-times", "--fault", "split", "--baud", "9600"});
    QVERIFY(live.ok());
    frmMain& w = *live.w;
    const ReplyWatch& exchanges = live.port.exchanges();
    // One request before the monitor opens: the port's count of requests runs ahead of what
    // the monitor has seen since it began to listen.
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(exchanges.latest().number == 1 && exchanges.verdict().final(), 10000);
    live.tools->showMonitor();
    QTest::mouseClick(w.comDoOnce, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(exchanges.latest().number == 2 && exchanges.verdict().final(), 10000);
    const Exchange& e = exchanges.latest();
    QCOMPARE(e.verdict.outcome, monitor::Outcome::Good);
    QVERIFY(e.blocks.size() >= 2); // as the port took them off the line

    // The rows after the last request: the reply's two pieces, each told as its exchange tells it.
    const TrafficModel& rows = live.tools->monitor().model();
    const QString part = QStringLiteral("，请求 %1 的应答：").arg(e.number);
    const auto pieces = [&] {
        QList<int> at;
        for (int i = rows.rowCount(); i-- > 0;) {
            if (rows.row(i).direction == monitor::Direction::Sent)
                break;
            at.prepend(i);
        }
        return at;
    };
    const auto piecesSpeakFromTheExchange = [&] {
        const QList<int> at = pieces();
        return at.size() == 2 && std::all_of(at.begin(), at.end(), [&](int i) {
                   return QString::fromStdString(rows.row(i).verdict).contains(part);
               });
    };
    QTRY_VERIFY_WITH_TIMEOUT(piecesSpeakFromTheExchange(), 10000);
    const QList<int> at = pieces();
    QByteArray shown;
    for (int n = 0; n < at.size(); ++n) {
        const monitor::Row& row = rows.row(at[n]);
        const QString verdict = QString::fromStdString(row.verdict);
        QVERIFY2(verdict.startsWith(QStringLiteral("第 %1 段（共 2 段）").arg(n + 1) + part),
                 qPrintable(verdict));
        QVERIFY2(verdict.contains(QStringLiteral("应答时间 %1 ms").arg(e.replyMs())), qPrintable(verdict));
        QVERIFY2(!verdict.contains(QStringLiteral("距请求")), qPrintable(verdict));
        QCOMPARE(row.finding, monitor::Finding::Good);
        QCOMPARE(row.exchange, e.number);
        shown += QByteArray(reinterpret_cast<const char*>(row.bytes.data()), qsizetype(row.bytes.size()));
    }
    // What the rows hold is what the simulator put on the line for the second request.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += live.sim->takeStandardError(), logged(log, "->") == 2), 10000);
    QByteArray sent = log.mid(log.lastIndexOf("-> ") + 3).split('\n').first();
    sent = sent.left(sent.indexOf(" @")).trimmed();
    QCOMPARE(shown.toHex(' ').toUpper(), sent);
    QCOMPARE(shown, e.reply);
}

QTEST_MAIN(ExchangesTest)
#include "test_exchanges.moc"
