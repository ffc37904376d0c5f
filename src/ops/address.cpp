// "读地址" asks whoever listens for its bus address; "执行" moves a controller to a new one.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "messages.h"
#include "serial/line_texts.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using numtext::integerPart;

namespace {
// The controller answers a read sent to this address from its own address.
constexpr std::uint8_t kAnyController = 0xFA;
} // namespace

void frmMain::cmdReadAdd_Click()
{
    if (lineRefused())
        return;
    ReplyMode = ModeAddress;
    showText(txtState, QString());
    SentHex.clear();
    receiveReset();
    modbus::RequestFrame frame{kAnyController, 0x03, 0x00, 0x00, 0x00, 0x01};
    holdLine(line::texts::kReadAddress, frame);
    sendRequest(frame, 6);
}

void frmMain::cmdChangeID_Click()
{
    if (lineRefused())
        return;
    const std::optional<double> current = numberIn(txtSetID[0]->text());
    if (!current)
        return message(msg::kOldAddressFormat);
    const std::optional<double> target = numberIn(txtSetID[1]->text());
    if (!target)
        return message(msg::kNewAddressFormat);
    SentHex.clear();

    const double from = integerPart(*current);
    const double to = integerPart(*target);
    if (from == 0 || to == 0)
        return message(msg::kAddressRange);
    // An address that does not fit a byte is refused, never sent.
    if (from < 0 || from > 255 || to < 0)
        return message(msg::kAddressRange);
    if (to > 250)
        return message(msg::kNewAddressAbove250);

    ReplyMode = ModeAddressChange;
    showText(txtState, QString());
    receiveReset();
    modbus::RequestFrame frame{static_cast<std::uint8_t>(from), 0x06, 0x0B, 0x00, 0x00,
                               static_cast<std::uint8_t>(to)};
    ReplyLen = 6;
    holdLine(line::texts::kChangeAddress, frame);
    sendRequest(frame, ReplyLen);
}
