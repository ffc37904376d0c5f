// The operator's control over the link: open and close buttons, the port and baud lists.

#include "app/field_text.h"
#include "app/frm_main.h"

#include <QComboBox>

namespace {
const QString kPortBusy = QStringLiteral("串口已打开或被占用！");
const QString kPortBusyTitle = QStringLiteral("出错提示");
const QString kChoosePort = QStringLiteral("请选择端口");
} // namespace

void frmMain::cmdCom_Click()
{
    bool ok = true;
    if (MSComm1.portOpen()) {
        bringToFront(imgConnected);
        MSComm1.setPortOpen(false);
    } else {
        ok = MSComm1.setSettings(settingsText());
        if (ok)
            bringToFront(imgConnected);
    }
    if (ok)
        ok = MSComm1.setPortOpen(true);
    if (!ok) {
        bringToFront(imgNotConnected);
        message(kPortBusy, Notifier::Icon::Warning, kPortBusyTitle);
        return;
    }
    // Cycling stopped by a closed port goes on once the port is open again, as it does after a
    // port selection; otherwise the light turns green while nothing is read and nothing says so.
    PollEnabled = true;
}

void frmMain::Command1_Click()
{
    bringToFront(imgNotConnected);
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
}

// Failing steps are skipped: a port that cannot be opened stays closed, with no box.
void frmMain::Combo1_Click()
{
    if (MSComm1.portOpen())
        MSComm1.setPortOpen(false);
    const int index = Combo1->currentIndex();
    if (index == -1) {
        message(kChoosePort);
        return;
    }
    MSComm1.setCommPort(index + 1);
    CommNum = static_cast<std::int16_t>(MSComm1.commPort());
    MSComm1.setSettings(settingsText());
    if (MSComm1.portOpen())
        return;
    // A port that cannot be opened is never shown as connected. Start-up shows red anyway.
    if (!MSComm1.setPortOpen(true))
        bringToFront(imgNotConnected);
    OpenOnComm();
    PollEnabled = true;
}

void frmMain::Combo2_Click()
{
    const std::optional<double> rate = numberIn(Combo2->currentText());
    if (rate && *rate >= 1 && *rate <= 2147483647.0)
        CommRate = static_cast<std::int32_t>(numtext::roundHalfEven(*rate));

    if (MSComm1.portOpen()) {
        MSComm1.setPortOpen(false);
        MSComm1.setSettings(settingsText());
        // Someone may take the port between the close and the open: say so, as the open
        // button does, and leave it closed.
        if (!MSComm1.setPortOpen(true)) {
            bringToFront(imgNotConnected);
            message(kPortBusy, Notifier::Icon::Warning, kPortBusyTitle);
        }
    } else {
        MSComm1.setSettings(settingsText());
    }
}

void frmMain::OpenOnComm()
{
    MSComm1.setRThreshold(m_replyThreshold = 1);
    MSComm1.setInputMode(InputMode::Binary);
}
