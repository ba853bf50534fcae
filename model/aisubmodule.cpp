/*
 * Builds a board of four analog inputs, counted into the module's totals first.
 */
#include "model/aisubmodule.h"

#include "app/enums.h"

AISubmodule::AISubmodule(Module* module) : Submodule(SubmoduleAI, module)
{
    countAI = 4;
    raiseModuleCounters();
    createChannels();
}
