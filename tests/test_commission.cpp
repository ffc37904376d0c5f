// Commissioning: the parameter file as a table of good and bad texts, and the engine end to end
// over a pseudo-terminal against the simulator, which listens at one baud rate only.

#include "commission/commission_texts.h"
#include "commission/command_verbs.h"
#include "commission/engine.h"
#include "commission/report_file.h"
#include "commission/parameter_set.h"
#include "csv_text.h"
#include "ops/messages.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace commission;

namespace {

// Generous enough for a busy machine: a reply that comes later than this counts as none.
constexpr int kMarginMs = 1000;
constexpr int kWaitMs = 60000;

// A simulator and a port open on its line at `baud`. Each gets its own COM number, so that
// two can stand side by side.
struct Unit {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;

    Unit(int com, const QStringList& arguments, int baud = 9600)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), arguments))
    {
        qputenv(QByteArray("QX39M06_COM") + QByteArray::number(com), sim->path().toLocal8Bit());
        port.setCommPort(com);
        port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
        port.setPortOpen(true);
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

struct Finding {
    std::optional<Outcome> outcome;
    std::vector<FoundUnit> units;
};

Finding runFind(Engine& engine, const FindOptions& options)
{
    Finding result;
    QObject guard;
    QObject::connect(&engine, &Engine::findFinished, &guard,
                     [&result](Outcome o, const std::vector<FoundUnit>& units) {
                         result.outcome = o;
                         result.units = units;
                     });
    if (!engine.find(options))
        return result;
    QElapsedTimer timer;
    timer.start();
    while (!result.outcome && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

std::optional<ApplyReport> runApply(Engine& engine, int station, const ParameterSet& set,
                                    const ApplyOptions& options, QList<int>* order = nullptr)
{
    std::optional<ApplyReport> result;
    QObject guard;
    QObject::connect(&engine, &Engine::applyFinished, &guard,
                     [&result](const ApplyReport& r) { result = r; });
    if (order)
        QObject::connect(&engine, &Engine::rowWritten, &guard,
                         [order](const RowReport& row) { *order << row.row; });
    if (!engine.apply(station, set, options))
        return result;
    QElapsedTimer timer;
    timer.start();
    while (!result && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

std::optional<ReadReport> runRead(Engine& engine, int station)
{
    std::optional<ReadReport> result;
    QObject guard;
    QObject::connect(&engine, &Engine::readFinished, &guard,
                     [&result](const ReadReport& r) { result = r; });
    if (!engine.read(station))
        return result;
    QElapsedTimer timer;
    timer.start();
    while (!result && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

// A set that differs from the simulator's start values in every row but the baud rate.
ParameterSet sampleSet()
{
    ParameterSet set;
    set.values = {75.5, 12.25, 2.5, -1.5, 2, 9600};
    set.station = 1;
    return set;
}

// The verdicts a refused write and a silent station get, as the status line words them.
monitor::Verdict refusal()
{
    monitor::Verdict v;
    v.outcome = monitor::Outcome::Exception;
    v.function = 6;
    v.exceptionCode = 4;
    return v;
}
monitor::Verdict silence()
{
    monitor::Verdict v;
    v.outcome = monitor::Outcome::NoReply;
    v.askedStation = 1;
    return v;
}

QJsonObject goodFile()
{
    return QJsonDocument::fromJson(toJson(sampleSet())).object();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<int>)

class CommissionTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }

    // The parameter file.
    void fileRoundTrip();
    void fileRefused_data();
    void fileRefused();
    void rowRules_data();
    void rowRules();

    // The engine against the simulator.
    void find_data();
    void find();
    void findStops();
    void readSet();
    void apply_data();
    void apply();
    void applyBaudLast();
    void applyNewStation();
    void closedPort();

    // The command line end to end.
    void commandLine_data();
    void commandLine();
    void productionLine();
    void slowControllerAnswersInTime();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void CommissionTest::fileRoundTrip()
{
    ParameterSet set = sampleSet();
    set.station = 17;
    set.deviceType = QStringLiteral("QX39M06V1.0");
    set.saved = QDateTime(QDate(2026, 12, 16), QTime(9, 30, 0), Qt::UTC);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.json"));
    QCOMPARE(saveParameterFile(path, set), QString());
    const LoadedSet loaded = loadParameterFile(path);
    QCOMPARE(loaded.error, QString());
    QVERIFY(loaded.set);
    QCOMPARE(loaded.set->values, set.values);
    QCOMPARE(loaded.set->station, 17);
    QCOMPARE(loaded.set->deviceType, set.deviceType);
    QCOMPARE(loaded.set->saved, set.saved);
    // The names a reader of the file sees.
    const QJsonObject root = QJsonDocument::fromJson(toJson(set)).object();
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), kFormatVersion);
    QCOMPARE(root.value(QStringLiteral("parameters")).toObject().value(QStringLiteral("校正值")),
             QJsonValue(-1.5));
    QCOMPARE(root.value(QStringLiteral("parameters")).toObject().value(QStringLiteral("设备地址")),
             QJsonValue(17));
}

void CommissionTest::fileRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const auto without = [](const QString& name) {
        QJsonObject root = goodFile();
        QJsonObject parameters = root.value(QStringLiteral("parameters")).toObject();
        parameters.remove(name);
        root.insert(QStringLiteral("parameters"), parameters);
        return QJsonDocument(root).toJson();
    };
    const auto with = [](const QString& name, const QJsonValue& value) {
        QJsonObject root = goodFile();
        QJsonObject parameters = root.value(QStringLiteral("parameters")).toObject();
        parameters.insert(name, value);
        root.insert(QStringLiteral("parameters"), parameters);
        return QJsonDocument(root).toJson();
    };
    QJsonObject newer = goodFile();
    newer.insert(QStringLiteral("version"), 2);
    QJsonObject noVersion = goodFile();
    noVersion.remove(QStringLiteral("version"));
    QJsonObject other = goodFile();
    other.insert(QStringLiteral("format"), QStringLiteral("something else"));

    QTest::newRow("not JSON") << QByteArray("报警高值=80") << QString("参数文件不是有效的JSON：");
    QTest::newRow("a JSON list") << QByteArray("[1, 2]") << texts::kFileNotParameters;
    QTest::newRow("another format") << QJsonDocument(other).toJson() << texts::kFileNotParameters;
    QTest::newRow("wrong version") << QJsonDocument(newer).toJson()
                                   << texts::kFileVersion.arg(2).arg(kFormatVersion);
    QTest::newRow("no version") << QJsonDocument(noVersion).toJson()
                                << texts::kFileMissing.arg(QStringLiteral("version"));
    QJsonObject textVersion = goodFile();
    textVersion.insert(QStringLiteral("version"), QStringLiteral("1"));
    QTest::newRow("version as text") << QJsonDocument(textVersion).toJson()
                                     << texts::kFileNotNumber.arg(QStringLiteral("version"));
    QTest::newRow("missing row") << without(QStringLiteral("控制回差"))
                                 << texts::kFileMissing.arg(QStringLiteral("控制回差"));
    QTest::newRow("missing station") << without(QStringLiteral("设备地址"))
                                     << texts::kFileMissing.arg(QStringLiteral("设备地址"));
    QTest::newRow("text for a number")
        << with(QStringLiteral("报警低值"), QStringLiteral("20"))
        << texts::kFileNotNumber.arg(QStringLiteral("报警低值"));
    QTest::newRow("mode out of range")
        << with(QStringLiteral("控制模式"), 3)
        << texts::kFileRow.arg(QStringLiteral("控制模式")).arg(3).arg(msg::kValueModeRange);
    QTest::newRow("baud rate not a rate")
        << with(QStringLiteral("波特率"), 9601)
        << texts::kFileRow.arg(QStringLiteral("波特率")).arg(9601).arg(msg::kValueBaudRates);
    QTest::newRow("alarm beyond the register")
        << with(QStringLiteral("报警高值"), 400)
        << texts::kFileRow.arg(QStringLiteral("报警高值")).arg(400).arg(msg::kValueSignedRange);
    QTest::newRow("station 0") << with(QStringLiteral("设备地址"), 0) << texts::kFileStation.arg(0);
    QTest::newRow("station 2.5") << with(QStringLiteral("设备地址"), 2.5)
                                 << texts::kFileStation.arg(2.5);
}

void CommissionTest::fileRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const LoadedSet loaded = fromJson(text);
    QVERIFY(!loaded.set);
    QVERIFY2(loaded.error.startsWith(error), qPrintable(loaded.error));
}

void CommissionTest::rowRules_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("raw"); // -1: refused
    QTest::addColumn<QString>("shown");

    // As "设置" scales and checks a typed value, and as a register read shows it again.
    QTest::newRow("alarm high 80.5") << int(AlarmHigh) << 80.5 << 8050 << "80.50";
    QTest::newRow("alarm 12.345 rounds to even") << int(AlarmHigh) << 12.345 << 1234 << "12.34";
    QTest::newRow("calibration -1.5") << int(Calibration) << -1.5 << 65386 << "-1.50";
    QTest::newRow("calibration -327.68") << int(Calibration) << -327.68 << -1 << "";
    QTest::newRow("mode 1.5 rounds to 2") << int(ControlMode) << 1.5 << 2 << "2";
    QTest::newRow("mode 2.0001") << int(ControlMode) << 2.0001 << -1 << "";
    QTest::newRow("mode -1") << int(ControlMode) << -1.0 << -1 << "";
    QTest::newRow("baud 38400") << int(BaudRate) << 38400.0 << 38400 << "38400";
    QTest::newRow("baud 9600.4") << int(BaudRate) << 9600.4 << -1 << "";
}

void CommissionTest::rowRules()
{
    QFETCH(int, row);
    QFETCH(double, value);
    QFETCH(int, raw);
    QFETCH(QString, shown);
    const RowRegister r = rowRegister(row, value);
    if (raw < 0) {
        QVERIFY(!r.value);
        QVERIFY(!r.refusal.isEmpty());
        return;
    }
    QVERIFY(r.value);
    QCOMPARE(int(*r.value), raw);
    QCOMPARE(rowText(row, *r.value), shown);
}

void CommissionTest::find_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<bool>("scan");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("foundBaud"); // 0: nothing found
    QTest::addColumn<int>("foundStation");

    const QList<int> all{9600, 2400, 4800, 19200, 38400};
    QTest::newRow("19200 station 7 among five rates")
        << QStringList{"--line-baud", "19200", "--address", "7", "--no-drift"} << all << false
        << kMarginMs << 19200 << 7;
    // A unit that ignores the address read is found by reading each station in turn.
    QTest::newRow("found by the station scan")
        << QStringList{"--line-baud", "4800", "--address", "3", "--no-drift",
                       "--no-address-read"}
        << QList<int>{9600, 4800} << true << kMarginMs << 4800 << 3;
    // Nothing answers: at a rate not tried, or at a station beyond the scan.
    QTest::newRow("not at the rates tried")
        << QStringList{"--line-baud", "38400", "--address", "7"} << QList<int>{9600, 19200}
        << false << 300 << 0 << 0;
    QTest::newRow("not at the stations scanned")
        << QStringList{"--line-baud", "9600", "--address", "9", "--no-address-read"}
        << QList<int>{9600} << true << 300 << 0 << 0;
}

