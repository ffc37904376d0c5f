#include "save_file_picker.h"

#include "tool_settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The folder of the last file saved, beside the COM mapping in the tool's settings.
const QString kLastFolderKey = QStringLiteral("files/lastFolder");

} // namespace

QString filterSuffix(const QString& filter)
{
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    return pattern.match(filter).captured(1);
}

SaveFileSuggestion suggestSaveFile(const QString& lastFolder, const QString& filter,
                                   const QDateTime& now)
{
    SaveFileSuggestion s;
    s.folder = lastFolder.isEmpty() ? QDir::homePath() : lastFolder;
    s.suffix = filterSuffix(filter);
    // Sortable, and free of characters that some file systems refuse (no colons).
    s.name = QStringLiteral("qx39m06-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!s.suffix.isEmpty())
        s.name += QLatin1Char('.') + s.suffix;
    return s;
}

QString withSuffix(const QString& chosen, const QString& suffix)
{
    if (chosen.isEmpty() || suffix.isEmpty())
        return chosen;
    const QString name = QFileInfo(chosen).fileName();
    if (name.isEmpty())
        return chosen;
    // "data.2" keeps what the operator typed; "data", "data." and ".data" get the filter's.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot == name.size() - 1)
        return chosen + suffix;
    if (dot > 0)
        return chosen;
    return chosen + QLatin1Char('.') + suffix;
}

SaveFilePicker suggestingPicker(SaveFileDialog dialog, std::function<QDateTime()> clock)
{
    return [dialog = std::move(dialog), clock = std::move(clock)](
               QWidget* parent, const QString& caption, const QString& filter) {
        const QString lastFolder = toolSettings().value(kLastFolderKey).toString();
        const SaveFileSuggestion suggestion = suggestSaveFile(
            QFileInfo(lastFolder).isDir() ? lastFolder : QString(), filter, clock());
        const QString chosen =
            withSuffix(dialog(parent, caption, filter, suggestion), suggestion.suffix);
        if (!chosen.isEmpty())
            toolSettings().setValue(kLastFolderKey, QFileInfo(chosen).absolutePath());
        return chosen;
    };
}

SaveFilePicker fileDialogPicker(bool askBeforeReplacing)
{
    return suggestingPicker([askBeforeReplacing](QWidget* parent, const QString& caption,
                                                 const QString& filter,
                                                 const SaveFileSuggestion& suggestion) {
        QFileDialog dialog(parent, caption, suggestion.folder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The dialog adds the suffix itself, so that its question about replacing a file is
        // asked about the name that will be written.
        dialog.setDefaultSuffix(suggestion.suffix);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !askBeforeReplacing);
        dialog.selectFile(suggestion.name);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    });
}
