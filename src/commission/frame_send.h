// One frame typed by hand in the traffic monitor, sent as a sequence of one request: it takes the
// line from its owner as every other master does (refused, with the owner's one message, while
// another holds it), waits for a quiet line, sends the bytes as they are and hands back the
// verdict of their exchange. The window's receive handler is not woken meanwhile, so a reply to
// a frame of the operator's never lands in the window's fields.
#pragma once

#include "engine.h"
#include "monitor/frame_sender.h"

#include <QObject>

class SerialPort;

namespace commission {

class FrameSend : public QObject {
    Q_OBJECT
public:
    explicit FrameSend(SerialPort& port, QObject* parent = nullptr);
    ~FrameSend() override;

    // As FrameSender says.
    QString send(const QByteArray& frame, FrameDone done);
    FrameSender sender()
    {
        return [this](const QByteArray& frame, FrameDone done) {
            return send(frame, std::move(done));
        };
    }
    bool busy() const { return m_engine.busy(); }
    Engine& engine() { return m_engine; }

private:
    SerialPort& m_port;
    Engine m_engine;
};

} // namespace commission
