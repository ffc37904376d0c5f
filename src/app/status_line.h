// The status line below the window's controls: the port and why it is not open, the verdict on
// the last request (from the same judging of the line as the traffic monitor), how many requests
// went unanswered or were refused since the port was opened, and whether recording runs. The
// window grows by its height; turned off (context menu "状态栏", kept between runs), the window
// is exactly as before. It only looks on: the window's controls and behaviour are unchanged.
#pragma once

#include "monitor/reply_watch.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

class QAction;
class CsvRecorder;
class QtSerialPortControl;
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

    // The timeout choices of the status line's context menu, in milliseconds.
    static constexpr int kTimeoutChoices[] = {200, 500, 1000, 2000, 5000};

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
    void onJudged(const QByteArray& request, const monitor::Verdict& verdict);
    void markRowFailed(const QByteArray& request, const QString& text);
    static QString textOf(const monitor::Verdict& verdict);
    void showCounts();
    void showRecording();

    frmMain& m_window;
    QtSerialPortControl& m_port;
    CsvRecorder* m_recorder;
    ReplyWatch m_watch;
    QAction* m_toggle;
    std::array<Shown, kParts> m_shown;
    std::array<QString, kParts> m_drawn;
    std::array<QRect, kParts> m_rects;
    bool m_wasOpen = false;
    bool m_lost = false; // the port went away while open
    // The last failure, held over the good verdicts after it for a while.
    struct Held {
        QString text;
        qint64 sinceMs = 0; // when it came
    };
    std::optional<Held> m_held;
    // "等待应答…" shows only once a wait is longer than the request and its reply take on the
    // line: while cycling, the line would otherwise flicker between it and the reply's verdict
    // every cycle.
    QTimer m_showWaiting;
    QString m_note;
};
