// The traffic monitor's engine: listens to the line tap while its window is open or a log is
// being written, judges the bytes and feeds the table and the log. The tap's signals arrive in
// the middle of the window's own handlers, so they only queue the bytes; the judging, the table
// and the file are brought up to date in batches from the event loop. A batch goes in right
// after a reply has come, when the window has the longest wait before its next request, so
// that drawing the table never holds up the window when a reply is due.
#pragma once

#include "line_judge.h"
#include "traffic_log.h"
#include "traffic_model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

class LineTap;
class Notifier;

class TrafficMonitor : public QObject {
    Q_OBJECT
public:
    // Four times a second is as fast as anyone reads, and keeps the view's painting cheap.
    static constexpr int kBatchMs = 250;
    // With nothing coming back, rows still go in after this long.
    static constexpr int kLatestMs = 2 * kBatchMs;

    TrafficMonitor(LineTap& tap, Notifier& notifier, int maxRows = TrafficModel::kMaxRows,
                   QObject* parent = nullptr);
    ~TrafficMonitor() override;

    TrafficModel& model() { return m_model; }

    // Rows are taken while the monitor shows (or a log is written).
    void setShowing(bool showing);
    bool showing() const { return m_showing; }

    // Starts writing every row to the file; a file that cannot be opened gives a box.
    bool startLog(const QString& path);
    bool logging() const { return m_log.isOpen(); }
    QString logPath() const { return m_log.path(); }

    // Paused, the table takes no rows; the judging and the log go on.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    // Judges what has been queued and brings the table and the log up to date now.
    void processPending();

signals:
    void pausedChanged(bool paused);
    void loggingChanged(bool logging);

private:
    struct Event {
        monitor::Direction direction;
        QByteArray bytes;
        qint64 timeMs;
    };

    void queue(monitor::Direction direction, const QByteArray& bytes, qint64 timeMs);
    void take(const monitor::Step& step);
    void updateListening();
    void logFailed();

    LineTap& m_tap;
    Notifier& m_notifier;
    TrafficModel m_model;
    TrafficLog m_log;
    monitor::LineJudge m_judge;
    std::vector<Event> m_queue;
    std::vector<monitor::Row> m_batch;
    QTimer m_timer;
    QElapsedTimer m_sinceBatch;
    bool m_batchQueued = false;
    bool m_showing = false;
    bool m_paused = false;
    bool m_listening = false;
};
