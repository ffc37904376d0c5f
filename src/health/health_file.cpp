/*
 * Turns minutes of the line statistics into CSV rows and appends them to a file. The header and
 * line end are set when the file opens; after that, writeEnded can be called repeatedly with the
 * same statistics and finds the rows still due by comparing start times with m_written. The
 * figures come from the same functions as the line window's, so both keep one column order.
 */
#include "health_file.h"

#include "health_texts.h"
#include "record/csv_recorder.h"
#include "record/csv_row.h"
#include "record/csv_time.h"

#include <QDateTime>

namespace health {

namespace {

const QByteArray kLineEnd("\r\n");

} // namespace

QByteArray HealthFile::header()
{
    QByteArray text = QByteArray::fromStdString(record::csvField(
        (QString::fromUtf8(texts::kColumns[0]) +
         QStringLiteral(" (%1)").arg(CsvRecorder::offsetText(QDateTime::currentDateTime())))
            .toStdString()));
    for (std::size_t i = 1; i < std::size(texts::kColumns); ++i)
        text += ',' + QByteArray::fromStdString(record::csvField(texts::kColumns[i]));
    text += ',' + QByteArray::fromStdString(record::csvField(texts::kExceptionCodes));
    return text;
}

QByteArray HealthFile::row(const Minute& minute, bool spaced)
{
    QByteArray text =
        record::csvTime(QDateTime::fromMSecsSinceEpoch(minute.startMs), spaced, false).toUtf8();
    for (const std::string& f : figures(minute.counts, minute.times))
        text += ',' + QByteArray::fromStdString(f);
    text += ',' + QByteArray::fromStdString(record::csvField(exceptionCodes(minute.counts)));
    return text;
}

bool HealthFile::open(const QString& path)
{
    // Also what a file emptied or removed from outside begins with again.
    m_file.setHeader("\xEF\xBB\xBF" + header() + kLineEnd);
    return m_file.open(path, LineFile::Mode::Append, kLineEnd);
}

bool HealthFile::write(const Minute& minute)
{
    return m_file.write(row(minute, record::savedSpacedTime()) + kLineEnd);
}

bool HealthFile::writeEnded(const LineStats& stats, bool all)
{
    // Without an open file there is nothing to do, which is not a failure.
    if (!isOpen())
        return true;
    const std::size_t count = stats.minuteCount();
    const std::size_t ended = all ? count : (count > 0 ? count - 1 : 0);
    std::size_t first = ended;
    // Start times only rise, so stepping back from the newest ended minute is enough. With 5
    // minutes, of which index 2 was written last, ended is 4 and first stops at 3: one row goes
    // out.
    while (first > 0 && stats.minute(first - 1).startMs > m_written)
        --first;
    for (std::size_t i = first; i < ended; ++i) {
        const Minute minute = stats.minute(i);
        if (!write(minute))
            return false;
        m_written = minute.startMs;
    }
    return true;
}

void HealthFile::skipEnded(const LineStats& stats)
{
    // The newest ended minute is the second from the end, as the last may still be filling.
    if (stats.minuteCount() > 1)
        m_written = stats.minute(stats.minuteCount() - 2).startMs;
}

} // namespace health
