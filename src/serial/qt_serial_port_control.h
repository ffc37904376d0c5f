// The serial port control: the facade the window and the engine talk to, over one of three
// transports chosen by the device behind the COM name: a serial line (QSerialPort), a device
// server on the network ("tcp://HOST:PORT", RTU frames as they are) or a MODBUS TCP gateway
// ("mbtcp://HOST:PORT", turned into RTU frames at its transport, so that nothing above the port
// knows). Thresholds, echo stripping and the tap are the facade's, the same for all three. Runs
// on the thread that owns it (the window's), and raises onComm from the device's own
// notifications, so handlers run between other events.
#pragma once

#include "gateway_transport.h"
#include "line_tap.h"
#include "monitor/reply_watch.h"
#include "port_transport.h"
#include "serial_line_transport.h"
#include "serial_port.h"
#include "tcp_rtu_transport.h"

#include <QTimer>
#include <functional>
#include <optional>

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
    // last failed open, or the device lost while open (PortFault).
    using Fault = PortFault;
    Fault fault() const { return m_fault; }
    // The fault a network device's connection reports, by the socket's error: when connecting,
    // or while open (a timeout while open is no fault: it is a look that found nothing).
    static Fault networkFault(QAbstractSocket::SocketError error)
    {
        return TcpRtuTransport::networkFault(error);
    }
    // True for a fault that ended an open port rather than an open that failed.
    bool lostWhileOpen() const
    {
        return m_fault == Fault::Lost || m_fault == Fault::PeerClosed ||
               m_fault == Fault::PeerReset;
    }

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
    // the reply. Stripped, that copy never reaches the tap nor the window: the line reads as a
    // clean one. Only an exact copy of the whole request that comes first is dropped, and a
    // write's single copy is spared (a write's reply is its own echo): it is dropped only when
    // a second copy or something more follows it, or once this line has been seen echoing a
    // read. Changes the current device's stripping; statusChanged tells.
    void setStripEcho(bool on);
    bool stripsEcho() const { return m_stripEcho; }
    // Whether to strip the echo of a device, asked at each open: the choice is a device's own.
    void setEchoChoice(std::function<bool(const QString& device)> choice)
    {
        m_echoChoice = std::move(choice);
    }

    // The system's write on a serial line, or a stand-in that plays a device that would block.
    void setLineWrite(SerialLineTransport::WriteCall call)
    {
        m_serialLine.setWriteCall(std::move(call));
    }
    // Bytes of a request not yet taken by a serial device whose buffer was full.
    qint64 pendingOutput() const { return m_serialLine.pendingOutput(); }
    // Bytes a gateway's transport holds as the start of a response not yet whole.
    qsizetype partialResponseBytes() const { return m_gatewayLine.partialBytes(); }

    // How often the port has woken the program with received bytes since it was created.
    quint64 wakeUps() const { return m_wakeUps; }
    // How often the terminal's attributes were written, and its count of waiting bytes asked,
    // since the port was created: a cycle needs neither more than once.
    quint64 terminalSets() const { return m_serialLine.terminalSets(); }
    quint64 waitingAsked() const { return m_serialLine.waitingAsked(); }
    // Requests after which the port was not polled until their reply was due.
    quint64 pausedRequests() const { return m_pausedRequests; }

signals:
    // Opened, closed, lost, or its settings or device changed.
    void statusChanged();

