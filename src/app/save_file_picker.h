// Asks the operator for a file to write; empty when cancelled. The real one is a file dialog,
// tests give the answer themselves.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class QWidget;

using SaveFilePicker =
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;

// What a save dialog opens with: the folder used last, a name that will not collide with the
// last run's file (the date and time), and the suffix to add when the operator types none.
struct SaveFileSuggestion {
    QString folder;
    QString name;
    QString suffix; // without the dot; empty when the filter names none
};

// The first suffix a dialog filter names ("CSV 文件 (*.csv);;所有文件 (*)" gives "csv").
QString filterSuffix(const QString& filter);

// The suggestion for a dialog with `filter`, `now`, and the folder used last (empty before the
// first save: the home folder).
SaveFileSuggestion suggestSaveFile(const QString& lastFolder, const QString& filter,
                                   const QDateTime& now);

// The path the operator chose, with `suffix` added when the file name has none of its own.
QString withSuffix(const QString& chosen, const QString& suffix);
// For a file whose kind its suffix must tell (a picture, CSV data): the path chosen, with
// `suffix` added unless the name already ends in it ("trend.png" for data: "trend.png.csv").
QString withOwnSuffix(const QString& chosen, const QString& suffix);

// Shows a save dialog opened with the suggestion; returns the path chosen, empty if cancelled.
using SaveFileDialog = std::function<QString(QWidget* parent, const QString& caption,
                                             const QString& filter, const SaveFileSuggestion&)>;

// A picker around `dialog`: it suggests a name in the folder used last (kept in the settings),
// adds the suffix and remembers the folder of the file chosen.
SaveFilePicker suggestingPicker(SaveFileDialog dialog,
                                std::function<QDateTime()> clock = &QDateTime::currentDateTime);

class QFileDialog;
// Sets a file dialog up as the tool's dialogs are: Qt's own (in the tool's language), the
// detailed list, its size, type and date columns as wide as what they show once the folder is
// read.
void prepareFileDialog(QFileDialog& dialog);

// The file dialog behind suggestingPicker; without `askBeforeReplacing` the dialog takes an
// existing file without a question (the caller asks its own).
SaveFilePicker fileDialogPicker(bool askBeforeReplacing = true);
