/*
 * Counts open boxes in g_open and keeps messages that cannot open yet in g_waiting. When the last
 * Scope closes with messages waiting, it schedules showWaiting(), which empties the queue from the
 * event loop, oldest first. CountingNotifier and countedPicker() feed that count by holding a
 * Scope around each box or dialog.
 */
#include "modal_boxes.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <deque>
#include <utility>

namespace modal {
namespace {

int g_open = 0;
int g_windowOpen = 0;
std::deque<std::pair<const void*, std::function<void()>>> g_waiting;

void showWaiting();

void showWaitingLater()
{
    if (!qApp)
        return;
    if (g_open == 0 && QApplication::activeModalWidget())
        // A dialog that is modal but not counted (opened without waiting for it): look again
        // shortly, as nothing tells when it closes.
        QTimer::singleShot(100, qApp, &showWaiting);
    else
        QMetaObject::invokeMethod(qApp, &showWaiting, Qt::QueuedConnection);
}

void showWaiting()
{
    // One at a time: each box counts while it is open, and the next waits for it.
    while (!g_waiting.empty() && !anyOpen()) {
        // Taken out of the queue before it runs: a modal box spins its own event loop, in which
        // forget() or whenNoneOpen() may change g_waiting.
        std::function<void()> show = std::move(g_waiting.front().second);
        g_waiting.pop_front();
        show();
    }
    // With g_open above 0 the last Scope to close reschedules; behind an uncounted dialog nothing
    // else would.
    if (!g_waiting.empty() && g_open == 0)
        showWaitingLater();
}

} // namespace

Scope::Scope()
{
    ++g_open;
}

Scope::~Scope()
{
    --g_open;
    if (g_open == 0 && !g_waiting.empty())
        showWaitingLater();
}

WindowScope::WindowScope()
{
    ++g_windowOpen;
}

WindowScope::~WindowScope()
{
    // m_open is destroyed after this body, so g_windowOpen has already dropped when Scope
    // schedules waiting boxes.
    --g_windowOpen;
}

bool windowBoxOpen()
{
    return g_windowOpen > 0;
}

bool anyOpen()
{
    return g_open > 0 || QApplication::activeModalWidget() != nullptr;
}

void whenNoneOpen(const void* owner, std::function<void()> show)
{
    // The queue must be empty too, or a new box would overtake those waiting.
    if (!anyOpen() && g_waiting.empty()) {
        show();
        return;
    }
    g_waiting.emplace_back(owner, std::move(show));
    if (g_open == 0)
        showWaitingLater();
}

void forget(const void* owner)
{
    std::erase_if(g_waiting, [owner](const auto& w) { return w.first == owner; });
}

} // namespace modal

void CountingNotifier::showMessage(const QString& text, Icon icon, const QString& title)
{
    modal::whenNoneOpen(this, [this, text, icon, title] {
        const modal::Scope open;
        m_boxes.showMessage(text, icon, title);
    });
}

int CountingNotifier::ask(const QString& text, const QStringList& buttons, const QString& title)
{
    const modal::Scope open;
    return m_boxes.ask(text, buttons, title);
}

SaveFilePicker countedPicker(SaveFilePicker pick)
{
    // An empty picker stays empty: wrapped, it would look callable and throw when called.
    if (!pick)
        return pick;
    return [pick = std::move(pick)](QWidget* parent, const QString& caption,
                                    const QString& filter) {
        const modal::Scope open;
        return pick(parent, caption, filter);
    };
}
