// Calibration at several points: the uncertainty arithmetic and the span rules as tables, then a
// rack of eight simulated stations with offsets and span errors calibrated at 20, 50 and 80 %RH
// against the simulator's reference hygrometer (its chamber moved when the run asks), each
// figure set against the simulator's own: the errors its options give, the readings its log
// shows, the 校正值 it holds afterwards; and the verb end to end with its prompts, its report,
// its journal of retried requests and its certificates' text (read with pdftotext).

#include "commission/calibration.h"
#include "commission/calibration_history.h"
#include "commission/calibration_math.h"
#include "commission/calibration_texts.h"
#include "commission/certificate.h"
#include "commission/commission_texts.h"
#include "commission/engine.h"
#include "commission/rack_window.h"
#include "commission/unit_record.h"
#include "commission/unit_record_texts.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "temp_settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QCheckBox>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>
#include <sys/stat.h>

using namespace commission;

namespace {

// The longest a single wait may last, in milliseconds. The waits end as soon as their condition
// holds, so the two minutes are spent only when something has gone wrong.
constexpr int kWaitMs = 120000;
// Must stay outside the stations being calibrated (1-8 here): readingsOf tells the reference's
// replies by this number together with their length of one register.
constexpr int kReferenceStation = 30;
// Readings taken per point. The slices cut from the simulator's log count in this unit, so the
// number given to the tool or the run and the one used in the checks must be the same constant.
constexpr int kSamples = 4;

// One station of the test rack: its sensor error and span error as the simulator is told them.
struct Sensor {
    int station;
    // What the station reads too high (positive) or too low (negative), before any offset it
    // holds.
    double error;       // %RH
    // Grows in proportion to the humidity: 3.0 adds 0.60 at 20 %RH, 1.50 at 50 and 2.40 at 80.
    double spanPer100;  // %RH per 100 %RH
    // Set by hand, not worked out: it holds when the errors at the three points spread over no
    // more than 0.4, twice the tolerance. Station 6 has 2.55, 2.63 and 2.70, a spread of 0.15, so
    // true; station 2 has -0.60, 0.30 and 1.20, a spread of 1.80, so false. Change an error and
    // this must be judged again.
    bool fixable;       // whether one offset can bring it within 0.2 at 20, 50 and 80
};

// Two stations read within the tolerance everywhere (3 exactly, 5 by a hair), four need only an
// offset (one with a span error small enough for it), two have span errors no offset can mend.
const std::vector<Sensor> kRack{
    {1, 0.50, 0, true},   {2, -1.20, 3.0, false}, {3, 0, 0, true},     {4, -0.90, 0, true},
    {5, 0.10, 0, true},   {6, 2.50, 0.25, true},  {7, 1.00, -3.0, false}, {8, -6.00, 0, true},
};

// The simulator's own figure for a station's error at a chamber humidity: its error plus its
// span error's part, each in the register's hundredths as the simulator rounds them.
double simulatorError(const Sensor& s, double humidity)
{
    // Both factors are whole hundredths, so their product is divided by 10000.0 to come back to
    // hundredths; the divisor is a double so that lround does the rounding, halves away from zero.
    // Station 6 at 50 %RH: 25 * 5000 / 10000 = 12.5, which gives 13, or 0.13 %RH.
    const long span = std::lround(std::lround(s.spanPer100 * 100) * std::lround(humidity * 100) /
                                  10000.0);
    // Added up as whole hundredths and divided once at the end. Station 2 at 50 %RH: -120 + 150 =
    // 30, so 0.30 %RH.
    return (std::lround(s.error * 100) + span) / 100.0;
}

// Command line for the simulator. The rack and the station range are separate arguments and must
// agree: the range says which stations answer, the rack only gives them their errors.
QStringList rackArguments(const std::vector<Sensor>& rack = kRack,
                          const QString& stations = QStringLiteral("1-8"))
{
    // The tests depend on several of these: the chamber starts at 20 %RH, which is the start
    // humidity handed to readingsOf; moveTo needs the chamber to listen on standard input; the log
    // that moveTo and readingsOf search needs the verbose output.
    QStringList a{"--stations",
                  stations,
                  "--humidity",
                  "20",
                  "--no-drift",
                  "--chamber-stdin",
                  "--reference-instrument",
                  QStringLiteral("%1:0:0.01").arg(kReferenceStation),
                  "--verbose"};
    for (const Sensor& s : rack) {
        // An error of zero is passed as well, so that a station meant to be exact does not rest on
        // the simulator's default.
        a << "--error" << QStringLiteral("%1=%2").arg(s.station).arg(s.error);
        if (s.spanPer100 != 0)
            a << "--span-error" << QStringLiteral("%1=%2").arg(s.station).arg(s.spanPer100);
    }
    return a;
}

// The simulator with its standard input kept open: a line there moves its chamber. Its log
// (standard error) is gathered as it comes.
class Simulator {
public:
    // Leaves the path empty when the program does not start or prints nothing, which ok() then
    // reports; a constructor has no other way to tell the test.
    explicit Simulator(const QStringList& arguments)
    {
        m_process.setProgram(QStringLiteral(QX39M06_SIM));
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        // The first line may come in pieces, so this waits until a whole one is there. A wait of
        // five seconds with nothing new, or the end of the program, leaves the loop.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        m_path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        // Connected only after the path is read; what was logged before that stays in the
        // process's buffer until the next signal or the next call of log(). Latin-1 turns each
        // byte into one character, so a chunk may end anywhere and still be appended correctly.
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += QString::fromLatin1(m_process.readAllStandardError()); });
    }
    ~Simulator()
    {
        // The process is brought to its end here, while m_log still exists: waiting can emit
        // readyReadStandardError, whose handler appends to m_log, and m_log is declared after
        // m_process and so destroyed before it.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        // After a kill this collects the ended process; after an orderly end it returns at once.
        m_process.waitForFinished(3000);
    }
    bool ok() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // Moves the chamber; true once the simulator has logged taking it.
    bool moveTo(double humidity)
    {
        // The simulator logs two decimals, so 20 is looked for as "# chamber 20.00" although "20"
        // is what is sent. The whole log is searched, so the wait has a meaning only for a
        // humidity this simulator was not sent to before; the tests send it to each point once.
        const QString line = QStringLiteral("# chamber %1").arg(humidity, 0, 'f', 2);
        m_process.write(QByteArray::number(humidity) + '\n');
        QElapsedTimer t;
        t.start();
        // Events have to run here: they carry the written line to the process and bring its log
        // back through the connected handler. It also means that other handlers may run inside
        // this call, such as those of a calibration run whose signal led here.
        while (!m_log.contains(line) && t.elapsed() < kWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Asked again rather than assumed, since the loop also ends when the time is up.
        return m_log.contains(line);
    }
    QString log()
    {
        // Takes what has already arrived without waiting for more. A test that expects a line
        // which may still be on its way has to ask repeatedly.
        m_log += QString::fromLatin1(m_process.readAllStandardError());
        return m_log;
    }

private:
    QProcess m_process;
    QString m_path;
    QString m_log;
};

// The readings the simulator sent, from its log: per chamber humidity (in the order the
// chamber stood there), per station, the humidity of each read reply in order.
using Readings = std::vector<std::pair<double, std::map<int, std::vector<double>>>>;
// Walks the log once, from top to bottom: a chamber line opens a new group and the replies after
// it go into that group. The result has one group more than there were moves, because the first
// stands for the start humidity.
Readings readingsOf(const QString& log, double startHumidity)
{
    // The group for the start exists from the outset, so out.back() is valid even when replies
    // come before any chamber line.
    Readings out{{startHumidity, {}}};
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# chamber "))) {
            // Ten characters are the length of "# chamber "; what follows up to the next space is
            // the humidity.
            out.push_back({line.mid(10).section(QLatin1Char(' '), 0, 0).toDouble(), {}});
            continue;
        }
        if (!line.startsWith(QLatin1String("-> ")))
            continue;
        // The reply as hexadecimal bytes: station, function, number of data bytes, data with the
        // high byte first, and two bytes of checksum.
        const QStringList b = line.mid(3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Seven bytes are the shortest read reply, that of one register: 3 + 2 + 2. The check also
        // keeps the indexes below within the list.
        if (b.size() < 7 || b[1] != QLatin1String("03"))
            continue;
        const int station = b[0].toInt(nullptr, 16);
        const int count = b[2].toInt(nullptr, 16);
        // Only the first register is taken. For the reference, 07 D0 is 7 * 256 + 208 = 2000,
        // which times 0.01 is 20.00 %RH.
        const auto value = std::uint16_t(b[3].toInt(nullptr, 16) * 256 + b[4].toInt(nullptr, 16));
        // Two data bytes from the reference's station are its single register; thirty are the
        // fifteen registers of a full controller read, which is also what a read-back after a
        // write looks like. The test compares these vectors with the run's own by exact equality,
        // so the arithmetic here has to yield the very same doubles.
        if (station == kReferenceStation && count == 2)
            out.back().second[station].push_back(std::int16_t(value) * 0.01);
        else if (count == 30)
            out.back().second[station].push_back(calibration::humidityOf(value));
    }
    return out;
}

std::vector<double> slice(const std::vector<double>& v, std::size_t from, std::size_t n)
{
    // Too few readings give an empty vector, so that the comparison in the test fails instead of
    // reading past the end.
    if (v.size() < from + n)
        return {};
    return std::vector<double>(v.begin() + long(from), v.begin() + long(from + n));
}

// The expanded uncertainty worked out here, apart from the tool's arithmetic.
double expandedUncertainty(double referenceU, const std::vector<double>& station,
                           const std::vector<double>& reference)
{
    // Variance of the mean: the sum of squares over n - 1, then over n. For 20.00 and 20.04 it is
    // 0.0008 / 1 / 2 = 0.0004, the square of 0.02. Fewer than two readings count as no spread,
    // which also keeps the division by zero for an empty list out of the result.
    const auto varianceOfMean = [](const std::vector<double>& r) {
        double m = 0;
        for (double x : r)
            m += x;
        m /= double(r.size());
        double ss = 0;
        for (double x : r)
            ss += (x - m) * (x - m);
        return r.size() < 2 ? 0.0 : ss / double(r.size() - 1) / double(r.size());
    };
    // A display step of 0.01 hides up to 0.005 either way, spread evenly; dividing by the root of
    // three makes a standard uncertainty of it, about 0.0029.
    const double resolution = 0.005 / std::sqrt(3.0);
    // The reference's figure is stated for k=2, so it is halved before squaring (0.1 adds 0.0025),
    // and the root of the sum is doubled again to give the result for k=2.
    return 2 * std::sqrt(referenceU * referenceU / 4 + varianceOfMean(station) +
                         varianceOfMean(reference) + resolution * resolution);
}

