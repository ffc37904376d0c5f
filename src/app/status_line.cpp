#include "status_line.h"

#include "frm_main.h"
#include "monitor/byte_span.h"
#include "record/csv_recorder.h"
#include "serial/line_owner.h"
#include "serial/qt_serial_port_control.h"
#include "status_texts.h"
#include "tool_settings.h"
#include "ui/layout.h"

#include <QAction>
#include <algorithm>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

const QString kShownKey = QStringLiteral("statusLine/shown");

// The tool's settings file, where the device dialog keeps its choices too.
bool savedShown()
{
    return toolSettings().value(kShownKey, true).toBool();
}

void saveShown(bool shown)
{
    toolSettings().setValue(kShownKey, shown);
}

constexpr std::uint8_t kWriteRegister = 0x06;
// The six parameter rows live at 0x0A00 + 2 x row.
constexpr std::uint8_t kParameterRegistersHi = 0x0A;
constexpr int kParameterRows = 6;

// Beyond the line time of request and reply, before "等待应答…" shows.
constexpr int kWaitingShownAfterMs = 150;

constexpr QRgb kGood = qRgb(0, 128, 0);
constexpr QRgb kBad = qRgb(200, 0, 0);
constexpr QRgb kQuiet = qRgb(96, 96, 96);

const int kMargin = ui::twips(120);
const int kSpacing = ui::twips(300);

} // namespace

QString StatusLine::faultText(QtSerialPortControl::Fault fault)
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
    case QtSerialPortControl::Fault::Refused:
        return utf8(status::texts::kRefused);
    case QtSerialPortControl::Fault::Unreachable:
        return utf8(status::texts::kUnreachable);
    case QtSerialPortControl::Fault::TimedOut:
        return utf8(status::texts::kTimedOut);
    case QtSerialPortControl::Fault::PeerClosed:
        return utf8(status::texts::kPeerClosed);
    case QtSerialPortControl::Fault::PeerReset:
        return utf8(status::texts::kPeerReset);
    case QtSerialPortControl::Fault::None:
        break;
    }
    return utf8(status::texts::kClosed);
}

StatusLine::StatusLine(frmMain& window, QtSerialPortControl& port, CsvRecorder* recorder)
    : QWidget(&window), m_window(window), m_port(port), m_recorder(recorder),
      m_watch(port.exchanges()), m_networkMs(ReplyWatch::savedNetworkMs())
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
    // Whoever holds the line for a sequence is named in place of the verdict, with the ticks of
    // the window's 循环 it skipped; the window's own requests leave the verdict.
    LineOwner& line = LineOwner::of(m_port);
    connect(&line, &LineOwner::changed, this, [this, &line] {
        if (const QString note = line.note(); note != m_note)
            setNote(note);
    });
    m_showWaiting.setSingleShot(true);
    connect(&m_showWaiting, &QTimer::timeout, this, &StatusLine::showVerdict);
    m_holdEnds.setSingleShot(true);
    m_holdEnds.setTimerType(Qt::PreciseTimer);
    connect(&m_holdEnds, &QTimer::timeout, this, &StatusLine::showVerdict);
    connect(&m_watch, &ReplyWatch::judged, this, &StatusLine::onJudged);
    connect(&m_watch, &ReplyWatch::changed, this, &StatusLine::onChanged);
    m_latest = m_openedAfter = m_watch.latest().number;
    m_latestForeign = true;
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

