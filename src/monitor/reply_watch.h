// The verdict on every request the port sends, as it comes: a good reply, an exception, a wrong
// CRC or station, a reply in part, or none within the request's time. It listens to the line tap
// without watching it byte by byte, so the port still wakes once per reply; a reply too short to
// wake it (an exception) is looked for when the request's time is up.
#pragma once

#include "reply_verdict.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class LineTap;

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
    // The timeout a request gets now.
    int timeoutMs(std::span<const std::uint8_t> request) const;

    // The last request, its verdict and the reply time (or the time waited).
    const QByteArray& request() const { return m_request; }
    const monitor::Verdict& verdict() const { return m_verdict; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    // How long the last request and its reply take on the line at the port's rate.
    int lineTimeMs() const { return m_lineTimeMs; }

    // Requests without a whole reply, and replies the controller refused, since the last reset
    // (the status line resets them when the port opens).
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
    void onReceived(const QByteArray& bytes, qint64 timeMs);
    void onDeadline();
    void tellLate(const QByteArray& request, const monitor::Verdict& verdict);
    int lineTimeMs(std::span<const std::uint8_t> request) const;
    // Judges what has come; timeUp: it is all there will be.
    void judge(bool timeUp, qint64 nowMs);

    std::function<void()> m_lookAtDriver;
    std::function<int()> m_baud;
    monitor::ReplyTimeout m_timeout;

    QByteArray m_request;
    QByteArray m_reply;
    // The request before, while it went without a reply: its reply may still come.
    QByteArray m_previous;
    qint64 m_previousSentMs = 0;
    int m_previousTimeoutMs = 0;
    qint64 m_sentMs = 0;
    int m_timeoutMs = 0; // of the request pending
    int m_lineTimeMs = 0;
    bool m_pending = false;  // a request waits for its verdict
    bool m_lateOpen = false; // its time ran out: what still comes before the next is late
    monitor::Verdict m_verdict;
    qint64 m_elapsedMs = 0;
    int m_unanswered = 0;
    int m_refused = 0;
    bool m_counting = true;

    QTimer m_deadline;
    // A reply whose function code does not tell its length is judged once the line is quiet.
    QTimer m_quiet;
};
