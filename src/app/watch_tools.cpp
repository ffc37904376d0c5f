/*
 * Builds the watching side of the program around the main window: its keys, context menus and tool
 * windows. Each finished exchange on the line enters through followReplyTimeout and fans out from
 * there: its verdict to the line statistics and the health file, a failure to the trend as a mark,
 * and a sound reply in time to both the trend and the recorder. The models behind the windows
 * exist from construction, while a window is built when it is first shown and then kept, so the
 * data gathered earlier is there when it opens. Choices and window places pass through the
 * settings file, and the event filter ties the tools' closing to the main window's.
 */
#include "watch_tools.h"

#include "command_line.h"
#include "frm_main.h"
#include "health/health_file.h"
#include "health/health_texts.h"
#include "health/health_window.h"
#include "health/line_stats.h"
#include "monitor/byte_span.h"
#include "monitor/line_judge.h"
#include "monitor/reply_verdict.h"
#include "monitor/reply_watch.h"
#include "monitor/traffic_monitor.h"
#include "monitor/traffic_window.h"
#include "notifier.h"
#include "record/csv_recorder.h"
#include "record/record_options.h"
#include "record/record_texts.h"
#include "tool_settings.h"
#include "tool_windows.h"
#include "trend/trend_model.h"
#include "trend/trend_window.h"
#include "watch_texts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// The names under which the tool windows keep their size and place.
const QString kMonitorWindow = QStringLiteral("monitor");
const QString kTrendWindow = QStringLiteral("trend");
const QString kHealthWindow = QStringLiteral("health");
// Whether the port strips an echoing adapter's copy of each request.
// One key per device, its path percent-encoded (a path's slashes would make groups).
const QString kStripEchoGroup = QStringLiteral("stripEcho/");

// The trend's fields, span and vertical range, and the monitor's filter, as the operator left them.
TrendWindow::Choices savedTrendChoices()
{
    const QSettings settings = toolSettings();
    TrendWindow::Choices c;
    // A key that is present but holds no numbers gives an empty field list, while a missing key
    // leaves the defaults that Choices starts with. Without this test the two cases would look the
    // same.
    if (settings.contains(QStringLiteral("trend/fields"))) {
        c.fields.clear();
        for (const QVariant& f : settings.value(QStringLiteral("trend/fields")).toList())
            c.fields.push_back(f.toInt());
    }
    // The value already in c is the fallback, so a setting that was never saved keeps the default
    // of Choices and no second copy of the defaults is needed here.
    c.span = settings.value(QStringLiteral("trend/span"), c.span).toInt();
    c.fixedRange = settings.value(QStringLiteral("trend/fixedRange"), c.fixedRange).toBool();
    c.low = settings.value(QStringLiteral("trend/low"), c.low).toDouble();
    c.high = settings.value(QStringLiteral("trend/high"), c.high).toDouble();
    return c;
}

void saveTrendChoices(const TrendWindow::Choices& c)
{
    QSettings settings = toolSettings();
    QVariantList fields;
    for (int f : c.fields)
        fields << f;
    settings.setValue(QStringLiteral("trend/fields"), fields);
    settings.setValue(QStringLiteral("trend/span"), c.span);
    settings.setValue(QStringLiteral("trend/fixedRange"), c.fixedRange);
    settings.setValue(QStringLiteral("trend/low"), c.low);
    settings.setValue(QStringLiteral("trend/high"), c.high);
}

// Must run before showMonitor connects the save handlers. Otherwise setting the first box would
// save at once, and the other three, still at their initial values, would overwrite the stored
// ones before they had been read.
void restoreMonitorFilter(TrafficWindow& window)
{
    const QSettings settings = toolSettings();
    window.showBox()->setCurrentIndex(settings.value(QStringLiteral("monitor/show"), 0).toInt());
    window.stationBox()->setValue(settings.value(QStringLiteral("monitor/station"), -1).toInt());
    window.directionBox()->setCurrentIndex(
        settings.value(QStringLiteral("monitor/direction"), 0).toInt());
    window.searchField()->setText(settings.value(QStringLiteral("monitor/search")).toString());
}