// The window's size is fixed, so it is set anew with or without this line's height. Ticking the
// action comes back here through toggled, but isChecked() then equals shown and the recursion ends
// after that one round.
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
    const bool lost = !open && m_port.lostWhileOpen();
    if (lost != m_lost) {
        m_lost = lost;
        showVerdict();
    }
    if (open && !m_wasOpen) {
        // The counts and the verdict are those since the port was opened: a request from
        // before, still waiting for its time, tells nothing about the line now.
        m_openedAfter = m_watch.latest().number;
        m_watch.resetCounts();
        forgetVerdict();
    } else if (!open && (m_wasOpen || !m_request.isEmpty() || m_held)) {
        // Closed, failed to open or lost: the port part says why, and no verdict of the line
        // that was stands beside it.
        forgetVerdict();
    }
    m_wasOpen = open;

    QString text = QStringLiteral("COM%1").arg(m_port.commPort()) + utf8(status::texts::kArrow) +
                   m_port.devicePath() + utf8(status::texts::kJoin);
    // A device server's line speed is set on the server: the baud rate here only times replies.
    const bool network = m_port.isNetwork();
    m_watch.setNetworkMs(network ? m_networkMs : 0);
    if (!network)
        text += QString::number(m_port.baudRate()) + utf8(status::texts::kFraming) +
                utf8(status::texts::kJoin);
    QRgb colour = kGood;
    if (m_port.connecting()) {
        text += utf8(status::texts::kConnecting);
        colour = kQuiet;
    } else if (open) {
        text += utf8(network ? status::texts::kConnected : status::texts::kOpen);
        if (m_port.stripsEcho())
            text += utf8(status::texts::kJoin) + utf8(status::texts::kStrippingEcho);
    } else {
        text += faultText(m_port.fault());
        colour = m_port.fault() == QtSerialPortControl::Fault::None ? kQuiet : kBad;
    }
    setPart(PortPart, text, colour);
}

// A note takes the verdict's place for as long as it is set. Meanwhile the watch is told not to
// count and onJudged marks no rows; an empty note switches all of this back.
void StatusLine::setNote(const QString& note)
{
    m_note = note;
    m_watch.setCounting(note.isEmpty());
    showVerdict();
}

QString StatusLine::textOf(const monitor::Verdict& v)
{
    QString text = QString::fromStdString(monitor::verdictText(v, v.elapsedMs));
    if (v.outcome == monitor::Outcome::NoReply && !v.late)
        text += utf8(status::texts::kNoReplyHint);
    return text;
}

void StatusLine::forgetVerdict()
{
    m_request.clear();
    m_verdict = monitor::Verdict{};
    m_held.reset();
    m_holdEnds.stop();
    showVerdict();
}

void StatusLine::onChanged()
{
    const Exchange& latest = m_watch.latest();
    if (latest.number != m_latest) {
        // A request went out: the window's own, unless a sequence holds the line for itself
        // or the port is not open.
        m_latest = latest.number;
        m_latestForeign = LineOwner::of(m_port).sequenceHolds() || !m_port.portOpen();
    }
    if (latest.number <= m_openedAfter) {
        // What came of a request sent before the port was opened again counts no more.
        if (latest.verdict.final() && m_watch.unanswered() + m_watch.refused() > 0)
            m_watch.resetCounts();
        return showCounts();
    }
    if (m_latestForeign)
        return showCounts();
    m_request = latest.request;
    m_verdict = latest.verdict;
    if (m_verdict.final()) {
        showVerdict();
    } else {
        // The next write goes out: the failure (or confirmation) held so far has been seen.
        if (monitor::isWrite(byteSpan(m_request))) {
            m_held.reset();
            m_holdEnds.stop();
        }
        if (!m_showWaiting.isActive())
            m_showWaiting.start(m_watch.lineTimeMs() + kWaitingShownAfterMs);
    }
    showCounts();
}

void StatusLine::onJudged(const QByteArray& request, const monitor::Verdict& v)
{
    // Another master's tries, and requests from before the port was opened, are not the
    // window's: they speak in their own windows.
    if (m_watch.latest().number <= m_openedAfter || m_latestForeign ||
        LineOwner::of(m_port).sequenceHolds())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (v.sound()) {
        // A confirmed write stays readable for a while too, over the reads after it.
        if (v.outcome == monitor::Outcome::WriteConfirmed && !v.late) {
            m_held = Held{textOf(v), now, kWriteHoldMs, kGood, m_watch.latest().number};
            m_holdEnds.start(kWriteHoldMs);
        }
        return;
    }
    // A failure stays readable for a while over what follows it.
    m_held = Held{textOf(v), now, kHoldMs, kBad, m_watch.latest().number};
    m_holdEnds.start(kHoldMs);
    if (m_note.isEmpty())
        markRowFailed(request, m_held->text);
}

