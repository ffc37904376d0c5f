#include "report_file.h"
#include "platform/os_error_text.h"

#include "commission_texts.h"
#include "record/csv_row.h"
#include "record/csv_time.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace commission {

namespace {

const QByteArray kLineEnd("\r\n");
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

QString field(const QString& text)
{
    return QString::fromStdString(record::csvField(text.toStdString()));
}

} // namespace

QString reportHeader()
{
    QStringList columns{texts::kReportTime, texts::kReportUnit, texts::kDeviceType, texts::kStation,
                        texts::kReportLineBaud};
    for (int row = 0; row < kRows; ++row)
        columns << rowName(row);
    columns << texts::kReportResult << texts::kReportReason;
    return columns.join(QLatin1Char(','));
}

QString reportLine(const QDateTime& time, int unit, const ApplyReport& report)
{
    QStringList columns{record::csvTime(time, record::savedSpacedTime(), false),
                        QString::number(unit),
                        field(report.deviceType.isEmpty() ? report.typeNote : report.deviceType),
                        QString::number(report.station), QString::number(report.baud)};
    // What the unit holds: as read back, or as its echo confirmed when the read-back did not
    // come (a run stopped between the two).
    for (const RowReport& row : report.rows)
        columns << (row.readBack                         ? rowText(row.row, *row.readBack)
                    : row.write == WriteState::Confirmed ? rowText(row.row, row.value)
                                                         : QString());
    const bool passed = report.outcome == Outcome::Done;
    columns << (passed ? texts::kPass : texts::kFail) << field(passed ? QString() : report.reason);
    return columns.join(QLatin1Char(','));
}

QString reportStartLine(const QDateTime& time, int unit, int station, int baud)
{
    QStringList columns{record::csvTime(time, record::savedSpacedTime(), false),
                        QString::number(unit), QString(), QString::number(station),
                        QString::number(baud)};
    for (int row = 0; row < kRows; ++row)
        columns << QString();
    columns << texts::kReportStarted << QString();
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
        if (std::exchange(header, false))
            continue;
        bool ok = false;
        const int unit = line.split(',').value(1).toInt(&ok);
        if (ok)
            highest = std::max(highest, unit);
    }
    return highest;
}

QString ReportFile::open(const QString& path, const QString& header)
{
    m_file.close();
    m_begun = false;
    // A line cut by an earlier failure (a full disk, a file size limit, a kill mid-write) goes:
    // the next line must not be glued to half a row, nor the header be left cut in a character.
    QFileInfo info(path);
    if (info.exists() && info.isFile() && !info.isSymLink() && info.size() > 0) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite)) {
            const QByteArray text = file.readAll();
            if (!text.endsWith('\n')) {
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
    m_unit = reportedUnits(path);
    return {};
}

QString ReportFile::write(const QString& line)
{
    if (!m_file.isOpen())
        return texts::kReportNotWritten.arg(m_file.path(), m_file.errorString());
    if (!m_file.write(line.toUtf8() + kLineEnd))
        return texts::kReportNotWritten.arg(m_file.path(), m_file.errorString());
    return {};
}

QString ReportFile::begin(int station, int baud)
{
    ++m_unit;
    m_begun = true;
    return write(reportStartLine(QDateTime::currentDateTime(), m_unit, station, baud));
}

QString ReportFile::finish(const ApplyReport& report)
{
    if (!std::exchange(m_begun, false))
        ++m_unit;
    return write(reportLine(QDateTime::currentDateTime(), m_unit, report));
}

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
