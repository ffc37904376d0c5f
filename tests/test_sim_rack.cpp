// The simulator playing a rack of controllers on one line, talked to byte by byte over a
// pseudo-terminal: who answers, what each reports, and how faults hit single stations.

#include "modbus/request_frame.h"
#include "pty_pair.h"
#include "sim_process.h"

#include <QProcess>
#include <QtTest>
#include <limits>
#include <memory>
#include <vector>

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v & 0xFF));
    return b;
}

QByteArray withCrc(QByteArray body)
{
    const std::uint16_t crc = modbus::crc16(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(body.constData()), std::size_t(body.size())));
    body.append(char(crc & 0xFF));
    body.append(char(crc >> 8));
    return body;
}

QByteArray request(int station, int function, int reg, int value)
{
    return withCrc(bytes({station, function, reg >> 8, reg, value >> 8, value}));
}

// The reply to a read of `registers.size()` registers.
QByteArray readReply(int station, const QList<int>& registers)
{
    QByteArray body = bytes({station, 0x03, int(2 * registers.size())});
    for (int r : registers)
        body += bytes({r >> 8, r});
    return withCrc(body);
}

// A rack on the test's own pseudo-terminal: the simulator serves its far end.
struct Rack {
    PtyPair line;
    std::unique_ptr<PeerProcess> sim;

    explicit Rack(QStringList arguments)
    {
        arguments << "--device" << line.path();
        sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), arguments);
    }
    bool ok() const { return line.ok() && sim->ok(); }

    // Sends a request and returns what came back, once `expected` bytes are there (or the time
    // is up). A station that stays silent is told by the next request's reply coming first.
    QByteArray ask(const QByteArray& q, int expected)
    {
        if (!line.write(q))
            return "write failed";
        return line.read(expected, 5000);
    }
    // Register 0 of one station, in hundredths of %RH (a signed register), kNoReply without a
    // whole reply from it.
    static constexpr int kNoReply = std::numeric_limits<int>::min();
    int humidity(int station)
    {
        const QByteArray r = ask(request(station, 0x03, 0, 1), 7);
        if (r.size() != 7 || r != withCrc(r.left(5)) || r.left(3) != bytes({station, 3, 2}))
            return kNoReply;
        return qint16((quint8(r[3]) << 8) | quint8(r[4]));
    }
};

} // namespace

class SimRackTest : public QObject {
    Q_OBJECT
private slots:
    void eachStationAnswersForItself();
    void writesStayWithTheirStation();
    void calibrationMovesTheReading_data();
    void calibrationMovesTheReading();
    void sensorErrors_data();
    void sensorErrors();
    void noiseStaysWithinItsBand();
    void faultsHitTheirStations_data();
    void faultsHitTheirStations();
    void addressReadToAnyController_data();
    void addressReadToAnyController();
    void badListsRefused_data();
    void badListsRefused();
};

void SimRackTest::eachStationAnswersForItself()
{
    Rack rack({"--stations", "1-3,20", "--no-drift", "--no-noise", "--humidity", "50",
               "--set", "3=7000"});
    QVERIFY(rack.ok());
    // Four stations: sensor errors -6.00, -2.00, +2.00, +6.00 by position.
    const QList<int> stations = {1, 2, 3, 20};
    const QList<int> humidity = {4400, 4800, 5200, 5600};
    for (int i = 0; i < stations.size(); ++i) {
        const int s = stations[i];
        const QList<int> registers = {humidity[i], 3000, 0,    7000, 2000,  150, 0, 1,
                                      9600,        s,    4000, 4095, 10000, 0,   2};
        QCOMPARE(rack.ask(request(s, 0x03, 0, 15), 35), readReply(s, registers));
    }
    // A station not on the rack stays silent: the next station's reply is all that comes.
    QVERIFY(rack.line.write(request(4, 0x03, 0, 1)));
    QCOMPARE(rack.ask(request(2, 0x03, 9, 1), 7), readReply(2, {2}));
    // Device information comes from the station asked.
    QCOMPARE(rack.ask(request(20, 0x26, 0, 5), 16),
             withCrc(bytes({20, 0x26, 0x0B}) + "QX39M06V1.0"));
}

