#include "mqtt_link.h"

#include "feed_texts.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#ifndef QX39M06_NO_MQTT
#include <mosquitto.h>
#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#endif

namespace feed {

#ifndef QX39M06_NO_MQTT
namespace {

QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

void libraryOnce()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

// Holds the socket's small writes back while a batch of messages is handed over, and sends
// them together when it ends (TCP_CORK): one trip through the network stack, on loopback the
// broker's side of it included, instead of one per message.
class Cork {
public:
    explicit Cork(int fd) : m_fd(fd) { set(1); }
    ~Cork() { set(0); }
    Cork(const Cork&) = delete;
    Cork& operator=(const Cork&) = delete;

private:
    void set(int on)
    {
#if defined(__linux__) && defined(TCP_CORK)
        if (m_fd >= 0)
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
        (void)on;
#endif
    }
    int m_fd;
};

// A socket notifier may be the one whose signal is being handled: it goes at the next turn of
// the loop, never from under its own call.
void drop(std::unique_ptr<QSocketNotifier>& n)
{
    if (!n)
        return;
    n->setEnabled(false);
    n.release()->deleteLater();
}

} // namespace

MqttLink::MqttLink(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_queue(m_options.queueCapacity)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &MqttLink::service);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttLink::reconnect);
}

MqttLink::~MqttLink()
{
    if (m_lookup >= 0)
        QHostInfo::abortHostLookup(m_lookup);
    drop(m_read);
    drop(m_write);
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

QString MqttLink::address() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_options.target.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"),
             QString::fromStdString(m_options.target.host))
        .arg(m_options.target.port);
}

QString MqttLink::start()
{
    libraryOnce();
    m_mosq = mosquitto_new(m_options.clientId.toUtf8().constData(), true, this);
    if (!m_mosq)
        return QString::fromLocal8Bit(mosquitto_strerror(MOSQ_ERR_NOMEM));
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(m_mosq, MOSQ_OPT_SEND_MAXIMUM, kInFlight);
    mosquitto_connect_callback_set(m_mosq, &MqttLink::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttLink::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttLink::onPublish);
    const std::string will = onlineTopic(m_options.target.prefix);
    mosquitto_will_set(m_mosq, will.c_str(), 7, "offline", 1, true);
    if (!m_options.user.isEmpty()) {
        const QByteArray user = m_options.user.toUtf8();
        mosquitto_username_pw_set(m_mosq, user.constData(),
                                  m_options.password ? m_options.password->constData() : nullptr);
    }
    if (m_options.target.tls) {
        const QByteArray ca = m_options.caPath.toLocal8Bit();
        if (const int rc =
                mosquitto_tls_set(m_mosq, nullptr, ca.constData(), nullptr, nullptr, nullptr);
            rc != MOSQ_ERR_SUCCESS)
            return QString::fromLocal8Bit(mosquitto_strerror(rc));
    }
    m_tick.start();
    connectNow();
    return {};
}

// A broker given by name is looked up by Qt's resolver, off the loop, and connected to by its
// address: libmosquitto's own lookup would hold the polling up for as long as a slow name
// server takes. Over TLS the certificate is checked against the name, so libmosquitto is given
// the name there (the system's resolver cache has it by then).
void MqttLink::connectNow()
{
    const QString host = QString::fromStdString(m_options.target.host);
    if (QHostAddress(host).isNull() && m_address.isEmpty()) {
        m_lookup = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
            m_lookup = -1;
            if (m_finishing)
                return;
            QHostAddress chosen;
            for (const QHostAddress& a : info.addresses())
                if (chosen.isNull() || (a.protocol() == QAbstractSocket::IPv4Protocol &&
                                        chosen.protocol() != QAbstractSocket::IPv4Protocol))
                    chosen = a;
            if (info.error() != QHostInfo::NoError || chosen.isNull())
                return lost(info.errorString());
            m_address = chosen.toString();
            connectNow();
            // Looked up again at the next connect: the broker may move.
            m_address.clear();
        });
        return;
    }
    const std::string to = m_options.target.tls || m_address.isEmpty() ? m_options.target.host
                                                                       : m_address.toStdString();
    const int rc = mosquitto_connect_async(m_mosq, to.c_str(), m_options.target.port,
                                           m_options.keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(QString::fromLocal8Bit(rc == MOSQ_ERR_ERRNO ? strerror(errno)
                                                         : mosquitto_strerror(rc)));
        return;
    }
    watchSocket();
}

// Waits for the tick (at most a quarter of a second), which hands on everything that came
// since in one go.
void MqttLink::publish(Message message)
{
    m_queue.push(std::move(message));
}