double meanOf(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m += x;
    // An empty list gives 0 instead of dividing by zero.
    return v.empty() ? 0 : m / double(v.size());
}

// Opens the port as COM1 on the simulator's line, at 9600 baud.
void openOnCom1(QtSerialPortControl& port, const Simulator& sim)
{
    // The variable has to be set before the port is opened, because it is what leads COM1 to the
    // simulator's device. It stays set for this process until init() clears it. Whether the
    // opening worked is not returned; the caller asks portOpen().
    qputenv("QX39M06_COM1", sim.path().toLocal8Bit());
    port.setCommPort(1);
    port.setSettings(QStringLiteral("9600,N,8,1"));
    port.setPortOpen(true);
}

// Runs a sequence on the engine to its end; false when it would not start or did not end.
bool runToEnd(Engine& engine, const std::function<void()>& first)
{
    // True means only that the sequence came to an end: the outcome handed to the callback is
    // dropped, so a caller that cares about success has to note it in its own steps, as setOffsets
    // does.
    bool ended = false;
    if (!engine.run(first, [&](Outcome) { ended = true; }))
        return false;
    QElapsedTimer t;
    // The sequence advances on port events and timers, so this loop has to run them; a plain sleep
    // here would keep it from ever ending.
    t.start();
    while (!ended && t.elapsed() < kWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return ended;
}

// What each station holds in its 校正值 register now, read over a port of its own.
std::map<int, double> offsetsHeld(Engine& engine, const std::vector<int>& stations)
{
    // A station that gives no usable reply is left out of the map rather than entered as zero.
    // Callers notice by the size, or by at() throwing for that station.
    std::map<int, double> held;
    std::size_t i = 0;
    // The steps form a chain: the reply to one request starts the next, so only one request is on
    // the line at a time. The lambda refers to itself and to the locals by reference, which holds
    // because runToEnd returns only after the chain has finished or its time is up.
    std::function<void()> next = [&] {
        if (i == stations.size())
            return engine.finish(Outcome::Done);
        // Advanced before the request goes out, so that next() called from the reply goes on to
        // the following station.
        const int s = stations[i++];
        engine.sendRetried(Engine::readRequest(s, 0, kRegisterCount),
                           [&, s](const monitor::Verdict&, const QByteArray& reply) {
                               const auto v = Engine::registersOf(reply);
                               // Register 6 of a full read holds the 校正值. An empty or short reply
                               // skips the entry, and the chain still goes on.
                               if (v.size() > 6)
                                   held[s] = calibration::offsetOf(v[6]);
                               next();
                           });
    };
    runToEnd(engine, next);
    return held;
}

const Sensor& sensorOf(int station)
{
    // The station must be one of the rack's: the result of the search is dereferenced without a
    // check. The reference returned points into kRack and stays valid throughout.
    return *std::find_if(kRack.begin(), kRack.end(),
                         [station](const Sensor& s) { return s.station == station; });
}

QString pdfText(const QString& path)
{
    QProcess p;
    // With -layout the columns of a table row stay on one text line, which the row patterns of the
    // tests rely on; the final dash sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // Also false when pdftotext cannot be started, so the text is empty in that case too.
    if (!p.waitForFinished(kWaitMs))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString sha256Here(const QString& path)
{
    // Computed from the file on disk, independently of the digest the tool put into its records.
    // Lower-case hexadecimal; empty when the file cannot be opened.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                   .toHex());
}

// A run of the verb whose prompts are answered: at each the chamber is brought to the point,
// then the operator presses Enter.
struct VerbRun {
    // Stays -1 until the program has ended, which is no code a test expects.
    int exitCode = -1;
    // Filled from standard output, and so an empty object unless the arguments contain --json.
    QJsonObject json;
    QString journal; // its standard error
};

// The result goes out through a parameter because QVERIFY returns from the function it stands in,
// which therefore has to be void. A failure here ends only this helper: the caller has to ask
// QTest::currentTestFailed() before it goes on.
void calibrateWithPrompts(Simulator& sim, const QStringList& arguments,
                          const std::vector<double>& points, VerbRun& run)
{
    QProcess tool;
    // A copy of the environment: the device path is set for the child alone, and everything else
    // is inherited, including the settings folder a TempSettings put there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), sim.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN), QStringList{"calibrate"} + arguments);
    QVERIFY(tool.waitForStarted(kWaitMs));
    for (double point : points) {
        const QString prompt = cal::texts::kChamberPrompt.arg(pointText(point));
        // The expression is evaluated again and again, and adding the new output to the journal is
        // part of it, so no piece of a prompt is lost between two looks. The second condition ends
        // the wait early when the tool has quit.
        QTRY_VERIFY_WITH_TIMEOUT((run.journal += QString::fromUtf8(tool.readAllStandardError()))
                                         .contains(prompt) ||
                                     tool.state() != QProcess::Running,
                                 kWaitMs);
        // Tells apart the two ways out of the wait above, and shows the whole journal when the
        // tool quit before its prompt.
        QVERIFY2(run.journal.contains(prompt), qPrintable(run.journal));
        // The order matters: the tool begins to measure on the newline, so the chamber has to
        // stand at the point before it is sent.
        QVERIFY(sim.moveTo(point));
        tool.write("\n");
    }
    QVERIFY(tool.waitForFinished(kWaitMs));
    // What was written between the last prompt and the end has not been read yet.
    run.journal += QString::fromUtf8(tool.readAllStandardError());
    run.exitCode = tool.exitCode();
    run.json = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
}

struct Told {
    int exitCode = -1;
    QString out;
    QString err;
};

// For calls that ask nothing while they run. The tool inherits this process's environment; when it
// does not start or does not end in time, the exit code stays -1 and both texts empty.
Told runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    Told told;
    if (!tool.waitForFinished(kWaitMs))
        return told;
    told.exitCode = tool.exitCode();
    told.out = QString::fromUtf8(tool.readAllStandardOutput());
    told.err = QString::fromUtf8(tool.readAllStandardError());
    return told;
}

// Sets each station's 校正值, as the unit kept it while its sensor aged.
bool setOffsets(Engine& engine, const std::map<int, double>& offsets)
{
    // Gathers the result over all the stations: one unanswered write makes it false, but the
    // remaining stations are still written.
    bool ok = true;
    auto at = offsets.begin();
    std::function<void()> next = [&] {
        if (at == offsets.end())
            return engine.finish(Outcome::Done);
        // Copies the pair and moves on in one step, so the iterator already stands at the next
        // station when the reply comes.
        const auto [station, offset] = *at++;
        engine.sendRetried(Engine::writeRequest(station,
                                                kFirstParameterRegister + 2 * Row::Calibration,
                                                calibration::offsetRegister(offset)),
                           [&](const monitor::Verdict&, const QByteArray& reply) {
                               // An empty reply means the request failed even after its retries.
                               ok = ok && !reply.isEmpty();
                               next();
                           });
    };
    // runToEnd has to stand first: ok has its final value only once the sequence has run.
    return runToEnd(engine, next) && ok;
}

// The local date of the last calibration record of a station in a record file, read here.
QString lastDate(const QString& path, int station)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file is in the order of writing, so each later match replaces the earlier one and the
    // last calibration remains.
    QString date;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The empty piece after the final line break, like any line that is no JSON, becomes an
        // empty object and matches nothing below.
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        if (r.value(QStringLiteral("record")).toString() == QLatin1String("calibration") &&
            r.value(QStringLiteral("station")).toInt() == station)
            date = QDateTime::fromString(r.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
                       .toLocalTime()
                       .toString(QStringLiteral("yyyy-MM-dd"));
    }
    return date;
}

} // namespace

// QtTest calls the private slots one after another. A slot ending in _data fills a table for the
// slot of the same name, which then runs once for each row. The first tests exercise the
// arithmetic and the records alone; the later ones run the simulator, the tool or the windows.
class CalibrationTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each row of its table. openOnCom1 leaves the variable set in this
    // process, and programs started by a later test would inherit it.
    void init() { qunsetenv("QX39M06_COM1"); }

    void deviationOfMean_data();
    void deviationOfMean();
    void uncertainty_data();
    void uncertainty();
    void offsetCanFix_data();
    void offsetCanFix();
    void middlePoint_data();
    void middlePoint();
    void modbusReference_data();
    void modbusReference();
    void signedTenths_data();
    void signedTenths();
    void drift_data();
    void drift();
    void recordReadsBack();

    void rackAtThreePoints_data();
    void rackAtThreePoints();
    void verbWithPromptsAndCertificates();
    void verbTellsItsRetries();
    void verbStopsWhenNobodyCanAnswer();
    void windowAsksForEachPointAndWritesCertificates();
    void refusesWhatCannotBeDone_data();
    void refusesWhatCannotBeDone();
    void historyOfARecalibratedRack();
    void verbRefusesAnEditedRecord();
    void rackColumnReadsOnlyAnIntactFile_data();
    void rackColumnReadsOnlyAnIntactFile();
};

// --- Tables ------------------------------------------------------------------------------------

void CalibrationTest::deviationOfMean_data()
{
    QTest::addColumn<std::vector<double>>("readings");
    QTest::addColumn<double>("expected");
    QTest::newRow("none") << std::vector<double>{} << 0.0;
    QTest::newRow("one reading has no spread to tell") << std::vector<double>{50.0} << 0.0;
    QTest::newRow("all alike") << std::vector<double>{50.01, 50.01, 50.01} << 0.0;
    // s = sqrt(((−0.01)² + 0² + 0.01²)/2) = 0.01, over sqrt(3)
    QTest::newRow("three") << std::vector<double>{49.99, 50.0, 50.01} << 0.01 / std::sqrt(3.0);
    // s = sqrt(2 * 0.02² / 1) ... of two: |a-b|/sqrt(2), over sqrt(2): |a-b|/2
    QTest::newRow("two") << std::vector<double>{20.0, 20.04} << 0.02;
}

// Compared to within 1e-12 rather than exactly, as sums and roots taken in another order may
// differ in the last bits.
void CalibrationTest::deviationOfMean()
{
    QFETCH(std::vector<double>, readings);
    QFETCH(double, expected);
    QVERIFY(std::fabs(calibration::deviationOfMean(readings) - expected) < 1e-12);
}

