// Where the tool windows (traffic monitor, trend) open: beside the main window where the screen
// allows, so that they do not hide the fields they are watching; once the operator has moved or
// resized one, at that place and size again in the next run.
#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>

class QWidget;

// The top-left corner for a tool window whose frame is `tool` big, beside the main window's
// frame `main` within the screen's `available` area, covering neither it nor the `taken` frames
// (the other tool window): to its right, else to its left, level with its top or its bottom;
// else below or above a taken frame; else below or above the main window. When all of those are
// taken it goes beside the window over the other tool, and where there is no room beside the
// window at all, on the side with more room, kept on the screen as far as it fits.
QPoint placeBeside(const QRect& main, const QSize& tool, const QRect& available,
                   const QList<QRect>& taken = {});

// Where a tool window `tool` big (at least `least`) and the main window stand when the tool opens:
// beside the main window where it stands, as placeBeside says, when that covers neither; else the
// main window moves sideways as little as it must (kept on the screen, off the `taken` frames) to
// make room for the tool beside it; on a screen too narrow for both side by side, the main window
// goes to the nearer edge and the tool takes the width left beside it, down to `least`. Only when
// even that leaves too little does the tool stand where placeBeside puts it, over the window.
struct ToolPlace {
    QRect tool;  // the tool's frame
    QPoint main; // the main window frame's top-left corner
};
ToolPlace placeTool(const QRect& main, const QSize& tool, const QSize& least,
                    const QRect& available, const QList<QRect>& taken = {});

// Restores the size and place saved under `name`; without one, or when that place would cover
// `main`, places `tool` beside `main` as placeTool says (moving `main` when it must).
void openToolWindow(QWidget& tool, const QString& name, QWidget& main,
                    const QList<const QWidget*>& others = {});
// Places `tool` beside `main` as placeTool says, clear of every other tool window shown.
void placeToolWindow(QWidget& tool, QWidget& main);
// A dialog (a modal one included) about to open over `parent`: when that is the main window, it
// opens beside it as a tool window does, rather than centred over the fields it is about. Over
// any other window it is left where the toolkit puts it. Call before each show or exec.
void placeDialog(QWidget& dialog, QWidget* parent);
// Saves the size and place of `tool` under `name`, for the next run.
void saveToolWindow(const QWidget& tool, const QString& name);

// Where this run's main window opens, `frame` big, when other runs of the tool show theirs at
// `others`: centred in `available` when that covers none of them; else beside one of them (right,
// left, below, above); else cascaded from the centre, so that no window opens exactly over another.
QPoint placeMainWindow(const QSize& frame, const QRect& available, const QList<QRect>& others);

// This run's place among the runs of the tool on this desktop: a numbered slot held by a lock file
// for as long as the run lasts, and where each run's main window last stood (kept in the settings
// as it moves), so that a second run can open beside the first.
class WindowSlot : public QObject {
public:
    static constexpr int kSlots = 16;
    explicit WindowSlot(QWidget& window);
    ~WindowSlot() override;
    // -1 when every slot is held (or the lock folder cannot be written).
    int number() const { return m_number; }
    // The frames of the other runs' main windows.
    QList<QRect> others() const;
    // Centres the window, or places it beside the others' as placeMainWindow says.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();

    QWidget& m_window;
    std::unique_ptr<QLockFile> m_lock;
    int m_number = -1;
    QList<int> m_held; // the slots of the other runs
    QTimer m_save;
};