void SimRackTest::writesStayWithTheirStation()
{
    Rack rack({"--stations", "1-3", "--no-drift", "--no-noise", "--refuse-write", "2"});
    QVERIFY(rack.ok());
    // Alarm high on station 2 only.
    const QByteArray write = request(2, 0x06, 0x0A00, 7500);
    QCOMPARE(rack.ask(write, 8), write);
    QCOMPARE(rack.ask(request(1, 0x03, 3, 1), 7), readReply(1, {8000}));
    QCOMPARE(rack.ask(request(2, 0x03, 3, 1), 7), readReply(2, {7500}));
    QCOMPARE(rack.ask(request(3, 0x03, 3, 1), 7), readReply(3, {8000}));
    // Each refuses the row it refuses, from its own address.
    QCOMPARE(rack.ask(request(3, 0x06, 0x0A04, 100), 5),
             withCrc(bytes({3, 0x86, 0x04})));
    // Station 3 moves to 30: it answers there, and 3 is silent.
    const QByteArray move = request(3, 0x06, 0x0B00, 30);
    QCOMPARE(rack.ask(move, 8), move);
    QVERIFY(rack.line.write(request(3, 0x03, 9, 1)));
    QCOMPARE(rack.ask(request(30, 0x03, 9, 1), 7), readReply(30, {30}));
}

void SimRackTest::calibrationMovesTheReading_data()
{
    QTest::addColumn<QString>("chamber");
    QTest::addColumn<int>("offset");  // register 6 as written
    QTest::addColumn<int>("reading"); // station 1's humidity (sensor error -6.00) after it
    QTest::newRow("positive") << "50" << 150 << 4550;
    QTest::newRow("negative") << "50" << 65286 << 4150;
    QTest::newRow("-0.01 (FFFF)") << "50" << 65535 << 4399;
    QTest::newRow("+10.00") << "50" << 1000 << 5400;
    QTest::newRow("-10.00") << "50" << 64536 << 3400;
    QTest::newRow("reading below zero") << "2" << 65436 << -500;
}

void SimRackTest::calibrationMovesTheReading()
{
    QFETCH(QString, chamber);
    QFETCH(int, offset);
    QFETCH(int, reading);
    Rack rack({"--stations", "1-3", "--no-drift", "--no-noise", "--humidity", chamber});
    QVERIFY(rack.ok());
    const int before = rack.humidity(1);
    QCOMPARE(before, int(std::lround(chamber.toDouble() * 100)) - 600);
    const int other = rack.humidity(2);
    // 校正值 is parameter row 3.
    const QByteArray write = request(1, 0x06, 0x0A06, offset);
    QCOMPARE(rack.ask(write, 8), write);
    QCOMPARE(rack.humidity(1), reading);
    // Below zero, the register holds the reading in two's complement.
    QCOMPARE(rack.ask(request(1, 0x03, 0, 1), 7), readReply(1, {reading & 0xFFFF}));
    QCOMPARE(rack.ask(request(1, 0x03, 6, 1), 7), readReply(1, {offset}));
    QCOMPARE(rack.humidity(2), other);
    // Back to no offset, back to the sensor's own reading.
    const QByteArray clear = request(1, 0x06, 0x0A06, 0);
    QCOMPARE(rack.ask(clear, 8), clear);
    QCOMPARE(rack.humidity(1), before);
}

void SimRackTest::sensorErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("stations");
    QTest::addColumn<QList<int>>("readings"); // with the chamber at 50.00 %RH
    QTest::newRow("by hand, the rest spread")
        << QStringList{"--stations", "1-4", "--error", "2=0", "--error", "4=-1.25"}
        << QList<int>{1, 2, 3, 4} << QList<int>{4400, 5000, 5200, 4875};
    QTest::newRow("sixteen spread") << QStringList{"--stations", "1-16"} << QList<int>{1, 9, 16}
                                    << QList<int>{4400, 5040, 5600};
    QTest::newRow("a lone station") << QStringList{"--stations", "7"} << QList<int>{7}
                                    << QList<int>{5000};
    QTest::newRow("reference among them")
        << QStringList{"--stations", "1-2,20", "--error", "20=0", "--set", "6=200"}
        << QList<int>{1, 2, 20} << QList<int>{4600, 5200, 5200};
}

void SimRackTest::sensorErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, stations);
    QFETCH(QList<int>, readings);
    Rack rack(arguments + QStringList{"--no-drift", "--no-noise", "--humidity", "50"});
    QVERIFY(rack.ok());
    for (int i = 0; i < stations.size(); ++i)
        QCOMPARE(rack.humidity(stations[i]), readings[i]);
}

void SimRackTest::noiseStaysWithinItsBand()
{
    Rack rack({"--stations", "1-2", "--no-drift", "--humidity", "50", "--error", "2=0"});
    QVERIFY(rack.ok());
    QSet<int> seen;
    for (int i = 0; i < 60; ++i) {
        const int h = rack.humidity(2);
        QVERIFY2(h >= 4997 && h <= 5003, qPrintable(QString::number(h)));
        seen << h;
    }
    QVERIFY2(seen.size() > 1, "the noise never moved the reading");
}

