/*
 * Maps a failed file's Qt error code to a short Russian reason. When the code names nothing
 * specific, as after a failed open, it inspects the file and its folder, choosing the checks by
 * whether the file was to be read or written.
 */
#include "config/fileerror.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

QString FileError::text(const QFileDevice& file, bool writing)
{
    const QFileInfo info(file.fileName());
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    // A folder is reported as such before the error code is looked at.
    if (info.isDir())
        return QStringLiteral("это папка, а не файл");
    switch (file.error()) {
    case QFileDevice::NoError:
        return QString();
    case QFileDevice::ReadError:
        return QStringLiteral("ошибка чтения с диска");
    case QFileDevice::WriteError:
    case QFileDevice::ResizeError:
        return QStringLiteral("ошибка записи на диск (нет свободного места?)");
    case QFileDevice::RenameError:
    case QFileDevice::RemoveError:
    case QFileDevice::CopyError:
        return QStringLiteral("не удалось заменить старый файл новым: проверьте права на папку %1")
            .arg(folder);
    default:
        break;
    }
    // The open failed: Qt keeps only the system's text, so look at the file itself.
    if (!writing && !info.exists())
        return QStringLiteral("файл не найден");
    // For writing, the checks run in this order: a missing folder, then a file that exists but is
    // read-only, then a read-only folder. The first that holds is reported, and the generic text
    // comes last.
    if (writing && !QFileInfo(info.absolutePath()).isDir())
        return QStringLiteral("папки %1 нет").arg(folder);
    if (!writing && !info.isReadable())
        return QStringLiteral("нет прав на чтение файла");
    if (writing && info.exists() && !info.isWritable())
        return QStringLiteral("нет прав на запись в файл");
    if (writing && !QFileInfo(info.absolutePath()).isWritable())
        return QStringLiteral("нет прав на запись в папку %1").arg(folder);
    return QStringLiteral("файл не удалось открыть");
}
