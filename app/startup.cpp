/*
 * Builds the library search path: the given defaults, then the "plugins" folder beside the
 * executable argv0 names.
 */
#include "app/startup.h"

#include <QDir>
#include <QFileInfo>

QStringList libraryPathsWithPlugins(const QStringList& defaults, const char* argv0)
{
    QStringList paths = defaults;
    const QString executable = QString::fromLatin1(argv0 ? argv0 : "");
    paths.append(QFileInfo(executable).dir().path() + QStringLiteral("/plugins"));
    return paths;
}
