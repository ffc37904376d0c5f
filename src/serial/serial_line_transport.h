// The serial line through QSerialPort: a USB adapter, a machine's own port, a pseudo-terminal.
// It wakes the program through the terminal's minimum read count, writes a request straight to
// the terminal, and is not polled while a reply cannot be whole yet. A full output buffer
// (EAGAIN) is waited out; a read or write the device refuses otherwise means it is gone.
#pragma once

#include "port_transport.h"

#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

class SerialLineTransport : public PortTransport {
    Q_OBJECT
public:
    explicit SerialLineTransport(QObject* parent = nullptr);

    QIODevice& io() override { return m_serial; }
    PortFault open(const QString& path, const LineSettings& settings,
                   int connectTimeoutMs) override;
    void close() override;
    bool applySettings(const LineSettings& settings) override;

    bool write(const QByteArray& bytes) override;
    void discardOutput() override;

    bool wakesByCount() const override { return true; }
    bool setWakeCount(int count) override;
    void takeWaiting() override;
    // QSerialPort reads all the driver holds at each wake-up, up to its bounded buffer: a full
    // one may have left more behind.
    bool readDryOnWake() const override { return m_serial.bytesAvailable() < kReadChunk; }

    // QSerialPort stops reading once its buffer is full, and goes on only at a read that finds
    // the buffer empty: bytes skipped off it do not wake it.
    void readOn() override
    {
        if (!m_resume.isActive())
            resume();
    }

    bool canPause() const override { return m_readNotifier != nullptr; }
    void pauseFor(int ms) override;
    void resume() override;

    // The system's write, or a stand-in that tests give to play a device that would block.
    using WriteCall = std::function<qint64(int fd, const char* data, qint64 size)>;
    void setWriteCall(WriteCall call) { m_writeCall = std::move(call); }

    // Bytes written but not yet taken by the device, waiting for it to take them.
    qint64 pendingOutput() const { return m_pending.size(); }

private:
    // Writes what is pending; false when the device refused it for good.
    bool writePending();
    void onError(QSerialPort::SerialPortError error);
    // The device has hung up or failed, as the system tells it now.
    bool deviceGone() const;

    QSerialPort m_serial;
    QPointer<QSocketNotifier> m_readNotifier; // QSerialPort's own, found at each open
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_resume;
    QByteArray m_pending;
    WriteCall m_writeCall;
    bool m_lost = false;
    int m_wakeCount = -1; // the terminal's minimum read count as last set; -1: not set here
};
