#include "status_line.h"

#include "frm_main.h"
#include "record/csv_recorder.h"
#include "serial/qt_serial_port_control.h"
#include "status_texts.h"
#include "ui/layout.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QSettings>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

const QString kShownKey = QStringLiteral("statusLine/shown");

// The tool's settings file, where the device dialog keeps its choices too.
bool savedShown()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QStringLiteral("qx39m06"), QStringLiteral("qx39m06"));
    return settings.value(kShownKey, true).toBool();
}

void saveShown(bool shown)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qx39m06"),
                       QStringLiteral("qx39m06"));
    settings.setValue(kShownKey, shown);
}

// Beyond the line time of request and reply, before "等待应答…" shows.
constexpr int kWaitingShownAfterMs = 150;

constexpr QRgb kGood = qRgb(0, 128, 0);
constexpr QRgb kBad = qRgb(200, 0, 0);
constexpr QRgb kQuiet = qRgb(96, 96, 96);

const int kMargin = ui::twips(120);
const int kSpacing = ui::twips(300);

QString faultText(QtSerialPortControl::Fault fault)
{
    switch (fault) {
    case QtSerialPortControl::Fault::Missing:
        return utf8(status::texts::kMissing);
    case QtSerialPortControl::Fault::NotSerial:
        return utf8(status::texts::kNotSerial);
    case QtSerialPortControl::Fault::NoPermission:
        return utf8(status::texts::kNoPermission);
    case QtSerialPortControl::Fault::Busy:
        return utf8(status::texts::kBusy);
    case QtSerialPortControl::Fault::Lost:
        return utf8(status::texts::kLost);
    case QtSerialPortControl::Fault::None:
        break;
    }
    return utf8(status::texts::kClosed);
}

} // namespace

StatusLine::StatusLine(frmMain& window, QtSerialPortControl& port, CsvRecorder* recorder)
    : QWidget(&window), m_window(window), m_port(port), m_recorder(recorder),
      m_watch(
          port.lineTap(), [&port] { port.takeWaiting(); }, [&port] { return port.baudRate(); })
{
    setObjectName(QStringLiteral("StatusLine"));
    // Every pixel is painted here: nothing below needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    const int width = ui::twips(ui::kClientWidthTwips);
    setGeometry(0, ui::twips(ui::kClientHeightTwips), width, fontMetrics().height() + 6);

    m_toggle = new QAction(utf8(status::texts::kMenuItem), this);
    m_toggle->setCheckable(true);
    connect(m_toggle, &QAction::toggled, this, [this](bool on) {
        setShown(on);
        saveShown(on);
    });

    connect(&m_port, &QtSerialPortControl::statusChanged, this, &StatusLine::showPort);
    m_showWaiting.setSingleShot(true);
    connect(&m_showWaiting, &QTimer::timeout, this, &StatusLine::showVerdict);
    connect(&m_watch, &ReplyWatch::changed, this, [this] {
        if (m_watch.verdict().final())
            showVerdict();
        else if (!m_showWaiting.isActive())
            m_showWaiting.start(m_watch.lineTimeMs() + kWaitingShownAfterMs);
        showCounts();
    });
    if (m_recorder) {
        connect(m_recorder, &CsvRecorder::recordingChanged, this, &StatusLine::showRecording);
        connect(m_recorder, &CsvRecorder::rowsChanged, this, &StatusLine::showRecording);
    }
    showPort();
    showVerdict();
    showCounts();
    showRecording();

    const bool shown = savedShown();
    m_toggle->setChecked(shown);
    setShown(shown);
}

void StatusLine::setShown(bool shown)
{
    setVisible(shown);
    m_window.setFixedSize(ui::twips(ui::kClientWidthTwips),
                          ui::twips(ui::kClientHeightTwips) + (shown ? height() : 0));
    if (m_toggle->isChecked() != shown)
        m_toggle->setChecked(shown);
}

void StatusLine::showPort()
{
    const bool open = m_port.portOpen();
    if (open && !m_wasOpen)
        m_watch.resetCounts(); // the counts are those since the port was opened
    m_wasOpen = open;

    QString text = QStringLiteral("COM%1").arg(m_port.commPort()) + utf8(status::texts::kArrow) +
                   m_port.devicePath() + utf8(status::texts::kJoin) +
                   QString::number(m_port.baudRate()) + utf8(status::texts::kFraming) +
                   utf8(status::texts::kJoin);
    QRgb colour = kGood;
    if (open) {
        text += utf8(status::texts::kOpen);
    } else {
        text += faultText(m_port.fault());
        colour = m_port.fault() == QtSerialPortControl::Fault::None ? kQuiet : kBad;
    }
    setPart(PortPart, text, colour);
}

void StatusLine::setNote(const QString& note)
{
    m_note = note;
    m_watch.setCounting(note.isEmpty());
    showVerdict();
}

