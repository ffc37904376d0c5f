#include "reply_watch.h"

#include "app/tool_settings.h"
#include "byte_span.h"
#include "line_judge.h"
#include "serial/line_tap.h"

#include <QDateTime>

namespace {

// As the monitor ends a block: a pause this long on the line.
constexpr int kQuietMs = 20;

// The reply timeout chosen in the status line's menu: milliseconds, 0 for the line time rule.
const QString kTimeoutKey = QStringLiteral("replies/timeoutMs");
// The network allowance chosen in the same menu: milliseconds, 0 for none.
const QString kNetworkKey = QStringLiteral("replies/networkMs");

} // namespace

ReplyWatch::ReplyWatch(LineTap& tap, std::function<void()> lookAtDriver, std::function<int()> baud,
                       QObject* parent)
    : QObject(parent), m_lookAtDriver(std::move(lookAtDriver)), m_baud(std::move(baud))
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&tap, &LineTap::sentLazily, this, &ReplyWatch::onSent);
    connect(&tap, &LineTap::receivedLazily, this, &ReplyWatch::onReceived);
    connect(&m_deadline, &QTimer::timeout, this, &ReplyWatch::onDeadline);
    connect(&m_quiet, &QTimer::timeout, this,
            [this] { judge(true, QDateTime::currentMSecsSinceEpoch()); });
}

std::optional<int> ReplyWatch::savedFixedTimeoutMs()
{
    bool ok = false;
    const int ms = toolSettings().value(kTimeoutKey).toInt(&ok);
    // 0 (or anything unusable) is the line time rule.
    return ok && ms > 0 && ms <= 60000 ? std::optional<int>(ms) : std::nullopt;
}

void ReplyWatch::saveFixedTimeoutMs(std::optional<int> ms)
{
    toolSettings().setValue(kTimeoutKey, ms.value_or(0));
}

int ReplyWatch::savedNetworkMs()
{
    bool ok = false;
    const int ms =
        toolSettings().value(kNetworkKey, monitor::ReplyTimeout::kDefaultNetworkMs).toInt(&ok);
    // Anything unusable is the allowance a device server usually needs.
    return ok && ms >= 0 && ms <= kMaxNetworkMs ? ms : monitor::ReplyTimeout::kDefaultNetworkMs;
}

void ReplyWatch::saveNetworkMs(int ms)
{
    toolSettings().setValue(kNetworkKey, ms);
}

void ReplyWatch::setFixedTimeoutMs(std::optional<int> ms)
{
    if (ms == m_timeout.fixedMs)
        return;
    m_timeout.fixedMs = ms;
    emit timeoutChanged();
}

void ReplyWatch::setNetworkMs(int ms)
{
    if (ms == m_timeout.networkMs)
        return;
    m_timeout.networkMs = ms;
    emit timeoutChanged();
}

int ReplyWatch::timeoutMs(std::span<const std::uint8_t> request) const
{
    return m_timeout.forRequest(request, m_baud ? m_baud() : 9600);
}

int ReplyWatch::lineTimeMs(std::span<const std::uint8_t> request) const
{
    return monitor::replyTimeoutMs(request, m_baud ? m_baud() : 9600, 0);
}

void ReplyWatch::resetCounts()
{
    m_unanswered = 0;
    m_refused = 0;
    emit changed();
}

void ReplyWatch::onSent(const QByteArray& bytes, qint64 timeMs)
{
    // The next request went out first: what came for the one before is all it gets.
    if (m_pending)
        judge(true, timeMs);
    m_previous = m_verdict.unanswered() && !m_verdict.late ? m_request : QByteArray();
    m_previousSentMs = m_sentMs;
    m_previousTimeoutMs = m_timeoutMs;
    m_request = bytes;
    m_reply.clear();
    m_sentMs = timeMs;
    m_pending = true;
    m_lateOpen = false;
    m_verdict = monitor::judgeReply(byteSpan(m_request), {}, false);
    m_elapsedMs = 0;
    m_quiet.stop();
    m_lineTimeMs = lineTimeMs(byteSpan(bytes));
    m_timeoutMs = timeoutMs(byteSpan(bytes));
    m_deadline.start(m_timeoutMs);
    emit changed();
}

void ReplyWatch::onReceived(const QByteArray& bytes, qint64 timeMs)
{
    if (m_lateOpen) {
        // After the request's time: a reply that comes now is late, never the next one's.
        m_reply += bytes;
        monitor::Verdict v = monitor::judgeReply(byteSpan(m_request), byteSpan(m_reply), false);
        if (!v.final())
            return;
        m_lateOpen = false;
        m_previous.clear();
        v.late = true;
        v.timeoutMs = m_timeoutMs;
        m_elapsedMs = std::max<qint64>(0, timeMs - m_sentMs);
        v.elapsedMs = m_elapsedMs;
        m_verdict = v;
        tellLate(m_request, v);
        emit changed();
        return;
    }
    if (!m_pending) {
        emit stray(int(bytes.size()), timeMs); // after the verdict, or before any request
        return;
    }
    m_reply += bytes;
    // The reply of the request before, come after this one went out: late, not this one's.
    if (const QByteArray late = takeLateReply(m_previous, m_request, m_reply); !late.isEmpty()) {
        monitor::Verdict v = monitor::judgeReply(byteSpan(m_previous), byteSpan(late), true);
        v.late = true;
        v.timeoutMs = m_previousTimeoutMs;
        v.elapsedMs = std::max<qint64>(0, timeMs - m_previousSentMs);
        tellLate(std::exchange(m_previous, {}), v);
        if (m_reply.isEmpty())
            return;
    }
    judge(false, timeMs);
    if (m_pending) {
        const monitor::FrameLength length = monitor::replyLength(byteSpan(m_reply));
        if (!length.known && !length.needMore)
            m_quiet.start();
    }
}

void ReplyWatch::tellLate(const QByteArray& request, const monitor::Verdict& verdict)
{
    // Counted unanswered already; a refusal is still a refusal.
    if (m_counting && verdict.refused())
        ++m_refused;
    emit judged(request, verdict);
}

void ReplyWatch::onDeadline()
{
    // A reply below the receive threshold has not woken the port: look at the line first.
    if (m_lookAtDriver)
        m_lookAtDriver();
    // The time waited is the timeout, however late the timer came.
    if (!m_pending)
        return;
    judge(true, m_sentMs + m_timeoutMs);
    if (m_verdict.unanswered()) {
        m_lateOpen = true;
        emit timedOut(m_timeoutMs);
    }
}

void ReplyWatch::judge(bool timeUp, qint64 nowMs)
{
    const monitor::Verdict v = monitor::judgeReply(byteSpan(m_request), byteSpan(m_reply), timeUp);
    if (!v.final())
        return;
    m_pending = false;
    m_deadline.stop();
    m_quiet.stop();
    m_verdict = v;
    m_verdict.timeoutMs = m_timeoutMs;
    m_elapsedMs = std::max<qint64>(0, nowMs - m_sentMs);
    m_verdict.elapsedMs = m_elapsedMs;
    if (m_counting && v.unanswered())
        ++m_unanswered;
    if (m_counting && v.refused())
        ++m_refused;
    emit judged(m_request, m_verdict);
    emit changed();
}
