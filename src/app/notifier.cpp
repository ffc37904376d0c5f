#include "notifier.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxNotifier::showMessage(const QString& text, Icon icon, const QString& title)
{
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    title.isEmpty() ? QApplication::applicationDisplayName() : title, text,
                    QMessageBox::Ok, m_parent);
    box.exec();
}