void CalibrationTest::uncertainty_data()
{
    QTest::addColumn<double>("referenceU");
    QTest::addColumn<std::vector<double>>("readings");
    QTest::addColumn<std::vector<double>>("reference");
    QTest::addColumn<double>("expanded");
    const double res = 0.005 / std::sqrt(3.0);
    // Two equal readings and a reference without uncertainty leave only the display step: 2 *
    // 0.0029, about 0.0058. The empty list of reference readings must add nothing.
    QTest::newRow("the resolution alone") << 0.0 << std::vector<double>{50, 50}
                                          << std::vector<double>{} << 2 * res;
    // A stated U of 1.0 is 0.5 at k=1, whose square is the 0.25 expected here. A single reading
    // adds no spread.
    QTest::newRow("the reference's U is taken back to k=1")
        << 1.0 << std::vector<double>{50} << std::vector<double>{}
        << 2 * std::sqrt(0.25 + res * res);
    // The parts are 0.1 / 2 = 0.05, half the difference of each pair (0.02 and 0.01), and the
    // display step. Together they come to about 0.11 after doubling.
    QTest::newRow("all four parts")
        << 0.1 << std::vector<double>{20.0, 20.04} << std::vector<double>{19.99, 20.01}
        << 2 * std::sqrt(0.05 * 0.05 + 0.02 * 0.02 + 0.01 * 0.01 + res * res);
}

void CalibrationTest::uncertainty()
{
    QFETCH(double, referenceU);
    QFETCH(std::vector<double>, readings);
    QFETCH(std::vector<double>, reference);
    QFETCH(double, expanded);
    const calibration::Uncertainty u = calibration::uncertaintyOf(referenceU, readings, reference);
    QVERIFY2(std::fabs(u.expanded - expanded) < 1e-12, qPrintable(QString::number(u.expanded)));
    // Besides the total, the single parts are checked: the total is twice the combined one, the
    // resolution does not depend on the input, and the reference's share is half of what was
    // stated.
    QVERIFY(std::fabs(u.expanded - 2 * u.combined) < 1e-12);
    QVERIFY(std::fabs(u.resolution - 0.01 / 2 / std::sqrt(3.0)) < 1e-12);
    QCOMPARE(u.reference, referenceU / 2);
}

void CalibrationTest::offsetCanFix_data()
{
    QTest::addColumn<std::vector<double>>("errors");
    QTest::addColumn<bool>("fixable");
    QTest::addColumn<bool>("within");
    // Readings within the tolerance already count as fixable too: the offset needed is simply
    // none.
    QTest::newRow("within already") << std::vector<double>{0.1, -0.2, 0.2} << true << true;
    // The spread from 2.5 to 2.7 is 0.2, so an offset of -2.6 leaves -0.1, 0.0 and 0.1.
    QTest::newRow("an offset") << std::vector<double>{2.5, 2.6, 2.7} << true << false;
    // The limit itself still counts: an offset of 0.8 leaves exactly -0.2, 0.0 and 0.2.
    QTest::newRow("spread just twice the tolerance")
        << std::vector<double>{-1.0, -0.8, -0.6} << true << false;
    QTest::newRow("a span error") << std::vector<double>{-0.9, 0.0, 1.1} << false << false;
    // A spread of 0.41 leaves at best 0.205 at either end, just over the 0.2 allowed.
    QTest::newRow("a hair beyond") << std::vector<double>{0.0, 0.41} << false << false;
}

void CalibrationTest::offsetCanFix()
{
    QFETCH(std::vector<double>, errors);
    QFETCH(bool, fixable);
    QFETCH(bool, within);
    QCOMPARE(calibration::offsetCanFix(errors, 0.2), fixable);
    QCOMPARE(calibration::allWithin(errors, 0.2), within);
}

void CalibrationTest::middlePoint_data()
{
    QTest::addColumn<std::vector<double>>("points");
    QTest::addColumn<double>("middle");
    QTest::newRow("one") << std::vector<double>{50} << 50.0;
    QTest::newRow("three in order") << std::vector<double>{20, 50, 80} << 50.0;
    // The points are sorted for the choice, so the order in which they are to be visited makes no
    // difference to it.
    QTest::newRow("three out of order") << std::vector<double>{80, 20, 50} << 50.0;
    QTest::newRow("two: the lower") << std::vector<double>{80, 30} << 30.0;
    // An even number has two in the middle, here 40 and 60 of 10, 40, 60 and 90; the lower one is
    // taken.
    QTest::newRow("four") << std::vector<double>{10, 90, 40, 60} << 40.0;
}

void CalibrationTest::middlePoint()
{
    QFETCH(std::vector<double>, points);
    QFETCH(double, middle);
    // The result is optional and dereferenced directly; the table therefore has no row without
    // points.
    QCOMPARE(*calibration::middlePoint(points), middle);
}

void CalibrationTest::modbusReference_data()
{
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("humidity");
    QTest::newRow("hundredths") << true << 0.01 << 5012 << 50.12;
    QTest::newRow("tenths") << true << 0.1 << 501 << 50.1;
    // The same 16 bits as in the next row: 0xFFFE is -2 as a signed number and 65534 as an
    // unsigned one, and only the flag tells which is meant.
    QTest::newRow("signed below zero") << true << 0.01 << 0xFFFE << -0.02;
    QTest::newRow("unsigned high") << false << 0.01 << 0xFFFE << 655.34;
}

void CalibrationTest::modbusReference()
{
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(int, value);
    QFETCH(double, humidity);
    ModbusReference r;
    r.isSigned = isSigned;
    r.scale = scale;
    QVERIFY(std::fabs(r.humidityOf(std::uint16_t(value)) - humidity) < 1e-9);
}

void CalibrationTest::signedTenths_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("positive") << 1.1 << "+1.1";
    QTest::newRow("negative") << -0.9 << "-0.9";
    // Rounded before it is written, so the carry reaches the units: 0.96 becomes 1.0.
    QTest::newRow("rounded up") << 0.96 << "+1.0";
    // A small negative value that rounds to zero must not keep its minus sign, or the text would
    // read -0.0.
    QTest::newRow("zero") << -0.01 << "+0.0";
}

void CalibrationTest::signedTenths()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(signedTenthsText(value), text);
}

namespace {

// A calibration as its record reads back: when, and per point the error as found and as left.
struct Calibrated {
    // ISO 8601 with milliseconds and the offset from UTC; entryOf parses it into the moment that
    // the drift is reckoned from.
    QString time;
    // Written in the tables as point, error as found, error as left; the last may be missing.
    std::vector<HistoryPoint> points;
};

// Per point, the change and its rate per year (NaN: none); per step of a history, those.
using Rates = std::vector<std::pair<double, double>>;
using StepRates = std::vector<Rates>;

// Gives the entries of a table row one and the same unit id, since they stand for the history of a
// single unit. Fields not set here keep their defaults.
CalibrationEntry entryOf(const Calibrated& c)
{
    CalibrationEntry e;
    e.time = c.time;
    e.at = QDateTime::fromString(c.time, Qt::ISODateWithMs);
    e.points = c.points;
    e.unitId = QStringLiteral("QX-1");
    return e;
}

} // namespace

void CalibrationTest::drift_data()
{
    QTest::addColumn<std::vector<Calibrated>>("calibrations");
    // Per step, per point: the change and its rate per year (NaN: none).
    QTest::addColumn<StepRates>("steps");
    QTest::addColumn<Rates>("overall");
    // Marks a step for which no rate is expected. NaN equals nothing, itself included, so drift()
    // has to look for it with isnan.
    const double none = std::nan("");
    const QString jan = QStringLiteral("2026-01-01T08:00:00.000+08:00");
    // 182.625 days later: half of a year of 365.25 days.
    const QString jul = QStringLiteral("2026-07-02T23:00:00.000+08:00");
    // 365.25 days after the first date, one whole year as the rate counts it; a change between the
    // two is therefore equal to its rate.
    const QString next = QStringLiteral("2027-01-01T14:00:00.000+08:00");
    // A single calibration has nothing to be compared with, so both the steps and the overall
    // figure are empty.
    QTest::newRow("once: no drift")
        << std::vector<Calibrated>{{jan, {{50, 0.4, -0.05}}}}
        << StepRates{}
        << Rates{};
    // From 0.10 as left to 0.30 as found is 0.20; over half a year that makes 0.40 per year.
    QTest::newRow("left as found, found higher half a year on")
        << std::vector<Calibrated>{{jan, {{50, 0.10, 0.10}}}, {jul, {{50, 0.30, 0.30}}}}
        << StepRates{{{0.20, 0.40}}}
        << Rates{{0.20, 0.40}};
    // Found 1.00, corrected to 0.05 as left; found 0.25 a year later: it moved 0.20, not -0.75.
    QTest::newRow("a correction is not drift")
        << std::vector<Calibrated>{{jan, {{20, 0.90, -0.05}, {80, 1.10, 0.15}}},
                                   {next, {{20, 0.15, 0.15}, {80, 0.05, 0.05}}}}
        << StepRates{{{0.20, 0.20}, {-0.10, -0.10}}}
        << Rates{{0.20, 0.20}, {-0.10, -0.10}};
    // Nothing is recorded as left in January, so the step starts from the error as found: -0.10
    // minus -0.30 is 0.20.
    QTest::newRow("without the as-left, the as-found stands for it")
        << std::vector<Calibrated>{{jan, {{50, -0.30, std::nullopt}}}, {jul, {{50, -0.10, -0.10}}}}
        << StepRates{{{0.20, 0.40}}}
        << Rates{{0.20, 0.40}};
    // Over the whole: the moves summed (0.2 + 0.1) over the time they took (one year).
    QTest::newRow("three: each step, and the first to the last")
        << std::vector<Calibrated>{{jan, {{50, 0.10, 0.10}}},
                                   {jul, {{50, 0.30, 0.00}}},
                                   {next, {{50, 0.10, 0.10}}}}
        << StepRates{{{0.20, 0.40}}, {{0.10, 0.20}}}
        << Rates{{0.30, 0.30}};
    // Points are matched by their humidity, not their place in the list: 20 %RH comes first in
    // July but was not measured in January, and 50 %RH gives 0.20 - 0.10 = 0.10.
    QTest::newRow("a point not measured before has no drift")
        << std::vector<Calibrated>{{jan, {{50, 0.10, 0.10}}}, {jul, {{20, 0.30, 0.30}, {50, 0.20, 0.20}}}}
        << StepRates{{{0.10, 0.20}}}
        << Rates{{0.10, 0.20}};
    // Twelve hours lie between the two. Stretched to a year, 0.05 would become a rate of over 36,
    // which tells of the measurement's noise and not of the sensor.
    QTest::newRow("less than a day apart: the change, no rate")
        << std::vector<Calibrated>{{jan, {{50, 0.10, 0.10}}},
                                   {QStringLiteral("2026-01-01T20:00:00.000+08:00"),
                                    {{50, 0.15, 0.15}}}}
        << StepRates{{{0.05, none}}}
        << Rates{{0.05, none}};
}

