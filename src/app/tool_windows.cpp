#include "tool_windows.h"

#include "frm_main.h"
#include "tool_settings.h"

#include "platform/program_start.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// Between the main window's frame and the tool's: enough that the two edges read as two windows.
constexpr int kGap = 8;

QString geometryKey(const QString& name)
{
    return QStringLiteral("windows/%1").arg(name);
}

// The window's frame, or its size plus the main window's frame margins before it has been shown
// (the window manager adds the frame only then).
QSize frameSize(const QWidget& tool, const QWidget& main)
{
    if (tool.isVisible())
        return tool.frameGeometry().size();
    return tool.size() + (main.frameGeometry().size() - main.geometry().size());
}

} // namespace

QPoint placeBeside(const QRect& main, const QSize& tool, const QRect& available,
                   const QList<QRect>& taken)
{
    const int right = main.right() + 1 + kGap;
    const int left = main.left() - kGap - tool.width();
    const int top = main.top();
    const int bottom = main.bottom() + 1 - tool.height();
    // Beside the window first; then next to the other tool (below or above it), so that the two
    // tools stand together; then below or above the window.
    QList<QPoint> candidates{QPoint(right, top), QPoint(left, top), QPoint(right, bottom),
                             QPoint(left, bottom)};
    for (const QRect& other : taken)
        candidates << QPoint(other.left(), other.bottom() + 1 + kGap)
                   << QPoint(other.left(), other.top() - kGap - tool.height());
    candidates << QPoint(main.left(), main.bottom() + 1 + kGap)
               << QPoint(main.left(), main.top() - kGap - tool.height());
    auto fits = [&](const QPoint& at) { return available.contains(QRect(at, tool)); };
    auto free = [&](const QPoint& at) {
        if (QRect(at, tool).intersects(main))
            return false;
        for (const QRect& other : taken)
            if (other.intersects(QRect(at, tool)))
                return false;
        return true;
    };
    for (const QPoint& at : candidates)
        if (fits(at) && free(at))
            return at;
    // All taken: beside the window still, over the other tool rather than over the window.
    for (const QPoint& at : {candidates[0], candidates[1], candidates[2], candidates[3]})
        if (fits(at))
            return at;

    // No room beside it: on the side with more room, kept on the screen where it fits, so that
    // as little of the main window as possible is covered.
    const int roomRight = available.right() - main.right();
    const int roomLeft = main.left() - available.left();
    int x = roomRight >= roomLeft ? right : left;
    x = std::max(available.left(), std::min(x, available.right() + 1 - tool.width()));
    int y = std::max(available.top(), std::min(top, available.bottom() + 1 - tool.height()));
    return {x, y};
}

ToolPlace placeTool(const QRect& main, const QSize& tool, const QSize& least,
                    const QRect& available, const QList<QRect>& taken)
{
    const QPoint at = placeBeside(main, tool, available, taken);
    const QRect where(at, tool);
    if (available.contains(where) && !where.intersects(main))
        return {where, main.topLeft()};

    // No room where the window stands: it makes room. Sideways only, so that its top stays where
    // the operator's eye left it; as little as it must, so that it still stands near the centre
    // (on a tie, to the left: the tool then reads on its right, as a page does).
    const QSize size(std::min(tool.width(), available.width() - main.width() - kGap),
                     std::min(tool.height(), available.height()));
    if (size.width() < least.width() || size.height() < least.height())
        return {where, main.topLeft()};
    const int leftmost = available.left();
    const int rightmost = available.right() + 1 - main.width();
    QList<int> xs{
        std::clamp(available.right() + 1 - size.width() - kGap - main.width(), leftmost, rightmost),
        std::clamp(available.left() + size.width() + kGap, leftmost, rightmost)};
    std::stable_sort(xs.begin(), xs.end(), [&](int a, int b) {
        return std::abs(a - main.left()) < std::abs(b - main.left());
    });
    for (int x : xs) {
        const QRect moved(QPoint(x, main.top()), main.size());
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const QRect& other) { return other.intersects(moved); }))
            continue;
        const QRect beside(placeBeside(moved, size, available, taken), size);
        if (available.contains(beside) && !beside.intersects(moved))
            return {beside, moved.topLeft()};
    }
    return {where, main.topLeft()};
}

namespace {

void place(QWidget& tool, QWidget& main, const QList<QRect>& taken)
{
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    const QSize frame = frameSize(tool, main);
    const QSize margins = frame - tool.size();
    const QSize least = tool.minimumSizeHint().expandedTo(tool.minimumSize()) + margins;
    const ToolPlace p =
        placeTool(main.frameGeometry(), frame, least, screen->availableGeometry(), taken);
    if (p.main != main.frameGeometry().topLeft())
        main.move(p.main);
    if (p.tool.size() != frame)
        tool.resize(p.tool.size() - margins);
    tool.move(p.tool.topLeft());
}

} // namespace

