#include "pick_list.h"

#include <QLineEdit>
#include <QWheelEvent>

namespace ui {

PickList::PickList(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // A combo box chooses the entry that matches its text on Enter, on leaving the field and
    // from its inline completer, and reports that as activated: typing would then switch ports.
    // The text part is a plain text field here.
    setCompleter(nullptr);
    disconnect(lineEdit(), SIGNAL(returnPressed()), this, nullptr);
    disconnect(lineEdit(), SIGNAL(editingFinished()), this, nullptr);
    // Scrolling past the window must not pick an entry on the way.
    setFocusPolicy(Qt::StrongFocus);

    // Show the start of an entry, not its end, when the box is narrower than the text; only
    // when an entry is chosen, so that typing keeps its cursor.
    const auto toStart = [this] { lineEdit()->setCursorPosition(0); };
    connect(this, &QComboBox::currentIndexChanged, this, toStart);
    connect(this, &QComboBox::activated, this, toStart);
}

void PickList::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

} // namespace ui
