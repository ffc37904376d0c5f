// The three pictures of the link indicator and the window icon, drawn in code at 16 x 16 (the
// icon at 32 x 32) so that no image files need to ship.
#pragma once

#include <QImage>

namespace ui {

QImage redIndicator();    // red disc, black ring, white highlight, transparent outside
QImage yellowIndicator(); // yellow disc, dark ring, pale highlight, on grey
QImage greenIndicator();  // green disc, darker green ring, white highlight, on grey
QImage windowIcon();

} // namespace ui
