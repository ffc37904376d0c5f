/*
 * Serves the text that a callback gives over HTTP at /metrics, and parses the address to listen
 * on. Each accepted connection is counted, given a time limit and handed to read(), which may run
 * several times as bytes arrive. Between runs the partial head and the answered flag live as
 * properties on the socket itself, so no table of clients is kept. Once the head is complete, or
 * too long, answer() replies once and closes.
 */
#include "metrics_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace feed {

MetricsServer::MetricsServer(std::function<QByteArray()> text, QObject* parent)
    : QObject(parent), m_text(std::move(text))
{
    connect(&m_server, &QTcpServer::newConnection, this, &MetricsServer::take);
}

QString MetricsServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port))
        return m_server.errorString();
    return {};
}

void MetricsServer::take()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // A scraper opens one connection at a time; more than a handful at once is someone
        // else's doing, and is not served.
        if (m_clients >= kMostClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_clients;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The count falls when the socket is destroyed, not when it disconnects, so each increment
        // above has one decrement; refused sockets never touch it.
        connect(socket, &QObject::destroyed, this, [this] { --m_clients; });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // The limit runs from acceptance, not from the last byte, so a client sending slowly gains
        // no time. With the socket as context, the timer does nothing once it is gone.
        QTimer::singleShot(kClientTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // them.
        read(socket);
    }
}

void MetricsServer::read(QTcpSocket* socket)
{
    if (socket->property("answered").toBool())
        return socket->readAll(), void();
    QByteArray head = socket->property("head").toByteArray();
    // Reads at most one byte past the limit: with 8192 held, one more makes 8193, which is enough
    // to answer 431 below.
    head += socket->read(kLongestHead + 1 - head.size());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kLongestHead)
            return answer(socket, "431 Request Header Fields Too Large", "text/plain", {}, true);
        socket->setProperty("head", head);
        return;
    }
    const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1."))
        return answer(socket, "400 Bad Request", "text/plain", "bad request\n", true);
    const QByteArray& method = request[0];
    QByteArray path = request[1];
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    if (method != "GET" && method != "HEAD")
        return answer(socket, "405 Method Not Allowed", "text/plain", "GET only\n", true);
    if (path != "/metrics")
        return answer(socket, "404 Not Found", "text/plain", "not found; try /metrics\n",
                      method == "GET");
    ++m_served;
    // HEAD builds the text too, as its Content-Length must match what GET would send.
    answer(socket, "200 OK", "text/plain; version=0.0.4; charset=utf-8", m_text(), method == "GET");
}

void MetricsServer::answer(QTcpSocket* socket, const QByteArray& status, const QByteArray& type,
                           const QByteArray& body, bool withBody)
{
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\n";
    if (status.startsWith("405"))
        out += "Allow: GET, HEAD\r\n";
    out += "\r\n";
    socket->write(out);
    // The body as it is, not copied onto the head first: a rack's metrics are tens of kB.
    if (withBody)
        socket->write(body);
    // Qt closes only after the pending bytes are written.
    socket->disconnectFromHost();
}

bool parseListen(const QString& text, QHostAddress& address, quint16& port)
{
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text.trimmed();
    // The last colon splits off the port: [::1]:9464 gives ::1 and 9464, while an unbracketed
    // ::1:9464 is refused.
    const qsizetype colon = portText.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        else if (host.contains(QLatin1Char(':')))
            return false;
    }
    bool ok = false;
    const uint p = portText.toUInt(&ok);
    // Port 0 passes, and the system then picks a free one.
    if (!ok || p > 65535 || portText.startsWith(QLatin1Char('+')))
        return false;
    if (host == QLatin1String("localhost"))
        host = QStringLiteral("127.0.0.1");
    if (!address.setAddress(host))
        return false;
    port = quint16(p);
    return true;
}

} // namespace feed
