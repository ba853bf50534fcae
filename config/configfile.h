#pragma once

#include <QString>

class Module;

// Opening a configuration file and checking it against a connected module: what the main window
// and the command line share, with the texts the user sees.
class ConfigFile
{
public:
    // The module the file describes, owned by the caller; nullptr with *error when the file
    // cannot be read or is no module configuration.
    static Module* load(const QString& path, QString* error);
    // Empty when loaded has the boards and channels of reference; otherwise why not, as the
    // sentence the user is shown.
    static QString verify(Module* reference, Module* loaded);
};
