// Recording: every register reply the line carries as one CSV row (csv_row.h) in a file, UTF-8,
// each row written whole as it comes (line_file.h), nothing kept in memory; or one row per
// interval (the last value or the mean), and a new file each day when asked. A new or empty file
// gets a byte-order mark (so that spreadsheet programs opened with a double click read it as
// UTF-8) and the header row first; a recording appended to earlier rows starts with a row that
// marks it. A file that cannot be opened or a write that fails stops the recording with a box
// that names the cause; a file emptied, renamed or deleted from outside is written on (or begun
// anew with its header) and said so (line_file.h).
#pragma once

#include "app/poll_pause.h"
#include "csv_row.h"
#include "line_file.h"
#include "monitor/line_judge.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string_view>

class Notifier;

class CsvRecorder : public QObject {
    Q_OBJECT
public:
    // How often a recording with no rows coming looks whether its file is still there.
    static constexpr int kCheckMs = 1000;

    explicit CsvRecorder(Notifier& notifier, QObject* parent = nullptr);

    // How the next recording writes: a row for every reply (interval 0) or one per interval
    // with its last value or its mean, and into one file or a new one each day.
    struct Options {
        int intervalMs = 0;
        record::Reduce reduce = record::Reduce::Last;
        bool daily = false;
        bool spacedTime = false; // the time with a space (for Excel) instead of the "T"
        bool operator==(const Options&) const = default;
    };
    // What the operator chose in 记录方式, kept between runs.
    static Options savedOptions();
    static void saveOptions(const Options& options);
    void setOptions(const Options& options) { m_options = options; }
    Options options() const { return m_options; }

    // False (after a box) when the file cannot be opened or its first row not written.
    // With daily files, `path` names them: rec.csv is written as rec-2026-12-16.csv, and so on.
    bool start(const QString& path, LineFile::Mode mode = LineFile::Mode::Append);
    // Writes what the interval being gathered holds, and closes the file.
    void stop();
    bool recording() const { return m_file.isOpen(); }
    // The file being written.
    QString path() const { return m_file.path(); }
    // Rows written since this recording started (the header not counted).
    qint64 rows() const { return m_rows; }

    // One row, stamped with the time the reply's bytes came.
    void addReply(const monitor::RegisterReply& reply);
    // A pause of the window's 循环: a mark row at the time it ended, naming its cause and
    // length, so that the gap before it is never taken for a quiet controller. Not counted in
    // rows().
    void addPause(const PollPause& pause);

    // Local time with milliseconds, as spreadsheets read a date and time: 2024-05-01T14:03:07.250,
    // or 2024-05-01 14:03:07.250 with `spaced` (csv_time.h).
    static QString timeText(const QDateTime& time, bool spaced = false);
    // The offset of local time from UTC at `time`, as the header names it: UTC+08:00.
    static QString offsetText(const QDateTime& time);
    // The file of the day `date` for the name `path`: rec.csv -> rec-2026-12-16.csv.
    static QString dailyPath(const QString& path, const QDate& date);

signals:
    void recordingChanged(bool recording);
    void rowsChanged(qint64 rows);

private:
    bool open(const QString& path, LineFile::Mode mode);
    void write(qint64 timeMs, int station, const std::vector<std::string>& fields);
    // Writes the line that `row` makes of the time text and the milliseconds since the first
    // row, into the file of the day of `timeMs`; false when it could not be written.
    bool writeLine(qint64 timeMs,
                   const std::function<std::string(std::string_view, std::int64_t)>& row);
    void check();
    void failed();

    Notifier& m_notifier;
    Options m_options;
    LineFile m_file;
    QTimer m_check;
    qint64 m_rows = 0;
    // Of the recording running: what was chosen, the day of its file, its first row's time and
    // the interval being gathered.
    Options m_running;
    QString m_basePath;
    QString m_openError;
    QDate m_day;
    std::optional<qint64> m_startMs;
    std::optional<record::Intervals> m_intervals;
};
