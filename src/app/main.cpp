#include "frm_main.h"
#include "notifier.h"
#include "serial/qt_serial_port_control.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QScreen>
#include <QStyle>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qx39m06"));
    QApplication::setApplicationDisplayName(QStringLiteral("qx39m06"));
    QFont font(QStringLiteral("WenQuanYi Micro Hei"), 9);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);

    QtSerialPortControl port;
    MessageBoxNotifier notifier;
    frmMain window(port, notifier, [](const QUrl& url) { QDesktopServices::openUrl(url); });
    notifier.setParentWindow(&window);

    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    window.show();
    return QApplication::exec();
}
