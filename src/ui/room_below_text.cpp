#include "room_below_text.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>

namespace ui {

int overhangBelowText(const QLabel& label)
{
    const QFontMetrics metrics(label.font());
    int below = 0;
    for (QChar c : {QLatin1Char('_'), QLatin1Char('g'), QLatin1Char('j'), QLatin1Char('y')}) {
        const QRect glyph = metrics.boundingRect(c);
        below = std::max(below, glyph.y() + glyph.height() - metrics.descent());
    }
    return below > 0 ? below + 1 : 0;
}

bool RoomBelowText::eventFilter(QObject* watched, QEvent* event)
{
    // Cheap for every other event: one comparison.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || dialog->property("qx39m06RoomBelowText").toBool())
        return false;
    dialog->setProperty("qx39m06RoomBelowText", true);
    // Before the dialog's own show handler, which sizes a message box to its labels.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull())
            continue; // a message box's icon
        const int below = overhangBelowText(*label);
        if (below > 0) {
            // A selectable label lays its text out as a document and clips the drawing to the
            // document's lines, margins or not; a message box's text is still copied whole with
            // Ctrl+C, as the box offers it.
            if (label->textFormat() != Qt::RichText)
                label->setTextInteractionFlags(Qt::NoTextInteraction);
            const QMargins m = label->contentsMargins();
            label->setContentsMargins(m.left(), m.top(), m.right(), m.bottom() + below);
        }
    }
    return false;
}

} // namespace ui
