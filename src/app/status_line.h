// The status line below the window's controls: the port and why it is not open, the verdict on
// the last request (from the same judging of the line as the traffic monitor), how many requests
// went unanswered or were refused since the port was opened, and whether recording runs. The
// window grows by its height; turned off (context menu "状态栏", kept between runs), the window
// is exactly as before. It only looks on: the window's controls and behaviour are unchanged.
#pragma once

#include "monitor/reply_watch.h"
#include "serial/qt_serial_port_control.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QMenu;
class CsvRecorder;
class frmMain;

class StatusLine : public QWidget {
    Q_OBJECT
public:
    // recorder may be null (no recording to show).
    StatusLine(frmMain& window, QtSerialPortControl& port, CsvRecorder* recorder);

    // The check item "状态栏" for the window's context menu.
    QAction* toggleAction() const { return m_toggle; }
    void setShown(bool shown);

    ReplyWatch& replies() { return m_watch; }

    // A note that stands in place of the verdict while it is set, e.g. while another tool has
    // paused the window's polling; an empty note gives the verdict back.
    void setNote(const QString& note);

    // The texts as shown, and the colour of the verdict, for whoever reads them back.
    QString portText() const;
    QString verdictText() const;
    QString countsText() const;
    QString recordingText() const;
    QColor portColour() const;
    QColor verdictColour() const;
    // The verdict as drawn: ended with "…" where it does not fit beside the other parts.
    QString verdictDrawn() const { return m_drawn[VerdictPart]; }
    // The port and the recording as drawn: the device path, then the file name, shortened in
    // the middle so that the verdict keeps its room.
    QString portDrawn() const { return m_drawn[PortPart]; }
    QString recordingDrawn() const { return m_drawn[RecordingPart]; }
    // The whole line, as its tooltip shows it.
    QString fullText() const;

    // A failure stays this long over the good replies that follow it (unless the next write
    // goes out first), so that the operator can read it.
    static constexpr int kHoldMs = 10000;
    // A confirmed write stays this long over the reads that follow it (unless the next write
    // goes out first): at 50 ms cycling it would otherwise be gone before it is read.
    static constexpr int kWriteHoldMs = 4000;

    // The timeout choices of the status line's context menu, in milliseconds.
    static constexpr int kTimeoutChoices[] = {200, 500, 1000, 2000, 5000};
    // The network allowance choices of the same menu, in milliseconds: what a device server or
    // gateway may add to a reply's time on its way through the network.
    static constexpr int kNetworkChoices[] = {0, 100, 200, 500, 1000};

    // The network allowance a port on the network adds to the line time rule (kept between
    // runs when chosen in the menu); a serial port adds none.
    void setNetworkAllowanceMs(int ms);
    int networkAllowanceMs() const { return m_networkMs; }

    // Why the port is not open, in the status line's words.
    static QString faultText(QtSerialPortControl::Fault fault);

    // The status line's context menu, as a right click shows it.
    std::unique_ptr<QMenu> contextMenu();

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The line's four parts, left to right; the verdict takes the room the others leave.
    enum Part { PortPart, VerdictPart, CountsPart, RecordingPart, kParts };
    struct Shown {
        QString text;
        QColor colour;
        int width = 0; // measured when the text changes; the verdict's is never needed
    };
    // One painted widget rather than labels in a layout: a new verdict every reply then costs
    // the drawing of that text only, not a new layout of the line.
    void setPart(Part part, const QString& text, QRgb colour);
    // Places the parts and shortens what does not fit, the verdict last.
    void layoutParts();

    void showPort();
    void showVerdict();
    // The latest exchange changed: a request went out or its verdict came.
    void onChanged();
    void onJudged(const QByteArray& request, const monitor::Verdict& verdict);
    // The window's own verdict is forgotten: the port closed, failed to open, or opened anew.
    void forgetVerdict();
    void markRowFailed(const QByteArray& request, const QString& text);
    static QString textOf(const monitor::Verdict& verdict);
    void showCounts();
    void showRecording();

    frmMain& m_window;
    QtSerialPortControl& m_port;
    CsvRecorder* m_recorder;
    ReplyWatch& m_watch; // the port's own
    QAction* m_toggle;
    std::array<Shown, kParts> m_shown;
    std::array<QString, kParts> m_drawn;
    std::array<QRect, kParts> m_rects;
    bool m_wasOpen = false;
    bool m_lost = false; // the port went away while open
    // The window's own last request and its verdict, as shown: a sequence's tries (the rack, a
    // search, a parameter set) speak in their own windows and leave it alone, and a port that
    // closes takes it along.
    QByteArray m_request;
    monitor::Verdict m_verdict;
    // The latest exchange looked at, and whether it is another master's (a sequence held the
    // line when it went out) or from before the port was last opened.
    quint64 m_latest = 0;
    bool m_latestForeign = false;
    quint64 m_openedAfter = 0; // the latest exchange when the port was last opened
    // The last failure or confirmed write, held over the verdicts after it for a while.
    struct Held {
        QString text;
        qint64 sinceMs = 0; // when it came
        int holdMs = 0;
        QRgb colour = 0;
        quint64 exchange = 0; // whose verdict it is
    };
    std::optional<Held> m_held;
    QTimer m_holdEnds;
    // "等待应答…" shows only once a wait is longer than the request and its reply take on the
    // line: while cycling, the line would otherwise flicker between it and the reply's verdict
    // every cycle.
    QTimer m_showWaiting;
    QString m_note;
    int m_networkMs;
    std::optional<std::pair<int, int>> m_countsShown; // unanswered and refused, as shown
};
