// Commissioning: the parameter file as a table of good and bad texts, and the engine end to end
// over a pseudo-terminal against the simulator, which listens at one baud rate only.

#include "commission/calibration.h"
#include "commission/commission_texts.h"
#include "commission/command_verbs.h"
#include "commission/engine.h"
#include "commission/report_file.h"
#include "commission/parameter_set.h"
#include "csv_text.h"
#include "monitor/reply_verdict.h"
#include "ops/messages.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <map>
#include <memory>
#include <span>
#include <sys/stat.h>

using namespace commission;

namespace {

// Generous enough for a busy machine: a reply that comes later than this counts as none.
constexpr int kMarginMs = 1000;
// The bound on every wait loop below. When it runs out, the helper returns what it has, usually an
// empty optional or a log without the text sought, so a stuck engine ends as a failed check in the
// calling test and not as a hang.
constexpr int kWaitMs = 60000;

// A simulator and a port open on its line at `baud`. Each gets its own COM number, so that
// two can stand side by side.
struct Unit {
    // Declared before the port, and members are destroyed in reverse order, so the port object
    // goes first and the simulator process is stopped after it.
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;

    // PeerProcess waits for the simulator's first line, so its path is known when the body runs.
    // An open that fails is not reported here: callers must check ok() before they use the port.
    Unit(int com, const QStringList& arguments, int baud = 9600)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), arguments))
    {
        // This has to be set before setPortOpen, because the variable is what ties a COM number to
        // a device. PeerProcess has already pointed COM1 at the new simulator, so for com = 1 this
        // repeats the same value.
        qputenv(QByteArray("QX39M06_COM") + QByteArray::number(com), sim->path().toLocal8Bit());
        port.setCommPort(com);
        // The usual comma form, for example "9600,N,8,1". It is the rate of the port only; the
        // simulator's rate comes from --line-baud in its own arguments, and tests set the two
        // apart on purpose.
        port.setSettings(QString::number(baud) + QStringLiteral(",N,8,1"));
        port.setPortOpen(true);
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
};

// What one search ended with. An empty outcome means that findFinished never came, which is
// different from a search that ended with NoReply and an empty list.
struct Finding {
    std::optional<Outcome> outcome;
    std::vector<FoundUnit> units;
};

// Turns the engine's asynchronous search into a call that returns. The signal is connected before
// find() is called, so that an outcome emitted from inside that call is caught too.
Finding runFind(Engine& engine, const FindOptions& options)
{
    Finding result;
    // The receiver that bounds the connection's life. The lambda writes to a local variable by
    // reference; when guard is destroyed on return, Qt drops the connection, so a later search on
    // the same engine cannot write to a variable that is gone.
    QObject guard;
    QObject::connect(&engine, &Engine::findFinished, &guard,
                     [&result](Outcome o, const std::vector<FoundUnit>& units) {
                         result.outcome = o;
                         result.units = units;
                     });
    // False means there is nothing to wait for. The result is still returned as it stands, because
    // the signal may already have filled it.
    if (!engine.find(options))
        return result;
    QElapsedTimer timer;
    timer.start();
    // Events are processed here instead of sleeping, so that callbacks due on this thread can run
    // while the test waits. The loop ends at the first outcome or after kWaitMs.
    while (!result.outcome && timer.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return result;
}

// Does for apply() what runFind does for find(). An empty return means no applyFinished signal
// came. With `order` given, it collects the row numbers in the sequence in which the engine
// reports them written, which the finished report alone would not show.
std::optional<ApplyReport> runApply(Engine& engine, int station, const ParameterSet& set,
                                    const ApplyOptions& options, QList<int>* order = nullptr)
{
    std::optional<ApplyReport> result;
    // As in runFind, this ends both connections on return. That matters here for `order` as well,
    // which points at a list owned by the caller.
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

// The same pattern for read(). Tests call it more than once on one engine, so it also shows that
// an engine which has finished one job takes the next.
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

// The six parameter registers the unit holds, read by an engine of our own that tries as often
// as it takes on a lossy line.
std::optional<std::array<std::uint16_t, kRows>> unitRegisters(QtSerialPortControl& port,
                                                              int station = 1)
{
    Engine reader(port);
    reader.setMarginMs(300);
    reader.setRetries(Engine::kMostRetries);
    const std::optional<ReadReport> read = runRead(reader, station);
    if (!read || !read->set)
        return std::nullopt;
    return read->set->registers();
}

// What the simulator holds from the start, rows in order.
constexpr std::array<std::uint16_t, kRows> kStartRegisters{8000, 2000, 150, 0, 1, 9600};

// A set that differs from the simulator's start values in every row but the baud rate.
ParameterSet sampleSet()
{
    // The values stand in row order: alarm high, alarm low, hysteresis, calibration, control mode,
    // baud rate. They must keep to the set's own rules, such as 12.25 lying below 75.5. Many
    // expected texts further down are written out from these numbers ("75.50", "12.25", "-1.50"),
    // so a change here has to be carried through to them.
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
monitor::Verdict typeRefusal()
{
    monitor::Verdict v;
    v.outcome = monitor::Outcome::Exception;
    v.function = 0x26;
    v.exceptionCode = 1;
    return v;
}
monitor::Verdict silence()
{
    monitor::Verdict v;
    v.outcome = monitor::Outcome::NoReply;
    v.askedStation = 1;
    return v;
}

// A valid file as a JSON object, made by the program's own writer. The bad files below are this
// one with a single thing changed, so a refusal can be put down to that change.
QJsonObject goodFile()
{
    return QJsonDocument::fromJson(toJson(sampleSet())).object();
}

} // namespace

// QtTest stores data columns in QVariant, which needs the type registered. The networkAllowance
// test has such a column, where an empty value stands for a setting that was not saved.
Q_DECLARE_METATYPE(std::optional<int>)

class CommissionTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each data row, not just once per test function. Every row so starts
    // with an empty settings folder, and a timeout saved by one cannot change how long the next
    // one waits. Tools started by the test inherit the folder through the environment.
    void init() { m_settings = std::make_unique<TempSettings>(); }
    // Destroying the object puts XDG_CONFIG_HOME back as it was before the row.
    void cleanup() { m_settings.reset(); }

    // The parameter file.
    void fileRoundTrip();
    void fileRefused_data();
    void fileRefused();
    void fileTaken_data();
    void fileTaken();
    void rowRules_data();
    void rowRules();
    void setRules_data();
    void setRules();
    void refusedSetIsNotSent();

    // The engine against the simulator.
    void find_data();
    void find();
    void findStops();
    void scanAtTheFloor_data();
    void scanAtTheFloor();
    void readSet();
    void apply_data();
    void apply();
    void applyBaudLast();
    void applyNewStation();
    void closedPort();
    void addressEchoLost_data();
    void addressEchoLost();
    void lossyApply_data();
    void lossyApply();
    void readRetried_data();
    void readRetried();
    void identityFirst_data();
    void identityFirst();
    void calibrationEchoLost();
    void firstRequestsReplyLost_data();
    void firstRequestsReplyLost();

    // The command line end to end.
    void commandLine_data();
    void commandLine();
    void productionLine();
    void slowControllerAnswersInTime();
    void interruptedApply_data();
    void interruptedApply();
    void jsonOutput();
    void statsOption();
    void verbsThroughADeviceServer_data();
    void verbsThroughADeviceServer();
    void networkAllowance_data();
    void networkAllowance();
    void networkAllowanceRefused();
    void deviceServerRefusesTheConnection();
    void filesRefused_data();
    void filesRefused();
    void fullDisk();
    void cutReportRepaired();

private:
    std::unique_ptr<TempSettings> m_settings;
};

void CommissionTest::fileRoundTrip()
{
    ParameterSet set = sampleSet();
    // 17 and not the sample's 1, so that a station lost on the way and replaced by a default would
    // show.
    set.station = 17;
    set.deviceType = QStringLiteral("QX39M06V1.0");
    set.saved = QDateTime(QDate(2026, 12, 16), QTime(9, 30, 0), Qt::UTC);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("set.json"));
    // An empty string is success; otherwise it holds the reason. The loader works the same way,
    // with the set present only when there is no error.
    QCOMPARE(saveParameterFile(path, set), QString());
    const LoadedSet loaded = loadParameterFile(path);
    QCOMPARE(loaded.error, QString());
    QVERIFY(loaded.set);
    // An exact comparison of doubles: the text in the file must carry enough digits to give back
    // the same values.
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
        << QStringLiteral("参数文件中“控制模式”的值 3 不可用：值范围为：0到2");
    QTest::newRow("baud rate not a rate")
        << with(QStringLiteral("波特率"), 9601)
        << QStringLiteral("参数文件中“波特率”的值 9601 不可用：值范围为：2400，4800，9600，19200或38400");
    QTest::newRow("alarm beyond its range")
        << with(QStringLiteral("报警高值"), 150)
        << QStringLiteral("参数文件中“报警高值”的值 150 不可用：值范围为：0.00到100.00");
    // The reader keeps the last of two equal names: a set given twice is refused instead.
    QTest::newRow("a row given twice")
        << QByteArray("{\"format\": \"qx39m06 parameter set\", \"version\": 1, \"parameters\": "
                      "{\"报警高值\": 80, \"报警低值\": 20, \"报警高值\": 90}}")
        << QStringLiteral("参数文件中“报警高值”出现了不止一次。");
    QTest::newRow("a row given twice, once escaped")
        << QByteArray("{\"format\": \"qx39m06 parameter set\", \"version\": 1, \"parameters\": "
                      "{\"\\u62a5\\u8b66\\u9ad8\\u503c\": 80, \"报警高值\": 90}}")
        << QStringLiteral("参数文件中“报警高值”出现了不止一次。");
    // The empty name is a name: given twice, the reader would keep one of them unseen.
    const auto withEnd = [](const QByteArray& tail) {
        QByteArray text = QJsonDocument(goodFile()).toJson(QJsonDocument::Compact);
        return text.insert(text.lastIndexOf('}'), tail);
    };
    QTest::newRow("the empty name twice") << withEnd(",\"\":1,\"\":2") << texts::kFileTwiceEmpty;
    QTest::newRow("the empty name twice, in a list's object")
        << withEnd(",\"notes\":[{\"\":1,\"\":[]}]") << texts::kFileTwiceEmpty;
    QTest::newRow("a row twice after a list")
        << withEnd(",\"notes\":[\"x\"],\"notes\":2")
        << QStringLiteral("参数文件中“notes”出现了不止一次。");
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

void CommissionTest::fileTaken_data()
{
    QTest::addColumn<QByteArray>("tail");

    // Strings in a list are values, not names, however alike; objects in a list each have names
    // of their own.
    QTest::newRow("equal strings in a list") << QByteArray(",\"notes\":[\"a\",\"a\"]");
    QTest::newRow("a row's name twice in a list")
        << QByteArray(",\"notes\":[\"报警高值\",\"x\",\"报警高值\"]");
    QTest::newRow("empty strings in a nested list") << QByteArray(",\"notes\":[[\"\",\"\"],\"\"]");
    QTest::newRow("the same name in two objects of a list")
        << QByteArray(",\"notes\":[{\"\":1},{\"\":2}]");
    QTest::newRow("the empty name once") << QByteArray(",\"\":[\"\",\"\"]");
}

void CommissionTest::fileTaken()
{
    QFETCH(QByteArray, tail);
    QByteArray text = QJsonDocument(goodFile()).toJson(QJsonDocument::Compact);
    text.insert(text.lastIndexOf('}'), tail);
    const LoadedSet loaded = fromJson(text);
    QCOMPARE(loaded.error, QString());
    QVERIFY(loaded.set);
    QCOMPARE(loaded.set->values, sampleSet().values);
}

void CommissionTest::rowRules_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("raw"); // -1: refused
    QTest::addColumn<QString>("shown"); // or, when refused, the rule's words

    // As "设置" scales and checks a typed value, and as a register read shows it again; the
    // refusals word the ranges and the rates of the parameter rules.
    QTest::newRow("alarm high 80.5") << int(AlarmHigh) << 80.5 << 8050 << "80.50";
    QTest::newRow("alarm 12.345 rounds to even") << int(AlarmHigh) << 12.345 << 1234 << "12.34";
    QTest::newRow("calibration -1.5") << int(Calibration) << -1.5 << 65386 << "-1.50";
    QTest::newRow("calibration -327.68") << int(Calibration) << -327.68 << -1
                                         << "值范围为：-327.67到327.68";
    QTest::newRow("mode 1.5 rounds to 2") << int(ControlMode) << 1.5 << 2 << "2";
    QTest::newRow("mode 2.0001") << int(ControlMode) << 2.0001 << -1 << "值范围为：0到2";
    QTest::newRow("mode -1") << int(ControlMode) << -1.0 << -1 << "值范围为：0到2";
    QTest::newRow("baud 38400") << int(BaudRate) << 38400.0 << 38400 << "38400";
    QTest::newRow("baud 9600.4") << int(BaudRate) << 9600.4 << -1
                                 << "值范围为：2400，4800，9600，19200或38400";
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
        QCOMPARE(r.refusal, shown);
        return;
    }
    QVERIFY(r.value);
    QCOMPARE(int(*r.value), raw);
    QCOMPARE(rowText(row, *r.value), shown);
}