void StatusLine::showVerdict()
{
    m_showWaiting.stop();
    if (!m_note.isEmpty())
        return setPart(VerdictPart, m_note, kQuiet);
    if (m_lost)
        return setPart(VerdictPart, utf8(status::texts::kPortLostVerdict), kBad);
    if (m_request.isEmpty())
        return setPart(VerdictPart, QString(), kQuiet);

    const monitor::Verdict& v = m_verdict;
    if (v.final() && !v.sound())
        return setPart(VerdictPart, textOf(v), kBad);
    // The last failure or confirmed write, with the time it came, until it has had its time on
    // the line; while it is still the latest verdict, as it came.
    if (m_held && QDateTime::currentMSecsSinceEpoch() - m_held->sinceMs < m_held->holdMs) {
        if (m_held->exchange == m_latest && v.final())
            return setPart(VerdictPart, textOf(v), m_held->colour);
        const QString since =
            QDateTime::fromMSecsSinceEpoch(m_held->sinceMs).toString(QStringLiteral("HH:mm:ss"));
        return setPart(VerdictPart, m_held->text + utf8(status::texts::kHeldSince).arg(since),
                       m_held->colour);
    }
    m_held.reset();
    setPart(VerdictPart, textOf(v), v.final() ? kGood : kQuiet);
}

void StatusLine::markRowFailed(const QByteArray& r, const QString& text)
{
    // A window's write of a parameter row that went unconfirmed: the row says so too.
    if (r.size() < 6 || static_cast<std::uint8_t>(r[1]) != kWriteRegister ||
        static_cast<std::uint8_t>(r[2]) != kParameterRegistersHi)
        return;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. For register
    // 0x0A04 low is 4 and the row is 2; 0x0A05 is odd and 0x0A0C would be row 6, past the last row
    // 5, so both are ignored.
    const int low = static_cast<std::uint8_t>(r[3]);
    if (low % 2 == 0 && low / 2 < kParameterRows)
        m_window.showWriteFailed(low / 2, text);
}

