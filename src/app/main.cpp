#include "command_line.h"
#include "commission/command_verbs.h"
#include "commission/commission_tools.h"
#include "frm_main.h"
#include "notifier.h"
#include "qt_translations.h"
#include "serial/port_chooser.h"
#include "serial/qt_serial_port_control.h"
#include "status_line.h"
#include "tool_windows.h"
#include "ui/layout.h"
#include "ui/room_below_text.h"
#include "watch_tools.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QStyle>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("qx39m06"));
    QApplication::setApplicationVersion(QStringLiteral(QX39M06_VERSION));

    if (commission::isVerb(argc, argv)) {
        // find, read, apply: plain lines on a console, no display.
        QCoreApplication console(argc, argv);
        installQtTranslations(); // the command-line parser's own words too
        return commission::runVerb(QCoreApplication::arguments());
    }
    if (printsAndExits(argc, argv)) {
        // No display needed to print.
        QCoreApplication console(argc, argv);
        installQtTranslations();
        return parseCommandLine(QCoreApplication::arguments()).exitCode.value_or(0);
    }

    // A cycle changes a few hundred pixels of the window. On X11 they go to the display over
    // the socket, behind the drawing requests, rather than through shared memory, which
    // costs a round trip to the X server before each repaint (Qt may not draw over the shared
    // image before the server has read it): a wake-up and two task switches a cycle, more
    // than the pixels themselves. For this process only, and a value set in the environment
    // stands.
    const bool setByUser = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!setByUser)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!setByUser)
        qunsetenv("QT_XCB_NO_MITSHM"); // read once connected; not handed on to a browser
    installQtTranslations();
    const CommandLine options = parseCommandLine(QApplication::arguments());
    if (options.exitCode)
        return *options.exitCode;
    // No display name: Qt would append it to every window title.
    QApplication::setFont(ui::windowFont()); // message boxes too
    ui::RoomBelowText roomBelowText;
    app.installEventFilter(&roomBelowText);

    QtSerialPortControl port;
    MessageBoxNotifier notifier;
    frmMain window(port, notifier, [](const QUrl& url) { QDesktopServices::openUrl(url); });
    notifier.setParentWindow(&window);
    // Listing the serial devices takes tens of milliseconds: the port list's tooltips and its
    // "选择设备…" menu come just after the window has first been drawn, not before.
    QTimer::singleShot(300, &window, [&window] {
        new PortChooser(window.Combo1, [&window] { window.Combo1_Click(); });
    });

    WatchTools tools(window, port.lineTap(), notifier);
    tools.setRecordFilePicker(fileDialogPicker(/*askBeforeReplacing=*/false));
    StatusLine status(window, port, &tools.recorder());
    // --timeout for this run only; otherwise the choice kept from the menu.
    status.replies().setFixedTimeoutMs(options.timeoutMs ? options.timeoutMs
                                                         : ReplyWatch::savedFixedTimeoutMs());
    tools.followReplyTimeout(status.replies());
    // An echoing adapter's copy is stripped for the devices it was chosen for, each its own.
    port.setEchoChoice([](const QString& device) { return WatchTools::savedStripEcho(device); });
    tools.setEchoStripper([&port](bool on) { port.setStripEcho(on); },
                          [&port] { return port.devicePath(); });
    tools.addMenuAction(status.toggleAction());
    // Centred at its full size, the status line's included.
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           window.screen()->availableGeometry()));
    // A second run opens beside the first, not exactly over it.
    WindowSlot slot(window);
    slot.place();
    commission::CommissionTools commissioning(window, port, notifier, &status);
    for (QAction* action : commissioning.menuActions())
        tools.addMenuAction(action);
    window.show();
    tools.apply(options);
    return QApplication::exec();
}
