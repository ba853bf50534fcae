#include "ui/filedialogs.h"

#include "ui/appsettings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    QString path = dialog.selectedFiles().constFirst();
    // A platform dialog may hand back the name as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    AppSettings().setLastFolder(key, path);
    return path;
}
