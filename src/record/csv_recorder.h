// Recording: every decoded register reply as one CSV row (csv_row.h) in a file, UTF-8, each row
// written and flushed as it comes, nothing kept in memory. The file is appended to; a new or
// empty file gets a byte-order mark (so that spreadsheet programs read it as UTF-8) and the
// header row first. A file that cannot be opened, or a write that fails, gives a box.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QObject>

class Notifier;

class CsvRecorder : public QObject {
    Q_OBJECT
public:
    explicit CsvRecorder(Notifier& notifier, QObject* parent = nullptr);

    // False (after a box) when the file cannot be opened or its header not written.
    bool start(const QString& path);
    void stop();
    bool recording() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    // Rows written since this recording started (the header not counted).
    qint64 rows() const { return m_rows; }

    // One row, stamped with the time now. Connected to the window's register-reply signal.
    void addReply(const QByteArray& block, const QStringList& fields);
    void addReplyAt(const QDateTime& time, const QByteArray& block, const QStringList& fields);

    // Local time as ISO 8601 with milliseconds and the offset from UTC:
    // 2024-05-01T14:03:07.250+08:00.
    static QString timeText(const QDateTime& time);

signals:
    void recordingChanged(bool recording);
    void rowsChanged(qint64 rows);

private:
    bool writeLine(const QByteArray& line);
    void report(const QString& text);

    Notifier& m_notifier;
    QFile m_file;
    qint64 m_rows = 0;
};
