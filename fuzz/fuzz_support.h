// What the fuzz targets share: reading a program out of the fuzzer's bytes, one offscreen
// application, the window on the fake port, and a way to fail loudly that libFuzzer records.
#pragma once

#include "app/frm_main.h"
#include "fake_serial_port.h"
#include "fuzz_check.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextDocument>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>


namespace fuzz {

// The fuzzer's bytes read front to back as a little program. Reads past the end give zeros and
// empty pieces, so every input is a valid program.
class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool done() const { return m_pos >= m_size; }

    std::uint8_t byte() { return done() ? 0 : m_data[m_pos++]; }

    std::uint16_t word()
    {
        const std::uint16_t hi = byte();
        return static_cast<std::uint16_t>(hi << 8 | byte());
    }

    std::uint32_t dword()
    {
        const std::uint32_t hi = word();
        return hi << 16 | word();
    }

    // Up to n bytes, fewer at the end of the input.
    QByteArray bytes(std::size_t n)
    {
        const std::size_t take = std::min(n, m_size - std::min(m_pos, m_size));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(take));
        m_pos += take;
        return out;
    }

    // A text as an operator might type or paste it: a length byte and that many bytes as UTF-8
    // (invalid sequences become replacement characters), or, after the length 255, a short
    // piece repeated into a text of up to about 10 000 characters.
    QString text()
    {
        const std::uint8_t length = byte();
        if (length != 255)
            return QString::fromUtf8(bytes(length));
        const QByteArray piece = bytes(byte() % 16 + 1);
        return QString::fromUtf8(
            piece.repeated(1 + (10'000 / std::max<qsizetype>(1, piece.size())) * byte() / 255));
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// CRC-16/MODBUS written out again here, so that the frames are checked against an
// implementation of their own rather than the one that made them.
inline bool crcCloses(const QByteArray& frame)
{
    std::uint16_t crc = 0xFFFF;
    for (char c : frame) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc == 0; // a frame that ends in its own CRC leaves 0
}

inline QString dumpOf(const QByteArray& block)
{
    QString text;
    for (char c : block)
        text += QStringLiteral(" %1").arg(static_cast<std::uint8_t>(c), 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

inline QString frameTextOf(const QByteArray& frame)
{
    QString text;
    for (char c : frame)
        text += QStringLiteral("%1 ").arg(static_cast<std::uint8_t>(c), 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

inline std::string show(const QString& text)
{
    return text.size() > 200 ? (text.left(200) + QStringLiteral("...")).toStdString()
                             : text.toStdString();
}

// The application and the window, made once for the whole run: building a window per input
// would spend the time on widgets instead of on the handlers.
struct Bench {
    FakeSerialPort port;
    RecordingNotifier notifier;
    std::unique_ptr<frmMain> w;
    QStringList startTexts; // every line edit's text right after start-up

    Bench()
    {
        w = std::make_unique<frmMain>(port, notifier, UrlOpener());
        for (QLineEdit* e : edits())
            startTexts << e->text();
    }

    QList<QLineEdit*> edits() const { return w->findChildren<QLineEdit*>(); }

    // Back to the state start-up leaves, so that an input replays the same way on its own.
    void reset()
    {
        w->Timer2.stop();
        // Only what differs: clearing a text document or laying out a line edit costs more than
        // most inputs do.
        const QList<QLineEdit*> e = edits();
        for (int i = 0; i < e.size(); ++i) {
            if (e[i]->text() != startTexts[i])
                e[i]->setText(startTexts[i]);
        }
        if (!w->txtState->document()->isEmpty())
            w->txtState->clear();
        if (!w->txtCommand->document()->isEmpty())
            w->txtCommand->clear();
        if (w->Combo1->currentIndex() != 0)
            w->Combo1->setCurrentIndex(0);
        const int baud = w->Combo2->findText(QStringLiteral("9600"));
        if (w->Combo2->currentIndex() != baud ||
            w->Combo2->currentText() != w->Combo2->itemText(baud))
            w->Combo2->setCurrentIndex(baud);
        w->CommRate = 9600;
        w->ReplyMode = ModeNone;
        w->RxEventCount = 1;
        w->lblCounter->setText(QStringLiteral("1"));
        w->lblErrCounter->setText(QStringLiteral("1"));
        w->PollEnabled = true;
        port.portExists = true;
        port.setPortOpen(false);
        port.setCommPort(1);
        port.setPortOpen(true);
        w->CommNum = 1;
        port.setInBufferCount(0);
        port.setRThreshold(1);
        port.calls.clear();
        port.written.clear();
        notifier.boxes.clear();
    }
};

// Delivers what the handlers posted (updates, layout requests, deferred deletions). The real
// window's event loop does this between events; without it the queue would only grow.
inline void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true); // never the user's own settings
    static QApplication app(argc, argv);
}

} // namespace fuzz
