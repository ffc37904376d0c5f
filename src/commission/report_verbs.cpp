/*
 * Reads a report's journal to check its hash chain, sum up its units, or list one unit's
 * calibrations with their drift. reportVerb() parses the command line and picks the action;
 * historyVerb() does the last of the three, and all of them take their records from readJournal()
 * and readChain(). A broken chain stops the history, while the summary is still printed and the
 * exit code tells of the damage. Messages are printed as the work goes on, and the JSON object, if
 * asked for, comes last. RecordOptions::read() stands apart: it fills the facts that a test will
 * record.
 */
#include "report_verbs.h"

#include "app/verb_list.h"
#include "calibration_history.h"
#include "calibration_texts.h"
#include "commission_texts.h"
#include "platform/file_calls.h"
#include "platform/os_error_text.h"
#include "unit_record_texts.h"
#include "verb_support.h"

#include <QFile>
#include <QJsonArray>

#include <cmath>

namespace commission {

using namespace verbs;

// Returns an exit code when the command has to stop, and nothing when the facts are complete.
// Values are stored as they pass, so after a refusal `facts` may be half filled and should not be
// used.
std::optional<int> RecordOptions::read(const QCommandLineParser& parser, UnitFacts& facts) const
{
    const auto take = [&parser](const QCommandLineOption& option, QString& into) -> bool {
        const CleanText clean = cleanText(parser.value(option));
        if (!clean.refusal.isEmpty()) {
            badOption(option.names().constFirst(),
                      texts::kRuleOptionText + QStringLiteral("：") + clean.refusal,
                      parser.value(option));
            return false;
        }
        into = clean.text;
        return true;
    };
    // The first refused option ends the check, so one complaint is printed at a time.
    if (!take(unitId, facts.unitId) || !take(operatorName, facts.operatorName) ||
        !take(bench, facts.bench))
        return kExitUsage;
    // Looks at the text after cleaning: an ID of which nothing is left counts as missing.
    if (parser.isSet(requireUnitId) && facts.unitId.isEmpty()) {
        complain(texts::kNeedUnitId);
        return kExitUsage;
    }
    // An option left out and one given empty are treated alike.
    if (facts.bench.isEmpty())
        facts.bench = benchName();
    facts.tool = toolVersion();
    return std::nullopt;
}

namespace {

// Either the text or the reason there is none. An empty file gives a text that is present but
// empty, so callers have to test whether `text` is set, not whether it has content.
struct ReadJournal {
    std::optional<QByteArray> text;
    QString error;
};

// Only a regular file, opened without waiting (a FIFO with no writer would hold the verb).
ReadJournal readJournal(const QString& path)
{
    int error = 0;
    bool notRegular = false;
    const int fd = platform::openToRead(path, error, notRegular);
    if (fd < 0)
        return {{}, texts::kJournalUnreadable.arg(
                        path, notRegular ? texts::kNotRegularFile : platform::errorText(error))};
    // Asks about the open descriptor and not the path, so the answer holds for the very file that
    // is read next, even if the name has since been given to another.
    const platform::OpenState st = platform::lookAtFile(fd);
    if (!st.ok || !st.regular) {
        platform::closeFile(fd);
        return {{}, texts::kJournalUnreadable.arg(path, texts::kNotRegularFile)};
    }
    QFile file;
    // With AutoCloseHandle the descriptor is closed together with the QFile, so the success path
    // has no close of its own.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(fd);
        return {{}, texts::kJournalUnreadable.arg(path, platform::errorWords(file.errorString()))};
    }
    return {file.readAll(), {}};
}

// Takes a ratio, not a percentage, and adds no sign: 0.925 gives "92.5".
QString percent(double ratio)
{
    return QString::number(ratio * 100, 'f', 1);
}

// Three decimals keep every millisecond: 1234 gives "1.234".
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 3);
}

QString daysText(double days)
{
    return QString::number(days, 'f', 1);
}

// A time that could not be parsed is shown as the record wrote it.
QString localTimeText(const CalibrationEntry& e)
{
    return e.at.isValid() ? e.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                          : e.time;
}