void StatusLine::showCounts()
{
    // Every request and every verdict asks; the text is built only when a count moved.
    const std::pair counts{m_watch.unanswered(), m_watch.refused()};
    if (m_countsShown == counts)
        return;
    m_countsShown = counts;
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

// Does as little as the change allows: nothing for the same text and colour, a repaint of the one
// part for a new colour alone, and a new layout for a new text.
void StatusLine::setPart(Part part, const QString& text, QRgb colour)
{
    Shown& shown = m_shown[part];
    if (shown.text == text && shown.colour == QColor(colour))
        return;
    const bool sameText = shown.text == text;
    // A character is never wider than the line is high: what the old and the new verdict
    // cover, without measuring either.
    const int covered = int(std::max(shown.text.size(), text.size())) * fontMetrics().height();
    // Overwritten only now, because sameText and covered need the old text. Going from 20
    // characters to 12 at a line height of 15, covered is 20 x 15 = 300 pixels, enough to clear
    // the old text's tail.
    shown.text = text;
    shown.colour = QColor(colour);
    if (sameText)
        return update(m_rects[part]);
    // The verdict is measured only when it may not fit (in layoutParts): a good reply every
    // cycle then costs no measuring at all.
    if (part != VerdictPart)
        shown.width = fontMetrics().horizontalAdvance(text);
    const std::array<QRect, kParts> before = m_rects;
    layoutParts();
    if (m_rects == before && part == VerdictPart) {
        // Only as far as the texts reach: a reply's time changes a few characters of a wide part.
        QRect r = m_rects[part];
        r.setWidth(std::min(r.width(), covered));
        return update(r);
    }
    update(); // the parts beside it move
}

void StatusLine::layoutParts()
{
    const QFontMetrics metrics = fontMetrics();
    const auto spaced = [](int width) { return width > 0 ? width + kSpacing : 0; };
    const int right = width() - kMargin;
    int portWidth = m_shown[PortPart].width;
    int recordingWidth = m_shown[RecordingPart].width;
    const int countsWidth = m_shown[CountsPart].width;
    m_drawn[PortPart] = m_shown[PortPart].text;
    m_drawn[CountsPart] = m_shown[CountsPart].text;
    m_drawn[RecordingPart] = m_shown[RecordingPart].text;
    const auto verdictRoom = [&] {
        return right - spaced(recordingWidth) - countsWidth - kSpacing - kMargin -
               spaced(portWidth);
    };

    // The verdict has the first claim on the room, but its hint (what to check) gives way
    // first; then the device path (in its middle, where a /dev/serial/by-id/ name is least
    // telling, down to the device's own name), then the recording's part, then the port's rate
    // and state. The COM name and the device stay; the tooltip has it all.
    QString verdict = m_shown[VerdictPart].text;
    int verdictWidth = verdict.size() * metrics.height() <= verdictRoom()
                           ? 0 // surely fits: no need to measure
                           : metrics.horizontalAdvance(verdict);
    int overflow = verdictWidth - verdictRoom();
    const QString hint = utf8(status::texts::kNoReplyHint);
    if (const qsizetype at = overflow > 0 ? verdict.indexOf(hint) : -1; at >= 0) {
        const int hintWidth = metrics.horizontalAdvance(hint);
        const QString shorter = hintWidth - overflow >= metrics.height() * 4
                                    ? metrics.elidedText(hint, Qt::ElideRight, hintWidth - overflow)
                                    : QString();
        verdict.replace(at, hint.size(), shorter);
        verdictWidth = metrics.horizontalAdvance(verdict);
        overflow = verdictWidth - verdictRoom();
    }
    const QString& port = m_shown[PortPart].text;
    const QString path = m_port.devicePath();
    const qsizetype pathAt = path.isEmpty() ? -1 : port.indexOf(path);
    if (overflow > 0 && pathAt >= 0) {
        // The device's own name: the end of a by-id name, or the last 12 characters of a path
        // (a whole /dev/ttyUSB0 or /dev/pts/12).
        const QString last = path.section(QLatin1Char('/'), -1);
        const QString tail = last.size() >= 12 ? last.right(16) : path.right(12);
        const QString name = tail == path ? path : QStringLiteral("…") + tail;
        const int pathWidth = metrics.horizontalAdvance(path);
        const int least = std::min(pathWidth, metrics.horizontalAdvance(name));
        const QString shorter =
            pathWidth - overflow >= least
                ? metrics.elidedText(path, Qt::ElideMiddle, pathWidth - overflow)
                : (least == pathWidth ? path : name);
        m_drawn[PortPart] = QString(port).replace(pathAt, path.size(), shorter);
        portWidth = metrics.horizontalAdvance(m_drawn[PortPart]);
        overflow = verdictWidth - verdictRoom();
    }
    if (overflow > 0 && recordingWidth > 0) {
        m_drawn[RecordingPart] =
            metrics.elidedText(m_shown[RecordingPart].text, Qt::ElideMiddle,
                               std::max(metrics.height() * 4, recordingWidth - overflow));
        recordingWidth = metrics.horizontalAdvance(m_drawn[RecordingPart]);
        overflow = verdictWidth - verdictRoom();
    }
    if (overflow > 0) {
        // Last, the port's rate and state (the light tells the state too); its name and device
        // stay.
        const QString drawnPath = m_drawn[PortPart].left(
            pathAt >= 0 ? m_drawn[PortPart].size() - (port.size() - pathAt - path.size()) : 0);
        const int least = std::max(metrics.height() * 4,
                                   metrics.horizontalAdvance(drawnPath + QStringLiteral("…")));
        if (portWidth > least) {
            m_drawn[PortPart] = metrics.elidedText(m_drawn[PortPart], Qt::ElideRight,
                                                   std::max(least, portWidth - overflow));
            portWidth = metrics.horizontalAdvance(m_drawn[PortPart]);
        }
    }
    const int room = std::max(0, verdictRoom());
    m_drawn[VerdictPart] =
        verdictWidth <= room ? verdict : metrics.elidedText(verdict, Qt::ElideRight, room);

    const int countsLeft = right - spaced(recordingWidth) - countsWidth;
    const int verdictLeft = kMargin + spaced(portWidth);
    m_rects[PortPart] = {kMargin, 0, portWidth, height()};
    m_rects[VerdictPart] = {verdictLeft, 0, room, height()};
    m_rects[CountsPart] = {countsLeft, 0, countsWidth, height()};
    m_rects[RecordingPart] = {right - recordingWidth, 0, recordingWidth, height()};
}

void StatusLine::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // WA_OpaquePaintEvent leaves the background to this method; without the fill, old characters
    // would stay under the new ones.
    painter.fillRect(event->rect(), palette().window());
    for (int part = 0; part < kParts; ++part) {
        const QRect& r = m_rects[part];
        if (m_drawn[part].isEmpty() || !r.intersects(event->rect()))
            continue;
        painter.setPen(m_shown[part].colour);
        painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, m_drawn[part]);
    }
}

