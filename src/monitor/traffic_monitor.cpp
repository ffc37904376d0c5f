#include "traffic_monitor.h"

#include "app/notifier.h"
#include "byte_span.h"
#include "monitor_texts.h"
#include "reply_verdict.h"
#include "reply_watch.h"
#include "serial/line_tap.h"

#include <QDateTime>
#include <algorithm>

TrafficMonitor::TrafficMonitor(LineTap& tap, Notifier& notifier, int maxRows, QObject* parent)
    : QObject(parent), m_tap(tap), m_notifier(notifier), m_model(maxRows)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TrafficMonitor::processPending);
    m_logCheck.setInterval(kCheckMs);
    connect(&m_logCheck, &QTimer::timeout, this, [this] {
        if (m_log.isOpen() && !m_log.stillThere())
            logFailed();
    });
    m_sinceBatch.start();
    m_model.setKept(kRememberedRows);
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &TrafficMonitor::expire);
    m_timeoutFor = [](std::span<const std::uint8_t> request) {
        constexpr int kSlowestBaud = 2400;
        return monitor::replyTimeoutMs(request, kSlowestBaud, ReplyWatch::kMarginMs);
    };
}

TrafficMonitor::~TrafficMonitor()
{
    take(judged(m_judge.finish()));
    m_log.close();
}

void TrafficMonitor::setShowing(bool showing)
{
    m_showing = showing;
    m_model.setKept(showing ? m_model.maxRows() : kRememberedRows);
    updateListening();
}

void TrafficMonitor::setFeeding(bool feeding)
{
    m_feeding = feeding;
    updateListening();
}

void TrafficMonitor::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    processPending(); // what came before the press still shows
    m_paused = paused;
    emit pausedChanged(paused);
}

bool TrafficMonitor::startLog(const QString& path)
{
    if (!m_log.open(path)) {
        m_notifier.showMessage(
            QString::fromUtf8(monitor::texts::kCannotOpenLog).arg(path, m_log.errorString()),
            Notifier::Icon::Warning, QString::fromUtf8(monitor::texts::kErrorTitle));
        return false;
    }
    updateListening();
    m_logCheck.start();
    emit loggingChanged(true);
    return true;
}

void TrafficMonitor::updateListening()
{
    // Shown or logged, every byte as it comes off the line. Only feeding the register replies,
    // the bytes as the port takes them anyway: whole replies wake the port once each, as they
    // do with nobody listening, and a register reply is whole or it is nothing.
    const Source want = m_showing || m_log.isOpen() ? Source::EveryByte
                        : m_feeding                 ? Source::AsTaken
                                                    : Source::None;
    if (want == m_source)
        return;
    disconnect(&m_tap, nullptr, this, nullptr);
    m_source = want;
    if (want != Source::EveryByte)
        m_expiry.stop(); // rows seen later: they are marked when the next request goes out
    const auto judgeSent = [this](const QByteArray& b, qint64 t) {
        judge(monitor::Direction::Sent, b, t);
    };
    const auto judgeReceived = [this](const QByteArray& b, qint64 t) {
        judge(monitor::Direction::Received, b, t);
    };
    // What a flood brought beyond any reply is told by its count: one row per burst.
    const auto judgeDropped = [this](qint64 count, qint64 t) {
        m_heardMs = std::max<std::int64_t>(m_heardMs, t);
        take(judged(m_judge.dropped(std::uint64_t(std::max<qint64>(count, 0)), t)));
        if (!m_timer.isActive())
            m_timer.start(kLatestMs);
    };
    switch (want) {
    case Source::EveryByte:
        connect(&m_tap, &LineTap::sent, this, judgeSent);
        connect(&m_tap, &LineTap::received, this, judgeReceived);
        connect(&m_tap, &LineTap::dropped, this, judgeDropped);
        break;
    case Source::AsTaken:
        connect(&m_tap, &LineTap::sentLazily, this, judgeSent);
        connect(&m_tap, &LineTap::receivedLazily, this, judgeReceived);
        connect(&m_tap, &LineTap::dropped, this, judgeDropped);
        break;
    case Source::None:
        take(judged(m_judge.finish()));
        m_model.append(std::exchange(m_batch, {}));
        m_waiting.clear();
        m_recent.clear();
        // Bytes seen later are not tied to requests from before the gap.
        m_judge = monitor::LineJudge();
        break;
    }
}

