/*
 * Builds the CSV lines and JSON records of tested units and appends them in pairs to a report and
 * its hash-chained journal. Opening cuts a torn last line from each file, checks the chain and
 * goes on from the highest unit number either file holds. begin(), or finish() when used alone,
 * first catches up with what other runs have added, then takes a number, writes the CSV line and
 * appends the record. m_lines, m_prev and m_journalSize describe the journal's end and have to
 * move together, or the next record would not follow the last.
 */
#include "report_file.h"
#include "platform/os_error_text.h"

#include "commission_texts.h"
#include "record/csv_row.h"
#include "record/csv_time.h"
#include "unit_record_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace commission {

namespace {

const QByteArray kLineEnd("\r\n");
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// Applies the CSV rules alone; text that comes from a person or from the unit itself goes through
// typedField() instead.
QString field(const QString& text)
{
    return QString::fromStdString(record::csvField(text.toStdString()));
}

// A text someone typed or scanned, as a cell nobody's spreadsheet runs.
QString typedField(const QString& text)
{
    return field(spreadsheetSafe(text));
}

// Turns a recorded ISO time into the CSV's local time. A text that does not parse is kept as it
// stands, as a plain field, so that an odd earlier time still shows.
QString csvTimeOf(const QString& recordTimeText)
{
    const QDateTime time = QDateTime::fromString(recordTimeText, Qt::ISODateWithMs);
    return time.isValid() ? record::csvTime(time.toLocalTime(), record::savedSpacedTime())
                          : field(recordTimeText);
}

// The columns after the old ones; `finished` for a unit's final line.
QStringList factColumns(const UnitFacts& facts, const Retest& retest, const QString& chain,
                        bool finished)
{
    // Sixteen cells in the order reportHeader() names them: eight known from the start, four about
    // the finished test, three about the retest, then the chain. Both branches of each condition
    // below add the same number of cells, or the later ones would slide under the wrong headings.
    QStringList columns{typedField(facts.unitId),
                        typedField(facts.operatorName),
                        typedField(facts.bench),
                        field(facts.tool),
                        field(facts.how),
                        typedField(facts.setFile),
                        facts.setHash,
                        facts.started.isValid()
                            ? record::csvTime(facts.started, record::savedSpacedTime())
                            : QString()};
    if (finished)
        columns << QString::fromStdString(record::secondsText(facts.durationMs))
                << QString::number(facts.requests) << QString::number(facts.retries)
                << field(facts.lineText);
    else
        columns << QString() << QString() << QString() << QString();
    if (retest.count > 0)
        columns << texts::kRetest.arg(retest.count) << csvTimeOf(retest.previousTime)
                << field(retest.previousResult);
    else
        columns << QString() << QString() << QString();
    columns << field(chain);
    return columns;
}

QString heldText(const RowReport& row)
{
    // What the unit holds: as read back, or as its echo confirmed when the read-back did not
    // come (a run stopped between the two).
    return row.readBack                         ? rowText(row.row, *row.readBack)
           : row.write == WriteState::Confirmed ? rowText(row.row, row.value)
                                                : QString();
}

// Holds the members both kinds of record share; recordStart() and recordResult() add their own.
// "previous" is there only for a retest, so a reader has to expect it to be absent, while an unset
// start time is kept as an empty text.
QJsonObject recordFacts(const QString& kind, const QDateTime& time, int unit,
                        const UnitFacts& facts, const Retest& retest)
{
    QJsonObject o{{QStringLiteral("record"), kind},
                  {QStringLiteral("time"), recordTime(time)},
                  {QStringLiteral("unit"), unit},
                  {QStringLiteral("unitId"), facts.unitId},
                  {QStringLiteral("operator"), facts.operatorName},
                  {QStringLiteral("bench"), facts.bench},
                  {QStringLiteral("tool"), facts.tool},
                  {QStringLiteral("how"), facts.how},
                  {QStringLiteral("set"), QJsonObject{{QStringLiteral("file"), facts.setFile},
                                                      {QStringLiteral("sha256"), facts.setHash}}},
                  {QStringLiteral("started"),
                   facts.started.isValid() ? recordTime(facts.started) : QString()},
                  {QStringLiteral("retest"), retest.count}};
    if (retest.count > 0)
        o.insert(QStringLiteral("previous"),
                 QJsonObject{{QStringLiteral("time"), retest.previousTime},
                             {QStringLiteral("result"), retest.previousResult}});
    return o;
}

} // namespace

