/*
 * Writes register replies and polling pauses as lines of a CSV file, one row per reply or one per
 * interval. start() freezes the options for the run and opens the file; replies and pauses then
 * pass through the optional m_intervals to writeLine(), which changes files at a new day and
 * stamps the time since the first line. A timer runs check() meanwhile, to notice a lost file and
 * to write an interval that no reply closes. A recording ends in stop(), in failed() or when a new
 * day's file cannot be opened, and each of these reports recordingChanged(false).
 */
#include "csv_recorder.h"

#include "app/notifier.h"
#include "app/tool_settings.h"
#include "csv_time.h"
#include "record_texts.h"

#include <QFileInfo>
#include <algorithm>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr char kLineEnd[] = "\r\n";

// Where 记录方式 is kept.
const QString kIntervalKey = QStringLiteral("record/intervalMs");
const QString kMeanKey = QStringLiteral("record/mean");
const QString kDailyKey = QStringLiteral("record/daily");

} // namespace

CsvRecorder::CsvRecorder(Notifier& notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier)
{
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &CsvRecorder::check);
}

bool CsvRecorder::start(const QString& path, LineFile::Mode mode)
{
    // Before m_running is replaced: an earlier recording's last interval is still written under
    // the options it ran with.
    stop();
    m_running = m_options;
    m_basePath = path;
    m_startMs.reset();
    m_intervals.reset();
    // An empty m_intervals is the mark for one row per reply; addReply(), addPause(), stop() and
    // check() all test it.
    if (m_running.intervalMs > 0)
        m_intervals.emplace(m_running.intervalMs, m_running.reduce);
    const QDateTime now = QDateTime::currentDateTime();
    m_day = now.date();
    // An empty path is passed on as it is, since dailyPath() would make a name of the date alone
    // from it.
    const QString file = m_running.daily && !path.isEmpty() ? dailyPath(path, m_day) : path;
    if (!open(file, mode)) {
        m_notifier.showMessage(utf8(record::texts::kCannotOpen).arg(file, m_openError),
                               Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
        return false;
    }
    m_rows = 0;
    m_check.start();
    emit recordingChanged(true);
    return true;
}

bool CsvRecorder::open(const QString& path, LineFile::Mode mode)
{
    // Taken at each opening, so a daily file's header carries the UTC offset in force when that
    // file was opened, not when the recording started.
    const QDateTime now = QDateTime::currentDateTime();
    // Also what a file emptied or removed from outside begins with again.
    m_file.setHeader(QByteArray("\xEF\xBB\xBF") +
                     QByteArray::fromStdString(record::csvHeader(offsetText(now).toStdString())));
    // Asked before the file is opened. A missing file has size 0 too, so the start mark goes only
    // into a file that already had content and is being appended to.
    const bool wasEmpty = QFileInfo(path).size() == 0;
    bool ok = m_file.open(path, mode, kLineEnd);
    if (ok && !wasEmpty && mode == LineFile::Mode::Append) {
        ok = m_file.write(QByteArray::fromStdString(
            record::startMarkRow(timeText(now, m_running.spacedTime).toStdString())));
    }
    if (!ok) {
        // Copied before close(), so that the callers' message tells the cause of the failed open
        // or write.
        m_openError = m_file.errorString();
        m_file.close();
    }
    return ok;
}

void CsvRecorder::stop()
{
    m_check.stop();
    if (!m_file.isOpen())
        return;
    // The interval still being gathered is written out, though its time may not be up.
    if (m_intervals) {
        if (const std::optional<record::IntervalRow> row = m_intervals->finish())
            write(row->timeMs, row->station, row->fields);
    }
    m_intervals.reset();
    if (!m_file.isOpen())
        return; // the last row failed, and said so
    m_file.close();
    emit recordingChanged(false);
}

void CsvRecorder::addReply(const monitor::RegisterReply& reply)
{
    if (!m_file.isOpen())
        return;
    const std::vector<std::string> fields = record::replyFields(reply);
    if (!m_intervals) {
        write(reply.timeMs, reply.station, fields);
        return;
    }
    // The row has a time and station of its own, which need not be this reply's. It is held here
    // by value because write() can end in failed(), which resets m_intervals.
    if (const std::optional<record::IntervalRow> row =
            m_intervals->add(reply.timeMs, reply.station, fields))
        write(row->timeMs, row->station, row->fields);
}

void CsvRecorder::addPause(const PollPause& pause)
{
    if (!m_file.isOpen())
        return;
    // The interval gathered before the pause is written first: the rows stay in time order.
    if (m_intervals) {
        if (const std::optional<record::IntervalRow> row = m_intervals->finish())
            write(row->timeMs, row->station, row->fields);
        if (!m_file.isOpen())
            return;
    }
    const std::string text = pauseText(pause);
    // Goes round write(), so a pause mark does not count in m_rows. The text can be captured by
    // reference because writeLine() calls the function before it returns.
    writeLine(pause.endMs, [&text](std::string_view time, std::int64_t sinceStartMs) {
        return record::pauseMarkRow(time, sinceStartMs, text);
    });
}

void CsvRecorder::write(qint64 timeMs, int station, const std::vector<std::string>& fields)
{
    const bool written =
        writeLine(timeMs, [station, &fields](std::string_view time, std::int64_t sinceStartMs) {
            return record::csvRow(time, sinceStartMs, station, fields);
        });
    if (written)
        emit rowsChanged(++m_rows);
}

bool CsvRecorder::writeLine(qint64 timeMs,
                            const std::function<std::string(std::string_view, std::int64_t)>& row)
{
    // The row comes as a function because its elapsed time is known only here, after a possible
    // change of file.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timeMs);
    // Compares the line's own date, not the clock's: an interval from before midnight that is
    // written after it still goes into the old day's file. A time with no valid date stays in the
    // current file.
    if (m_running.daily && time.date() != m_day && time.date().isValid()) {
        // A new day: its own file, which a restarted recording may have begun already.
        m_file.close();
        m_day = time.date();
        const QString path = dailyPath(m_basePath, m_day);
        // On failure open() has closed the file, so later replies and pauses are dropped at their
        // isOpen() test and stop() sends no second signal.
        if (!open(path, LineFile::Mode::Append)) {
            m_check.stop();
            m_intervals.reset();
            emit recordingChanged(false);
            const QString text = utf8(record::texts::kCannotOpen).arg(path, m_openError);
            QTimer::singleShot(0, this, [this, text] {
                m_notifier.showMessage(text, Notifier::Icon::Warning,
                                       utf8(record::texts::kErrorTitle));
            });
            return false;
        }
    }
    // Set once per recording and kept across daily files. With a first line at 5000 ms, one at
    // 7500 ms gets 2500, even in the next day's file.
    if (!m_startMs)
        m_startMs = timeMs;
    const std::string line =
        row(timeText(time, m_running.spacedTime).toStdString(), timeMs - *m_startMs);
    if (!m_file.write(QByteArray::fromStdString(line))) {
        failed();
        return false;
    }
    return true;
}

void CsvRecorder::check()
{
    if (m_file.isOpen() && !m_file.stillThere()) {
        failed();
        return;
    }
    // With polling stopped, an interval's row must not wait for the next reply; a check's time
    // of grace lets a reply whose bytes began before the interval ended still come into it.
    if (m_file.isOpen() && m_intervals) {
        const std::optional<qint64> end = m_intervals->end();
        // Checks come every kCheckMs, so the row is written roughly one to two periods after the
        // interval's end.
        if (end && *end + kCheckMs <= QDateTime::currentMSecsSinceEpoch()) {
            if (const std::optional<record::IntervalRow> row = m_intervals->finish())
                write(row->timeMs, row->station, row->fields);
        }
    }
}

void CsvRecorder::failed()
{
    // Worded before the signal goes out, since a slot that starts a new recording would change the
    // path and error of m_file.
    const QString text = utf8(record::texts::kWriteFailed).arg(m_file.path(), m_file.errorString());
    m_check.stop();
    m_intervals.reset();
    emit recordingChanged(false);
    // Rows come in the middle of the window's handlers: the box waits for the event loop.
    QTimer::singleShot(0, this, [this, text] {
        m_notifier.showMessage(text, Notifier::Icon::Warning, utf8(record::texts::kErrorTitle));
    });
}

QString CsvRecorder::timeText(const QDateTime& time, bool spaced)
{
    return record::csvTime(time, spaced);
}

CsvRecorder::Options CsvRecorder::savedOptions()
{
    const QSettings settings = toolSettings();
    Options o;
    // 0, also the result for a value that is no number, means a row per reply; the top is one
    // hour. A stored -5 becomes 0 and 7200000 becomes 3600000.
    o.intervalMs = std::clamp(settings.value(kIntervalKey, 0).toInt(), 0, 3'600'000);
    o.reduce =
        settings.value(kMeanKey, false).toBool() ? record::Reduce::Mean : record::Reduce::Last;
    o.daily = settings.value(kDailyKey, false).toBool();
    o.spacedTime = record::savedSpacedTime();
    return o;
}

void CsvRecorder::saveOptions(const Options& o)
{
    QSettings settings = toolSettings();
    settings.setValue(kIntervalKey, o.intervalMs);
    // Kept as a yes or no: whatever is not Mean is read back as Last.
    settings.setValue(kMeanKey, o.reduce == record::Reduce::Mean);
    settings.setValue(kDailyKey, o.daily);
    record::saveSpacedTime(o.spacedTime);
}

QString CsvRecorder::offsetText(const QDateTime& time)
{
    const int offset = time.toLocalTime().offsetFromUtc();
    // The sign is set apart first, so that hours and minutes divide as positive numbers: -12600 s
    // gives 210 minutes, hence "UTC-03:30".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvRecorder::dailyPath(const QString& path, const QDate& date)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    // One more than the suffix, for its dot: "log.csv" loses 4 characters and becomes
    // "log-yyyy-MM-dd.csv". Only the last suffix counts, and a dot in a folder's name does not.
    const QString stem = suffix.isEmpty() ? path : path.chopped(suffix.size() + 1);
    return stem + QLatin1Char('-') + day +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
