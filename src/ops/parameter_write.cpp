// The six "设置" buttons: write one parameter with function 0x06 to register 0x0A00 + 2 x row.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "commission/parameter_rules.h"
#include "messages.h"
#include "serial/line_texts.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void frmMain::cmdSet_Click(int Index)
{
    if (Index < 0 || Index > 5)
        return;
    if (lineRefused())
        return;
    QLineEdit* field = txtValue[Index + 3];

    const std::optional<double> entered = numberIn(field->text());
    if (!entered)
        return message(msg::kValueDigits);
    // The window's own rule for one typed value, kept as it always was (the parameter rules
    // hold it beside the narrower rule of a whole set).
    const commission::TypedRegister typed = commission::typedRegister(Index, *entered);
    switch (typed.rule) {
    case commission::TypedRule::SignedRange:
        return message(msg::kValueSignedRange);
    case commission::TypedRule::ModeRange:
        return message(msg::kValueModeRange);
    case commission::TypedRule::BaudRates:
        return message(msg::kValueBaudRates);
    case commission::TypedRule::Ok:
        break;
    }

    const std::optional<std::uint8_t> station = roundedByteIn(txtStationID->text());
    if (!station)
        return message(msg::kStationFormat);

    ReplyMode = ModeAddress;
    SentHex.clear();
    showText(txtState, QString());
    receiveReset();

    const std::uint16_t value = *typed.value;
    modbus::RequestFrame frame{};
    frame[0] = *station;
    frame[1] = 0x06;
    frame[2] = 0x0A;
    frame[3] = static_cast<std::uint8_t>(2 * Index);
    frame[4] = static_cast<std::uint8_t>(value >> 8);
    frame[5] = static_cast<std::uint8_t>(value & 0xFF);
    holdLine(line::texts::kWriteRow, frame);
    sendRequest(frame, 6);
    // Sent: the next read may show the controller's value in the field again.
    clearWriteFailed(Index);
    m_editGuard.release(field);
}

void frmMain::showWriteFailed(int row, const QString& reason)
{
    if (row < 0 || row > 5)
        return;
    QLineEdit* field = txtValue[std::size_t(row) + 3];
    auto& failed = m_failedRows[std::size_t(row)];
    if (!failed)
        failed = field->palette().color(QPalette::Text);
    showTextColour(field, Qt::red);
    field->setToolTip(reason);
    m_editGuard.hold(field);
}

void frmMain::clearWriteFailed(int row)
{
    auto& failed = m_failedRows[std::size_t(row)];
    if (!failed)
        return;
    QLineEdit* field = txtValue[std::size_t(row) + 3];
    showTextColour(field, *failed);
    field->setToolTip(QString());
    m_editGuard.release(field);
    failed.reset();
}