void MqttLink::pump()
{
    if (!m_connected || !m_mosq)
        return;
    if (!m_queue.empty() && int(m_inFlight.size()) < kInFlight) {
        const Cork cork(mosquitto_socket(m_mosq));
        while (!m_queue.empty() && int(m_inFlight.size()) < kInFlight) {
            const Message& m = m_queue.front();
            int mid = 0;
            const int rc = mosquitto_publish(m_mosq, &mid, m.topic.c_str(), int(m.payload.size()),
                                             m.payload.data(), 1, m.retain);
            if (rc != MOSQ_ERR_SUCCESS)
                break;
            m_inFlight.insert(mid);
            m_queue.pop();
            ++m_sent;
        }
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

// The socket changes with each connect: the notifiers follow it.
void MqttLink::watchSocket()
{
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (fd != m_socket) {
        drop(m_read);
        drop(m_write);
        m_socket = fd;
        if (fd >= 0) {
            m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(m_read.get(), &QSocketNotifier::activated, this, [this] {
                m_wake = Wake::Read;
                service();
            });
            m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
            connect(m_write.get(), &QSocketNotifier::activated, this, [this] {
                m_wake = Wake::Write;
                service();
            });
        }
    }
    if (m_write)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
    if (m_read)
        m_read->setEnabled(!m_connected);
}

void MqttLink::service()
{
    if (!m_mosq || m_retrying)
        return;
    if (mosquitto_socket(m_mosq) < 0)
        return;
    // Connected, the socket's own wake-up says what to do; otherwise (a connect in progress,
    // a TLS handshake) mosquitto_loop() with timeout 0 looks at the socket, does what it can
    // and returns at once.
    // Connected, what comes from the broker (acknowledgements, pings) is read on the timer's
    // tick, all at once: a wake-up per acknowledgement would cost the polling more than the
    // messages themselves.
    int rc = MOSQ_ERR_SUCCESS;
    if (m_connected && m_wake == Wake::Write) {
        rc = mosquitto_loop_write(m_mosq, 1);
    } else if (m_connected) {
        rc = mosquitto_loop_read(m_mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(m_mosq);
    } else {
        rc = mosquitto_loop(m_mosq, 0, 1);
    }
    m_wake = Wake::Timer;
    if (rc != MOSQ_ERR_SUCCESS && !m_retrying)
        lost(QString::fromLocal8Bit(rc == MOSQ_ERR_ERRNO ? strerror(errno)
                                                         : mosquitto_strerror(rc)));
    if (m_retrying)
        return;
    pump();
    watchSocket();
}

void MqttLink::onConnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<MqttLink*>(self);
    if (rc != 0) {
        // Refused by the broker (a wrong password, say): libmosquitto closes the connection.
        link->lost(QString::fromLocal8Bit(mosquitto_connack_string(rc)));
        return;
    }
    link->m_connected = true;
    link->m_retryMs = kFirstRetryMs;
    // What was in flight on the old connection is libmosquitto's to resend or drop: the count
    // starts afresh, so a lost acknowledgement never stops the queue.
    link->m_inFlight.clear();
    const std::string online = onlineTopic(link->m_options.target.prefix);
    mosquitto_publish(link->m_mosq, nullptr, online.c_str(), 6, "online", 1, true);
    if (!link->m_everConnected)
        emit link->journal(tr8(texts::kMqttConnected).arg(link->address()));
    else
        emit link->journal(tr8(texts::kMqttBack)
                               .arg(link->address())
                               .arg(link->m_queue.size())
                               .arg(link->m_queue.dropped()));
    link->m_everConnected = true;
    link->m_toldDown = false;
    emit link->connectionMade();
}

void MqttLink::onDisconnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<MqttLink*>(self);
    if (link->m_finishing)
        return;
    link->lost(QString::fromLocal8Bit(mosquitto_strerror(rc == 0 ? MOSQ_ERR_CONN_LOST : rc)));
}

void MqttLink::onPublish(mosquitto*, void* self, int mid)
{
    static_cast<MqttLink*>(self)->m_inFlight.erase(mid);
}

void MqttLink::lost(const QString& reason)
{
    if (m_finishing || m_retrying)
        return;
    const bool wasConnected = m_connected;
    m_connected = false;
    if (!m_toldDown) {
        emit journal(wasConnected || m_everConnected
                         ? tr8(texts::kMqttLost).arg(address(), reason)
                         : tr8(texts::kMqttCannotConnect).arg(address(), reason));
        m_toldDown = true;
    }
    retryLater();
}

void MqttLink::retryLater()
{
    m_retrying = true;
    drop(m_read);
    drop(m_write);
    m_socket = -1;
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
}

void MqttLink::reconnect()
{
    m_retrying = false;
    if (!m_mosq || m_finishing)
        return;
    connectNow();
}

void MqttLink::finish(int waitMs)
{
    if (!m_mosq)
        return;
    m_tick.stop();
    m_retry.stop();
    drop(m_read);
    drop(m_write);
    if (m_connected) {
        const std::string online = onlineTopic(m_options.target.prefix);
        m_queue.push({online, "offline", true});
        QElapsedTimer clock;
        clock.start();
        // The program is ending: waiting here holds up nothing but the exit, and is bounded.
        while (m_connected && clock.elapsed() < waitMs &&
               (!m_queue.empty() || !m_inFlight.empty())) {
            pump();
            if (mosquitto_loop(m_mosq, 50, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        m_finishing = true;
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 50, 1);
    }
    m_finishing = true;
    m_connected = false;
    m_retry.stop();
}

#else

// Built without libmosquitto: a link that refuses to start, so that watch says why and sends
// nothing, rather than a --mqtt that is silently ignored.
MqttLink::MqttLink(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_queue(m_options.queueCapacity)
{
}

MqttLink::~MqttLink() = default;

QString MqttLink::start()
{
    return QString::fromUtf8(texts::kMqttNotBuilt);
}

void MqttLink::publish(Message) {}

void MqttLink::finish(int) {}

QString MqttLink::address() const
{
    return {};
}

#endif

} // namespace feed
