#include "line_tap.h"

#include <QDateTime>
#include <QMetaMethod>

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

void LineTap::noteSent(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    emit sent(bytes, now);
    emit sentLazily(bytes, now);
}

void LineTap::noteReceived(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    emit received(bytes, now);
    emit receivedLazily(bytes, now);
}

void LineTap::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&LineTap::sent) ||
        signal == QMetaMethod::fromSignal(&LineTap::received))
        emit watchingChanged();
}

void LineTap::disconnectNotify(const QMetaMethod& signal)
{
    // An empty signal means every connection went at once.
    if (!signal.isValid() || signal == QMetaMethod::fromSignal(&LineTap::sent) ||
        signal == QMetaMethod::fromSignal(&LineTap::received))
        emit watchingChanged();
}
