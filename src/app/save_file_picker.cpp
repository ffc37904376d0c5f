#include "save_file_picker.h"

#include "tool_settings.h"
#include "tool_windows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QRegularExpression>
#include <QTreeView>

namespace {

// The folder of the last file saved, beside the COM mapping in the tool's settings.
const QString kLastFolderKey = QStringLiteral("files/lastFolder");

// A file dialog's list with its sizes and dates in the application's locale: the dialog writes
// them in the desktop's, which may be English whatever language the tool speaks.
class LocalFormats : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            if (!files->isDir(source))
                return QLocale().formattedDataSize(files->size(source));
            break;
        case 3:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            break;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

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

QString withOwnSuffix(const QString& chosen, const QString& suffix)
{
    if (chosen.isEmpty() || QFileInfo(chosen).suffix().compare(suffix, Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen.endsWith(QLatin1Char('.')) ? chosen + suffix : chosen + QLatin1Char('.') + suffix;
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

void prepareFileDialog(QFileDialog& dialog)
{
    // Qt's own dialog, which speaks the tool's language; a desktop's would speak the desktop's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A link chosen stays the link, and is refused as every writer refuses one, rather than
    // quietly becoming the file it points to.
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    dialog.setViewMode(QFileDialog::Detail);
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QTreeView*>();
    if (!model || !view)
        return; // a platform's own dialog
    // The dialog's columns keep fixed widths made for short English texts; Chinese file types
    // and dates are longer.
    dialog.setProxyModel(new LocalFormats(&dialog));
    QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] {
        for (int column = 1; column < view->header()->count(); ++column)
            view->resizeColumnToContents(column);
    });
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
        prepareFileDialog(dialog);
        dialog.selectFile(suggestion.name);
        placeDialog(dialog, parent);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    });
}
