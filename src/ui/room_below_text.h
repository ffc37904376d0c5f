// AR PL UMing, the window's font, draws an underscore a pixel below the descent it reports, which
// is where a label's line box ends: on a label's last line the underscore was cut off, and
// "QX39M06_COM1" read as "QX39M06 COM1". Labels in dialogs and message boxes get the room below
// their text that the font's glyphs really take. The main window's labels keep the places and
// sizes they are laid out with.
#pragma once

#include <QObject>

class QLabel;

namespace ui {

// How many pixels the glyphs of `label`'s font reach below the descent it reports (0 for a font
// whose glyphs stay inside it), with a pixel for antialiasing.
int overhangBelowText(const QLabel& label);

// Gives every label of each dialog and message box, as it first shows, a bottom margin of its
// font's overhang, and draws its text as plain text (a selectable label's text is clipped to its
// lines). Installed on the application.
class RoomBelowText : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace ui
