#include "frm_main.h"

#include "modal_boxes.h"
#include "monitor/reply_verdict.h"
#include "serial/line_owner.h"
#include "ui/indicator.h"
#include "ui/layout.h"
#include "ui/link_label.h"
#include "ui/product_page.h"
#include "ui/repaint_hold.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

template <typename T> T* control(const QHash<QString, QWidget*>& controls, const QString& name)
{
    T* w = qobject_cast<T*>(controls.value(name));
    Q_ASSERT_X(w, "frmMain", qPrintable(name));
    return w;
}

QString indexed(const char* name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

} // namespace

frmMain::frmMain(SerialPort& port, Notifier& notifier, UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), MSComm1(port), m_notifier(notifier), m_openUrl(std::move(openUrl)),
      m_line(LineOwner::of(port))
{
    setWindowTitle(QStringLiteral("QX39M06智能湿度控制器工具软件"));
    setWindowIcon(QIcon(QPixmap::fromImage(ui::windowIcon())));
    setFixedSize(ui::twips(ui::kClientWidthTwips), ui::twips(ui::kClientHeightTwips));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(ui::kWindowBackground));
    setPalette(p);
    setAutoFillBackground(true);
    setFont(ui::windowFont()); // before the controls are built, so that they inherit it
    // A click on the background (the window, a frame, a caption) takes the focus from the field
    // being edited, as Tab does: the operator has left the field, and replies may write it again.
    setFocusPolicy(Qt::ClickFocus);

    const QHash<QString, QWidget*> c = ui::buildControls(this);
    txtStationID = control<QLineEdit>(c, QStringLiteral("txtStationID"));
    txtFunID = control<QLineEdit>(c, QStringLiteral("txtFunID"));
    txtStartID = control<QLineEdit>(c, QStringLiteral("txtStartID"));
    txtDataLength = control<QLineEdit>(c, QStringLiteral("txtDataLength"));
    for (int i = 0; i < int(txtSetID.size()); ++i)
        txtSetID[i] = control<QLineEdit>(c, indexed("txtSetID", i));
    for (int i = 0; i < int(txtValue.size()); ++i)
        txtValue[i] = control<QLineEdit>(c, indexed("txtValue", i));
    txtTimerSet = control<QLineEdit>(c, QStringLiteral("txtTimerSet"));
    TXTtype = control<QLineEdit>(c, QStringLiteral("TXTtype"));
    txtCommand = control<QPlainTextEdit>(c, QStringLiteral("txtCommand"));
    txtState = control<DumpView>(c, QStringLiteral("txtState"));
    lblCounter = control<QLabel>(c, QStringLiteral("lblCounter"));
    lblErrCounter = control<QLabel>(c, QStringLiteral("lblErrCounter"));
    Combo1 = control<QComboBox>(c, QStringLiteral("Combo1"));
    Combo2 = control<QComboBox>(c, QStringLiteral("Combo2"));
    cmdCom = control<QPushButton>(c, QStringLiteral("cmdCom"));
    Command1 = control<QPushButton>(c, QStringLiteral("Command1"));
    comDoOnce = control<QPushButton>(c, QStringLiteral("comDoOnce"));
    cmdOneM = control<QPushButton>(c, QStringLiteral("cmdOneM"));
    cmdStopOnce = control<QPushButton>(c, QStringLiteral("cmdStopOnce"));
    for (int i = 0; i < int(cmdSet.size()); ++i)
        cmdSet[i] = control<QPushButton>(c, indexed("cmdSet", i));
    cmdReadAdd = control<QPushButton>(c, QStringLiteral("cmdReadAdd"));
    cmdChangeID = control<QPushButton>(c, QStringLiteral("cmdChangeID"));
    Command2 = control<QPushButton>(c, QStringLiteral("Command2"));
    lblurl = control<LinkLabel>(c, QStringLiteral("lblurl"));
    imgConnected = control<QLabel>(c, QStringLiteral("imgConnected"));
    ImgYellow = control<QLabel>(c, QStringLiteral("ImgYellow"));
    imgNotConnected = control<QLabel>(c, QStringLiteral("imgNotConnected"));

    // The pictures are laid on the box's grey beforehand and painted as opaque widgets: bringing
    // one to the front, several times a cycle, then repaints that picture and nothing under it.
    const auto showPicture = [](QLabel* image, const QImage& picture) {
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(QColor(ui::kFrameGrey));
        QPainter(&flat).drawImage(0, 0, picture);
        image->setPixmap(QPixmap::fromImage(flat));
        image->setAttribute(Qt::WA_OpaquePaintEvent);
    };
    showPicture(imgNotConnected, ui::redIndicator());
    showPicture(ImgYellow, ui::yellowIndicator());
    showPicture(imgConnected, ui::greenIndicator());

    // A value typed into a field is not overwritten by replies before "设置" has sent it.
    for (int k = 0; k < int(txtValue.size()); ++k)
        m_editGuard.watch(txtValue[k], k >= 3 ? cmdSet[k - 3] : nullptr);

    wireEvents();
    m_repaintHold = new RepaintHold(*this);
    connect(m_repaintHold, &RepaintHold::aboutToPaint, txtState, &DumpView::settle);
    startUp();
    // Start-up shows no indicator of its own: red is in front at first show, whatever it did
    // with the port.
    bringToFront(imgNotConnected);
}

frmMain::~frmMain()
{
    modal::forget(this);
}

