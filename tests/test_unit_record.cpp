// The unit record a production line files: three units (the second failing, reworked and passing)
// through the verbs and through the row window with scanned ids; every field of each record held
// against what the simulator logged and holds, the set's hash computed here from the canonical
// rule on its own; the chain of the JSON Lines file broken by a changed, a removed and a moved
// line, each found by `report verify` with its line number; and the summary's figures.

#include "app/frm_main.h"
#include "app/status_line.h"
#include "app/tool_settings.h"
#include "commission/commission_texts.h"
#include "commission/commission_tools.h"
#include "commission/report_file.h"
#include "commission/unit_record.h"
#include "commission/unit_record_texts.h"
#include "csv_text.h"
#include "fake_serial_port.h"
#include "serial/qt_serial_port_control.h"
#include "sim_process.h"
#include "temp_settings.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace commission;

namespace {

constexpr int kWaitMs = 60000;

// The canonical rule, written out again here: the seven parameters in the set's order, one
// "name=value" line each, a value as the register shows it in the row's units.
QString referenceHash(const QStringList& values, int station)
{
    const QStringList names{"报警高值", "报警低值", "控制回差", "校正值",
                            "控制模式", "波特率"};
    QByteArray text;
    for (int i = 0; i < names.size(); ++i)
        text += (names[i] + "=" + values[i] + "\n").toUtf8();
    text += (QStringLiteral("设备地址=") + QString::number(station) + "\n").toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// A parameter file as someone may have written it by hand.
QByteArray setText(const QString& parameters, const QString& extra = {})
{
    return (QStringLiteral("{\"format\":\"qx39m06 parameter set\",\"version\":1,") + extra +
            QStringLiteral("\"parameters\":{") + parameters + QStringLiteral("}}"))
        .toUtf8();
}

// What the simulator logged (--verbose): the requests it heard and the replies it sent.
struct Heard {
    QList<QByteArray> requests;
    QList<QByteArray> replies;
};
Heard parseLog(const QByteArray& log)
{
    Heard heard;
    for (const QByteArray& line : log.split('\n')) {
        const bool request = line.startsWith("<- ");
        if ((!request && !line.startsWith("-> ")) || line.contains("bytes"))
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(3).simplified().replace(' ', ""));
        (request ? heard.requests : heard.replies) << bytes;
    }
    return heard;
}

// The parameter texts of the registers the last block read carried (registers 3 to 8, in the
// units the rows show), as the simulator sent them.
QStringList heldByLastRead(const Heard& heard)
{
    for (qsizetype i = heard.replies.size() - 1; i >= 0; --i) {
        const QByteArray& r = heard.replies[i];
        if (r.size() != 35 || r[1] != 0x03 || quint8(r[2]) != 30)
            continue;
        const auto reg = [&r](int n) {
            return quint16((quint8(r[3 + 2 * n]) << 8) | quint8(r[4 + 2 * n]));
        };
        const auto hundredths = [](int v) { return QString::number(v / 100.0, 'f', 2); };
        return {hundredths(reg(3)), hundredths(reg(4)), hundredths(reg(5)),
                hundredths(qint16(reg(6))), QString::number(reg(7)), QString::number(reg(8))};
    }
    return {};
}

struct Run {
    int code = -1;
    QString out;
    QString err;
    QDateTime before;
    QDateTime after;
};
Run runTool(const QStringList& arguments)
{
    Run run;
    run.before = QDateTime::currentDateTime();
    QProcess tool;
    tool.start(QStringLiteral(QX39M06_BIN), arguments);
    if (!tool.waitForFinished(120000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.after = QDateTime::currentDateTime();
    run.code = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromUtf8(tool.readAllStandardOutput());
    run.err = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// The JSON Lines file's lines, line ends kept.
QList<QByteArray> fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            lines << line + '\n';
    return lines;
}

QJsonObject objectOf(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object();
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Each line names the one before by the SHA-256 of its bytes, the first the file's start; each
// carries its number and its own hash, computed here over its bytes before `,"sha256":"`.
void checkChain(const QList<QByteArray>& lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject o = objectOf(lines[i]);
        QCOMPARE(o.value("seq").toInt(), i + 1);
        if (i == 0)
            QVERIFY2(o.value("prev").toString().startsWith("start 20"),
                     qPrintable(o.value("prev").toString()));
        else
            QCOMPARE(o.value("prev").toString().toLatin1(), sha256(lines[i - 1]));
        const qsizetype self = lines[i].lastIndexOf(",\"sha256\":\"");
        QVERIFY(self > 0);
        QCOMPARE(o.value("sha256").toString().toLatin1(), sha256(lines[i].left(self)));
    }
}

// The CSV's rows are the JSON lines' twins: each carries the chain's hash its line carries.
void checkCsvTwins(const QString& csvPath, const QList<QByteArray>& lines)
{
    const CsvText csv = readCsv(csvPath);
    QVERIFY(csv.opened);
    QCOMPARE(csv.lines.size(), lines.size() + 1);
    QCOMPARE(csv.lines[0], reportHeader());
    for (int i = 0; i < lines.size(); ++i) {
        const QJsonObject o = objectOf(lines[i]);
        const QStringList cells = csv.lines[i + 1].split(QLatin1Char(','));
        QCOMPARE(cells.last(), o.value("prev").toString());
        QCOMPARE(cells[1], QString::number(o.value("unit").toInt()));
        QCOMPARE(cells[13], o.value("unitId").toString());
        QCOMPARE(cells[14], o.value("operator").toString());
        QCOMPARE(cells[19], o.value("set").toObject().value("sha256").toString());
        const bool final = o.value("record").toString() == "result";
        QCOMPARE(cells[11], final ? o.value("result").toString() : texts::kReportStarted);
        if (final) {
            QCOMPARE(cells[22], QString::number(o.value("requests").toInt()));
            QCOMPARE(cells[23], QString::number(o.value("retries").toInt()));
        }
    }
}

// What a unit's final record must say, beside who ran it.
struct Expected {
    QString unitId;
    QString how;
    QString result;
    int retest = 0;
};

// A record against what happened to its unit: the simulator's log (requests, retries from the
// faults given, the values it sent back) and the run's own start and end.
void checkRecord(const QJsonObject& o, const Expected& e, const Heard& heard, int dropped,
                 const QDateTime& before, const QDateTime& after, const QString& operatorName,
                 const QString& bench, const QString& setFile, const QString& setHash)
{
    QCOMPARE(o.value("record").toString(), QStringLiteral("result"));
    QCOMPARE(o.value("unitId").toString(), e.unitId);
    QCOMPARE(o.value("operator").toString(), operatorName);
    QCOMPARE(o.value("bench").toString(), bench);
    QCOMPARE(o.value("tool").toString(), QStringLiteral("qx39m06 " QX39M06_VERSION));
    QCOMPARE(o.value("how").toString(), e.how);
    QCOMPARE(o.value("set").toObject().value("file").toString(), setFile);
    QCOMPARE(o.value("set").toObject().value("sha256").toString(), setHash);
    QCOMPARE(o.value("result").toString(), e.result);
    QCOMPARE(o.value("retest").toInt(), e.retest);
    QCOMPARE(o.value("deviceType").toString(), QStringLiteral("QX39M06V1.0"));
    QCOMPARE(o.value("station").toInt(), 1);
    QCOMPARE(o.value("baud").toInt(), 9600);
    // Every request the unit heard is one of its record's; a request heard again at once is a
    // retry (these sequences send nothing twice otherwise), at least one for each reply the unit
    // dropped (a busy machine may add one whose reply came too late).
    int repeats = 0;
    for (qsizetype i = 1; i < heard.requests.size(); ++i)
        repeats += heard.requests[i] == heard.requests[i - 1] ? 1 : 0;
    QVERIFY(repeats >= dropped);
    QCOMPARE(o.value("requests").toInt(), int(heard.requests.size()));
    QCOMPARE(o.value("retries").toInt(), repeats);
    const QJsonObject line = o.value("line").toObject();
    QCOMPARE(line.value("requests").toInt(), int(heard.requests.size()));
    QVERIFY(line.value("noReply").toInt() + line.value("late").toInt() >= dropped);
    // Each try but the last of a request went without a sound reply.
    QCOMPARE(line.value("good").toInt(), int(heard.requests.size()) - repeats);
    // What the unit holds, as it last sent its registers.
    const QStringList held = heldByLastRead(heard);
    QCOMPARE(held.size(), kRows);
    const QJsonArray rows = o.value("rows").toArray();
    QCOMPARE(rows.size(), kRows);
    for (int row = 0; row < kRows; ++row)
        QCOMPARE(rows[row].toObject().value("held").toString(), held[row]);
    // Its time: within the run, and no longer than it.
    const QDateTime started =
        QDateTime::fromString(o.value("started").toString(), Qt::ISODateWithMs);
    QVERIFY2(started.isValid(), qPrintable(o.value("started").toString()));
    QVERIFY(started >= before.addMSecs(-1));
    const qint64 duration = o.value("durationMs").toInteger();
    QVERIFY(duration > 0);
    QVERIFY(started.addMSecs(duration) <= after.addMSecs(1));
}

// The set every unit gets, as a file, and its values as the registers show them.
const QStringList kSetTexts{"70.00", "30.00", "2.00", "-0.50", "0", "9600"};

QString writeSet(const QTemporaryDir& dir, const QString& name)
{
    ParameterSet set;
    set.values = {70, 30, 2, -0.5, 0, 9600};
    const QString path = dir.filePath(name);
    return saveParameterFile(path, set).isEmpty() ? path : QString();
}

// The window, its status line and the tools on the simulator's line.
struct Live {
    std::unique_ptr<PeerProcess> sim;
    QtSerialPortControl port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<StatusLine> status;
    std::unique_ptr<CommissionTools> tools;

    explicit Live(const QStringList& simArguments)
        : sim(std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments))
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        status = std::make_unique<StatusLine>(*w, port, nullptr);
        tools = std::make_unique<CommissionTools>(*w, port, notifier, status.get());
        tools->engine().setMarginMs(1000);
    }
    ~Live()
    {
        tools.reset();
        status.reset();
        w.reset();
    }
    bool ok() const { return sim->ok() && port.portOpen(); }
    // What the unit on the line logged since it was connected.
    QByteArray log;
    Heard heard()
    {
        log += sim->takeStandardError();
        return parseLog(log);
    }
    void connectUnit(const QStringList& simArguments)
    {
        port.setPortOpen(false);
        sim = std::make_unique<PeerProcess>(QStringLiteral(QX39M06_SIM), simArguments);
        log.clear();
        port.setPortOpen(true);
    }
};

} // namespace

