// The line's statistics as pure code: what each verdict of the judge counts as, the reply times'
// percentiles, the minutes and their bound.
#include "health/line_stats.h"

#include <QtTest>

using health::Counts;
using health::LineStats;
using monitor::Outcome;
using monitor::Verdict;

namespace {

// Builds a verdict with no flags set. The default 20 ms is well under half of 545 ms, so a row
// that names only an outcome cannot count as late as well.
Verdict verdict(Outcome outcome, std::int64_t elapsedMs = 20, int timeoutMs = 545)
{
    Verdict v;
    v.outcome = outcome;
    v.elapsedMs = elapsedMs;
    v.timeoutMs = timeoutMs;
    return v;
}

// As a whole minute it can be compared directly with a row's startMs, and kNoon + 59'999 is still
// in its minute.
constexpr std::int64_t kNoon = 1'765'886'400'000; // a whole minute

} // namespace

// QtTest keeps the cells of a data table by meta-type, which is how both types can be columns here
// and be fetched again in verdictsCount().
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(Counts)

class HealthTest : public QObject {
    Q_OBJECT
private slots:
    void verdictsCount_data();
    void verdictsCount();
    void replyTimes();
    void minutes();
    void aWeekOfMinutesAtMost();
    void clear();
};

void HealthTest::verdictsCount_data()
{
    QTest::addColumn<Verdict>("v");
    QTest::addColumn<Counts>("expected");
    // Starts from one counted request, so each row names only what else its verdict adds. A
    // verdict that must not count as a request needs a Counts built without this helper.
    const auto counts = [](auto set) {
        Counts c;
        c.requests = 1;
        set(c);
        return c;
    };
    QTest::newRow("good") << verdict(Outcome::Good) << counts([](Counts& c) { c.good = 1; });
    QTest::newRow("write confirmed")
        << verdict(Outcome::WriteConfirmed) << counts([](Counts& c) { c.good = 1; });
    // Half of 545 ms is 272.5 ms, so a reply at 300 ms is late though within its time. It stays
    // good, and the request is no fault: 1 - 1 = 0.
    QTest::newRow("good, after half its time: late")
        << verdict(Outcome::Good, 300, 545) << counts([](Counts& c) {
               c.good = 1;
               c.late = 1;
           });
    QTest::newRow("echo differs")
        << verdict(Outcome::EchoDiffers) << counts([](Counts& c) { c.echoDiffers = 1; });
    // An exception is expected in two places: the overall number and the slot indexed by its code.
    Verdict refused = verdict(Outcome::Exception);
    refused.exceptionCode = 4;
    QTest::newRow("exception 04") << refused << counts([](Counts& c) {
        c.exceptions = 1;
        c.exceptionsByCode[4] = 1;
    });
    QTest::newRow("bad CRC") << verdict(Outcome::CrcError)
                             << counts([](Counts& c) { c.crcError = 1; });
    QTest::newRow("other station")
        << verdict(Outcome::OtherStation) << counts([](Counts& c) { c.otherStation = 1; });
    QTest::newRow("other function")
        << verdict(Outcome::OtherFunction) << counts([](Counts& c) { c.otherFunction = 1; });
    QTest::newRow("wrong length")
        << verdict(Outcome::WrongLength) << counts([](Counts& c) { c.wrongLength = 1; });
    QTest::newRow("partial") << verdict(Outcome::Partial, 545)
                             << counts([](Counts& c) { c.partial = 1; });
    QTest::newRow("no reply") << verdict(Outcome::NoReply, 545)
                              << counts([](Counts& c) { c.noReply = 1; });
    // The outcome is Good, yet neither requests nor good may rise: a second verdict on the same
    // request would otherwise count it twice.
    Verdict late = verdict(Outcome::Good, 700, 545);
    late.late = true;
    Counts lateOnly;
    lateOnly.late = 1; // its request counted when its time ran out
    QTest::newRow("a late reply's second verdict") << late << lateOnly;
    // The outcome is Good here too, but good stays 0, so faults() gives 1 - 0 = 1.
    Verdict echoed = verdict(Outcome::Good);
    echoed.adapterEcho = true;
    QTest::newRow("a good reply behind the adapter's echo: no clean reply")
        << echoed << counts([](Counts& c) { c.adapterEchoes = 1; });
    QTest::newRow("still waiting: nothing") << verdict(Outcome::Waiting) << Counts{};
}

void HealthTest::verdictsCount()
{
    QFETCH(Verdict, v);
    QFETCH(Counts, expected);
    LineStats stats;
    stats.addVerdict(kNoon + 5000, v);
    QCOMPARE(stats.totals(), expected);
    // A verdict that counts nothing must not open a row either, and without a row there is no
    // minute(0) to look at.
    if (expected == Counts{}) {
        QCOMPARE(stats.minuteCount(), std::size_t(0));
        return;
    }
    QCOMPARE(stats.minuteCount(), std::size_t(1));
    QCOMPARE(stats.minute(0).counts, expected);
    QCOMPARE(stats.minute(0).startMs, kNoon);
    QCOMPARE(stats.totals().faults(), expected.requests - expected.good);
}