void CommissionTest::setRules_data()
{
    // Each row puts one value into the sample set and checks the set as a whole, including the
    // rule between two rows. A taken value gives its register, a refused one the full text of the
    // reason.
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("refusal"); // empty: taken
    QTest::addColumn<int>("raw");         // the register written when taken

    // Each rule once, both ends of each range, on the sample set (75.50, 12.25, 2.50, -1.50,
    // 2, 9600); the ranges are those the window shows beside its fields.
    const auto refused = [](const char* name, const char* value, const char* rule) {
        return QStringLiteral("“%1”的值 %2 不可用：%3")
            .arg(QString::fromUtf8(name), QString::fromUtf8(value), QString::fromUtf8(rule));
    };
    const char* const alarmRange = "值范围为：0.00到100.00";
    const char* const signedRange = "值范围为：-10.00到10.00";
    QTest::newRow("报警高值 100") << int(AlarmHigh) << 100.0 << QString() << 10000;
    QTest::newRow("报警高值 100.01") << int(AlarmHigh) << 100.01
                                  << refused("报警高值", "100.01", alarmRange) << 0;
    QTest::newRow("报警高值 150") << int(AlarmHigh) << 150.0 << refused("报警高值", "150", alarmRange)
                               << 0;
    QTest::newRow("报警高值 -0.01") << int(AlarmHigh) << -0.01
                                 << refused("报警高值", "-0.01", alarmRange) << 0;
    QTest::newRow("报警低值 0") << int(AlarmLow) << 0.0 << QString() << 0;
    QTest::newRow("报警低值 -0.01") << int(AlarmLow) << -0.01
                                 << refused("报警低值", "-0.01", alarmRange) << 0;
    // The alarm low limit depends on the alarm high value of the same set, 75.5 here. 75.49
    // passes, and the next row shows that an equal value does not, so the comparison is strict.
    QTest::newRow("报警低值 just below 报警高值") << int(AlarmLow) << 75.49 << QString() << 7549;
    QTest::newRow("报警低值 equal to 报警高值") << int(AlarmLow) << 75.5
                                         << refused("报警低值", "75.5", "应低于报警高值 75.5") << 0;
    QTest::newRow("报警低值 above 报警高值") << int(AlarmLow) << 90.0
                                        << refused("报警低值", "90", "应低于报警高值 75.5") << 0;
    // -10 x 100 = -1000, sent as 65536 - 1000 = 64536. The end of the range itself is permitted;
    // 10.01 two rows on is not.
    QTest::newRow("控制回差 -10") << int(Hysteresis) << -10.0 << QString() << 65536 - 1000;
    QTest::newRow("控制回差 10") << int(Hysteresis) << 10.0 << QString() << 1000;
    QTest::newRow("控制回差 10.01") << int(Hysteresis) << 10.01
                                 << refused("控制回差", "10.01", signedRange) << 0;
    QTest::newRow("控制回差 12") << int(Hysteresis) << 12.0 << refused("控制回差", "12", signedRange)
                              << 0;
    QTest::newRow("校正值 -10.01") << int(Calibration) << -10.01
                                << refused("校正值", "-10.01", signedRange) << 0;
    QTest::newRow("校正值 12") << int(Calibration) << 12.0 << refused("校正值", "12", signedRange)
                            << 0;
    QTest::newRow("校正值 -10") << int(Calibration) << -10.0 << QString() << 65536 - 1000;
    QTest::newRow("控制模式 0") << int(ControlMode) << 0.0 << QString() << 0;
    QTest::newRow("控制模式 -1") << int(ControlMode) << -1.0 << refused("控制模式", "-1", "值范围为：0到2")
                              << 0;
    QTest::newRow("控制模式 3") << int(ControlMode) << 3.0 << refused("控制模式", "3", "值范围为：0到2")
                             << 0;
    // Unlike the single conversion, which rounds 1.5 to mode 2, a set must hold a whole number
    // here.
    QTest::newRow("控制模式 1.5") << int(ControlMode) << 1.5 << refused("控制模式", "1.5", "应为整数")
                               << 0;
    // 80.01 has no exact binary form, so 80.01 x 100 need not be exactly 8001. The check for two
    // decimals must allow for that, and the register must still be 8001, not 8000.
    QTest::newRow("报警高值 80.01 (not exact in binary)") << int(AlarmHigh) << 80.01 << QString()
                                                      << 8001;
    QTest::newRow("报警高值 12.345") << int(AlarmHigh) << 12.345
                                  << refused("报警高值", "12.345", "最多2位小数") << 0;
    QTest::newRow("波特率 2400") << int(BaudRate) << 2400.0 << QString() << 2400;
    QTest::newRow("波特率 9601") << int(BaudRate) << 9601.0
                              << refused("波特率", "9601", "值范围为：2400，4800，9600，19200或38400")
                              << 0;
}

void CommissionTest::setRules()
{
    QFETCH(int, row);
    QFETCH(double, value);
    QFETCH(QString, refusal);
    QFETCH(int, raw);
    ParameterSet set = sampleSet();
    // Only this row changes. The others keep their good sample values, so any refusal comes from
    // this value or from how it relates to them.
    set.values[row] = value;
    QString why;
    const auto registers = set.registers(&why);
    // Both ways are covered by one comparison: for a value that is taken, `why` must have stayed
    // empty.
    QCOMPARE(why, refusal);
    QCOMPARE(registers.has_value(), refusal.isEmpty());
    if (registers)
        QCOMPARE(int((*registers)[row]), raw);
}

void CommissionTest::refusedSetIsNotSent()
{
    // A set beyond the window's hints never reaches the line, whoever asks.
    Unit unit(1, {"--line-baud", "9600", "--no-drift", "--verbose"});
    // The simulator runs with --verbose, so that each request it receives is logged as a line with
    // "<-". The last check of this test rests on that log.
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    ParameterSet set = sampleSet();
    set.values[Calibration] = 12;
    // The refusal still arrives through applyFinished as a complete report, so callers need no
    // second path for sets that are turned down before sending.
    const std::optional<ApplyReport> report = runApply(engine, 1, set, {});
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Refused);
    QCOMPARE(report->reason, QStringLiteral("“校正值”的值 12 不可用：值范围为：-10.00到10.00"));
    for (const RowReport& row : report->rows)
        QVERIFY(!row.written);
    // A refusal before the first request must also leave the engine free for the next job.
    QVERIFY(!engine.busy());
    QVERIFY(!unit.sim->takeStandardError().contains("<-"));
}

void CommissionTest::find_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<bool>("scan");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("foundBaud"); // 0: nothing found
    QTest::addColumn<int>("foundStation");

    // The order in which the rates are tried. The unit at 19200 is reached fourth, after three
    // silent rates, and 38400 is left over to show that the search ends at the first find.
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
    // The rate is right, but the unit sits at 9 while find() scans stations 1 to 5, and it ignores
    // the address read. The search must end with no reply.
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

    // The port always starts at 9600, whatever rate the simulator listens at, so the check
    // afterwards that 9600 is back means something in the rows that try other rates.
    Unit unit(1, simArguments, 9600);
    QVERIFY(unit.ok());
    const int threshold = 3;
    // Set before the engine is created, so that the test can tell whether the search gives back
    // the threshold it found on the port.
    unit.port.setRThreshold(threshold);
    Engine engine(unit.port);
    engine.setMarginMs(margin);
    QList<QString> steps;
    // Keeps the text of each step reported. An empty text is reported once and belongs to no try,
    // which is why the count further down subtracts one.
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
        // With a scan, each rate takes 6 tries: the address read and stations 1 to 5. One rate
        // scanned gives 6 steps, two rates without a scan give 2.
        QCOMPARE(steps.size() - 1, int(rates.size()) * (scan ? 6 : 1));
        return;
    }
    QCOMPARE(*result.outcome, Outcome::Done);
    QCOMPARE(result.units.size(), std::size_t(1));
    QCOMPARE(result.units[0].baud, foundBaud);
    QCOMPARE(result.units[0].station, foundStation);
    QCOMPARE(result.units[0].humidity, QStringLiteral("56.78"));
    QCOMPARE(result.units[0].deviceType, QStringLiteral("QX39M06V1.0"));
    // Found: the rates after it are not tried.
    for (qsizetype i = rates.indexOf(foundBaud) + 1; i < rates.size(); ++i)
        QVERIFY2(!steps.contains(texts::kTryAddress.arg(rates[i])), qPrintable(steps.join(" / ")));
}

