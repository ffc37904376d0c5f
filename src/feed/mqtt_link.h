// The connection to an MQTT broker, driven from the program's event loop: no thread of its own.
// libmosquitto does the protocol; its socket is watched by QSocketNotifiers and its housekeeping
// (keep-alive, retries, a connect in progress) runs on a timer, each time through a
// mosquitto_loop() that never waits (timeout 0). A broker that is away costs nothing but the
// queue: messages wait there, at most a set number (the oldest dropped and counted), and are
// handed to the broker a number at a time as it acknowledges them (QoS 1), so that
// libmosquitto's own queue never grows either. Reconnects back off from half a second to half a
// minute.
//
// Messages are handed on at the housekeeping's tick, all that wait at once and in as few TCP
// segments as the kernel can make of them: a write to the broker for each message, as each
// station's request was judged, cost the polling more than building the messages did.
//
// The last will sets PREFIX/online to "offline" (retained) for a program that dies; the link
// sets it "online" on each connect and "offline" when it finishes.
#pragma once

#include "feed_core.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct mosquitto;
class QSocketNotifier;

namespace feed {

class MqttLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        MqttTarget target;
        QString user;                       // empty: none
        std::optional<QByteArray> password; // never logged
        QString clientId;
        std::size_t queueCapacity = 10'000;
        QString caPath = QStringLiteral("/etc/ssl/certs"); // the system's certificates
        int keepAliveSeconds = 30;
    };
    // Messages handed over and not yet acknowledged, libmosquitto's bound too: a tick's worth
    // of a fast rack's messages, each tick's acknowledgements read at the next.
    static constexpr int kInFlight = 100;
    static constexpr int kTickMs = 250;
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLongestRetryMs = 30'000;

    explicit MqttLink(Options options, QObject* parent = nullptr);
    ~MqttLink() override;

    // Starts connecting; the answer comes later, through the loop. Empty, or why the client
    // could not even be made (a bad TLS setting).
    QString start();
    void publish(Message message);
    // Sets PREFIX/online to offline and hands on what is waiting, for at most `waitMs`, then
    // disconnects cleanly (so the broker does not send the last will).
    void finish(int waitMs);

    bool connected() const { return m_connected; }
    std::size_t queued() const { return m_queue.size(); }
    std::uint64_t dropped() const { return m_queue.dropped(); }
    std::uint64_t sent() const { return m_sent; }
    QString address() const;

signals:
    // A line for the journal: lost, back, cannot connect.
    void journal(const QString& line);
    // Each time the broker accepts the connection, the first time and after a loss.
    void connectionMade();

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);

    void service();
    void pump();
    void watchSocket();
    void lost(const QString& reason);
    void retryLater();
    void reconnect();
    void connectNow();

    Options m_options;
    mosquitto* m_mosq = nullptr;
    MessageQueue m_queue;
    std::set<int> m_inFlight;
    std::uint64_t m_sent = 0;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_toldDown = false; // the journal has said the broker is away, this time
    bool m_retrying = false; // a reconnect is due
    bool m_finishing = false;
    int m_retryMs = kFirstRetryMs;
    int m_socket = -1;
    int m_lookup = -1; // a name lookup under way
    QString m_address; // the broker's address as looked up, for the connect at hand
    enum class Wake { Timer, Read, Write };
    Wake m_wake = Wake::Timer;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_tick;
    QTimer m_retry;
};

} // namespace feed
