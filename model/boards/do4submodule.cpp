#include "model/boards/do4submodule.h"

#include "model/enums.h"

// Sets up four discrete outputs, counting them into the module totals first.
DO4Submodule::DO4Submodule(Module* module) : Submodule(SubmoduleDO4, module)
{
    countDO = 4;
    raiseModuleCounters();
    createChannels();
}
