// Windows: the requests to stop are the console's events. Ctrl+C and Ctrl+Break in the console,
// the console window closed, the user logging off and the system shutting down each come as one
// call of the handler on a thread of the system's own; it hands the event to the program's loop.
// A closed pipe is already a failed write on Windows (there is no SIGPIPE to ignore).
#include "stop_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <vector>
#include <windows.h>

namespace platform {

namespace {

QMutex g_lock;
std::vector<int> g_waiting;                 // events that came before the loop could take them
std::function<void(int)>* g_stop = nullptr; // on the loop's thread, once onStopSignal ran
QPointer<QCoreApplication> g_app;

void deliver()
{
    std::vector<int> events;
    {
        QMutexLocker hold(&g_lock);
        events.swap(g_waiting);
    }
    if (g_stop)
        for (const int event : events)
            (*g_stop)(event);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    {
        QMutexLocker hold(&g_lock);
        g_waiting.push_back(int(event));
        if (g_stop && g_app)
            QMetaObject::invokeMethod(g_app.data(), deliver, Qt::QueuedConnection);
    }
    // After a close, a log-off or a shutdown the system ends the process once the handler
    // returns: it waits (the system allows about five seconds) while the loop ends the program
    // cleanly, files whole; the process ends under it.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(10000);
    return TRUE;
}

} // namespace

void catchStopSignals()
{
    static const bool once = [] { return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }();
    (void)once;
}

void onStopSignal(std::function<void(int)> stop)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    {
        QMutexLocker hold(&g_lock);
        delete g_stop;
        g_stop = new std::function<void(int)>(std::move(stop));
        g_app = app;
    }
    // One that came while the program started is handled as soon as the loop runs.
    QMetaObject::invokeMethod(app, deliver, Qt::QueuedConnection);
}

const char* stopSignalName(int signal)
{
    switch (DWORD(signal)) {
    case CTRL_C_EVENT:
        return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
        return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
        return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
        return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
        return "CTRL_SHUTDOWN_EVENT";
    default:
        return "?";
    }
}

} // namespace platform