class UnitRecordTest : public QObject {
    Q_OBJECT
private slots:
    void init() { m_settings = std::make_unique<TempSettings>(); }
    void cleanup() { m_settings.reset(); }

    void setHashes_data();
    void setHashes();
    void typedTexts_data();
    void typedTexts();
    void spreadsheetCells_data();
    void spreadsheetCells();
    void chainFindsEdits_data();
    void chainFindsEdits();
    void summaryFigures();
    void twoBenchesOnOneReport();
    void refusedBeforeTheUnit_data();
    void refusedBeforeTheUnit();
    void editedRecordsAreNotContinued();
    void threeUnitsThroughTheVerbs();
    void threeUnitsScannedInTheRowWindow();

private:
    std::unique_ptr<TempSettings> m_settings;
};

// --- The set's fingerprint ---------------------------------------------------------------------

void UnitRecordTest::setHashes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<int>("station");
    const QString plain = "\"报警高值\":70,\"报警低值\":30,\"控制回差\":2,\"校正值\":-0.5,"
                          "\"控制模式\":0,\"波特率\":9600,\"设备地址\":1";
    QTest::newRow("as saved") << setText(plain) << kSetTexts << 1;
    QTest::newRow("other layout and order")
        << QByteArray("{\n  \"parameters\" : {\n    \"设备地址\": 1, \"波特率\": 9600,\n"
                      "    \"控制模式\": 0, \"校正值\": -0.50, \"控制回差\": 2.0,\n"
                      "    \"报警低值\": 3e1, \"报警高值\": 70.00 },\n"
                      "  \"version\": 1, \"format\": \"qx39m06 parameter set\"\n}\n")
        << kSetTexts << 1;
    QTest::newRow("saved elsewhere, another day")
        << setText(plain, "\"saved\":\"2026-03-01T08:00:00+08:00\",\"deviceType\":\"QX39M06V1.0\",")
        << kSetTexts << 1;
    QTest::newRow("one value edited")
        << setText("\"报警高值\":70.01,\"报警低值\":30,\"控制回差\":2,\"校正值\":-0.5,"
                   "\"控制模式\":0,\"波特率\":9600,\"设备地址\":1")
        << QStringList{"70.01", "30.00", "2.00", "-0.50", "0", "9600"} << 1;
    QTest::newRow("its station edited")
        << setText("\"报警高值\":70,\"报警低值\":30,\"控制回差\":2,\"校正值\":-0.5,"
                   "\"控制模式\":0,\"波特率\":9600,\"设备地址\":7")
        << kSetTexts << 7;
}

