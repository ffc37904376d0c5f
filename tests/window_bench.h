// A window on a fake port with a recording notifier and URL opener, as the window tests use it.
#pragma once

#include "app/frm_main.h"
#include "fake_serial_port.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

struct WindowBench {
    FakeSerialPort port;
    RecordingNotifier notifier;
    QList<QUrl> opened;
    std::unique_ptr<frmMain> w;

    explicit WindowBench(bool com1Present = true)
    {
        port.portExists = com1Present;
        w = std::make_unique<frmMain>(port, notifier, [this](const QUrl& u) { opened << u; });
    }

    // The frames the window sent, as "01 03 00 ..." texts.
    QStringList sent() const
    {
        QStringList out;
        for (const QByteArray& b : port.written)
            out << QString::fromLatin1(b.toHex(' ').toUpper());
        return out;
    }
    QString command() const { return w->txtCommand->toPlainText(); }
    QString dump() const { return w->txtState->toPlainText(); }
    QStringList boxes() const { return notifier.texts(); }
};

constexpr int kStartUpCallCount = 15; // calls that start-up makes on the port

inline QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }
