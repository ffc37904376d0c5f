/*
 * Turns a command line into one engine run and an exit code. runVerb picks the verb; find, read
 * and applyOrVerify each read their options, open the port, connect the engine's signals to
 * printed lines and start one engine operation. The operation's finished signal fills a local
 * variable, and from it come the last lines, the JSON object and the exit code. The handlers have
 * to be connected before the operation starts, because it can end inside the call that starts it.
 * What can be checked without the unit, such as options and files, is checked before the port is
 * opened.
 */
#include "command_verbs.h"

#include "app/verb_list.h"
#include "rack_verbs.h"
#include "report_file.h"
#include "report_verbs.h"
#include "serial/port_rules.h"
#include "unit_record_texts.h"
#include "unit_watch.h"
#include "verb_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

namespace commission {

using namespace verbs;

namespace {

// Builds one line such as "控制模式 1，…" by turning each value into its register form and that into
// text, so the line shows a value as the unit holds it. The loop runs in row order, and so does
// the line.
QString parameterLine(const ParameterSet& set)
{
    QStringList parts;
    for (int row = 0; row < kRows; ++row)
        parts << rowName(row) + QLatin1Char(' ') +
                     rowText(row, *rowRegister(row, set.values[row]).value);
    return parts.join(QStringLiteral("，"));
}

// What a write became, for the line printed as it is answered: confirmed, refused (or found not
// taken), or not known.
QString writeWords(const RowReport& row)
{
    switch (row.write) {
    case WriteState::Confirmed:
        return texts::kTick + QLatin1Char(' ') + texts::kWrittenState;
    case WriteState::Unconfirmed:
        return texts::kCross + QLatin1Char(' ') + row.reason;
    // Both leave the switch for the shared ending below, which says that the row was not written
    // and why.
    case WriteState::Refused:
    case WriteState::NotSent:
        break;
    }
    // Some reasons already start with 未写入, and those are printed as they stand. Thus 控制器拒绝 becomes
    // "✗ 未写入：控制器拒绝", while "未写入（无应答，读回仍为原值）" gets just the cross and does not say 未写入 twice.
    return texts::kCross + QLatin1Char(' ') +
           (row.reason.startsWith(texts::kNotWritten)
                ? row.reason
                : texts::kNotWritten + QStringLiteral("：") + row.reason);
}

// The write states as fixed English words for the JSON, where a script compares them. They are
// kept apart from the Chinese texts, so rewording a printed line does not change them.
QString writeStateName(WriteState state)
{
    switch (state) {
    case WriteState::Confirmed:
        return QStringLiteral("confirmed");
    case WriteState::Refused:
        return QStringLiteral("not written");
    case WriteState::Unconfirmed:
        return QStringLiteral("unknown");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case WriteState::NotSent:
        break;
    }
    return QStringLiteral("not sent");
}

// Makes the JSON part that apply and verify share. Station and baud come from the result and not
// from the command line, so after an address change they tell where the unit was at the end.
QJsonObject jsonRows(const ApplyReport& result, bool writeBaud, bool verifyOnly)
{
    QJsonArray rows;
    for (const RowReport& row : result.rows) {
        // An apply without --write-baud leaves the baud row alone, so that row is neither a pass
        // nor a failure. In verify the row is compared like the others.
        const bool notAsked = row.row == BaudRate && !writeBaud && !verifyOnly;
        // The order of the tests decides: a row not asked for comes first, then a passed one. A
        // row that did not pass is "differs" if it was written and "failed" if it was not.
        QString verdict = notAsked      ? QStringLiteral("not written")
                          : row.passed  ? QStringLiteral("equal")
                          : row.written ? QStringLiteral("differs")
                                        : QStringLiteral("failed");
        // A skipped row was not written, so the chain above calls it "failed" even when the unit
        // did answer with another value. With 80 in the set and 75 read back it becomes "differs".
        // This also replaces "not written" on a baud row that was skipped and read back
        // differently.
        if (!row.passed && row.skipped && row.readBack && *row.readBack != row.value)
            verdict = QStringLiteral("differs");
        // Numbers pass through rowText first, so the JSON carries the same figure as the printed
        // line. A row that was not read back has null in readBack, which a script can tell from a
        // value of 0.
        rows.append(
            QJsonObject{{QStringLiteral("name"), rowName(row.row)},
                        {QStringLiteral("value"), jsonNumber(rowText(row.row, row.value))},
                        {QStringLiteral("readBack"),
                         row.readBack ? jsonNumber(rowText(row.row, *row.readBack)) : QJsonValue()},
                        {QStringLiteral("written"), row.written},
                        {QStringLiteral("write"), writeStateName(row.write)},
                        {QStringLiteral("verdict"), verdict},
                        {QStringLiteral("reason"), row.reason}});
    }
    return QJsonObject{{QStringLiteral("rows"), rows},
                       {QStringLiteral("station"), result.station},
                       {QStringLiteral("baud"), result.baud},
                       {QStringLiteral("deviceType"), result.deviceType},
                       {QStringLiteral("typeNote"), result.typeNote}};
}

// --- find -------------------------------------------------------------------------------------

int find(const QStringList& arguments)
{
    // Units are printed from the unitFound handler while the search is still running; findFinished
    // supplies just the outcome. With --json and --all the output is therefore one object per
    // unit, and one more at the end if the outcome is not Done.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "find：用读地址在每个波特率下查找控制器（先试 --baud 给出的，然后依次 9600、19200、"
            "38400、4800、2400），每找到一台打印"
            "一行“找到：RATE 波特，站号 N，……”。找到第一台即停止（--all 则继续）。"
            "进度每秒一次打印到标准错误输出。") +
        app::exitCodesText(QStringLiteral("find")));
    Common c;
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("读地址无应答时，逐个站号读取寄存器 0；每站只等应答的线路时间加 50 ms，"
                       "5 个波特率的 247 个站号共约 1.5 分钟。"));
    // The default goes through the same check as a typed range, so it has to stay within the
    // limits tested below.
    const QCommandLineOption stations(QStringLiteral("stations"),
                                      QStringLiteral("--scan 读取的站号范围（默认 1-247）。"),
                                      QStringLiteral("FIRST-LAST"), QStringLiteral("1-247"));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("找到一台后继续查找全部波特率与站号。"));
    parser.addPositionalArgument(QStringLiteral("find"), QStringLiteral("查找控制器。"));
    parser.addOptions({c.port, c.baud, c.margin, c.timeout, c.networkAllowance, c.retries, c.json,
                       c.stats, scan, stations, all});
    // When parse returns false the run ends there, and the exit code is the one it left in this
    // variable.
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    // The last argument of readLine is false because find does not offer --station; read and
    // apply, which do, pass true.
    Line line;
    if (const auto bad = readLine(parser, c, line, false))
        return *bad;
    if (const auto bad = readRetries(parser, c, line))
        return *bad;
    // "1-16" gives two parts and "5" gives one. A third part, as in "1-2-3", is refused below by
    // the size test.
    const QStringList range = parser.value(stations).split(QLatin1Char('-'));
    const std::optional<int> first = intIn(range.value(0), kLowestStation, kHighestScanStation);
    // With a single number the first part is used again, so "5" means stations 5 to 5.
    const std::optional<int> last =
        intIn(range.value(range.size() > 1 ? 1 : 0), kLowestStation, kHighestScanStation);
    // Both numbers are known to be present before they are compared. A range that runs backwards,
    // such as "16-1", is refused.
    if (!first || !last || *last < *first || range.size() > 2)
        return badOption(QStringLiteral("stations"), texts::kRuleOptionStations,
                         parser.value(stations));
    // The verb itself is positional argument 0, so a second one is a word that find has no use
    // for.
    if (parser.positionalArguments().size() > 1) {
        complain(texts::kLineTooMany.arg(parser.positionalArguments().at(1)));
        return kExitUsage;
    }

    // Set up before the port is opened, so that a stop arriving while opening takes time, as with
    // a network connection, is already noticed.
    StopSignals stopSignals;
    QtSerialPortControl port;
    // If the opening failed and a stop was asked for as well, the run counts as stopped and not as
    // a port that would not open.
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return stopSignals.stopped() ? int(kExitStopped) : *failed;
    // Declared after the port it works on, so it is destroyed before it.
    Engine engine(port);
    // Not used again by name: it does its work through its lifetime. It holds to the engine and
    // the port, so it has to be declared after both and goes before them.
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    engine.setTimeout(line.timeout);
    engine.setRetries(line.retries);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    FindOptions options;
    // The rate given on the command line leads the list. For a network port the whole list is
    // replaced by that one rate below.
    options.rates = FindOptions::ratesFrom(line.baud);
    if (port.isNetwork()) {
        // The device server's line runs at the rate it was set to: only stations are tried.
        say(texts::kLineNetworkFind.arg(line.baud));
        options.rates = {line.baud};
    }
    options.scanStations = parser.isSet(scan);
    options.firstStation = *first;
    options.lastStation = *last;
    options.stopAtFirst = !parser.isSet(all);

    const bool json = parser.isSet(c.json);
    // The object of a found unit carries the code for success whatever the search ends with, since
    // it speaks of this unit and not of the run. The run's own outcome comes later.
    QObject::connect(&engine, &Engine::unitFound, [json](const FoundUnit& unit) {
        // Humidity and type go in with one call of arg, so a percent sign in the type that the
        // unit reports is not taken for a placeholder.
        say(texts::kLineFound.arg(unit.baud)
                .arg(unit.station)
                .arg(orUnknown(unit.humidity), orUnknown(unit.deviceType)));
        if (json)
            printJson(merged(jsonEnd(QStringLiteral("find"), kExitDone, QString()),
                             QJsonObject{{QStringLiteral("baud"), unit.baud},
                                         {QStringLiteral("station"), unit.station},
                                         {QStringLiteral("humidity"), jsonNumber(unit.humidity)},
                                         {QStringLiteral("deviceType"), unit.deviceType}}));
    });
    // What is being tried, on standard error once a second: a scan at 2400 baud takes minutes.
    QString step;
    QElapsedTimer since;
    since.start();
    QObject::connect(&engine, &Engine::progress,
                     [&step, &stopSignals](int, int, const QString& now) {
                         // After a stop the last step stays as it was: one begun later no longer
                         // goes out to the line.
                         if (!stopSignals.stopped())
                             step = now;
                     });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&step, &since] {
        // Empty until the engine has reported its first step, so there is nothing to tell yet.
        if (step.isEmpty())
            return;
        // The division drops the fraction, so 12700 ms prints as 12 秒. The UTF-8 bytes are a
        // temporary that lives to the end of the whole statement, which covers the fputs call.
        std::fputs((texts::kLineStep.arg(step) +
                    QStringLiteral("（%1 秒）").arg(since.elapsed() / 1000) + QLatin1Char('\n'))
                       .toUtf8()
                       .constData(),
                   stderr);
        std::fflush(stderr);
    });
    // The timer fires while events are being processed, so its lines appear during the wait below.
    ticker.start(1000);
    // This value stands if findFinished never arrives; the run then ends as one that found
    // nothing.
    Outcome outcome = Outcome::NoReply;
    // The list of units is ignored here because each one was already printed when it was found.
    QObject::connect(&engine, &Engine::findFinished,
                     [&outcome](Outcome o, const std::vector<FoundUnit>&) { outcome = o; });
    // A stop that came during the setup ends the run here, before a first request goes out.
    if (stopSignals.stopped())
        return kExitStopped;
    engine.find(options);
    // The search can be over when find returns. Waiting then would be for a signal that has
    // already been sent.
    if (engine.busy())
        waitFor(engine, &Engine::findFinished);
    // Stopped before the outcome is printed, so that no progress line follows it.
    ticker.stop();
    code = exitCodeOf(outcome);
    if (outcome == Outcome::NoReply)
        say(texts::kNothingFound);
    // After a Done the objects of the units found have already been printed. Otherwise this one
    // closes the output: a stop during --all gives the units found so far and then an object with
    // the stop.
    if (json && outcome != Outcome::Done)
        printJson(jsonEnd(QStringLiteral("find"), code, Engine::outcomeText(outcome)));
    return code;
}

