#include "caption_frame.h"

#include <QPainter>

CaptionFrame::CaptionFrame(const QString& title, QWidget* parent) : QWidget(parent), m_title(title)
{
    setAutoFillBackground(true);
}

void CaptionFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics metrics = fontMetrics();
    const int lineY = metrics.height() / 2;

    // An etched rectangle: a dark line with a light one beside it.
    const QRect box = rect().adjusted(0, lineY, -1, -1);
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
