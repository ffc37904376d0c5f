// Recording: every register reply the line carries as one CSV row (csv_row.h) in a file, UTF-8,
// each row written whole as it comes (line_file.h), nothing kept in memory. A new or empty file
// gets a byte-order mark (so that spreadsheet programs read it as UTF-8) and the header row
// first; a recording appended to earlier rows starts with a row that marks it. A file that
// cannot be opened, a write that fails and a file deleted while recording each stop the
// recording with a box that names the cause.
#pragma once

#include "line_file.h"
#include "monitor/line_judge.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

class Notifier;

class CsvRecorder : public QObject {
    Q_OBJECT
public:
    // How often a recording with no rows coming looks whether its file is still there.
    static constexpr int kCheckMs = 1000;

    explicit CsvRecorder(Notifier& notifier, QObject* parent = nullptr);

    // False (after a box) when the file cannot be opened or its first row not written.
    bool start(const QString& path, LineFile::Mode mode = LineFile::Mode::Append);
    void stop();
    bool recording() const { return m_file.isOpen(); }
    QString path() const { return m_file.path(); }
    // Rows written since this recording started (the header not counted).
    qint64 rows() const { return m_rows; }

    // One row, stamped with the time the reply's bytes came.
    void addReply(const monitor::RegisterReply& reply);

    // Local time as ISO 8601 with milliseconds and the offset from UTC:
    // 2024-05-01T14:03:07.250+08:00.
    static QString timeText(const QDateTime& time);

signals:
    void recordingChanged(bool recording);
    void rowsChanged(qint64 rows);

private:
    void check();
    void failed();

    Notifier& m_notifier;
    LineFile m_file;
    QTimer m_check;
    qint64 m_rows = 0;
};
