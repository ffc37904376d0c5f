#include "tool_windows.h"

#include "tool_settings.h"

#include <QScreen>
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

void openToolWindow(QWidget& tool, const QString& name, const QWidget& main,
                    const QList<const QWidget*>& others)
{
    const QByteArray saved = toolSettings().value(geometryKey(name)).toByteArray();
    if (!saved.isEmpty() && tool.restoreGeometry(saved))
        return;
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    QList<QRect> taken;
    for (const QWidget* other : others)
        if (other && other->isVisible())
            taken << other->frameGeometry();
    tool.move(placeBeside(main.frameGeometry(), frameSize(tool, main), screen->availableGeometry(),
                          taken));
}

void saveToolWindow(const QWidget& tool, const QString& name)
{
    toolSettings().setValue(geometryKey(name), tool.saveGeometry());
}