void UnitRecordTest::setHashes()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, values);
    QFETCH(int, station);
    const LoadedSet loaded = fromJson(file);
    QVERIFY2(loaded.set, qPrintable(loaded.error));
    QCOMPARE(setHash(*loaded.set), referenceHash(values, station));
    // Only the same set has the saved one's hash.
    const bool same = values == kSetTexts && station == 1;
    QCOMPARE(setHash(*loaded.set) == referenceHash(kSetTexts, 1), same);
}

// --- Typed and scanned texts -------------------------------------------------------------------

void UnitRecordTest::typedTexts_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("taken"); // empty with a refusal
    QTest::addColumn<bool>("refused");
    QTest::newRow("label") << "QX-2027-000123" << "QX-2027-000123" << false;
    QTest::newRow("blanks around") << "  SN 12 " << "SN 12" << false;
    QTest::newRow("chinese") << "张三" << "张三" << false;
    QTest::newRow("none") << "" << "" << false;
    QTest::newRow("a scanner's tab") << "SN\t12" << "" << true;
    QTest::newRow("escape") << "SN\x1b[2J" << "" << true;
    QTest::newRow("direction override") << QString("SN") + QChar(0x202E) + "21" << "" << true;
    QTest::newRow("line break inside") << "SN\n12" << "" << true;
    QTest::newRow("64") << QString(64, 'A') << QString(64, 'A') << false;
    QTest::newRow("65") << QString(65, 'A') << "" << true;
}

