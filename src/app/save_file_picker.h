// Asks the operator for a file to write; empty when cancelled. The real one is a file dialog,
// tests give the answer themselves.
#pragma once

#include <QString>
#include <functional>

class QWidget;

using SaveFilePicker =
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

// QFileDialog::getSaveFileName; without `askBeforeReplacing` the dialog takes an existing file
// without a question (the caller asks its own).
SaveFilePicker fileDialogPicker(bool askBeforeReplacing = true);
