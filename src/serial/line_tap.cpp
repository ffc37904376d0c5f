#include "line_tap.h"

#include <QDateTime>
#include <QMetaMethod>

bool LineTap::isWatched() const
{
    static const QMetaMethod sentSignal = QMetaMethod::fromSignal(&LineTap::sent);
    static const QMetaMethod receivedSignal = QMetaMethod::fromSignal(&LineTap::received);
    return isSignalConnected(sentSignal) || isSignalConnected(receivedSignal);
}

void LineTap::noteSent(const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        emit sent(bytes, QDateTime::currentMSecsSinceEpoch());
}

void LineTap::noteReceived(const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        emit received(bytes, QDateTime::currentMSecsSinceEpoch());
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