// --- read -------------------------------------------------------------------------------------

int read(const QStringList& arguments)
{
    // One engine read fills the report, and whether it holds a set decides the rest. Without a set
    // the reason is printed and the run ends; with one the values are printed, saved if asked, and
    // repeated in the JSON.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("read：读取控制器的参数（一次寄存器读取）与设备信息，打印出来，"
                       "并可保存为参数文件。") +
        app::exitCodesText(QStringLiteral("read")));
    Common c;
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("把参数写入此 JSON 文件（普通文件或新文件名）。"),
                                  QStringLiteral("FILE.json"));
    parser.addPositionalArgument(QStringLiteral("read"), QStringLiteral("读取控制器的参数。"));
    parser.addOptions({c.port, c.baud, c.station, c.margin, c.timeout, c.networkAllowance,
                       c.retries, c.json, c.stats, save});
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    Line line;
    if (const auto bad = readLine(parser, c, line, true))
        return *bad;
    if (const auto bad = readRetries(parser, c, line))
        return *bad;
    // --save was given but names nothing, as a script does when its variable is empty. It is
    // refused and not treated as if the option were absent.
    if (parser.isSet(save) && parser.value(save).isEmpty())
        return badOption(QStringLiteral("save"), texts::kRuleOptionFile, QString());
    if (parser.positionalArguments().size() > 1) {
        complain(texts::kLineTooMany.arg(parser.positionalArguments().at(1)));
        return kExitUsage;
    }
    const bool json = parser.isSet(c.json);
    // A file that cannot take the set is found out before the unit is asked anything.
    if (parser.isSet(save)) {
        // Checked early to spare the unit a useless read. The save further down still has its own
        // error, as the disk or folder can change in between.
        if (const QString error = checkParameterTarget(parser.value(save)); !error.isEmpty()) {
            complain(error);
            if (json)
                printJson(jsonEnd(QStringLiteral("read"), kExitBadFile, error));
            return kExitBadFile;
        }
    }

    StopSignals stopSignals;
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return stopSignals.stopped() ? int(kExitStopped) : *failed;
    Engine engine(port);
    // Takes the engine and the port by reference, so it is declared after both, as in find.
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    engine.setTimeout(line.timeout);
    engine.setRetries(line.retries);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    // After a stop nothing more goes out: a step begun then ("写入 控制模式 = 1") never reaches
    // the unit, and is not told as if it did.
    QObject::connect(&engine, &Engine::progress, [&stopSignals](int, int, const QString& step) {
        if (!step.isEmpty() && !stopSignals.stopped())
            say(texts::kLineStep.arg(step));
    });
    ReadReport report;
    QObject::connect(&engine, &Engine::readFinished,
                     [&report](const ReadReport& r) { report = r; });
    if (stopSignals.stopped())
        return kExitStopped;
    engine.read(line.station);
    // Waits just if the read is still running; one that ended inside the call has already filled
    // the report.
    if (engine.busy())
        waitFor(engine, &Engine::readFinished);
    if (!report.set) {
        // A connection reset or closed under the read is told as such, not as a closed port.
        if (const QString end = lineEndText(port, report.outcome); !end.isEmpty()) {
            // Reason and outcome are replaced together, so that the printed line, the JSON and the
            // exit code tell the same cause.
            report.reason = end;
            report.outcome = Outcome::PortClosed;
        }
        say(texts::kLineReadFailed.arg(line.station).arg(line.baud).arg(report.reason));
        code = exitCodeOf(report.outcome);
        if (json)
            printJson(jsonEnd(QStringLiteral("read"), code, report.reason));
        return code;
    }
    say(texts::kLineRead.arg(line.station)
            .arg(line.baud)
            .arg(report.humidity, orUnknown(report.set->deviceType)));
    if (!report.typeNote.isEmpty())
        say(report.typeNote);
    say(texts::kLineParameters.arg(parameterLine(*report.set)));
    // Stays empty when --save is not given, which makes the exit code below a success.
    QString error;
    if (parser.isSet(save)) {
        error = saveParameterFile(parser.value(save), *report.set);
        if (error.isEmpty())
            say(texts::kSaved.arg(parser.value(save)));
        else
            complain(error);
    }
    // The values were read, so a failed save does not hide them: they are still printed and still
    // in the JSON, next to the error and the bad-file code.
    code = error.isEmpty() ? kExitDone : kExitBadFile;
    if (json) {
        QJsonArray rows;
        for (int row = 0; row < kRows; ++row)
            rows.append(QJsonObject{
                {QStringLiteral("name"), rowName(row)},
                {QStringLiteral("value"),
                 jsonNumber(rowText(row, *rowRegister(row, report.set->values[row]).value))}});
        printJson(merged(jsonEnd(QStringLiteral("read"), code, error),
                         QJsonObject{{QStringLiteral("station"), line.station},
                                     {QStringLiteral("baud"), line.baud},
                                     {QStringLiteral("humidity"), jsonNumber(report.humidity)},
                                     {QStringLiteral("deviceType"), report.set->deviceType},
                                     {QStringLiteral("rows"), rows}}));
    }
    return code;
}