void SimRackTest::faultsHitTheirStations_data()
{
    // Each step reads station A, then station B; per reply 'o' a good one, 'x' exception 4,
    // '-' none.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("a");
    QTest::addColumn<QString>("aReplies");
    QTest::addColumn<int>("b");
    QTest::addColumn<QString>("bReplies");
    QTest::newRow("station 3 stops after 5")
        << QStringList{"--stations", "1-3", "--fault", "drop", "--fault-stations", "3",
                       "--fault-after", "5"}
        << 3 << "ooooo---" << 1 << "oooooooo";
    QTest::newRow("every 2nd, counted per station")
        << QStringList{"--stations", "1-2", "--fault", "exception", "--fault-every", "2"} << 1
        << "oxoxox" << 2 << "oxoxox";
    QTest::newRow("every 2nd after 3")
        << QStringList{"--stations", "1-2,9", "--fault", "exception", "--fault-stations", "2,9",
                       "--fault-every", "2", "--fault-after", "3"}
        << 2 << "ooooxoxo" << 1 << "oooooooo";
}

void SimRackTest::faultsHitTheirStations()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, a);
    QFETCH(QString, aReplies);
    QFETCH(int, b);
    QFETCH(QString, bReplies);
    Rack rack(arguments + QStringList{"--no-drift", "--no-noise", "--humidity", "50"});
    QVERIFY(rack.ok());
    const auto expected = [](int station, QChar kind) {
        if (kind == 'x')
            return withCrc(bytes({station, 0x83, 0x04}));
        if (kind == '-')
            return QByteArray();
        // The reading of registers 2 and 3 (alarm state, alarm high), the same for all.
        return readReply(station, {0, 8000});
    };
    for (int i = 0; i < aReplies.size(); ++i) {
        const QByteArray ra = expected(a, aReplies[i]);
        const QByteArray rb = expected(b, bReplies[i]);
        // A silent station is not waited for: B's reply coming first and alone says it.
        QCOMPARE(rack.ask(request(a, 0x03, 2, 2) + request(b, 0x03, 2, 2), ra.size() + rb.size()),
                 ra + rb);
    }
}

void SimRackTest::addressReadToAnyController_data()
{
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("several: nobody") << "1-3" << QByteArray();
    QTest::newRow("one: it answers") << "5" << withCrc(bytes({5, 3, 2, 0, 5}));
}

void SimRackTest::addressReadToAnyController()
{
    QFETCH(QString, stations);
    QFETCH(QByteArray, reply);
    Rack rack({"--stations", stations, "--no-drift", "--no-noise"});
    QVERIFY(rack.ok());
    const int any = stations == "5" ? 5 : 1;
    const QByteArray next = readReply(any, {any});
    QCOMPARE(rack.ask(request(250, 0x03, 0, 1) + request(any, 0x03, 9, 1),
                      reply.size() + next.size()),
             reply + next);
}

void SimRackTest::badListsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("station 0") << QStringList{"--stations", "0"};
    QTest::newRow("station 248") << QStringList{"--stations", "1-248"};
    QTest::newRow("open range") << QStringList{"--stations", "1-"};
    QTest::newRow("reversed range") << QStringList{"--stations", "16-1"};
    QTest::newRow("empty item") << QStringList{"--stations", "1,,2"};
    QTest::newRow("trailing comma") << QStringList{"--stations", "1-16,20,"};
    QTest::newRow("empty") << QStringList{"--stations", ""};
    QTest::newRow("not a number") << QStringList{"--stations", "a-3"};
    QTest::newRow("blank inside") << QStringList{"--stations", "1, 2"};
    QTest::newRow("two dashes") << QStringList{"--stations", "1-2-3"};
    QTest::newRow("hexadecimal") << QStringList{"--stations", "0x10"};
    QTest::newRow("no list") << QStringList{"--stations"};
    QTest::newRow("with --address") << QStringList{"--address", "3", "--stations", "1-2"};
    QTest::newRow("error off the rack") << QStringList{"--stations", "1-3", "--error", "4=1"};
    QTest::newRow("error not a number") << QStringList{"--stations", "1-3", "--error", "2=x"};
    QTest::newRow("error without a rack") << QStringList{"--error", "1=1"};
    QTest::newRow("fault station off the rack")
        << QStringList{"--stations", "1-3", "--fault", "drop", "--fault-stations", "4"};
    QTest::newRow("fault stations without a rack") << QStringList{"--fault-stations", "1"};
    QTest::newRow("negative fault-after") << QStringList{"--stations", "1", "--fault-after", "-1"};
}

void SimRackTest::badListsRefused()
{
    QFETCH(QStringList, arguments);
    QProcess sim;
    sim.start(QStringLiteral(QX39M06_SIM), arguments);
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().startsWith("usage: qx39m06-sim [options]\n"));
}

QTEST_MAIN(SimRackTest)
#include "test_sim_rack.moc"
