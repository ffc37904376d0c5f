// An in-memory serial port that records every call the window makes, for the window tests.
#pragma once

#include "app/notifier.h"
#include "monitor/reply_watch.h"
#include "serial/line_tap.h"
#include "serial/serial_port.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

class FakeSerialPort : public SerialPort {
public:
    // What the fake lets happen.
    bool portExists = true; // false: every open fails, as with a missing or taken port

    // What the window did.
    QStringList calls;         // "CommPort=1", "Settings=9600,N,8,1", "PortOpen=true", ...
    QList<QByteArray> written; // every Output, in order
    int rThreshold = 0;
    QString settings;
    // What the port puts on and takes off the line, as the real port's tap tells it.
    LineTap tap;

    bool setCommPort(int port) override
    {
        calls << QStringLiteral("CommPort=%1").arg(port);
        if (m_open)
            return false;
        m_port = port;
        return true;
    }
    int commPort() const override { return m_port; }
    bool setSettings(const QString& s) override
    {
        calls << QStringLiteral("Settings=") + s;
        settings = s;
        return true;
    }
    bool setPortOpen(bool open) override
    {
        calls << QStringLiteral("PortOpen=%1").arg(open ? "true" : "false");
        if (!open) {
            m_open = false;
            return true;
        }
        if (m_open || !portExists)
            return false;
        m_open = true;
        return true;
    }
    bool portOpen() const override { return m_open; }
    void setInputMode(InputMode mode) override
    {
        calls << QStringLiteral("InputMode=%1").arg(mode == InputMode::Binary ? "binary" : "text");
    }
    void setInputLen(int len) override { calls << QStringLiteral("InputLen=%1").arg(len); }
    void setInBufferCount(int count) override
    {
        calls << QStringLiteral("InBufferCount=%1").arg(count);
        m_input.clear();
    }
    void setOutBufferCount(int count) override
    {
        calls << QStringLiteral("OutBufferCount=%1").arg(count);
    }
    void setSThreshold(int n) override { calls << QStringLiteral("SThreshold=%1").arg(n); }
    void setRThreshold(int n) override
    {
        calls << QStringLiteral("RThreshold=%1").arg(n);
        rThreshold = n;
    }
    bool output(const QByteArray& bytes) override
    {
        calls << QStringLiteral("Output=") + QString::fromLatin1(bytes.toHex(' ').toUpper());
        if (!m_open)
            return false;
        written << bytes;
        tap.noteSent(bytes);
        return true;
    }
    QByteArray input() override
    {
        calls << QStringLiteral("Input");
        return std::exchange(m_input, {});
    }
    int commEvent() const override { return m_event; }
    int baudRate() const override
    {
        const int baud = settings.section(QLatin1Char(','), 0, 0).toInt();
        return baud > 0 ? baud : 9600;
    }
    int receiveThreshold() const override { return rThreshold; }
    void takeWaiting() override {}
    ReplyWatch& exchanges() override { return m_exchanges; }

    // The far end sends bytes; raises the receive event as the real port does.
    void receive(const QByteArray& bytes)
    {
        tap.noteReceived(bytes);
        m_input += bytes;
        if (rThreshold > 0 && m_input.size() >= rThreshold) {
            m_event = comEvReceive;
            emit onComm();
        }
    }
    // A line or error event.
    void raiseError()
    {
        m_event = comEventError;
        emit onComm();
    }
    // Closes the port behind the window's back (a cable pulled).
    void drop() { m_open = false; }

    QStringList takeCalls() { return std::exchange(calls, {}); }

private:
    bool m_open = false;
    int m_port = 1;
    int m_event = 0;
    QByteArray m_input;
    ReplyWatch m_exchanges{tap, {}, [this] { return baudRate(); }};
};

// Records each box instead of showing it.
struct RecordingNotifier : Notifier {
    struct Box {
        QString text;
        Icon icon;
        QString title;
    };
    QList<Box> boxes;
    std::function<void()> whileOpen; // runs as if the operator took a while to press OK
    void showMessage(const QString& text, Icon icon, const QString& title) override
    {
        boxes.append({text, icon, title});
        if (whileOpen)
            whileOpen();
    }
    // Questions are boxes too; each takes the next answer (a button's index), -1 when none is left.
    QList<int> answers;
    QList<QStringList> questionButtons;
    int ask(const QString& text, const QStringList& buttons, const QString& title) override
    {
        boxes.append({text, Icon::None, title});
        questionButtons.append(buttons);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    QStringList texts() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.text;
        return t;
    }
};
