#include "model/boards/tmp4submodule.h"

#include "model/enums.h"

// Sets up four temperature inputs, counting them into the module's AI total first.
TMP4Submodule::TMP4Submodule(Module* module) : Submodule(SubmoduleTMP4, module)
{
    countAI = 4;
    raiseModuleCounters();
    // This constructor calls createChannels, so the override here runs and builds temperature
    // inputs rather than analog inputs.
    createChannels();
}

void TMP4Submodule::createChannels()
{
    createTemperatureInputs();
}
