// The window object: every control, the serial port, the poll timer and the form variables the
// handlers share. Each handler is a method; they live beside the subsystem they belong to
// (src/serial for the link, src/ops for the buttons that talk to the controller, src/replies for
// the receive handler) and all run on the window's thread.
#pragma once

#include "field_edit_guard.h"
#include "modbus/request_frame.h"
#include "notifier.h"
#include "poll_pause.h"
#include "serial/serial_port.h"
#include "ui/dump_view.h"

#include <QColor>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class LinkLabel;
class LineOwner;

// How the next reply is decoded; a request replaces it, nothing else resets it.
enum ReplyModes : std::int16_t {
    ModeNone = 0,
    ModeRegisters = 1,
    ModeAddressChange = 5,
    ModeAddress = 6,
    ModeDeviceInfo = 7,
};

// Opens a web address on the desktop; the real one is QDesktopServices::openUrl.
using UrlOpener = std::function<void(const QUrl&)>;

class RepaintHold;

class frmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs start-up (which opens COM1 when it can) before it is shown.
    frmMain(SerialPort& port, Notifier& notifier, UrlOpener openUrl, QWidget* parent = nullptr);
    ~frmMain() override;

    // --- Controls -------------------------------------------------------------------------
    QLineEdit* txtStationID;
    QLineEdit* txtFunID;
    QLineEdit* txtStartID;
    QLineEdit* txtDataLength;
    std::array<QLineEdit*, 2> txtSetID;
    std::array<QLineEdit*, 15> txtValue;
    QLineEdit* txtTimerSet;
    QLineEdit* TXTtype;
    QPlainTextEdit* txtCommand;
    DumpView* txtState;
    QLabel* lblCounter;
    QLabel* lblErrCounter;
    QComboBox* Combo1;
    QComboBox* Combo2;
    QPushButton* cmdCom;
    QPushButton* Command1;
    QPushButton* comDoOnce;
    QPushButton* cmdOneM;
    QPushButton* cmdStopOnce;
    std::array<QPushButton*, 12> cmdSet;
    QPushButton* cmdReadAdd;
    QPushButton* cmdChangeID;
    QPushButton* Command2;
    LinkLabel* lblurl;
    QLabel* imgConnected;
    QLabel* ImgYellow;
    QLabel* imgNotConnected;

    SerialPort& MSComm1;
    QTimer Timer2;

    // F5, F6, F7: "单次", "循环", "停止" from the keyboard, each exactly as a click on its button.
    // The window's context menu shows them.
    QAction* singleReadAction;
    QAction* cycleAction;
    QAction* stopAction;

    // --- Form variables -------------------------------------------------------------------
    std::int16_t CommNum = 0;
    std::int32_t CommRate = 0;
    std::optional<std::uint8_t> HiByte; // low-order CRC byte of the last frame (sent first)
    std::uint8_t LoByte = 0;            // high-order CRC byte of the last frame (sent second)
    QString SentHex;
    std::int16_t ReplyMode = ModeNone;
    std::int16_t ReplyLen = 0;
    std::int32_t RxEventCount = 0;
    bool PollEnabled = false;

    // Who talks on the line, shared with every other master on this port: each sending action
    // asks it first, and a poll tick that finds another master holding it is skipped.
    LineOwner& line() const { return m_line; }

    // The indicator image in front, the one the operator sees.
    QLabel* frontIndicator() const { return m_frontIndicator; }

    // A value filled in for the operator (from a parameter file) is kept from replies, as a
    // typed one is, until it has been sent or let go: cycling must not put the controller's
    // old value back before it is written.
    void holdValue(int index) { m_editGuard.hold(txtValue[index]); }
    void letGoValue(int index) { m_editGuard.release(txtValue[index]); }

    // A write of parameter row `row` (0 to 5) went without its confirmation (refused, no reply,
    // an echo that differs): its field keeps the value that was to be written, in red, with the
    // reason in its tooltip, until the row is written again or "单次" reads the controller.
    void showWriteFailed(int row, const QString& reason);
    bool writeFailedShown(int row) const { return m_failedRows[std::size_t(row)].has_value(); }

    // The pause of 循环 running now (its ticks held by the window's box or skipped for another
    // master), as long as it has lasted; nothing while the ticks read.
    std::optional<PollPause> pauseSoFar() const;

    // --- Handlers -------------------------------------------------------------------------
    void cmdCom_Click();      // open the port
    void Command1_Click();    // close the port
    void Combo1_Click();      // port selection
    void Combo2_Click();      // baud selection
    void comDoOnce_Click();   // single read, pressed by the operator
    void cmdOneM_Click();     // start cyclic reading
    void cmdStopOnce_Click(); // stop cyclic reading
    void Timer2_Timer();      // poll tick
    void cmdSet_Click(int Index);
    void cmdReadAdd_Click();
    void cmdChangeID_Click();
    void Command2_Click();
    void MSComm1_OnComm();
    void lblurl_Click();