void StatusLine::showVerdict()
{
    m_showWaiting.stop();
    if (!m_note.isEmpty())
        return setPart(VerdictPart, m_note, kQuiet);
    const monitor::Verdict& v = m_watch.verdict();
    QString text;
    QRgb colour = kQuiet;
    if (!m_watch.request().isEmpty()) {
        text = QString::fromStdString(monitor::verdictText(v, m_watch.elapsedMs()));
        switch (v.outcome) {
        case monitor::Outcome::Waiting:
            colour = kQuiet;
            break;
        case monitor::Outcome::Good:
        case monitor::Outcome::WriteConfirmed:
            colour = kGood;
            break;
        default:
            colour = kBad;
            break;
        }
    }
    setPart(VerdictPart, text, colour);
}

void StatusLine::showCounts()
{
    setPart(CountsPart,
            utf8(status::texts::kCounts).arg(m_watch.unanswered()).arg(m_watch.refused()),
            m_watch.unanswered() + m_watch.refused() > 0 ? kBad : kQuiet);
}

void StatusLine::showRecording()
{
    if (!m_recorder || !m_recorder->recording())
        return setPart(RecordingPart, QString(), kBad);
    setPart(RecordingPart,
            utf8(status::texts::kRecording)
                .arg(QFileInfo(m_recorder->path()).fileName())
                .arg(m_recorder->rows()),
            kBad);
}

void StatusLine::setPart(Part part, const QString& text, QRgb colour)
{
    Shown& shown = m_shown[part];
    if (shown.text == text && shown.colour == QColor(colour))
        return;
    const bool sameWidth = part == VerdictPart || shown.text == text;
    shown.text = text;
    shown.colour = QColor(colour);
    if (sameWidth) {
        if (part == VerdictPart)
            fitVerdict();
        return update(partRect(part));
    }
    shown.width = fontMetrics().horizontalAdvance(text);
    fitVerdict();
    update(); // the parts beside it move
}

void StatusLine::fitVerdict()
{
    // Measured only when it may not fit: no glyph is wider than the font is high, and a short
    // verdict (every good reply) then costs no measuring at all.
    const QString& text = m_shown[VerdictPart].text;
    const int room = partRect(VerdictPart).width();
    const QFontMetrics metrics = fontMetrics();
    m_verdictDrawn = text.size() * metrics.height() <= room
                         ? text
                         : metrics.elidedText(text, Qt::ElideRight, room);
}

QRect StatusLine::partRect(Part part) const
{
    // The port from the left; the recording, then the counts, from the right; the verdict
    // between them, cut off where it would run into the counts.
    const auto spaced = [](const Shown& s) { return s.text.isEmpty() ? 0 : s.width + kSpacing; };
    const int right = width() - kMargin;
    const int countsLeft = right - spaced(m_shown[RecordingPart]) - m_shown[CountsPart].width;
    const int verdictLeft = kMargin + spaced(m_shown[PortPart]);
    switch (part) {
    case PortPart:
        return {kMargin, 0, m_shown[PortPart].width, height()};
    case VerdictPart:
        return {verdictLeft, 0, std::max(0, countsLeft - kSpacing - verdictLeft), height()};
    case CountsPart:
        return {countsLeft, 0, m_shown[CountsPart].width, height()};
    case RecordingPart:
        return {right - m_shown[RecordingPart].width, 0, m_shown[RecordingPart].width, height()};
    case kParts:
        break;
    }
    return {};
}

void StatusLine::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    for (int part = 0; part < kParts; ++part) {
        const Shown& shown = m_shown[part];
        const QRect r = partRect(Part(part));
        if (shown.text.isEmpty() || !r.intersects(event->rect()))
            continue;
        painter.setPen(shown.colour);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                         part == VerdictPart ? m_verdictDrawn : shown.text);
    }
}

void StatusLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        for (Shown& shown : m_shown)
            shown.width = fontMetrics().horizontalAdvance(shown.text);
        fitVerdict();
        update();
    }
    QWidget::changeEvent(event);
}

void StatusLine::resizeEvent(QResizeEvent* event)
{
    fitVerdict();
    QWidget::resizeEvent(event);
}

QString StatusLine::portText() const
{
    return m_shown[PortPart].text;
}

QString StatusLine::verdictText() const
{
    return m_shown[VerdictPart].text;
}

QString StatusLine::countsText() const
{
    return m_shown[CountsPart].text;
}

QString StatusLine::recordingText() const
{
    return m_shown[RecordingPart].text;
}

QColor StatusLine::portColour() const
{
    return m_shown[PortPart].colour;
}

QColor StatusLine::verdictColour() const
{
    return m_shown[VerdictPart].colour;
}

void StatusLine::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QMenu* timeout = menu.addMenu(utf8(status::texts::kTimeoutMenu));
    auto* group = new QActionGroup(timeout);
    const auto choice = [&](const QString& text, std::optional<int> ms) {
        QAction* a = timeout->addAction(text);
        a->setCheckable(true);
        a->setChecked(m_watch.fixedTimeoutMs() == ms);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ms] { m_watch.setFixedTimeoutMs(ms); });
    };
    choice(utf8(status::texts::kTimeoutAuto).arg(ReplyWatch::kMarginMs), std::nullopt);
    for (int ms : kTimeoutChoices)
        choice(utf8(status::texts::kTimeoutFixed).arg(ms), ms);
    menu.addSeparator();
    menu.addAction(m_toggle);
    menu.exec(event->globalPos());
}