void UnitRecordTest::typedTexts()
{
    QFETCH(QString, typed);
    QFETCH(QString, taken);
    QFETCH(bool, refused);
    const CleanText clean = cleanText(typed);
    QCOMPARE(!clean.refusal.isEmpty(), refused);
    QCOMPARE(clean.text, taken);
}

void UnitRecordTest::spreadsheetCells_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "SN-1" << "SN-1";
    QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "'=HYPERLINK(\"x\")";
    QTest::newRow("plus") << "+1+2" << "'+1+2";
    QTest::newRow("minus") << "-2+3" << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("empty") << "" << "";
}

void UnitRecordTest::spreadsheetCells()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    QCOMPARE(spreadsheetSafe(text), cell);
    // In the report the cell is the safe one, CSV-quoted where it needs to be; the JSON record
    // keeps the text as it was given.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.csv");
    ReportFile report;
    QCOMPARE(report.open(path), QString());
    UnitFacts facts;
    facts.unitId = text;
    QCOMPARE(report.finish(ApplyReport{}, facts), QString());
    report.close();
    const CsvText csv = readCsv(path);
    QCOMPARE(csv.lines.size(), 2);
    const QString quoted = cell.contains('"') || cell.contains(',')
                               ? '"' + QString(cell).replace("\"", "\"\"") + '"'
                               : cell;
    QVERIFY2(csv.lines[1].contains("," + quoted + ","), qPrintable(csv.lines[1]));
    QCOMPARE(objectOf(fileLines(dir.filePath("r.jsonl")).value(0)).value("unitId").toString(),
             text);
}

// --- The chain ---------------------------------------------------------------------------------

void UnitRecordTest::chainFindsEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("line");    // 0: intact
    QTest::addColumn<QString>("problem");
    QTest::newRow("none") << "none" << 0 << QString();
    QTest::newRow("a value changed") << "change 3" << 3 << texts::kChainChanged;
    QTest::newRow("a line removed") << "remove 3" << 3 << texts::kChainRemoved.arg(3).arg(4);
    QTest::newRow("two lines removed")
        << "remove 3 4" << 3 << texts::kChainRemovedMany.arg(3).arg(4).arg(5);
    QTest::newRow("two lines swapped") << "swap 3" << 3 << texts::kChainMoved.arg(4).arg(3).arg(4);
    QTest::newRow("the first removed") << "remove 1" << 1 << texts::kChainRemoved.arg(1).arg(2);
    QTest::newRow("a line added at the end") << "append 2" << 7 << texts::kChainAdded.arg(2);
    QTest::newRow("changed and its hash made again")
        << "rehash 3" << 3 << texts::kChainChangedBefore.arg(4);
    QTest::newRow("its number changed") << "renumber 4" << 4 << texts::kChainNumberChanged.arg(9);
    QTest::newRow("the last one changed") << "change 6" << 6 << texts::kChainChanged;
    QTest::newRow("line ends made CRLF") << "crlf" << 1 << texts::kChainChanged;
    QTest::newRow("the end cut off") << "cut" << 6 << texts::kChainCut;
    QTest::newRow("a blank line") << "blank 2" << 3 << texts::kChainNotRecord;
}

void UnitRecordTest::chainFindsEdits()
{
    QFETCH(QString, edit);
    QFETCH(int, line);
    QFETCH(QString, problem);
    // Six lines as a report of three units writes them: "开始" and final line each.
    QTemporaryDir dir;
    const QString csv = dir.filePath("r.csv");
    {
        ReportFile report;
        QCOMPARE(report.open(csv), QString());
        for (int unit = 1; unit <= 3; ++unit) {
            UnitFacts facts;
            facts.unitId = QStringLiteral("SN-%1").arg(unit);
            QCOMPARE(report.begin(1, 9600, facts), QString());
            ApplyReport result;
            result.outcome = unit == 2 ? Outcome::Differs : Outcome::Done;
            QCOMPARE(report.finish(result, facts), QString());
        }
    }
    const QString path = dir.filePath("r.jsonl");
    QList<QByteArray> lines = fileLines(path);
    QCOMPARE(lines.size(), 6);
    checkChain(lines);

    const QStringList words = edit.split(' ');
    const int n = words.value(1).toInt();
    QByteArray text;
    if (words[0] == "change") {
        QVERIFY(lines[n - 1].contains("\"SN-"));
        lines[n - 1].replace("\"SN-", "\"SX-");
    } else if (words[0] == "remove") {
        lines.remove(n - 1, words.size() - 1);
    } else if (words[0] == "swap") {
        lines.swapItemsAt(n - 1, n);
    } else if (words[0] == "append") {
        lines << lines[n - 1];
    } else if (words[0] == "rehash" || words[0] == "renumber") {
        QJsonObject o = objectOf(lines[n - 1]);
        if (words[0] == "rehash")
            o.insert("unitId", "SN-X");
        else
            o.insert("seq", 9);
        // The line made again as the tool would write it, its own hash recomputed.
        o.remove("sha256");
        QByteArray body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        body.chop(1);
        lines[n - 1] = body + ",\"sha256\":\"" + sha256(body) + "\"}\n";
    } else if (words[0] == "blank") {
        lines.insert(n, "\n");
    }
    for (const QByteArray& l : lines)
        text += l;
    if (edit == "crlf")
        text.replace("\n", "\r\n");
    if (edit == "cut")
        text.chop(1);
    if (edit != "none") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    const Run verify = runTool({"report", "verify", path});
    QCOMPARE(verify.code, line == 0 ? 0 : 5);
    if (line == 0)
        QVERIFY2(verify.out.startsWith(QStringLiteral("完整：6 行，3 条结果记录")),
                 qPrintable(verify.out));
    else
        QCOMPARE(verify.out.trimmed(), texts::kChainBroken.arg(line).arg(problem));
    const Run json = runTool({"report", "verify", path, "--json"});
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(o.value("intact").toBool(), line == 0);
    QCOMPARE(o.value("brokenAt").toInt(), line);
    QCOMPARE(o.value("exitCode").toInt(), line == 0 ? 0 : 5);
    if (line == 0)
        QCOMPARE(o.value("lastSha256").toString().toLatin1(), sha256(fileLines(path).last()));
}

