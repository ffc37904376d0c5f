// Every modal box and dialog of the program counts here: the window's own boxes, the watching
// tools' boxes and file dialogs, the device dialog. A box that would open on top of another
// waits until the last one has closed. Only the window's own boxes hold its poll ticks: a tool's
// file dialog or box leaves the polling (and so the recording and the trend) running.
#pragma once

#include "notifier.h"
#include "save_file_picker.h"

#include <functional>

namespace modal {

// Counts one box as open for as long as it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Counts one of the main window's own boxes as open for as long as it lives: it holds the
// window's poll ticks as well.
class WindowScope {
public:
    WindowScope();
    ~WindowScope();
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;

private:
    Scope m_open;
};

// True while any box or dialog of the program is open, counted or merely modal.
bool anyOpen();
// True while one of the main window's own boxes is open.
bool windowBoxOpen();

// Runs show at once when no box is open, otherwise from the event loop once the last one has
// closed, in the order asked. The owner's boxes still waiting are dropped by forget(owner).
void whenNoneOpen(const void* owner, std::function<void()> show);
void forget(const void* owner);

} // namespace modal

// The boxes of the watching tools: counted, and never one on top of another. A box asked for
// while another is open comes after it.
class CountingNotifier : public Notifier {
public:
    explicit CountingNotifier(Notifier& boxes) : m_boxes(boxes) {}
    ~CountingNotifier() override { modal::forget(this); }
    CountingNotifier(const CountingNotifier&) = delete;
    CountingNotifier& operator=(const CountingNotifier&) = delete;
    void showMessage(const QString& text, Icon icon, const QString& title) override;
    // A question waits for its answer at once: it follows the operator's own step.
    int ask(const QString& text, const QStringList& buttons, const QString& title) override;

private:
    Notifier& m_boxes;
};

// A file dialog that counts as an open box while it asks.
SaveFilePicker countedPicker(SaveFilePicker pick);