void CommissionTest::findStops()
{
    // The unit listens at 38400, a rate this search does not try, so nothing can be found and only
    // the stop can end it early.
    Unit unit(1, {"--line-baud", "38400", "--address", "200", "--no-address-read"}, 9600);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    int tries = 0;
    // stop() is called from inside the engine's own progress signal, on the third try. The engine
    // must stand being stopped while it is still reporting.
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
    // No progress may be reported after the stop; a fourth try would raise this count.
    QCOMPARE(tries, 3);
    QCOMPARE(unit.port.baudRate(), 9600);
    QVERIFY(!engine.busy());
}

void CommissionTest::scanAtTheFloor_data()
{
    QTest::addColumn<bool>("fixedTimeout"); // the line's own timeout fixed at a long wait
    QTest::newRow("the line's timeout by its rule") << false;
    QTest::newRow("a fixed timeout of 1 s") << true;
}

void CommissionTest::scanAtTheFloor()
{
    // A unit at the rate a search tries last, at the last station, deaf to the address read:
    // the worst a whole scan can meet. It is found, and every station's try waits only its line
    // time and a short turnaround, so that 5 rates of 247 stations stay within 2 minutes.
    QFETCH(bool, fixedTimeout);
    Unit unit(1, {"--line-baud", "2400", "--address", "247", "--no-address-read", "--no-drift",
                  "--verbose"},
              9600);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    monitor::ReplyTimeout line;
    if (fixedTimeout)
        line.fixedMs = 1000;
    engine.setTimeout(line);
    FindOptions options;
    options.rates = FindOptions::ratesFrom(9600);
    QCOMPARE(options.rates, (std::vector<int>{9600, 19200, 38400, 4800, 2400}));
    options.scanStations = true;
    // The stations below are silent at every rate, as the rest of a full scan: a few stand for
    // them (the waits are counted per try, whatever the machine's speed).
    options.firstStation = 241;
    QStringList steps;
    connect(&engine, &Engine::progress, this,
            [&steps](int, int, const QString& step) { steps << step; });
    struct Try {
        int station = 0;
        int function = 0;
        int baud = 0;
        int timeoutMs = 0;
        QByteArray request;
    };
    std::map<quint64, Try> tries;
    connect(&unit.port.exchanges(), &ReplyWatch::exchanged, this, [&tries](const Exchange& e) {
        tries[e.number] = {std::uint8_t(e.request.at(0)), std::uint8_t(e.request.at(1)), e.baud,
                           e.timeoutMs, e.request};
    });
    const Finding result = runFind(engine, options);
    QVERIFY(result.outcome);
    QCOMPARE(*result.outcome, Outcome::Done);
    QCOMPARE(result.units.size(), std::size_t(1));
    QCOMPARE(result.units[0].baud, 2400);
    QCOMPARE(result.units[0].station, 247);
    // The line's timeout is the engine's again afterwards.
    QCOMPARE(engine.timeout().fixedMs, line.fixedMs);

    // The rates in their order, each told with its stations.
    QStringList rates;
    for (const QString& step : steps)
        if (step.endsWith(QStringLiteral("：读地址")))
            rates << step.section(QLatin1Char(' '), 0, 0);
    QCOMPARE(rates, (QStringList{"9600", "19200", "38400", "4800", "2400"}));
    QVERIFY(steps.contains(texts::kTryStation.arg(2400).arg(247)));

    // Each station's try waited its line time and 50 ms; the address read the line's timeout.
    std::map<int, int> stationWait; // by rate
    std::map<int, int> addressWait;
    for (const auto& [number, t] : tries) {
        if (t.function != 0x03)
            continue; // the found unit's device information
        const std::span<const std::uint8_t> request(
            reinterpret_cast<const std::uint8_t*>(t.request.constData()),
            std::size_t(t.request.size()));
        if (t.station == 250) {
            QCOMPARE(t.timeoutMs, line.forRequest(request, t.baud));
            addressWait[t.baud] = t.timeoutMs;
            continue;
        }
        if (t.station == 247 && t.baud == 2400 && stationWait.count(2400))
            continue; // the found unit's humidity, asked at the line's pace
        QCOMPARE(t.timeoutMs, monitor::replyTimeoutMs(request, t.baud, 50));
        if (stationWait.count(t.baud))
            QCOMPARE(t.timeoutMs, stationWait[t.baud]);
        stationWait[t.baud] = t.timeoutMs;
    }
    QCOMPARE(stationWait.size(), std::size_t(5));
    QCOMPARE(addressWait.size(), std::size_t(5));
    qint64 wholeScanMs = 0;
    for (int rate : options.rates)
        wholeScanMs += addressWait[rate] + 247LL * stationWait[rate];
    QVERIFY2(wholeScanMs <= 120'000, qPrintable(QString::number(wholeScanMs)));

    // The simulator answered station 247 at 2400 baud, and nothing else.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += unit.sim->takeStandardError()).contains("->  F7 03 04"),
                             kWaitMs);
    int answers = 0;
    for (const QByteArray& l : log.split('\n'))
        answers += l.startsWith("->  F7 03 ") ? 1 : 0;
    QVERIFY2(answers >= 1, log.constData());
    QVERIFY2(!log.contains("->  F6 ") && !log.contains("->  F1 "), log.constData());
}

void CommissionTest::readSet()
{
    // Calibration -2.50 (FF06), control mode 2, at station 5.
    Unit unit(1,
              {"--line-baud", "9600", "--address", "5", "--no-drift", "--set", "6=65286", "--set",
               "7=2", "--info", "QX39M06-R2"});
    // The simulator was given register 6 = 65286, which is 65536 - 250 and reads as -2.50, and
    // register 7 = 2. The other values expected below are the ones it starts with.
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    // The station is passed to the read, and the set that comes back must carry it, so that a
    // saved file says which unit it came from.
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
    // A read that fails gives no set at all, not one with defaults that might be saved or applied
    // by mistake.
    QVERIFY(!none->set);
}

void CommissionTest::apply_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<int>("outcome");
    // The number given to the simulator's options below is the same row index: --refuse-write 2 is
    // the hysteresis, --stuck-write 1 the alarm low value.
    QTest::addColumn<int>("failedRow"); // -1: none
    QTest::addColumn<QString>("reason");

    QTest::newRow("applied and verified") << QStringList{} << int(Outcome::Done) << -1 << "";
    QTest::newRow("a write refused")
        << QStringList{"--refuse-write", "2"} << int(Outcome::Refused) << int(Hysteresis)
        << QString::fromStdString(monitor::verdictText(refusal(), 0));
    // A stuck write is one that the unit acknowledges without keeping. Only the read-back can show
    // it: the sample's 12.25 was sent, and the start value 20.00 is still there.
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
    // Where silence is expected, the whole wait is lost time, so it is shorter. The other cases
    // get the generous margin, so that a busy machine does not turn an answer into no reply.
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
        // The report must hold the register value that was meant for the row, even when that row
        // failed.
        QCOMPARE(int(row.value), int(*rowRegister(row.row, set.values[row.row]).value));
        if (outcome == int(Outcome::NoReply)) {
            QVERIFY(!row.passed);
            continue;
        }
        // This holds for the rows after the failed one as well: one refused or stuck row does not
        // stop the others from being written and checked.
        QCOMPARE(row.passed, row.row != failedRow);
        // The read-back covers the refused row too, so the operator sees what the unit still
        // holds.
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
    // Without this the baud rate is left alone, as the apply test above checks.
    options.writeBaud = true;
    const std::optional<ApplyReport> report = runApply(engine, 1, set, options, &order);
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Done);
    // The baud rate comes last because the unit listens at the new rate once it has taken it. Rows
    // written after it at the old rate would get no answer.
    QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4, 5}));
    QVERIFY(report->rows[BaudRate].passed);
    QCOMPARE(*report->rows[BaudRate].readBack, std::uint16_t(19200));
    // The line moved with the unit, and stays there.
    QCOMPARE(report->baud, 19200);
    QCOMPARE(unit.port.baudRate(), 19200);
    // A second read without touching the port shows that unit and port really agree on 19200; the
    // report alone could be wrong about both.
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
    // The first station is where the unit is now, 4; the new one is in the options. The set's own
    // station, 1, plays no part in where the requests go.
    const std::optional<ApplyReport> report = runApply(engine, 4, sampleSet(), options);
    QVERIFY(report);
    QCOMPARE(report->outcome, Outcome::Done);
    QCOMPARE(report->station, 12);
    // Asking at 12 proves that the unit moved, and the values show that the rows reached it as
    // well.
    const std::optional<ReadReport> again = runRead(engine, 12);
    QVERIFY(again && again->set);
    QCOMPARE(again->set->station, 12);
    QCOMPARE(again->set->values[AlarmLow], 12.25);
}

void CommissionTest::addressEchoLost_data()
{
    QTest::addColumn<QStringList>("faults"); // on the unit's second request, after its type
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("station"); // where the unit answers at the end
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("changes"); // address changes sent

    const QStringList once{"--fault-after", "1", "--fault-count", "1"};
    // Taken, its echo lost: found at the new address, not sent again.
    QTest::newRow("echo lost") << QStringList{"--fault", "drop"} + once << 0 << 12
                               << int(Outcome::Done) << 1;
    QTest::newRow("echo lost, with retries")
        << QStringList{"--fault", "drop"} + once << 2 << 12 << int(Outcome::Done) << 1;
    // Not heard: found at the old address, so it is known not taken and goes again.
    QTest::newRow("not heard, sent again")
        << QStringList{"--fault", "deaf"} + once << 2 << 12 << int(Outcome::Done) << 2;
    QTest::newRow("not heard, no retries")
        << QStringList{"--fault", "deaf"} + once << 0 << 1 << int(Outcome::NoReply) << 1;
}

