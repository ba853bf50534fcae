/*
 * Wraps Qt's open and save file dialogs with a start folder kept per dialog key in AppSettings,
 * stored again only once a file is chosen. Saving takes the default suffix from the filter the
 * user picks and appends it itself when the dialog hands back a name without one.
 */
#include "ui/filedialogs.h"

#include "ui/appsettings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// "html" of "HTML (*.html)"; empty when the filter names no single suffix.
QString suffixOf(const QString& filter)
{
    // Example: "HTML (*.html)" gives "html"; a filter with several patterns, such as "(*.a *.b)",
    // does not match and gives an empty string, so the caller's suffix is used.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\(\\*\\.(\\w+)\\)")).match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

QString FileDialogs::openFile(QWidget* parent, const QString& key, const QString& title,
                              const QString& filter)
{
    const QString path =
        QFileDialog::getOpenFileName(parent, title, AppSettings().startFolder(key), filter);
    if (!path.isEmpty())
        AppSettings().setLastFolder(key, path);
    return path;
}

QString FileDialogs::saveFile(QWidget* parent, const QString& key, const QString& title,
                              const QString& proposed, const QString& filter, const QString& suffix)
{
    const QString folder = AppSettings().startFolder(key);
    QFileDialog dialog(parent, title, proposed.isEmpty() ? folder : QDir(folder).filePath(proposed),
                       filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    const auto chosenSuffix = [&dialog, &suffix] {
        const QString chosen = suffixOf(dialog.selectedNameFilter());
        return chosen.isEmpty() ? suffix : chosen;
    };
    // Each change of filter resets the default suffix, so the dialog's own completion and its
    // overwrite question use the chosen type.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&] { dialog.setDefaultSuffix(chosenSuffix()); });
    // A cancelled dialog returns an empty path and leaves the remembered folder unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    QString path = dialog.selectedFiles().constFirst();
    // A platform dialog may hand back the name as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + chosenSuffix();
    AppSettings().setLastFolder(key, path);
    return path;
}