void CommissionTest::find()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QList<int>, rates);
    QFETCH(bool, scan);
    QFETCH(int, margin);
    QFETCH(int, foundBaud);
    QFETCH(int, foundStation);

    Unit unit(1, simArguments, 9600);
    QVERIFY(unit.ok());
    const int threshold = 3;
    unit.port.setRThreshold(threshold);
    Engine engine(unit.port);
    engine.setMarginMs(margin);
    QList<QString> steps;
    connect(&engine, &Engine::progress, this,
            [&steps](int, int, const QString& step) { steps << step; });

    FindOptions options;
    options.rates.assign(rates.begin(), rates.end());
    options.scanStations = scan;
    options.firstStation = 1;
    options.lastStation = 5;
    const Finding result = runFind(engine, options);
    QVERIFY(result.outcome);
    // The port is as it was: its baud rate and the window's receive threshold.
    QCOMPARE(unit.port.baudRate(), 9600);
    QCOMPARE(unit.port.rThreshold(), threshold);
    QVERIFY(!engine.busy());
    if (foundBaud == 0) {
        QCOMPARE(*result.outcome, Outcome::NoReply);
        QCOMPARE(result.units.size(), std::size_t(0));
        // Every rate was tried, and every station where asked.
        QCOMPARE(steps.count(QString()), 1);
        QCOMPARE(steps.size() - 1, int(rates.size()) * (scan ? 6 : 1));
        return;
    }
    QCOMPARE(*result.outcome, Outcome::Done);
    QCOMPARE(result.units.size(), std::size_t(1));
    QCOMPARE(result.units[0].baud, foundBaud);
    QCOMPARE(result.units[0].station, foundStation);
    QCOMPARE(result.units[0].humidity, QStringLiteral("56.78"));
    QCOMPARE(result.units[0].deviceType, QStringLiteral("QX39M06V1.0"));
}

