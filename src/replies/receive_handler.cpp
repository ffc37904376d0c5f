// Every byte from the controller arrives here: count the event, dump the block, decode it by
// the pending reply mode, turn the indicator green. Nothing is checked and nothing is reported.

#include "app/field_text.h"
#include "app/frm_main.h"
#include "app/widget_text.h"
#include "decoders.h"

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
        // A lost device closes the port: red at once, before any box says so.
        if (!MSComm1.portOpen())
            bringToFront(imgNotConnected);
        return;
    }

    const QByteArray received = MSComm1.input();
    MSComm1.setInBufferCount(0);
    const std::span<const std::uint8_t> block(
        reinterpret_cast<const std::uint8_t*>(received.constData()),
        static_cast<std::size_t>(received.size()));
    showText(txtState, qtext(modbus::dumpHex(block)));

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
