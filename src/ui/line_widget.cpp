/*
 * Draws a straight line inside a widget sized to its two ends.
 */
#include "line_widget.h"

#include <QPainter>

LineWidget::LineWidget(QPoint from, QPoint to, QWidget* parent)
    : QWidget(parent), m_from(from), m_to(to)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect box = QRect(from, to).normalized();
    setGeometry(box.x(), box.y(), std::max(box.width(), 1), std::max(box.height(), 1));
}

void LineWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    // The ends are kept in the parent's coordinates; subtracting pos() makes them local to this
    // widget.
    painter.drawLine(m_from - pos(), m_to - pos());
}