void saveMonitorFilter(const TrafficWindow& window)
{
    QSettings settings = toolSettings();
    settings.setValue(QStringLiteral("monitor/show"), window.showBox()->currentIndex());
    settings.setValue(QStringLiteral("monitor/station"), window.stationBox()->value());
    settings.setValue(QStringLiteral("monitor/direction"), window.directionBox()->currentIndex());
    settings.setValue(QStringLiteral("monitor/search"), window.searchField()->text());
}

// The key works only in windows the action has been added to, because of the window context. That
// is why addShortcuts adds the same actions to each tool window: F4 pressed in the trend then
// triggers the one shared recording action.
QAction* action(QObject* parent, const char* text, Qt::Key key)
{
    auto* a = new QAction(utf8(text), parent);
    a->setShortcut(QKeySequence(key));
    a->setShortcutContext(Qt::WindowShortcut);
    return a;
}

} // namespace

// The record picker starts as a copy of m_pickFile, which is already wrapped by countedPicker, so
// m_pickFile has to be declared before m_pickRecordFile in the class: members are initialised in
// the order of declaration, not in the order written here.
WatchTools::WatchTools(frmMain& window, LineTap& tap, Notifier& notifier, SaveFilePicker pickFile,
                       QObject* parent)
    : QObject(parent), m_window(window), m_notifier(notifier),
      m_pickFile(countedPicker(std::move(pickFile))), m_pickRecordFile(m_pickFile),
      m_monitor(std::make_unique<TrafficMonitor>(tap, m_notifier)),
      m_trend(std::make_unique<TrendModel>()),
      m_recorder(std::make_unique<CsvRecorder>(m_notifier)),
      m_lineStats(std::make_unique<health::LineStats>())
{
    m_monitorAction = action(this, watch::texts::kMonitor, Qt::Key_F2);
    m_trendAction = action(this, watch::texts::kTrend, Qt::Key_F3);
    m_recordAction = action(this, watch::texts::kStartRecording, Qt::Key_F4);
    m_healthAction = action(this, health::texts::kMenu, Qt::Key_F9);
    m_aboutAction = new QAction(utf8(watch::texts::kAbout), this);
    connect(m_healthAction, &QAction::triggered, this, &WatchTools::showHealth);
    connect(m_monitorAction, &QAction::triggered, this, &WatchTools::showMonitor);
    connect(m_trendAction, &QAction::triggered, this, &WatchTools::showTrend);
    connect(m_recordAction, &QAction::triggered, this, &WatchTools::toggleRecording);
    connect(m_aboutAction, &QAction::triggered, this, &WatchTools::about);

    // The trend keeps the whole run, whether its window is open or not; recording writes only
    // while it runs. Both take the controller's values from the line's exchanges (see
    // followReplyTimeout), never from the window's fields, which may hold what the operator is
    // typing.
    m_monitor->setFeeding(true);
    // The monitor's 无应答 comes when the request's time is up, as the status line's does: the
    // line time at the port's rate plus the same margin.
    m_monitor->setReplyTimeout([&window](std::span<const std::uint8_t> request) {
        // The rate is read at each call, so a change of the window's rate counts from the next
        // request. This function serves until followReplyTimeout replaces it with the watch's own
        // timeout.
        return monitor::replyTimeoutMs(request, window.CommRate, ReplyWatch::kMarginMs);
    });
    connect(m_recorder.get(), &CsvRecorder::recordingChanged, this, &WatchTools::recordingChanged);
    // 记录方式 as the operator left it last time.
    m_recorder->setOptions(CsvRecorder::savedOptions());
    // The submenu has no parent and belongs to m_recordOptions. The context menus come and go
    // around it, and adding it to one of them does not hand over ownership.
    m_recordOptions.reset(recordOptionsMenu(*m_recorder, nullptr));

    // A pause of the window's 循环 is a mark in the recording and on the trend.
    connect(&window, &frmMain::pollPaused, this, [this](const PollPause& pause) {
        m_trend->addPause(pause);
        m_recorder->addPause(pause);
    });

    installMenu(&window);
    installMenu(window.txtCommand);
    installMenu(window.txtState);
    addShortcuts(&window);
    // Needed for the main window's Close event, on which eventFilter closes the tool windows.
    window.installEventFilter(this);
}