void CalibrationTest::drift()
{
    QFETCH(std::vector<Calibrated>, calibrations);
    // The alias is needed here: QFETCH is a macro, and the comma in std::pair<double, double>
    // would split its arguments.
    QFETCH(StepRates, steps);
    QFETCH(Rates, overall);
    std::vector<CalibrationEntry> entries;
    for (const Calibrated& c : calibrations)
        entries.push_back(entryOf(c));
    const Drift d = driftOf(entries);
    const auto same = [](const std::vector<PointDrift>& got,
                         const Rates& want) {
        // Also keeps the indexing of the expected values below within range.
        if (got.size() != want.size())
            return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::fabs(got[i].change - want[i].first) > 1e-9)
                return false;
            // When no rate is expected, having one is the mismatch; otherwise a missing rate or a
            // wrong one is. Asking for presence first keeps an empty optional from being
            // dereferenced.
            if (std::isnan(want[i].second) ? got[i].perYear.has_value()
                                           : !got[i].perYear ||
                                                 std::fabs(*got[i].perYear - want[i].second) > 1e-9)
                return false;
        }
        return true;
    };
    QCOMPARE(d.steps.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Steps join neighbours only: step i leads from calibration i to i + 1, so n calibrations
        // make n - 1 steps.
        QCOMPARE(d.steps[i].from, i);
        QCOMPARE(d.steps[i].to, i + 1);
        QVERIFY2(same(d.steps[i].points, steps[i]), qPrintable(QString::number(i)));
    }
    QVERIFY(same(d.overall, overall));
}

void CalibrationTest::recordReadsBack()
{
    // A station's record, chained, read back as its calibration; a report's summary of unit
    // tests does not count it as one.
    CalibrationRow row;
    row.station = 4;
    row.unitId = QStringLiteral("QX-2026-0004");
    // The correction is not stored in the row but follows from these two: -0.40 - 0.10 = -0.50.
    row.offsetBefore = 0.10;
    row.offsetAfter = -0.40;
    row.written = true;
    row.adjusted = true;
    PointResult p;
    p.point = 20;
    p.reference = 20.01;
    // Given with more decimals than a record keeps: 20.514 - 20.01 = 0.504 has to come back as
    // 0.50, and the 0.003 as left as 0.0.
    p.found.mean = 20.514;
    p.leftError = 0.003;
    p.leftComputed = true;
    row.points.push_back(p);
    // No such file is made in this test: the path and the digest are only carried through the
    // record and compared as text.
    row.certificateFile = QStringLiteral("/tmp/QX39M06-20270104-101500-S04.pdf");
    row.certificateSha256 = QString(64, QLatin1Char('a'));
    UnitFacts facts;
    facts.operatorName = QStringLiteral("王工");
    const QDateTime when = QDateTime::fromString(QStringLiteral("2027-01-04T10:15:00.000+08:00"),
                                                 Qt::ISODateWithMs);
    // The first line of a chain: it has number 1 and hangs on a start value made from its time, in
    // place of a line before it.
    const QByteArray line = chainLine(calibrationRecord(when, row, CalibrationOptions{}, facts), 1,
                                      chainStart(when));
    const Chain chain = readChain(line);
    QVERIFY(chain.intact);
    const std::vector<CalibrationEntry> entries = calibrationEntries(chain.records);
    QCOMPARE(entries.size(), std::size_t(1));
    const CalibrationEntry& e = entries[0];
    QCOMPARE(e.line, 1);
    QCOMPARE(e.at, when);
    QCOMPARE(e.station, 4);
    QCOMPARE(e.unitId, row.unitId);
    QCOMPARE(e.correction, -0.50);
    QVERIFY(e.written);
    QCOMPARE(e.result, QStringLiteral("合格"));
    // The stored figures are the rounded ones, so a history worked out later rests on hundredths
    // and not on the full readings.
    QCOMPARE(e.points, (std::vector<HistoryPoint>{{20, 0.50, 0.0}}));
    QCOMPARE(e.certificate, row.certificateFile);
    QCOMPARE(e.certificateSha256, row.certificateSha256);
    // Looked up by unit id and then by station, each with a neighbour that has no record: an
    // unknown id gives an empty list and an unknown station an empty result.
    QCOMPARE(calibrationsOf(entries, row.unitId).size(), std::size_t(1));
    QVERIFY(calibrationsOf(entries, QStringLiteral("QX-2026-0005")).empty());
    QCOMPARE(lastCalibrationAt(entries, 4)->unitId, row.unitId);
    QVERIFY(!lastCalibrationAt(entries, 5));
    QVERIFY(unitTests(chain.records).empty());
}

// --- End to end --------------------------------------------------------------------------

void CalibrationTest::rackAtThreePoints_data()
{
    QTest::addColumn<bool>("chamberAuto");
    QTest::newRow("at the operator's word") << false;
    QTest::newRow("once the reference reads the point") << true;
}

// Runs the calibration in this process, with the engine on the simulator's line, so that the run's
// internal readings can be compared with the simulator's log one by one.
void CalibrationTest::rackAtThreePoints()
{
    QFETCH(bool, chamberAuto);
    Simulator sim(rackArguments());
    QVERIFY(sim.ok());
    QtSerialPortControl port;
    openOnCom1(port, sim);
    QVERIFY(port.portOpen());
    Engine engine(port);

    CalibrationOptions options;
    ModbusReference reference;
    reference.station = kReferenceStation;
    options.referenceModbus = reference;
    options.points = {20, 50, 80};
    options.samples = kSamples;
    // Without a pause between readings the run is quick, and the readings are simply consecutive
    // replies in the log.
    options.intervalMs = 0;
    options.steadyLimitMs = 60000;
    // The same 0.1 is handed to expandedUncertainty below; the two have to change together.
    options.referenceUncertainty = 0.1;
    options.chamberAuto = chamberAuto;
    CalibrationRun run(engine);
    std::optional<CalibrationReport> report;
    std::vector<double> asked;
    // moveTo runs events while this handler is still being called. The run stays where it is
    // meanwhile, because it goes on only at chamberReady(); if the move fails, that is not called
    // and the wait for the report runs out.
    QObject::connect(&run, &CalibrationRun::chamberNeeded, [&](double point) {
        asked.push_back(point);
        // The chamber is brought there, and then the operator says so.
        if (sim.moveTo(point))
            run.chamberReady();
    });
    // Left to itself, the run watches the reference until it reads the point: the chamber is
    // moved as it starts to watch.
    QObject::connect(&run, &CalibrationRun::progress, [&](const QString& step) {
        // The progress text is the only sign of which point is being watched for, so the message
        // is rebuilt for each point and compared. Without chamberAuto this does nothing.
        for (double point : options.points)
            if (chamberAuto && step == cal::texts::kWaitingForReference.arg(pointText(point))) {
                asked.push_back(point);
                sim.moveTo(point);
            }
    });
    QObject::connect(&run, &CalibrationRun::finished,
                     [&](const CalibrationReport& r) { report = r; });
    std::vector<int> stations;
    for (const Sensor& s : kRack)
        stations.push_back(s.station);
    QVERIFY(run.start(stations, options));
    QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), kWaitMs);
    // The order and the number both count: a point asked for twice would show up here.
    QCOMPARE(asked, (std::vector<double>{20, 50, 80}));
    QCOMPARE(report->rows.size(), kRack.size());

    // Taken before offsetsHeld below, whose full reads would be added to the last group as if they
    // belonged to the run.
    const Readings readings = readingsOf(sim.log(), 20);
    // The start, then each move: 20 (already there, moved to again), 50, 80.
    QCOMPARE(readings.size(), std::size_t(4));
    const std::map<int, double> held = offsetsHeld(engine, stations);

    for (const CalibrationRow& row : report->rows) {
        // The rows are matched by station number, not by their position in the report.
        const Sensor& s = sensorOf(row.station);
        const QString name = QStringLiteral("station %1").arg(row.station);
        QCOMPARE(row.points.size(), std::size_t(3));
        std::vector<double> found;
        for (std::size_t i = 0; i < 3; ++i) {
            const PointResult& p = row.points[i];
            QCOMPARE(p.point, options.points[i]);
            // The reference reads the chamber itself.
            QVERIFY2(std::fabs(p.reference - p.point) < 1e-9, qPrintable(name));
            // As found: the simulator's error there, to its noise of ±0.03.
            QVERIFY2(std::fabs(p.foundError() - simulatorError(s, p.point)) <= 0.03 + 1e-9,
                     qPrintable(name + QStringLiteral(" at %1: %2").arg(p.point).arg(p.foundError())));
            found.push_back(p.foundError());
            // The readings behind it are the first the simulator sent at that humidity, and the
            // uncertainty is theirs.
            const auto& at = readings[i + 1].second;
            // at() throws when the simulator sent nothing for the station at this humidity, so a
            // missing reading cannot pass as an empty list.
            const std::vector<double> mine = slice(at.at(row.station), 0, kSamples);
            // Watched for the point first, the reference's readings as found come after those.
            const std::vector<double> ref =
                slice(at.at(kReferenceStation), chamberAuto ? kSamples : 0, kSamples);
            QCOMPARE(p.foundReadings, mine);
            QCOMPARE(p.referenceReadings, ref);
            QVERIFY(std::fabs(p.found.mean - meanOf(mine)) < 1e-9);
            QVERIFY2(std::fabs(p.foundUncertainty.expanded - expandedUncertainty(0.1, mine, ref)) <
                         1e-9,
                     qPrintable(name));
        }

        // Left as it is when found within the tolerance everywhere; otherwise the offset that
        // cancels the error at 50 %RH, which the simulator now holds.
        const bool within = calibration::allWithin(found, 0.2);
        QCOMPARE(row.adjusted, !within);
        // Every station here that needs adjusting needs a correction of some tenths at 50 %RH.
        QCOMPARE(row.written, !within);
        // The offset the run reports must be the one in the register afterwards, whether it was
        // written or left alone.
        QCOMPARE(held.at(row.station), *row.offsetAfter);
        if (within) {
            // The simulator starts its stations with an offset of zero, so an untouched station
            // still has that.
            QCOMPARE(held.at(row.station), 0.0);
            for (const PointResult& p : row.points) {
                QVERIFY(!p.leftComputed);
                QCOMPARE(*p.leftError, p.foundError());
            }
        } else {
            // The offset should be the error at 50 %RH with its sign turned. Station 2 is 0.30 off
            // there, so it should hold about -0.30; the allowance is the noise of 0.03 plus half a
            // hundredth for rounding.
            QVERIFY2(std::fabs(held.at(row.station) + simulatorError(s, 50)) <= 0.03 + 0.005,
                     qPrintable(name));
            // As left: computed at 20 and 50 (measured before the write), measured at 80.
            QVERIFY(row.points[0].leftComputed && row.points[1].leftComputed);
            QVERIFY(!row.points[2].leftComputed);
            for (int i : {0, 1})
                QVERIFY(std::fabs(*row.points[i].leftError -
                                  (row.points[i].foundError() + row.correction())) < 1e-9);
            // Measured: the simulator's error at 80 plus what it holds, to its noise; the
            // readings after the read-back.
            const PointResult& last = row.points[2];
            // Station 2 shows what remains of a span error: 1.20 at 80 %RH less the 0.30 leaves
            // about 0.90, well outside the tolerance.
            QVERIFY2(std::fabs(*last.leftError - (simulatorError(s, 80) + held.at(row.station))) <=
                         0.03 + 1e-9,
                     qPrintable(name));
            const auto& at80 = readings[3].second;
            // At 80 %RH the station's full reads come in this order: four as found (0 to 3), one
            // read-back after the write (4), then the four as left (5 to 8).
            const std::vector<double> left = slice(at80.at(row.station), kSamples + 1, kSamples);
            QCOMPARE(last.leftReadings, left);
            QVERIFY(std::fabs(last.leftUncertainty.expanded -
                              expandedUncertainty(0.1, left, last.leftReferenceReadings)) < 1e-9);
        }

        // Passed: within the tolerance everywhere as left; the two span errors fail by name.
        if (s.fixable) {
            QVERIFY2(row.passed(), qPrintable(name + row.reason));
        } else {
            QVERIFY(!row.passed());
            QString where;
            QStringList parts;
            for (const PointResult& p : row.points)
                if (std::fabs(*p.leftError) > 0.2)
                    parts << cal::texts::kErrorAtPoint.arg(pointText(p.point),
                                                          signedTenthsText(*p.leftError));
            // With the error cancelled at 50 %RH, what is left lies at both ends: about -0.90 and
            // +0.90 for station 2, the reverse for station 7. The middle point must not be named.
            QCOMPARE(parts.size(), 2);
            // Built from the same templates as the tool's message, which proves the figures; the
            // two literal checks after it pin the wording itself, so a change in a template does
            // not go unnoticed.
            QCOMPARE(row.reason, cal::texts::kSpanError.arg(parts.join(QStringLiteral("，"))));
            QVERIFY(row.reason.startsWith(QStringLiteral("量程误差：20 %RH 处 ")));
            QVERIFY(row.reason.endsWith(QStringLiteral("（单点偏移无法修正）")));
        }
    }
}

