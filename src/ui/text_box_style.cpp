/*
 * Draws a line edit's panel once into an image and copies it for later boxes of the same look.
 * drawPrimitive() hands what it cannot copy to the proxied style; otherwise it looks in m_panels,
 * renders on a miss and copies the front entry. The list changes during const drawing and is
 * ordered by last use.
 */
#include "text_box_style.h"

#include <QPainter>
#include <QStyleOption>

namespace {

constexpr qsizetype kPanelsKept = 16;

} // namespace

bool TextBoxStyle::Panel::sameLook(const Panel& other) const
{
    // The image is left out: it is the result, not part of the key.
    return size == other.size && pixelRatio == other.pixelRatio && state == other.state &&
           direction == other.direction && palette == other.palette &&
           lineWidth == other.lineWidth && midLineWidth == other.midLineWidth &&
           features == other.features;
}

void TextBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const
{
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // Only where a copy lands on the same pixels the style's drawing would: no scaling or
    // rotation, drawn over what is there.
    if (element != PE_PanelLineEdit || !frame || option->rect.isEmpty() ||
        painter->transform().type() > QTransform::TxTranslate ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter->opacity() != 1.0 || !painter->device()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    Panel wanted;
    // Position is not part of the key, so equal boxes in different places share an image.
    wanted.size = option->rect.size();
    wanted.pixelRatio = painter->device()->devicePixelRatio();
    wanted.state = option->state;
    wanted.direction = option->direction;
    wanted.palette = option->palette.cacheKey();
    wanted.lineWidth = frame->lineWidth;
    wanted.midLineWidth = frame->midLineWidth;
    wanted.features = int(frame->features);

    qsizetype found = -1;
    for (qsizetype i = 0; i < m_panels.size() && found < 0; ++i)
        if (m_panels[i].sameLook(wanted))
            found = i;
    if (found < 0) {
        // Drawn by the style on a clear image of the box's size; copied over the background
        // as the style would have drawn over it.
        wanted.image = QImage((QSizeF(wanted.size) * wanted.pixelRatio).toSize(),
                              QImage::Format_ARGB32_Premultiplied);
        // Lets the style draw in logical units: at ratio 1.5 a 100 by 20 box fills 150 by 30
        // pixels.
        wanted.image.setDevicePixelRatio(wanted.pixelRatio);
        wanted.image.fill(Qt::transparent);
        QStyleOptionFrame atOrigin = *frame;
        atOrigin.rect.moveTopLeft(QPoint(0, 0));
        QPainter onImage(&wanted.image);
        QProxyStyle::drawPrimitive(element, &atOrigin, &onImage, widget);
        // The painter must let go of the image before it moves into the list.
        onImage.end();
        m_panels.prepend(std::move(wanted));
        // The last entry is the one unused for longest.
        if (m_panels.size() > kPanelsKept)
            m_panels.removeLast();
    } else if (found > 0) {
        m_panels.move(found, 0);
    }
    // A miss, a move or a hit at index 0 all leave the wanted panel in front.
    painter->drawImage(option->rect.topLeft(), m_panels.front().image);
}
