#include "save_file_picker.h"

#include <QFileDialog>

SaveFilePicker fileDialogPicker()
{
    return [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
}