void CommissionTest::findStops()
{
    Unit unit(1, {"--line-baud", "38400", "--address", "200", "--no-address-read"}, 9600);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    int tries = 0;
    connect(&engine, &Engine::progress, this, [&engine, &tries](int, int, const QString&) {
        if (++tries == 3)
            engine.stop();
    });
    FindOptions options;
    options.rates = {2400, 4800};
    options.scanStations = true;
    const Finding result = runFind(engine, options);
    QVERIFY(result.outcome);
    QCOMPARE(*result.outcome, Outcome::Stopped);
    QCOMPARE(tries, 3);
    QCOMPARE(unit.port.baudRate(), 9600);
    QVERIFY(!engine.busy());
}

void CommissionTest::readSet()
{
    // Calibration -2.50 (FF06), control mode 2, at station 5.
    Unit unit(1,
              {"--line-baud", "9600", "--address", "5", "--no-drift", "--set", "6=65286", "--set",
               "7=2", "--info", "QX39M06-R2"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    const std::optional<ReadReport> report = runRead(engine, 5);
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Done);
    QVERIFY(report->set);
    const std::array<double, kRows> expected{80.0, 20.0, 1.5, -2.5, 2, 9600};
    QCOMPARE(report->set->values, expected);
    QCOMPARE(report->set->station, 5);
    QCOMPARE(report->set->deviceType, QStringLiteral("QX39M06-R2"));
    QCOMPARE(report->humidity, QStringLiteral("56.78"));

    // Nobody at station 6.
    engine.setMarginMs(300);
    const std::optional<ReadReport> none = runRead(engine, 6);
    QVERIFY(none);
    QCOMPARE(none->outcome, Outcome::NoReply);
    QVERIFY(!none->set);
}

void CommissionTest::apply_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("failedRow"); // -1: none
    QTest::addColumn<QString>("reason");

    QTest::newRow("applied and verified") << QStringList{} << int(Outcome::Done) << -1 << "";
    QTest::newRow("a write refused")
        << QStringList{"--refuse-write", "2"} << int(Outcome::Refused) << int(Hysteresis)
        << QString::fromStdString(monitor::verdictText(refusal(), 0));
    QTest::newRow("a read-back that differs")
        << QStringList{"--stuck-write", "1"} << int(Outcome::Differs) << int(AlarmLow)
        << texts::kReadBackDiffers.arg(QStringLiteral("20.00"), QStringLiteral("12.25"));
    QTest::newRow("no reply") << QStringList{"--fault", "drop"} << int(Outcome::NoReply) << 0
                              << QString::fromStdString(monitor::verdictText(silence(), 0));
}

