#include "report_verbs.h"

#include "app/verb_list.h"
#include "platform/file_calls.h"
#include "platform/os_error_text.h"
#include "unit_record_texts.h"
#include "verb_support.h"

#include <QFile>
#include <QJsonArray>

namespace commission {

using namespace verbs;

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
    if (!take(unitId, facts.unitId) || !take(operatorName, facts.operatorName) ||
        !take(bench, facts.bench))
        return kExitUsage;
    if (parser.isSet(requireUnitId) && facts.unitId.isEmpty()) {
        complain(texts::kNeedUnitId);
        return kExitUsage;
    }
    if (facts.bench.isEmpty())
        facts.bench = benchName();
    facts.tool = toolVersion();
    return std::nullopt;
}

namespace {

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
    const platform::OpenState st = platform::lookAtFile(fd);
    if (!st.ok || !st.regular) {
        platform::closeFile(fd);
        return {{}, texts::kJournalUnreadable.arg(path, texts::kNotRegularFile)};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::closeFile(fd);
        return {{}, texts::kJournalUnreadable.arg(path, platform::errorWords(file.errorString()))};
    }
    return {file.readAll(), {}};
}

QString percent(double ratio)
{
    return QString::number(ratio * 100, 'f', 1);
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 3);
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
            "一次合格率与每台次用时的中位数（记录被改动时照样列出，退出码为 5）。\n"
            "每行记下前一行的 SHA-256：这能看出改动，但不是签名（没有保存任何密钥，"
            "谁都可以重算）。") +
        app::exitCodesText(QStringLiteral("report")));
    Common c;
    parser.addPositionalArgument(QStringLiteral("report"), QStringLiteral("检查或汇总记录文件。"));
    parser.addPositionalArgument(QStringLiteral("ACTION"),
                                 QStringLiteral("verify（检查是否被改动）或 summary（汇总）。"));
    parser.addPositionalArgument(
        QStringLiteral("FILE.jsonl"),
        QStringLiteral("报告旁的记录文件（--report r.csv 写下的 r.jsonl）。"));
    parser.addOption(c.json);
    int code = kExitDone;
    if (!parse(parser, arguments, c, code))
        return code;
    const QStringList words = parser.positionalArguments();
    const QString what = words.value(1);
    if (what != QLatin1String("verify") && what != QLatin1String("summary")) {
        complain(texts::kLineBadOption.arg(QStringLiteral("report"),
                                           QStringLiteral("verify 或 summary"), what));
        return kExitUsage;
    }
    if (const auto bad = positionals(parser, 2))
        return *bad;
    const QString verb = QStringLiteral("report ") + what;
    const bool json = parser.isSet(c.json);
    const QString path = words.at(2);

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
    code = chain.intact ? kExitDone : kExitDiffers;
    const QJsonObject chainJson{
        {QStringLiteral("intact"), chain.intact},
        {QStringLiteral("lines"), chain.lines},
        {QStringLiteral("brokenAt"), chain.brokenAt},
        {QStringLiteral("problem"), chain.problem},
        {QStringLiteral("start"), chain.start},
        {QStringLiteral("lastSha256"), QString::fromLatin1(chain.lastHash)}};

    if (what == QLatin1String("verify")) {
        if (chain.intact && chain.lines == 0)
            say(texts::kChainEmpty);
        else if (chain.intact)
            say(texts::kChainIntact.arg(chain.lines)
                    .arg(std::count_if(chain.records.begin(), chain.records.end(),
                                       [](const QJsonObject& r) {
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
    say(texts::kSummaryRun.arg(summary.units.size())
            .arg(summary.passed)
            .arg(summary.failed)
            .arg(summary.retested)
            .arg(percent(summary.firstPassYield), seconds(summary.medianMs)));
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