// Runs the program as an operator would and compares its four accounts of the same calibration:
// the JSON, the CSV report, the certificates and the offsets the simulator holds.
void CalibrationTest::verbWithPromptsAndCertificates()
{
    // Has to come before the environment is copied for the tool, so that the child takes over the
    // temporary settings folder.
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    Simulator sim(rackArguments());
    QVERIFY(sim.ok());
    const QString reportFile = dir.filePath(QStringLiteral("cal.csv"));
    const QString certificates = dir.filePath(QStringLiteral("certificates"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), sim.path());
    tool.setProcessEnvironment(env);
    // Only stations 2 and 3 are given a unit id. With --json the result goes to standard output
    // and the journal with its prompts to standard error, which is why the prompts are looked for
    // there.
    tool.start(QStringLiteral(QX39M06_BIN),
               {"calibrate", "--stations", "1-8", "--reference-modbus",
                QStringLiteral("%1:0:0.01").arg(kReferenceStation), "--points", "20,50,80",
                "--samples", QString::number(kSamples), "--interval", "0", "--report", reportFile,
                "--json", "--certificates", certificates, "--unit-id", "2=QX-2026-0002",
                "--unit-id", "3=QX-2026-0003", "--reference-uncertainty", "0.1",
                "--reference-id", "HMT-REF-7", "--reference-certificate", "RC-2026-118",
                "--reference-due", "2027-06-30", "--operator", "王工", "--conditions",
                "室温 23 °C", "--recalibration-months", "6", "--margin", "1000"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    // Each prompt: the chamber is brought there, then the operator presses Enter.
    QString journal;
    for (const char* point : {"20", "50", "80"}) {
        const QString prompt = cal::texts::kChamberPrompt.arg(QString::fromLatin1(point));
        QTRY_VERIFY_WITH_TIMEOUT((journal += QString::fromUtf8(tool.readAllStandardError()))
                                         .contains(prompt) ||
                                     tool.state() != QProcess::Running,
                                 kWaitMs);
        QVERIFY2(journal.contains(prompt), qPrintable(journal));
        QVERIFY(sim.moveTo(QByteArray(point).toDouble()));
        tool.write("\n");
    }
    QVERIFY(tool.waitForFinished(kWaitMs));
    journal += QString::fromUtf8(tool.readAllStandardError());
    // Two stations failed: 5, as any verb whose values differ.
    QVERIFY2(tool.exitCode() == 5, qPrintable(journal));
    QVERIFY(journal.contains(QStringLiteral("校准结束：6 / 8 站合格")));

    // The whole of standard output has to parse as one JSON document: any stray text in it would
    // leave the object empty and the row count at 0.
    const QJsonObject json = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    const QJsonArray rows = json.value(QStringLiteral("stations")).toArray();
    QCOMPARE(rows.size(), 8);
    const CsvText report = readCsv(reportFile);
    QVERIFY(report.byteOrderMark);
    QVERIFY(report.lines[0].contains(QStringLiteral("单元编号,各点(%RH),证书文件,证书SHA-256,结果,原因")));
    // Read only after the tool has ended, so that two masters do not talk on the line at once. The
    // port and the engine are locals of the lambda and are gone again when the map is returned.
    const std::map<int, double> expectedOffsets = [&] {
        std::map<int, double> m;
        QtSerialPortControl port;
        openOnCom1(port, sim);
        Engine engine(port);
        std::vector<int> all;
        for (const Sensor& s : kRack)
            all.push_back(s.station);
        return offsetsHeld(engine, all);
    }();

    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        const int station = row[QStringLiteral("station")].toInt();
        const Sensor& s = sensorOf(station);
        // The record's 校正值 is the one the simulator holds.
        QCOMPARE(row[QStringLiteral("offsetAfter")].toDouble(), expectedOffsets.at(station));
        QCOMPARE(row[QStringLiteral("passed")].toBool(), s.fixable);

        // The certificate the record names is there, with the SHA-256 the record gives.
        const QString file = row[QStringLiteral("certificate")].toString();
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QCOMPARE(row[QStringLiteral("certificateSha256")].toString(), sha256Here(file));
        // Finds the report's line with the station in the second column and the certificate's path
        // somewhere after it. The path is escaped because its dots would otherwise match any
        // character. One line is expected: a station is reported once.
        const QStringList csv = report.lines.filter(QRegularExpression(
            QStringLiteral("^[^,]*,%1,.*%2").arg(station).arg(QRegularExpression::escape(file))));
        QCOMPARE(csv.size(), 1);
        QVERIFY(csv[0].contains(sha256Here(file)));

        // Its text names the unit, the reference, the points and the results.
        const QString text = pdfText(file);
        QVERIFY2(text.contains(QStringLiteral("校准证书")), qPrintable(text));
        if (station == 2 || station == 3)
            QVERIFY2(text.contains(QStringLiteral("单元编号：QX-2026-000%1").arg(station)),
                     qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("站号：%1").arg(station)));
        QVERIFY(text.contains(QStringLiteral("型号：QX39M06V1.0")));
        QVERIFY(text.contains(QStringLiteral("参考仪器：HMT-REF-7")));
        QVERIFY(text.contains(QStringLiteral("参考证书编号：RC-2026-118")));
        QVERIFY(text.contains(QStringLiteral("参考证书有效期至：2027-06-30")));
        QVERIFY(text.contains(QStringLiteral("校准人员：王工")));
        QVERIFY(text.contains(QStringLiteral("环境条件：室温 23 °C")));
        // Due again six months after the day it was done.
        const QRegularExpressionMatch done =
            QRegularExpression(QStringLiteral("校准日期：(\\d{4}-\\d{2}-\\d{2})")).match(text);
        QVERIFY(done.hasMatch());
        // Reckoned from the date printed on the certificate and not from today's, so a run across
        // midnight does not fail. addMonths keeps to the end of a shorter month: 31 August plus
        // six months is the last day of February.
        QVERIFY(text.contains(QStringLiteral("建议下次校准日期：%1")
                                  .arg(QDate::fromString(done.captured(1), Qt::ISODate)
                                           .addMonths(6)
                                           .toString(Qt::ISODate))));
        // A failed station has all three points in its record as well, and its certificate shows
        // them.
        const QJsonArray points = row[QStringLiteral("points")].toArray();
        QCOMPARE(points.size(), 3);
        for (const QJsonValue& p : points) {
            const QJsonObject point = p.toObject();
            const double at = point[QStringLiteral("point")].toDouble();
            // The simulator's own error, as found.
            QVERIFY(std::fabs(point[QStringLiteral("errorFound")].toDouble() -
                              simulatorError(s, at)) <= 0.03 + 0.005);
            // The table's row of the point: the point, its reference, the error as found and
            // as left, each as the record gives it.
            const QString left = hundredthsText(point[QStringLiteral("errorLeft")].toDouble()) +
                                 (point[QStringLiteral("leftComputed")].toBool()
                                      ? QStringLiteral(" *")
                                      : QString());
            // Anchored to a whole line by the multiline option, so the figures have to stand in
            // one row and in this order; the fourth column is passed over by \S+. The escaping is
            // needed for the dot in the figures and for the star that marks a computed value.
            const QRegularExpression line(
                QStringLiteral("^\\s*%1\\s+%2\\s+%3\\s+\\S+\\s+%4\\s+%5\\s+±0\\.20\\s+(合格|不合格)")
                    .arg(pointText(at), hundredthsText(at),
                         QRegularExpression::escape(
                             hundredthsText(point[QStringLiteral("errorFound")].toDouble())),
                         QRegularExpression::escape(left),
                         hundredthsText(point[QStringLiteral("uncertaintyLeft")].toDouble())),
                QRegularExpression::MultilineOption);
            QVERIFY2(line.match(text).hasMatch(), qPrintable(line.pattern() + "\n" + text));
        }
        QVERIFY(text.contains(s.fixable ? QStringLiteral("结论：合格")
                                        : QStringLiteral("结论：不合格（量程误差：")));
    }
}