WatchTools::~WatchTools()
{
    // Done first, while the statistics and the file both still exist. A write that fails here
    // still shows a message, so the notifier has to outlive this object.
    writeHealthMinutes(true);
    // A window still open when the program ends keeps its place for the next run too.
    if (m_monitorWindow && m_monitorWindow->isVisible())
        saveToolWindow(*m_monitorWindow, kMonitorWindow);
    if (m_trendWindow && m_trendWindow->isVisible())
        saveToolWindow(*m_trendWindow, kTrendWindow);
    if (m_healthWindow && m_healthWindow->isVisible())
        saveToolWindow(*m_healthWindow, kHealthWindow);
    // The windows go before the monitor, the trend and the statistics they show.
    m_monitorWindow.reset();
    m_trendWindow.reset();
    m_healthWindow.reset();
    // The options menu was built on the recorder, so it goes before the recorder does.
    m_recordOptions.reset();
}

// The monitor keeps a reference to the watch for its timeouts, so the watch must live as long as
// the monitor may ask for one. Call this once for a watch: a second call would connect the
// handlers again, and each verdict would be counted twice and each reading added twice.
void WatchTools::followReplyTimeout(const ReplyWatch& watch)
{
    m_monitor->setReplyTimeout(
        [&watch](std::span<const std::uint8_t> request) { return watch.timeoutMs(request); });
    m_monitor->followReplies(watch);
    connect(&watch, &ReplyWatch::exchanged, this, [this](const Exchange& exchange) {
        const monitor::Verdict& v = exchange.verdict;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Failures and late replies are counted as well, so this comes before the tests below that
        // let only sound replies in time go further.
        m_lineStats->addVerdict(now, v);
        writeHealthMinutes();
        // A failed request is a mark on the trend at the time it went out, which is where its
        // reading is missing; a late reply's second verdict adds none.
        if (!v.sound() && !v.late)
            m_trend->addMark(
                {exchange.sentMs, monitor::findingOf(v), monitor::verdictText(v, v.elapsedMs)});
        // Only a reply that its exchange calls sound and in time is a reading: a late one
        // belongs to a request whose time was up, and may stand for a moment long past.
        if (!exchange.soundInTime())
            return;
        const std::span<const std::uint8_t> reply = byteSpan(exchange.reply);
        // Bytes beyond the expected length are left out, and the length never exceeds what
        // arrived, as first() requires. With 9 bytes expected, a reply of 12 is cut to its first
        // 9, while one of 7 is passed on with all 7.
        const std::size_t length =
            std::min(reply.size(), monitor::expectedReplyLength(byteSpan(exchange.request)));
        // The reading is dated by its first received block, not by the moment this handler runs.
        // Only an exchange without blocks falls back to the present time.
        const qint64 began = exchange.blocks.empty() ? now : exchange.blocks.front().timeMs;
        if (const auto values =
                monitor::registerReplyOf(byteSpan(exchange.request), reply.first(length), began)) {
            m_trend->addReply(*values);
            m_recorder->addReply(*values);
        }
    });
    connect(&watch, &ReplyWatch::stray, this, [this](int bytes, qint64 timeMs) {
        // Stray bytes belong to no exchange, so they reach the statistics and the health file but
        // leave no mark on the trend.
        m_lineStats->addStray(timeMs, std::size_t(bytes));
        writeHealthMinutes();
    });
}

// Opens the file in a local object first, so that a failure leaves a health file already in use
// untouched. Only a successful open replaces it. The caller gets false after the message has been
// shown.
bool WatchTools::startHealthFile(const QString& path)
{
    auto file = std::make_unique<health::HealthFile>();
    if (!file->open(path)) {
        m_notifier.showMessage(utf8(health::texts::kCannotOpen).arg(path, file->errorString()),
                               Notifier::Icon::Warning, utf8(health::texts::kErrorTitle));
        return false;
    }
    m_healthFile = std::move(file);
    // From now on: the minutes before went by unwritten.
    m_healthFile->skipEnded(*m_lineStats);
    return true;
}