void CommissionTest::apply()
{
    QFETCH(QStringList, simArguments);
    QFETCH(int, outcome);
    QFETCH(int, failedRow);
    QFETCH(QString, reason);

    Unit unit(1, QStringList{"--line-baud", "9600", "--no-drift"} + simArguments);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(outcome == int(Outcome::NoReply) ? 300 : kMarginMs);
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), {});
    QVERIFY(report);
    QCOMPARE(int(report->outcome), outcome);
    const ParameterSet set = sampleSet();
    for (const RowReport& row : report->rows) {
        if (row.row == BaudRate) {
            // Not asked for: not written, and no failure of its own.
            QVERIFY(!row.written);
            continue;
        }
        QCOMPARE(int(row.value), int(*rowRegister(row.row, set.values[row.row]).value));
        if (outcome == int(Outcome::NoReply)) {
            QVERIFY(!row.passed);
            continue;
        }
        QCOMPARE(row.passed, row.row != failedRow);
        QVERIFY(row.readBack);
        if (row.row == failedRow)
            QVERIFY2(row.reason.startsWith(reason), qPrintable(row.reason));
        else
            QCOMPARE(*row.readBack, row.value);
    }
    if (failedRow >= 0)
        QVERIFY(report->reason.contains(rowName(failedRow)) || failedRow == 0);
    if (outcome == int(Outcome::Done))
        QCOMPARE(report->deviceType, QStringLiteral("QX39M06V1.0"));
}

