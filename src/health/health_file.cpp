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
    if (!m_file.open(path, LineFile::Mode::Append, kLineEnd))
        return false;
    if (m_file.size() == 0)
        return m_file.write("\xEF\xBB\xBF" + header() + kLineEnd);
    return true;
}

bool HealthFile::write(const Minute& minute)
{
    return m_file.write(row(minute, record::savedSpacedTime()) + kLineEnd);
}

} // namespace health
