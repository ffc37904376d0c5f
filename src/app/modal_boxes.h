// Every modal box and dialog of the program counts here: the window's own boxes, the watching
// tools' boxes and file dialogs, the device dialog. While any is open no poll tick reads, and a
// box that would open on top of it waits until the last one has closed.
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

// True while any box or dialog of the program is open, counted or merely modal.
bool anyOpen();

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