signals:
    // 循环 read nothing for a while although it ran, and reads again (or was stopped): the
    // recording and the trend mark the pause.
    void pollPaused(const PollPause& pause);

private:
    void startUp();
    void wireEvents();
    void OpenOnComm();

    // The register read that "单次" and the poll tick share. A tick's read is refused with a
    // box once, and polling pauses; a surplus of receive events holds back at most one tick.
    void singleRead(bool fromTick);

    // Shared request steps.
    void receiveReset();
    void sendStep(const modbus::RequestFrame& frame);
    // Hands the 8 bytes to the port's output, whether or not it is open.
    void outputFrame(const modbus::RequestFrame& frame);
    // Closes bytes 6 and 7 of the frame with its CRC, by way of HiByte and LoByte.
    void applyCrc(modbus::RequestFrame& frame);
    // The end that the parameter write, the address read and change and the device-information
    // read share: CRC, hex text, receive threshold, the text in txtCommand, the send step.
    void sendRequest(modbus::RequestFrame& frame, int receiveThreshold);
    // The finished frame is the request that replies are judged against from now on, and the
    // receive threshold its operation asks for.
    void expectReply(const modbus::RequestFrame& frame, int receiveThreshold);

    // True, after the box that names the holder, while another master holds the line.
    bool lineRefused();
    // The line for the request of `action` and its reply (given back when the reply is whole).
    void holdLine(const QString& action, const modbus::RequestFrame& frame);

    void bringToFront(QLabel* image);
    void clearWriteFailed(int row);
    QString settingsText() const;
    // Every box of the window goes through here and counts as open while it is: poll ticks
    // start no read while any box of the program is open.
    void message(const QString& text, Notifier::Icon icon = Notifier::Icon::None,
                 const QString& title = QString());
    // A tick's box: polling keeps running while a tool's dialog or box is open, and the box
    // comes once that has closed, never on top of it.
    void tickMessage(const QString& text);
    // A tick that read nothing (held, or skipped for another master) or read again.
    void tickHeld(PollPause::Cause cause, const QString& holder = QString());
    void pauseEnds();

    Notifier& m_notifier;
    UrlOpener m_openUrl;
    LineOwner& m_line;
    QLabel* m_frontIndicator = nullptr;
    // Receive events beyond the cycle count that have already held back a tick, and whether
    // the last tick was held back.
    double m_surplusSeen = 0;
    bool m_tickHeldBack = false;
    // A tick's read was refused by its checks: polling waits for "循环", whatever the port does
    // meanwhile. A closed port's pause ends with a good open instead.
    bool m_tickRefused = false;
    PollPauses m_pauses;
    FieldEditGuard m_editGuard;
    // The last request sent, what has come of its reply so far (a reply may wake the window in
    // pieces), and the receive threshold its operation (or start-up, or the port selection)
    // set: the one a reply in pieces gives back once it is whole.
    QByteArray m_request;
    QByteArray m_replySoFar;
    // The request before, while no reply to it has come: its reply may still be on its way,
    // and is no answer to the request after it.
    QByteArray m_previousRequest;
    bool m_requestAnswered = false;
    int m_replyThreshold = 0;
    bool m_thresholdLowered = false; // to wake for the rest of a reply
    // The port's exchange whose verdict the receive handler drew last (0: none yet).
    quint64 m_decodedExchange = 0;
    // The rows whose last write failed, with the text colour their field had before.
    std::array<std::optional<QColor>, 6> m_failedRows;
    RepaintHold* m_repaintHold = nullptr;
};