// After an address change whose echo did not come, the unit is looked for at its new address,
// then its old one; the report says where it answers, and the simulator agrees.
void CommissionTest::addressEchoLost()
{
    QFETCH(QStringList, faults);
    QFETCH(int, retries);
    QFETCH(int, station);
    QFETCH(int, outcome);
    QFETCH(int, changes);

    Unit unit(1, QStringList{"--line-baud", "9600", "--no-drift"} + faults);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    engine.setRetries(retries);
    QList<QByteArray> requests;
    QObject::connect(&engine, &Engine::judged,
                     [&requests](const QByteArray& request, const monitor::Verdict&) {
                         requests << request;
                     });
    ApplyOptions options;
    options.newStation = 12;
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), options);
    QVERIFY(report);
    QVERIFY2(int(report->outcome) == outcome, qPrintable(report->reason));
    QCOMPARE(report->station, station);
    // Never sent again to a unit that may have taken it.
    QCOMPARE(std::count_if(requests.begin(), requests.end(),
                           [](const QByteArray& r) { return r.startsWith("\x01\x06\x0B\x00"); }),
             qsizetype(changes));
    QVERIFY(requests.size() > 2 && requests[2].startsWith("\x0C\x03"));
    const auto holds = unitRegisters(unit.port, station);
    QVERIFY(holds);
    if (outcome != int(Outcome::Done)) {
        QVERIFY2(report->reason.startsWith(texts::kAddressNotChanged.arg(texts::kOutcomeNoReply)),
                 qPrintable(report->reason));
        QCOMPARE(*holds, kStartRegisters);
        return;
    }
    for (const RowReport& row : report->rows)
        if (row.row != BaudRate)
            QCOMPARE((*holds)[row.row], row.value);
}

void CommissionTest::lossyApply_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("outcome");

    const QStringList everyThird{"--fault", "drop", "--fault-every", "3"};
    QTest::newRow("every third reply lost") << everyThird << 2 << int(Outcome::Done);
    QTest::newRow("every third reply lost, no retries") << everyThird << 0 << int(Outcome::Lost);
    QTest::newRow("every second reply lost, one retry")
        << QStringList{"--fault", "drop", "--fault-every", "2"} << 1 << int(Outcome::Done);
    // The unit's type (1) and 报警高值 (2) answered, 报警低值's echo lost: read back, not lost.
    QTest::newRow("one echo lost after a good reply")
        << QStringList{"--fault", "drop", "--fault-after", "2", "--fault-count", "1"} << 0
        << int(Outcome::Done);
    QTest::newRow("an echo with a bad CRC")
        << QStringList{"--fault", "bad-crc", "--fault-after", "3", "--fault-count", "1"} << 0
        << int(Outcome::Done);
    QTest::newRow("the line gone after a write")
        << QStringList{"--fault", "drop", "--fault-after", "3"} << 2 << int(Outcome::Lost);
}

// Whatever the line does, each row of the report says what the unit then holds: a row told
// written holds the set's value, a row told not written holds its own, and only a row told
// unconfirmed may hold either.
void CommissionTest::lossyApply()
{
    QFETCH(QStringList, faults);
    QFETCH(int, retries);
    QFETCH(int, outcome);

    Unit unit(1, QStringList{"--line-baud", "9600", "--no-drift"} + faults);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    engine.setRetries(retries);
    QStringList steps;
    QObject::connect(&engine, &Engine::progress,
                     [&steps](int, int, const QString& step) { steps << step; });
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), {});
    QVERIFY(report);
    QVERIFY2(int(report->outcome) == outcome, qPrintable(report->reason));

    // The simulator, asked afterwards (every spoiling stopped, where it would never end).
    const auto holds = unitRegisters(unit.port);
    if (outcome == int(Outcome::Lost) && !holds) {
        // A line that stays gone: nothing more to ask; the reason says what may be held.
        QVERIFY2(report->reason.startsWith(texts::kOutcomeLost), qPrintable(report->reason));
        return;
    }
    QVERIFY(holds);
    QStringList written;
    QStringList unconfirmed;
    for (const RowReport& row : report->rows) {
        if (row.row == BaudRate)
            continue;
        const std::uint16_t held = (*holds)[row.row];
        switch (row.write) {
        case WriteState::Confirmed:
            written << rowName(row.row);
            QVERIFY2(held == row.value, qPrintable(rowName(row.row)));
            break;
        case WriteState::Refused:
        case WriteState::NotSent:
            QVERIFY2(held == kStartRegisters[row.row], qPrintable(rowName(row.row)));
            break;
        case WriteState::Unconfirmed:
            unconfirmed << rowName(row.row);
            QVERIFY(row.reason.startsWith(texts::kUnconfirmed));
            break;
        }
        if (row.passed)
            QCOMPARE(row.readBack, std::optional<std::uint16_t>(held));
    }
    if (outcome == int(Outcome::Done)) {
        QCOMPARE(written.size(), kRows - 1);
    } else {
        // "Lost" only after the tries and a read-back found nothing; the reason names exactly
        // what the unit was told to hold.
        QString expected = texts::kOutcomeLost;
        if (!written.isEmpty())
            expected += QStringLiteral("，已写入：") + written.join(QStringLiteral("、"));
        if (!unconfirmed.isEmpty())
            expected += texts::kUnconfirmedRows.arg(unconfirmed.join(QStringLiteral("、")));
        QCOMPARE(report->reason, expected);
    }
    if (retries > 0 && outcome == int(Outcome::Done))
        QVERIFY2(steps.join('\n').contains(texts::kRetry.arg(1).arg(retries)),
                 qPrintable(steps.join('\n')));
}

void CommissionTest::readRetried_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("requests"); // the block read's tries and the type's read

    QTest::newRow("two bad CRCs, two retries") << 2 << int(Outcome::Done) << 4;
    QTest::newRow("two bad CRCs, one retry") << 1 << int(Outcome::NoReply) << 2;
    QTest::newRow("two bad CRCs, no retries") << 0 << int(Outcome::NoReply) << 1;
}

// Two replies with a bad CRC, then a good one: a read with two tries more is answered, and
// each try is a request of its own that the line's figures count.
void CommissionTest::readRetried()
{
    QFETCH(int, retries);
    QFETCH(int, outcome);
    QFETCH(int, requests);

    Unit unit(1, {"--line-baud", "9600", "--no-drift", "--set", "3=7550", "--fault", "bad-crc",
                  "--fault-count", "2"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    engine.setRetries(retries);
    int judged = 0;
    int crcErrors = 0;
    QObject::connect(&engine, &Engine::judged,
                     [&](const QByteArray&, const monitor::Verdict& v) {
                         ++judged;
                         crcErrors += v.outcome == monitor::Outcome::CrcError;
                     });
    const std::optional<ReadReport> report = runRead(engine, 1);
    QVERIFY(report);
    QVERIFY2(int(report->outcome) == outcome, qPrintable(report->reason));
    QCOMPARE(judged, requests);
    QCOMPARE(crcErrors, std::min(2, retries + 1));
    if (outcome != int(Outcome::Done)) {
        QVERIFY(!report->set);
        return;
    }
    // What was read is what the simulator holds.
    QVERIFY(report->set);
    QCOMPARE(report->set->values[AlarmHigh], 75.5);
    QCOMPARE(report->set->deviceType, QStringLiteral("QX39M06V1.0"));
    const auto holds = unitRegisters(unit.port);
    QVERIFY(holds);
    QCOMPARE(report->set->registers(), holds);

}

void CommissionTest::identityFirst_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("expectType");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the type expected") << QStringList{} << "QX39M06V1.0" << int(Outcome::Done)
                                       << "";
    QTest::newRow("another type")
        << QStringList{"--info", "QX40M01V2.0"} << "QX39M06V1.0" << int(Outcome::Refused)
        << texts::kTypeOther.arg(QStringLiteral("QX40M01V2.0"), QStringLiteral("QX39M06V1.0"));
    QTest::newRow("a gateway refusing the type, none expected")
        << QStringList{"--refuse-info"} << "" << int(Outcome::Done) << "";
    QTest::newRow("a gateway refusing the type, one expected")
        << QStringList{"--refuse-info"} << "QX39M06V1.0" << int(Outcome::Refused)
        << texts::kTypeUnreadExpected.arg(texts::kTypeUnread.arg(QString::fromStdString(
                                              monitor::verdictText(typeRefusal(), 0))),
                                          QStringLiteral("QX39M06V1.0"));
}

// The unit's type is read before anything is written: a unit of another type (or of a type
// that cannot be read, when one is expected) is left exactly as it was.
void CommissionTest::identityFirst()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, expectType);
    QFETCH(int, outcome);
    QFETCH(QString, reason);

    Unit unit(1, QStringList{"--line-baud", "9600", "--no-drift"} + simArguments);
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(kMarginMs);
    QList<QByteArray> requests;
    QObject::connect(&engine, &Engine::judged, [&requests](const QByteArray& request,
                                                           const monitor::Verdict&) {
        requests << request;
    });
    ApplyOptions options;
    options.expectType = expectType;
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), options);
    QVERIFY(report);
    QVERIFY2(int(report->outcome) == outcome, qPrintable(report->reason));
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().at(1), '\x26');
    const bool refusedType = simArguments.contains(QStringLiteral("--refuse-info"));
    QCOMPARE(report->typeNote.startsWith(QStringLiteral("型号：未读到（")), refusedType);
    QCOMPARE(report->deviceType.isEmpty(), refusedType);

    const auto holds = unitRegisters(unit.port);
    QVERIFY(holds);
    if (outcome == int(Outcome::Refused)) {
        QCOMPARE(report->reason, reason);
        QCOMPARE(requests.size(), 1); // nothing but the type was asked
        QCOMPARE(*holds, kStartRegisters);
        for (const RowReport& row : report->rows)
            QVERIFY(!row.written);
        return;
    }
    for (const RowReport& row : report->rows) {
        QVERIFY(row.passed);
        if (row.row != BaudRate)
            QCOMPARE((*holds)[row.row], row.value);
    }
}

// The very first request of a session (apply's type read) loses its reply: its retry's reply
// is the retry's own, whether the line keeps its rate or is faster than it (a pseudo-terminal
// with nothing paced). The unit is written and read back as the simulator then holds it.
void CommissionTest::firstRequestsReplyLost_data()
{
    QTest::addColumn<QStringList>("pace");
    QTest::newRow("faster than its rate") << QStringList{};
    QTest::newRow("at its rate") << QStringList{"--line-baud", "9600"};
}

