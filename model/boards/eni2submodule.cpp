#include "model/boards/eni2submodule.h"

#include "model/enums.h"

// Every count stays 0, so raising the counters and creating channels add nothing.
ENI2Submodule::ENI2Submodule(Module* module) : Submodule(SubmoduleENI2, module)
{
    raiseModuleCounters();
    createChannels();
}