// --- apply and verify -------------------------------------------------------------------------

int applyOrVerify(const QStringList& arguments, bool verifyOnly)
{
    // One path serves both verbs. verify lacks the options that write, runs the engine in
    // VerifyOnly mode and prints a comparison per row; apply also reports each write as it is
    // answered. Checks, report file, JSON and exit codes are shared, so a change here touches
    // both.
    const QString verb = verifyOnly ? QStringLiteral("verify") : QStringLiteral("apply");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        (verifyOnly
             ? QStringLiteral(
                   "verify：读取控制器的参数并与参数文件逐行比较（文件值、设备值、是否一致），"
                   "不写入任何参数。全部一致时退出码为 0，有不一致时为 5。")
             : QStringLiteral("apply：把参数文件的值逐个写入控制器并读回，每行打印 ✓ 或 ✗ 及原因；"
                              "波特率最后写入，且仅在 --write-baud 时写入。每一步随做随打印；"
                              "报告在首次写入前为该台写一行“开始”，结束后写最终一行。")) +
        app::exitCodesText(verb));
    Common c;
    const QCommandLineOption newStation(QStringLiteral("new-station"),
                                        QStringLiteral("先把控制器的设备地址改为 N（1 到 250）。"),
                                        QStringLiteral("N"));
    const QCommandLineOption writeBaud(
        QStringLiteral("write-baud"),
        QStringLiteral("最后也写入文件中的波特率，线路随之改用该速率。"));
    const QCommandLineOption onlyDiffering(
        QStringLiteral("only-differing"),
        QStringLiteral("先读取设备，只写入不一致的行，然后读回每一行。"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral(
            "把该台追加到 CSV 报告（时间、序号、设备类型、站号、波特率、读回的各参数、"
            "合格与否及原因，以及编号、操作员、工位、软件版本、参数集及其 SHA-256、"
            "用时、请求与重试数、线路状态、复测）：apply 在首次写入前写一行“开始”，结束后"
            "一行最终结果（verify 只写最终一行）；同样的记录逐行链接写入同名的 .jsonl 文件"
            "（report verify 检查）。"),
        QStringLiteral("FILE.csv"));
    parser.addPositionalArgument(verb, verifyOnly ? QStringLiteral("比较设备与参数集。")
                                                  : QStringLiteral("写入参数集并校验。"));
    parser.addPositionalArgument(QStringLiteral("FILE.json"), QStringLiteral("参数文件。"));
    const QCommandLineOption expectType(
        QStringLiteral("expect-type"),
        QStringLiteral("写入前先读设备信息：型号不是 TEXT（或读不到）的设备被拒绝，不写入任何参数。"
                       "不给出时读不到型号的设备记为“型号：未读到（…）”，参数校验通过即合格。"),
        QStringLiteral("TEXT"));
    const RecordOptions recordOptions;
    parser.addOptions({c.port, c.baud, c.station, c.margin, c.timeout, c.networkAllowance,
                       c.retries, c.json, c.stats, expectType, report});
    parser.addOptions(recordOptions.all());
    // In verify the parser does not know these options. The tests of verifyOnly further down keep
    // to the same split, so no writing option is looked at there.
    if (!verifyOnly)
        parser.addOptions({newStation, writeBaud, onlyDiffering});
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    Line line;
    if (const auto bad = readLine(parser, c, line, true))
        return *bad;
    if (const auto bad = readRetries(parser, c, line))
        return *bad;
    // A text of blanks is refused like an empty one. The value is trimmed again when it is handed
    // to the engine, so " QX39M06V1.0 " is compared without its blanks.
    if (parser.isSet(expectType) && parser.value(expectType).trimmed().isEmpty())
        return badOption(QStringLiteral("expect-type"), texts::kRuleOptionType,
                         parser.value(expectType));
    // Empty means that the address stays as it is. It is passed on in the options and later
    // decides whether the address line is printed.
    std::optional<int> target;
    if (!verifyOnly && parser.isSet(newStation)) {
        target = intIn(parser.value(newStation), kLowestStation, kHighestStation);
        if (!target)
            return badOption(QStringLiteral("new-station"), texts::kRuleOptionStation,
                             parser.value(newStation));
    }
    const bool reporting = parser.isSet(report);
    if (reporting && parser.value(report).isEmpty())
        return badOption(QStringLiteral("report"), texts::kRuleOptionFile, QString());
    // The file name is taken from position 1 below, which relies on this check.
    if (const auto bad = positionals(parser, 1))
        return *bad;
    // Who and what the record names: the verb, then the record options, then the file and the hash
    // of its set. It is complete before the unit is touched.
    UnitFacts who;
    who.how = verb;
    if (const auto bad = recordOptions.read(parser, who))
        return *bad;
    const bool json = parser.isSet(c.json);
    // One ending for an unusable parameter file and an unusable report file, so that both print
    // the error, give a JSON object if asked and return the same code.
    const auto fileFailure = [&](const QString& error) {
        complain(error);
        if (json)
            printJson(jsonEnd(verb, kExitBadFile, error));
        return int(kExitBadFile);
    };

    // Everything that can be found wrong without the unit is found before it is touched: the
    // set (as a whole), the report file.
    const LoadedSet loaded = loadParameterFile(parser.positionalArguments().at(1));
    if (!loaded.set)
        return fileFailure(loaded.error);
    who.setFile = parser.positionalArguments().at(1);
    // Taken from the loaded set that will be applied.
    who.setHash = setHash(*loaded.set);
    // Exists without --report as well, but is then left unopened, and nothing is begun or finished
    // in it.
    ReportFile reportFile;
    if (reporting) {
        if (const QString error = reportFile.open(parser.value(report)); !error.isEmpty())
            return fileFailure(error);
    }
    say(texts::kLineUnitId.arg(who.unitId.isEmpty() ? texts::kNobody : who.unitId,
                               who.operatorName.isEmpty() ? texts::kNobody : who.operatorName,
                               who.bench, who.setFile, who.setHash));
    // The report is the truth about earlier tests of this unit.
    const Retest retest = reportFile.retestOf(who.unitId);
    if (retest.count > 0)
        say(texts::kLineRetest.arg(texts::kRetest.arg(retest.count), retest.previousTime,
                                   retest.previousResult));

    StopSignals stopSignals;
    QtSerialPortControl port;
    if (const auto failed = openPort(port, parser.value(c.port), line.baud))
        return stopSignals.stopped() ? int(kExitStopped) : *failed;
    Engine engine(port);
    const FiguresWhenAsked figures(parser.isSet(c.stats), engine, port);
    // Watches the engine and the port's exchanges for the record's facts. They are asked for when
    // the report begins a unit, when it finishes it, and for the JSON.
    UnitWatch unitWatch(engine, &port.exchanges());
    engine.setTimeout(line.timeout);
    engine.setRetries(line.retries);
    stopSignals.onStop([&engine] { engine.stopAfterRequest(); });
    ApplyOptions options;
    options.writeBaud = !verifyOnly && parser.isSet(writeBaud);
    options.newStation = target;
    options.expectType = parser.value(expectType).trimmed();
    // verify comes first, so no option can turn it into a writing mode. Without --only-differing
    // apply writes the rows whether or not they already match.
    options.mode = verifyOnly                                   ? ApplyMode::VerifyOnly
                   : !verifyOnly && parser.isSet(onlyDiffering) ? ApplyMode::OnlyDiffering
                                                                : ApplyMode::WriteAll;
    // After a stop nothing more goes out: a step begun then ("写入 控制模式 = 1") never reaches
    // the unit, and is not told as if it did.
    QObject::connect(&engine, &Engine::progress, [&stopSignals](int, int, const QString& step) {
        if (!step.isEmpty() && !stopSignals.stopped())
            say(texts::kLineStep.arg(step));
    });
    // Set by the handler below if the opening line fails, or later by the final line. An empty
    // text means that the report is in order.
    QString reportError;
    bool begun = false;
    // The lambda has no receiver object, so it runs inside the engine's signal. A stop asked for
    // here is thus in place before the engine goes on to its write.
    QObject::connect(&engine, &Engine::aboutToWrite, [&](int station, int baud) {
        if (!reporting)
            return;
        // Set before the result of begin is known; the condition on the final line therefore looks
        // at reportError as well.
        begun = true;
        reportError = reportFile.begin(station, baud, unitWatch.facts(who));
        // No unit is touched that the report could not record.
        if (!reportError.isEmpty())
            engine.stopAfterRequest();
    });
    // Tells what became of the write at the moment it is answered. The table after the run prints
    // the row again with the verdict of the reading back.
    QObject::connect(&engine, &Engine::rowWritten, [](const RowReport& row) {
        say(texts::kLineRow.arg(rowName(row.row), rowText(row.row, row.value), writeWords(row)));
    });
    ApplyReport result;
    QObject::connect(&engine, &Engine::applyFinished,
                     [&result](const ApplyReport& r) { result = r; });
    if (stopSignals.stopped())
        return kExitStopped;
    // Started right before apply, so that the facts belong to this unit's run and not to the
    // opening of the port.
    unitWatch.start();
    engine.apply(line.station, *loaded.set, options);
    if (engine.busy())
        waitFor(engine, &Engine::applyFinished);
    // Has to come before the exit code is worked out and before the report is finished, since both
    // use the outcome as changed here.
    if (const QString end = lineEndText(port, result.outcome); !end.isEmpty()) {
        result.reason = end;
        result.outcome = Outcome::PortClosed;
    }

    // The rows as they stand at the end.
    if (target)
        say(texts::kLineAddress.arg(line.station)
                .arg(*target)
                .arg(result.station == *target ? texts::kTick : texts::kCross));
    for (const RowReport& row : result.rows) {
        if (verifyOnly) {
            // Without a value from the unit the line shows ？ in its place and ends with the
            // reason, not with 不一致: nothing was compared.
            say(texts::kLineVerifyRow.arg(
                rowName(row.row), rowText(row.row, row.value),
                row.readBack ? rowText(row.row, *row.readBack) : texts::kLineUnknown,
                row.passed     ? texts::kLineEqual
                : row.readBack ? texts::kLineUnequal
                               : texts::kCross + QLatin1Char(' ') + row.reason));
            continue;
        }
        QString verdict;
        // A baud row that was not asked for gets a plain 未写入 without a cross, as it is no failure.
        // If it carries a reason it is judged like the other rows.
        if (row.row == BaudRate && !options.writeBaud && row.reason.isEmpty())
            verdict = texts::kNotWritten;
        else if (row.passed)
            verdict =
                row.skipped ? texts::kTick + QLatin1Char(' ') + texts::kLineSkipped : texts::kTick;
        else
            verdict = texts::kCross + QLatin1Char(' ') +
                      (row.reason.isEmpty() ? texts::kNotWritten : row.reason);
        // Added to passes and failures alike. A baud row left alone can read "波特率 9600：未写入，读回值
        // 4800".
        if (row.readBack)
            verdict += texts::kLineReadBack.arg(rowText(row.row, *row.readBack));
        say(texts::kLineRow.arg(rowName(row.row), rowText(row.row, row.value), verdict));
    }
    code = exitCodeOf(result.outcome);
    if (!result.typeNote.isEmpty())
        say(result.typeNote);
    // Station and rate are the result's, so the line names the address and rate to reach the unit
    // with from now on, which can differ from those typed.
    if (result.outcome == Outcome::Done)
        say(texts::kLineResultPass.arg(verifyOnly ? texts::kLineVerifyPassed : texts::kApplyPassed)
                .arg(result.station)
                .arg(result.baud)
                .arg(orUnknown(result.deviceType)));
    else
        say(texts::kApplyFailed.arg(result.reason));

    // The unit's final line: after a "开始" line always; otherwise when the unit was reached.
    int unit = 0;
    // A failed opening line is not followed by a final one. Without an opening line, a closed port
    // means that no unit was reached, and no line is written.
    if (reporting && reportError.isEmpty() && (begun || result.outcome != Outcome::PortClosed)) {
        reportError = reportFile.finish(result, unitWatch.facts(who));
        // The number is known after finish; until then it is 0, which the JSON shows when no final
        // line was written.
        unit = reportFile.unit();
        if (reportError.isEmpty())
            say(texts::kLineReport.arg(unit).arg(parser.value(report)));
    }
    // A report that failed at its opening line stopped the engine itself, so the outcome Stopped
    // is replaced by the bad-file code. Other failures keep their own code: values that differ
    // still end with 5 even if the report failed too.
    if (!reportError.isEmpty()) {
        complain(reportError);
        if (code == kExitDone || result.outcome == Outcome::Stopped)
            code = kExitBadFile;
    }
    if (json) {
        // A report error takes the place of the unit's reason in the error field. After a pass
        // with no report error the field is empty.
        QJsonObject object = merged(
            jsonEnd(verb, code,
                    result.outcome == Outcome::Done || !reportError.isEmpty() ? reportError
                                                                              : result.reason),
            jsonRows(result, options.writeBaud, verifyOnly));
        if (reporting)
            object.insert(QStringLiteral("report"),
                          QJsonObject{{QStringLiteral("file"), parser.value(report)},
                                      {QStringLiteral("records"), reportFile.journalPath()},
                                      {QStringLiteral("unit"), unit},
                                      {QStringLiteral("error"), reportError}});
        // Present with or without --report, so a script that keeps its own records gets the same
        // facts.
        object.insert(QStringLiteral("record"), recordResult(QDateTime::currentDateTime(), unit,
                                                             result, unitWatch.facts(who), retest));
        printJson(object);
    }
    return code;
}

} // namespace

