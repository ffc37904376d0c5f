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
    take(m_judge.finish());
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
    switch (want) {
    case Source::EveryByte:
        connect(&m_tap, &LineTap::sent, this, judgeSent);
        connect(&m_tap, &LineTap::received, this, judgeReceived);
        break;
    case Source::AsTaken:
        connect(&m_tap, &LineTap::sentLazily, this, judgeSent);
        connect(&m_tap, &LineTap::receivedLazily, this, judgeReceived);
        break;
    case Source::None:
        take(m_judge.finish());
        m_model.append(std::exchange(m_batch, {}));
        // Bytes seen later are not tied to requests from before the gap.
        m_judge = monitor::LineJudge();
        break;
    }
}

void TrafficMonitor::judge(monitor::Direction direction, const QByteArray& bytes, qint64 timeMs)
{
    // At once, though this runs inside the window's handlers: judging a few bytes and writing a
    // line cost little, and a log that waited for a batch would lose it to a killed program.
    take(direction == monitor::Direction::Sent ? m_judge.sent(byteSpan(bytes), timeMs)
                                               : m_judge.received(byteSpan(bytes), timeMs));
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
    take(m_judge.idle(QDateTime::currentMSecsSinceEpoch()));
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
}

void TrafficMonitor::expireLatest(int timeoutMs)
{
    if (m_source == Source::None)
        return;
    // What came before the time was up answers the request.
    take(m_judge.idle(QDateTime::currentMSecsSinceEpoch()));
    take(m_judge.expire(m_judge.latestRequest(), timeoutMs));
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
