#include "caption_frame.h"

#include <QPaintEvent>
#include <QPainter>

CaptionFrame::CaptionFrame(const QString& title, QWidget* parent) : QWidget(parent), m_title(title)
{
    setAutoFillBackground(true);
}

void CaptionFrame::paintEvent(QPaintEvent* event)
{
    const QFontMetrics metrics = fontMetrics();
    const int lineY = metrics.height() / 2;
    const QRect box = rect().adjusted(0, lineY, -1, -1);
    // Only the border and the caption are drawn here. A field inside that repaints (every reply
    // does) needs neither: the background is filled for it already.
    const QRect dirty = event->rect();
    if (box.adjusted(2, 2, -2, -2).contains(dirty) && dirty.top() >= metrics.height())
        return;

    // An etched rectangle: a dark line with a light one beside it.
    QPainter p(this);
    p.setPen(palette().color(QPalette::Window).darker(140));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.drawRect(box.adjusted(1, 1, 0, 0));

    // The caption interrupts the top line.
    const int textWidth = metrics.horizontalAdvance(m_title);
    const QRect captionRect(6, 0, textWidth + 4, metrics.height());
    p.fillRect(captionRect, palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(captionRect, Qt::AlignCenter, m_title);
}