void CommissionTest::firstRequestsReplyLost()
{
    QFETCH(QStringList, pace);
    Unit unit(1, pace + QStringList{"--no-drift", "--fault", "drop", "--fault-function", "38",
                                    "--fault-count", "1"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    const std::optional<ApplyReport> report = runApply(engine, 1, sampleSet(), {});
    QVERIFY(report);
    QVERIFY2(report->outcome == Outcome::Done, qPrintable(report->reason));
    QCOMPARE(report->deviceType, QStringLiteral("QX39M06V1.0"));
    const auto holds = unitRegisters(unit.port);
    QVERIFY(holds);
    for (const RowReport& row : report->rows) {
        if (row.row == BaudRate)
            continue;
        QVERIFY(row.passed);
        QCOMPARE(int((*holds)[row.row]), int(row.value));
    }
}

// 校正值 written with its echo lost: the station is read back and found holding the new value,
// so it is not failed as "not written".
void CommissionTest::calibrationEchoLost()
{
    Unit unit(1, {"--stations", "1", "--humidity", "50", "--no-drift", "--no-noise", "--error",
                  "1=1", "--fault", "drop", "--fault-function", "6", "--fault-count", "1"});
    QVERIFY(unit.ok());
    Engine engine(unit.port);
    engine.setMarginMs(300);
    engine.setRetries(0);
    int writes = 0;
    QObject::connect(&engine, &Engine::judged,
                     [&writes](const QByteArray& request, const monitor::Verdict& v) {
                         if (request.at(1) == '\x06') {
                             ++writes;
                             QCOMPARE(v.outcome, monitor::Outcome::NoReply);
                         }
                     });
    std::optional<CalibrationReport> report;
    CalibrationRun run(engine);
    QObject::connect(&run, &CalibrationRun::finished,
                     [&report](const CalibrationReport& r) { report = r; });
    CalibrationOptions options;
    options.reference = 50.0;
    options.samples = 3;
    options.intervalMs = 0;
    options.steadyLimitMs = 30000;
    QVERIFY(run.start({1}, options));
    QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), kWaitMs);
    QCOMPARE(writes, 1);
    QCOMPARE(report->rows.size(), std::size_t(1));
    const CalibrationRow& row = report->rows.front();
    QVERIFY2(row.passed(), qPrintable(row.reason));
    QVERIFY(row.written);
    // What the station holds is what the record says was written: -1.00.
    const auto holds = unitRegisters(unit.port);
    QVERIFY(holds);
    QCOMPARE(hundredthsText(calibration::offsetOf((*holds)[Calibration])),
             hundredthsText(row.offsetAfter));
    QCOMPARE(hundredthsText(row.offsetAfter), QStringLiteral("-1.00"));
}

void CommissionTest::closedPort()
{
    // Never opened and given no COM number. The engine must answer with its own outcome rather
    // than run into a timeout.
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
    // Stays -1 when the program did not start, did not finish in time or crashed. None of the
    // expected exit codes is negative, so such a run cannot be taken for a result.
    int code = -1;
    QString out;
    QString err;
};
// Blocks until the program has ended. This works because the simulator is a process of its own and
// goes on answering meanwhile; what it logs is collected afterwards.
Run runTool(const QStringList& arguments, const QString& program = QStringLiteral(QX39M06_BIN))
{
    QProcess tool;
    tool.start(program, arguments);
    Run run;
    // Also false when the program could not be started. A run that is killed here returns without
    // its output, with code -1.
    if (!tool.waitForFinished(120000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    // exitCode() means something only after a normal end, so a crash is mapped to -1.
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
    ParameterSet start;
    start.values = {80, 20, 1.5, 0, 1, 9600}; // what the simulator holds from the start
    const QString same = QString::fromUtf8(toJson(start));
    const QString margin = QStringLiteral("--margin=1000");
    QTest::newRow("found") << QStringList{"--line-baud", "19200", "--address", "7"} << ""
                           << QStringList{"find", "--port", "COM1", margin} << 0
                           << "找到：19200 波特，站号 7，测量值 ";
    QTest::newRow("no reply") << QStringList{"--line-baud", "9600"} << ""
                              << QStringList{"read", "--station", "9", "--margin=200"} << 3
                              << "读取参数失败：站号 9，9600 波特：无应答";
    QTest::newRow("refused") << QStringList{"--line-baud", "9600", "--refuse-write", "0"} << good
                             << QStringList{"apply", "%1", margin} << 4
                             << "报警高值 75.50：✗ 异常应答";
    QTest::newRow("read-back differs")
        << QStringList{"--line-baud", "9600", "--stuck-write", "3"} << good
        << QStringList{"apply", "%1", margin} << 5 << "校正值 -1.50：✗ 读回 0.00，应为 -1.50";
    QTest::newRow("bad file") << QStringList{"--line-baud", "9600", "--verbose"}
                              << "{\"version\": 1" << QStringList{"apply", "%1", margin} << 6
                              << "参数文件不是有效的JSON";
    QTest::newRow("a set beyond the window's hints")
        << QStringList{"--line-baud", "9600", "--verbose"}
        << QString(good).replace(QStringLiteral("\"控制回差\": 2.5"), QStringLiteral("\"控制回差\": 12"))
        << QStringList{"apply", "%1", margin} << 6
        << "参数文件中“控制回差”的值 12 不可用：值范围为：-10.00到10.00";
    QTest::newRow("port cannot open") << QStringList{} << good
                                      << QStringList{"apply", "%1", "--port", "COM2"} << 7
                                      << "无法打开串口 COM2（";
    QTest::newRow("station out of range") << QStringList{} << good
                                          << QStringList{"apply", "%1", "--station", "251"} << 2
                                          << "--station：应为 1 到 250 的整数，而不是“251”";
    QTest::newRow("baud not a rate") << QStringList{} << good
                                     << QStringList{"verify", "%1", "--baud", "9601"} << 2
                                     << "--baud：应为 2400、4800、9600、19200 或 38400，而不是“9601”";
    QTest::newRow("margin not a number") << QStringList{} << ""
                                         << QStringList{"read", "--margin", "soon"} << 2
                                         << "--margin：应为 0 到 60000 的整数（毫秒），而不是“soon”";
    // Every third reply lost: each lost echo is tried again, and the set goes in whole.
    QTest::newRow("a lossy controller")
        << QStringList{"--line-baud", "9600", "--no-drift", "--fault", "drop", "--fault-every", "3"}
        << good << QStringList{"apply", "%1", margin} << 0
        << "，重试 1/2）";
    // Without tries again, a lost echo is settled by reading the unit back; only a read-back
    // that goes unanswered too leaves the unit lost, and the rows it holds are named.
    QTest::newRow("a lossy controller, no retries")
        << QStringList{"--line-baud", "9600", "--no-drift", "--fault", "drop", "--fault-every", "3"}
        << good << QStringList{"apply", "%1", margin, "--retries", "0"} << 9
        << "未通过：控制器中途失去联系，已写入：报警高值、报警低值、控制回差、校正值、控制模式";
    // Two bad CRCs, then a good reply: the read's third try is answered, and each try is told.
    QTest::newRow("a noisy line, read")
        << QStringList{"--line-baud", "9600", "--no-drift", "--fault", "bad-crc", "--fault-count",
                       "2"}
        << "" << QStringList{"read", "--retries", "2", margin} << 0
        << "读取站号 1 的参数（CRC";
    QTest::newRow("a noisy line, the second retry")
        << QStringList{"--line-baud", "9600", "--no-drift", "--fault", "bad-crc", "--fault-count",
                       "2"}
        << "" << QStringList{"read", margin} << 0 << "，重试 2/2）";
    QTest::newRow("another type expected")
        << QStringList{"--line-baud", "9600", "--no-drift", "--info", "QX40M01V2.0"} << good
        << QStringList{"apply", "%1", "--expect-type", "QX39M06V1.0", margin} << 4
        << "型号不符：设备为 QX40M01V2.0，应为 QX39M06V1.0，未写入任何参数";
    QTest::newRow("a type that cannot be read")
        << QStringList{"--line-baud", "9600", "--no-drift", "--refuse-info"} << good
        << QStringList{"verify", "%1", margin} << 5 << "型号：未读到（";
    QTest::newRow("retries refused")
        << QStringList{} << good << QStringList{"apply", "%1", "--retries", "11"} << 2
        << "--retries：应为 0 到 10 的整数，而不是“11”";
    // A scan of minutes tells where it is at least once a second.
    QTest::newRow("find's progress")
        << QStringList{"--line-baud", "38400", "--address", "9", "--no-address-read"} << ""
        << QStringList{"find", "--scan", "--stations", "1-3", "--margin=200"} << 3 << "秒）";
    QTest::newRow("unknown verb") << QStringList{} << "" << QStringList{"frob"} << 2
                                  << "未知的命令“frob”";
    QTest::newRow("verify, equal")
        << QStringList{"--line-baud", "9600", "--no-drift", "--verbose"} << same
        << QStringList{"verify", "%1", margin} << 0 << "校验通过：设备参数与参数文件一致";
    QTest::newRow("verify, different")
        << QStringList{"--line-baud", "9600", "--no-drift", "--verbose"} << good
        << QStringList{"verify", "%1", margin} << 5 << "报警高值：设定值 75.50，设备值 80.00，不一致";
    QTest::newRow("apply only what differs")
        << QStringList{"--line-baud", "9600", "--no-drift", "--verbose"}
        << QString(same).replace(QStringLiteral("\"控制回差\": 1.5"), QStringLiteral("\"控制回差\": 2.5"))
        << QStringList{"apply", "%1", "--only-differing", margin} << 0
        << "报警高值 80.00：✓ 已相同，未写入，读回值 80.00";
}

// What the simulator logged of the line, up to and including `last` (its last request).
QByteArray trafficUntil(PeerProcess& sim, const QByteArray& last)
{
    // takeStandardError hands out each piece once, so the pieces are joined here; a search in one
    // piece alone could miss a line cut in two. Earlier output not yet taken is searched as well
    // and may end the wait too soon. After kWaitMs the text so far is returned.
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (!all.contains(last) && timer.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        all += sim.takeStandardError();
    }
    return all;
}

// Everything the simulator logged until a read of our own has been answered: what an earlier
// run sent is all in there, followed by that read's two requests.
QByteArray trafficThenRead(PeerProcess& sim, int infoReads = 1)
{
    const Run read = runTool({"read", "--margin=1000"});
    if (read.code != 0)
        return "the closing read failed";
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (all.count("<-  01 26") < infoReads && timer.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        all += sim.takeStandardError();
    }
    return all;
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
    const QString verb = arguments.value(0);
    const bool reached = (code == 0 || code == kExitDiffers) &&
                         simArguments.contains(QStringLiteral("--verbose"));
    // The device information is read first; a closing read of our own (its two requests last)
    // makes sure everything the verb sent has been logged.
    const QByteArray traffic = reached ? trafficThenRead(sim, 2) : sim.takeStandardError();
    if (code == kExitBadFile) {
        // Refused before anything went on the line.
        QVERIFY(!traffic.contains("<-"));
    }
    if (verb == QLatin1String("verify")) {
        // Nothing is written: one read of the registers, one of the device information.
        QVERIFY2(!traffic.contains("<-  01 06"), traffic.constData());
    }
    if (arguments.contains(QStringLiteral("--only-differing"))) {
        // Only 控制回差 differed: one write, to register 0x0A04.
        QCOMPARE(traffic.count("<-  01 06"), 1);
        QVERIFY(traffic.contains("<-  01 06 0A 04 00 FA"));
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
    QVERIFY2(apply.out.contains(QStringLiteral("全部写入并校验通过")), qPrintable(apply.out));

    // --timeout works for the verbs too, and a reason names the time really waited.
    QCOMPARE(runTool({"read", "--timeout", "0"}).code, 2);
    // Tried once: a second try would be answered by the first one's late reply.
    const Run impatient = runTool({"read", "--timeout", "150", "--retries", "0"});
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
    const Run chosen = runTool({"read", "--retries", "0"});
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
        QVERIFY(apply.out.contains(QStringLiteral("报告：第 %1 台").arg(unit)));
    }
    const CsvText report = readCsv(reportFile);
    QVERIFY(report.opened);
    // A byte order mark, so that a spreadsheet reads the Chinese captions as UTF-8.
    QVERIFY(report.byteOrderMark);
    const QStringList& lines = report.lines;
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], reportHeader());
    for (int unit = 1; unit <= 3; ++unit) {
        // "开始" at the address it had, before the first write; then the unit as it ended.
        const QStringList started = lines[2 * unit - 1].split(QLatin1Char(','));
        QCOMPARE(started.mid(1, 12), (QStringList{QString::number(unit), "", "1", "19200", "", "", "",
                                              "", "", "", "开始", ""}));
        const QStringList columns = lines[2 * unit].split(QLatin1Char(','));
        QCOMPARE(columns.mid(1, 12), (QStringList{QString::number(unit), "QX39M06V1.0",
                                              QString::number(10 + unit), "19200", "75.50",
                                              "20.00", "1.50", "-1.50", "2", "19200", "合格", ""}));
    }
}