// One lost write is made on purpose: --fault-function 6 confines the fault to writes and
// --fault-count 1 to the first of them, so the readings before it are undisturbed and the second
// attempt succeeds.
void CalibrationTest::verbTellsItsRetries()
{
    // Station 1 reads 1 %RH high; the first write to it goes unanswered and is tried again.
    Simulator sim({"--stations", "1", "--humidity", "50", "--no-drift", "--error", "1=1",
                   "--fault", "drop", "--fault-function", "6", "--fault-count", "1", "--verbose"});
    QVERIFY(sim.ok());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), sim.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"calibrate", "--stations", "1", "--reference", "50", "--samples", "3",
                "--interval", "0", "--margin", "300", "--retries", "2"});
    QVERIFY(tool.waitForFinished(kWaitMs));
    // Without --json the journal is the standard output.
    const QString journal = QString::fromUtf8(tool.readAllStandardOutput());
    QVERIFY2(tool.exitCode() == 0, qPrintable(journal + tool.readAllStandardError()));
    // What the simulator heard: two writes of the same 校正值, the first unanswered.
    QTRY_COMPARE_WITH_TIMEOUT(sim.log().count(QStringLiteral("<-  01 06 0A 06")), 2, kWaitMs);
    const std::map<int, double> held = [&] {
        QtSerialPortControl port;
        openOnCom1(port, sim);
        Engine engine(port);
        return offsetsHeld(engine, {1});
    }();
    // The journal line expected is made from the value in the simulator's register, so it also
    // proves that the journal names what was really written.
    const QString writing = texts::kCalibrationWriting.arg(1).arg(hundredthsText(held.at(1)));
    const QString retry = texts::kRetry.arg(1).arg(2);
    const QStringList lines = journal.split(QLatin1Char('\n'));
    const QStringList told = lines.filter(retry);
    // A retry that succeeded is told once, in a single line that opens with what was being
    // written, gives the reason and closes with the number of the retry, here 1 of 2.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith(writing + QStringLiteral("（无应答（站号 1，")), qPrintable(told[0]));
    QVERIFY(told[0].endsWith(QStringLiteral("，") + retry + QStringLiteral("）")));
}

// The same calibration through the dialog: the test sets the fields, presses the buttons, and then
// compares the table, the report, the certificates and the chained records with the simulator.
void CalibrationTest::windowAsksForEachPointAndWritesCertificates()
{
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    // Station 20 is the reference controller; station 2 has a span error no offset can mend,
    // station 1 an offset.
    Simulator sim({"--stations", "1-2,20", "--humidity", "20", "--no-drift", "--chamber-stdin",
                   "--error", "1=0.8", "--error", "2=-1.2", "--span-error", "2=3", "--error",
                   "20=0", "--verbose"});
    QVERIFY(sim.ok());
    QtSerialPortControl port;
    openOnCom1(port, sim);
    QVERIFY(port.portOpen());
    Engine engine(port);
    RecordingNotifier notifier;
    const QString reportFile = dir.filePath(QStringLiteral("cal.csv"));
    // The two collaborators that would stop and wait for a person are replaced: the notifier keeps
    // the boxes in a list, and the file picker answers with the report's path.
    CalibrationDialog dialog(
        engine, notifier, [&](QWidget*, const QString&, const QString&) { return reportFile; },
        nullptr);
    // Station 20 is among the stations but is also chosen as the reference below. It is not
    // calibrated against itself, so the table and the summary count two.
    dialog.setStations({1, 2, 20});
    dialog.chooseReport(reportFile);
    dialog.referenceStationCheck()->setChecked(true);
    dialog.referenceStationBox()->setValue(20);
    dialog.samplesBox()->setValue(kSamples);
    dialog.intervalBox()->setValue(0);
    dialog.pointsEdit()->setText(QStringLiteral("20,50,80"));
    dialog.referenceIdEdit()->setText(QStringLiteral("REF-20"));
    dialog.operatorEdit()->setText(QStringLiteral("李工"));
    dialog.show();
    dialog.start();
    QVERIFY(dialog.running());
    for (double point : {20.0, 50.0, 80.0}) {
        // The dialog asks for the point; the chamber is brought there; the operator says so.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.chamberReadyButton()->isVisible(), kWaitMs);
        QCOMPARE(dialog.chamberPrompt()->text(),
                 cal::texts::kChamberPromptWindow.arg(pointText(point)));
        QVERIFY(sim.moveTo(point));
        dialog.chamberReadyButton()->click();
        // The button must go as soon as it is pressed; the wait for the next point, at the top of
        // the loop, relies on it to tell a new request from the old one.
        QVERIFY(!dialog.chamberReadyButton()->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), kWaitMs);
    QCOMPARE(dialog.summary()->text(), QStringLiteral("1 / 2 站合格"));
    QVERIFY(dialog.certificatesButton()->isEnabled());

    // A unit id typed into station 1's row, then 证书… into a folder.
    QTableWidget* table = dialog.table();
    QCOMPARE(table->rowCount(), 2);
    // The row is looked up by its station text, so the test does not depend on the order of the
    // table.
    int row1 = table->item(0, 0)->text() == QLatin1String("1") ? 0 : 1;
    QVERIFY(table->item(row1, CalibrationDialog::kUnitIdColumn)->flags() & Qt::ItemIsEditable);
    // Begins with an equals sign on purpose: a spreadsheet would read it as a formula, which makes
    // it the case for checking how the report writes it.
    table->item(row1, CalibrationDialog::kUnitIdColumn)->setText(QStringLiteral("=QX-0001"));
    const QString folder = dir.filePath(QStringLiteral("certs"));
    dialog.setFolderPicker([&](QWidget*, const QString&) { return folder; });
    dialog.certificatesButton()->click();
    // Exactly one box in all, so the calibration itself, span error included, brought up none.
    QCOMPARE(notifier.boxes.size(), 1);
    QCOMPARE(notifier.boxes.last().text, cal::texts::kCertificatesWritten.arg(2).arg(folder));

    // What the simulator holds, the record and the certificate agree.
    const std::map<int, double> held = offsetsHeld(engine, {1, 2});
    const CsvText report = readCsv(reportFile);
    for (const CalibrationRow& row : dialog.lastRows()) {
        QCOMPARE(held.at(row.station), *row.offsetAfter);
        QCOMPARE(row.certificateSha256, sha256Here(row.certificateFile));
        // The line naming the certificate; an id that a spreadsheet would take for a formula
        // is led by an apostrophe there.
        const QStringList lines =
            report.lines.filter(QRegularExpression(QStringLiteral("^[^,]*,%1,.*%2,%3,")
                                                       .arg(row.station)
                                                       .arg(QRegularExpression::escape(
                                                           row.certificateFile))
                                                       .arg(row.certificateSha256)));
        QCOMPARE(lines.size(), 1);
        if (row.station == 1)
            QVERIFY(lines[0].contains(QStringLiteral(",'=QX-0001,")));
        const QString text = pdfText(row.certificateFile);
        QVERIFY(text.contains(QStringLiteral("参考仪器：REF-20")));
        QVERIFY(text.contains(QStringLiteral("校准人员：李工")));
        QVERIFY(text.contains(row.station == 1 ? QStringLiteral("单元编号：=QX-0001")
                                               : QStringLiteral("单元编号：未填")));
        QVERIFY(text.contains(row.station == 1 ? QStringLiteral("结论：合格")
                                               : QStringLiteral("结论：不合格（量程误差：")));
    }
    // The details are kept for the next run.
    QCOMPARE(CertificateDetails::saved().referenceId, QStringLiteral("REF-20"));

    // The run's records went into the chain beside the report, once, each with the unit id as
    // typed, the 校正值 the simulator holds and the certificate; 证书… again adds none, and its
    // certificates do not set the run beside itself.
    QVERIFY(dialog.writeCertificates(dir.filePath(QStringLiteral("again"))));
    for (const CalibrationRow& row : dialog.lastRows())
        QVERIFY(!pdfText(row.certificateFile).contains(cal::texts::kCertificateColumnPrevious));
    QFile chained(dir.filePath(QStringLiteral("cal.jsonl")));
    QVERIFY(chained.open(QIODevice::ReadOnly));
    const Chain chain = readChain(chained.readAll());
    QVERIFY(chain.intact);
    const std::vector<CalibrationEntry> entries = calibrationEntries(chain.records);
    // One record for each calibrated station, although certificates were written twice.
    QCOMPARE(entries.size(), std::size_t(2));
    for (const CalibrationEntry& e : entries) {
        const auto row = std::find_if(dialog.lastRows().begin(), dialog.lastRows().end(),
                                      [&](const CalibrationRow& r) { return r.station == e.station; });
        QVERIFY(row != dialog.lastRows().end());
        QCOMPARE(e.unitId, e.station == 1 ? QStringLiteral("=QX-0001") : QString());
        // Both units held no offset before, so the correction equals the value now held; the
        // register's value is rounded to the hundredths a record keeps.
        QCOMPARE(e.correction, std::round(held.at(e.station) * 100) / 100);
        QVERIFY(e.certificate.startsWith(folder));
        QCOMPARE(e.certificateSha256, sha256Here(e.certificate));
    }
}

void CalibrationTest::verbStopsWhenNobodyCanAnswer()
{
    // Its standard input ended: nobody can say the chamber is at 20 %RH. The run stops at the
    // prompt, with nothing written.
    Simulator sim(rackArguments());
    QVERIFY(sim.ok());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), sim.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"calibrate", "--stations", "1-8", "--reference-modbus",
                QStringLiteral("%1:0:0.01").arg(kReferenceStation), "--points", "20,80",
                "--samples", "2", "--interval", "0"});
    QVERIFY(tool.waitForStarted(kWaitMs));
    // Closing the channel gives the tool an end of input where it expects Enter.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 8);
    // Without --json the prompt belongs to standard output, while the reason for stopping goes to
    // standard error.
    QVERIFY2(out.contains(cal::texts::kChamberPrompt.arg(QStringLiteral("20"))), qPrintable(out));
    QVERIFY2(err.contains(cal::texts::kLineInputEnded), qPrintable(err));
    // Not a station was read, let alone written.
    QVERIFY(!sim.log().contains(QStringLiteral(" 06 0A 06 ")));
    // The request looked for is a full controller read: function 03 from register 0 for 0x000F =
    // 15 registers. Reading the reference's single register would not match it.
    QVERIFY(!sim.log().contains(QStringLiteral(" 03 00 00 00 0F")));
}

// Each row has arguments that contradict themselves or cannot be parsed, and the option that the
// message has to name so that the operator knows what to change.
void CalibrationTest::refusesWhatCannotBeDone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("option");
    QTest::newRow("several points against a typed reference")
        << QStringList{"--reference", "50", "--points", "20,50,80"} << "--points";
    QTest::newRow("a point twice") << QStringList{"--reference-station", "9", "--points", "20,20"}
                                   << "--points";
    QTest::newRow("a point beyond 100")
        << QStringList{"--reference-station", "9", "--points", "20,101"} << "--points";
    // The adjustment needs an error measured at its own point, so 50 is refused when only 20 and
    // 80 are visited.
    QTest::newRow("adjust at a point not measured")
        << QStringList{"--reference-station", "9", "--points", "20,80", "--adjust-at", "50"}
        << "--adjust-at";
    // Two fields where at least station, register and scale are needed.
    QTest::newRow("a reference instrument's register without a scale")
        << QStringList{"--reference-modbus", "9:0"} << "--reference-modbus";
    QTest::newRow("a reference instrument with an unknown kind")
        << QStringList{"--reference-modbus", "9:0:0.01:coil"} << "--reference-modbus";
    QTest::newRow("a unit id with a line break")
        << QStringList{"--reference", "50", "--unit-id", "1=A\nB"} << "--unit-id";
    // The command calibrates stations 1 and 2, so an id for station 7 is more likely a slip than a
    // wish, and it is not passed over in silence.
    QTest::newRow("a unit id of a station not calibrated")
        << QStringList{"--reference", "50", "--unit-id", "7=A"} << "--unit-id";
    QTest::newRow("the chamber's wait neither prompt nor auto")
        << QStringList{"--reference-station", "9", "--points", "20,80", "--chamber-wait", "soon"}
        << "--chamber-wait";
}

