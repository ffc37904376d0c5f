// The serial port control on top of QSerialPort. Runs on the thread that owns it (the window's),
// and raises onComm from QSerialPort's own notifications, so handlers run between other events.
#pragma once

#include "line_tap.h"
#include "serial_port.h"

#include <QSerialPort>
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

    // The device path the next open uses.
    QString devicePath() const;
    int baudRate() const { return m_settings.baudRate; }
    int rThreshold() const { return m_rThreshold; }

    // Why the port is not open: nothing (closed by the operator, or open), the cause of the
    // last failed open, or the device lost while open.
    enum class Fault { None, Missing, NotSerial, NoPermission, Busy, Lost };
    Fault fault() const { return m_fault; }

    // Hands whatever the driver holds to the tap now, even bytes below the receive threshold,
    // which would not wake the program: a look at the line when a reply's time is up.
    void takeWaiting();

    // Every byte on the line, for whoever watches it.
    LineTap& lineTap() { return m_tap; }

    // A two-wire RS-485 adapter that hears its own transmission hands each request back before
    // the reply. Stripped, those bytes never reach the tap nor the window: the line reads as a
    // clean one. Only bytes equal to the request just sent, as they come first, are dropped.
    void setStripEcho(bool on);
    bool stripsEcho() const { return m_stripEcho; }

    // How often the port has woken the program with received bytes since it was created.
    quint64 wakeUps() const { return m_wakeUps; }

signals:
    // Opened, closed, lost, or its settings or device changed.
    void statusChanged();

private:
    void setFault(Fault fault);
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void raise(int kind);
    // Hands the bytes that came since the last look to the tap, when anyone watches it.
    void tapReceived();
    void dropEcho();
    // Lets the terminal wake the program only once the bytes still missing to the receive
    // threshold have come, while nobody watches the line byte by byte.
    void updateWakeCount();

    QSerialPort m_serial;
    int m_commPort = 1;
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
};
