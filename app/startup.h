#pragma once

#include <QStringList>

// The library search path for start-up: the given defaults first, then the "plugins" folder
// beside the executable named by argv0 (relative stays relative, as QFileInfo reports it).
QStringList libraryPathsWithPlugins(const QStringList& defaults, const char* argv0);
