#include "csv_recorder.h"

#include "app/notifier.h"
#include "csv_row.h"
#include "record_texts.h"

#include <QTimer>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

CsvRecorder::CsvRecorder(Notifier& notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier)
{
}

bool CsvRecorder::start(const QString& path)
{
    stop();
    m_file.setFileName(path);
    bool ok = m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (ok && m_file.size() == 0)
        ok = writeLine(QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(record::csvHeader()));
    if (!ok) {
        const QString error = m_file.errorString();
        m_file.close();
        m_notifier.showMessage(utf8(record::texts::kCannotOpen).arg(path, error),
                               Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
        return false;
    }
    m_rows = 0;
    emit recordingChanged(true);
    return true;
}

void CsvRecorder::stop()
{
    if (!m_file.isOpen())
        return;
    m_file.close();
    emit recordingChanged(false);
}

void CsvRecorder::addReply(const QByteArray& block, const QStringList& fields)
{
    if (m_file.isOpen())
        addReplyAt(QDateTime::currentDateTime(), block, fields);
}

void CsvRecorder::addReplyAt(const QDateTime& time, const QByteArray& block,
                             const QStringList& fields)
{
    if (!m_file.isOpen() || block.isEmpty())
        return;
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(fields.size()));
    for (const QString& f : fields)
        texts.push_back(f.toStdString());
    const std::string row =
        record::csvRow(timeText(time).toStdString(), static_cast<std::uint8_t>(block[0]), texts);
    if (writeLine(QByteArray::fromStdString(row))) {
        emit rowsChanged(++m_rows);
        return;
    }
    const QString text =
        utf8(record::texts::kWriteFailed).arg(m_file.fileName(), m_file.errorString());
    stop();
    // This runs inside the window's receive handler: the box waits for the event loop.
    QTimer::singleShot(0, this, [this, text] { report(text); });
}

bool CsvRecorder::writeLine(const QByteArray& line)
{
    return m_file.write(line) == line.size() && m_file.flush();
}

void CsvRecorder::report(const QString& text)
{
    m_notifier.showMessage(text, Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
}

QString CsvRecorder::timeText(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
