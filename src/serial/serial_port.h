// The serial port as the window sees it: a control with a port number, a settings text, an open
// flag, receive and send thresholds and one notification, OnComm, raised on the window's thread.
// The window only ever talks to this interface; QtSerialPortControl is the real one, the tests
// use a recording fake.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class ReplyWatch;

// Kinds of event that commEvent() reports.
enum CommEventKind : int {
    comEvReceive = 2,     // at least the receive threshold of bytes is waiting
    comEventError = 1000, // the line or the device reported an error (the port may be closed)
};

enum class InputMode { Text = 0, Binary = 1 };

class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The port number, 1 for COM1. Setting it while the port is open fails (returns false).
    virtual bool setCommPort(int port) = 0;
    virtual int commPort() const = 0;

    // "9600,N,8,1": baud, parity, data bits, stop bits. A text that cannot be parsed is refused
    // (returns false) and the last good settings stay. The next open uses the settings.
    virtual bool setSettings(const QString& settings) = 0;

    // Opening fails (returns false) when the port is open already, is missing or is held by
    // another program. Closing a closed port does nothing.
    virtual bool setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;

    virtual void setInputMode(InputMode mode) = 0;
    virtual void setInputLen(int len) = 0;
    // Discards every received byte not yet taken (the only value callers use is 0).
    virtual void setInBufferCount(int count) = 0;
    // Discards every byte not yet sent.
    virtual void setOutBufferCount(int count) = 0;
    virtual void setSThreshold(int n) = 0;
    // n > 0: OnComm is raised with comEvReceive once at least n received bytes wait. 0: never.
    virtual void setRThreshold(int n) = 0;

    // Sends the bytes in order and returns at once; false when the port is closed or refuses.
    virtual bool output(const QByteArray& bytes) = 0;
    // Every waiting byte, taken out of the receive buffer.
    virtual QByteArray input() = 0;
    // Kind of the event being handled (CommEventKind).
    virtual int commEvent() const = 0;

    // The line's rate in bits per second, and the receive threshold as last set.
    virtual int baudRate() const = 0;
    virtual int receiveThreshold() const = 0;
    // Hands whatever the driver holds to the exchanges now, even bytes below the receive
    // threshold, which would not wake the program.
    virtual void takeWaiting() = 0;
    // The one record of every request sent and what came of it: whoever sends or listens takes
    // the pairing of requests and replies from here.
    virtual ReplyWatch& exchanges() = 0;

signals:
    void onComm();
};
