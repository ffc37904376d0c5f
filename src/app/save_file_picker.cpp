#include "save_file_picker.h"

#include <QFileDialog>

SaveFilePicker fileDialogPicker(bool askBeforeReplacing)
{
    const QFileDialog::Options options =
        askBeforeReplacing ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite;
    return [options](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter, nullptr, options);
    };
}