void UnitRecordTest::twoBenchesOnOneReport()
{
    // Two benches write to one report, their units in turn: one chain, each unit its number,
    // a retest seen across them.
    QTemporaryDir dir;
    const QString csv = dir.filePath("r.csv");
    ReportFile first;
    ReportFile second;
    QCOMPARE(first.open(csv), QString());
    QCOMPARE(second.open(csv), QString());
    UnitFacts a;
    a.unitId = "A";
    UnitFacts b;
    b.unitId = "B";
    ApplyReport failed;
    failed.outcome = Outcome::Differs;
    QCOMPARE(first.begin(1, 9600, a), QString());
    QCOMPARE(second.begin(1, 9600, b), QString());
    QCOMPARE(first.finish(failed, a), QString());
    QCOMPARE(second.finish(ApplyReport{}, b), QString());
    QCOMPARE(second.finish(ApplyReport{}, a), QString());
    first.close();
    second.close();
    const QList<QByteArray> lines = fileLines(dir.filePath("r.jsonl"));
    QCOMPARE(lines.size(), 5);
    checkChain(lines);
    QList<int> units;
    for (const QByteArray& line : lines)
        units << objectOf(line).value("unit").toInt();
    QCOMPARE(units, (QList<int>{1, 2, 1, 2, 3}));
    QCOMPARE(objectOf(lines[4]).value("retest").toInt(), 1);
    QCOMPARE(objectOf(lines[4]).value("previous").toObject().value("result").toString(),
             texts::kFail);
    QCOMPARE(runTool({"report", "verify", dir.filePath("r.jsonl")}).code, 0);
}

void UnitRecordTest::summaryFigures()
{
    // A: passed; B: failed, passed, failed again; C: failed, passed; D: passed; and E killed
    // after its "开始" line. Durations 1, 2, 3, ... seconds in the order of the tests.
    QTemporaryDir dir;
    const QString csv = dir.filePath("r.csv");
    const QList<QPair<QString, bool>> tests{{"A", true},  {"B", false}, {"C", false}, {"B", true},
                                            {"C", true},  {"D", true},  {"B", false}};
    {
        ReportFile report;
        QCOMPARE(report.open(csv), QString());
        qint64 ms = 0;
        for (const auto& [id, pass] : tests) {
            UnitFacts facts;
            facts.unitId = id;
            facts.durationMs = (ms += 1000);
            ApplyReport result;
            result.outcome = pass ? Outcome::Done : Outcome::Differs;
            QCOMPARE(report.finish(result, facts), QString());
        }
        UnitFacts killed;
        killed.unitId = "E";
        QCOMPARE(report.begin(1, 9600, killed), QString());
    }
    const Run run = runTool({"report", "summary", dir.filePath("r.jsonl"), "--json"});
    QCOMPARE(run.code, 0);
    const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
    const QJsonObject figures = o.value("run").toObject();
    QCOMPARE(figures.value("units").toInt(), 5);
    QCOMPARE(figures.value("passed").toInt(), 3);  // A, C, D
    QCOMPARE(figures.value("failed").toInt(), 2);  // B's last failed, E never finished
    QCOMPARE(figures.value("retested").toInt(), 2); // B, C
    QCOMPARE(figures.value("passedFirst").toInt(), 2); // A, D
    QCOMPARE(figures.value("firstPassYield").toDouble(), 2.0 / 5.0);
    QCOMPARE(figures.value("medianMs").toInteger(), 4000); // of 1 to 7 s
    const QJsonArray units = o.value("units").toArray();
    QCOMPARE(units.size(), 5);
    QCOMPARE(units[1].toObject().value("unit").toString(), "B");
    QCOMPARE(units[1].toObject().value("tests").toInt(), 3);
    QCOMPARE(units[1].toObject().value("result").toString(), texts::kFail);
    QCOMPARE(units[4].toObject().value("result").toString(), texts::kUnfinished);
    // The same in words.
    const Run words = runTool({"report", "summary", dir.filePath("r.jsonl")});
    QVERIFY2(words.out.contains(texts::kSummaryRun.arg(5).arg(3).arg(2).arg(2).arg("40.0", "4.000")),
             qPrintable(words.out));
}

