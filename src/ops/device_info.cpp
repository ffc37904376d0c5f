// "读设备信息": function 0x26 asks for the 11 characters of device information.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "messages.h"
#include "serial/line_texts.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void frmMain::Command2_Click()
{
    if (lineRefused())
        return;
    // A station that cannot travel as a byte is refused, never sent.
    const std::optional<std::uint8_t> station = roundedByteIn(txtStationID->text());
    if (!station)
        return message(msg::kStationFormat);

    ReplyMode = ModeDeviceInfo;
    showText(txtState, QString());
    SentHex.clear();
    receiveReset();
    modbus::RequestFrame frame{*station, 0x26, 0x00, 0x00, 0x00, 0x05};
    holdLine(line::texts::kDeviceInfo, frame);
    sendRequest(frame, 16);
}
