#pragma once

#include <QString>

// The one version of this build, shown by every program's --version, the "О программе" window,
// the journal and the package: the project's version, followed by "+g" and the commit when it
// was built from a git checkout (e.g. "1.4.3+g1a2b3c4d").
QString programVersion();

// What --version prints: the program's name and the version, e.g. "lurs-cli 1.4.3+g1a2b3c4d".
QString versionLine(const QString& program);
