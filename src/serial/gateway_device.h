// A MODBUS TCP gateway seen as a device that carries RTU frames: a write of an RTU request sends
// the MODBUS TCP request for it, and what can be read are the RTU replies made from the gateway's
// responses to that request. The port reads and writes it as it reads and writes a serial port.
#pragma once

#include "mbtcp_frame.h"

#include <QByteArray>
#include <QIODevice>

class QTcpSocket;

class GatewayDevice : public QIODevice {
    Q_OBJECT
public:
    explicit GatewayDevice(QTcpSocket& socket, QObject* parent = nullptr);

    // Opens over a connected socket, with no response half read and no request awaited.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

    // Reads what the socket holds; raises readyRead when it completed a reply.
    void pull();
    // Forgets the start of a response not yet whole (the replies made stay readable).
    void dropPartial()
    {
        m_reader.dropPartial();
        tellDiscarded();
    }
    qsizetype partialBytes() const { return qsizetype(m_reader.pending()); }

signals:
    // Bytes the gateway sent that made no reply (no MODBUS TCP response, another transaction's,
    // half a response dropped at a new request): counted as stray, as on the other transports.
    void discarded(qint64 bytes);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QTcpSocket& m_socket;
    mbtcp::ReplyReader m_reader;
    QByteArray m_rtu; // replies made, not yet read
    std::uint16_t m_transaction = 0;
    std::size_t m_droppedTold = 0; // of the reader's dropped bytes, those told
    void tellDiscarded();
};