void TrafficMonitor::judge(monitor::Direction direction, const QByteArray& bytes, qint64 timeMs)
{
    // At once, though this runs inside the window's handlers: judging a few bytes and writing a
    // line cost little, and a log that waited for a batch would lose it to a killed program.
    if (direction == monitor::Direction::Received)
        m_heardMs = std::max<std::int64_t>(m_heardMs, timeMs);
    take(judged(direction == monitor::Direction::Sent ? m_judge.sent(byteSpan(bytes), timeMs)
                                                      : m_judge.received(byteSpan(bytes), timeMs)));
    if (direction == monitor::Direction::Received)
        tellWaiting();
    if (direction == monitor::Direction::Sent && m_source == Source::EveryByte && m_timeoutFor &&
        !m_followsWatch) {
        // The request's own deadline, so that 无应答 shows when its time is up, not only when
        // the next request goes out.
        m_expiryRequest = m_judge.latestRequest();
        m_expiryMs = std::max(1, m_timeoutFor(byteSpan(bytes)));
        m_expiry.start(m_expiryMs);
    }
    if (direction == monitor::Direction::Received && !m_batchQueued &&
        m_sinceBatch.elapsed() >= kBatchMs) {
        // Once the window has handled what came in.
        m_batchQueued = true;
        QTimer::singleShot(0, this, &TrafficMonitor::processPending);
    }
    if (!m_timer.isActive())
        m_timer.start(kLatestMs);
}

void TrafficMonitor::take(const monitor::Step& step)
{
    remember(step);
    for (const monitor::RegisterReply& reply : step.registerReplies)
        emit registerReply(reply);
    if (m_log.isOpen() && !m_log.write(step))
        logFailed();
    if (m_paused)
        return;
    for (const monitor::Row& piece : step.pieces) {
        auto it = std::find_if(m_batch.rbegin(), m_batch.rend(), [&](const monitor::Row& r) {
            return r.direction == monitor::Direction::Received && r.request == piece.request &&
                   r.timeMs == piece.timeMs;
        });
        if (it != m_batch.rend())
            *it = piece;
        else
            m_model.amendPiece(piece);
    }
    if (step.amended) {
        // The request may still be waiting in this batch.
        bool found = false;
        for (auto it = m_batch.rbegin(); it != m_batch.rend() && !found; ++it) {
            if (it->direction == monitor::Direction::Sent && it->request == step.amended->request) {
                *it = *step.amended;
                found = true;
            }
        }
        if (!found)
            m_model.amend(*step.amended);
    }
    m_batch.insert(m_batch.end(), step.rows.begin(), step.rows.end());
}

void TrafficMonitor::processPending()
{
    m_timer.stop();
    m_batchQueued = false;
    m_sinceBatch.restart();
    take(judged(m_judge.idle(QDateTime::currentMSecsSinceEpoch())));
    tellWaiting();
    m_model.append(std::exchange(m_batch, {}));

    // A block still open ends after a pause on the line: look again then.
    if (const std::optional<qint64> deadline = m_judge.blockDeadline()) {
        const qint64 wait = *deadline - QDateTime::currentMSecsSinceEpoch() + 1;
        m_timer.start(static_cast<int>(std::clamp<qint64>(wait, 1, kBatchMs)));
    }
}

void TrafficMonitor::followReplies(const ReplyWatch& watch)
{
    m_followsWatch = true;
    m_expiry.stop();
    connect(&watch, &ReplyWatch::timedOut, this, &TrafficMonitor::expireLatest);
    connect(&watch, &ReplyWatch::exchanged, this, &TrafficMonitor::takeExchange);
}

