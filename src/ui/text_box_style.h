// The style of the window's text boxes: the platform's own, with the box's panel (its frame and
// base) drawn once for each size and look and copied after that. A field that shows a new value
// every cycle repaints all of itself, and the frame's smoothed rounded outline cost more than the
// value's text; the copy is pixel for pixel what the style draws.
#pragma once

#include <QImage>
#include <QProxyStyle>
#include <QList>

class TextBoxStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

private:
    struct Panel {
        QSize size;
        qreal pixelRatio = 1;
        QStyle::State state;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 palette = 0; // QPalette::cacheKey()
        int lineWidth = 0;
        int midLineWidth = 0;
        int features = 0;
        QImage image;

        bool sameLook(const Panel& other) const;
    };

    // The most recently drawn first; a few sizes and looks are all a window has.
    mutable QList<Panel> m_panels;
};