QString journalPathOf(const QString& reportPath)
{
    // The ending is matched in any case and its four characters dropped: R.CSV gives R.jsonl,
    // while data.txt keeps its ending and gives data.txt.jsonl.
    if (reportPath.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return reportPath.chopped(4) + QStringLiteral(".jsonl");
    return reportPath + QStringLiteral(".jsonl");
}

QJsonObject recordStart(const QDateTime& time, int unit, int station, int baud,
                        const UnitFacts& facts, const Retest& retest)
{
    QJsonObject o = recordFacts(QStringLiteral("start"), time, unit, facts, retest);
    o.insert(QStringLiteral("station"), station);
    o.insert(QStringLiteral("baud"), baud);
    return o;
}

QJsonObject recordResult(const QDateTime& time, int unit, const ApplyReport& report,
                         const UnitFacts& facts, const Retest& retest)
{
    QJsonObject o = recordFacts(QStringLiteral("result"), time, unit, facts, retest);
    QJsonArray rows;
    for (const RowReport& row : report.rows) {
        const QString held = heldText(row);
        // A row with nothing read back or confirmed gets null as "held", which keeps "not known"
        // apart from a value.
        rows.append(QJsonObject{{QStringLiteral("name"), rowName(row.row)},
                                {QStringLiteral("value"), rowText(row.row, row.value)},
                                {QStringLiteral("held"), held.isEmpty() ? QJsonValue() : held}});
    }
    // Done alone is a pass. On a pass the reason is left empty, whatever the report carries in it.
    const bool passed = report.outcome == Outcome::Done;
    o.insert(QStringLiteral("station"), report.station);
    o.insert(QStringLiteral("baud"), report.baud);
    o.insert(QStringLiteral("deviceType"), report.deviceType);
    o.insert(QStringLiteral("typeNote"), report.typeNote);
    o.insert(QStringLiteral("rows"), rows);
    o.insert(QStringLiteral("result"), passed ? texts::kPass : texts::kFail);
    o.insert(QStringLiteral("reason"), passed ? QString() : report.reason);
    o.insert(QStringLiteral("durationMs"), facts.durationMs);
    o.insert(QStringLiteral("requests"), facts.requests);
    o.insert(QStringLiteral("retries"), facts.retries);
    o.insert(QStringLiteral("line"), facts.line);
    return o;
}

// Five fixed columns, kRows parameters, result and reason, then the sixteen of factColumns().
// reportLine() and reportStartLine() have to keep this order, and reportedUnits() counts on the
// unit number being the second cell.
QString reportHeader()
{
    QStringList columns{texts::kReportTime, texts::kReportUnit, texts::kDeviceType, texts::kStation,
                        texts::kReportLineBaud};
    for (int row = 0; row < kRows; ++row)
        columns << rowName(row);
    columns << texts::kReportResult << texts::kReportReason;
    columns << texts::kRecordUnitId << texts::kRecordOperator << texts::kRecordBench
            << texts::kRecordTool << texts::kRecordHow << texts::kRecordSetFile
            << texts::kRecordSetHash << texts::kRecordStarted << field(texts::kRecordDuration)
            << texts::kRecordRequests << texts::kRecordRetries << texts::kRecordLine
            << texts::kRecordRetest << texts::kRecordPreviousTime << texts::kRecordPreviousResult
            << field(texts::kRecordChain);
    return columns.join(QLatin1Char(','));
}

QString reportLine(const QDateTime& time, int unit, const ApplyReport& report,
                   const UnitFacts& facts, const Retest& retest, const QString& chain)
{
    // When no device type was read, the note about the type takes its cell.
    QStringList columns{
        record::csvTime(time, record::savedSpacedTime(), false), QString::number(unit),
        // The unit names itself: its words are no formula either.
        typedField(report.deviceType.isEmpty() ? report.typeNote : report.deviceType),
        QString::number(report.station), QString::number(report.baud)};
    // One cell for each row of the report, blank when the held value is not known. The header has
    // kRows such columns, so the result cell lines up only when report.rows has as many entries,
    // in the same order.
    for (const RowReport& row : report.rows)
        columns << heldText(row);
    const bool passed = report.outcome == Outcome::Done;
    columns << (passed ? texts::kPass : texts::kFail) << field(passed ? QString() : report.reason);
    columns << factColumns(facts, retest, chain, true);
    return columns.join(QLatin1Char(','));
}

// Fills the columns of reportLine() with blanks for what is not known before the test: type, held
// values, reason, duration and counts. kReportStarted in the result cell sets the line apart from
// a final one.
QString reportStartLine(const QDateTime& time, int unit, int station, int baud,
                        const UnitFacts& facts, const Retest& retest, const QString& chain)
{
    QStringList columns{record::csvTime(time, record::savedSpacedTime(), false),
                        QString::number(unit), QString(), QString::number(station),
                        QString::number(baud)};
    for (int row = 0; row < kRows; ++row)
        columns << QString();
    columns << texts::kReportStarted << QString();
    columns << factColumns(facts, retest, chain, false);
    return columns.join(QLatin1Char(','));
}

int reportedUnits(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Not a count of lines: a unit has a "开始" line and a final one, and a run killed between
    // them leaves only the first.
    int highest = 0;
    bool header = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        // The first line that is not blank is skipped as the header, whatever it says.
        if (std::exchange(header, false))
            continue;
        bool ok = false;
        // A line without a second cell, or with one that is no number, leaves ok false and is
        // passed over. Lines for units 1, 1, 2, 2 and 3 give 3, although there are five of them.
        const int unit = line.split(',').value(1).toInt(&ok);
        if (ok)
            highest = std::max(highest, unit);
    }
    return highest;
}

