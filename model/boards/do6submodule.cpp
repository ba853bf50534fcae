#include "model/boards/do6submodule.h"

#include "model/enums.h"

// Sets up six discrete outputs and two pulse-frequency channels, counted in first.
DO6Submodule::DO6Submodule(Module* module) : Submodule(SubmoduleDO6, module)
{
    countDO = 6;
    countPWM = 2;
    raiseModuleCounters();
    createChannels();
}
