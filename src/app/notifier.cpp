/*
 * Shows modal boxes through QMessageBox and turns the button pressed in a question into its index
 * in the caller's list of labels; both kinds of box block in exec() until they are closed.
 */
#include "notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QString defaultBoxTitle()
{
    return QApplication::applicationName();
}

void MessageBoxNotifier::showMessage(const QString& text, Icon icon, const QString& title)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? defaultBoxTitle() : title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

int MessageBoxNotifier::ask(const QString& text, const QStringList& buttons, const QString& title)
{
    QMessageBox box(QMessageBox::Question, title.isEmpty() ? defaultBoxTitle() : title, text,
                    QMessageBox::NoButton, m_parent);
    QList<QAbstractButton*> pressed;
    for (const QString& b : buttons)
        pressed << box.addButton(b, QMessageBox::ActionRole);
    if (!pressed.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(pressed.first()));
        // Escape and the close button answer with the last one (the way out).
        box.setEscapeButton(pressed.last());
    }
    box.exec();
    // indexOf gives -1 for a button that is not in the list, which covers a null clickedButton()
    // as well.
    return static_cast<int>(pressed.indexOf(box.clickedButton()));
}
