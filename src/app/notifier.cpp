#include "notifier.h"

#include <QApplication>
#include <QMessageBox>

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
