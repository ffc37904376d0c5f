// A MODBUS TCP gateway on the network ("mbtcp://HOST:PORT"): the connection of a device server,
// with each RTU request turned into a MODBUS TCP request and each response back into the RTU
// reply (GatewayDevice). A response wakes the program once it is whole, whatever its segments,
// and half a response is dropped at a new request and at a receive reset: a length field that
// promised more than came must not swallow the next request's response.
#pragma once

#include "gateway_device.h"
#include "tcp_rtu_transport.h"

class GatewayTransport : public TcpRtuTransport {
    Q_OBJECT
public:
    explicit GatewayTransport(QObject* parent = nullptr);

    QIODevice& io() override { return m_gateway; }
    void close() override;

    void newRequest() override { m_gateway.dropPartial(); }
    void receiveReset() override { m_gateway.dropPartial(); }

    bool wakesByCount() const override { return false; }
    bool setWakeCount(int) override { return false; }
    void takeWaiting() override;

    // Bytes held back as the start of a response not yet whole.
    qsizetype partialBytes() const { return m_gateway.partialBytes(); }

protected:
    void socketReadyRead() override { m_gateway.pull(); }
    void connected() override { m_gateway.open(QIODevice::ReadWrite); }

private:
    GatewayDevice m_gateway{m_socket};
};
