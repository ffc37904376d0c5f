#include "reply_watch.h"

#include "app/tool_settings.h"
#include "byte_span.h"
#include "line_judge.h"
#include "serial/line_tap.h"

#include <QDateTime>
#include <limits>

namespace {

// As the monitor ends a block: a pause this long on the line.
constexpr int kQuietMs = 20;

// The reply timeout chosen in the status line's menu: milliseconds, 0 for the line time rule.
const QString kTimeoutKey = QStringLiteral("replies/timeoutMs");
// The network allowance chosen in the same menu: milliseconds, 0 for none.
const QString kNetworkKey = QStringLiteral("replies/networkMs");

} // namespace

qint64 Exchange::replyMs() const
{
    if (replyEndMs <= 0)
        return 0;
    const double ms = double(replyEndMs - sentMs) - requestLineMs;
    return ms > 0 ? qint64(ms + 0.5) : 0;
}

qsizetype Exchange::missingBytes() const
{
    if (verdict.final())
        return 0;
    const monitor::FrameLength length = monitor::replyLength(byteSpan(reply));
    if (length.needMore)
        return 1;
    if (!length.known || qsizetype(length.length) <= reply.size())
        return 0;
    return qsizetype(length.length) - reply.size();
}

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
    // Bytes the port dropped unseen (beyond any reply) belong to no request.
    connect(&tap, &LineTap::dropped, this, [this](qint64 count, qint64 timeMs) {
        emit heard(timeMs);
        emit stray(int(std::min<qint64>(count, std::numeric_limits<int>::max())), timeMs);
    });
    connect(&m_deadline, &QTimer::timeout, this, &ReplyWatch::onDeadline);
    connect(&m_quiet, &QTimer::timeout, this,
            [this] { judge(true, QDateTime::currentMSecsSinceEpoch(), Exchange::End::Whole); });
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

void ReplyWatch::setTimeout(const monitor::ReplyTimeout& timeout)
{
    if (timeout.fixedMs == m_timeout.fixedMs && timeout.marginMs == m_timeout.marginMs &&
        timeout.networkMs == m_timeout.networkMs)
        return;
    m_timeout = timeout;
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
    // The port was opened anew: nothing from before can still come as a late reply.
    m_previous.reset();
    m_older.clear();
    m_lateOpen = false;
    emit changed();
}

void ReplyWatch::onSent(const QByteArray& bytes, qint64 timeMs)
{
    // The next request went out first: what came for the one before is all it gets.
    if (m_pending)
        judge(true, timeMs, Exchange::End::Overtaken);
    const int baud = m_baud ? m_baud() : 9600;
    // A request still without its reply stays known a while longer: a controller that takes
    // its requests one after the other may answer it behind several later ones (a sequence
    // that tries again after a timeout meets exactly that), and an exact copy of a write, or a
    // frame the pending request could never get, is never another request's answer.
    if (m_previous) {
        m_older.push_back(std::move(*m_previous));
        if (m_older.size() > kOlderRequests)
            m_older.pop_front();
    }
    // The request just before may still get its reply; one answered (or late already) has
    // nothing more to come. A reply at another rate is noise at this one: after a change of
    // rate nothing from before can come as a reply.
    if (m_current.number > 0 && m_current.verdict.unanswered() && !m_current.verdict.late &&
        m_current.baud == baud) {
        m_previous = m_current;
    } else {
        m_previous.reset();
        if (m_current.baud != baud)
            m_older.clear();
    }
    Exchange next;
    next.number = m_current.number + 1;
    next.request = bytes;
    next.baud = baud;
    next.sentMs = timeMs;
    next.requestLineMs = baud > 0 ? double(bytes.size()) * 10'000.0 / baud : 0;
    next.lineTimeMs = lineTimeMs(byteSpan(bytes));
    next.timeoutMs =
        std::exchange(m_nextTimeoutMs, std::nullopt).value_or(timeoutMs(byteSpan(bytes)));
    next.verdict = monitor::judgeReply(byteSpan(bytes), {}, false);
    m_current = std::move(next);
    m_pending = true;
    m_lateOpen = false;
    m_quiet.stop();
    m_deadline.start(m_current.timeoutMs);
    emit changed();
}