void frmMain::wireEvents()
{
    connect(cmdCom, &QPushButton::clicked, this, &frmMain::cmdCom_Click);
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
    connect(Combo1, &QComboBox::activated, this, &frmMain::Combo1_Click);
    connect(Combo2, &QComboBox::activated, this, &frmMain::Combo2_Click);
    connect(comDoOnce, &QPushButton::clicked, this, &frmMain::comDoOnce_Click);
    connect(cmdOneM, &QPushButton::clicked, this, &frmMain::cmdOneM_Click);
    connect(cmdStopOnce, &QPushButton::clicked, this, &frmMain::cmdStopOnce_Click);
    // A coarse timer may tick 5 % early: at 50 ms a tick would then come before a 9600-baud
    // reply is in, and its receive reset would throw the reply away.
    Timer2.setTimerType(Qt::PreciseTimer);
    connect(&Timer2, &QTimer::timeout, this, &frmMain::Timer2_Timer);
    for (int i = 0; i < int(cmdSet.size()); ++i)
        connect(cmdSet[i], &QPushButton::clicked, this, [this, i] { cmdSet_Click(i); });
    connect(cmdReadAdd, &QPushButton::clicked, this, &frmMain::cmdReadAdd_Click);
    connect(cmdChangeID, &QPushButton::clicked, this, &frmMain::cmdChangeID_Click);
    connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
    connect(&MSComm1, &SerialPort::onComm, this, &frmMain::MSComm1_OnComm);
    // A reply taken whole gives the line back at once rather than at its timeout.
    connect(&MSComm1, &SerialPort::onComm, this, [this] {
        if (m_requestAnswered)
            m_line.release(this);
    });
    connect(lblurl, &LinkLabel::clicked, this, &frmMain::lblurl_Click);

    // Keys an engineer reaches for. Each presses its button, so that the checks and boxes are
    // those of a click.
    const auto key = [this](QPushButton* button, Qt::Key k) {
        auto* a = new QAction(button->text(), this);
        a->setShortcut(QKeySequence(k));
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, button, &QPushButton::click);
        addAction(a);
        return a;
    };
    singleReadAction = key(comDoOnce, Qt::Key_F5);
    cycleAction = key(cmdOneM, Qt::Key_F6);
    stopAction = key(cmdStopOnce, Qt::Key_F7);
    // Return in a parameter's value field presses that row's "设置".
    for (int i = 0; i <= 5; ++i)
        connect(txtValue[i + 3], &QLineEdit::returnPressed, cmdSet[i], &QPushButton::click);
}

void frmMain::startUp()
{
    txtStationID->setText(QStringLiteral("1"));
    Combo2->clear();
    Combo2->addItems({QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                      QStringLiteral("19200"), QStringLiteral("38400")});
    CommNum = 1;
    txtDataLength->setText(QStringLiteral("15"));
    CommRate = 9600;

    // Qt raises no selection event for a selection made in code, so the handler is called here.
    for (int i = 0; i <= 23 && i < Combo2->count(); ++i) {
        if (Combo2->itemText(i) == QLatin1String("9600")) {
            Combo2->setCurrentIndex(i);
            Combo2_Click();
            break;
        }
    }

    MSComm1.setCommPort(1);
    MSComm1.setInputMode(InputMode::Binary);
    MSComm1.setInputLen(0);
    MSComm1.setInBufferCount(0);
    MSComm1.setOutBufferCount(0);
    MSComm1.setSThreshold(0);
    MSComm1.setRThreshold(m_replyThreshold = 1);
    MSComm1.setInputMode(InputMode::Binary);
    MSComm1.setSettings(settingsText());

    const QString port = QStringLiteral("COM%1").arg(CommNum);
    for (int i = 0; i <= 23 && i < Combo1->count(); ++i) {
        if (Combo1->itemText(i) == port) {
            Combo1->setCurrentIndex(i);
            Combo1_Click();
            break;
        }
    }

    lblCounter->setText(QStringLiteral("1"));
    lblErrCounter->setText(QStringLiteral("1"));
    RxEventCount = 1;
    PollEnabled = true;
}

void frmMain::bringToFront(QLabel* image)
{
    // Raised again, the picture in front would be drawn again, unchanged.
    if (image == m_frontIndicator)
        return;
    image->raise();
    m_frontIndicator = image;
}

QString frmMain::settingsText() const
{
    return QString::number(CommRate) + QStringLiteral(",N,8,1");
}

void frmMain::message(const QString& text, Notifier::Icon icon, const QString& title)
{
    const modal::WindowScope open;
    m_notifier.showMessage(text, icon, title);
}

void frmMain::tickMessage(const QString& text)
{
    if (!modal::anyOpen())
        return message(text);
    modal::whenNoneOpen(this, [this, text] { message(text); });
}

void frmMain::tickHeld(PollPause::Cause cause, const QString& holder)
{
    if (const std::optional<PollPause> before =
            m_pauses.held(cause, holder.toStdString(), QDateTime::currentMSecsSinceEpoch()))
        emit pollPaused(*before);
}

void frmMain::pauseEnds()
{
    if (const std::optional<PollPause> pause = m_pauses.ended(QDateTime::currentMSecsSinceEpoch()))
        emit pollPaused(*pause);
}

std::optional<PollPause> frmMain::pauseSoFar() const
{
    return m_pauses.sofar(QDateTime::currentMSecsSinceEpoch());
}

bool frmMain::lineRefused()
{
    if (!m_line.heldByOther(this))
        return false;
    message(m_line.refusal(), Notifier::Icon::Warning);
    return true;
}

void frmMain::holdLine(const QString& action, const modbus::RequestFrame& frame)
{
    // Nothing goes out on a closed port: there is no line to hold.
    if (!MSComm1.portOpen())
        return;
    m_line.holdForRequest(this, action, monitor::ReplyTimeout{}.forRequest(frame, CommRate));
}

void frmMain::lblurl_Click()
{
    if (m_openUrl)
        m_openUrl(QUrl(QString::fromUtf8(ProductPageUrl)));
}
