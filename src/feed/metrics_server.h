// A very small HTTP server for Prometheus to scrape: GET /metrics answers the text exposition
// that `text()` gives at that moment; any other path is 404, any other method 405, a request
// whose head grows past a few kilobytes or takes too long is closed. One answer per connection
// (Connection: close), on the program's own loop.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace feed {

class MetricsServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLongestHead = 8192;
    static constexpr int kClientTimeoutMs = 5000;
    static constexpr int kMostClients = 16;

    explicit MetricsServer(std::function<QByteArray()> text, QObject* parent = nullptr);

    // Listens; empty, or the cause.
    QString listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    std::uint64_t served() const { return m_served; }

private:
    void take();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& type,
                const QByteArray& body, bool withBody);

    std::function<QByteArray()> m_text;
    QTcpServer m_server;
    int m_clients = 0;
    std::uint64_t m_served = 0;
};

// ADDR:PORT, [v6]:PORT or PORT alone (loopback then); nothing when it is not one.
bool parseListen(const QString& text, QHostAddress& address, quint16& port);

} // namespace feed
