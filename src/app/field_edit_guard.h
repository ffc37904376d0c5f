// Keeps replies off a value field while the operator is editing it. While cycling, every reply
// rewrites the value fields; without this a value typed for "设置" would be replaced by the
// controller's old one before it could be sent, and "设置" would then write the old value.
#pragma once

#include <QObject>
#include <vector>

class QLineEdit;
class QWidget;

class FieldEditGuard : public QObject {
    Q_OBJECT
public:
    explicit FieldEditGuard(QObject* parent = nullptr);

    // Watches a field. The companion is the button that sends it: pressing it moves the focus
    // there, and the edit must survive until the click has sent it.
    void watch(QLineEdit* field, QWidget* companion = nullptr);

    // True while the field has been edited since it got the focus and the focus has not left
    // it (for anything but its companion), or while it is held.
    bool isHeld(const QLineEdit* field) const;

    // Holds the field whatever the focus does, until it is released.
    void hold(const QLineEdit* field);

    // Replies may write the field again (its value has been sent).
    void release(const QLineEdit* field);

private:
    void onFocusChanged(QWidget* old, QWidget* now);

    struct Watched {
        QLineEdit* field;
        QWidget* companion;
        bool edited;
        bool held = false;
    };
    std::vector<Watched> m_fields;
};
