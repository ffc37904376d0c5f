#include "indicator.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ui {
namespace {

constexpr int kSize = 16;
constexpr QRgb kSquareGrey = qRgb(212, 208, 200);

// A disc 14 pixels across centred in a 16 x 16 square: pixels whose centre lies within 7 of the
// square's centre belong to the disc, the outer one-pixel band of it is the ring, and a 2 x 2
// highlight sits at the upper left of the fill.
QImage disc(QRgb fill, QRgb ring, QRgb highlight, QRgb background)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    image.fill(background);
    const double centre = kSize / 2.0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - centre;
            const double dy = y + 0.5 - centre;
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (distance <= 7.0)
                image.setPixel(x, y, distance > 6.0 ? ring : fill);
        }
    }
    for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x)
            image.setPixel(x, y, highlight);
    return image;
}

} // namespace

QImage redIndicator()
{
    return disc(qRgb(255, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgba(0, 0, 0, 0));
}

QImage yellowIndicator()
{
    return disc(qRgb(250, 238, 2), qRgb(31, 30, 0), qRgb(254, 253, 223), kSquareGrey);
}

QImage greenIndicator()
{
    return disc(qRgb(40, 250, 2), qRgb(86, 162, 2), qRgb(255, 255, 255), kSquareGrey);
}

QImage windowIcon()
{
    // A water drop over a gauge arc: humidity under control.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(224, 224, 224));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    QPainterPath drop;
    drop.moveTo(16, 5);
    drop.cubicTo(22, 13, 25, 17, 25, 20);
    drop.arcTo(QRectF(7, 11, 18, 18), 0, -180);
    drop.cubicTo(7, 17, 10, 13, 16, 5);
    p.setPen(QPen(QColor(0, 70, 160), 1.5));
    p.setBrush(QColor(40, 140, 230));
    p.drawPath(drop);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(11, 18, 3, 4));
    return image;
}

} // namespace ui
