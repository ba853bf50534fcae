#include "model/boards/tmpsubmodule.h"

#include "model/enums.h"

// Sets up two temperature inputs, counting them into the module's AI total first.
TMPSubmodule::TMPSubmodule(Module* module) : Submodule(SubmoduleTMP, module)
{
    countAI = 2;
    raiseModuleCounters();
    // This constructor calls createChannels, so the override here runs and builds temperature
    // inputs rather than analog inputs.
    createChannels();
}

void TMPSubmodule::createChannels()
{
    createTemperatureInputs();
}
