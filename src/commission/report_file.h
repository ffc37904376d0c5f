// The report of a commissioning run: one CSV line per unit (time, unit number, device type,
// station, baud rate, every parameter as read back, pass or fail with the reason), appended to
// a file that may already hold earlier units. UTF-8, CRLF line ends, header on a new file.
//
// A unit gets two lines: "开始" (time, number, station, rate) before the first request that can
// change it, and its final line after. A run killed in between leaves the first, so that no
// touched unit goes unrecorded.
#pragma once

#include "engine.h"
#include "record/line_file.h"

#include <QDateTime>
#include <QString>

namespace commission {

QString reportHeader();
QString reportLine(const QDateTime& time, int unit, const ApplyReport& report);
QString reportStartLine(const QDateTime& time, int unit, int station, int baud);

// The highest unit number the file at `path` holds (0 when it does not exist or holds none).
int reportedUnits(const QString& path);

class ReportFile {
public:
    // Opens or creates the report, before anything is asked of a unit: only a regular file,
    // never waiting on a FIFO or a device. A last line cut by an earlier failure is cut back to
    // the last whole line. The cause when it cannot be written; empty on success.
    QString open(const QString& path) { return open(path, reportHeader()); }
    // The same for a report of another kind: its header on a new file.
    QString open(const QString& path, const QString& header);
    bool isOpen() const { return m_file.isOpen(); }
    void close() { m_file.close(); }
    QString path() const { return m_file.path(); }

    // The "开始" line of the next unit; it takes the next number.
    QString begin(int station, int baud);
    // The unit's final line, under the number begin() gave (or the next one, without begin).
    QString finish(const ApplyReport& report);
    int unit() const { return m_unit; }

    // One whole line of the report's kind; the cause when it could not be written.
    QString write(const QString& line);

private:
    LineFile m_file;
    int m_unit = 0;
    bool m_begun = false;
};

// Opens the report, writes the unit's final line and closes it; the cause when it could not be
// written, empty on success. The file stays as it was on failure.
QString appendReport(const QString& path, const ApplyReport& report, int* unit = nullptr);

} // namespace commission