bool ReplyWatch::takeOlderReply(QByteArray& bytes, qint64 timeMs)
{
    // The newest first: of two requests alike, the later one's reply is the nearer.
    for (auto it = m_older.rbegin(); it != m_older.rend(); ++it) {
        const QByteArray& request = it->request;
        if ((m_pending && request == m_current.request) ||
            (m_previous && request == m_previous->request))
            continue;
        QByteArray late;
        if (monitor::isWrite(byteSpan(request))) {
            if (bytes.startsWith(request)) {
                late = request;
                bytes.remove(0, request.size());
            }
        } else if (m_pending) {
            late = takeLateReply(request, m_current.request, bytes);
        }
        if (late.isEmpty())
            continue;
        Exchange older = std::move(*it);
        m_older.erase(std::next(it).base());
        tellLate(older, late, timeMs);
        return true;
    }
    return false;
}

void ReplyWatch::onReceived(const QByteArray& arrived, qint64 timeMs)
{
    emit heard(timeMs);
    QByteArray bytes = arrived;
    if (!m_older.empty() && m_current.reply.isEmpty() && takeOlderReply(bytes, timeMs)) {
        emit changed();
        if (bytes.isEmpty())
            return;
    }
    if (m_lateOpen) {
        // After the request's time: a reply that comes now is late, never the next one's. It
        // may still be the one before's, where this one could never get it.
        if (m_previous && m_current.reply.isEmpty()) {
            if (const QByteArray late =
                    takeLateReply(m_previous->request, m_current.request, bytes);
                !late.isEmpty()) {
                tellLate(*m_previous, late, timeMs);
                m_previous.reset();
                emit changed();
                if (bytes.isEmpty())
                    return;
            }
        }
        const qsizetype beyond = takeRoom(bytes);
        if (m_current.blocks.size() < Exchange::kMaxBlocks)
            m_current.blocks.push_back({bytes, timeMs});
        m_current.reply += bytes;
        const monitor::Verdict v =
            monitor::judgeReply(byteSpan(m_current.request), byteSpan(m_current.reply), false);
        if (beyond > 0)
            emit stray(int(beyond), timeMs);
        if (!v.final()) {
            if (beyond > 0)
                m_lateOpen = false; // longer than any reply: nothing late can come of it now
            return;
        }
        m_lateOpen = false;
        m_previous.reset();
        tellLate(m_current, m_current.reply, timeMs);
        emit changed();
        return;
    }
    if (!m_pending) {
        emit stray(int(bytes.size()), timeMs); // after the verdict, or before any request
        return;
    }
    const qsizetype beyond = takeRoom(bytes);
    if (beyond > 0)
        emit stray(int(beyond), timeMs);
    if (bytes.isEmpty()) {
        // Longer than any reply already: more bytes cannot make it whole, the verdict is due.
        judge(true, timeMs, Exchange::End::Whole);
        return;
    }
    if (m_current.blocks.size() < Exchange::kMaxBlocks)
        m_current.blocks.push_back({bytes, timeMs});
    m_current.reply += bytes;
    m_current.replyEndMs = timeMs;
    // The request before had part of its reply when its time was up: what comes first now may
    // be the rest of it, late, never the start of this one's.
    if (m_previous && !m_previous->reply.isEmpty()) {
        const QByteArray joined = m_previous->reply + m_current.reply;
        const monitor::FrameLength length = monitor::replyLength(byteSpan(joined));
        if (length.known && qsizetype(length.length) <= joined.size()) {
            const QByteArray frame = joined.first(qsizetype(length.length));
            const monitor::Outcome o =
                monitor::judgeReply(byteSpan(m_previous->request), byteSpan(frame), true).outcome;
            if (o == monitor::Outcome::Good || o == monitor::Outcome::WriteConfirmed ||
                o == monitor::Outcome::Exception) {
                m_current.reply = joined.mid(frame.size());
                tellLate(*m_previous, frame, timeMs);
                m_previous.reset();
                if (m_current.reply.isEmpty()) {
                    m_current.replyEndMs = 0;
                    return;
                }
            } else {
                m_previous->reply.clear(); // not its rest: this request's own bytes
            }
        } else if ((length.known || length.needMore) &&
                   joined.size() < qsizetype(monitor::kLongestFrame)) {
            return; // more of it to come
        } else {
            m_previous->reply.clear();
        }
    }
    // The reply of the request before, come after this one went out, that this one could never
    // get: late, not this one's.
    if (m_previous) {
        if (const QByteArray late =
                takeLateReply(m_previous->request, m_current.request, m_current.reply);
            !late.isEmpty()) {
            tellLate(*m_previous, late, timeMs);
            m_previous.reset();
            if (m_current.reply.isEmpty()) {
                m_current.replyEndMs = 0;
                return;
            }
        }
    }
    judge(false, timeMs, Exchange::End::Whole);
    if (m_pending) {
        const monitor::FrameLength length = monitor::replyLength(byteSpan(m_current.reply));
        if (!length.known && !length.needMore)
            m_quiet.start();
    }
}

