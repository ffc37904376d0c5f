// The unit record: what a production line files for each unit beside its parameters. Who ran it
// (the operator), where (the bench), with what (the tool's version, the parameter set and its
// fingerprint), which unit (the id from its label), when and how long, how many requests and
// retries it took, the line's figures, and its earlier tests.
//
// The records go into a JSON Lines file beside the CSV report, one object a line. Each line is
//   {"...":...,"prev":"<SHA-256 of the line before>","seq":N,"sha256":"<SHA-256 of this line>"}
// where "seq" is its line number, "prev" the SHA-256 (hex) of the exact bytes of the line before,
// line end included (the first line names the file's start instead: "start " and the time the
// file was begun), and "sha256", always the last member, the SHA-256 of the line's own bytes
// before `,"sha256":"`. A changed line no longer matches its own hash, a removed or moved one
// breaks the line numbers and the chain. Nothing here is secret: anyone can recompute every hash,
// so this shows an edit made with a spreadsheet or a text editor, it does not sign anything.
//
// The parameter set's fingerprint is the SHA-256 of its canonical text: the seven parameters in
// the set's fixed order (报警高值, 报警低值, 控制回差, 校正值, 控制模式, 波特率, 设备地址), one
// "name=value" line each, every value as the register it travels as, shown in the row's units
// ("75.5" and "7.55e1" are both "75.50"). The file's name, layout, time of saving and the device
// type it was read from are not part of the set, so the same set saved twice is the same, and an
// edited value is not.
#pragma once

#include "parameter_set.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <vector>

namespace commission {

// --- The parameter set's fingerprint -----------------------------------------------------------

QByteArray canonicalSet(const ParameterSet& set);
// The SHA-256 of the canonical text, 64 lowercase hex digits.
QString setHash(const ParameterSet& set);

// --- Texts an operator types or scans -----------------------------------------------------------

constexpr int kLongestText = 64;
// The text trimmed, or why it cannot go into a record: a control or an invisible formatting
// character (a scanner's tab, a line break, a direction override), or longer than kLongestText.
struct CleanText {
    QString text;
    QString refusal; // empty when the text can be used
};
CleanText cleanText(const QString& raw);
// A free text as a spreadsheet cell: one that a spreadsheet would take for a formula (it starts
// with =, +, -, @, a tab or a carriage return) gets a leading apostrophe, so that a label printed
// "=HYPERLINK(...)" is shown, never run.
QString spreadsheetSafe(const QString& text);

// --- What a record tells beside the unit's rows -------------------------------------------------

struct UnitFacts {
    QString unitId;       // from the label; may be empty
    QString operatorName; // may be empty
    QString bench;        // the host name unless given
    QString tool;         // "qx39m06 1.0.0"
    QString how;          // "apply", "verify" or "row" (连续调试)
    QString setFile;      // as given
    QString setHash;
    QDateTime started; // when the unit was first asked
    qint64 durationMs = 0;
    int requests = 0; // every try a request of its own
    int retries = 0;  // of those, the tries again
    QJsonObject line; // the line's figures for the unit, as --stats gives them
    QString lineText; // the same in words
};

// The tool and its version, as the records name it.
QString toolVersion();
// The machine's host name.
QString benchName();
// A moment as the records write it: ISO 8601 with milliseconds and the offset from UTC.
QString recordTime(const QDateTime& time);

// --- Earlier tests of a unit ---------------------------------------------------------------------

// One test: a unit number of the report, its final record, or its "开始" record alone when the
// run was killed before its end.
struct UnitTest {
    int unit = 0;
    QString unitId;
    QString time;   // the final record's time (the start's when unfinished)
    QString result; // 合格, 不合格 or 未完成
    qint64 durationMs = 0;
    bool finished = false;
    bool operator==(const UnitTest&) const = default;
};
std::vector<UnitTest> unitTests(const std::vector<QJsonObject>& records);

struct Retest {
    int count = 0; // 0: the first test of this id
    QString previousTime;
    QString previousResult;
};
// How the next test of `unitId` follows the earlier ones; none for an empty id.
Retest retestOf(const std::vector<UnitTest>& tests, const QString& unitId);

// --- The chain ---------------------------------------------------------------------------------

// What the first line records as the line before it.
QString chainStart(const QDateTime& created);
// The SHA-256 of exact bytes, as lowercase hex.
QByteArray sha256Hex(const QByteArray& bytes);
// One line of the file, line end included, for the object (its seq, prev and sha256 are put in).
QByteArray chainLine(QJsonObject record, int seq, const QString& prev);

struct Chain {
    bool intact = true;
    int brokenAt = 0; // the first line found changed, removed or out of order
    QString problem;  // what is wrong with it
    int lines = 0;
    QString start;       // what the first line names as the file's start
    QByteArray lastHash; // the SHA-256 of the last line (what the next one will record)
    std::vector<QJsonObject> records; // every line that is a record, in the file's order
};
Chain readChain(const QByteArray& text);

// --- For the customer
// ------------------------------------------------------------------------------

struct UnitSummary {
    QString key; // the unit id, or "第 N 台（无编号）"
    int tests = 0;
    QString lastResult;
    QString lastTime;
    bool passedFirst = false;
    bool operator==(const UnitSummary&) const = default;
};
struct Summary {
    std::vector<UnitSummary> units; // in the order they were first tested
    int passed = 0;                 // units whose last test passed
    int failed = 0;                 // the others
    int retested = 0;               // units tested more than once
    int passedFirst = 0;            // units that passed their first test
    double firstPassYield = 0;      // passedFirst / units, 0 without units
    qint64 medianMs = 0;            // of the finished tests' durations
};
Summary summarise(const std::vector<UnitTest>& tests);

} // namespace commission