QString ReportFile::open(const QString& path)
{
    // The CSV has to come first: its open() closes the journal and sets m_unit from the CSV, which
    // openJournal() then only raises. If the journal is refused, the CSV is closed again, so that
    // no unit can be written to half a pair.
    if (const QString error = open(path, reportHeader()); !error.isEmpty())
        return error;
    if (const QString error = openJournal(journalPathOf(path)); !error.isEmpty()) {
        m_file.close();
        return error;
    }
    return {};
}

QString ReportFile::openChained(const QString& path, const QString& header)
{
    // Keeps the order and the clean-up of the one-argument open(); only the header is the
    // caller's.
    if (const QString error = open(path, header); !error.isEmpty())
        return error;
    if (const QString error = openJournal(journalPathOf(path)); !error.isEmpty()) {
        m_file.close();
        return error;
    }
    return {};
}

namespace {

// Cuts a last line that lacks its end (a write cut by a full disk or a kill): the next line must
// not be glued to half a line. False, with the cause, when the file cannot be cut.
bool cutToWholeLines(const QString& path, QString& cause)
{
    QFileInfo info(path);
    // True here means there is nothing to cut, not that the file can be used; the open that
    // follows decides that.
    if (!info.exists() || !info.isFile() || info.isSymLink() || info.size() == 0)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return true; // the open that follows tells why
    const QByteArray text = file.readAll();
    if (text.endsWith('\n'))
        return true;
    // Keeps everything up to the last line end: "ab\ncd" has it at index 2, so 3 bytes stay. With
    // no line end the index is -1 and the file is emptied.
    if (!file.resize(text.lastIndexOf('\n') + 1)) {
        cause = file.errorString();
        return false;
    }
    return true;
}

} // namespace

