#pragma once

#include <QString>

class Module;
class Property;
class Submodule;

// The board in a slot (0 is A), or null.
Submodule* boardInSlot(const Module* module, int slot);
// A parameter of the module (slot -1), of the board in a slot (channel -1) or of one of that
// board's channels; null when there is none.
Property* parameter(const Module* module, int slot, int channel, const QString& name);