// Called after each verdict and stray, and a last time with all set from the destructor. Without a
// health file it does nothing. The first failed write ends the file: later calls find none and
// return, so one fault gives one message rather than one for each exchange.
void WatchTools::writeHealthMinutes(bool all)
{
    if (!m_healthFile || m_healthFile->writeEnded(*m_lineStats, all))
        return;
    // Path and cause are copied before the reset destroys the object that holds them. The reset
    // comes before the message, so that an exchange handled while the message is up finds no file
    // and does not report the failure again.
    const QString path = m_healthFile->path();
    const QString cause = m_healthFile->errorString();
    m_healthFile.reset();
    m_notifier.showMessage(utf8(health::texts::kCannotWrite).arg(path, cause),
                           Notifier::Icon::Warning, utf8(health::texts::kErrorTitle));
}

namespace {

// For example, /dev/ttyUSB0 gives the key stripEcho/%2Fdev%2FttyUSB0, a single entry in the group.
// The encoded text is pure ASCII, so reading it as Latin-1 loses nothing.
QString stripEchoKey(const QString& device)
{
    return kStripEchoGroup + QString::fromLatin1(QUrl::toPercentEncoding(device));
}

} // namespace

// A device for which nothing was ever chosen counts as not stripping.
bool WatchTools::savedStripEcho(const QString& device)
{
    return toolSettings().value(stripEchoKey(device), false).toBool();
}

// Applies the choice saved for the present device at once, without waiting for the health window.
// Call it before that window is first shown, because showHealth enables or disables the box only
// when it builds the window.
void WatchTools::setEchoStripper(std::function<void(bool)> strip, std::function<QString()> device)
{
    m_stripEcho = std::move(strip);
    m_echoDevice = std::move(device);
    if (m_stripEcho)
        m_stripEcho(savedStripEcho(m_echoDevice ? m_echoDevice() : QString()));
}

void WatchTools::apply(const CommandLine& options)
{
    // The limit is set before the log starts, so that it holds from the first line. The cast comes
    // before the multiplication because 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // can hold.
    if (options.logMaxMb)
        m_monitor->setLogMaxBytes(qint64(*options.logMaxMb) * 1024 * 1024);
    if (!options.logFile.isEmpty())
        m_monitor->startLog(options.logFile);
    // Goes straight to the recorder, without the question about an existing file that
    // toggleRecording asks.
    if (!options.recordFile.isEmpty())
        startRecording(options.recordFile);
    if (!options.healthFile.isEmpty())
        startHealthFile(options.healthFile);
    if (options.monitor)
        showMonitor();
    if (options.trend)
        showTrend();
}

void WatchTools::installMenu(QWidget* on)
{
    on->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(on, &QWidget::customContextMenuRequested, this, [this, on](const QPoint& pos) {
        // A scroll area reports the point in its viewport.
        const auto* area = qobject_cast<QAbstractScrollArea*>(on);
        const QPoint global = area ? area->viewport()->mapToGlobal(pos) : on->mapToGlobal(pos);
        // popup() returns while the menu is still showing, so a unique_ptr kept here would destroy
        // it at once. Ownership is released instead, and the menu deletes itself when it closes.
        QMenu* menu = contextMenu(on).release();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    });
}

// A new menu is built for each request, so the enabled states below are those of the moment it
// opens. The actions from the main window and from this object are shared, not owned: they survive
// the menu, and a changed text or state shows in the next one.
std::unique_ptr<QMenu> WatchTools::contextMenu(QWidget* on)
{
    auto menu = std::make_unique<QMenu>(on);
    menu->setObjectName(QStringLiteral("WatchMenu"));
    // The hex fields keep what their own menu offered that the operator needs.
    if (auto* text = qobject_cast<QPlainTextEdit*>(on)) {
        QAction* copy = menu->addAction(utf8(watch::texts::kCopy), text, &QPlainTextEdit::copy);
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(text->textCursor().hasSelection());
        QAction* all =
            menu->addAction(utf8(watch::texts::kSelectAll), text, &QPlainTextEdit::selectAll);
        all->setShortcut(QKeySequence::SelectAll);
        all->setEnabled(!text->document()->isEmpty());
        menu->addSeparator();
    }
    menu->addAction(m_window.singleReadAction);
    menu->addAction(m_window.cycleAction);
    menu->addAction(m_window.stopAction);
    menu->addSeparator();
    menu->addAction(m_monitorAction);
    menu->addAction(m_trendAction);
    menu->addAction(m_recordAction);
    menu->addMenu(m_recordOptions.get());
    menu->addAction(m_healthAction);
    menu->addSeparator();
    for (QAction* extra : m_extraActions)
        menu->addAction(extra);
    if (!m_extraActions.isEmpty())
        menu->addSeparator();
    menu->addAction(m_aboutAction);
    return menu;
}