// --- The verbs ---------------------------------------------------------------------------------

void UnitRecordTest::refusedBeforeTheUnit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("told");
    QTest::newRow("required, none") << QStringList{"--require-unit-id"} << texts::kNeedUnitId;
    QTest::newRow("required, blank")
        << QStringList{"--require-unit-id", "--unit-id", "  "} << texts::kNeedUnitId;
    QTest::newRow("a tab in the id")
        << QStringList{"--unit-id", "SN\t1"} << QStringLiteral("--unit-id：");
    QTest::newRow("a long operator")
        << QStringList{"--operator", QString(65, 'x')} << QStringLiteral("--operator：");
    QTest::newRow("a bench with a line break")
        << QStringList{"--bench", "B\n2"} << QStringLiteral("--bench：");
}

void UnitRecordTest::refusedBeforeTheUnit()
{
    QFETCH(QStringList, options);
    QFETCH(QString, told);
    QTemporaryDir dir;
    const QString setFile = writeSet(dir, "set.json");
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--verbose", "--no-drift"});
    QVERIFY(sim.ok());
    for (const QString& verb : QStringList{"apply", "verify"}) {
        const Run run = runTool(QStringList{verb, setFile, "--report", dir.filePath("r.csv"),
                                            "--margin=1000"} +
                                options);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(told), qPrintable(run.err));
    }
    // Nothing was asked of the unit, nothing reported.
    QCOMPARE(parseLog(sim.takeStandardError()).requests.size(), 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("r.csv")));
    QVERIFY(!QFileInfo::exists(dir.filePath("r.jsonl")));
}

