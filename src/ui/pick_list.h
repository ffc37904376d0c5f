// The editable drop-down lists of the window (port and baud). The text part takes what the
// operator types and runs nothing; only an entry chosen from the list (the open list, or the
// arrow keys and the wheel on a list that has the focus) raises activated().
#pragma once

#include <QComboBox>

namespace ui {

class PickList : public QComboBox {
    Q_OBJECT
public:
    explicit PickList(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace ui
