#include "gateway_transport.h"

GatewayTransport::GatewayTransport(QObject* parent) : TcpRtuTransport(parent)
{
    connect(&m_gateway, &GatewayDevice::readyRead, this, &PortTransport::readyRead);
    connect(&m_gateway, &GatewayDevice::discarded, this, &PortTransport::discarded);
}

void GatewayTransport::close()
{
    m_gateway.close();
    TcpRtuTransport::close();
}

void GatewayTransport::takeWaiting()
{
    // A response is whole only once its header has been read: no low-water mark to lower.
    m_socket.waitForReadyRead(0);
}