// qx39m06 report history UNIT-ID FILE.jsonl: every calibration of the unit in the chain, then
// its drift from one to the next and over the whole history.
int historyVerb(const QString& unitId, const QString& path, bool json)
{
    const QString verb = QStringLiteral("report history");
    // Ends every failure of this verb the same way: the reason as a message, then the same reason
    // in the JSON object if that was asked for. It hands the code back so that a caller can return
    // it directly.
    const auto fail = [&](int code, const QString& why) {
        complain(why);
        if (json)
            printJson(jsonEnd(verb, code, why));
        return code;
    };
    const ReadJournal read = readJournal(path);
    if (!read.text)
        return fail(kExitBadFile, read.error);
    const Chain chain = readChain(*read.text);
    // An edited chain tells no history: a calibration changed or left out would be drift made up.
    if (!chain.intact)
        return fail(kExitDiffers, cal::texts::kHistoryRefused.arg(
                                      texts::kChainBroken.arg(chain.brokenAt).arg(chain.problem)));
    // driftOf() answers with indexes into this vector, so it has to keep its order and entries
    // until the steps have been printed.
    const std::vector<CalibrationEntry> calibrations =
        calibrationsOf(calibrationEntries(chain.records), unitId);
    // A unit without calibrations has its own exit code, apart from an unreadable file and a
    // broken chain.
    if (calibrations.empty())
        return fail(kExitNoReply, cal::texts::kHistoryUnknownUnit.arg(path, unitId));

    say(cal::texts::kHistoryUnit.arg(unitId).arg(calibrations.size()));
    QJsonArray entries;
    for (const CalibrationEntry& e : calibrations) {
        QStringList errors;
        QJsonArray points;
        // The printed line shows only the error found. The JSON also has the error left, as null
        // when the record gives none.
        for (const HistoryPoint& p : e.points) {
            errors << cal::texts::kHistoryPointError.arg(pointText(p.point),
                                                         signedHundredthsText(p.found));
            points.append(QJsonObject{
                {QStringLiteral("point"), p.point},
                {QStringLiteral("errorFound"), p.found},
                {QStringLiteral("errorLeft"), p.left ? QJsonValue(*p.left) : QJsonValue()}});
        }
        // The reason and the certificate go in with the last arg(), which takes several texts and
        // fills its markers in one pass. A "%1" inside a reason is therefore printed as it stands,
        // where a further arg() call would have replaced it.
        say(cal::texts::kHistoryEntry.arg(localTimeText(e))
                .arg(e.station)
                .arg(errors.isEmpty() ? cal::texts::kHistoryNoPoints
                                      : errors.join(cal::texts::kListSeparator),
                     signedHundredthsText(e.correction),
                     e.written ? cal::texts::kHistoryWritten : cal::texts::kHistoryKept,
                     (e.result == texts::kPass ? e.result
                                               : cal::texts::kHistoryFailed.arg(e.reason)) +
                         (e.certificate.isEmpty()
                              ? QString()
                              : cal::texts::kHistoryCertificate.arg(e.certificate))));
        // The JSON keeps the time and the numbers as recorded, without the local time and the
        // formatting of the line above.
        entries.append(QJsonObject{{QStringLiteral("time"), e.time},
                                   {QStringLiteral("line"), e.line},
                                   {QStringLiteral("station"), e.station},
                                   {QStringLiteral("points"), points},
                                   {QStringLiteral("correction"), e.correction},
                                   {QStringLiteral("written"), e.written},
                                   {QStringLiteral("result"), e.result},
                                   {QStringLiteral("reason"), e.reason},
                                   {QStringLiteral("certificate"), e.certificate},
                                   {QStringLiteral("certificateSha256"), e.certificateSha256}});
    }

    const Drift drift = driftOf(calibrations);
    // Rounds the change to two decimals: 3.14159 becomes 314.159, then 314, then 3.14. The yearly
    // rate is passed on unrounded, or as null when there is none.
    const auto driftJson = [](const std::vector<PointDrift>& points) {
        QJsonArray out;
        for (const PointDrift& d : points)
            out.append(QJsonObject{
                {QStringLiteral("point"), d.point},
                {QStringLiteral("change"), std::round(d.change * 100) / 100},
                {QStringLiteral("perYear"), d.perYear ? QJsonValue(*d.perYear) : QJsonValue()}});
        return out;
    };
    // Makes one item for each point, with a shorter text where no yearly rate is known. A single
    // such point is enough to add the "too soon" note, once, after the whole list; an empty list
    // gives the text for no common point.
    const auto driftItems = [](const std::vector<PointDrift>& points) {
        QStringList items;
        bool tooSoon = false;
        for (const PointDrift& d : points) {
            items << (d.perYear ? cal::texts::kHistoryDriftItem.arg(
                                      pointText(d.point), signedHundredthsText(d.change),
                                      signedHundredthsText(*d.perYear))
                                : cal::texts::kHistoryDriftItemNoTime.arg(
                                      pointText(d.point), signedHundredthsText(d.change)));
            tooSoon = tooSoon || !d.perYear;
        }
        if (items.isEmpty())
            return cal::texts::kHistoryNoCommonPoint;
        return items.join(cal::texts::kListSeparator) +
               (tooSoon ? cal::texts::kHistoryDriftTooSoon : QString());
    };
    QJsonArray steps;
    // Without steps there is nothing to compare, so a plain notice takes the place of the drift
    // rule and its lines.
    if (drift.steps.empty()) {
        say(cal::texts::kHistoryOneCalibration);
    } else {
        say(cal::texts::kHistoryDriftRule);
        for (const DriftStep& step : drift.steps) {
            say(cal::texts::kHistoryDriftStep.arg(localTimeText(calibrations[step.from]),
                                                  localTimeText(calibrations[step.to]),
                                                  daysText(step.days), driftItems(step.points)));
            steps.append(QJsonObject{{QStringLiteral("from"), calibrations[step.from].time},
                                     {QStringLiteral("to"), calibrations[step.to].time},
                                     {QStringLiteral("days"), step.days},
                                     {QStringLiteral("points"), driftJson(step.points)}});
        }
        // With a single step the whole history is that step, and an overall line would only say it
        // again.
        if (drift.steps.size() > 1)
            say(cal::texts::kHistoryDriftOverall.arg(daysText(drift.days),
                                                     driftItems(drift.overall)));
    }
    // The overall drift goes into the JSON even when the text above left it out, so a program
    // finds the same members for one calibration as for ten.
    if (json)
        printJson(merged(
            jsonEnd(verb, kExitDone, QString()),
            QJsonObject{{QStringLiteral("unitId"), unitId},
                        {QStringLiteral("calibrations"), entries},
                        {QStringLiteral("drift"),
                         QJsonObject{{QStringLiteral("steps"), steps},
                                     {QStringLiteral("days"), drift.days},
                                     {QStringLiteral("overall"), driftJson(drift.overall)}}}}));
    return kExitDone;
}

} // namespace

