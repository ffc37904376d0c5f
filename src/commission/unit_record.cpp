/*
 * Turns a parameter set into a fingerprint, records into hash-chained JSON lines, and such lines
 * back into checked records, tests and totals. A file begins with chainLine() given seq 1 and
 * chainStart(); each further line takes the next number and the hash of the line before, which
 * readChain() hands back as lastHash. The records that readChain() collects go through
 * unitTests(), whose result feeds both retestOf() and summarise(), and these two rely on the
 * file's order to tell earlier from later. Nothing is kept between calls. chainLine() and
 * parseLine() must agree byte for byte on how a line ends, or freshly written lines fail their own
 * check.
 */
#include "unit_record.h"

#include "commission_texts.h"
#include "unit_record_texts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMap>
#include <QSysInfo>
#include <algorithm>

namespace commission {

namespace {

const QString kSeqKey = QStringLiteral("seq");
const QString kPrevKey = QStringLiteral("prev");
const QByteArray kSelfMark(",\"sha256\":\"");
// `,"sha256":"` + 64 hex digits + `"}` + the line end.
constexpr qsizetype kSelfLength = 11 + 64 + 2 + 1;

} // namespace

// The row names and the station's name are part of the hashed text, so rewording one changes the
// fingerprint of every set, even with equal values. Row order and the newline after each entry
// matter in the same way.
QByteArray canonicalSet(const ParameterSet& set)
{
    const auto registers = set.registers();
    QByteArray text;
    for (int row = 0; row < kRows; ++row) {
        // A set that loaded always has its registers; an unchecked one is still told apart by
        // its raw value.
        const QString value =
            registers ? rowText(row, (*registers)[row]) : QString::number(set.values[row], 'g', 17);
        text += (rowName(row) + QLatin1Char('=') + value + QLatin1Char('\n')).toUtf8();
    }
    text += (texts::kStation + QLatin1Char('=') + QString::number(set.station) + QLatin1Char('\n'))
                .toUtf8();
    return text;
}

QString setHash(const ParameterSet& set)
{
    return QString::fromLatin1(sha256Hex(canonicalSet(set)));
}

CleanText cleanText(const QString& raw)
{
    const QString text = raw.trimmed();
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        // Iteration is by UTF-16 unit, so a character outside the basic plane, such as an emoji,
        // arrives as two surrogates and is refused here.
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return {{}, texts::kTextControl.arg(text.toHtmlEscaped().left(kLongestText))};
        default:
            break;
        }
    }
    if (text.size() > kLongestText)
        return {{},
                texts::kTextTooLong.arg(text.left(kLongestText) + QStringLiteral("…"))
                    .arg(kLongestText)};
    return {text, {}};
}