// The parameters a unit holds, as `read` prints them: row name to value text.
QMap<QString, QString> unitHolds(int station, int baud)
{
    // Asks the unit anew through a separate run of the tool, so the answer does not depend on what
    // the interrupted run believed. If the read fails, no line matches and the map comes back
    // empty.
    const Run read = runTool({"read", "--station", QString::number(station), "--baud",
                              QString::number(baud), "--margin=1000"});
    QMap<QString, QString> values;
    for (const QString& line : read.out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("参数：")))
            continue;
        // mid(3) skips the three characters of the caption. A part such as "报警高值 75.50" is split
        // at its first space into name and value.
        for (const QString& part : line.mid(3).split(QStringLiteral("，")))
            values.insert(part.section(QLatin1Char(' '), 0, 0), part.section(QLatin1Char(' '), 1));
    }
    return values;
}

// The last line the tool printed for each row ("报警高值 75.50：✓，读回值 75.50").
QMap<QString, QString> printedRows(const QString& out)
{
    // A row may be printed more than once, first as it is written and again at the end. Inserting
    // replaces the earlier entry, so the last word on each row is kept. The text kept starts after
    // the first full-width colon.
    QMap<QString, QString> rows;
    for (const QString& line : out.split(QLatin1Char('\n')))
        for (int row = 0; row < kRows; ++row)
            if (line.startsWith(rowName(row) + QLatin1Char(' ')))
                rows.insert(rowName(row), line.section(QStringLiteral("："), 1));
    return rows;
}

void CommissionTest::interruptedApply_data()
{
    QTest::addColumn<QString>("step"); // the journal line after which the signal comes
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("options");

    QTest::newRow("SIGTERM at the address change")
        << "…… 设备地址 1 改为 12" << int(SIGTERM) << QStringList{"--new-station", "12"};
    QTest::newRow("SIGINT at a row") << "…… 写入 控制回差" << int(SIGINT) << QStringList{};
    // The read-back before the baud rate: a stop there leaves the rate as it was.
    QTest::newRow("SIGTERM at the read-back")
        << "…… 读回校验" << int(SIGTERM) << QStringList{"--write-baud"};
    QTest::newRow("SIGTERM at the baud rate")
        << "…… 写入 波特率" << int(SIGTERM) << QStringList{"--write-baud"};
    QTest::newRow("kill -9 at a row") << "…… 写入 控制回差" << int(SIGKILL) << QStringList{};
}

// Stopped at each step, the tool's lines and report tell exactly what the unit holds.
void CommissionTest::interruptedApply()
{
    QFETCH(QString, step);
    QFETCH(int, signal);
    QFETCH(QStringList, options);

    QTemporaryDir dir;
    ParameterSet set = sampleSet();
    set.values[BaudRate] = 19200;
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(saveParameterFile(setFile, set), QString());
    // Every reply takes 300 ms: the signal comes while a request is in flight.
    PeerProcess sim(QStringLiteral(QX39M06_SIM),
                    {"--line-baud", "9600", "--no-drift", "--delay", "300"});
    QVERIFY(sim.ok());

    QProcess tool;
    tool.start(QStringLiteral(QX39M06_BIN),
               QStringList{"apply", setFile, "--report", reportFile, "--margin=1000"} + options);
    QVERIFY(tool.waitForStarted());
    QString out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains(step) && timer.elapsed() < kWaitMs && tool.state() == QProcess::Running) {
        tool.waitForReadyRead(100);
        out += QString::fromUtf8(tool.readAllStandardOutput());
    }
    QVERIFY2(out.contains(step), qPrintable(out));
    ::kill(pid_t(tool.processId()), signal);
    QVERIFY(tool.waitForFinished(kWaitMs));
    out += QString::fromUtf8(tool.readAllStandardOutput());

    const CsvText report = readCsv(reportFile);
    QVERIFY(report.opened);
    if (signal == SIGKILL) {
        // Nothing could be said at the end, but the unit was recorded before it was touched.
        QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
        QCOMPARE(report.lines.size(), 2);
        QCOMPARE(report.lines[1].split(QLatin1Char(',')).mid(1, 12),
                 (QStringList{"1", "", "1", "9600", "", "", "", "", "", "", "开始", ""}));
        // The killed write's echo still comes: the next run waits it out and reads the unit.
        // The rows the journal confirmed hold the set's values; those after the one in flight
        // hold their own.
        const QMap<QString, QString> holds = unitHolds(1, 9600);
        QVERIFY(out.contains(QStringLiteral("报警高值 75.50：✓")));
        QVERIFY(out.contains(QStringLiteral("报警低值 12.25：✓")));
        QCOMPARE(holds.value(rowName(AlarmHigh)), QStringLiteral("75.50"));
        QCOMPARE(holds.value(rowName(AlarmLow)), QStringLiteral("12.25"));
        QCOMPARE(holds.value(rowName(Calibration)), QStringLiteral("0.00"));
        QCOMPARE(holds.value(rowName(ControlMode)), QStringLiteral("1"));
        return;
    }
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == kExitStopped, qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("收到停止信号")));

    // Row by row: what the lines claim written is what the unit holds, the rest is as it was.
    const bool moved = out.contains(QStringLiteral("设备地址 1 改为 12：✓"));
    QCOMPARE(moved, options.contains(QStringLiteral("--new-station")));
    const QMap<QString, QString> printed = printedRows(out);
    const bool baudWritten = printed.value(rowName(BaudRate)).contains(QStringLiteral("已写入"));
    const QMap<QString, QString> holds = unitHolds(moved ? 12 : 1, baudWritten ? 19200 : 9600);
    QVERIFY2(!holds.isEmpty(), qPrintable(out));
    const QStringList before{"80.00", "20.00", "1.50", "0.00", "1", "9600"};
    QStringList written;
    for (int row = 0; row < kRows; ++row) {
        const QString verdict = printed.value(rowName(row));
        const bool claimed = verdict.startsWith(QStringLiteral("✓")) ||
                             verdict.contains(QStringLiteral("已写入"));
        if (claimed)
            written << rowName(row);
        else
            QVERIFY2(verdict.contains(QStringLiteral("未写入")), qPrintable(verdict));
        const QString expected =
            claimed ? rowText(row, *rowRegister(row, set.values[row]).value) : before[row];
        QVERIFY2(holds.value(rowName(row)) == expected,
                 qPrintable(rowName(row) + ": " + verdict + " / " + holds.value(rowName(row))));
    }
    QVERIFY(!written.isEmpty() || moved);

    // The report: "开始", then the unit's line naming what was written.
    QCOMPARE(report.lines.size(), 3);
    const QStringList last = report.lines[2].split(QLatin1Char(','));
    QCOMPARE(last[1], QStringLiteral("1"));
    QCOMPARE(last[3], moved ? QStringLiteral("12") : QStringLiteral("1"));
    QCOMPARE(last[11], texts::kFail);
    if (moved)
        written.prepend(texts::kStation);
    QCOMPARE(last[12], written.isEmpty() ? QStringLiteral("已停止，未写入任何参数")
                                         : QStringLiteral("已停止，已写入：") + written.join("、"));
}

