/*
 * Looks boards up by the slot stored in their own "Слот субмодуля" value, and parameters by slot
 * and channel index. Null comes back wherever a level is missing.
 */
#include "support/modelplaces.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"

Submodule* boardInSlot(const Module* module, int slot)
{
    for (Submodule* board : module->submodules()) {
        if (board->value(QStringLiteral("Слот субмодуля")).toInt() == slot)
            return board;
    }
    return nullptr;
}

Property* parameter(const Module* module, int slot, int channel, const QString& name)
{
    if (slot < 0)
        return module->property(name);
    Submodule* board = boardInSlot(module, slot);
    if (!board)
        return nullptr;
    if (channel < 0)
        return board->property(name);
    // value() gives null for an index out of range, so a bad channel yields null.
    Channel* c = board->channels().value(channel);
    return c ? c->property(name) : nullptr;
}
