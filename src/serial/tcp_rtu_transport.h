// A device server on the network ("tcp://HOST:PORT"): one TCP connection carrying the RTU frames
// as they are, CRC included. The connection's low-water mark wakes the program once the bytes
// asked for wait, however the network cuts them into segments. A full send buffer is the
// socket's to wait out; a connection refused, broken or closed by the far end is a device gone.
#pragma once

#include "port_transport.h"

#include <QAbstractSocket>
#include <QTcpSocket>

class TcpRtuTransport : public PortTransport {
    Q_OBJECT
public:
    explicit TcpRtuTransport(QObject* parent = nullptr);
    ~TcpRtuTransport() override;

    QIODevice& io() override { return m_socket; }
    PortFault open(const QString& path, const LineSettings& settings,
                   int connectTimeoutMs) override;
    void close() override;
    bool isNetwork() const override { return true; }

    bool write(const QByteArray& bytes) override;

    bool wakesByCount() const override { return true; }
    bool setWakeCount(int count) override;
    void takeWaiting() override;

    // The fault a connection reports, by the socket's error: when connecting, or while open (a
    // timeout while open is no fault: it is a look that found nothing).
    static PortFault networkFault(QAbstractSocket::SocketError error);

protected:
    // What the connection's readable bytes become: here, the port's bytes as they are.
    virtual void socketReadyRead() { emit readyRead(); }
    // Opens what sits over the connected socket.
    virtual void connected() {}

    QTcpSocket m_socket;

private:
    void onSocketError(QAbstractSocket::SocketError error);
    // Whether the far end reset the connection rather than closed it.
    bool wasReset() const;
    void forgetState();

    bool m_connecting = false;
    bool m_lost = false;
    int m_wakeCount = -1;
    // A second descriptor of the open connection, only to ask its state once Qt has let go.
    int m_stateFd = -1;
};
