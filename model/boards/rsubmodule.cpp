#include "model/boards/rsubmodule.h"

#include "model/enums.h"

// Sets up two discrete outputs, counting them into the module totals first.
RSubmodule::RSubmodule(Module* module) : Submodule(SubmoduleR, module)
{
    countDO = 2;
    raiseModuleCounters();
    createChannels();
}