int reportVerb(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "report verify FILE.jsonl：检查报告旁的记录文件（JSON Lines）是否被改动，指出第一处被"
            "改动、删除或顺序被打乱的行。\n"
            "report summary FILE.jsonl：每个编号最后的结果，以及整批的台数、合格、不合格、复测、"
            "一次合格率与每台次用时的中位数（记录被改动时照样列出，退出码为 5）。\n") +
        cal::texts::kHistoryDescription +
        QStringLiteral("\n"
                       "每行记下前一行的 SHA-256：这能看出改动，但不是签名（没有保存任何密钥，"
                       "谁都可以重算）。") +
        app::exitCodesText(QStringLiteral("report")));
    Common c;
    parser.addPositionalArgument(QStringLiteral("report"), QStringLiteral("检查或汇总记录文件。"));
    parser.addPositionalArgument(
        QStringLiteral("ACTION"),
        QStringLiteral("verify（检查是否被改动）、summary（汇总）或 history UNIT-ID（一个单元的"
                       "校准历史与漂移）。"));
    parser.addPositionalArgument(
        QStringLiteral("FILE.jsonl"),
        QStringLiteral("报告旁的记录文件（--report r.csv 写下的 r.jsonl）。"));
    parser.addOption(c.json);
    int code = kExitDone;
    // False means the command is already over, and `code` then holds what to return.
    if (!parse(parser, arguments, c, code))
        return code;
    // Word 0 is the verb itself and word 1 the action. value() gives an empty text when the action
    // is missing, which then ends in the bad option message below instead of an access past the
    // list.
    const QStringList words = parser.positionalArguments();
    const QString what = words.value(1);
    if (what == QLatin1String("history")) {
        // The count leaves out the verb, so 3 words reach up to index 3. This check has to stay
        // ahead of the at() calls, which need those words to exist.
        if (const auto bad = positionals(parser, 3))
            return *bad;
        return historyVerb(words.at(2), words.at(3), parser.isSet(c.json));
    }
    if (what != QLatin1String("verify") && what != QLatin1String("summary")) {
        complain(texts::kLineBadOption.arg(QStringLiteral("report"),
                                           QStringLiteral("verify、summary 或 history"), what));
        return kExitUsage;
    }
    if (const auto bad = positionals(parser, 2))
        return *bad;
    const QString verb = QStringLiteral("report ") + what;
    const bool json = parser.isSet(c.json);
    const QString path = words.at(2);

    // An unreadable file ends here for both actions, before any chain is read; the JSON then holds
    // the error and no chain members.
    const ReadJournal read = readJournal(path);
    if (!read.text) {
        complain(read.error);
        if (json)
            printJson(jsonEnd(verb, kExitBadFile, read.error));
        return kExitBadFile;
    }
    const Chain chain = readChain(*read.text);
    const QString broken =
        chain.intact ? QString() : texts::kChainBroken.arg(chain.brokenAt).arg(chain.problem);
    // From here on the exit code depends only on the chain. Both actions return it, so a script
    // learns of an edited journal even when it asked for a summary.
    code = chain.intact ? kExitDone : kExitDiffers;
    // Used by both actions: verify merges these members into its top level, while summary puts
    // them under "chain".
    const QJsonObject chainJson{
        {QStringLiteral("intact"), chain.intact},
        {QStringLiteral("lines"), chain.lines},
        {QStringLiteral("brokenAt"), chain.brokenAt},
        {QStringLiteral("problem"), chain.problem},
        {QStringLiteral("start"), chain.start},
        {QStringLiteral("lastSha256"), QString::fromLatin1(chain.lastHash)}};

    if (what == QLatin1String("verify")) {
        // An empty journal counts as intact, but it is named apart so that nobody takes it for a
        // checked batch.
        if (chain.intact && chain.lines == 0)
            say(texts::kChainEmpty);
        else if (chain.intact)
            say(texts::kChainIntact.arg(chain.lines)
                    .arg(std::count_if(chain.records.begin(), chain.records.end(),
                                       [](const QJsonObject& r) {
                                           // Counts final records only. A journal with 3 start
                                           // records and 2 results is reported as 5 lines with 2
                                           // results, which shows that a unit was begun and not
                                           // finished.
                                           return r.value(QStringLiteral("record")).toString() ==
                                                  QLatin1String("result");
                                       }))
                    .arg(chain.start, QString::fromLatin1(chain.lastHash)));
        else
            say(broken);
        if (json)
            printJson(merged(jsonEnd(verb, code, broken), chainJson));
        return code;
    }

    // The notice comes first, and the summary of the records that readChain() gave follows all the
    // same.
    if (!chain.intact)
        say(texts::kSummaryBroken.arg(chain.brokenAt).arg(chain.problem));
    const Summary summary = summarise(unitTests(chain.records));
    QJsonArray units;
    for (const UnitSummary& unit : summary.units) {
        say(texts::kSummaryUnit.arg(unit.key, unit.lastResult).arg(unit.tests).arg(unit.lastTime));
        units.append(QJsonObject{{QStringLiteral("unit"), unit.key},
                                 {QStringLiteral("tests"), unit.tests},
                                 {QStringLiteral("result"), unit.lastResult},
                                 {QStringLiteral("time"), unit.lastTime},
                                 {QStringLiteral("passedFirst"), unit.passedFirst}});
    }
    // The text shows the yield in percent and the median in seconds, so 0.925 and 61500 ms appear
    // as 92.5 and 61.500. The JSON below keeps the ratio and the milliseconds.
    say(texts::kSummaryRun.arg(summary.units.size())
            .arg(summary.passed)
            .arg(summary.failed)
            .arg(summary.retested)
            .arg(percent(summary.firstPassYield), seconds(summary.medianMs)));
    // The chain's state goes along with the figures, so that a program reading them can tell
    // whether they come from an unbroken journal.
    if (json)
        printJson(merged(
            jsonEnd(verb, code, broken),
            QJsonObject{{QStringLiteral("units"), units},
                        {QStringLiteral("run"),
                         QJsonObject{{QStringLiteral("units"), int(summary.units.size())},
                                     {QStringLiteral("passed"), summary.passed},
                                     {QStringLiteral("failed"), summary.failed},
                                     {QStringLiteral("retested"), summary.retested},
                                     {QStringLiteral("passedFirst"), summary.passedFirst},
                                     {QStringLiteral("firstPassYield"), summary.firstPassYield},
                                     {QStringLiteral("medianMs"), summary.medianMs}}},
                        {QStringLiteral("chain"), chainJson}}));
    return code;
}

} // namespace commission
