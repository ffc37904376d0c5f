// The tools that watch the controller over time, standing beside the main window: the traffic
// monitor (F2), the humidity trend (F3) and recording to a CSV file (F4), reached through a
// context menu on the window's background and on its two hex fields, through the keys, and
// through the command line. They are wired from outside the window: the window gains a context
// menu and three shortcuts, and nothing else about it changes.
#pragma once

#include "modal_boxes.h"
#include "monitor/frame_sender.h"
#include "record/line_file.h"
#include "save_file_picker.h"

#include <QList>
#include <QObject>
#include <functional>
#include <limits>
#include <memory>

class QAction;
class QMenu;
class QWidget;
class CsvRecorder;
class LineTap;
class Notifier;
class TrafficMonitor;
class TrafficWindow;
class TrendModel;
class TrendWindow;
class frmMain;
namespace health {
class HealthFile;
class HealthWindow;
class LineStats;
} // namespace health
struct CommandLine;

class ReplyWatch;

class WatchTools : public QObject {
    Q_OBJECT
public:
    WatchTools(frmMain& window, LineTap& tap, Notifier& notifier,
               SaveFilePicker pickFile = fileDialogPicker(), QObject* parent = nullptr);
    ~WatchTools() override;

    // --monitor, --trend, --record FILE, --log FILE; failures give boxes.
    void apply(const CommandLine& options);

    void showMonitor();
    void showTrend();
    void showHealth();
    // F4: asks for a file (and, when it holds rows already, whether to append to them or
    // replace them) and starts, or stops.
    void toggleRecording();
    bool startRecording(const QString& path, LineFile::Mode mode = LineFile::Mode::Append);
    // The file dialog for recording, when it is not the one given for saving: recording asks its
    // own question about an existing file, so its dialog must not ask whether to replace it.
    void setRecordFilePicker(SaveFilePicker pick)
    {
        m_pickRecordFile = countedPicker(std::move(pick));
    }
    void stopRecording();
    void about();

    // The monitor's 无应答 then comes when the status line's does: at its reply timeout, fixed
    // or told from the line time. The line's statistics, the trend's marks of failed requests,
    // the trend's readings and the recording's rows all follow the same exchanges.
    void followReplyTimeout(const ReplyWatch& watch);

    // How the port strips an echoing adapter's copy of each request, and which device the port
    // talks to now. The choice is kept between runs for each device (an adapter that hears
    // itself is one device; a clean one beside it is not stripped): the current device's is
    // applied at once, and the line window's box shows and changes it.
    void setEchoStripper(std::function<void(bool)> strip, std::function<QString()> device = {});
    // The choice kept for a device; false until one was made for it.
    static bool savedStripEcho(const QString& device = {});
    // --health FILE: a row per minute of the line's figures as each minute ends; a box when
    // the file cannot be written.
    bool startHealthFile(const QString& path);

    // Who sends the monitor's frames typed by hand (the monitor's field is disabled without).
    void setFrameSender(FrameSender sender);

    // Adds an entry of another tool to the context menu, before "关于".
    void addMenuAction(QAction* action) { m_extraActions << action; }

    // The menu that a right click on `on` opens; the caller owns it.
    std::unique_ptr<QMenu> contextMenu(QWidget* on);

    QAction* monitorAction() const { return m_monitorAction; }
    QAction* trendAction() const { return m_trendAction; }
    QAction* recordAction() const { return m_recordAction; }
    QAction* aboutAction() const { return m_aboutAction; }
    QAction* healthAction() const { return m_healthAction; }
    QMenu* recordOptions() const { return m_recordOptions.get(); }

    TrafficMonitor& monitor() { return *m_monitor; }
    TrendModel& trend() { return *m_trend; }
    CsvRecorder& recorder() { return *m_recorder; }
    TrafficWindow* monitorWindow() const { return m_monitorWindow.get(); }
    TrendWindow* trendWindow() const { return m_trendWindow.get(); }
    health::LineStats& lineStats() { return *m_lineStats; }
    health::HealthWindow* healthWindow() const { return m_healthWindow.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installMenu(QWidget* on);
    void addShortcuts(QWidget* to);
    void recordingChanged(bool on);
    // Writes the minutes that have ended since the last written (with `all`, the one still
    // filling too) to the health file.
    void writeHealthMinutes(bool all = false);

    frmMain& m_window;
    // Every box and file dialog of the tools counts as open while it is, as the window's own.
    CountingNotifier m_notifier;
    SaveFilePicker m_pickFile;
    SaveFilePicker m_pickRecordFile;
    std::unique_ptr<TrafficMonitor> m_monitor;
    std::unique_ptr<TrendModel> m_trend;
    std::unique_ptr<CsvRecorder> m_recorder;
    std::unique_ptr<TrafficWindow> m_monitorWindow;
    std::unique_ptr<TrendWindow> m_trendWindow;
    std::unique_ptr<health::LineStats> m_lineStats;
    std::unique_ptr<health::HealthWindow> m_healthWindow;
    FrameSender m_frameSender;
    std::function<void(bool)> m_stripEcho;
    std::function<QString()> m_echoDevice;
    std::unique_ptr<health::HealthFile> m_healthFile;
    QAction* m_monitorAction;
    QAction* m_trendAction;
    QAction* m_recordAction;
    QAction* m_aboutAction;
    QAction* m_healthAction;
    // Not a child of the window, whose list of widgets stays as it was.
    std::unique_ptr<QMenu> m_recordOptions;
    QList<QAction*> m_extraActions;
};
