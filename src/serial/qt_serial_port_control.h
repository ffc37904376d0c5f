// The serial port control on top of QSerialPort, or on top of a TCP connection when the device
// behind the COM name is a device server on the network ("tcp://HOST:PORT", RTU frames as they
// are) or a MODBUS TCP gateway ("mbtcp://HOST:PORT", turned into RTU frames here, so that nothing
// above the port knows). Runs on the thread that owns it (the window's), and raises onComm from
// the device's own notifications, so handlers run between other events.
#pragma once

#include "gateway_device.h"
#include "line_tap.h"
#include "monitor/reply_watch.h"
#include "serial_port.h"

#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <QTcpSocket>
#include <optional>

struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// "9600,N,8,1" -> settings; nothing when the text is not of that shape.
std::optional<LineSettings> parseLineSettings(const QString& text);

class QtSerialPortControl : public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPortControl(QObject* parent = nullptr);

    bool setCommPort(int port) override;
    int commPort() const override { return m_commPort; }
    bool setSettings(const QString& settings) override;
    bool setPortOpen(bool open) override;
    bool portOpen() const override;
    void setInputMode(InputMode mode) override { m_inputMode = mode; }
    void setInputLen(int len) override { m_inputLen = len; }
    // Hands every byte not yet taken to the tap, then discards it.
    void setInBufferCount(int count) override;
    void setOutBufferCount(int count) override;
    void setSThreshold(int n) override { m_sThreshold = n; }
    void setRThreshold(int n) override;
    bool output(const QByteArray& bytes) override;
    QByteArray input() override;
    int commEvent() const override { return m_event; }

    // The device path the next open uses: the one given, else the device behind the COM name.
    QString devicePath() const;
    // A device for this port whatever its COM name maps to (a path, or a network device such as
    // "tcp://10.0.0.5:4001", as the command line names one); empty to follow the COM name again.
    // Refused (false) while the port is open.
    bool setDevicePath(const QString& path);
    int baudRate() const override { return m_settings.baudRate; }
    int rThreshold() const { return m_rThreshold; }
    int receiveThreshold() const override { return m_rThreshold; }

    // Why the port is not open: nothing (closed by the operator, or open), the cause of the
    // last failed open, or the device lost while open. The last four are a network device's:
    // refused, no route to the host or no such host, no answer in time, closed by the far end.
    enum class Fault {
        None,
        Missing,
        NotSerial,
        NoPermission,
        Busy,
        Lost,
        Refused,
        Unreachable,
        TimedOut,
        PeerClosed
    };
    Fault fault() const { return m_fault; }
    // The fault a network device's connection reports, by the socket's error: when connecting,
    // or while open (a timeout while open is no fault: it is a look that found nothing).
    static Fault networkFault(QAbstractSocket::SocketError error);
    // True for a fault that ended an open port rather than an open that failed.
    bool lostWhileOpen() const { return m_fault == Fault::Lost || m_fault == Fault::PeerClosed; }

    // Whether the device behind the port is on the network, and whether an open is still
    // waiting for its connection.
    bool isNetwork() const;
    bool connecting() const { return m_connecting; }
    // How long an open waits for a network device to accept the connection.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    // Hands whatever the driver holds to the tap now, even bytes below the receive threshold,
    // which would not wake the program: a look at the line when a reply's time is up.
    void takeWaiting() override;

    // Every byte on the line, for whoever watches it.
    LineTap& lineTap() { return m_tap; }
    ReplyWatch& exchanges() override { return m_exchanges; }

    // A two-wire RS-485 adapter that hears its own transmission hands each request back before
    // the reply. Stripped, those bytes never reach the tap nor the window: the line reads as a
    // clean one. Only bytes equal to the request just sent, as they come first, are dropped.
    void setStripEcho(bool on);
    bool stripsEcho() const { return m_stripEcho; }

    // How often the port has woken the program with received bytes since it was created.
    quint64 wakeUps() const { return m_wakeUps; }
    // How often the terminal's attributes were written, and its count of waiting bytes asked,
    // since the port was created: a cycle needs neither more than once.
    quint64 terminalSets() const { return m_terminalSets; }
    quint64 waitingAsked() const { return m_waitingAsked; }
    // Requests after which the port was not polled until their reply was due.
    quint64 pausedRequests() const { return m_pausedRequests; }

signals:
    // Opened, closed, lost, or its settings or device changed.
    void statusChanged();

private:
    void setFault(Fault fault);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    bool openNetwork(const QString& path);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketReadyRead();
    // Closes whichever device is open.
    void closeDevice();
    // The device is gone while open: counts as closed from now on, closed from the event loop.
    void lose(Fault fault);
    void raise(int kind);
    // Hands the bytes that came since the last look to the tap, when anyone watches it.
    void tapReceived();
    void dropEcho();
    // Lets the terminal wake the program only once the bytes still missing to the receive
    // threshold have come, while nobody watches the line byte by byte.
    void updateWakeCount();
    // A terminal wakes whoever polls it at every byte it receives, VMIN or not: while the
    // reply to a request cannot be whole yet (its line time has not passed), the port is not
    // polled at all. Only while nobody watches the line byte by byte.
    void pauseUntilReplyDue(qsizetype requestBytes);
    // Writes a request to the terminal itself; false when it must go through QSerialPort.
    bool writeStraight(const QByteArray& bytes);
    void resumeReading();

    QSerialPort m_serial;
    QTcpSocket m_socket;
    GatewayDevice m_gateway{m_socket};
    enum class Backend { Serial, RtuOverTcp, ModbusTcp };
    Backend m_backend = Backend::Serial;
    // What the bytes are read from and written to: the serial port, the socket, or the gateway.
    QIODevice* m_io = &m_serial;
    bool m_connecting = false;
    int m_connectTimeoutMs = 3000;
    int m_commPort = 1;
    QString m_devicePath; // given, instead of the COM name's device
    LineSettings m_settings;
    InputMode m_inputMode = InputMode::Text;
    int m_inputLen = 0;
    int m_sThreshold = 0;
    int m_rThreshold = 0;
    int m_event = 0;
    // Set when the device went away: the port counts as closed from then on, and the error is
    // reported once, however often QSerialPort repeats it before the close takes effect.
    bool m_lost = false;
    // Counts opens and closes, so that a close queued for a lost device spares a later open.
    quint64 m_session = 0;
    Fault m_fault = Fault::None;

    LineTap m_tap;
    // How many of the bytes waiting in QSerialPort's buffer the tap has already seen.
    qint64 m_tapSeen = 0;

    // Set while a receive reset reads what the driver holds: those bytes only go to the tap.
    bool m_draining = false;
    bool m_stripEcho = false;
    QByteArray m_echo; // the part of the last request whose echo is still to come

    int m_wakeCount = -1; // the terminal's minimum read count as last set; -1: not set by us
    quint64 m_wakeUps = 0;
    quint64 m_terminalSets = 0;
    quint64 m_waitingAsked = 0;
    QPointer<QSocketNotifier> m_readNotifier; // QSerialPort's own, found at each open
    QTimer m_replyDue;
    // Bytes taken off the line since the last request, and the reply that request expected.
    qint64 m_receivedSinceRequest = 0;
    qint64 m_replyExpected = 0;
    int m_quietRequests = 0; // in a row
    quint64 m_pausedRequests = 0;
    // Set while the port hands a wake-up's bytes on: the driver has just been read.
    bool m_inWakeUp = false;

    ReplyWatch m_exchanges{m_tap, [this] { takeWaiting(); }, [this] { return baudRate(); }};
};