qsizetype ReplyWatch::takeRoom(QByteArray& bytes) const
{
    // A babbling line must not grow an exchange for ever: a reply is no longer than the
    // longest frame, twice that leaves room for the rest of the reply before it.
    constexpr qsizetype kRoom = 2 * qsizetype(monitor::kLongestFrame);
    const qsizetype room = std::max<qsizetype>(0, kRoom - m_current.reply.size());
    if (bytes.size() <= room)
        return 0;
    const qsizetype beyond = bytes.size() - room;
    bytes.truncate(room);
    return beyond;
}

void ReplyWatch::settle()
{
    if (!m_pending || m_current.reply.isEmpty())
        return;
    const monitor::FrameLength length = monitor::replyLength(byteSpan(m_current.reply));
    if (length.known || length.needMore)
        return;
    judge(true, m_current.replyEndMs, Exchange::End::Whole);
}

void ReplyWatch::lineLost(qint64 timeMs)
{
    m_previous.reset();
    m_older.clear();
    m_lateOpen = false;
    if (m_pending)
        judge(true, timeMs, Exchange::End::Lost);
}

void ReplyWatch::tellLate(Exchange& exchange, const QByteArray& frame, qint64 timeMs)
{
    monitor::Verdict v = monitor::judgeReply(byteSpan(exchange.request), byteSpan(frame), true);
    v.late = true;
    v.timeoutMs = exchange.timeoutMs;
    if (&exchange != &m_current && exchange.blocks.size() < Exchange::kMaxBlocks)
        exchange.blocks.push_back({frame, timeMs});
    exchange.reply = frame;
    exchange.replyEndMs = timeMs;
    v.elapsedMs = exchange.replyMs();
    exchange.verdict = v;
    // Counted unanswered already; a refusal is still a refusal.
    if (m_counting && v.refused())
        ++m_refused;
    give(exchange);
}

void ReplyWatch::give(const Exchange& exchange)
{
    emit judged(exchange.request, exchange.verdict);
    emit exchanged(exchange);
}

void ReplyWatch::onDeadline()
{
    // A reply below the receive threshold has not woken the port: look at the line first.
    // What this look finds came at some time before it, in the request's time as far as
    // anyone can tell.
    if (m_lookAtDriver) {
        m_lookingAtDeadline = true;
        m_lookAtDriver();
        m_lookingAtDeadline = false;
    }
    // The time waited is the timeout, however late the timer came.
    if (!m_pending)
        return;
    judge(true, m_current.sentMs + m_current.timeoutMs, Exchange::End::TimedOut);
    if (m_current.verdict.unanswered()) {
        m_lateOpen = true;
        emit timedOut(m_current.timeoutMs);
    }
}