// The about action is left out because it has no key.
void WatchTools::addShortcuts(QWidget* to)
{
    to->addAction(m_monitorAction);
    to->addAction(m_trendAction);
    to->addAction(m_recordAction);
    to->addAction(m_healthAction);
}

void WatchTools::showMonitor()
{
    if (!m_monitorWindow) {
        m_monitorWindow = std::make_unique<TrafficWindow>(*m_monitor, m_notifier, m_pickFile);
        // An open tool window must not keep the program running once the main window has closed.
        m_monitorWindow->setAttribute(Qt::WA_QuitOnClose, false);
        addShortcuts(m_monitorWindow.get());
        m_monitorWindow->installEventFilter(this);
        restoreMonitorFilter(*m_monitorWindow);
        m_monitorWindow->setFrameSender(m_frameSender);
        TrafficWindow* w = m_monitorWindow.get();
        // Connected only after the filter was restored. The window itself is the context object,
        // so the connections end with it and the raw pointer w is not used after it is gone.
        const auto save = [w] { saveMonitorFilter(*w); };
        connect(w->showBox(), &QComboBox::currentIndexChanged, w, save);
        connect(w->stationBox(), &QSpinBox::valueChanged, w, save);
        connect(w->directionBox(), &QComboBox::currentIndexChanged, w, save);
        connect(w->searchField(), &QLineEdit::textChanged, w, save);
        // Done once, before the first show. Later calls only show the window again, where it was
        // left. The trend window may not exist yet; openToolWindow skips a null pointer.
        openToolWindow(*m_monitorWindow, kMonitorWindow, m_window, {m_trendWindow.get()});
    }
    m_monitorWindow->show();
    m_monitorWindow->raise();
    m_monitorWindow->activateWindow();
}

// The sender is kept even when no monitor window exists, because showMonitor hands it to the
// window it builds later.
void WatchTools::setFrameSender(FrameSender sender)
{
    m_frameSender = std::move(sender);
    if (m_monitorWindow)
        m_monitorWindow->setFrameSender(m_frameSender);
}

void WatchTools::showTrend()
{
    if (!m_trendWindow) {
        m_trendWindow = std::make_unique<TrendWindow>(*m_trend, &m_notifier, m_pickFile);
        m_trendWindow->setAttribute(Qt::WA_QuitOnClose, false);
        addShortcuts(m_trendWindow.get());
        m_trendWindow->installEventFilter(this);
        // Set before choicesChanged is connected, so that restoring the choices does not write
        // them back.
        m_trendWindow->setChoices(savedTrendChoices());
        TrendWindow* w = m_trendWindow.get();
        connect(w, &TrendWindow::choicesChanged, w, [w] { saveTrendChoices(w->choices()); });
        openToolWindow(*m_trendWindow, kTrendWindow, m_window, {m_monitorWindow.get()});
    }
    m_trendWindow->show();
    m_trendWindow->raise();
    m_trendWindow->activateWindow();
}

void WatchTools::showHealth()
{
    if (!m_healthWindow) {
        m_healthWindow = std::make_unique<health::HealthWindow>(*m_lineStats);
        m_healthWindow->setAttribute(Qt::WA_QuitOnClose, false);
        addShortcuts(m_healthWindow.get());
        m_healthWindow->installEventFilter(this);
        health::HealthWindow* w = m_healthWindow.get();
        w->stripEchoBox()->setEnabled(bool(m_stripEcho));
        connect(w, &health::HealthWindow::stripEchoChosen, this, [this](bool on) {
            // The device is asked for at the moment of the click, so the choice is stored under
            // the one in use now, not the one in use when the window was built.
            toolSettings().setValue(stripEchoKey(m_echoDevice ? m_echoDevice() : QString()), on);
            if (m_stripEcho)
                m_stripEcho(on);
        });
        openToolWindow(*m_healthWindow, kHealthWindow, m_window,
                       {m_monitorWindow.get(), m_trendWindow.get()});
    }
    // The device may have changed since the window was last shown: its own choice.
    {
        // With the box's signals blocked, showing the saved state is not taken for a choice by the
        // operator, which would store it and switch the stripper again.
        const QSignalBlocker quiet(m_healthWindow->stripEchoBox());
        m_healthWindow->stripEchoBox()->setChecked(
            savedStripEcho(m_echoDevice ? m_echoDevice() : QString()));
    }
    m_healthWindow->show();
    m_healthWindow->raise();
    m_healthWindow->activateWindow();
}

