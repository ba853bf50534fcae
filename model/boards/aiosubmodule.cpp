#include "model/boards/aiosubmodule.h"

#include "model/enums.h"

// Sets up two analog inputs and two analog outputs, counting them in first.
AIOSubmodule::AIOSubmodule(Module* module) : Submodule(SubmoduleAIO, module)
{
    countAI = 2;
    countAO = 2;
    raiseModuleCounters();
    createChannels();
}