void CommissionTest::applyBaudLast()
{
    Unit unit(1, {"--line-baud", "9600", "--no-drift"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    ParameterSet set = sampleSet();
    set.values[BaudRate] = 19200;
    QList<int> order;
    ApplyOptions options;
    options.writeBaud = true;
    const std::optional<ApplyReport> report = runApply(engine, 1, set, options, &order);
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Done);
    QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(report->rows[BaudRate].passed);
    QCOMPARE(*report->rows[BaudRate].readBack, std::uint16_t(19200));
    // The line moved with the unit, and stays there.
    QCOMPARE(report->baud, 19200);
    QCOMPARE(unit.port.baudRate(), 19200);
    const std::optional<ReadReport> again = runRead(engine, 1);
    QVERIFY(again && again->set);
    QCOMPARE(again->set->values[BaudRate], 19200.0);
}

void CommissionTest::applyNewStation()
{
    Unit unit(1, {"--line-baud", "9600", "--no-drift", "--address", "4"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    ApplyOptions options;
    options.newStation = 12;
    const std::optional<ApplyReport> report = runApply(engine, 4, sampleSet(), options);
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Done);
    QCOMPARE(report->station, 12);
    const std::optional<ReadReport> again = runRead(engine, 12);
    QVERIFY(again && again->set);
    QCOMPARE(again->set->station, 12);
    QCOMPARE(again->set->values[AlarmLow], 12.25);
}

void CommissionTest::closedPort()
{
    QtSerialPortControl port;
    Engine engine(port);
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), {});
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::PortClosed);
    const Finding found = runFind(engine, {});
    QVERIFY(found.outcome);
    QCOMPARE(*found.outcome, Outcome::PortClosed);
}

// Runs the program with the arguments; its exit code and what it printed.
struct Run {
    int code = -1;
    QString out;
    QString err;
};
Run runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    Run run;
    if (!tool.waitForFinished(120000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

void CommissionTest::commandLine_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("fileText"); // written to FILE, named as %1 in the arguments
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("printed"); // a line the tool prints (standard output or error)

    const QString good = QString::fromUtf8(toJson(sampleSet()));
    const QString margin = QStringLiteral("--margin=1000");
    QTest::newRow("found") << QStringList{"--line-baud", "19200", "--address", "7"} << ""
                           << QStringList{"find", "--port", "COM1", margin} << 0
                           << "found: 19200 baud, station 7, humidity";
    QTest::newRow("no reply") << QStringList{"--line-baud", "9600"} << ""
                              << QStringList{"read", "--station", "9", "--margin=200"} << 3
                              << "read: station 9 at 9600 baud: ";
    QTest::newRow("refused") << QStringList{"--line-baud", "9600", "--refuse-write", "0"} << good
                             << QStringList{"apply", "%1", margin} << 4
                             << "报警高值 75.50: FAILED: ";
    QTest::newRow("read-back differs")
        << QStringList{"--line-baud", "9600", "--stuck-write", "3"} << good
        << QStringList{"apply", "%1", margin} << 5 << "校正值 -1.50: FAILED: 读回 0.00，应为 -1.50";
    QTest::newRow("bad file") << QStringList{"--line-baud", "9600", "--verbose"}
                              << "{\"version\": 1" << QStringList{"apply", "%1", margin} << 6
                              << "参数文件不是有效的JSON";
    QTest::newRow("port cannot open") << QStringList{} << good
                                      << QStringList{"apply", "%1", "--port", "COM2"} << 7
                                      << "cannot open COM2";
    QTest::newRow("usage") << QStringList{} << good
                           << QStringList{"apply", "%1", "--station", "251"} << 2 << "";
}

void CommissionTest::commandLine()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, fileText);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, printed);

    PeerProcess sim(QStringLiteral(QX39M06_SIM), simArguments);
    QVERIFY(sim.ok());
    // COM2 leads nowhere.
    QTemporaryDir dir;
    qputenv("QX39M06_COM2", dir.filePath(QStringLiteral("missing")).toLocal8Bit());
    const QString file = dir.filePath(QStringLiteral("set.json"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(fileText.toUtf8());
    }
    arguments.replaceInStrings(QStringLiteral("%1"), file);
    const Run run = runTool(arguments);
    QVERIFY2(run.code == code, qPrintable(run.out + run.err));
    QVERIFY2((run.out + run.err).contains(printed), qPrintable(run.out + run.err));
    if (code == kExitBadFile) {
        // Refused before anything went on the line.
        QVERIFY(!sim.takeStandardError().contains("<-"));
    }
}