QString spreadsheetSafe(const QString& text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

QString toolVersion()
{
    return QStringLiteral("qx39m06 ") + QStringLiteral(QX39M06_VERSION);
}

QString benchName()
{
    return QSysInfo::machineHostName();
}

QString recordTime(const QDateTime& time)
{
    // Qt writes an offset into ISO text only for a time that carries one; a plain local time would
    // come out without it and be ambiguous on another machine.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Gives one test per unit number. A later record of the same number replaces the earlier one but
// keeps its place, so the tests stay in the order in which the units first appear.
std::vector<UnitTest> unitTests(const std::vector<QJsonObject>& records)
{
    std::vector<UnitTest> tests;
    QMap<int, std::size_t> byUnit;
    for (const QJsonObject& record : records) {
        // A calibration's record in the same chain is not a test of a unit of the report.
        if (record.value(QStringLiteral("record")).toString() == QLatin1String("calibration"))
            continue;
        const int unit = record.value(QStringLiteral("unit")).toInt();
        const bool final =
            record.value(QStringLiteral("record")).toString() == QLatin1String("result");
        UnitTest test;
        test.unit = unit;
        test.unitId = record.value(QStringLiteral("unitId")).toString();
        test.time = record.value(QStringLiteral("time")).toString();
        test.finished = final;
        test.result =
            final ? record.value(QStringLiteral("result")).toString() : texts::kUnfinished;
        test.durationMs = record.value(QStringLiteral("durationMs")).toInteger();
        if (const auto at = byUnit.constFind(unit); at != byUnit.constEnd())
            tests[*at] = test; // the final record after its "开始"
        else {
            byUnit.insert(unit, tests.size());
            tests.push_back(test);
        }
    }
    return tests;
}

// Tests must come oldest first, since the last match supplies the previous time and result.
// Unfinished tests count too: one failed and one unfinished test of an id give count 2 and the
// unfinished one as the previous result.
Retest retestOf(const std::vector<UnitTest>& tests, const QString& unitId)
{
    Retest retest;
    if (unitId.isEmpty())
        return retest;
    for (const UnitTest& test : tests) {
        if (test.unitId != unitId)
            continue;
        ++retest.count;
        retest.previousTime = test.time;
        retest.previousResult = test.result;
    }
    return retest;
}

QString chainStart(const QDateTime& created)
{
    return QStringLiteral("start ") + recordTime(created);
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray chainLine(QJsonObject record, int seq, const QString& prev)
{
    // A hash already in the object would otherwise be covered by the new one and appear twice in
    // the line.
    record.remove(QStringLiteral("sha256"));
    record.insert(kSeqKey, seq);
    record.insert(kPrevKey, prev);
    QByteArray body = QJsonDocument(record).toJson(QJsonDocument::Compact);
    body.chop(1); // the closing brace: the line's own hash is its last member
    // The hash covers the compact object without its closing brace, which is put back after the
    // hash. parseLine() recovers the same bytes by cutting kSelfLength from the end.
    return body + kSelfMark + sha256Hex(body) + "\"}\n";
}

namespace {

struct Line {
    QByteArray bytes; // line end included, when it has one
    std::optional<QJsonObject> record;
    bool selfOk = false;
    int seq = 0;
    QString prev;
};

// Leaves record empty unless the line is an object with a numeric seq and textual prev and sha256.
// The hash is compared on the raw bytes, not on re-serialised JSON, so even a changed space
// between members shows.
Line parseLine(const QByteArray& bytes)
{
    Line line;
    line.bytes = bytes;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return line;
    const QJsonObject object = document.object();
    if (!object.value(kSeqKey).isDouble() || !object.value(kPrevKey).isString() ||
        !object.value(QStringLiteral("sha256")).isString())
        return line;
    line.record = object;
    line.seq = object.value(kSeqKey).toInt();
    line.prev = object.value(kPrevKey).toString();
    if (bytes.size() > kSelfLength && bytes.endsWith("\"}\n")) {
        const QByteArray body = bytes.first(bytes.size() - kSelfLength);
        line.selfOk = bytes.mid(body.size(), kSelfMark.size()) == kSelfMark &&
                      bytes.mid(body.size() + kSelfMark.size(), 64) == sha256Hex(body);
    }
    return line;
}

} // namespace

// Stops at the first break: records then holds just the lines accepted up to that point and
// lastHash stays empty. An empty text is intact, with 0 lines and no hash.
Chain readChain(const QByteArray& text)
{
    Chain chain;
    std::vector<Line> lines;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = text.indexOf('\n', from);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        lines.push_back(parseLine(text.mid(from, next - from)));
        from = next;
    }
    chain.lines = int(lines.size());
    // Works on chain itself and returns a copy of it, so each check below can report and leave in
    // one statement.
    const auto broken = [&chain](int at, const QString& problem) {
        chain.intact = false;
        chain.brokenAt = at;
        chain.problem = problem;
        return chain;
    };
    for (int i = 1; i <= chain.lines; ++i) {
        const Line& line = lines[std::size_t(i - 1)];
        if (!line.bytes.endsWith('\n'))
            return broken(i, texts::kChainCut);
        if (!line.record)
            return broken(i, texts::kChainNotRecord);
        if (!line.selfOk)
            return broken(i, texts::kChainChanged);
        chain.records.push_back(*line.record);
        const bool prevOk =
            i == 1 ? line.prev.startsWith(QLatin1String("start "))
                   : line.prev.toLatin1() == sha256Hex(lines[std::size_t(i - 2)].bytes);
        // Skips the 6 characters of "start ", leaving the time as chainStart() wrote it.
        if (i == 1 && prevOk)
            chain.start = line.prev.mid(6);
        if (prevOk && line.seq == i)
            continue;
        if (prevOk)
            return broken(i, texts::kChainNumberChanged.arg(line.seq));
        // This line is in its place and matches its own hash, yet names another predecessor. The
        // line before also passed its own check, so its hash was redone after an edit, and the
        // blame goes to i - 1.
        if (line.seq == i)
            return i == 1 ? broken(1, texts::kChainStartChanged)
                          : broken(i - 1, texts::kChainChangedBefore.arg(i));
        if (line.seq > i) {
            for (int j = i + 1; j <= chain.lines; ++j)
                if (lines[std::size_t(j - 1)].record && lines[std::size_t(j - 1)].seq == i)
                    return broken(i, texts::kChainMoved.arg(line.seq).arg(i).arg(j));
            return broken(i, line.seq == i + 1
                                 ? texts::kChainRemoved.arg(i).arg(line.seq)
                                 : texts::kChainRemovedMany.arg(i).arg(line.seq - 1).arg(line.seq));
        }
        return broken(i, texts::kChainAdded.arg(line.seq));
    }
    if (!lines.empty())
        chain.lastHash = sha256Hex(lines.back().bytes);
    return chain;
}

// An id tested twice is one unit, judged by its last result, while passedFirst is fixed by its
// first. If A fails and then passes, and B passes once, then passed is 2, retested 1 and the
// first-pass yield 1/2 = 0.5.
Summary summarise(const std::vector<UnitTest>& tests)
{
    Summary summary;
    QMap<QString, std::size_t> byKey;
    std::vector<qint64> durations;
    for (const UnitTest& test : tests) {
        // Without an id the unit number becomes the key, so unnamed units are not merged into one.
        const QString key = test.unitId.isEmpty() ? texts::kNoUnitId.arg(test.unit) : test.unitId;
        auto at = byKey.constFind(key);
        if (at == byKey.constEnd()) {
            at = byKey.insert(key, summary.units.size());
            summary.units.push_back({key, 0, {}, {}, test.result == texts::kPass});
        }
        // The map holds indexes rather than pointers because push_back may move the units.
        UnitSummary& unit = summary.units[*at];
        ++unit.tests;
        unit.lastResult = test.result;
        unit.lastTime = test.time;
        if (test.finished)
            durations.push_back(test.durationMs);
    }
    for (const UnitSummary& unit : summary.units) {
        // Whatever is not a pass counts as failed, an unfinished last test included.
        ++(unit.lastResult == texts::kPass ? summary.passed : summary.failed);
        if (unit.tests > 1)
            ++summary.retested;
        if (unit.passedFirst)
            ++summary.passedFirst;
    }
    if (!summary.units.empty())
        summary.firstPassYield = double(summary.passedFirst) / double(summary.units.size());
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        const std::size_t n = durations.size();
        // An even count averages the two middle values in whole milliseconds: 10, 20, 31 and 40
        // give (20 + 31) / 2 = 25.
        summary.medianMs =
            n % 2 == 1 ? durations[n / 2] : (durations[n / 2 - 1] + durations[n / 2]) / 2;
    }
    return summary;
}

} // namespace commission