void CommissionTest::jsonOutput()
{
    QTemporaryDir dir;
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    QCOMPARE(saveParameterFile(setFile, sampleSet()), QString());
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--line-baud", "9600", "--no-drift",
                                                  "--stuck-write", "1"});
    QVERIFY(sim.ok());
    const Run apply = runTool({"apply", setFile, "--json", "--margin=1000"});
    QCOMPARE(apply.code, int(kExitDiffers));
    // One object, alone on standard output; the journal goes to standard error.
    const QStringList lines = apply.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(apply.err.contains(QStringLiteral("…… 写入 报警高值 = 75.50")));
    const QJsonObject object = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    QCOMPARE(object.value("verb").toString(), QStringLiteral("apply"));
    QCOMPARE(object.value("exitCode").toInt(), int(kExitDiffers));
    QCOMPARE(object.value("outcome").toString(), QStringLiteral("differs"));
    const QJsonArray rows = object.value("rows").toArray();
    QCOMPARE(rows.size(), kRows);
    const QJsonObject high = rows[0].toObject();
    QCOMPARE(high.value("name").toString(), QStringLiteral("报警高值"));
    // Numbers as numbers, Chinese as UTF-8 (never escaped).
    QVERIFY2(apply.out.contains(QStringLiteral("\"name\":\"报警高值\"")), qPrintable(apply.out));
    QVERIFY(!apply.out.contains(QStringLiteral("\\u")));
    QVERIFY(high.value("value").isDouble());
    QCOMPARE(high.value("value").toDouble(), 75.5);
    QCOMPARE(high.value("readBack").toDouble(), 75.5);
    QCOMPARE(high.value("verdict").toString(), QStringLiteral("equal"));
    QCOMPARE(high.value("write").toString(), QStringLiteral("confirmed"));
    const QJsonObject low = rows[1].toObject();
    // Its echo came: confirmed, though the unit did not keep it.
    QCOMPARE(low.value("write").toString(), QStringLiteral("confirmed"));
    QCOMPARE(low.value("readBack").toDouble(), 20.0); // what the simulator kept
    QCOMPARE(low.value("verdict").toString(), QStringLiteral("differs"));
    QCOMPARE(low.value("reason").toString(), texts::kReadBackDiffers.arg("20.00", "12.25"));
    QCOMPARE(rows[BaudRate].toObject().value("verdict").toString(), QStringLiteral("not written"));
    QCOMPARE(rows[BaudRate].toObject().value("write").toString(), QStringLiteral("not sent"));

    // find: one object per unit.
    const Run find = runTool({"find", "--json", "--margin=1000"});
    QCOMPARE(find.code, 0);
    const QStringList found = find.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(found.size(), 1);
    const QJsonObject unit = QJsonDocument::fromJson(found[0].toUtf8()).object();
    QCOMPARE(unit.value("station").toInt(), 1);
    QCOMPARE(unit.value("baud").toInt(), 9600);
    QCOMPARE(unit.value("deviceType").toString(), QStringLiteral("QX39M06V1.0"));
    // The simulator's humidity, held still: 56.78 %RH.
    QVERIFY(unit.value("humidity").isDouble());
    QCOMPARE(unit.value("humidity").toDouble(), 56.78);

    // read: the humidity and every row's value as numbers, as the unit holds them.
    const Run read = runTool({"read", "--json", "--margin=1000"});
    QCOMPARE(read.code, 0);
    const QJsonObject held = QJsonDocument::fromJson(read.out.toUtf8()).object();
    QCOMPARE(held.value("humidity").toDouble(), 56.78);
    const QJsonArray heldRows = held.value("rows").toArray();
    QCOMPARE(heldRows.size(), kRows);
    QCOMPARE(heldRows[0].toObject().value("value").toDouble(), 75.5); // written above
    QCOMPARE(heldRows[1].toObject().value("value").toDouble(), 20.0); // stuck
    QVERIFY(heldRows[BaudRate].toObject().value("value").isDouble());
    QCOMPARE(heldRows[BaudRate].toObject().value("value").toDouble(), 9600.0);
}

void CommissionTest::statsOption()
{
    // Every other reply with a bad CRC: the figures at the end count what the judge found.
    PeerProcess sim(QStringLiteral(QX39M06_SIM),
                    {"--no-drift", "--fault", "bad-crc", "--fault-every", "2", "--verbose"});
    QVERIFY(sim.ok());
    // The exit code is not checked, because a spoiled reply may fail the read. Only the line of
    // figures matters here, and it has to appear in either case.
    const Run read = runTool({"read", "--stats", "--margin=1000"});
    const QStringList lines = read.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QString figures = lines.last();
    QVERIFY2(figures.startsWith(QStringLiteral("线路：请求 ")), qPrintable(read.out));
    // Captures the requests, the good replies and the CRC errors; the other figures between them
    // are skipped.
    static const QRegularExpression counts(
        QStringLiteral("^线路：请求 (\\d+)，正常 (\\d+)，.*CRC 错误 (\\d+)，.*；应答时间："));
    const QRegularExpressionMatch m = counts.match(figures);
    QVERIFY2(m.hasMatch(), qPrintable(figures));
    // As many requests as the simulator took, each one good or a bad CRC.
    QByteArray log;
    // Joins what has arrived so far and counts again from the start, so a line that came in two
    // pieces is counted once.
    const auto taken = [&] {
        log += sim.takeStandardError();
        int n = 0;
        for (const QByteArray& line : log.split('\n'))
            n += line.startsWith("<-") ? 1 : 0;
        return n;
    };
    // The log comes through a pipe and can lag behind the tool's exit, so the count is repeated
    // for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(taken(), m.captured(1).toInt(), 5000);
    // Nothing was lost on this line, so good replies and CRC errors must add up to the requests. A
    // sum that is short would mean a reply was counted under another heading or not at all.
    QCOMPARE(m.captured(2).toInt() + m.captured(3).toInt(), m.captured(1).toInt());
    QVERIFY(m.captured(3).toInt() >= 1);

    // In JSON, under "line".
    const Run json = runTool({"read", "--stats", "--json", "--margin=1000"});
    const QJsonObject object =
        QJsonDocument::fromJson(json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).last().toUtf8())
            .object();
    const QJsonObject line = object.value("line").toObject();
    QVERIFY(line.value("requests").toInt() >= 1);
    QCOMPARE(line.value("requests").toInt(),
             line.value("good").toInt() + line.value("crcError").toInt());
    QVERIFY(line.value("replyMs").toObject().contains("median"));
}

void CommissionTest::verbsThroughADeviceServer_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("RTU over TCP") << "--tcp";
    QTest::newRow("MODBUS TCP gateway") << "--mbtcp";
}

void CommissionTest::verbsThroughADeviceServer()
{
    // The simulator on the loopback address, named by --port instead of a COM name.
    QFETCH(QString, transport);
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", transport, "0"});
    QVERIFY(sim.ok());
    const QString address = sim.path();
    QVERIFY(address.startsWith(transport == "--tcp" ? "tcp://127.0.0.1:" : "mbtcp://127.0.0.1:"));
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("unit.json"));
    const Run read = runTool({"read", "--port", address, "--save", saved});
    QVERIFY2(read.code == 0, qPrintable(read.out + read.err));
    QVERIFY(QFileInfo(saved).size() > 0);
    const Run verify = runTool({"verify", saved, "--port", address});
    QVERIFY2(verify.code == 0, qPrintable(verify.out + verify.err));
    // find tries stations only, at the rate given, and says so.
    const Run find = runTool({"find", "--port", address});
    QVERIFY2(find.code == 0, qPrintable(find.out + find.err));
    QVERIFY(find.out.contains(QStringLiteral("网络设备：只在 9600 波特下查找站号")));
    QVERIFY(find.out.contains(QStringLiteral("找到")));

    // A set that differs in every row but the baud rate, applied through the device server and
    // the unit moved to another address (a gateway passes the new address on as its unit id).
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    QCOMPARE(saveParameterFile(setFile, sampleSet()), QString());
    const QString report = dir.filePath(QStringLiteral("report.csv"));
    const Run apply =
        runTool({"apply", setFile, "--port", address, "--new-station", "12", "--report", report});
    QVERIFY2(apply.code == 0, qPrintable(apply.out + apply.err));
    QVERIFY2(apply.out.contains(QStringLiteral("全部写入并校验通过")), qPrintable(apply.out));
    QMap<QString, QString> rows = printedRows(apply.out);
    QCOMPARE(rows.value(QStringLiteral("报警高值")), QStringLiteral("✓，读回值 75.50"));
    QCOMPARE(rows.value(QStringLiteral("校正值")), QStringLiteral("✓，读回值 -1.50"));
    const CsvText written = readCsv(report);
    QCOMPARE(written.lines.size(), 3);
    QCOMPARE(written.lines[2].split(QLatin1Char(',')).mid(2, 11),
             (QStringList{"QX39M06V1.0", "12", "9600", "75.50", "12.25", "2.50", "-1.50", "2",
                          "9600", "合格", ""}));
    // The unit holds the set at its new address, and only there.
    const Run moved = runTool({"verify", setFile, "--port", address, "--station", "12"});
    QVERIFY2(moved.code == 0, qPrintable(moved.out + moved.err));
    QVERIFY(moved.out.contains(QStringLiteral("校验通过：设备参数与参数文件一致")));
    QCOMPARE(runTool({"read", "--port", address, "--margin", "200"}).code, int(kExitNoReply));
}

void CommissionTest::networkAllowance_data()
{
    // Empty leaves the setting unsaved, which is not the same as 0: unsaved gives the default of
    // 100 ms, a saved 0 gives no allowance at all.
    QTest::addColumn<std::optional<int>>("chosen"); // in the window's menu
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("allowance"); // what the verb waits beyond the line time
    QTest::addColumn<int>("code");

    const std::optional<int> none;
    // The unit answers after 300 ms: the line time of the read (45 ms at 9600 baud) with no
    // margin, plus the allowance, decides whether that is in time.
    QTest::newRow("not chosen: 100 ms") << none << QStringList{} << 100 << int(kExitNoReply);
    // 45 + 200 = 245 ms, still short of the 300 ms the unit takes. With 1000 in the next row the
    // limit is 1045 ms and the reply is in time.
    QTest::newRow("given, too short")
        << none << QStringList{"--network-allowance", "200"} << 200 << int(kExitNoReply);
    QTest::newRow("given, enough")
        << none << QStringList{"--network-allowance=1000"} << 1000 << int(kExitDone);
    QTest::newRow("chosen in the window") << std::optional<int>(1000) << QStringList{} << 1000
                                          << int(kExitDone);
    QTest::newRow("chosen none") << std::optional<int>(0) << QStringList{} << 0
                                 << int(kExitNoReply);
    // The argument wins over the saved setting, also when it is the smaller: with the saved 1000
    // this run would succeed.
    QTest::newRow("given over the window's choice")
        << std::optional<int>(1000) << QStringList{"--network-allowance", "0"} << 0
        << int(kExitNoReply);
}

