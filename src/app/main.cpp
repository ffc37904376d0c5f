#include "command_line.h"
#include "command_line_texts.h"
#include "commission/command_verbs.h"
#include "commission/commission_tools.h"
#include "commission/frame_send.h"
#include "commission/rack_verbs.h"
#include "frm_main.h"
#include "notifier.h"
#include "platform/program_start.h"
#include "platform/stop_signals.h"
#include "qt_translations.h"
#include "record/csv_recorder.h"
#include "record/line_file.h"
#include "serial/port_chooser.h"
#include "serial/qt_serial_port_control.h"
#include "status_line.h"
#include "tool_windows.h"
#include "ui/layout.h"
#include "ui/room_below_text.h"
#include "verb_list.h"
#include "watch_tools.h"

#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Where the window's exit codes are told (the man page's EXIT STATUS too).
constexpr int kExitNoDisplay = 10;

// What the toolkit says while the application object is made. Without a display its platform
// plugin ends the program (a fatal message, then abort()) after a few lines of its own: one
// line of ours and the window's exit code instead. Anything else it said is handed on.
struct ToolkitWords {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<ToolkitWords>* g_startWords = nullptr;
QtMessageHandler g_before = nullptr;

void whileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs((QCoreApplication::applicationName() + QStringLiteral("：") +
                    app::noDisplayText() + QLatin1Char('\n'))
                       .toUtf8()
                       .constData(),
                   stderr);
        std::fflush(stderr);
        std::_Exit(kExitNoDisplay);
    }
    if (g_startWords)
        g_startWords->push_back({type, QByteArray(context.category), text});
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication::setApplicationName(QStringLiteral("qx39m06"));
    QApplication::setApplicationVersion(QStringLiteral(QX39M06_VERSION));

    // SIGINT, SIGTERM and SIGHUP wait for the loop from here on, for a verb as for the window:
    // before any port opens or connection starts. A closed pipe is a failed write.
    platform::catchStopSignals();
    platform::prepareConsole();
    if (commission::verbDrawsPages(argc, argv)) {
        // A certificate's page is drawn with the toolkit's fonts, on no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication pages(argc, argv);
        installQtTranslations();
        return commission::runVerb(QCoreApplication::arguments());
    }
    if (commission::isVerb(argc, argv)) {
        // find, read, apply: plain lines on a console, no display.
        QCoreApplication console(argc, argv);
        installQtTranslations(); // the command-line parser's own words too
        return commission::runVerb(QCoreApplication::arguments());
    }
    // SIGINT, SIGTERM and SIGHUP close the window as the operator would (caught above, before
    // the port opens: the window opens COM1 as it is made).
    {
        // The options first, without a display: what prints and exits (--help, --version,
        // --list-ports) needs none, and a mistake is told with exit 2 wherever the tool runs.
        // A copy of the arguments: this object must not take the toolkit's out of them.
        int count = argc;
        std::vector<char*> copy(argv, argv + argc);
        copy.push_back(nullptr);
        QCoreApplication console(count, copy.data());
        // Qt's translations (the parser's own words) are loaded only when something is to be
        // printed: the window loads them once, under its own application object, and its
        // start-up does not pay for them twice.
        if (parseCommandLine(QCoreApplication::arguments(), /*quiet=*/true).exitCode) {
            installQtTranslations();
            return parseCommandLine(QCoreApplication::arguments()).exitCode.value_or(0);
        }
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
    std::vector<ToolkitWords> startWords;
    g_startWords = &startWords;
    g_before = qInstallMessageHandler(whileStarting);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_before);
    g_startWords = nullptr;
    for (const ToolkitWords& w : startWords) {
        const QMessageLogContext context(nullptr, 0, nullptr, w.category.constData());
        if (g_before)
            g_before(w.type, context, w.text);
        else
            std::fputs((w.text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    }
    if (!setByUser)
        qunsetenv("QT_XCB_NO_MITSHM"); // read once connected; not handed on to a browser
    installQtTranslations();
    const CommandLine options = parseCommandLine(QApplication::arguments());
    if (options.exitCode)
        return *options.exitCode;
    platform::addShippedFonts(); // Windows without SimSun: the Ming face beside the program
    // No display name: Qt would append it to every window title.
    QApplication::setFont(ui::windowFont()); // message boxes too
    ui::RoomBelowText roomBelowText;
    app.installEventFilter(&roomBelowText);

    QtSerialPortControl port;
    MessageBoxNotifier notifier;
    // A file that someone else emptied, renamed or replaced while the tool wrote it: a box says
    // how the tool went on (after the handler that noticed it has returned).
    LineFile::setNoticeSink([&notifier](const QString& notice) {
        QTimer::singleShot(0, qApp, [&notifier, notice] {
            notifier.showMessage(notice, Notifier::Icon::None, {});
        });
    });
    // As if the window were closed: every window goes, the loop ends, and below the files are
    // closed whole and the health file gets the minute in progress.
    platform::onStopSignal([](int) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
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
    // The monitor's frames typed by hand go out as a master of their own on the line.
    commission::FrameSend frameSend(port);
    tools.setFrameSender(frameSend.sender());
    for (QAction* action : commissioning.menuActions())
        tools.addMenuAction(action);
    window.show();
    tools.apply(options);
    const int code = QApplication::exec();
    // The interval being gathered is a row too.
    if (tools.recorder().recording())
        tools.stopRecording();
    LineFile::setNoticeSink({}); // no more boxes
    return code;
}
