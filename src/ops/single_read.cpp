// "单次", "循环", "停止" and the poll tick: the register read, once or on every tick of Timer2.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/modal_boxes.h"
#include "app/widget_text.h"
#include "messages.h"
#include "monitor/reply_verdict.h"
#include "serial/line_owner.h"
#include "serial/line_texts.h"
#include "ui/repaint_hold.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

using numtext::integerPart;
using numtext::roundHalfEven;
using numtext::toByte;

namespace {
// Read coils, read discrete inputs, read holding registers, read input registers.
constexpr std::uint8_t kFirstReadFunction = 1;
constexpr std::uint8_t kLastReadFunction = 4;
constexpr int kAnswerMs = 50;
} // namespace

void frmMain::comDoOnce_Click()
{
    // The operator reads the controller again: its values replace those a write failed with.
    for (int row = 0; row < int(m_failedRows.size()); ++row)
        clearWriteFailed(row);
    singleRead(false);
}

void frmMain::singleRead(bool fromTick)
{
    // Another master holds the line: the operator's press is refused and told who
    // holds it; a tick sends nothing and counts as skipped.
    if (m_line.heldByOther(this)) {
        if (fromTick)
            return m_line.skipTick();
        return message(m_line.refusal(), Notifier::Icon::Warning);
    }
    SentHex.clear();

    // A tick's read that its checks refuse says so once and pauses polling until "循环" is
    // pressed again: at 50 ms the box would otherwise come back faster than "停止" can be
    // reached.
    const auto refuse = [this, fromTick](const QString& text) {
        if (fromTick) {
            PollEnabled = false;
            m_tickRefused = true;
        }
        if (fromTick)
            return tickMessage(text);
        message(text);
    };

    const std::optional<double> station = numberIn(txtStationID->text());
    if (!station)
        return refuse(msg::kStationFormat);
    const std::optional<double> function = numberIn(txtFunID->text());
    if (!function)
        return refuse(msg::kFunctionFormat);
    const std::optional<double> length = numberIn(txtDataLength->text());
    if (!length)
        return refuse(msg::kLengthFormat);
    const std::optional<double> start = numberIn(txtStartID->text());
    if (!start)
        return refuse(msg::kStartFormat);
    const double count = integerPart(*length);
    if (count > 15)
        return refuse(msg::kLengthRange);

    // A value that does not fit its byte is refused here rather than sent as 0: an address of
    // 300 would otherwise go out as 0, the broadcast address.
    const std::optional<std::uint8_t> stationByte = toByte(integerPart(*station));
    if (!stationByte)
        return refuse(msg::kStationFormat);
    // The read button only reads: function codes 1 to 4. Anything else (6 writes a register)
    // is refused.
    const std::optional<std::uint8_t> functionByte = toByte(roundHalfEven(*function));
    if (!functionByte || *functionByte < kFirstReadFunction || *functionByte > kLastReadFunction)
        return refuse(msg::kFunctionFormat);
    // A count of 0 is no MODBUS read, and its exception reply would be decoded as registers.
    if (count < 1)
        return refuse(msg::kLengthRange);
    const std::optional<std::uint8_t> startByte = toByte(integerPart(*start));
    if (!startByte)
        return refuse(msg::kStartFormat);

    showText(txtState, QString());
    const double cycle = integerPart(numberIn(lblCounter->text()).value_or(0)) + 1;
    lblCounter->setText(QString::number(static_cast<qint64>(cycle)));
    // More receive events than cycles: a reply may still be coming in (or came in pieces, or
    // the line is noisy). A tick waits once when the surplus has grown, never twice in a row,
    // so that reading goes on whatever the line did. The operator's press always sends.
    const double surplus = integerPart(numberIn(lblErrCounter->text()).value_or(0)) - cycle;
    if (fromTick && surplus > 0 && surplus > m_surplusSeen && !m_tickHeldBack) {
        m_surplusSeen = surplus;
        m_tickHeldBack = true;
        return;
    }
    m_surplusSeen = std::max(0.0, surplus);
    m_tickHeldBack = false;

    if (!MSComm1.portOpen()) {
        // Red first: the box says the port is closed, the light must not say otherwise.
        bringToFront(imgNotConnected);
        PollEnabled = false;
        if (fromTick)
            return tickMessage(msg::kPortClosed);
        message(msg::kPortClosed);
        return;
    }

    bringToFront(ImgYellow);
    receiveReset();
    modbus::RequestFrame frame{};
    frame[0] = *stationByte;
    frame[1] = *functionByte;
    frame[2] = 0x00;
    frame[3] = *startByte;
    frame[4] = 0x00;
    frame[5] = static_cast<std::uint8_t>(count);
    applyCrc(frame);
    ReplyLen = static_cast<std::int16_t>(2 * frame[5] + 5);
    expectReply(frame, ReplyLen);
    ReplyMode = ModeRegisters;
    holdLine(fromTick ? line::texts::kCycle : line::texts::kSingleRead, frame);
    outputFrame(frame);
    SentHex = qtext(modbus::frameHex(frame));
    showText(txtCommand, SentHex);
    // What this read changed is drawn with what its reply changes, once the reply has come or
    // was due (its line time and room for the controller's answer).
    m_repaintHold->hold(monitor::replyTimeoutMs(frame, CommRate, kAnswerMs));
}

void frmMain::cmdOneM_Click()
{
    // Cycling across another master's sequence would mix two masters' requests on one line.
    if (lineRefused())
        return;
    lblCounter->setText(QStringLiteral("1"));
    lblErrCounter->setText(QStringLiteral("1"));
    RxEventCount = 1;

    const std::optional<double> interval = numberIn(txtTimerSet->text());
    if (!interval)
        return message(msg::kIntervalFormat);
    const double whole = integerPart(*interval);
    if (whole > 60000 || whole < 50)
        return message(msg::kIntervalRange);

    PollEnabled = true;
    m_tickRefused = false;
    m_surplusSeen = 0;
    m_tickHeldBack = false;
    Timer2.setInterval(static_cast<int>(roundHalfEven(*interval)));
    Timer2.start();
}

void frmMain::cmdStopOnce_Click()
{
    Timer2.stop();
    pauseEnds();
}

void frmMain::Timer2_Timer()
{
    if (!numberIn(txtDataLength->text()))
        txtDataLength->setText(QStringLiteral("1"));

    const double cycle = numberIn(lblCounter->text()).value_or(0);
    if (cycle > 65535) {
        lblCounter->setText(QStringLiteral("0"));
        // The event count moves back with the cycle count, so that the two stay comparable and
        // reading goes on instead of pausing until the cycles have caught up again.
        const double movedBack = std::max(0.0, RxEventCount - integerPart(cycle));
        RxEventCount = static_cast<std::int32_t>(movedBack);
        lblErrCounter->setText(QString::number(RxEventCount));
    }

    // A refused read waits for "循环" even when the port has since been opened again.
    if (!PollEnabled || m_tickRefused)
        return pauseEnds();
    // The line is another master's: the tick is skipped, and counted where the holder is named.
    if (m_line.heldByOther(this)) {
        tickHeld(PollPause::Cause::LineHeld, m_line.holder());
        return m_line.skipTick();
    }
    // Qt delivers ticks while a box is open: one box of the window at a time, not a growing
    // stack. A tool's dialog or box holds nothing: the recording and the trend go on behind it.
    if (modal::windowBoxOpen())
        return tickHeld(PollPause::Cause::WindowBox);
    pauseEnds();
    singleRead(true);
}
