#include "model/boards/aisubmodule.h"

#include "model/enums.h"

// Sets up four analog inputs, counting them into the module totals first.
AISubmodule::AISubmodule(Module* module) : Submodule(SubmoduleAI, module)
{
    countAI = 4;
    raiseModuleCounters();
    createChannels();
}