void CommissionTest::slowControllerAnswersInTime()
{
    // A controller that takes 400 ms to answer: the window's reply timeout (the line time plus
    // 500 ms) is the verbs' too, so what answers in the window answers here. Each run gets a
    // unit of its own: a reply that comes after a run has given up stays on the line.
    QTemporaryDir dir;
    const QString setFile = dir.filePath(QStringLiteral("slow.json"));
    const auto slowUnit = [] {
        return std::make_unique<PeerProcess>(
            QStringLiteral(QX39M06_SIM),
            QStringList{"--line-baud", "9600", "--delay", "400", "--no-drift"});
    };
    auto sim = slowUnit();
    QVERIFY(sim->ok());
    const Run read = runTool({"read", "--save", setFile});
    QVERIFY2(read.code == 0, qPrintable(read.out + read.err));
    const Run apply = runTool({"apply", setFile});
    QVERIFY2(apply.code == 0, qPrintable(apply.out + apply.err));
    QVERIFY2(apply.out.contains(QStringLiteral("result: pass")), qPrintable(apply.out));

    // --timeout works for the verbs too, and a reason names the time really waited.
    QCOMPARE(runTool({"read", "--timeout", "0"}).code, 2);
    const Run impatient = runTool({"read", "--timeout", "150"});
    QVERIFY2(impatient.code == 3, qPrintable(impatient.out + impatient.err));
    QVERIFY2(impatient.out.contains(QStringLiteral("无应答（站号 1，150 ms）")),
             qPrintable(impatient.out));

    // The timeout chosen in the window's menu (kept between runs) is the verbs' too, unless a
    // margin is given.
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("qx39m06"), QStringLiteral("qx39m06"));
        settings.setValue(QStringLiteral("replies/timeoutMs"), 200);
    }
    sim = slowUnit();
    QVERIFY(sim->ok());
    const Run chosen = runTool({"read"});
    QVERIFY2(chosen.code == 3 && chosen.out.contains(QStringLiteral("无应答（站号 1，200 ms）")),
             qPrintable(chosen.out + chosen.err));
    sim = slowUnit();
    QVERIFY(sim->ok());
    QCOMPARE(runTool({"read", "--margin", "500"}).code, 0);
}

// A parameter set read from one unit, applied to three more one after the other, each moved to
// its own address: a script's loop, and a three-line report.
void CommissionTest::productionLine()
{
    QTemporaryDir dir;
    const QString setFile = dir.filePath(QStringLiteral("line.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    {
        PeerProcess master(QStringLiteral(QX39M06_SIM),
                           {"--line-baud", "19200", "--address", "3", "--set", "3=7550", "--set",
                            "6=65386", "--set", "7=2"});
        QVERIFY(master.ok());
        const Run read = runTool({"read", "--port", "COM1", "--baud", "19200", "--station", "3",
                                  "--save", setFile, "--margin=1000"});
        QVERIFY2(read.code == 0, qPrintable(read.out + read.err));
    }
    for (int unit = 1; unit <= 3; ++unit) {
        PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--line-baud", "19200"});
        QVERIFY(sim.ok());
        const Run apply = runTool({"apply", setFile, "--baud", "19200", "--new-station",
                                   QString::number(10 + unit), "--report", reportFile,
                                   "--margin=1000"});
        QVERIFY2(apply.code == 0, qPrintable(apply.out + apply.err));
        QVERIFY(apply.out.contains(QStringLiteral("report: unit %1 in").arg(unit)));
    }
    const CsvText report = readCsv(reportFile);
    QVERIFY(report.opened);
    // A byte order mark, so that a spreadsheet reads the Chinese captions as UTF-8.
    QVERIFY(report.byteOrderMark);
    const QStringList& lines = report.lines;
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], reportHeader());
    for (int unit = 1; unit <= 3; ++unit) {
        const QStringList columns = lines[unit].split(QLatin1Char(','));
        QCOMPARE(columns.mid(1), (QStringList{QString::number(unit), "QX39M06V1.0",
                                              QString::number(10 + unit), "19200", "75.50",
                                              "20.00", "1.50", "-1.50", "2", "19200", "合格", ""}));
    }
}

QTEST_GUILESS_MAIN(CommissionTest)
#include "test_commission.moc"
