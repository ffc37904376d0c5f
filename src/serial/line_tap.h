// Every byte the serial port puts on the line and every byte it takes off it, with the time, as
// it happens: the traffic monitor listens here. The tap sits below the port interface, so the
// window's events, thresholds and counters are the same whether anyone listens or not.
#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>

class LineTap : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True while anything is connected to sent() or received(). The port only does the work of
    // tapping while it is; a port that would rather be woken once per reply than once per chunk
    // may do so only while nobody is watching.
    bool isWatched() const;
    // True while anyone listens at all, watching or only taking the bytes as they come anyway.
    bool isListened() const;

    // Called by the port: bytes that went out (after the write, with the time the write began)
    // and bytes that came in (as the driver handed them over, whatever the receive threshold).
    void noteSent(const QByteArray& bytes, qint64 timeMs = -1); // -1: now
    // timeMs: when the bytes came, where the port knows it better than the moment it took them
    // (-1: now).
    void noteReceived(const QByteArray& bytes, qint64 timeMs = -1);
    // Bytes that came beyond what any reply can use (a device flooding the line), told only by
    // their count: the port took them off the line and dropped them.
    void noteDropped(qint64 count);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;
    bool event(QEvent* event) override;

signals:
    // Someone started or stopped watching (isWatched() may have changed); told at the next
    // turn of the event loop, never from inside a connect or disconnect.
    void watchingChanged();

    // Time in milliseconds since the epoch (UTC).
    void sent(const QByteArray& bytes, qint64 timeMs);
    void received(const QByteArray& bytes, qint64 timeMs);

    // The same bytes, for a listener that must not change how often the port wakes (the
    // status line): connecting here does not count as watching, so while nobody watches,
    // received bytes come as the port takes them anyway, once per reply.
    void sentLazily(const QByteArray& bytes, qint64 timeMs);
    void receivedLazily(const QByteArray& bytes, qint64 timeMs);
    // How many bytes came and were dropped unseen, right after the bytes last received.
    void dropped(qint64 count, qint64 timeMs);

private:
    void tellWatchingChanged();

    std::atomic_bool m_changePosted{false};
};
