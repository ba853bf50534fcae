#pragma once

#include "model/moduletables.h"

#include <QString>
#include <QVector>

class Module;

// Parameter by parameter comparison of two configurations of the same boards. Both sides are
// compared as the module would hold them: through their register tables, so a value the file
// spells differently but the module stores alike is no difference.
class ConfigDiff
{
public:
    struct Difference
    {
        QString slot;    // "A".."F", "-" for the module's own parameters
        QString channel; // channel number on its board, "-" for the board's or module's
        QString name;    // the parameter's display name
        QString first;
        QString second;
    };

    // Differences of every parameter the model builds from the tables. Both must come from
    // modules with the same boards (ConfigFile::verify).
    static QVector<Difference> compare(const ModuleTables& first, const ModuleTables& second);

    // Register tables of a module that has never been read from one: the module block gets its
    // type, version and slot words, every block its size by the channel counts, then the module
    // writes its parameters in.
    static ModuleTables tablesOf(Module* module);
};
