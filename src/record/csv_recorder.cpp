#include "csv_recorder.h"

#include "app/notifier.h"
#include "csv_row.h"
#include "record_texts.h"

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr char kLineEnd[] = "\r\n";

} // namespace

CsvRecorder::CsvRecorder(Notifier& notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier)
{
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &CsvRecorder::check);
}

bool CsvRecorder::start(const QString& path, LineFile::Mode mode)
{
    stop();
    bool ok = m_file.open(path, mode, kLineEnd);
    if (ok && m_file.size() == 0) {
        ok = m_file.write(QByteArray("\xEF\xBB\xBF") +
                          QByteArray::fromStdString(record::csvHeader()));
    } else if (ok) {
        const std::string now = timeText(QDateTime::currentDateTime()).toStdString();
        ok = m_file.write(QByteArray::fromStdString(record::startMarkRow(now)));
    }
    if (!ok) {
        const QString error = m_file.errorString();
        m_file.close();
        m_notifier.showMessage(utf8(record::texts::kCannotOpen).arg(path, error),
                               Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
        return false;
    }
    m_rows = 0;
    m_check.start();
    emit recordingChanged(true);
    return true;
}

void CsvRecorder::stop()
{
    m_check.stop();
    if (!m_file.isOpen())
        return;
    m_file.close();
    emit recordingChanged(false);
}

void CsvRecorder::addReply(const monitor::RegisterReply& reply)
{
    if (!m_file.isOpen())
        return;
    const QString time = timeText(QDateTime::fromMSecsSinceEpoch(reply.timeMs));
    const std::string row = record::replyRow(time.toStdString(), reply);
    if (!m_file.write(QByteArray::fromStdString(row))) {
        failed();
        return;
    }
    emit rowsChanged(++m_rows);
}

void CsvRecorder::check()
{
    if (m_file.isOpen() && !m_file.stillThere())
        failed();
}

void CsvRecorder::failed()
{
    const QString text = utf8(record::texts::kWriteFailed).arg(m_file.path(), m_file.errorString());
    m_check.stop();
    emit recordingChanged(false);
    // Rows come in the middle of the window's handlers: the box waits for the event loop.
    QTimer::singleShot(0, this, [this, text] {
        m_notifier.showMessage(text, Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
    });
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
