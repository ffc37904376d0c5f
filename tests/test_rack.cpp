// A rack of controllers on one line: the calibration arithmetic and the station lists as tables,
// then the polling and the calibration end to end against the simulator playing a rack over a
// pseudo-terminal, and the watch and calibrate verbs as a service would run them.

#include "commission/calibration.h"
#include "commission/calibration_math.h"
#include "commission/command_verbs.h"
#include "commission/engine.h"
#include "commission/rack_poll.h"
#include "csv_text.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace commission;

// The stationLists table has a column of this type, and QtTest keeps table cells as QVariant,
// which needs the type declared as a metatype.
Q_DECLARE_METATYPE(std::optional<std::vector<int>>)

namespace {

// The ceiling of each wait, two minutes. The waits poll their condition and end as soon as it
// holds, so a passing run does not spend it.
constexpr int kWaitMs = 120000;

// The simulator playing a rack, and a port open on its line.
struct Rack {
    // Declared before the port, so it is built first and destroyed last: the port goes away while
    // the simulator is still there.
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;

    // The initializer list creates the simulator before the body opens the port on its line.
    // Nothing is checked here, so a test must ask ok() before it builds an engine on the port.
    explicit Rack(const QStringList& arguments)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), arguments))
    {
        port.setCommPort(1);
        port.setSettings(QStringLiteral("9600,N,8,1"));
        port.setPortOpen(true);
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

// Turns the signal-driven run into a plain call by processing events until finished arrives.
// Nothing comes back both when start refuses and when kWaitMs runs out, so callers verify the
// result before they read it.
std::optional<CalibrationReport> runCalibration(Engine& engine, const std::vector<int>& stations,
                                                const CalibrationOptions& options)
{
    // Declared before the run, whose signal writes into it through a reference: the run is
    // destroyed first and can never write to a dead result.
    std::optional<CalibrationReport> result;
    CalibrationRun run(engine);
    // Connected before start, so that an end reported while start is still running would be caught
    // too.
    QObject::connect(&run, &CalibrationRun::finished,
                     [&result](const CalibrationReport& r) { result = r; });
    if (!run.start(stations, options))
        return result;
    QElapsedTimer timer;
    timer.start();
    while (!result && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

// One round over the stations: each one's humidity, or nothing where it did not answer.
std::map<int, std::optional<double>> readRound(Engine& engine, const std::vector<int>& stations)
{
    // Stays empty when the poll refuses to start. Otherwise it holds one entry for each station of
    // the poll, so a silent station shows up as an entry without a value.
    std::map<int, std::optional<double>> readings;
    RackPoll poll(engine);
    bool ended = false;
    // Stopping from within roundDone limits the poll to a single round. The wait below is for
    // finished, which reports that the polling has really ended.
    QObject::connect(&poll, &RackPoll::roundDone, &poll, [&poll] { poll.stop(); });
    QObject::connect(&poll, &RackPoll::finished, [&ended](Outcome) { ended = true; });
    if (!poll.start(stations, 0))
        return readings;
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // lastGood is tested before the registers are dereferenced, because a station that never
    // answered has none to read. The first register is the humidity.
    for (const StationState& s : poll.stations())
        readings[s.station] =
            s.lastGood ? std::optional<double>(calibration::humidityOf((*s.registers)[0]))
                       : std::nullopt;
    return readings;
}

// The quick options of a test: the simulator's noise stays well inside the band.
CalibrationOptions quickOptions(double reference)
{
    // A reference is filled in here every time; a test that measures against a station instead has
    // to reset it. Five samples with no pause between them keep a run over sixteen stations short.
    CalibrationOptions options;
    options.reference = reference;
    options.samples = 5;
    options.intervalMs = 0;
    options.steadyLimitMs = 30000;
    return options;
}

// Both ends are included: range(1, 3) gives 1, 2, 3. A last below the first gives an empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int s = first; s <= last; ++s)
        v.push_back(s);
    return v;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row.
class TestRack : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before each test and each table row, so a port setting left in the
    // environment does not carry over into the next one.
    void init() { qunsetenv("QX39M06_COM1"); }

    void newOffset_data();
    void newOffset();
    void registers_data();
    void registers();
    void stationLists_data();
    void stationLists();

    void calibratesSixteenStations();
    void refusesAnOffsetOutOfRange();
    void calibratesAgainstAReferenceStation();
    void pollingMarksAStationThatStops();
    void pollingTriesAFailedReadAgain_data();
    void pollingTriesAFailedReadAgain();
    void pollRoundKeepsTheLineBusy();
    void endsWithItsOwner();
    void oneSequenceHoldsTheLine_data();
    void oneSequenceHoldsTheLine();

    void watchEndsCleanlyOnSigterm();
    void calibrateVerbReportsEachStation();
};

// --- The arithmetic ------------------------------------------------------------------------

void TestRack::newOffset_data()
{
    // The expected value is current + reference - mean, rounded to 0.01. The register holds it in
    // hundredths as 16-bit two's complement: 0 + 50 - 53.25 = -3.25, which is -325 and is stored
    // as 65536 - 325 = 65211.
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("reg");
    QTest::addColumn<bool>("inRange");
    QTest::newRow("reads low") << 0.0 << 50.0 << 47.5 << 2.5 << 250 << true;
    QTest::newRow("reads high") << 0.0 << 50.0 << 53.25 << -3.25 << 65536 - 325 << true;
    QTest::newRow("adds to the current") << 1.5 << 50.0 << 49.0 << 2.5 << 250 << true;
    QTest::newRow("negative current") << -2.0 << 50.0 << 51.0 << -3.0 << 65536 - 300 << true;
    QTest::newRow("crosses zero") << -2.0 << 50.0 << 48.5 << -0.5 << 65536 - 50 << true;
    QTest::newRow("to zero") << 1.0 << 50.0 << 51.0 << 0.0 << 0 << true;
    QTest::newRow("rounds to 0.01 up") << 0.0 << 50.0 << 49.996 << 0.0 << 0 << true;
    // 50 - 49.995 leaves 0.005, exactly half a step, and goes to 0.01. The next row mirrors it
    // below zero: -0.005 goes to -0.01, register 65535. Rounding half up would give zero there.
    QTest::newRow("rounds half away") << 0.0 << 50.0 << 49.995 << 0.01 << 1 << true;
    QTest::newRow("rounds half away, negative") << 0.0 << 50.0 << 50.005 << -0.01 << 65535
                                                << true;
    QTest::newRow("mean of hundredths") << 0.0 << 55.0 << 56.123 << -1.12 << 65536 - 112 << true;
    // The limits themselves are allowed: 4 + 50 - 44 = 10.00 is in range, while a mean lower by
    // 0.01 gives 10.01 and is not. Value and register are still worked out beyond the range, and
    // only inRange tells the caller not to use them.
    QTest::newRow("highest") << 4.0 << 50.0 << 44.0 << 10.0 << 1000 << true;
    QTest::newRow("lowest") << -4.0 << 50.0 << 56.0 << -10.0 << 65536 - 1000 << true;
    QTest::newRow("above the range") << 4.0 << 50.0 << 43.99 << 10.01 << 1001 << false;
    QTest::newRow("below the range") << -4.0 << 50.0 << 56.01 << -10.01 << 65536 - 1001 << false;
    QTest::newRow("far off") << 0.0 << 50.0 << 20.0 << 30.0 << 3000 << false;
}

void TestRack::newOffset()
{
    QFETCH(double, current);
    QFETCH(double, reference);
    QFETCH(double, mean);
    QFETCH(double, value);
    QFETCH(int, reg);
    QFETCH(bool, inRange);
    const calibration::NewOffset next = calibration::newOffset(current, reference, mean);
    QCOMPARE(next.value, value);
    QCOMPARE(next.inRange, inRange);
    QCOMPARE(int(next.reg), reg);
    // Decoding the register must give back the rounded value, so what a station would store is the
    // very number reported as its new offset.
    if (inRange)
        QCOMPARE(calibration::offsetOf(next.reg), value);
}

void TestRack::registers_data()
{
    // One raw register is read in two ways, as an offset and as a humidity. Both are hundredths,
    // but they turn negative at different raw values, so the two decoders cannot stand in for each
    // other.
    QTest::addColumn<int>("reg");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("humidity");
    QTest::newRow("zero") << 0 << 0.0 << 0.0;
    QTest::newRow("positive") << 1234 << 12.34 << 12.34;
    QTest::newRow("-0.01") << 65535 << -0.01 << -0.01;
    QTest::newRow("-10.00") << 65536 - 1000 << -10.0 << -10.0;
    // The humidity's own line between negative and positive lies lower than the offset's.
    QTest::newRow("20001") << 20001 << 200.01 << 200.01 - 655.36;
    // The last raw value the offset reads as positive: 327.68, where the humidity is already
    // 327.68 - 655.36 = -327.68. From the next value, 32769, both give -327.67.
    QTest::newRow("32768") << 32768 << 327.68 << 327.68 - 655.36;
    QTest::newRow("32769") << 32769 << -327.67 << -327.67;
}

void TestRack::registers()
{
    QFETCH(int, reg);
    QFETCH(double, offset);
    QFETCH(double, humidity);
    QCOMPARE(calibration::offsetOf(std::uint16_t(reg)), offset);
    // An absolute tolerance, because some expected values are differences such as 200.01 - 655.36,
    // which binary floating point does not hold exactly.
    QVERIFY(qAbs(calibration::humidityOf(std::uint16_t(reg)) - humidity) < 1e-9);
    // Encoding is checked only for offsets a station may be given, -10 to 10. Rows such as 12.34
    // or 200.01 are checked for decoding alone.
    if (offset >= -10 && offset <= 10)
        QCOMPARE(int(calibration::offsetRegister(offset)), reg);
}

void TestRack::stationLists_data()
{
    // An empty optional means the whole text is refused. The third column is the list written back
    // in its normal form, which need not equal the text typed, and it is compared only when
    // parsing succeeded.
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<std::vector<int>>>("stations");
    QTest::addColumn<QString>("back");
    using V = std::optional<std::vector<int>>;
    QTest::newRow("range and one") << "1-4,20" << V(std::vector<int>{1, 2, 3, 4, 20}) << "1-4,20";
    QTest::newRow("blanks") << " 3 , 5 - 6 " << V(std::vector<int>{3, 5, 6}) << "3,5,6";
    // The order typed is kept and a repeated station counts at its first place: 2 comes first,
    // then 1-3 adds 1 and 3 and skips the 2.
    QTest::newRow("twice once") << "2,1-3" << V(std::vector<int>{2, 1, 3}) << "2,1,3";
    QTest::newRow("one") << "247" << V(std::vector<int>{247}) << "247";
    // Two neighbours are written back with a comma, while the longer run 1-4 in the first row
    // keeps its dash.
    QTest::newRow("pair") << "7-8" << V(std::vector<int>{7, 8}) << "7,8";
    QTest::newRow("empty") << "" << V() << "";
    QTest::newRow("zero") << "0-3" << V() << "";
    // A range running past 247 is refused as a whole and not cut down to 240-247. Likewise, in the
    // rows below, one bad part voids the good parts beside it.
    QTest::newRow("beyond 247") << "240-248" << V() << "";
    QTest::newRow("backwards") << "5-3" << V() << "";
    QTest::newRow("word") << "1,a" << V() << "";
    QTest::newRow("empty part") << "1,,2" << V() << "";
    QTest::newRow("open range") << "3-" << V() << "";
}

void TestRack::stationLists()
{
    QFETCH(QString, text);
    QFETCH(std::optional<std::vector<int>>, stations);
    QFETCH(QString, back);
    const std::optional<std::vector<int>> parsed = parseStationList(text);
    QCOMPARE(parsed, stations);
    if (parsed)
        QCOMPARE(stationListText(*parsed), back);
}

// --- End to end --------------------------------------------------------------------------

void TestRack::calibratesSixteenStations()
{
    // Sensor errors from -6.00 to +6.00 %RH in a chamber at 50 %RH.
    Rack rack({"--stations", "1-16", "--humidity", "50", "--no-drift"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    // A reading for each station before anything is written. With errors of -6 and +6 the first
    // and last stations read about 44 and 56, and the bounds below leave 0.2 for noise. Without
    // this the test could pass on a rack that was right from the start.
    const std::map<int, std::optional<double>> before = readRound(engine, range(1, 16));
    QVERIFY(before.at(1) && *before.at(1) < 44.2);
    QVERIFY(before.at(16) && *before.at(16) > 55.8);

    const std::optional<CalibrationReport> report =
        runCalibration(engine, range(1, 16), quickOptions(50.0));
    QVERIFY(report);
    QVERIFY2(report->outcome == Outcome::Done, qPrintable(report->reason));
    QCOMPARE(report->rows.size(), std::size_t(16));
    for (const CalibrationRow& row : report->rows) {
        QVERIFY2(row.passed(), qPrintable(row.reason));
        QVERIFY(row.written);
        QCOMPARE(*row.offsetBefore, 0.0);
        // The offset cancels the sensor's error, to the noise.
        QVERIFY(qAbs(*row.offsetAfter + (50.0 - row.before->mean) * -1) < 0.011);
        QVERIFY(qAbs(row.after->mean - 50.0) <= 0.2);
        // With a fixed reference the report carries the given number itself, so an exact
        // comparison is right here, unlike with a reference station.
        QCOMPARE(*row.referenceBefore, 50.0);
    }
    // The rows follow the order of the stations asked for. Station 1 read about 6 low and needs an
    // offset near +6; station 16 read about 6 high and needs one near -6.
    QVERIFY(*report->rows.front().offsetAfter > 5.8);
    QVERIFY(*report->rows.back().offsetAfter < -5.8);

    // Read afresh, every station now reads within the tolerance.
    for (const auto& [station, humidity] : readRound(engine, range(1, 16))) {
        QVERIFY2(humidity, qPrintable(QString::number(station)));
        // This is a single reading and not a mean of five, so 0.03 for noise is added to the 0.2
        // the calibrated mean is held to.
        QVERIFY2(qAbs(*humidity - 50.0) <= 0.2 + 0.03, qPrintable(QString::number(*humidity)));
    }
}

void TestRack::refusesAnOffsetOutOfRange()
{
    // Station 2 reads 12 %RH high: no 校正值 in range can bring it back.
    Rack rack({"--stations", "1-3", "--humidity", "50", "--no-drift", "--error", "1=1",
               "--error", "2=12", "--error", "3=-2"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    const std::optional<CalibrationReport> report =
        runCalibration(engine, {1, 2, 3}, quickOptions(50.0));
    QVERIFY(report);
    // One refused station decides the outcome of the whole run, although the other two are
    // calibrated and pass.
    QCOMPARE(report->outcome, Outcome::Refused);
    // The needed offset is about -12, but noise in the mean moves its last digits, so the match
    // stops after the first digit.
    QVERIFY2(report->reason.startsWith(QStringLiteral("站 2：站 2 需要的校正值 -1")),
             qPrintable(report->reason));
    QVERIFY(report->reason.endsWith(QStringLiteral("超出 -10.00 到 10.00，未写入")));
    QVERIFY(!report->rows[1].written);
    QVERIFY(report->rows[0].passed() && report->rows[2].passed());
    // Station 2 still holds what it held, the others their new values.
    const std::map<int, std::optional<double>> after = readRound(engine, {1, 2, 3});
    // Station 2 must still read its full error, 50 + 12 = 62: a refused offset is neither written
    // nor cut down to the limit of -10.
    QVERIFY(qAbs(*after.at(2) - 62.0) < 0.05);
    QVERIFY(qAbs(*after.at(1) - 50.0) <= 0.23);
    QVERIFY(qAbs(*after.at(3) - 50.0) <= 0.23);
}

void TestRack::calibratesAgainstAReferenceStation()
{
    // The chamber's own humidity is not told: station 20 is the reference instrument.
    Rack rack({"--stations", "1-4,20", "--humidity", "63.5", "--no-drift", "--error", "20=0"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    CalibrationOptions options = quickOptions(0);
    // quickOptions has set a fixed reference of 0. It must be cleared, so that station 20 is the
    // only reference left.
    options.reference.reset();
    options.referenceStation = 20;
    const std::optional<CalibrationReport> report =
        runCalibration(engine, {1, 2, 3, 4, 20}, options);
    QVERIFY(report);
    QVERIFY2(report->outcome == Outcome::Done, qPrintable(report->reason));
    // The reference is not calibrated against itself.
    QCOMPARE(report->rows.size(), std::size_t(4));
    for (const CalibrationRow& row : report->rows) {
        // The reference is itself measured here and carries noise, hence a bound where a fixed
        // reference compares exactly.
        QVERIFY(qAbs(*row.referenceBefore - 63.5) < 0.031);
        // The result is held against what the reference instrument read after the write and not
        // against 63.5, a figure the calibration was never given.
        QVERIFY(qAbs(row.after->mean - *row.referenceAfter) <= 0.2);
    }
}

void TestRack::pollingMarksAStationThatStops()
{
    // Station 3 answers twice, then never again.
    Rack rack({"--stations", "1-4", "--no-drift", "--fault", "drop", "--fault-stations", "3",
               "--fault-after", "2"});
    QVERIFY(rack.ok());
    monitor::ReplyTimeout timeout;
    // A short margin, because each request to the dropped station has to wait out its timeout
    // before the poll can go on.
    timeout.marginMs = 100;
    Engine engine(rack.port);
    engine.setTimeout(timeout);
    RackPoll poll(engine);
    QVERIFY(poll.start({1, 2, 3, 4}, 0));
    // Five rounds are the fewest that show it: station 3 answers in rounds 1 and 2 and fails in 3,
    // 4 and 5, which gives the three failures checked below.
    QTRY_VERIFY_WITH_TIMEOUT(poll.rounds() >= 5, kWaitMs);
    poll.stop();
    // stop may come while a request is in flight. The counts are read only once the poll has
    // ended, so they no longer change under the checks.
    QTRY_VERIFY_WITH_TIMEOUT(!poll.running(), kWaitMs);
    const std::vector<StationState>& s = poll.stations();
    QCOMPARE(s[2].station, 3);
    QCOMPARE(s[2].good, 2);
    QVERIFY(s[2].silent());
    QVERIFY(s[2].failed >= 3);
    QVERIFY2(s[2].verdict.startsWith(QStringLiteral("无应答")), qPrintable(s[2].verdict));
    // Indexes and not station numbers: 0, 1 and 3 are stations 1, 2 and 4. One silent station must
    // not cost its neighbours a reading.
    for (int i : {0, 1, 3}) {
        QVERIFY(!s[std::size_t(i)].silent());
        QCOMPARE(s[std::size_t(i)].failed, 0);
        QVERIFY(s[std::size_t(i)].good >= 5);
        QVERIFY(s[std::size_t(i)].registers);
    }
}

void TestRack::pollingTriesAFailedReadAgain_data()
{
    QTest::addColumn<int>("retries");
    QTest::newRow("two tries again (the default)") << Engine::kDefaultRetries;
    QTest::newRow("no try again") << 0;
}

void TestRack::pollingTriesAFailedReadAgain()
{
    // Every third reply of each station is lost on the line. A read is safe to repeat: tried
    // again, the try's reply comes, and the station never fails; every try its own request.
    QFETCH(int, retries);
    // The verbose simulator logs each request and each reply on its standard error, which gives a
    // count of the traffic independent of the poll's own.
    Rack rack({"--stations", "1-2", "--no-drift", "--verbose", "--fault", "drop", "--fault-every",
               "3"});
    QVERIFY(rack.ok());
    monitor::ReplyTimeout timeout;
    timeout.marginMs = 100;
    Engine engine(rack.port);
    engine.setTimeout(timeout);
    engine.setRetries(retries);
    RackPoll poll(engine);
    QSignalSpy retried(&poll, &RackPoll::stationRetried);
    QStringList verdicts;
    // Collected as each station is polled, because a station's state holds one verdict and a later
    // poll replaces it.
    connect(&poll, &RackPoll::stationPolled, this,
            [&](int index) { verdicts << poll.stations()[std::size_t(index)].verdict; });
    const quint64 firstExchange = rack.port.exchanges().latest().number;
    QVERIFY(poll.start({1, 2}, 0));
    // Six rounds are enough to lose replies either way. With retries a station is asked 8 times
    // for 6 good reads, the 3rd and 6th replies being lost and asked for again. Without them, 6
    // requests give 4 good reads and 2 failures.
    QTRY_VERIFY_WITH_TIMEOUT(poll.rounds() >= 6, kWaitMs);
    poll.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!poll.running(), kWaitMs);

    // What the simulator was asked and what it answered, station by station.
    const std::vector<StationState>& s = poll.stations();
    QByteArray log;
    // Takes the log by reference, so each call counts over everything gathered so far, including
    // text appended after the lambda was made.
    const auto count = [&](const QByteArray& prefix) {
        int n = 0;
        for (const QByteArray& line : log.split('\n'))
            if (line.startsWith(prefix))
                ++n;
        return n;
    };
    int tries = 0;
    for (const StationState& st : s)
        tries += st.good + st.failed + st.retries;
    // The log comes from another process and may lag behind the poll. Each check first appends
    // what has newly arrived, then compares the count, until every request is in. The outer
    // parentheses keep the comma from splitting the macro's arguments.
    QTRY_VERIFY_WITH_TIMEOUT((log += rack.sim->takeStandardError(),
                              count("<-  01 03") + count("<-  02 03") == tries),
                             kWaitMs);
    for (const StationState& st : s) {
        const QByteArray id = QByteArray::number(st.station).rightJustified(2, '0');
        const int asked = count("<-  " + id + " 03");
        const int answered = count("->  " + id + " 03");
        // Each request ends in exactly one of the three counts: a good read, a final failure, or a
        // try that was followed by another.
        QCOMPARE(st.good + st.failed + st.retries, asked);
        QCOMPARE(st.good, answered); // a lost reply is not logged as sent
        if (retries > 0) {
            QCOMPARE(st.failed, 0);
            QCOMPARE(st.retries, asked - answered);
            QVERIFY(st.retries >= 1);
        } else {
            QCOMPARE(st.retries, 0);
            QCOMPARE(st.failed, asked - answered);
            QVERIFY(st.failed >= 1);
        }
    }
    QCOMPARE(retried.count(), s[0].retries + s[1].retries);
    // Each try is its own exchange on the line.
    QCOMPARE(int(rack.port.exchanges().latest().number - firstExchange), tries);
    // A station's row tells a try again as apply's journal does.
    const QString again = QStringLiteral("重试 1/%1").arg(retries);
    // One verdict has to hold all three parts: the good answer, the first retry out of the number
    // allowed, and the missing reply that caused it. Without retries no verdict may look like
    // that.
    QCOMPARE(std::any_of(verdicts.begin(), verdicts.end(),
                         [&](const QString& v) {
                             return v.startsWith(QStringLiteral("应答正确")) && v.contains(again) &&
                                    v.contains(QStringLiteral("无应答"));
                         }),
             retries > 0);
}

void TestRack::pollRoundKeepsTheLineBusy()
{
    // While the rack polls, nothing else gets the engine; a stop between rounds ends it at once.
    Rack rack({"--stations", "1-2", "--no-drift"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    RackPoll poll(engine);
    // With a minute between rounds the poll is certain to be idle after the first one, which is
    // the state the stop below needs.
    QVERIFY(poll.start({1, 2}, 60000));
    QVERIFY(engine.busy());
    // The poll holds the engine for its whole run, so both a single read and a second start of the
    // poll itself are refused.
    QVERIFY(!engine.read(1));
    QVERIFY(!poll.start({1}, 0));
    QTRY_COMPARE_WITH_TIMEOUT(poll.rounds(), 1, kWaitMs);
    std::optional<Outcome> ended;
    QObject::connect(&poll, &RackPoll::finished, [&ended](Outcome o) { ended = o; });
    poll.stop(); // waiting a minute for the next round: nothing in flight
    // Checked with no event processing in between: finished must be emitted from within stop
    // itself, as there is no reply to wait for.
    QCOMPARE(ended, std::optional<Outcome>(Outcome::Stopped));
    QVERIFY(!engine.busy());
}

void TestRack::endsWithItsOwner()
{
    // A polling and a calibration destroyed mid-request (their window closed at exit) end the
    // engine's sequence: no step calls back into them, and the line is free again.
    Rack rack({"--stations", "1-3", "--no-drift", "--delay", "50"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    auto poll = std::make_unique<RackPoll>(engine);
    QVERIFY(poll->start({1, 2, 3}, 0));
    // Once station 2 has answered, the poll is in the middle of its work, and the 50 ms reply
    // delay makes it likely that a request is outstanding when it is destroyed.
    QTRY_VERIFY_WITH_TIMEOUT(poll->stations()[1].good > 0, kWaitMs);
    poll.reset();
    // No events are processed after the reset, so the destructor itself has to release the engine.
    QVERIFY(!engine.busy());
    int judged = 0;
    // Connected only after the poll is gone, so the count covers the calibration's requests alone.
    QObject::connect(&engine, &Engine::judged, [&judged] { ++judged; });
    auto run = std::make_unique<CalibrationRun>(engine);
    QVERIFY(run->start({1, 2, 3}, quickOptions(50)));
    // The next request goes out as soon as one is judged: one is in flight now.
    QTRY_VERIFY_WITH_TIMEOUT(judged >= 2, kWaitMs);
    run.reset();
    QVERIFY(!engine.busy());
    // The replies still coming go nowhere; the next sequence reads the rack.
    const std::map<int, std::optional<double>> readings = readRound(engine, {1, 2, 3});
    for (const auto& [station, humidity] : readings)
        QVERIFY2(humidity, qPrintable(QString::number(station)));
}

void TestRack::oneSequenceHoldsTheLine_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::newRow("polling") << line::texts::kRack;
    QTest::newRow("finding") << line::texts::kRackScan;
    QTest::newRow("calibration") << line::texts::kCalibration;
}

void TestRack::oneSequenceHoldsTheLine()
{
    // Two tools on one port, each with its engine: while one's sequence runs the line is its,
    // under its name, and the other starts nothing until it has ended.
    QFETCH(QString, sequence);
    Rack rack({"--stations", "1-2", "--humidity", "50", "--no-drift", "--no-noise"});
    QVERIFY(rack.ok());
    Engine engine(rack.port);
    Engine other(rack.port);
    // The owner belongs to the port and not to an engine, which is how two engines on one port
    // come to see the same holder.
    const LineOwner& line = LineOwner::of(rack.port);
    RackPoll poll(engine);
    CalibrationRun run(engine);
    std::optional<CalibrationReport> report;
    QObject::connect(&run, &CalibrationRun::finished,
                     [&report](const CalibrationReport& r) { report = r; });
    if (sequence == line::texts::kRack)
        QVERIFY(poll.start({1, 2}, 0));
    else if (sequence == line::texts::kRackScan)
        QVERIFY(poll.scan(1, 3));
    else
        QVERIFY(run.start({1, 2}, quickOptions(50)));
    QVERIFY(line.sequenceHolds());
    QCOMPARE(line.holder(), sequence);

    bool otherRan = false;
    // A refused run returns false and its step is never called. otherRan is checked again once the
    // line is free, which shows that the request was turned down and not queued for later.
    QVERIFY(!other.run([&otherRan] { otherRan = true; }, [](Outcome) {}));
    QVERIFY(!other.busy());
    QCOMPARE(line.holder(), sequence);
    QCOMPARE(line.refusal(), line::texts::kHeld.arg(sequence));

    // The calibration is left to finish, because the readings at the end depend on the offsets it
    // writes. The other two sequences change nothing on the stations and can be stopped midway.
    if (sequence == line::texts::kCalibration) {
        QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), kWaitMs);
        QCOMPARE(report->outcome, Outcome::Done);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(poll.stations().empty() ? !engine.busy()
                                                         : poll.stations()[1].good > 0,
                                 kWaitMs);
        poll.stop();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!engine.busy(), kWaitMs);
    QVERIFY(!line.held());
    QVERIFY(!otherRan);

    // The line is free: the other tool reads the rack, and finds what the first one left.
    const std::map<int, std::optional<double>> readings = readRound(other, {1, 2});
    QVERIFY(!line.held());
    for (const auto& [station, humidity] : readings) {
        QVERIFY2(humidity, qPrintable(QString::number(station)));
        // The stations read 6 %RH low and high until calibrated against 50 %RH.
        const double expected = sequence == line::texts::kCalibration ? 50 : station == 1 ? 44 : 56;
        QVERIFY2(qAbs(*humidity - expected) <= 0.2,
                 qPrintable(QStringLiteral("%1: %2").arg(station).arg(*humidity)));
    }
}

// --- The verbs ---------------------------------------------------------------------------

void TestRack::watchEndsCleanlyOnSigterm()
{
    QTemporaryDir dir;
    const QString recordFile = dir.filePath(QStringLiteral("rack.csv"));
    const QString healthFile = dir.filePath(QStringLiteral("line.csv"));
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--stations", "1-4"});
    QVERIFY(sim.ok());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    // No platform plugin has this name, so a tool that tried to start a graphical application
    // would abort. Reaching exit code 0 shows that watch runs without a display, as a service
    // must.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal-not-there"));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"watch", "--stations", "1-4", "--interval", "50", "--record", recordFile,
                "--health", healthFile, "--margin", "1000"});
    QVERIFY(tool.waitForStarted());
    // More than 40 lines are the header and at least 40 rows, so the signal arrives in the middle
    // of steady recording.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recordFile) && readCsv(recordFile).lines.size() > 40,
                             kWaitMs);
    // On Unix this sends SIGTERM, which the tool can handle in order to finish its files. The
    // normal exit checked below rules out that the signal simply killed it.
    tool.terminate();
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, qPrintable(out + tool.readAllStandardError()));
    QVERIFY(out.contains(QStringLiteral("收到停止信号（SIGTERM）")));
    for (int s = 1; s <= 4; ++s)
        QVERIFY(out.contains(QStringLiteral("站 %1：有应答").arg(s)));

    // Every row whole, every station in it by its number, the last line ended.
    QFile raw(recordFile);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // Read as raw bytes, since the lines from readCsv no longer show how the file ended. A row cut
    // off by the stop would lack its line ending.
    QVERIFY(raw.readAll().endsWith("\r\n"));
    const CsvText record = readCsv(recordFile);
    QVERIFY(record.byteOrderMark);
    // The header sets the number of commas that every row must match, so the test does not depend
    // on how many columns there are.
    const int columns = record.lines[0].count(QLatin1Char(','));
    QSet<QString> stations;
    for (const QString& row : record.lines.mid(1)) {
        QCOMPARE(row.count(QLatin1Char(',')), columns);
        stations.insert(row.section(QLatin1Char(','), 2, 2)); // 站号
    }
    QCOMPARE(stations, (QSet<QString>{"1", "2", "3", "4"}));
    QVERIFY(out.contains(QStringLiteral("记录 %1 行").arg(record.lines.size() - 1)));
    // The minute still filling is written at the end.
    const CsvText health = readCsv(healthFile);
    QVERIFY(health.lines.size() >= 2);
    QVERIFY(health.lines.last().count(QLatin1Char(',')) >= 10);
}

void TestRack::calibrateVerbReportsEachStation()
{
    QTemporaryDir dir;
    const QString reportFile = dir.filePath(QStringLiteral("calibration.csv"));
    PeerProcess sim(QStringLiteral(QX39M06_SIM),
                    {"--stations", "1-16", "--humidity", "45", "--no-drift"});
    QVERIFY(sim.ok());
    QProcess tool;
    tool.start(QStringLiteral(QX39M06_BIN),
               {"calibrate", "--reference", "45", "--stations", "1-16", "--samples", "5",
                "--interval", "0", "--report", reportFile, "--json", "--margin", "1000"});
    QVERIFY(tool.waitForFinished(kWaitMs));
    // The JSON result and the journal come on separate streams. Reading them apart keeps the
    // journal's text out of the JSON parser.
    const QByteArray out = tool.readAllStandardOutput();
    const QString journal = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY2(tool.exitCode() == 0, qPrintable(journal));
    QVERIFY(journal.contains(QStringLiteral("校准结束：16 / 16 站合格")));

    // Text that does not parse gives an empty object, so a broken output fails at the verb check
    // just below.
    const QJsonObject json = QJsonDocument::fromJson(out).object();
    QCOMPARE(json.value(QStringLiteral("verb")).toString(), QStringLiteral("calibrate"));
    const QJsonArray stations = json.value(QStringLiteral("stations")).toArray();
    QCOMPARE(stations.size(), 16);
    for (const QJsonValue& s : stations) {
        QVERIFY(s[QStringLiteral("passed")].toBool());
        QVERIFY(qAbs(s[QStringLiteral("meanAfter")].toDouble() - 45) <= 0.2);
    }

    // A "开始" line before each write, then one line per station with before and after.
    const CsvText report = readCsv(reportFile);
    QVERIFY(report.byteOrderMark);
    // 33 lines: the header, 16 lines written at the start and 16 with results.
    QCOMPARE(report.lines.size(), 1 + 16 + 16);
    QVERIFY(report.lines[0].startsWith(QStringLiteral("时间,站号,参考值(%RH),读数次数")));
    int started = 0;
    for (const QString& line : report.lines.mid(1)) {
        const QStringList f = line.split(QLatin1Char(','));
        QCOMPARE(f.size(), 18);
        // Start lines have the same 18 fields but are only counted; the checks on the values below
        // apply to the result lines.
        if (f[16] == QStringLiteral("开始")) {
            ++started;
            continue;
        }
        QCOMPARE(f[16], QStringLiteral("合格"));
        QCOMPARE(f[2], QStringLiteral("45.00"));
        QCOMPARE(f[3], QStringLiteral("5"));
        QCOMPARE(f[6], QStringLiteral("0.00"));
        QVERIFY(qAbs(f[9].toDouble() - 45) <= 0.2);
        // Mean before plus new offset must give the reference, since the old offset was 0.00: a
        // station reading 39.00 needs 6.00 to reach 45. The 0.05 leaves room for values rounded in
        // the file.
        QVERIFY(qAbs(f[7].toDouble() + f[4].toDouble() - 45) < 0.05);
    }
    QCOMPARE(started, 16);
}

// Generates the main function with the application object that the event loops above need. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestRack)
#include "test_rack.moc"
