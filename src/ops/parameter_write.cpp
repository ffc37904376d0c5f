// The six "设置" buttons: write one parameter with function 0x06 to register 0x0A00 + 2 x row.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "messages.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>
#include <cmath>
#include <limits>

using numtext::roundHalfEven;

namespace {

constexpr float kBaudRates[] = {2400, 4800, 9600, 19200, 38400};

// Rows 0 to 3 hold hundredths as a signed 16-bit register. These limits are what a later read
// turns back into the same number.
constexpr double kSignedLow = -32767;
constexpr double kSignedHigh = 32768;

} // namespace

void frmMain::cmdSet_Click(int Index)
{
    if (Index < 0 || Index > 5)
        return;
    QLineEdit* field = txtValue[Index + 3];

    const std::optional<double> entered = numberIn(field->text());
    if (!entered)
        return message(msg::kValueDigits);
    // A number beyond single precision is still a number, only out of every row's range.
    if (std::fabs(*entered) > std::numeric_limits<float>::max())
        return message(Index <= 3   ? msg::kValueSignedRange
                       : Index == 4 ? msg::kValueModeRange
                                    : msg::kValueBaudRates);
    const float working = static_cast<float>(*entered);

    double whole = 0;
    if (Index <= 3) {
        // Scaled in single precision, rounded, then sent as 16-bit two's complement.
        const float product = working * 100.0f;
        whole = roundHalfEven(product);
        if (whole < kSignedLow || whole > kSignedHigh)
            return message(msg::kValueSignedRange);
        if (whole < 0)
            whole += 65536;
    } else if (Index == 4) {
        if (working > 2)
            return message(msg::kValueModeRange);
        whole = roundHalfEven(working);
        if (whole < 0)
            return message(msg::kValueModeRange);
    } else {
        if (std::find(std::begin(kBaudRates), std::end(kBaudRates), working) ==
            std::end(kBaudRates))
            return message(msg::kValueBaudRates);
        whole = roundHalfEven(working);
    }

    const std::optional<std::uint8_t> station = roundedByteIn(txtStationID->text());
    if (!station)
        return message(msg::kStationFormat);

    ReplyMode = ModeAddress;
    SentHex.clear();
    showText(txtState, QString());
    receiveReset();

    const auto value = static_cast<std::uint16_t>(whole);
    modbus::RequestFrame frame{};
    frame[0] = *station;
    frame[1] = 0x06;
    frame[2] = 0x0A;
    frame[3] = static_cast<std::uint8_t>(2 * Index);
    frame[4] = static_cast<std::uint8_t>(value >> 8);
    frame[5] = static_cast<std::uint8_t>(value & 0xFF);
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
