// The one record of every request the port sends, its exchange, and the verdict on it as it
// comes: a good reply, an exception, a wrong CRC or station, a reply in part, or none within the
// request's time, and a reply that comes late. The port owns one; the status line, the monitor,
// the line statistics, the commissioning engine, the window's receive handler, the recording and
// the trend all take their pairing of request and reply from it and keep none of their own.
// It listens to the line tap without watching it byte by byte, so the port still wakes once per
// reply; a reply too short to wake it (an exception) is looked for when the request's time is up.
#pragma once

#include "reply_verdict.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class LineTap;

// One request and what came of it.
struct Exchange {
    // How it ended.
    enum class End {
        Open,      // still waiting
        Whole,     // a whole frame came
        TimedOut,  // its time ran out first
        Overtaken, // the next request went out first
        Lost,      // the port lost the device first (a connection reset or closed)
    };
    struct Block {
        QByteArray bytes;
        qint64 timeMs = 0; // when the port took it off the line, ms since the epoch
    };
    // The bounded number of blocks kept: a noisy line does not grow an exchange for ever.
    static constexpr std::size_t kMaxBlocks = 64;

    quint64 number = 0; // counted from 1; 0 before the first request
    QByteArray request;
    qint64 sentMs = 0;        // when its first byte went out
    int baud = 0;             // the port's rate when it went out
    double requestLineMs = 0; // the request's own time on the line at the port's rate
    int lineTimeMs = 0;       // the request and its reply on the line at that rate
    int timeoutMs = 0;
    std::vector<Block> blocks; // every block that came for it, its late reply's included
    QByteArray reply;          // the bytes its verdict was given on
    qint64 replyEndMs = 0;     // when the last of them came; 0 without a reply
    End end = End::Open;
    monitor::Verdict verdict;

    // The reply time: from the end of the request on the line to the reply's last byte.
    qint64 replyMs() const;
    // Sound and in time: what the window decodes, the recording writes and the trend draws.
    bool soundInTime() const { return verdict.final() && verdict.sound(); }
    // How many bytes are still missing to a whole reply, as far as its first bytes tell; 0
    // when nothing more is awaited or the length cannot be told.
    qsizetype missingBytes() const;
};

class ReplyWatch : public QObject {
    Q_OBJECT
public:
    // lookAtDriver hands whatever the driver holds to the tap (the port's takeWaiting);
    // baud gives the line's speed, for the timeout told from the line time.
    ReplyWatch(LineTap& tap, std::function<void()> lookAtDriver, std::function<int()> baud,
               QObject* parent = nullptr);

    // The time a controller may take beyond the line time of request and reply.
    static constexpr int kMarginMs = monitor::ReplyTimeout::kDefaultMarginMs;

    // A fixed reply timeout, or nothing for the line time plus kMarginMs.
    void setFixedTimeoutMs(std::optional<int> ms);
    std::optional<int> fixedTimeoutMs() const { return m_timeout.fixedMs; }
    // The allowance for the network added to the line time rule; 0 for a serial device.
    void setNetworkMs(int ms);
    // The network allowance chosen in the status line's menu, kept between runs: what a port on
    // the network (in the window and for the command-line verbs) adds to the line time rule.
    static int savedNetworkMs();
    static void saveNetworkMs(int ms);
    // The longest network allowance taken, from the menu or the command line.
    static constexpr int kMaxNetworkMs = 60000;
    // The operator's choice in the status line's menu, kept between runs (the window and the
    // command-line verbs start from it): a fixed timeout, or nothing for the line time rule.
    static std::optional<int> savedFixedTimeoutMs();
    static void saveFixedTimeoutMs(std::optional<int> ms);
    // The rule as a whole, for the other users of the line to wait as long.
    const monitor::ReplyTimeout& timeout() const { return m_timeout; }
    void setTimeout(const monitor::ReplyTimeout& timeout);
    // The timeout a request gets now.
    int timeoutMs(std::span<const std::uint8_t> request) const;
    // The next request sent waits `ms` instead (once): for a sequence that keeps a timeout of
    // its own (the rack's quick look at an empty place), told from the same rule.
    void setNextTimeoutMs(std::optional<int> ms) { m_nextTimeoutMs = ms; }

