// "单次", "循环", "停止" and the poll tick: the register read, once or on every tick of Timer2.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "messages.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

using numtext::integerPart;
using numtext::roundHalfEven;
using numtext::toByte;

void frmMain::comDoOnce_Click()
{
    SentHex.clear();

    const std::optional<double> station = numberIn(txtStationID->text());
    if (!station)
        return readMessage(msg::kStationFormat);
    const std::optional<double> function = numberIn(txtFunID->text());
    if (!function)
        return readMessage(msg::kFunctionFormat);
    const std::optional<double> length = numberIn(txtDataLength->text());
    if (!length)
        return readMessage(msg::kLengthFormat);
    const std::optional<double> start = numberIn(txtStartID->text());
    if (!start)
        return readMessage(msg::kStartFormat);
    const double count = integerPart(*length);
    if (count > 15)
        return readMessage(msg::kLengthRange);

    // A value that does not fit its byte is refused here rather than sent as 0: an address of
    // 300 would otherwise go out as 0, the broadcast address.
    const std::optional<std::uint8_t> stationByte = toByte(integerPart(*station));
    if (!stationByte)
        return readMessage(msg::kStationFormat);
    const std::optional<std::uint8_t> functionByte = toByte(roundHalfEven(*function));
    if (!functionByte)
        return readMessage(msg::kFunctionFormat);
    if (count < 0)
        return readMessage(msg::kLengthRange);
    const std::optional<std::uint8_t> startByte = toByte(integerPart(*start));
    if (!startByte)
        return readMessage(msg::kStartFormat);

    txtState->clear();
    const double cycle = integerPart(numberIn(lblCounter->text()).value_or(0)) + 1;
    lblCounter->setText(QString::number(static_cast<qint64>(cycle)));
    // While more events have come than cycles have gone, the read waits for the cycles to
    // catch up.
    if (integerPart(numberIn(lblErrCounter->text()).value_or(0)) > cycle)
        return;

    if (!MSComm1.portOpen()) {
        readMessage(msg::kPortClosed);
        bringToFront(imgNotConnected);
        PollEnabled = false;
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
    MSComm1.setRThreshold(ReplyLen);
    ReplyMode = ModeRegisters;
    outputFrame(frame);
    SentHex = qtext(modbus::frameHex(frame));
    txtCommand->setPlainText(SentHex);
}

void frmMain::cmdOneM_Click()
{
    lblCounter->setText(QStringLiteral("1"));
    lblErrCounter->setText(QStringLiteral("1"));
    RxEventCount = 1;

    const std::optional<double> interval = numberIn(txtTimerSet->text());
    if (!interval)
        return m_notifier.showMessage(msg::kIntervalFormat);
    const double whole = integerPart(*interval);
    if (whole > 60000 || whole < 50)
        return m_notifier.showMessage(msg::kIntervalRange);

    PollEnabled = true;
    Timer2.setInterval(static_cast<int>(roundHalfEven(*interval)));
    Timer2.start();
}

void frmMain::cmdStopOnce_Click()
{
    Timer2.stop();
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

    // Qt delivers ticks while a box is open: one box at a time, not a growing stack.
    if (m_readBoxOpen)
        return;
    if (PollEnabled)
        comDoOnce_Click();
}