void CommissionTest::networkAllowance()
{
    QFETCH(std::optional<int>, chosen);
    QFETCH(QStringList, arguments);
    QFETCH(int, allowance);
    QFETCH(int, code);
    if (chosen) {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("qx39m06"), QStringLiteral("qx39m06"));
        settings.setValue(QStringLiteral("replies/networkMs"), *chosen);
    }
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--no-drift", "--delay", "300", "--tcp", "0"});
    QVERIFY(sim.ok());
    const Run read = runTool(
        QStringList{"read", "--port", sim.path(), "--margin", "0", "--retries", "0"} + arguments);
    QVERIFY2(read.code == code, qPrintable(read.out + read.err));
    if (code == kExitNoReply) {
        // The read of the registers, timed out after the line time and the allowance.
        const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0F, 0x05, 0xCE};
        const int waited = monitor::replyTimeoutMs(request, 9600, allowance);
        QVERIFY2(read.out.contains(QStringLiteral("无应答（站号 1，%1 ms）").arg(waited)),
                 qPrintable(read.out));
    }
}

void CommissionTest::networkAllowanceRefused()
{
    // Written with "=", so that -1 is read as the option's value. The exit code must be the one
    // for wrong usage, which shows that the number was refused and not the connection.
    const Run bad = runTool({"read", "--port", "tcp://127.0.0.1:502", "--network-allowance=-1"});
    QCOMPARE(bad.code, int(kExitUsage));
    QVERIFY2(bad.err.contains(
                 QStringLiteral("--network-allowance：应为 0 到 60000 的整数（毫秒），而不是“-1”")),
             qPrintable(bad.err));
}

void CommissionTest::deviceServerRefusesTheConnection()
{
    // A port on the loopback address where nobody listens (the simulator's, once it has gone).
    QString address;
    {
        // Runs a simulator only to get a port number that was free a moment ago. It has gone when
        // the block ends, so the address is well formed but nothing answers there.
        PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--tcp", "0"});
        QVERIFY(sim.ok());
        address = sim.path();
    }
    const Run read = runTool({"read", "--port", address});
    QCOMPARE(read.code, int(kExitPortClosed));
    QVERIFY2(read.err.contains(QStringLiteral("无法连接 %1：连接被拒绝").arg(address)),
             qPrintable(read.err));
    // An address without a port is a mistake in the arguments and has a different exit code from a
    // server that refuses.
    const Run bad = runTool({"read", "--port", "tcp://127.0.0.1"});
    QCOMPARE(bad.code, int(kExitUsage));
    QVERIFY(bad.err.contains(QStringLiteral("--port：应为 COM1 到 COM25，或 tcp://主机:端口")));
}

void CommissionTest::filesRefused_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("kind");   // which file: set, save, report
    QTest::addColumn<QString>("target"); // fifo, device, link, zero, large
    QTest::addColumn<QString>("printed");

    for (const char* kind : {"set", "save", "report"}) {
        // The set and the report are arguments of apply; --save belongs to read.
        const QString verb = QString::fromLatin1(kind) == "save" ? "read" : "apply";
        QTest::addRow("%s: a FIFO", kind) << verb << kind << "fifo" << "不是普通文件";
        QTest::addRow("%s: a device", kind) << verb << kind << "device" << "不是普通文件";
        QTest::addRow("%s: a symlink", kind) << verb << kind << "link"
                                             << (QString::fromLatin1(kind) == "set"
                                                     ? "参数文件中" // a link to a set is read
                                                     : "不是普通文件");
    }
    QTest::newRow("set: /dev/zero") << "apply" << "set" << "zero" << "不是普通文件";
    // The number in the message is the exact size of the file that the test builds, 70000 bytes.
    QTest::newRow("set: too large") << "apply" << "set" << "large" << "参数文件太大（70000 字节";
}

// Odd targets are refused before the unit is asked anything, without a hang, and left as
// they were.
void CommissionTest::filesRefused()
{
    QFETCH(QString, verb);
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, printed);

    QTemporaryDir dir;
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--line-baud", "9600", "--verbose"});
    QVERIFY(sim.ok());
    const QString good = dir.filePath(QStringLiteral("good.json"));
    ParameterSet set = sampleSet();
    // Above the limit of 10. Through the link, the message about a value proves that the file was
    // opened and read; for the report rows the file is written again with a good set.
    set.values[Hysteresis] = 12; // refused when read through the link
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(toJson(set));
    }
    QString path;
    if (target == "fifo") {
        // Opening a FIFO normally blocks until its other end is opened, which nobody does here. A
        // tool that simply opened it would run into runTool's time limit.
        path = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (target == "device") {
        path = QStringLiteral("/dev/null");
    } else if (target == "zero") {
        path = QStringLiteral("/dev/zero");
    } else if (target == "link") {
        path = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(good, path));
    } else if (target == "large") {
        path = dir.filePath(QStringLiteral("large.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Spaces in front are valid JSON, so the file holds a good set and is exactly 70000 bytes
        // long. Its size is the only thing left to refuse.
        f.write(QByteArray(70000 - toJson(sampleSet()).size(), ' ') + toJson(sampleSet()));
    }
    QStringList arguments{verb};
    if (kind == "set")
        arguments << path;
    else if (kind == "save")
        arguments << "--save" << path;
    else
        arguments << good << "--report" << path;
    if (kind == "report") {
        // The set itself must be good for the report to be the reason.
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(toJson(sampleSet()));
    }
    const Run run = runTool(arguments << "--margin=1000");
    QVERIFY2(run.code == kExitBadFile, qPrintable(QString::number(run.code) + run.out + run.err));
    QVERIFY2(run.err.contains(printed), qPrintable(run.err));
    // Nothing went on the line before the closing read's two requests.
    QCOMPARE(trafficThenRead(sim).count("<-"), 2);
    const QFileInfo after(path);
    // Saving by renaming a new file into place would replace the link with an ordinary file; it
    // must still be a link.
    if (target == "link")
        QVERIFY(after.isSymLink());
    if (target == "fifo" || target == "device")
        QVERIFY(!after.isFile());
}

// Runs the tool under a file size limit of `bytes`: room for the serial port's lock file, not
// for a parameter file.
Run runLimited(int bytes, const QStringList& arguments)
{
    // prlimit sets the limit and then runs the tool under it, with everything after "--" taken as
    // the command. If prlimit is not installed, the run returns -1 and the tests that use it fail.
    return runTool(QStringList{QStringLiteral("--fsize=%1").arg(bytes), QStringLiteral("--"),
                               QStringLiteral(QX39M06_BIN)} +
                       arguments,
                   QStringLiteral("prlimit"));
}

void CommissionTest::fullDisk()
{
    QTemporaryDir dir;
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--line-baud", "9600", "--no-drift", "--verbose"});
    QVERIFY(sim.ok());
    // read --save over a good parameter file: the old file stays whole, and the exit says so.
    const QString setFile = dir.filePath(QStringLiteral("good.json"));
    QCOMPARE(saveParameterFile(setFile, sampleSet()), QString());
    const QByteArray before = [&] {
        QFile f(setFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());
    const Run read = runLimited(200, {"read", "--save", setFile, "--margin=1000"});
    QVERIFY2(read.code == kExitBadFile, qPrintable(read.out + read.err));
    QVERIFY2(read.err.contains(QStringLiteral("无法写入参数文件")), qPrintable(read.err));
    QVERIFY(!read.out.contains(QStringLiteral("参数已保存")));
    {
        QFile f(setFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A report that cannot grow: the unit is not touched, the report stays as it was.
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    {
        QFile f(reportFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xEF\xBB\xBF" + reportHeader().toUtf8() + "\r\n");
        f.write(QByteArray(1100, 'x') + "\r\n");
    }
    const QByteArray reportBefore = [&] {
        QFile f(reportFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    trafficUntil(sim, "<-  01 26"); // the read's traffic
    const Run apply = runLimited(200, {"apply", setFile, "--report", reportFile, "--margin=1000"});
    QVERIFY2(apply.code == kExitBadFile, qPrintable(apply.out + apply.err));
    QVERIFY2(apply.err.contains(QStringLiteral("无法写入报告")), qPrintable(apply.err));
    // Only the unit's type was asked before the report refused: nothing written.
    const QByteArray traffic = trafficThenRead(sim, 2);
    QVERIFY2(!traffic.contains("<-  01 06"), traffic.constData());
    QCOMPARE(traffic.count("<-"), 3);
    QFile f(reportFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), reportBefore);
}

void CommissionTest::cutReportRepaired()
{
    QTemporaryDir dir;
    const QString setFile = dir.filePath(QStringLiteral("set.json"));
    const QString reportFile = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(saveParameterFile(setFile, sampleSet()), QString());
    // An earlier run cut in the middle of its row, and of a character.
    const QByteArray header = "\xEF\xBB\xBF" + reportHeader().toUtf8() + "\r\n";
    {
        QFile f(reportFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A whole row with number 4, then one with number 5 that breaks off after two bytes of a
        // three-byte character and has no line end. A repair that looked only for broken UTF-8 or
        // only for a missing line end would each see a part of the damage.
        f.write(header + "2026-12-17T01:00:00.000,4,QX39M06V1.0,1,9600,75.50,12.25,2.50,-1.50,2,"
                         "9600,合格,\r\n" +
                QByteArray("2026-12-17T01:05:00.000,5,QX39M06V1.0,1,9600,7\xE5\x90"));
    }
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--line-baud", "9600", "--no-drift"});
    QVERIFY(sim.ok());
    const Run apply = runTool({"apply", setFile, "--report", reportFile, "--margin=1000"});
    QVERIFY2(apply.code == 0, qPrintable(apply.out + apply.err));
    const CsvText report = readCsv(reportFile);
    // The header, the whole row, and the new run's starting and closing rows. A fifth line would
    // mean that the cut row had been kept.
    QCOMPARE(report.lines.size(), 4);
    QVERIFY(report.lines[1].startsWith(QStringLiteral("2026-12-17T01:00:00.000,4,")));
    // The next number after the highest whole one; the cut row is gone.
    QCOMPARE(report.lines[2].section(QLatin1Char(','), 1, 1), QStringLiteral("5"));
    QCOMPARE(report.lines[2].section(QLatin1Char(','), 11, 11), QStringLiteral("开始"));
    QCOMPARE(report.lines[3].section(QLatin1Char(','), 11, 11), QStringLiteral("合格"));
}

// Runs on a QCoreApplication, so no display is needed. The include after it is required because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(CommissionTest)
#include "test_commission.moc"
