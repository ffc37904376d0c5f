#include "frame_send.h"

#include "commission_texts.h"
#include "monitor/monitor_texts.h"
#include "monitor/reply_watch.h"
#include "serial/line_owner.h"
#include "serial/serial_port.h"

#include <memory>

namespace commission {

FrameSend::FrameSend(SerialPort& port, QObject* parent)
    : QObject(parent), m_port(port), m_engine(port)
{
    // Waits for its reply as long as the status line does, however the operator sets it.
    ReplyWatch& replies = m_port.exchanges();
    m_engine.setTimeout(replies.timeout());
    connect(&replies, &ReplyWatch::timeoutChanged, this,
            [this, &replies] { m_engine.setTimeout(replies.timeout()); });
    m_engine.setLineName(QString::fromUtf8(monitor::texts::kSendLineName));
}

FrameSend::~FrameSend()
{
    m_engine.blockSignals(true);
    m_engine.stop();
}

QString FrameSend::send(const QByteArray& frame, FrameDone done)
{
    if (m_engine.busy())
        return QString::fromUtf8(monitor::texts::kSendStillWaiting);
    if (!m_port.portOpen())
        return texts::kPortNotOpen;
    // The one message every master gets while another holds the line.
    if (const LineOwner& line = m_engine.line(); line.sequenceHolds())
        return line.refusal();
    // Told once: with the verdict, or with why the sequence ended before it came.
    auto told = std::make_shared<bool>(false);
    const bool started = m_engine.run(
        [this, frame, done, told] {
            m_engine.send(frame,
                          [this, done, told](const monitor::Verdict& v, const QByteArray& reply) {
                              *told = true;
                              m_engine.finish(Outcome::Done);
                              done({v, reply, {}});
                          });
        },
        [done, told](Outcome outcome) {
            if (!std::exchange(*told, true))
                done({std::nullopt, {}, Engine::outcomeText(outcome)});
        });
    if (!started)
        return texts::kPortNotOpen;
    return {};
}

} // namespace commission
