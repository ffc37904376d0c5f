#include "line_tap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMetaMethod>

namespace {

const QEvent::Type kWatchingChanged = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

bool LineTap::isWatched() const
{
    static const QMetaMethod sentSignal = QMetaMethod::fromSignal(&LineTap::sent);
    static const QMetaMethod receivedSignal = QMetaMethod::fromSignal(&LineTap::received);
    return isSignalConnected(sentSignal) || isSignalConnected(receivedSignal);
}

bool LineTap::isListened() const
{
    static const QMetaMethod sentSignal = QMetaMethod::fromSignal(&LineTap::sentLazily);
    static const QMetaMethod receivedSignal = QMetaMethod::fromSignal(&LineTap::receivedLazily);
    return isWatched() || isSignalConnected(sentSignal) || isSignalConnected(receivedSignal);
}

void LineTap::noteSent(const QByteArray& bytes, qint64 timeMs)
{
    if (bytes.isEmpty())
        return;
    if (timeMs < 0)
        timeMs = QDateTime::currentMSecsSinceEpoch();
    emit sent(bytes, timeMs);
    emit sentLazily(bytes, timeMs);
}

void LineTap::noteReceived(const QByteArray& bytes, qint64 timeMs)
{
    if (bytes.isEmpty())
        return;
    const qint64 now = timeMs >= 0 ? timeMs : QDateTime::currentMSecsSinceEpoch();
    emit received(bytes, now);
    emit receivedLazily(bytes, now);
}

void LineTap::noteDropped(qint64 count)
{
    if (count > 0)
        emit dropped(count, QDateTime::currentMSecsSinceEpoch());
}

void LineTap::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&LineTap::sent) ||
        signal == QMetaMethod::fromSignal(&LineTap::received))
        tellWatchingChanged();
}

void LineTap::disconnectNotify(const QMetaMethod& signal)
{
    // An empty signal means every connection went at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&LineTap::sent) ||
        signal == QMetaMethod::fromSignal(&LineTap::received))
        tellWatchingChanged();
}

void LineTap::tellWatchingChanged()
{
    // Qt may call us with a lock on the other object's connections held, a lock from a small
    // shared pool: emitting here (even queued) takes the listener's lock and, where the two
    // share one, hangs for good. Posting an event takes none of them.
    if (!m_changePosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(kWatchingChanged));
}

bool LineTap::event(QEvent* event)
{
    if (event->type() != kWatchingChanged)
        return QObject::event(event);
    m_changePosted = false;
    emit watchingChanged();
    return true;
}