QString ReportFile::openJournal(const QString& path)
{
    m_journal.close();
    m_tests.clear();
    m_lines = 0;
    QString cause;
    // The cut comes before the append handle is opened and before the chain is read, so both see
    // whole lines.
    if (!cutToWholeLines(path, cause))
        return texts::kReportNotWritten.arg(path, cause);
    if (!m_journal.open(path, LineFile::Mode::Append, QByteArray("\n")))
        return texts::kReportNotWritten.arg(path, m_journal.errorString());
    // A journal that cannot be read or whose chain is broken is closed at once, so that no record
    // can be added to it.
    if (const QString error = readJournal(); !error.isEmpty()) {
        m_journal.close();
        return error;
    }
    // Raises the number and never lowers it: with 7 as the highest in the CSV and 9 in the
    // journal, the next unit becomes 10.
    for (const UnitTest& test : m_tests)
        m_unit = std::max(m_unit, test.unit);
    return {};
}

// Replaces the tests, the line count, the last hash and the size only after the whole chain has
// been checked. On an error the earlier values stay as they were.
QString ReportFile::readJournal()
{
    // Read back through the name just opened: a link or a FIFO was refused there.
    const QString path = m_journal.path();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return texts::kJournalUnreadable.arg(path, file.errorString());
    const QByteArray text = file.readAll();
    const Chain chain = readChain(text);
    if (!chain.intact)
        return texts::kJournalBroken.arg(
            path, texts::kChainBroken.arg(chain.brokenAt).arg(chain.problem));
    m_tests = unitTests(chain.records);
    m_lines = chain.lines;
    // An empty journal has no last hash, so the first record follows a start text made from the
    // present time.
    m_prev = m_lines == 0 ? chainStart(QDateTime::currentDateTime())
                          : QString::fromLatin1(chain.lastHash);
    // Takes the count of the bytes just read instead of asking the file again: a line added since
    // then makes the sizes differ, and catchUp() will notice it.
    m_journalSize = text.size();
    return {};
}

QString ReportFile::catchUp()
{
    // Another bench's run on the same report since ours was opened: our line follows its last,
    // and our next unit takes the number after its.
    if (!m_journal.isOpen() || QFileInfo(m_journal.path()).size() == m_journalSize)
        return {};
    // Any difference in size leads to a full read and a new check of the chain, so an edited
    // journal is refused before another record goes in.
    if (const QString error = readJournal(); !error.isEmpty())
        return error;
    for (const UnitTest& test : m_tests)
        m_unit = std::max(m_unit, test.unit);
    return {};
}

QString ReportFile::appendRecord(const QJsonObject& record)
{
    // No journal counts as success, because a report opened with only a header has none.
    if (!m_journal.isOpen())
        return {};
    if (const QString error = catchUp(); !error.isEmpty())
        return error;
    const QByteArray line = chainLine(record, m_lines + 1, m_prev);
    if (!m_journal.write(line))
        return texts::kReportNotWritten.arg(m_journal.path(), m_journal.errorString());
    // The state moves on only after a successful write; otherwise the next record would name a
    // line the file does not hold.
    ++m_lines;
    m_prev = QString::fromLatin1(sha256Hex(line));
    // Our own growth is counted here, or catchUp() would take it for another run's line and read
    // the whole file again.
    m_journalSize += line.size();
    // Keeps m_tests in step without a new read. An entry with the same unit number is replaced, so
    // a unit that was begun and then finished stays one test when retestOf() looks for earlier
    // ones.
    const std::vector<UnitTest> added = unitTests({record});
    if (!added.empty()) {
        const auto same = std::find_if(m_tests.begin(), m_tests.end(), [&](const UnitTest& t) {
            return t.unit == added.front().unit;
        });
        if (same != m_tests.end())
            *same = added.front();
        else
            m_tests.push_back(added.front());
    }
    return {};
}