void HealthTest::replyTimes()
{
    // Replies 1 to 100 ms after the request left the line, shuffled.
    LineStats stats;
    std::vector<int> times(100);
    std::iota(times.begin(), times.end(), 1);
    // The fixed seed repeats the same shuffle from run to run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::shuffle(times.begin(), times.end(), random);
    for (int t : times)
        stats.addVerdict(kNoon + 1000, verdict(Outcome::Good, t, 2000));
    // With the times 1 to 100 each present once, the 50th smallest is 50 and the 95th is 95,
    // whatever order they came in.
    const health::ReplyTimes expected{100, 1, 50, 95, 100};
    QCOMPARE(stats.totalTimes(), expected);
    QCOMPARE(stats.minute(0).times, expected);
    // No reply has no reply time; an exception and a bad CRC have one.
    stats.addVerdict(kNoon + 2000, verdict(Outcome::NoReply, 545, 545));
    stats.addVerdict(kNoon + 3000, verdict(Outcome::Exception, 208, 545));
    QCOMPARE(stats.totalTimes().count, std::uint64_t(101));
    // 208 and not 545: the time waited in vain for the missing reply stayed out of the statistics.
    QCOMPARE(stats.totalTimes().most, 208);
    // Beyond a minute counts as a minute.
    stats.addVerdict(kNoon + 4000, verdict(Outcome::Good, 90'000, 100'000));
    // Zero is a valid reply time and takes the least from 1 down to 0.
    stats.addVerdict(kNoon + 4000, verdict(Outcome::Good, 0, 545));
    QCOMPARE(stats.totalTimes().most, LineStats::kLongestReplyMs);
    QCOMPARE(stats.totalTimes().least, 0);
    // Everything so far fell within one minute, so its row must agree with the totals.
    QCOMPARE(stats.minute(0).times, stats.totalTimes());
}

void HealthTest::minutes()
{
    LineStats stats;
    stats.addVerdict(kNoon + 59'999, verdict(Outcome::Good, 30));
    stats.addVerdict(kNoon + 60'000, verdict(Outcome::NoReply, 545));
    stats.addStray(kNoon + 60'500, 3);
    // A quiet minute has no row; the one after it has.
    stats.addVerdict(kNoon + 180'001, verdict(Outcome::CrcError, 40));
    // Three rows, not four: the minute at 120'000 is skipped, so a row's index does not tell how
    // many minutes passed since the first.
    QCOMPARE(stats.minuteCount(), std::size_t(3));
    QCOMPARE(stats.minute(0).startMs, kNoon);
    QCOMPARE(stats.minute(1).startMs, kNoon + 60'000);
    QCOMPARE(stats.minute(2).startMs, kNoon + 180'000);
    QCOMPARE(stats.minute(0).counts.good, std::uint64_t(1));
    QCOMPARE(stats.minute(0).times.median, 30);
    QCOMPARE(stats.minute(1).counts.noReply, std::uint64_t(1));
    QCOMPARE(stats.minute(1).counts.strayBytes, std::uint64_t(3));
    QCOMPARE(stats.minute(1).times.count, std::uint64_t(0));
    QCOMPARE(stats.minute(2).counts.crcError, std::uint64_t(1));
    // A late reply judged after its minute closed goes to the newest.
    Verdict late = verdict(Outcome::Good, 700);
    late.late = true;
    // By its time this verdict belongs to row 1, but row 2 is already open and takes it.
    stats.addVerdict(kNoon + 60'700, late);
    QCOMPARE(stats.minuteCount(), std::size_t(3));
    QCOMPARE(stats.minute(2).counts.late, std::uint64_t(1));
    // The good reply, the missing one and the bad CRC make three; the late verdict adds none.
    QCOMPARE(stats.totals().requests, std::uint64_t(3));
    QCOMPARE(stats.totals().late, std::uint64_t(1));
    // Times before zero round down to the start of their minute; plain integer division would give
    // 0 for -1.
    QCOMPARE(LineStats::minuteOf(-1), std::int64_t(-60'000));
}

void HealthTest::aWeekOfMinutesAtMost()
{
    LineStats stats;
    // One verdict a minute, 100 minutes beyond the bound, so exactly the 100 oldest rows have to
    // go.
    const std::size_t minutes = LineStats::kMinutes + 100;
    for (std::size_t m = 0; m < minutes; ++m)
        stats.addVerdict(kNoon + std::int64_t(m) * 60'000, verdict(Outcome::Good));
    QCOMPARE(stats.minuteCount(), LineStats::kMinutes);
    QCOMPARE(stats.minute(0).startMs, kNoon + 100 * 60'000);
    // The totals still include the minutes whose rows were dropped, so they cannot be had by
    // summing the rows.
    QCOMPARE(stats.totals().requests, std::uint64_t(minutes));
}

void HealthTest::clear()
{
    LineStats stats;
    stats.addVerdict(kNoon, verdict(Outcome::Good));
    // Stray bytes come in by their own call, so both ways of counting have left something for
    // clear() to reset.
    stats.addStray(kNoon, 5);
    stats.clear();
    QCOMPARE(stats.totals(), Counts{});
    QCOMPARE(stats.minuteCount(), std::size_t(0));
    QCOMPARE(stats.totalTimes(), health::ReplyTimes{});
}

// Runs the tests without creating an application object, so nothing here may rely on an event
// loop.
QTEST_APPLESS_MAIN(HealthTest)
#include "test_health.moc"