bool StatusLine::event(QEvent* event)
{
    // The whole line, however much of it had to be shortened; built only when asked for.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), fullText(), this);
        return true;
    }
    return QWidget::event(event);
}

QString StatusLine::fullText() const
{
    QStringList parts;
    for (const Shown& shown : m_shown)
        if (!shown.text.isEmpty())
            parts << shown.text;
    return parts.join(QLatin1Char('\n'));
}

void StatusLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The stored widths belong to the old font, and layoutParts would place the parts by them.
        for (Shown& shown : m_shown)
            shown.width = fontMetrics().horizontalAdvance(shown.text);
        layoutParts();
        update();
    }
    QWidget::changeEvent(event);
}

// The rectangles and the verdict's room depend on the widget's size, so they are worked out again
// before the next paint.
void StatusLine::resizeEvent(QResizeEvent* event)
{
    layoutParts();
    QWidget::resizeEvent(event);
}

// The getters from here on return the text or colour last set, in full even where the line draws
// the text shortened.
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

void StatusLine::setNetworkAllowanceMs(int ms)
{
    m_networkMs = ms;
    showPort(); // the port tells whether the allowance applies
}

// Built anew for each call, so the ticks match the current settings. The caller owns the menu, and
// its submenus, groups and actions go with it, except m_toggle, which belongs to the line and is
// only lent to the menu.
std::unique_ptr<QMenu> StatusLine::contextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QMenu* timeout = menu->addMenu(utf8(status::texts::kTimeoutMenu));
    auto* group = new QActionGroup(timeout);
    // An empty ms stands for the automatic timeout and is ticked when no fixed one is set. The
    // slot captures ms by value because it runs after choice has returned; setChecked does not
    // emit triggered, so building the menu saves nothing.
    const auto choice = [&](const QString& text, std::optional<int> ms) {
        QAction* a = timeout->addAction(text);
        a->setCheckable(true);
        a->setChecked(m_watch.fixedTimeoutMs() == ms);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, ms] {
            m_watch.setFixedTimeoutMs(ms);
            ReplyWatch::saveFixedTimeoutMs(ms);
        });
    };
    const int networkMs = m_watch.timeout().networkMs;
    choice(networkMs > 0
               ? utf8(status::texts::kTimeoutAutoNetwork).arg(ReplyWatch::kMarginMs).arg(networkMs)
               : utf8(status::texts::kTimeoutAuto).arg(ReplyWatch::kMarginMs),
           std::nullopt);
    for (int ms : kTimeoutChoices)
        choice(utf8(status::texts::kTimeoutFixed).arg(ms), ms);

    // Offered on a serial port too, so that the allowance can be chosen before connecting; it
    // only counts while the port is on the network.
    timeout->addSeparator();
    QMenu* network = timeout->addMenu(utf8(status::texts::kNetworkMenu));
    auto* networkGroup = new QActionGroup(network);
    for (int ms : kNetworkChoices) {
        QAction* a = network->addAction(utf8(status::texts::kTimeoutFixed).arg(ms));
        a->setCheckable(true);
        a->setChecked(m_networkMs == ms);
        networkGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, ms] {
            setNetworkAllowanceMs(ms);
            ReplyWatch::saveNetworkMs(ms);
        });
    }
    menu->addSeparator();
    menu->addAction(m_toggle);
    return menu;
}

void StatusLine::contextMenuEvent(QContextMenuEvent* event)
{
    // exec() blocks until the menu closes; the temporary pointer lives to the end of this
    // statement and then deletes the menu.
    contextMenu()->exec(event->globalPos());
}
