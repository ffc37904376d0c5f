// Modal message boxes go through this, so that tests can record them instead of blocking.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class Notifier {
public:
    enum class Icon { None, Warning };
    virtual ~Notifier() = default;
    // Shows a box with an OK button and waits until it is dismissed. An empty title leaves the
    // toolkit's default title.
    virtual void showMessage(const QString& text, Icon icon = Icon::None,
                             const QString& title = QString()) = 0;
    // Shows a question with these buttons, the first one the default, and waits for an answer:
    // the index of the button pressed (closing the box presses the last), or -1 when there is
    // no answer.
    virtual int ask(const QString& text, const QStringList& buttons,
                    const QString& title = QString()) = 0;
};

// The title of a box that gives none of its own: the program's name.
QString defaultBoxTitle();

class MessageBoxNotifier : public Notifier {
public:
    void setParentWindow(QWidget* parent) { m_parent = parent; }
    void showMessage(const QString& text, Icon icon, const QString& title) override;
    int ask(const QString& text, const QStringList& buttons, const QString& title) override;

private:
    QWidget* m_parent = nullptr;
};
