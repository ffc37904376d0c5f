// Every byte from the controller arrives here: count the event, dump the block, and decode it by
// the pending reply mode only when the port's exchange calls it a sound reply to the request
// pending, in time (its CRC, station, function and length): the indicator turns green then, red
// otherwise, and the fields keep what they showed. A reply that wakes the window in pieces is
// decoded once whole; a late one is only dumped.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "decoders.h"
#include "monitor/byte_span.h"
#include "monitor/line_judge.h"
#include "monitor/reply_watch.h"
#include "ui/repaint_hold.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <limits>

void frmMain::MSComm1_OnComm()
{
    if (RxEventCount < std::numeric_limits<std::int32_t>::max())
        ++RxEventCount;
    lblErrCounter->setText(QString::number(RxEventCount));
    if (MSComm1.commEvent() != comEvReceive) {
        m_repaintHold->release();
        // A lost device closes the port: red at once, before any box says so.
        if (!MSComm1.portOpen())
            bringToFront(imgNotConnected);
        return;
    }

    const QByteArray received = MSComm1.input();
    MSComm1.setInBufferCount(0);
    showText(txtState, qtext(modbus::dumpHex(byteSpan(received))));

    // Which request these bytes answer, and whether in time, the port's exchange has said
    // already (it heard them on their way here): nothing is paired again here.
    ReplyWatch& exchanges = MSComm1.exchanges();
    // A block whose function code does not tell its length: what the window was woken with is
    // all it takes, as the exchange would once the line went quiet.
    exchanges.settle();
    const Exchange& exchange = exchanges.latest();
    QByteArray whole;
    bool sound = false;
    if (exchange.number == 0) {
        // No request has gone out: nothing to pair them with, so they are judged on their own,
        // once whole.
        m_replySoFar += received;
        const std::span<const std::uint8_t> reply = byteSpan(m_replySoFar);
        monitor::Verdict verdict = monitor::judgeReply({}, reply, false);
        if (!verdict.final()) {
            const monitor::FrameLength length = monitor::replyLength(reply);
            if ((length.known || length.needMore) && reply.size() < monitor::kLongestFrame) {
                const std::size_t missing = length.known ? length.length - reply.size() : 1;
                MSComm1.setRThreshold(static_cast<int>(missing));
                m_thresholdLowered = true;
                return;
            }
            verdict = monitor::judgeReply({}, reply, true);
        }
        whole = std::exchange(m_replySoFar, {});
        sound = verdict.sound();
    } else {
        if (exchange.number == m_decodedExchange)
            return; // its verdict was drawn: what comes now is only dumped
        if (!exchange.verdict.final()) {
            // A late reply to the request before was all that came, or the rest of this one's
            // is still on its way: wake again when it has come.
            if (const qsizetype missing = exchange.missingBytes();
                missing > 0 && exchange.reply.size() < qsizetype(monitor::kLongestFrame)) {
                MSComm1.setRThreshold(static_cast<int>(missing));
                m_thresholdLowered = true;
            }
            return;
        }
        m_decodedExchange = exchange.number;
        // A late reply is dumped, never decoded: its request's time was up.
        sound = exchange.soundInTime();
        whole = exchange.reply.first(std::min<qsizetype>(
            exchange.reply.size(),
            qsizetype(monitor::expectedReplyLength(byteSpan(exchange.request)))));
    }
    m_requestAnswered = true;
    // Drawn with the request's changes, once this handler is done.
    m_repaintHold->release();
    if (std::exchange(m_thresholdLowered, false))
        MSComm1.setRThreshold(m_replyThreshold); // a second reply wakes the window as the first
    if (!sound) {
        bringToFront(imgNotConnected);
        return;
    }
    const std::span<const std::uint8_t> block = byteSpan(whole);

    switch (ReplyMode) {
    case ModeRegisters: {
        const replies::RegisterTexts decoded =
            replies::decodeRegisters(block, replies::registerBase(numberIn(txtStartID->text())));
        // A field the operator is editing keeps what is being typed.
        for (const replies::FieldText& f : decoded.texts)
            if (!m_editGuard.isHeld(txtValue[f.index]))
                showText(txtValue[f.index], qtext(f.text));
        for (int k : decoded.blackened)
            if (!m_editGuard.isHeld(txtValue[k]))
                showTextColour(txtValue[k], Qt::black);
        break;
    }
    case ModeAddressChange:
    case ModeAddress: {
        const std::optional<std::string> address = ReplyMode == ModeAddress
                                                       ? replies::addressFrom(block)
                                                       : replies::changedAddressFrom(block);
        if (address) {
            txtSetID[0]->setText(qtext(*address));
            txtStationID->setText(qtext(*address));
        }
        break;
    }
    case ModeDeviceInfo:
        if (const auto info = replies::deviceInfoFrom(block)) {
            // One character per byte, as the Latin-1 code page maps it.
            QString text;
            for (std::uint8_t b : *info)
                text += QChar(b);
            TXTtype->setText(text);
        }
        break;
    default:
        break; // only dumped
    }

    bringToFront(imgConnected);
}
