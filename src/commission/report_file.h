// The report of a commissioning run: one CSV line per unit (time, unit number, device type,
// station, baud rate, every parameter as read back, pass or fail with the reason), appended to
// a file that may already hold earlier units. UTF-8, CRLF line ends, header on a new file.
//
// A unit gets two lines: "开始" (time, number, station, rate) before the first request that can
// change it, and its final line after. A run killed in between leaves the first, so that no
// touched unit goes unrecorded.
//
// After those columns each line tells who tested which unit with which set (unit_record.h), its
// retests, and last the chain's hash of its twin in the JSON Lines file beside the report (the
// report's name with .jsonl), which holds the same records chained line to line. That file is the
// truth: retests and unit numbers are read back from it.
#pragma once

#include "engine.h"
#include "record/line_file.h"
#include "unit_record.h"

#include <QDateTime>
#include <QString>

namespace commission {

QString reportHeader();
QString reportLine(const QDateTime& time, int unit, const ApplyReport& report,
                   const UnitFacts& facts = {}, const Retest& retest = {},
                   const QString& chain = {});
QString reportStartLine(const QDateTime& time, int unit, int station, int baud,
                        const UnitFacts& facts = {}, const Retest& retest = {},
                        const QString& chain = {});
// The JSON records of the same lines (without the chain's members, which the file adds).
QJsonObject recordStart(const QDateTime& time, int unit, int station, int baud,
                        const UnitFacts& facts, const Retest& retest);
QJsonObject recordResult(const QDateTime& time, int unit, const ApplyReport& report,
                         const UnitFacts& facts, const Retest& retest);
// Where the JSON Lines twin of a report lives: r.csv -> r.jsonl (any other name gets .jsonl).
QString journalPathOf(const QString& reportPath);

// The highest unit number the file at `path` holds (0 when it does not exist or holds none).
int reportedUnits(const QString& path);

class ReportFile {
public:
    // Opens or creates the report, before anything is asked of a unit: only a regular file,
    // never waiting on a FIFO or a device. A last line cut by an earlier failure is cut back to
    // the last whole line. The cause when it cannot be written; empty on success.
    // A report of units opens its JSON Lines twin too, and refuses to go on with one that was
    // edited.
    QString open(const QString& path);
    // The same for a report of another kind: its header on a new file.
    QString open(const QString& path, const QString& header);
    // The same, with the JSON Lines twin for records of that kind (a calibration's), refused
    // when edited as a report of units' is.
    QString openChained(const QString& path, const QString& header);
    bool isOpen() const { return m_file.isOpen(); }
    void close()
    {
        m_file.close();
        m_journal.close();
    }
    QString path() const { return m_file.path(); }

    // The "开始" line of the next unit; it takes the next number.
    QString begin(int station, int baud, const UnitFacts& facts = {});
    // The unit's final line, under the number begin() gave (or the next one, without begin).
    QString finish(const ApplyReport& report, const UnitFacts& facts = {});
    int unit() const { return m_unit; }
    // How the unit begun or finished last follows its earlier tests.
    const Retest& retest() const { return m_retest; }
    // How a test of `unitId` would follow the earlier ones in the report.
    Retest retestOf(const QString& unitId) const { return commission::retestOf(m_tests, unitId); }
    // The JSON Lines twin, for a report of units; empty otherwise.
    QString journalPath() const { return m_journal.path(); }

    // One whole line of the report's kind; the cause when it could not be written.
    QString write(const QString& line);
    // A record as the next line of the JSON Lines twin (nothing without one); the cause when it
    // could not be written.
    QString record(const QJsonObject& record) { return appendRecord(record); }

private:
    QString openJournal(const QString& path);
    // Takes the chain's end, the unit tests and numbers from the JSON Lines file.
    QString readJournal();
    // Reads the file again when it grew from outside.
    QString catchUp();
    // The record as the next line of the JSON Lines file.
    QString appendRecord(const QJsonObject& record);

    LineFile m_file;
    LineFile m_journal;
    int m_unit = 0;
    bool m_begun = false;
    std::vector<UnitTest> m_tests; // read back from the JSON Lines file
    Retest m_retest;
    int m_lines = 0;          // in the JSON Lines file
    QString m_prev;           // what its next line records as the line before
    qint64 m_journalSize = 0; // its size after our last read or line
};

// Opens the report, writes the unit's final line and closes it; the cause when it could not be
// written, empty on success. The file stays as it was on failure.
QString appendReport(const QString& path, const ApplyReport& report, int* unit = nullptr);

} // namespace commission
