/*
 * Builds the ENI2 board, raising the module counters before creating its channels.
 */
#include "model/eni2submodule.h"

#include "app/enums.h"

ENI2Submodule::ENI2Submodule(Module* module) : Submodule(SubmoduleENI2, module)
{
    raiseModuleCounters();
    createChannels();
}