void UnitRecordTest::editedRecordsAreNotContinued()
{
    // A record file someone edited is not written on: the unit is not touched.
    QTemporaryDir dir;
    const QString setFile = writeSet(dir, "set.json");
    const QString csv = dir.filePath("r.csv");
    {
        ReportFile report;
        QCOMPARE(report.open(csv), QString());
        ApplyReport result;
        QCOMPARE(report.finish(result, {}), QString());
        QCOMPARE(report.finish(result, {}), QString());
    }
    QList<QByteArray> lines = fileLines(dir.filePath("r.jsonl"));
    lines[0].replace("合格", "不合格");
    {
        QFile f(dir.filePath("r.jsonl"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join());
    }
    const qint64 csvSize = QFileInfo(csv).size();
    PeerProcess sim(QStringLiteral(QX39M06_SIM), {"--verbose", "--no-drift"});
    QVERIFY(sim.ok());
    const Run run = runTool({"apply", setFile, "--report", csv, "--margin=1000"});
    QCOMPARE(run.code, 6);
    QVERIFY2(run.err.contains(texts::kJournalBroken.arg(
                 dir.filePath("r.jsonl"), texts::kChainBroken.arg(1).arg(texts::kChainChanged))),
             qPrintable(run.err));
    QCOMPARE(parseLog(sim.takeStandardError()).requests.size(), 0);
    QCOMPARE(QFileInfo(csv).size(), csvSize);
}

void UnitRecordTest::threeUnitsThroughTheVerbs()
{
    QTemporaryDir dir;
    const QString setFile = writeSet(dir, "line-a.json");
    QVERIFY(!setFile.isEmpty());
    const QString csv = dir.filePath("units.csv");
    const QString journal = dir.filePath("units.jsonl");
    const QString hash = referenceHash(kSetTexts, 1);

    struct Step {
        Expected expected;
        QString verb;
        QStringList sim;
        int dropped; // replies the unit drops, each tried again
    };
    const QList<Step> steps{
        // A passes, on a line that loses the echo of its first write.
        {{"QX-A001", "apply", texts::kPass, 0},
         "apply",
         {"--fault", "drop", "--fault-count", "1", "--fault-function", "6"},
         1},
        // B keeps its old 报警高值 whatever is written: it fails.
        {{"QX-B002", "apply", texts::kFail, 0}, "apply", {"--stuck-write", "0"}, 0},
        // Reworked: its registers now hold the set, and a verify passes it.
        {{"QX-B002", "verify", texts::kPass, 1},
         "verify",
         {"--set", "3=7000", "--set", "4=3000", "--set", "5=200", "--set", "6=65486", "--set",
          "7=0"},
         0},
        // C passes.
        {{"QX-C003", "apply", texts::kPass, 0}, "apply", {}, 0},
    };
    QList<QDateTime> befores, afters;
    QList<Heard> heards;
    for (const Step& step : steps) {
        PeerProcess sim(QStringLiteral(QX39M06_SIM), QStringList{"--verbose", "--no-drift"} + step.sim);
        QVERIFY(sim.ok());
        const Run run = runTool({step.verb, setFile, "--report", csv, "--unit-id",
                                 step.expected.unitId, "--operator", "李工", "--bench", "工位 3",
                                 "--require-unit-id", "--margin=1000", "--json"});
        QCOMPARE(run.code, step.expected.result == texts::kPass ? 0 : 5);
        befores << run.before;
        afters << run.after;
        // Every reply it sent is logged by the time the tool has ended.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT(
            (log += sim.takeStandardError(), !parseLog(log).requests.isEmpty() &&
                                                  parseLog(log).replies.size() + step.dropped ==
                                                      parseLog(log).requests.size()),
            kWaitMs);
        heards << parseLog(log);
        // The verb's own object carries the same record.
        const QJsonObject object = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(object.value("record").toObject().value("unitId").toString(),
                 step.expected.unitId);
        QCOMPARE(object.value("report").toObject().value("records").toString(), journal);
    }

    const QList<QByteArray> lines = fileLines(journal);
    // "开始" and final line for each apply, the final line alone for the verify.
    QCOMPARE(lines.size(), 7);
    checkChain(lines);
    checkCsvTwins(csv, lines);
    const QList<int> finals{1, 3, 4, 6};
    QList<QJsonObject> records;
    for (int i = 0; i < steps.size(); ++i) {
        const QJsonObject o = objectOf(lines[finals[i]]);
        records << o;
        checkRecord(o, steps[i].expected, heards[i], steps[i].dropped, befores[i], afters[i],
                    "李工", "工位 3", setFile, hash);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(o.value("unit").toInt(), i + 1);
        if (steps[i].verb == "apply") {
            const QJsonObject start = objectOf(lines[finals[i] - 1]);
            QCOMPARE(start.value("record").toString(), QStringLiteral("start"));
            QCOMPARE(start.value("unit").toInt(), i + 1);
            QCOMPARE(start.value("unitId").toString(), steps[i].expected.unitId);
        }
    }
    // B's record after the rework names its first test.
    QCOMPARE(records[2].value("previous").toObject().value("time").toString(),
             records[1].value("time").toString());
    QCOMPARE(records[2].value("previous").toObject().value("result").toString(), texts::kFail);
    QVERIFY(records[1].value("reason").toString().contains(texts::kReadBackDiffers.arg("80.00", "70.00")));
    const CsvText table = readCsv(csv);
    QCOMPARE(table.lines[5].split(',')[25], texts::kRetest.arg(1));
    QCOMPARE(table.lines[5].split(',')[27], texts::kFail);

    // Intact, and each edit found at its line.
    QCOMPARE(runTool({"report", "verify", journal}).code, 0);
    const Run summary = runTool({"report", "summary", journal, "--json"});
    QCOMPARE(summary.code, 0);
    const QJsonObject figures = QJsonDocument::fromJson(summary.out.toUtf8()).object().value("run").toObject();
    QCOMPARE(figures.value("units").toInt(), 3);
    QCOMPARE(figures.value("passed").toInt(), 3);
    QCOMPARE(figures.value("failed").toInt(), 0);
    QCOMPARE(figures.value("retested").toInt(), 1);
    QCOMPARE(figures.value("passedFirst").toInt(), 2);
    QCOMPARE(figures.value("firstPassYield").toDouble(), 2.0 / 3.0);
    std::vector<qint64> durations;
    for (const QJsonObject& o : records)
        durations.push_back(o.value("durationMs").toInteger());
    std::sort(durations.begin(), durations.end());
    QCOMPARE(figures.value("medianMs").toInteger(), (durations[1] + durations[2]) / 2);

    const auto edited = [&](const QList<QByteArray>& changed) {
        const QString copy = dir.filePath("edited.jsonl");
        QFile f(copy);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(changed.join());
        f.close();
        return runTool({"report", "verify", copy});
    };
    // B's failure hidden three ways: its value changed, its line removed, its line put after
    // the rework.
    QList<QByteArray> changed = lines;
    QVERIFY(changed[3].contains("\"held\":\"80.00\""));
    changed[3].replace("\"held\":\"80.00\"", "\"held\":\"70.00\"");
    Run run = edited(changed);
    QCOMPARE(run.code, 5);
    QCOMPARE(run.out.trimmed(), texts::kChainBroken.arg(4).arg(texts::kChainChanged));
    QList<QByteArray> removed = lines;
    removed.removeAt(3);
    run = edited(removed);
    QCOMPARE(run.code, 5);
    QCOMPARE(run.out.trimmed(),
             texts::kChainBroken.arg(4).arg(texts::kChainRemoved.arg(4).arg(5)));
    QList<QByteArray> moved = lines;
    moved.move(3, 4);
    run = edited(moved);
    QCOMPARE(run.code, 5);
    QCOMPARE(run.out.trimmed(),
             texts::kChainBroken.arg(4).arg(texts::kChainMoved.arg(5).arg(4).arg(5)));
}