void WatchTools::toggleRecording()
{
    if (m_recorder->recording()) {
        stopRecording();
        return;
    }
    if (!m_pickRecordFile)
        return;
    // The key also works in the tool windows, so the file dialog opens over whichever window is
    // active, and over the main window when none is.
    QWidget* parent = QApplication::activeWindow() ? QApplication::activeWindow() : &m_window;
    const QString path =
        m_pickRecordFile(parent, utf8(record::texts::kChooseFile), utf8(record::texts::kCsvFilter));
    if (path.isEmpty())
        return; // cancelled
    // Append also serves a new or empty file, where there is nothing to lose. The question comes
    // only for a regular file that already has content.
    LineFile::Mode mode = LineFile::Mode::Append;
    const QFileInfo existing(path);
    if (existing.isFile() && existing.size() > 0) {
        // The answer is the position in the list of buttons: 0 appends, 1 replaces. Anything else,
        // the cancel button at 2 included, leaves without recording, so the cases must follow the
        // order of the texts.
        switch (m_notifier.ask(utf8(record::texts::kExistsQuestion).arg(path),
                               {utf8(record::texts::kAppend), utf8(record::texts::kReplace),
                                utf8(record::texts::kCancel)},
                               utf8(record::texts::kChooseFile))) {
        case 0:
            break;
        case 1:
            mode = LineFile::Mode::Replace;
            break;
        default:
            return;
        }
    }
    startRecording(path, mode);
}

bool WatchTools::startRecording(const QString& path, LineFile::Mode mode)
{
    return m_recorder->start(path, mode);
}

// The pause has to be added before stop(), because the recorder writes only while it runs. The
// trend is not told, as it goes on after the recording ends.
void WatchTools::stopRecording()
{
    // A pause still running is marked as far as it went: the file ends in the gap.
    if (const std::optional<PollPause> pause = m_window.pauseSoFar())
        m_recorder->addPause(*pause);
    m_recorder->stop();
}

// The menu text follows the recorder's signal rather than the key press, so it is also right for a
// recording started from the command line.
void WatchTools::recordingChanged(bool on)
{
    m_recordAction->setText(
        utf8(on ? watch::texts::kStopRecording : watch::texts::kStartRecording));
}

void WatchTools::about()
{
    m_notifier.showMessage(
        utf8(watch::texts::kAboutText).arg(QCoreApplication::applicationVersion()),
        Notifier::Icon::None, utf8(watch::texts::kAboutTitle));
}

bool WatchTools::eventFilter(QObject* watched, QEvent* event)
{
    // The tools close with the main window.
    if (watched == &m_window && event->type() == QEvent::Close) {
        // Closing the main window stops the feed and then closes the tools. Each close() sends a
        // Close event that comes back through this filter with the tool as the watched object, and
        // the part below then saves its place.
        m_monitor->setFeeding(false);
        if (m_monitorWindow)
            m_monitorWindow->close();
        if (m_trendWindow)
            m_trendWindow->close();
        if (m_healthWindow)
            m_healthWindow->close();
    }
    // Their size and place are kept as the operator left them.
    if (event->type() == QEvent::Close) {
        if (m_monitorWindow && watched == m_monitorWindow.get())
            saveToolWindow(*m_monitorWindow, kMonitorWindow);
        if (m_trendWindow && watched == m_trendWindow.get())
            saveToolWindow(*m_trendWindow, kTrendWindow);
        if (m_healthWindow && watched == m_healthWindow.get())
            saveToolWindow(*m_healthWindow, kHealthWindow);
    }
    // The event is passed on, not consumed, so the watched window still handles its own closing.
    return QObject::eventFilter(watched, event);
}