monitor::Step TrafficMonitor::judged(monitor::Step step) const
{
    // The exchange says when a request went without a reply; the judge's own guess from the
    // bytes would only say it a second time, or wrongly.
    if (m_followsWatch)
        step.amended.reset();
    return step;
}

void TrafficMonitor::remember(const monitor::Step& step)
{
    for (const monitor::Row& piece : step.pieces) {
        for (Recent& r : m_recent)
            if (r.row.direction == monitor::Direction::Received && r.row.request == piece.request &&
                r.row.timeMs == piece.timeMs &&
                r.tellings.empty()) // else the exchanges' words, set already
                r = {piece, piece.verdict, {}};
    }
    if (step.amended) {
        for (Recent& r : m_recent)
            if (r.row.direction == monitor::Direction::Sent &&
                r.row.request == step.amended->request)
                r.row = *step.amended;
    }
    for (const monitor::Row& row : step.rows) {
        m_recent.push_back({row, row.verdict, {}});
        if (m_recent.size() > kRecentRows)
            m_recent.pop_front();
    }
}

void TrafficMonitor::takeExchange(const Exchange& exchange)
{
    if (m_source == Source::None)
        return;
    const auto bytes = [](const QByteArray& b) {
        const std::span<const std::uint8_t> s = byteSpan(b);
        return monitor::Bytes(s.begin(), s.end());
    };
    Told told{exchange.sentMs,     bytes(exchange.request), bytes(exchange.reply),
              exchange.replyEndMs, exchange.replyMs(),      exchange.verdict,
              exchange.number};
    if (told.reply.empty())
        told.replyEndMs = 0;
    if (tell(told))
        return;
    // Its bytes are still on their way to the judge (it hears them after the exchange does),
    // or their block is still open.
    m_waiting.push_back(std::move(told));
    if (m_waiting.size() > kWaitingExchanges)
        m_waiting.pop_front();
}

void TrafficMonitor::tellWaiting()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (tell(*it))
            it = m_waiting.erase(it);
        else
            ++it;
    }
}

bool TrafficMonitor::tell(const Told& told)
{
    using monitor::Direction;
    if (told.reply.empty()) {
        // Only a request that got nothing in its time is marked on its own row; a broadcast
        // waits for nothing.
        if (told.verdict.outcome != monitor::Outcome::NoReply || told.verdict.late ||
            (!told.request.empty() && told.request[0] == 0))
            return true;
        for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
            if (it->row.direction != Direction::Sent || it->row.timeMs != told.sentMs ||
                it->row.bytes != told.request)
                continue;
            monitor::Row row = it->row;
            row.verdict = monitor::unansweredRowText(told.request, told.verdict);
            row.finding = monitor::Finding::Unanswered;
            monitor::Step step;
            step.amended = std::move(row);
            take(step);
            return true;
        }
        return true; // from before the monitor listened
    }
    if (told.replyEndMs > m_heardMs)
        return false;
    // The row that is (or completes) the reply: the latest one since its request that holds
    // the reply's last bytes.
    const auto holds = [&](const monitor::Bytes& row) {
        if (row.empty())
            return false;
        const std::size_t n = std::min(row.size(), told.reply.size());
        if (std::equal(row.end() - std::ptrdiff_t(n), row.end(),
                       told.reply.end() - std::ptrdiff_t(n)) &&
            n == row.size())
            return true; // the reply ends with the row
        return std::search(row.begin(), row.end(), told.reply.begin(), told.reply.end()) !=
               row.end();
    };
    // A later request went out before it came (two may go out within one millisecond).
    bool afterLater = false;
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        if (it->row.direction != Direction::Sent)
            continue;
        if (it->row.timeMs == told.sentMs && it->row.bytes == told.request)
            break;
        afterLater = afterLater || it->row.timeMs >= told.sentMs;
    }
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) {
        const monitor::Row& seen = it->row;
        if (seen.direction == Direction::Sent && seen.timeMs < told.sentMs)
            break;
        if (seen.direction != Direction::Received || seen.timeMs > told.replyEndMs ||
            seen.timeMs < told.sentMs || !holds(seen.bytes))
            continue;
        const monitor::Telling telling =
            monitor::replyTelling(told.request, told.reply, told.verdict, told.replyMs, afterLater);
        it->tellings.push_back(telling);
        monitor::Step step;
        // The reply came in several blocks: every piece speaks from the exchange, the ones
        // before as well as the one that completed it.
        std::vector<Recent*> pieces = pieceRows(it, told);
        if (pieces.size() > 1) {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                Recent& r = *pieces[i];
                if (&r != &*it)
                    r.tellings = {telling};
                r.row.verdict =
                    monitor::pieceRowText(int(i) + 1, int(pieces.size()), told.number, telling);
                r.row.finding = telling.finding;
                r.row.exchange = told.number;
                step.pieces.push_back(r.row);
            }
            take(step);
            return true;
        }
        monitor::Row row = seen;
        row.verdict = monitor::toldRowText(row.bytes, it->judged, it->tellings, told.replyMs);
        row.finding = monitor::Finding::Good;
        for (const monitor::Telling& t : it->tellings)
            row.finding = std::max(row.finding, t.finding);
        row.exchange = told.number;
        it->row = row;
        step.pieces.push_back(std::move(row));
        take(step);
        return true;
    }
    return false;
}