void openToolWindow(QWidget& tool, const QString& name, QWidget& main,
                    const QList<const QWidget*>& others)
{
    const QByteArray saved = toolSettings().value(geometryKey(name)).toByteArray();
    const bool restored = !saved.isEmpty() && tool.restoreGeometry(saved);
    // The place kept stands unless the main window now stands there (it opens centred, and a
    // second run beside the first): then the tool keeps its size and goes beside it again.
    if (restored && !tool.geometry().intersects(main.frameGeometry()))
        return;
    QList<QRect> taken;
    for (const QWidget* other : others)
        if (other && other->isVisible())
            taken << other->frameGeometry();
    place(tool, main, taken);
}

void placeToolWindow(QWidget& tool, QWidget& main)
{
    QList<QRect> taken;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != &tool && other != &main && other->isVisible() &&
            (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog))
            taken << other->frameGeometry();
    place(tool, main, taken);
}

void placeDialog(QWidget& dialog, QWidget* parent)
{
    QWidget* main = parent ? parent->window() : nullptr;
    if (!qobject_cast<frmMain*>(main) || dialog.isVisible())
        return;
    // Placed at the size it will show at: the one its layout asks for, unless it chose its own.
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    placeToolWindow(dialog, *main);
}

void saveToolWindow(const QWidget& tool, const QString& name)
{
    toolSettings().setValue(geometryKey(name), tool.saveGeometry());
}

QPoint placeMainWindow(const QSize& frame, const QRect& available, const QList<QRect>& others)
{
    const QPoint centre =
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frame, available).topLeft();
    auto fits = [&](const QPoint& at) { return available.contains(QRect(at, frame)); };
    auto free = [&](const QPoint& at) {
        for (const QRect& other : others)
            if (other.intersects(QRect(at, frame)))
                return false;
        return true;
    };
    QList<QPoint> candidates{centre};
    for (const QRect& other : others)
        candidates << QPoint(other.right() + 1 + kGap, other.top())
                   << QPoint(other.left() - kGap - frame.width(), other.top())
                   << QPoint(other.left(), other.bottom() + 1 + kGap)
                   << QPoint(other.left(), other.top() - kGap - frame.height());
    for (const QPoint& at : candidates)
        if (fits(at) && free(at))
            return at;
    // No free place: down and to the right of the centre, one step for each window already
    // there, so that the title bars of all of them show.
    constexpr int kStep = 32;
    for (int step = 1; step <= others.size() + 1; ++step) {
        const QPoint at = centre + QPoint(step * kStep, step * kStep);
        const bool onSomeone = std::any_of(others.begin(), others.end(),
                                           [&](const QRect& o) { return o.topLeft() == at; });
        if (!onSomeone) {
            const int x =
                std::max(available.left(), std::min(at.x(), available.right() + 1 - frame.width()));
            const int y = std::max(available.top(),
                                   std::min(at.y(), available.bottom() + 1 - frame.height()));
            return {x, y};
        }
    }
    return centre;
}

namespace {

QString slotKey(int number)
{
    return QStringLiteral("windows/main%1").arg(number);
}

} // namespace

WindowSlot::WindowSlot(QWidget& window) : m_window(window)
{
    const QString folder = platform::lockFolder();
    for (int i = 0; i < kSlots && !folder.isEmpty(); ++i) {
        auto lock = std::make_unique<QLockFile>(
            QDir(folder).filePath(QStringLiteral("qx39m06-window-%1.lock").arg(i)));
        lock->setStaleLockTime(0); // held while its run lives, however long
        if (m_number < 0 && lock->tryLock(0)) {
            m_number = i;
            m_lock = std::move(lock);
        } else if (lock->error() == QLockFile::LockFailedError) {
            m_held << i;
        }
    }
    m_save.setSingleShot(true);
    m_save.setInterval(300);
    connect(&m_save, &QTimer::timeout, this, &WindowSlot::saveFrame);
    if (m_number >= 0)
        window.installEventFilter(this);
}

WindowSlot::~WindowSlot()
{
    if (m_number >= 0)
        toolSettings().remove(slotKey(m_number));
}

QList<QRect> WindowSlot::others() const
{
    QList<QRect> frames;
    const QSettings settings = toolSettings();
    for (int i : m_held) {
        const QRect frame = settings.value(slotKey(i)).toRect();
        if (frame.isValid())
            frames << frame;
    }
    return frames;
}

void WindowSlot::place()
{
    const QScreen* screen = m_window.screen();
    if (!screen)
        return;
    const QList<QRect> frames = others();
    if (frames.isEmpty())
        return; // the only run: centred, as it always opens
    // Before it shows, the window has no frame yet; another run's frame is as big as this one's
    // will be.
    QSize frame = m_window.frameGeometry().size();
    for (const QRect& other : frames)
        frame = frame.expandedTo(other.size());
    m_window.move(placeMainWindow(frame, screen->availableGeometry(), frames));
}

bool WindowSlot::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                 event->type() == QEvent::Show))
        m_save.start();
    return QObject::eventFilter(watched, event);
}

void WindowSlot::saveFrame()
{
    if (m_window.isVisible())
        toolSettings().setValue(slotKey(m_number), m_window.frameGeometry());
}
