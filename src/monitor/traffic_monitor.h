// The traffic monitor's engine: listens to the line tap while its window is open, a log is being
// written or someone takes the register replies (the recording and the trend), and judges the
// bytes as they come. The log gets each row at once and the register replies go out at once;
// the table, whose drawing costs, is brought up to date in batches from the event loop. A batch
// goes in right after a reply has come, when the window has the longest wait before its next
// request, so that drawing the table never holds up the window when a reply is due.
#pragma once

#include "line_judge.h"
#include "traffic_log.h"
#include "traffic_model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <span>

class LineTap;
class Notifier;
class ReplyWatch;
struct Exchange;

class TrafficMonitor : public QObject {
    Q_OBJECT
public:
    // Four times a second is as fast as anyone reads, and keeps the view's painting cheap.
    static constexpr int kBatchMs = 250;
    // With nothing coming back, rows still go in after this long.
    static constexpr int kLatestMs = 2 * kBatchMs;
    // The rows kept while the window is closed: the last minutes at a usual cycle (100 s at the
    // shortest, 50 ms), in about 400 kB, reached within the first minute.
    static constexpr int kRememberedRows = 2'000;

    TrafficMonitor(LineTap& tap, Notifier& notifier, int maxRows = TrafficModel::kMaxRows,
                   QObject* parent = nullptr);
    ~TrafficMonitor() override;

    TrafficModel& model() { return m_model; }

    // While the monitor shows (or a log is written) every byte is judged as it comes.
    void setShowing(bool showing);
    bool showing() const { return m_showing; }
    // While this is on the line is judged, and its rows kept, whatever else listens: the bytes
    // as the port takes them anyway, so that nobody watching costs no wake-up per byte, and the
    // window shows the last minutes when it opens.
    void setFeeding(bool feeding);

    // Starts writing every row to the file; a file that cannot be opened gives a box.
    bool startLog(const QString& path);
    // A log file rotates before it grows past this many bytes (keeping five files); 0: never.
    void setLogMaxBytes(qint64 bytes) { m_log.setMaxBytes(bytes); }
    bool logging() const { return m_log.isOpen(); }
    QString logPath() const { return m_log.path(); }

    // Paused, the table takes no rows; the judging and the log go on.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    // Ends a block that the line's silence has ended and brings the table up to date now.
    void processPending();

    // How often a log with no rows coming looks whether its file is still there.
    static constexpr int kCheckMs = 1000;

    // How long a request waits for its reply before its row says 无应答 (while the monitor shows
    // or logs). At first, the line time at the slowest rate the tool offers plus the status
    // line's margin, so that no reply is called missing too early at any rate.
    using TimeoutRule = std::function<int(std::span<const std::uint8_t> request)>;
    void setReplyTimeout(TimeoutRule rule) { m_timeoutFor = std::move(rule); }
    // Takes the port's exchanges instead of pairing bytes with requests itself: a request is
    // marked unanswered when (and only when) its exchange says so, and a reply's row shows its
    // exchange's verdict and reply time, late included, as the status line does.
    void followReplies(const ReplyWatch& watch);
    int replyTimeoutFor(std::span<const std::uint8_t> request) const
    {
        return m_timeoutFor ? m_timeoutFor(request) : 0;
    }

signals:
    // A sound reply to a register read, as the line carried it, the moment it is whole.
    void registerReply(const monitor::RegisterReply& reply);
    void pausedChanged(bool paused);
    void loggingChanged(bool logging);

private:
    // What the monitor keeps of one exchange until its rows are there.
    struct Told {
        std::int64_t sentMs = 0;
        monitor::Bytes request;
        monitor::Bytes reply;
        std::int64_t replyEndMs = 0;
        std::int64_t replyMs = 0;
        monitor::Verdict verdict;
        std::uint64_t number = 0; // the exchange's
    };
    // A row taken lately, as it stands now.
    struct Recent {
        monitor::Row row;
        std::string judged;                     // the judge's words from the bytes alone
        std::vector<monitor::Telling> tellings; // what the exchanges told of it
    };
    void takeExchange(const Exchange& exchange);
    // Gives the exchange's rows its verdict; false while they are not there yet.
    bool tell(const Told& told);
    void tellWaiting();
    // The rows a reply came in, oldest first, when it came in several and `last` completed it;
    // empty otherwise.
    std::vector<Recent*> pieceRows(std::deque<Recent>::reverse_iterator last, const Told& told);
    void remember(const monitor::Step& step);
    // The judge's step, without the request rows it would mark itself where the exchanges do.
    monitor::Step judged(monitor::Step step) const;
    void judge(monitor::Direction direction, const QByteArray& bytes, qint64 timeMs);
    void take(const monitor::Step& step);
    void updateListening();
    void logFailed();
    void expire();
    void expireLatest(int timeoutMs);

    LineTap& m_tap;
    Notifier& m_notifier;
    TrafficModel m_model;
    TrafficLog m_log;
    monitor::LineJudge m_judge;
    std::vector<monitor::Row> m_batch;
    QTimer m_timer;
    QTimer m_logCheck;
    QTimer m_expiry;
    std::uint64_t m_expiryRequest = 0;
    int m_expiryMs = 0; // the time it has
    TimeoutRule m_timeoutFor;
    bool m_followsWatch = false; // the expiries and the verdicts come from the exchanges
    // The rows of the last requests and replies, and the exchanges whose rows are still coming.
    static constexpr std::size_t kRecentRows = 64;
    static constexpr std::size_t kWaitingExchanges = 8;
    std::deque<Recent> m_recent;
    std::deque<Told> m_waiting;
    std::int64_t m_heardMs = 0; // the time of the last bytes the judge took
    QElapsedTimer m_sinceBatch;
    bool m_batchQueued = false;
    bool m_showing = false;
    bool m_feeding = false;
    bool m_paused = false;
    // Where the bytes come from: none, as the port takes them, or every byte as it comes.
    enum class Source { None, AsTaken, EveryByte };
    Source m_source = Source::None;
};