QString ReportFile::open(const QString& path, const QString& header)
{
    m_file.close();
    m_journal.close();
    // A unit begun in an earlier file must not lend its number to the first finish() in this one.
    m_begun = false;
    // A line cut by an earlier failure (a full disk, a file size limit, a kill mid-write) goes:
    // the next line must not be glued to half a row, nor the header be left cut in a character.
    QFileInfo info(path);
    if (info.exists() && info.isFile() && !info.isSymLink() && info.size() > 0) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite)) {
            const QByteArray text = file.readAll();
            if (!text.endsWith('\n')) {
                // As in cutToWholeLines(), no line end at all gives -1, and the file is cut to
                // nothing.
                const qsizetype lastEnd = text.lastIndexOf('\n');
                if (!file.resize(lastEnd + 1))
                    return texts::kReportNotWritten.arg(path,
                                                        platform::errorWords(file.errorString()));
            }
        }
    }
    // Also what a report emptied or removed from outside begins with again.
    m_file.setHeader(kByteOrderMark + header.toUtf8() + kLineEnd);
    if (!m_file.open(path, LineFile::Mode::Append, kLineEnd))
        return texts::kReportNotWritten.arg(path, m_file.errorString());
    // Replaces any number left from an earlier file; where there is a journal, openJournal() may
    // raise it afterwards.
    m_unit = reportedUnits(path);
    return {};
}

// Takes a line without its end, adds CRLF and writes it as UTF-8. Only the CSV is touched: a
// caller that wants a journal record has to add it with record().
QString ReportFile::write(const QString& line)
{
    if (!m_file.isOpen())
        return texts::kReportNotWritten.arg(m_file.path(), m_file.errorString());
    if (!m_file.write(line.toUtf8() + kLineEnd))
        return texts::kReportNotWritten.arg(m_file.path(), m_file.errorString());
    return {};
}

QString ReportFile::begin(int station, int baud, const UnitFacts& facts)
{
    // This has to come before the number is taken and the retest looked up, as both depend on what
    // the journal holds by now.
    if (const QString error = catchUp(); !error.isEmpty())
        return error;
    ++m_unit;
    m_begun = true;
    // Kept in m_retest so that finish() writes the same retest facts as the start line.
    m_retest = retestOf(facts.unitId);
    const QDateTime now = QDateTime::currentDateTime();
    // The CSV line takes m_prev before appendRecord() moves it on, so its chain cell names the
    // journal line that the record is about to follow. Without a journal the cell is blank.
    const bool chained = m_journal.isOpen();
    // The spreadsheet's line first: a report that cannot take it stops the unit before the
    // record of it is begun.
    if (const QString error = write(reportStartLine(now, m_unit, station, baud, facts, m_retest,
                                                    chained ? m_prev : QString()));
        !error.isEmpty())
        return error;
    return appendRecord(recordStart(now, m_unit, station, baud, facts, m_retest));
}

QString ReportFile::finish(const ApplyReport& report, const UnitFacts& facts)
{
    // The flag is cleared as it is read, so each begin() serves one finish(). With no other run in
    // between, a unit begun as 6 is finished as 6, and another finish() without begin() takes 7
    // and looks up its own retest.
    if (!std::exchange(m_begun, false)) {
        if (const QString error = catchUp(); !error.isEmpty())
            return error;
        ++m_unit;
        m_retest = retestOf(facts.unitId);
    }
    const QDateTime now = QDateTime::currentDateTime();
    const bool chained = m_journal.isOpen();
    if (const QString error =
            write(reportLine(now, m_unit, report, facts, m_retest, chained ? m_prev : QString()));
        !error.isEmpty())
        return error;
    return appendRecord(recordResult(now, m_unit, report, facts, m_retest));
}

// Uses finish() without begin(), so the unit gets a final line and no start line. `unit` may be
// null, and it is set only when everything has been written.
QString appendReport(const QString& path, const ApplyReport& report, int* unit)
{
    ReportFile file;
    if (const QString error = file.open(path); !error.isEmpty())
        return error;
    if (const QString error = file.finish(report); !error.isEmpty())
        return error;
    if (unit)
        *unit = file.unit();
    return {};
}

} // namespace commission
