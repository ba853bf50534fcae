#pragma once

#include "model/moduletables.h"

#include <QString>
#include <QVector>

#include <memory>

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

    // One parameter of either side, or a slot whose boards are not the same on both sides (then
    // name says "Субмодуль" and the values are the boards' names, "нет" for no board).
    struct Row
    {
        int slot = -1;    // 0..5; -1 for the module's own parameters
        int channel = -1; // index among the board's channels; -1 for the board's or module's
        QString name;
        QString first;
        QString second;
        bool differs = false;
        bool board = false;

        Difference difference() const;
    };

    // Every parameter of first, side by side with second's, and one row per slot whose boards
    // differ. Boards are matched by slot.
    static QVector<Row> rows(const ModuleTables& first, const ModuleTables& second);
    // The same for models built by moduleOf.
    static QVector<Row> rows(const Module* first, const Module* second);

    // The rows that differ. With the same boards on both sides (ConfigFile::verify) these are
    // parameters only.
    static QVector<Difference> compare(const ModuleTables& first, const ModuleTables& second);

    // Register tables of a module that has never been read from one: the module block gets its
    // type, version and slot words, every block its size by the channel counts, then the module
    // writes its parameters in.
    static ModuleTables tablesOf(Module* module);
    // The model of a module that holds these tables, as compare() sees each side.
    static std::unique_ptr<Module> moduleOf(const ModuleTables& tables);
};
