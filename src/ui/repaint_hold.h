// Holds back a window's repaint while a request's reply is on its way, so that what the request
// changes (the dump cleared, the cycle count, the yellow light) and what its reply changes (the
// dump, the fields, the event count, the green light, the status line) reach the screen in one
// pass: one repaint and one flush to the display per cycle instead of two. A reply that is late
// does not keep the window still: at the bound the request's state is drawn as it stands.
#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

class RepaintHold : public QObject {
    Q_OBJECT
public:
    explicit RepaintHold(QWidget& window);

    // Holds the window's repaint until release(), for at most boundMs and never longer than a
    // tenth of a second: what the operator types meanwhile shows no later than that. A hold
    // asked for while one runs keeps the first one's bound, so that a line that never answers
    // still sees its window drawn at that pace.
    void hold(int boundMs);
    // Draws whatever changed since the hold began, in one pass of the event loop.
    void release();
    bool holding() const { return m_holding; }

signals:
    // The window paints now, in this pass: what is asked to be drawn meanwhile is drawn with it.
    void aboutToPaint();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    QTimer m_bound;
    bool m_holding = false;
    bool m_requested = false; // Qt asked for a repaint while held
};