// --- The row window ----------------------------------------------------------------------------

void UnitRecordTest::threeUnitsScannedInTheRowWindow()
{
    QTemporaryDir dir;
    const QString setFile = writeSet(dir, "line-b.json");
    const QString csv = dir.filePath("row.csv");
    const QString journal = dir.filePath("row.jsonl");

    Live live({"--verbose", "--no-drift"});
    QVERIFY(live.ok());
    live.tools->rowAction()->trigger();
    RowWindow* row = live.tools->rowWindow();
    QVERIFY(row && row->isVisible());
    QVERIFY(row->chooseSet(setFile));
    row->chooseReport(csv);
    row->operatorBox()->setText(QStringLiteral("王五"));
    row->requireUnitIdBox()->setChecked(true);
    // Kept for the next session.
    QCOMPARE(toolSettings().value("commission/operator").toString(), QStringLiteral("王五"));
    QCOMPARE(toolSettings().value("commission/requireUnitId").toBool(), true);

    // Without a code, a unit does not start.
    QTest::keyClick(row->unitIdBox(), Qt::Key_Return);
    QCOMPARE(live.notifier.texts().value(0), texts::kRowNeedUnitId);
    QVERIFY(!live.tools->engine().busy());

    struct Step {
        QString code;
        QStringList sim; // the unit connected before it is scanned; empty: the one on the line
        QString result;
        int retest;
    };
    const QList<Step> steps{
        {"RW-001", {}, texts::kPass, 0},
        {"RW-002", {"--verbose", "--no-drift", "--stuck-write", "0"}, texts::kFail, 0},
        // Reworked: its 报警高值 changed to the set's before it comes back.
        {"RW-002", {"--verbose", "--no-drift", "--set", "3=7000"}, texts::kPass, 1},
        {"RW-003", {"--verbose", "--no-drift"}, texts::kPass, 0},
    };
    QList<Heard> heards;
    QList<QDateTime> befores, afters;
    for (int i = 0; i < steps.size(); ++i) {
        if (!steps[i].sim.isEmpty())
            live.connectUnit(steps[i].sim);
        QVERIFY(live.ok());
        befores << QDateTime::currentDateTime();
        // The scanner types the label and Return.
        QTest::keyClicks(row->unitIdBox(), steps[i].code);
        QTest::keyClick(row->unitIdBox(), Qt::Key_Return);
        QVERIFY(live.tools->engine().busy());
        QCOMPARE(row->unitIdBox()->text(), QString()); // ready for the next label
        QTRY_COMPARE_WITH_TIMEOUT(row->passed() + row->failed(), i + 1, kWaitMs);
        afters << QDateTime::currentDateTime();
        QTRY_VERIFY_WITH_TIMEOUT(!live.heard().requests.isEmpty() &&
                                     live.heard().replies.size() == live.heard().requests.size(),
                                 kWaitMs);
        heards << live.heard();
        QVERIFY2(row->log()->item(i)->text().contains(texts::kRowUnitLine.arg(steps[i].code)),
                 qPrintable(row->log()->item(i)->text()));
    }
    QCOMPARE(row->passed(), 3);
    QCOMPARE(row->failed(), 1);
    QVERIFY(row->log()->item(2)->text().contains(texts::kRetest.arg(1)));

    const QList<QByteArray> lines = fileLines(journal);
    QCOMPARE(lines.size(), 8);
    checkChain(lines);
    checkCsvTwins(csv, lines);
    QList<QJsonObject> records;
    for (int i = 0; i < steps.size(); ++i) {
        const QJsonObject o = objectOf(lines[2 * i + 1]);
        records << o;
        checkRecord(o, {steps[i].code, "row", steps[i].result, steps[i].retest}, heards[i], 0,
                    befores[i], afters[i], "王五", benchName(), setFile,
                    referenceHash(kSetTexts, 1));
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(records[2].value("previous").toObject().value("time").toString(),
             records[1].value("time").toString());
    QCOMPARE(records[2].value("previous").toObject().value("result").toString(), texts::kFail);

    const Run summary = runTool({"report", "summary", journal, "--json"});
    QCOMPARE(summary.code, 0);
    const QJsonObject figures =
        QJsonDocument::fromJson(summary.out.toUtf8()).object().value("run").toObject();
    QCOMPARE(figures.value("units").toInt(), 3);
    QCOMPARE(figures.value("passed").toInt(), 3);
    QCOMPARE(figures.value("retested").toInt(), 1);
    QCOMPARE(figures.value("firstPassYield").toDouble(), 2.0 / 3.0);
}

QTEST_MAIN(UnitRecordTest)
#include "test_unit_record.moc"