    // Judges the latest request's reply now where its first bytes cannot tell its length (an
    // unknown function code), rather than after a pause on the line: for a reader that has
    // taken the block and will not be woken for more.
    void settle();
    // The port lost its device (a peer that reset or closed the connection): the request
    // waiting gets what came so far as its verdict now, not when its time is up, and nothing
    // from before can come any more.
    void lineLost(qint64 timeMs);
    // The latest request's exchange.
    const Exchange& latest() const { return m_current; }
    // The last request, its verdict and the reply time (or the time waited).
    const QByteArray& request() const { return m_current.request; }
    const monitor::Verdict& verdict() const { return m_current.verdict; }
    qint64 elapsedMs() const { return m_current.verdict.elapsedMs; }
    // How long the last request and its reply take on the line at the port's rate.
    int lineTimeMs() const { return m_current.lineTimeMs; }
    // The line has shown a reply faster than its rate allows (a pseudo-terminal, a device
    // server that buffers): the time a reply came at then tells nothing about whose it is.
    bool fasterThanItsRate() const { return m_fasterThanRate; }

    // Requests without a whole reply, and replies the controller refused, since the last reset
    // (the status line resets them when the port opens; a late reply to a request from before
    // is looked for no more).
    int unanswered() const { return m_unanswered; }
    int refused() const { return m_refused; }
    void resetCounts();
    // Off while another tool (finding a controller, applying a parameter set) uses the line:
    // its tries are not the window's requests and do not count.
    void setCounting(bool counting) { m_counting = counting; }

signals:
    // A request went out, its verdict came, or the counts changed.
    void changed();
    // A request's verdict came; a late reply gives its request a second one, whose `late` is
    // set, possibly while the next request waits.
    void judged(const QByteArray& request, const monitor::Verdict& verdict);
    // The same, with the whole exchange: its bytes, their times and how it ended.
    void exchanged(const Exchange& exchange);
    // A block came off the line, whoever it belongs to.
    void heard(qint64 timeMs);
    // The latest request's time is up without a whole reply: the one clock the monitor's rows
    // follow too.
    void timedOut(int timeoutMs);
    // The reply timeout was chosen anew.
    void timeoutChanged();
    // Bytes came that no request waited for: noise, another master, the rest of a reply whose
    // verdict was given.
    void stray(int bytes, qint64 timeMs);

private:
    void onSent(const QByteArray& bytes, qint64 timeMs);
    void onReceived(const QByteArray& arrived, qint64 timeMs);
    void onDeadline();
    // The request before got its reply after all: `frame`, whole at `timeMs`.
    void tellLate(Exchange& exchange, const QByteArray& frame, qint64 timeMs);
    int lineTimeMs(std::span<const std::uint8_t> request) const;
    // Judges what has come; timeUp: it is all there will be.
    void judge(bool timeUp, qint64 nowMs, Exchange::End end);
    // A whole reply that came too soon after the latest request to be its own, while the one
    // before is still without one: that one's late reply, by the time it came at.
    bool takeTooSoon(qint64 nowMs);
    void give(const Exchange& exchange);
    // Cuts `bytes` to what the latest exchange's reply has room for; how many were cut.
    qsizetype takeRoom(QByteArray& bytes) const;
    // The late reply of an older request at the front of `bytes`, taken off: an exact copy of
    // an older write (its echo), or a frame that answers an older request and could never
    // answer the pending one.
    bool takeOlderReply(QByteArray& bytes, qint64 timeMs);

    std::function<void()> m_lookAtDriver;
    std::function<int()> m_baud;
    monitor::ReplyTimeout m_timeout;

    Exchange m_current;
    // The request before, while it went without a reply: its reply may still come.
    std::optional<Exchange> m_previous;
    // Requests before that one, still without their reply (the latest last).
    static constexpr std::size_t kOlderRequests = 8;
    std::deque<Exchange> m_older;
    bool m_pending = false;  // a request waits for its verdict
    bool m_lateOpen = false; // its time ran out: what still comes before the next is late
    bool m_fasterThanRate = false;
    std::optional<int> m_nextTimeoutMs;
    bool m_lookingAtDeadline = false; // the bytes handed over now were waiting for the look
    int m_unanswered = 0;
    int m_refused = 0;
    bool m_counting = true;

    QTimer m_deadline;
    // A reply whose function code does not tell its length is judged once the line is quiet.
    QTimer m_quiet;
};