std::vector<TrafficMonitor::Recent*>
TrafficMonitor::pieceRows(std::deque<Recent>::reverse_iterator last, const Told& told)
{
    // The row that completed the reply holds its last bytes and nothing else; the rows before
    // it since the request, each untold yet, hold the bytes before those, in order.
    std::vector<Recent*> rows;
    const monitor::Bytes& reply = told.reply;
    if (last->tellings.size() != 1 || last->row.bytes.size() >= reply.size() ||
        !std::equal(last->row.bytes.rbegin(), last->row.bytes.rend(), reply.rbegin()))
        return rows;
    rows.push_back(&*last);
    std::size_t covered = last->row.bytes.size();
    for (auto it = std::next(last); it != m_recent.rend() && covered < reply.size(); ++it) {
        const monitor::Row& r = it->row;
        if (r.direction != monitor::Direction::Received || r.timeMs < told.sentMs ||
            !it->tellings.empty() || r.bytes.empty() || r.bytes.size() > reply.size() - covered)
            break;
        const auto end = reply.end() - std::ptrdiff_t(covered);
        if (!std::equal(r.bytes.begin(), r.bytes.end(), end - std::ptrdiff_t(r.bytes.size())))
            break;
        covered += r.bytes.size();
        rows.push_back(&*it);
    }
    if (covered != reply.size())
        return {};
    std::reverse(rows.begin(), rows.end());
    return rows;
}

void TrafficMonitor::expireLatest(int timeoutMs)
{
    if (m_source == Source::None)
        return;
    // What came before the time was up answers the request.
    take(judged(m_judge.idle(QDateTime::currentMSecsSinceEpoch())));
    tellWaiting();
    // The judge learns that what comes now is late; the row's mark comes from the exchange.
    take(judged(m_judge.expire(m_judge.latestRequest(), timeoutMs)));
    if (!m_timer.isActive())
        m_timer.start(0);
}

void TrafficMonitor::expire()
{
    // A block still coming in answers the request: it is not left unanswered.
    take(m_judge.idle(QDateTime::currentMSecsSinceEpoch()));
    take(m_judge.expire(m_expiryRequest, m_expiryMs));
    if (!m_timer.isActive())
        m_timer.start(0);
}

void TrafficMonitor::logFailed()
{
    const QString path = m_log.path();
    const QString error = m_log.errorString();
    m_log.close();
    m_logCheck.stop();
    emit loggingChanged(false);
    // Not from inside the window's handlers: the box waits for the event loop.
    QTimer::singleShot(0, this, [this, path, error] {
        m_notifier.showMessage(QString::fromUtf8(monitor::texts::kLogWriteFailed).arg(path, error),
                               Notifier::Icon::Warning,
                               QString::fromUtf8(monitor::texts::kErrorTitle));
    });
    QTimer::singleShot(0, this, [this] { updateListening(); });
}