private:
    void setFault(Fault fault);
    void onReadyRead();
    // The device is gone while open: counts as closed from now on, closed from the event loop.
    void lose(Fault fault);
    void raise(int kind);
    // Hands the bytes that came since the last look to the tap, when anyone watches it; cameAt:
    // when they came, where the port was not polled as they did (-1: now).
    void tapReceived(qint64 cameAt = -1);
    // The line time of `bytes` bytes at the port's rate, in ms.
    double lineMs(qint64 bytes) const;
    // Within a wake-up that ends a pause: when what waits now came, as the line's pace and the
    // controller's turnaround tell; -1 when the port was polled as it came.
    qint64 cameWhilePaused();
    // Starts a pause of ms; what comes in it is timed from baseMs, with baseBytes waiting then.
    void pause(int ms, double baseMs, qint64 baseBytes);
    // Drops what waits beyond the longest reply (the oldest of it), once the tap has seen it.
    void dropBeyondReply();
    // Drops an adapter's copy of the request, once it has come whole; true while the bytes
    // that came may still be such a copy and are held back (neither tapped nor counted).
    bool holdForEcho();
    // Lets the device wake the program only once the bytes still missing to the receive
    // threshold have come, or the shortest reply a request can get (a refusal), while nobody
    // watches the line byte by byte.
    void updateWakeCount();
    // Whether the line can be read at the reply's own pace: a serial line, nobody watching it
    // byte by byte, no echo to look for; and whether it is paced from the request on, once it
    // has also been quiet for a while.
    bool canPace() const;
    bool paced() const;
    // A terminal wakes whoever polls it at every byte it receives, VMIN or not: while a whole
    // reply cannot have come yet (on a quiet line), and while the rest of a reply that has
    // begun cannot, the port is not polled at all.
    void pauseAfterRequest(qsizetype requestBytes);
    // beganMs: when the bytes waiting now came.
    void pauseForRest(qint64 beganMs);
    // The controller's turnaround, from `received` bytes of a reply whole at nowMs, taken off
    // the line as they came.
    void noteTurnaround(qint64 nowMs, qint64 received);
    // Whether the bytes waiting are the start of the reply and it is no refusal (a refusal's
    // function code says it is whole): it is then handed on once its rest has come.
    bool replyBegun() const;
    QIODevice& io() const { return m_transport->io(); }

    SerialLineTransport m_serialLine;
    TcpRtuTransport m_tcpLine;
    GatewayTransport m_gatewayLine;
    // The one in use: chosen at each open by the device behind the port.
    PortTransport* m_transport = &m_serialLine;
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
    // reported once, however often the device repeats it before the close takes effect.
    bool m_lost = false;
    // Counts opens and closes, so that a close queued for a lost device spares a later open.
    quint64 m_session = 0;
    Fault m_fault = Fault::None;

    LineTap m_tap;
    // How many of the bytes waiting in the device's buffer the tap has already seen.
    qint64 m_tapSeen = 0;

    // Set while a receive reset reads what the driver holds: those bytes only go to the tap.
    bool m_draining = false;
    // Set while the port looks at the line outside a wake-up: nothing more is to be waited for.
    bool m_looking = false;

    bool m_stripEcho = false;
    std::function<bool(const QString&)> m_echoChoice;
    enum class EchoLook { None, First, Second };
    EchoLook m_echoLook = EchoLook::None;
    QByteArray m_echoRequest; // the request whose copy is looked for
    // What this line showed of its adapter since it was opened: a read's copy came back (true),
    // or a read's reply came without one (false).
    std::optional<bool> m_lineEchoes;

    quint64 m_wakeUps = 0;
    // Bytes taken off the line since the last request, and the reply that request expected.
    qint64 m_receivedSinceRequest = 0;
    qint64 m_replyExpected = 0;
    bool m_awaitingReply = false;
    int m_quietRequests = 0; // in a row
    quint64 m_pausedRequests = 0;
    // Set while the port hands a wake-up's bytes on: the driver has just been read.
    bool m_inWakeUp = false;
    // The last request: when it went out and its size.
    qint64 m_requestSentMs = 0;
    qint64 m_requestBytes = 0;
    // While the port is not polled: when that ends (once ended, when it did), and what the bytes
    // that come meanwhile are timed from (the moment the first of them could come, the bytes
    // waiting then).
    qint64 m_pauseEndsMs = 0;
    double m_pauseBaseMs = 0;
    qint64 m_pauseBaseBytes = 0;
    // How long the controller takes between the request leaving the port and its reply's first
    // byte, less the request's own line time (a pseudo-terminal hands it over at once), as the
    // last reply taken when it came showed it; nothing before one did.
    std::optional<double> m_turnaroundMs;

    ReplyWatch m_exchanges{m_tap, [this] { takeWaiting(); }, [this] { return baudRate(); }};
};