void CalibrationTest::refusesWhatCannotBeDone()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    QProcess tool;
    // No simulator is started and no device is set up for the port. Exit code 2 therefore shows
    // that the arguments were refused, rather than that the port failed.
    tool.start(QStringLiteral(QX39M06_BIN),
               QStringList{"calibrate", "--stations", "1-2", "--port", "COM25"} + arguments);
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY2(err.contains(option), qPrintable(err));
}

void CalibrationTest::historyOfARecalibratedRack()
{
    // Three units calibrated at 20 and 80 %RH, then again after their sensors aged (the
    // simulator started anew with the errors of then, each unit keeping the 校正值 it was left
    // with): unit 1's offset grew by 0.30, unit 2 (left as found) grew a span error, unit 3
    // stayed. The history's errors and drift are set against the simulator's own figures.
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    const std::vector<Sensor> then{{1, 0.50, 0, true}, {2, 0.05, 0, true}, {3, -0.90, 0, true}};
    // Unit 2 now has an extra 0.20 at 20 %RH and 0.80 at 80, so its errors are 0.25 and 0.85: a
    // spread of 0.60, more than the 0.40 one offset can cover. The last field is only filled in
    // for completeness; this test does not read it.
    const std::vector<Sensor> now{{1, 0.80, 0, true}, {2, 0.05, 1.0, false}, {3, -0.90, 0, true}};
    const auto unitId = [](int station) { return QStringLiteral("QX-H-000%1").arg(station); };
    const std::vector<double> points{20, 80};
    const QString reportFile = dir.filePath(QStringLiteral("cal.csv"));
    const QString records = dir.filePath(QStringLiteral("cal.jsonl"));
    // Both runs share the report path, so the second adds its records to the chain the first
    // began; that is what makes a history. Only the certificate folder differs.
    const QStringList arguments{
        "--stations", "1-3", "--reference-modbus", QStringLiteral("%1:0:0.01").arg(kReferenceStation),
        "--points", "20,80", "--samples", QString::number(kSamples), "--interval", "0",
        "--report", reportFile, "--json", "--unit-id", "1=QX-H-0001", "--unit-id",
        "2=QX-H-0002", "--unit-id", "3=QX-H-0003", "--margin", "1000"};
    std::map<int, double> held; // the 校正值 each unit was left with
    VerbRun first;
    {
        Simulator sim(rackArguments(then, QStringLiteral("1-3")));
        QVERIFY(sim.ok());
        calibrateWithPrompts(
            sim, arguments + QStringList{"--certificates", dir.filePath(QStringLiteral("first"))},
            points, first);
        // The helper's checks end the helper, not this test, so a failure has to be looked for
        // here.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(first.exitCode == 0, qPrintable(first.journal));
        QtSerialPortControl port;
        openOnCom1(port, sim);
        Engine engine(port);
        held = offsetsHeld(engine, {1, 2, 3});
        // offsetsHeld leaves out a station that did not answer; checking the size here means the
        // at() calls further down cannot throw.
        QCOMPARE(held.size(), std::size_t(3));
    }
    // Calibrated once: listed, with no drift to tell.
    const Told once = runTool({"report", "history", unitId(1), records});
    QVERIFY2(once.exitCode == 0, qPrintable(once.err));
    QVERIFY(once.out.contains(cal::texts::kHistoryUnit.arg(unitId(1)).arg(1)));
    QVERIFY(once.out.contains(cal::texts::kHistoryOneCalibration));

    Simulator sim(rackArguments(now, QStringLiteral("1-3")));
    QVERIFY(sim.ok());
    QtSerialPortControl port;
    openOnCom1(port, sim);
    QVERIFY(port.portOpen());
    Engine engine(port);
    // A new simulator knows nothing of the last one. Writing the earlier offsets into it makes its
    // stations the same units, aged.
    QVERIFY(setOffsets(engine, held));
    QCOMPARE(offsetsHeld(engine, {1, 2, 3}), held);
    // The tool is about to open the same device, so this side lets go of it first; it is opened
    // again once the tool has ended.
    port.setPortOpen(false);
    VerbRun second;
    calibrateWithPrompts(
        sim, arguments + QStringList{"--certificates", dir.filePath(QStringLiteral("second"))},
        points, second);
    if (QTest::currentTestFailed())
        return;
    // Unit 2's span error is beyond what an offset mends.
    QVERIFY2(second.exitCode == 5, qPrintable(second.journal));
    // Opens the same device as before: COM1 still points at this second simulator.
    port.setPortOpen(true);
    const std::map<int, double> heldAfter = offsetsHeld(engine, {1, 2, 3});
    port.setPortOpen(false);

    // Gives an empty object when the station is not in the run's JSON, so the comparisons that
    // follow fail instead of reading another station's figures.
    const auto stationRow = [](const VerbRun& run, int station) {
        for (const QJsonValue& v : run.json.value(QStringLiteral("stations")).toArray())
            if (v[QStringLiteral("station")].toInt() == station)
                return v.toObject();
        return QJsonObject();
    };
    for (const Sensor& aged : now) {
        const int station = aged.station;
        // Both lists run from station 1 upward without gaps, so station n stands at index n - 1.
        const Sensor& young = then[std::size_t(station - 1)];
        const QString name = QStringLiteral("station %1").arg(station);
        const Told told = runTool({"report", "history", unitId(station), records, "--json"});
        QVERIFY2(told.exitCode == 0, qPrintable(told.err));
        const QJsonObject history = QJsonDocument::fromJson(told.out.toUtf8()).object();
        const QJsonArray calibrations = history.value(QStringLiteral("calibrations")).toArray();
        QCOMPARE(calibrations.size(), 2);
        // As found: the simulator's error plus the 校正值 the unit held then, to its noise.
        const double offsets[] = {0.0, held.at(station)};
        const Sensor* sensors[] = {&young, &aged};
        for (int k = 0; k < 2; ++k) {
            const QJsonObject c = calibrations[k].toObject();
            QCOMPARE(c[QStringLiteral("station")].toInt(), station);
            const QJsonArray found = c[QStringLiteral("points")].toArray();
            QCOMPARE(found.size(), 2);
            for (int i = 0; i < 2; ++i) {
                const QJsonObject p = found[i].toObject();
                QCOMPARE(p[QStringLiteral("point")].toDouble(), points[std::size_t(i)]);
                QVERIFY2(std::fabs(p[QStringLiteral("errorFound")].toDouble() -
                                   (simulatorError(*sensors[k], points[std::size_t(i)]) +
                                    offsets[k])) <= 0.03 + 0.005 + 1e-9,
                         qPrintable(name));
            }
        }
        // The corrections written: what the simulator came to hold.
        QCOMPARE(calibrations[0].toObject()[QStringLiteral("correction")].toDouble(),
                 std::round(held.at(station) * 100) / 100);
        // The second correction is relative to the first: the difference between the two register
        // values, not the new value itself.
        QCOMPARE(calibrations[1].toObject()[QStringLiteral("correction")].toDouble(),
                 std::round((heldAfter.at(station) - held.at(station)) * 100) / 100);
        // The drift: what the simulator's sensor moved, to the noise of the two measurements.
        const QJsonArray steps =
            history.value(QStringLiteral("drift"))[QStringLiteral("steps")].toArray();
        QCOMPARE(steps.size(), 1);
        const QJsonArray drift = steps[0][QStringLiteral("points")].toArray();
        QCOMPARE(drift.size(), 2);
        QStringList items;
        for (int i = 0; i < 2; ++i) {
            const double at = points[std::size_t(i)];
            const QJsonObject d = drift[i].toObject();
            // Only the sensor's change counts, without any offset: unit 2 at 80 %RH went from 0.05
            // to 0.85 and so moved by 0.80.
            const double moved = simulatorError(aged, at) - simulatorError(young, at);
            // Twice the allowance of one measurement: 2 * (0.03 noise + 0.005 rounding) = 0.07,
            // since a drift is the difference of two of them.
            QVERIFY2(std::fabs(d[QStringLiteral("change")].toDouble() - moved) <= 0.07 + 1e-9,
                     qPrintable(name + QStringLiteral(" at %1: %2 for %3")
                                           .arg(at)
                                           .arg(d[QStringLiteral("change")].toDouble())
                                           .arg(moved)));
            // Seconds apart: no rate per year.
            QVERIFY(d[QStringLiteral("perYear")].isNull());
            // Put together from the JSON's own figures, so the check below proves that the text
            // and the JSON tell the same drift.
            items << cal::texts::kHistoryDriftItemNoTime.arg(
                pointText(at), signedHundredthsText(d[QStringLiteral("change")].toDouble()));
        }
        // The same in words.
        const Told words = runTool({"report", "history", unitId(station), records});
        QCOMPARE(words.exitCode, 0);
        QVERIFY(words.out.contains(cal::texts::kHistoryUnit.arg(unitId(station)).arg(2)));
        QVERIFY2(words.out.contains(items.join(cal::texts::kListSeparator) +
                                    cal::texts::kHistoryDriftTooSoon),
                 qPrintable(words.out));

        // This run's certificate shows the first run's as-found beside its own; the first
        // run's had nothing beside.
        const QJsonObject row = stationRow(second, station);
        const QString text = pdfText(row[QStringLiteral("certificate")].toString());
        const QString firstFile = stationRow(first, station)[QStringLiteral("certificate")].toString();
        QVERIFY(!pdfText(firstFile).contains(cal::texts::kCertificateColumnPrevious));
        QVERIFY2(text.contains(cal::texts::kCertificateColumnPrevious), qPrintable(text));
        // The earlier certificate is named by its file name without the extension.
        QVERIFY2(text.contains(QFileInfo(firstFile).completeBaseName()), qPrintable(text));
        const QJsonArray before = calibrations[0].toObject()[QStringLiteral("points")].toArray();
        const QJsonArray mine = row[QStringLiteral("points")].toArray();
        for (int i = 0; i < 2; ++i) {
            const QJsonObject p = mine[i].toObject();
            // The columns in order: point, reference, error now, error at the previous
            // calibration, one passed over, error as left. The previous figure is taken from the
            // history, which ties the certificate to the record file.
            const QRegularExpression line(
                QStringLiteral("^\\s*%1\\s+%2\\s+%3\\s+%4\\s+\\S+\\s+%5")
                    .arg(pointText(points[std::size_t(i)]),
                         QRegularExpression::escape(hundredthsText(p[QStringLiteral("reference")].toDouble())),
                         QRegularExpression::escape(
                             hundredthsText(p[QStringLiteral("errorFound")].toDouble())),
                         QRegularExpression::escape(hundredthsText(
                             before[i].toObject()[QStringLiteral("errorFound")].toDouble())),
                         QRegularExpression::escape(
                             hundredthsText(p[QStringLiteral("errorLeft")].toDouble()))),
                QRegularExpression::MultilineOption);
            QVERIFY2(line.match(text).hasMatch(), qPrintable(line.pattern() + "\n" + text));
        }
    }

    // The rack window's column: the last calibration of each station, its date and its
    // largest as-found error, from the records beside the report chosen in 校准….
    port.setPortOpen(true);
    RecordingNotifier notifier;
    RackWindow rack(engine, notifier, [](QWidget*, const QString&, const QString&) { return QString(); });
    rack.stationsEdit()->setText(QStringLiteral("1-3"));
    rack.periodBox()->setValue(0);
    // Creates the calibration dialog, which has to exist before a report can be chosen in it.
    rack.calibrate();
    QVERIFY(rack.calibrationDialog());
    rack.calibrationDialog()->chooseReport(reportFile);
    // The record file's name follows from the report's: the same folder and base name, with .jsonl
    // in place of .csv.
    QCOMPARE(rack.calibrationRecords(), records);
    rack.show();
    rack.start();
    QTableWidget* table = rack.table();
    // Waits until the last of the three stations has had a good reading, by which time the rows
    // are filled. The conditions stand in this order because the cell does not exist before the
    // row does.
    QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() == 3 && table->item(2, RackWindow::ColGood) &&
                                 table->item(2, RackWindow::ColGood)->text().toInt() >= 1,
                             kWaitMs);
    rack.stop();
    // Polling does not end at the call of stop() but when the request under way is done.
    QTRY_VERIFY_WITH_TIMEOUT(!rack.polling(), kWaitMs);
    for (int r = 0; r < 3; ++r) {
        const int station = table->item(r, RackWindow::ColStation)->text().toInt();
        const Sensor& aged = now[std::size_t(station - 1)];
        // The worst of the simulator's errors then (with the 校正值 held), and the record's.
        double worst = 0;
        // The largest by amount, with its sign kept, because the column shows the sign.
        for (double at : points) {
            const double e = simulatorError(aged, at) + held.at(station);
            worst = std::fabs(e) > std::fabs(worst) ? e : worst;
        }
        double recorded = 0;
        for (const QJsonValue& p : stationRow(second, station)[QStringLiteral("points")].toArray()) {
            const double e = p[QStringLiteral("errorFound")].toDouble();
            recorded = std::fabs(e) > std::fabs(recorded) ? e : recorded;
        }
        // The record's worst error is held against the simulator's first; only then is the cell
        // compared with the record, so a cell that merely repeats a wrong record would not pass.
        QVERIFY(std::fabs(recorded - worst) <= 0.03 + 0.005 + 1e-9);
        const QTableWidgetItem* cell = table->item(r, RackWindow::ColLastCalibration);
        QVERIFY(cell);
        // The date is read from the file by the test's own reader, in local time as the window
        // shows it.
        const QString date = lastDate(records, station);
        QCOMPARE(cell->text(), date + QLatin1Char(' ') + signedHundredthsText(recorded));
        QVERIFY(cell->toolTip().contains(unitId(station)));
        // The column holds its text whole.
        QVERIFY(table->columnWidth(RackWindow::ColLastCalibration) >=
                table->fontMetrics().horizontalAdvance(cell->text()));
    }

    // An edited record is refused, as report verify refuses it.
    QFile original(records);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray text = original.readAll();
    const qsizetype at = text.indexOf("\"station\":2");
    QVERIFY(at > 0);
    // The key with its quotes and colon is ten characters long, so this is the digit after it.
    // Swapping one digit for another leaves the line valid JSON of the same length, and only the
    // chain can tell that it was changed.
    text[at + 10] = '5';
    const QString edited = dir.filePath(QStringLiteral("edited.jsonl"));
    QFile out(edited);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text);
    // Closed so that the content is on disk before the tool reads it.
    out.close();
    const Told verify = runTool({"report", "verify", edited});
    QCOMPARE(verify.exitCode, 5);
    const Told refused = runTool({"report", "history", unitId(2), edited});
    QCOMPARE(refused.exitCode, 5);
    // The refusal quotes the finding of report verify word for word, so both commands have to
    // judge the file alike.
    QVERIFY2(refused.err.contains(cal::texts::kHistoryRefused.arg(verify.out.trimmed())),
             qPrintable(refused.err + verify.out));
    QVERIFY(!refused.out.contains(unitId(2)));
    // And a unit the record does not know.
    const Told unknown = runTool({"report", "history", QStringLiteral("QX-H-0009"), records});
    // Another code than the 5 of a changed file: the record itself is in order, it just has no
    // such unit.
    QCOMPARE(unknown.exitCode, 3);
    QVERIFY(unknown.err.contains(cal::texts::kHistoryUnknownUnit.arg(records, QStringLiteral("QX-H-0009"))));
}

