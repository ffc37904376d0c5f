// Follows one unit through the engine, for its record: when it started, how long it took, how
// many requests went out and how many of them were tries again, and the line's figures over
// them (the figures --stats prints), bytes that belonged to no request included.
#pragma once

#include "unit_record.h"
#include "verb_support.h"

#include <QElapsedTimer>
#include <QObject>

class ReplyWatch;

namespace commission {

class UnitWatch : public QObject {
public:
    // `strays` may be null (no stray bytes counted).
    explicit UnitWatch(const Engine& engine, const ReplyWatch* strays = nullptr);
    // Counts the bytes that came for no request on this line too.
    void followStrays(const ReplyWatch& strays);

    // The unit starts now: its figures begin from nothing.
    void start();
    bool started() const { return m_started.isValid(); }
    // `base` (who, where, which set) with what was counted since start().
    UnitFacts facts(UnitFacts base) const;

private:
    bool m_following = false;
    QDateTime m_started;
    QElapsedTimer m_since;
    int m_requests = 0;
    int m_retries = 0;
    verbs::LineFigures m_figures;
};

} // namespace commission