// The count is tested first, because without an argument there is no text to look into. "aply"
// counts as a verb and is refused later; "--help" and an empty argument do not.
bool isVerb(int argc, char* argv[])
{
    // Anything but an option in first place is taken for a verb: an unknown one is refused
    // there as a usage error, without a display.
    return argc >= 2 && argv[1][0] != '-' && argv[1][0] != '\0';
}

int runVerb(const QStringList& arguments)
{
    // Called before the verb is chosen, so a stop signal is caught from the start whichever verb
    // runs.
    catchVerbStops();
    // value gives an empty text when there is no such argument, which then falls through to the
    // unknown-verb ending.
    const QString verb = arguments.value(1);
    if (verb == QLatin1String("find"))
        return find(arguments);
    if (verb == QLatin1String("read"))
        return read(arguments);
    if (verb == QLatin1String("verify"))
        return applyOrVerify(arguments, true);
    if (verb == QLatin1String("apply"))
        return applyOrVerify(arguments, false);
    if (verb == QLatin1String("watch"))
        return watch(arguments);
    if (verb == QLatin1String("calibrate"))
        return calibrate(arguments);
    if (verb == QLatin1String("report"))
        return reportVerb(arguments);
    // Reached when no name matched. Nothing has been opened by then, so the run ends with a usage
    // error.
    complain(texts::kLineUnknownVerb.arg(verb, app::verbNames(QStringLiteral("或"))));
    return kExitUsage;
}

} // namespace commission
