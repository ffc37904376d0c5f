#include "report_file.h"

#include "commission_texts.h"
#include "record/csv_row.h"
#include "record/csv_time.h"

#include <QFile>
#include <QStringList>

namespace commission {

namespace {

constexpr char kLineEnd[] = "\r\n";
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
                        QString::number(unit), field(report.deviceType),
                        QString::number(report.station), QString::number(report.baud)};
    for (const RowReport& row : report.rows)
        columns << (row.readBack ? rowText(row.row, *row.readBack) : QString());
    const bool passed = report.outcome == Outcome::Done;
    columns << (passed ? texts::kPass : texts::kFail) << field(passed ? QString() : report.reason);
    return columns.join(QLatin1Char(','));
}

int reportedUnits(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int lines = 0;
    while (!file.atEnd())
        if (!file.readLine().trimmed().isEmpty())
            ++lines;
    return std::max(0, lines - 1); // the header
}

QString appendReport(const QString& path, const ApplyReport& report, int* unit)
{
    const int number = reportedUnits(path) + 1;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return texts::kReportNotWritten.arg(file.errorString());
    const qint64 before = file.size();
    QByteArray text;
    if (before == 0)
        text = kByteOrderMark + reportHeader().toUtf8() + kLineEnd;
    text += reportLine(QDateTime::currentDateTime(), number, report).toUtf8() + kLineEnd;
    if (file.write(text) != text.size() || !file.flush()) {
        const QString cause = file.errorString();
        file.resize(before); // no half line stays behind
        return texts::kReportNotWritten.arg(cause);
    }
    if (unit)
        *unit = number;
    return {};
}

} // namespace commission
