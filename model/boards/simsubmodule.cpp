#include "model/boards/simsubmodule.h"

#include "model/enums.h"

// Sets up two discrete outputs, counting them into the module totals first.
SIMSubmodule::SIMSubmodule(Module* module) : Submodule(SubmoduleSIM, module)
{
    countDO = 2;
    raiseModuleCounters();
    createChannels();
}
