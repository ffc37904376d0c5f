/*
 * Gathers one unit's figures from the engine's signals. The connections are made once, at
 * construction, but count nothing until start() sets the flag and clears the last unit's counts,
 * so one watch can follow several units in turn. facts() only fills a copy and leaves the counting
 * running.
 */
#include "unit_watch.h"

#include "monitor/reply_watch.h"

namespace commission {

UnitWatch::UnitWatch(const Engine& engine, const ReplyWatch* strays)
{
    connect(&engine, &Engine::judged, this, [this](const QByteArray&, const monitor::Verdict& v) {
        if (!m_following)
            return;
        ++m_requests;
        m_figures.stats.addVerdict(QDateTime::currentMSecsSinceEpoch(), v);
    });
    connect(&engine, &Engine::retried, this, [this](const QByteArray&) {
        if (m_following)
            ++m_retries;
    });
    if (strays)
        followStrays(*strays);
}

void UnitWatch::followStrays(const ReplyWatch& strays)
{
    connect(&strays, &ReplyWatch::stray, this, [this](int bytes, qint64 timeMs) {
        if (m_following)
            m_figures.stats.addStray(timeMs, std::size_t(bytes));
    });
}

void UnitWatch::start()
{
    m_following = true;
    m_started = QDateTime::currentDateTime();
    m_since.start();
    m_requests = 0;
    m_retries = 0;
    m_figures.stats = health::LineStats();
}

UnitFacts UnitWatch::facts(UnitFacts base) const
{
    base.started = m_started;
    // A timer that was never started has no meaningful reading, so before start() the duration is
    // given as 0.
    base.durationMs = m_since.isValid() ? m_since.elapsed() : 0;
    base.requests = m_requests;
    base.retries = m_retries;
    base.line = m_figures.json();
    base.lineText = m_figures.text();
    return base;
}

} // namespace commission
