/*
 * A request is converted and sent at once by writeData(); responses come in through pull(), which
 * feeds the socket's bytes to the reader and queues finished RTU replies in m_rtu until readData()
 * takes them. The reader keeps the start of a response between pulls. Its count of dropped bytes
 * is a running total, reported in steps.
 */
#include "gateway_device.h"

#include <QTcpSocket>
#include <span>
#include <vector>

GatewayDevice::GatewayDevice(QTcpSocket& socket, QObject* parent)
    : QIODevice(parent), m_socket(socket)
{
}

void GatewayDevice::tellDiscarded()
{
    const std::size_t dropped = m_reader.counts().droppedBytes;
    if (dropped <= m_droppedTold)
        return;
    const qint64 count = qint64(dropped - m_droppedTold);
    // Moved on before the signal, so a slot that comes back here does not report the same bytes
    // twice. With 5 told and 12 dropped, 7 are reported.
    m_droppedTold = dropped;
    emit discarded(count);
}

bool GatewayDevice::open(OpenMode mode)
{
    m_reader.reset();
    m_droppedTold = m_reader.counts().droppedBytes;
    m_rtu.clear();
    return QIODevice::open(mode);
}

void GatewayDevice::close()
{
    m_reader.reset();
    m_rtu.clear();
    QIODevice::close();
}

qint64 GatewayDevice::bytesAvailable() const
{
    return m_rtu.size() + QIODevice::bytesAvailable();
}

void GatewayDevice::pull()
{
    if (!isOpen())
        return;
    const QByteArray received = m_socket.readAll();
    if (received.isEmpty())
        return;
    std::vector<std::uint8_t> replies;
    m_reader.feed(std::span(reinterpret_cast<const std::uint8_t*>(received.constData()),
                            static_cast<std::size_t>(received.size())),
                  replies);
    tellDiscarded();
    if (replies.empty())
        return;
    m_rtu.append(reinterpret_cast<const char*>(replies.data()), qsizetype(replies.size()));
    emit readyRead();
}

qint64 GatewayDevice::readData(char* data, qint64 maxSize)
{
    const qint64 n = std::min<qint64>(maxSize, m_rtu.size());
    std::copy_n(m_rtu.constData(), n, data);
    m_rtu.remove(0, n);
    return n;
}

qint64 GatewayDevice::writeData(const char* data, qint64 size)
{
    // Each transaction its own id, so that a late response to an earlier request is told apart.
    ++m_transaction;
    const std::vector<std::uint8_t> adu = mbtcp::requestToTcp(
        std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)),
        m_transaction);
    if (adu.empty())
        return -1;
    // Announced before the write, so the reader knows the transaction by the time its response can
    // arrive.
    m_reader.expect(m_transaction,
                    std::span(reinterpret_cast<const std::uint8_t*>(data), std::size_t(size)));
    const qint64 written =
        m_socket.write(reinterpret_cast<const char*>(adu.data()), qint64(adu.size()));
    // An 8-byte RTU read request becomes 12 bytes of MODBUS TCP, so the caller is told its own 8,
    // not what the socket took.
    return written == qint64(adu.size()) ? size : -1;
}