void CalibrationTest::verbRefusesAnEditedRecord()
{
    // A record file beside the report whose first line was edited: calibrate writes nothing on
    // it and asks nothing of the line (the simulator hears no request).
    QTemporaryDir dir;
    CalibrationRow row;
    row.station = 1;
    row.unitId = QStringLiteral("QX-E-0001");
    const QDateTime when = QDateTime::currentDateTime();
    QByteArray text =
        chainLine(calibrationRecord(when, row, CalibrationOptions{}, UnitFacts{}), 1, chainStart(when));
    // Changed after the chain value was worked out, so the line no longer matches it. The new id
    // has the same length and the line stays readable.
    text.replace("QX-E-0001", "QX-E-0002");
    const QString records = dir.filePath(QStringLiteral("cal.jsonl"));
    {
        // The inner scope closes the file, and so writes it out, before the tool starts.
        QFile file(records);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Simulator sim({"--stations", "1", "--humidity", "50", "--no-drift", "--verbose"});
    QVERIFY(sim.ok());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX39M06_COM1"), sim.path());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(QX39M06_BIN),
               {"calibrate", "--stations", "1", "--reference", "50", "--samples", "2",
                "--interval", "0", "--report", dir.filePath(QStringLiteral("cal.csv"))});
    QVERIFY(tool.waitForFinished(kWaitMs));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 6);
    QVERIFY2(err.contains(texts::kJournalBroken.arg(
                 records, texts::kChainBroken.arg(1).arg(texts::kChainChanged))),
             qPrintable(err));
    QFile file(records);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
    // The prefix matches any request to station 1, reads as well as writes: the record is checked
    // before the line is used.
    QVERIFY(!sim.log().contains(QStringLiteral("<-  01 ")));
}

void CalibrationTest::rackColumnReadsOnlyAnIntactFile_data()
{
    QTest::addColumn<QString>("kind");
    // Whether the column has a text. Where it is false the cell has to stay empty; a file that
    // cannot be relied on counts the same as none.
    QTest::addColumn<bool>("shown");
    QTest::newRow("intact") << "intact" << true;
    QTest::newRow("a line edited") << "edited" << false;
    // A FIFO nobody writes to would hold the window if it were opened as a file.
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("none there") << "missing" << false;
}

void CalibrationTest::rackColumnReadsOnlyAnIntactFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, shown);
    TempSettings settings;
    QVERIFY(settings.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cal.jsonl"));
    // Station 2 calibrated at 20 and 80 %RH, found 0.42 and -0.61 off.
    CalibrationRow row;
    row.station = 2;
    row.unitId = QStringLiteral("QX-R-0002");
    for (const auto& [point, error] : {std::pair{20.0, 0.42}, std::pair{80.0, -0.61}}) {
        PointResult p;
        p.point = point;
        p.reference = point;
        // The reference equals the point, so the error as found is exactly the one given: 79.39
        // against 80 makes -0.61.
        p.found.mean = point + error;
        row.points.push_back(p);
    }
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-11-30T09:30:00.000+08:00"),
                                                 Qt::ISODateWithMs);
    QByteArray text =
        chainLine(calibrationRecord(when, row, CalibrationOptions{}, UnitFacts{}), 1, chainStart(when));
    // The chain value was made for the original id, so this one digit breaks it.
    if (kind == QLatin1String("edited"))
        text.replace("QX-R-0002", "QX-R-0003");
    if (kind == QLatin1String("fifo")) {
        // A named pipe takes the place of the record file. Opening one for reading waits until
        // somebody writes, so the test would hang here if the window did so.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind != QLatin1String("missing")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    FakeSerialPort port;
    port.setPortOpen(true);
    Engine engine(port);
    RecordingNotifier notifier;
    RackWindow rack(engine, notifier,
                    [](QWidget*, const QString&, const QString&) { return QString(); });
    rack.stationsEdit()->setText(QStringLiteral("1-3"));
    // Started and stopped at once: this lays out a row for each station, and the column needs no
    // answer from the line.
    rack.start();
    rack.stop();
    // Set after the rows exist, and compared below without running any events, so the column has
    // to be filled within this call.
    rack.setCalibrationRecords(path);
    QTableWidget* table = rack.table();
    QCOMPARE(table->rowCount(), 3);
    // -0.61 is larger by amount than +0.42 and is therefore the one shown; the date is the local
    // one, which may differ from the date in the record's own time zone.
    const QString expected =
        when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" -0.61");
    // Row 1 is station 2, the only one with a record. Its neighbours have to stay empty even when
    // the file is intact.
    QCOMPARE(table->item(1, RackWindow::ColLastCalibration)->text(),
             shown ? expected : QString());
    QCOMPARE(table->item(0, RackWindow::ColLastCalibration)->text(), QString());
    QCOMPARE(table->item(2, RackWindow::ColLastCalibration)->text(), QString());
    if (shown) {
        const QString tip = table->item(1, RackWindow::ColLastCalibration)->toolTip();
        // The cell has room for one error only; the tooltip gives both points and the unit.
        QVERIFY2(tip.contains(QStringLiteral("20 %RH +0.42，80 %RH -0.61")), qPrintable(tip));
        QVERIFY(tip.contains(row.unitId));
    }
}

// Provides main() with the application object that the dialogs and the event loop need. The moc
// file has to be included after it, because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(CalibrationTest)
#include "test_calibration.moc"
