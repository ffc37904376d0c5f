/*
 * Keeps one record of who holds the line: a pointer compared for identity only, a display name,
 * and whether the hold is a timed request or a sequence. Both ways of taking the line end in
 * grant(), and release() frees it. The timer backs requests alone, so a sequence keeps the line
 * until release() is called for it.
 */
#include "line_owner.h"

#include "line_texts.h"

#include <algorithm>

LineOwner& LineOwner::of(QObject& port)
{
    if (auto* owner = port.findChild<LineOwner*>(QString(), Qt::FindDirectChildrenOnly))
        return *owner;
    return *new LineOwner(&port);
}

LineOwner::LineOwner(QObject* port) : QObject(port)
{
    m_requestEnds.setSingleShot(true);
    connect(&m_requestEnds, &QTimer::timeout, this, [this] {
        if (held() && m_forRequest)
            release(m_who);
    });
}

void LineOwner::grant(const void* who, const QString& name, bool forRequest)
{
    const bool same = m_who == who && m_name == name && m_forRequest == forRequest;
    if (m_who != who && !forRequest)
        m_skipped = 0; // counted afresh for each sequence
    m_who = who;
    m_name = name;
    m_forRequest = forRequest;
    if (!same)
        emit changed();
}

bool LineOwner::holdForRequest(const void* who, const QString& name, int ms)
{
    if (!who || heldByOther(who))
        return false;
    // Granting here would turn the sequence into a timed request, and the timer would free the
    // line midway.
    if (sequenceHolds())
        return true; // the master's own sequence sends its own requests
    grant(who, name, true);
    // Restarts a running timer, so a repeated request gets its full ms from now; a negative value
    // counts as 0.
    m_requestEnds.start(std::max(0, ms));
    return true;
}

bool LineOwner::takeForSequence(const void* who, const QString& name)
{
    if (!who || (sequenceHolds() && m_who != who))
        return false;
    m_requestEnds.stop();
    grant(who, name, false);
    return true;
}

void LineOwner::release(const void* who)
{
    if (!heldBy(who))
        return;
    m_requestEnds.stop();
    m_who = nullptr;
    m_name.clear();
    m_forRequest = false;
    emit changed();
}

QString LineOwner::refusal() const
{
    return held() ? line::texts::kHeld.arg(m_name) : QString();
}

QString LineOwner::note() const
{
    if (!sequenceHolds())
        return {};
    QString text = line::texts::kHeldNote.arg(m_name);
    if (m_skipped > 0)
        text += line::texts::kSkippedTicks.arg(m_skipped);
    return text;
}

void LineOwner::skipTick()
{
    ++m_skipped;
    ++m_skippedTotal;
    emit changed();
}