bool ReplyWatch::takeTooSoon(qint64 nowMs)
{
    // A real line cannot bring a reply sooner than the request and that reply take on it.
    const bool tooSoon = nowMs - m_current.sentMs + 1 < m_current.lineTimeMs;
    if (!tooSoon)
        return false;
    if (!m_previous) {
        // Nothing else it could be: the line itself is faster than its rate, and from now on
        // the time a reply comes at cannot tell whose it is.
        m_fasterThanRate = true;
        return false;
    }
    if (m_fasterThanRate)
        return false;
    // A try of the same request: a reply fits either alike and tells the same, so it is the try's
    // that waits. Where the line brings replies sooner than its rate (a pseudo-terminal, paced or
    // not), that is its own reply; taken back for the older try, every try would go unanswered.
    if (m_previous->request == m_current.request)
        return false;
    const monitor::FrameLength length = monitor::replyLength(byteSpan(m_current.reply));
    if (!length.known || qsizetype(length.length) > m_current.reply.size())
        return false;
    const QByteArray frame = m_current.reply.first(qsizetype(length.length));
    const monitor::Verdict before =
        monitor::judgeReply(byteSpan(m_previous->request), byteSpan(frame), true);
    if (before.outcome != monitor::Outcome::Good &&
        before.outcome != monitor::Outcome::WriteConfirmed &&
        before.outcome != monitor::Outcome::Exception)
        return false;
    m_current.reply.remove(0, frame.size());
    if (m_current.reply.isEmpty())
        m_current.replyEndMs = 0;
    tellLate(*m_previous, frame, nowMs);
    m_previous.reset();
    return true;
}

void ReplyWatch::judge(bool timeUp, qint64 nowMs, Exchange::End end)
{
    monitor::Verdict v =
        monitor::judgeReply(byteSpan(m_current.request), byteSpan(m_current.reply), timeUp);
    if (!v.final())
        return;
    if (!timeUp && takeTooSoon(nowMs)) {
        // What is left (usually nothing) is the start of this request's own reply.
        v = monitor::judgeReply(byteSpan(m_current.request), byteSpan(m_current.reply), false);
        if (!v.final())
            return;
    }
    m_pending = false;
    m_deadline.stop();
    m_quiet.stop();
    if (!timeUp && !v.unanswered() && !m_lookingAtDeadline &&
        nowMs - m_current.sentMs > m_current.timeoutMs) {
        // Whole only after its time was up (the program was kept from looking in time): no
        // reply in its time, then this one, late, as if the deadline had come first.
        const QByteArray reply = std::exchange(m_current.reply, {});
        m_current.replyEndMs = 0;
        m_current.end = Exchange::End::TimedOut;
        monitor::Verdict none = monitor::judgeReply(byteSpan(m_current.request), {}, true);
        none.timeoutMs = m_current.timeoutMs;
        none.elapsedMs = m_current.timeoutMs;
        m_current.verdict = none;
        if (m_counting)
            ++m_unanswered;
        give(m_current);
        emit timedOut(m_current.timeoutMs);
        tellLate(m_current, reply, nowMs);
        emit changed();
        return;
    }
    m_current.end = end;
    v.timeoutMs = m_current.timeoutMs;
    if (v.unanswered()) {
        // The time waited.
        v.elapsedMs = std::max<qint64>(0, nowMs - m_current.sentMs);
    } else {
        // Timed from its last byte, not from when the judging came round to it.
        if (m_current.replyEndMs <= 0)
            m_current.replyEndMs = nowMs;
        v.elapsedMs = m_current.replyMs();
    }
    m_current.verdict = v;
    if (m_counting && v.unanswered())
        ++m_unanswered;
    if (m_counting && v.refused())
        ++m_refused;
    give(m_current);
    emit changed();
}
