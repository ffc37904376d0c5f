// One way of carrying the port's bytes to the controller and back: a serial line, a TCP
// connection to a device server passing RTU frames, or a MODBUS TCP gateway whose responses are
// turned back into RTU frames here. QtSerialPortControl is the facade over them: thresholds,
// echo stripping and the tap live there, once; each transport owns what differs between them,
// how it wakes the program, what it flushes at a new request, how much it takes in unasked, and
// which of its errors pass (a full buffer) and which mean the device is gone.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <optional>

struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// "9600,N,8,1" -> settings; nothing when the text is not of that shape.
std::optional<LineSettings> parseLineSettings(const QString& text);

// Why a port is not open: nothing (closed by the operator, or open), the cause of the last failed
// open, or the device lost while open. The last four are a network device's: refused, no route
// to the host or no such host, no answer in time, closed by the far end, reset by the far end.
enum class PortFault {
    None,
    Missing,
    NotSerial,
    NoPermission,
    Busy,
    Lost,
    Refused,
    Unreachable,
    TimedOut,
    PeerClosed,
    PeerReset
};

class PortTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The most a transport reads off its device ahead of the port: a device that babbles is
    // taken in chunks of this size, each handed on (and dropped beyond a reply) before the
    // next is read, rather than gathered without bound.
    static constexpr qint64 kReadChunk = 64 * 1024;

    // What the received bytes are read from; open while the transport is.
    virtual QIODevice& io() = 0;
    // Opens the device at path; the cause when it cannot. A network device's open waits for its
    // connection (at most connectTimeoutMs) while the event loop goes on.
    virtual PortFault open(const QString& path, const LineSettings& settings,
                           int connectTimeoutMs) = 0;
    virtual void close() = 0;
    virtual bool isNetwork() const { return false; }
    // The line's settings, while open; false when the device refused them.
    virtual bool applySettings(const LineSettings&) { return true; }

    // Sends the bytes now; a device that would block takes the rest when it can. False only
    // when the device refused them for good (it is then reported lost).
    virtual bool write(const QByteArray& bytes) = 0;
    // Throws away every byte not yet sent.
    virtual void discardOutput() {}
    // A new request goes out, and the receive side is reset: what a device keeps of the bytes
    // before (half a response) must not become part of what comes next.
    virtual void newRequest() {}
    virtual void receiveReset() {}

    // Whether the device can be told to wake the program only once `count` bytes wait, and
    // telling it so; false when it could not be told.
    virtual bool wakesByCount() const { return false; }
    virtual bool setWakeCount(int /*count*/) { return false; }
    // Reads whatever the system holds now, below any wake count too; readyRead is raised from
    // within when anything came.
    virtual void takeWaiting() = 0;
    // Within a wake-up, whether the system has just been read dry (nothing more to ask for).
    virtual bool readDryOnWake() const { return false; }

    // The port has taken bytes off a read buffer that may have been full: the device is read
    // on (a full buffer stops reading until then).
    virtual void readOn() {}

    // Whether reading can be paused while a reply cannot be whole yet, pausing it for ms, and
    // going on at once.
    virtual bool canPause() const { return false; }
    virtual void pauseFor(int /*ms*/) {}
    virtual void resume() {}

    // How often the terminal's attributes were written and its waiting bytes asked.
    quint64 terminalSets() const { return m_terminalSets; }
    quint64 waitingAsked() const { return m_waitingAsked; }

signals:
    // Bytes came (or, for a gateway, a reply was made whole).
    void readyRead();
    // An error of the line that passes (parity, framing, a break): the port stays open.
    void lineError();
    // The device went away while open; the transport is closed from the event loop by the port.
    void lost(PortFault fault);
    // A pause (pauseFor) ran its time: the device is read again from now.
    void pauseEnded();
    // Bytes the device sent that the transport dropped before the port could see them (what a
    // gateway sent that made no reply): stray bytes, by their count.
    void discarded(qint64 bytes);

protected:
    quint64 m_terminalSets = 0;
    quint64 m_waitingAsked = 0;
};
