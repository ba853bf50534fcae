#include "model/boards/di6submodule.h"

#include "model/enums.h"

// Six discrete inputs and two counters; the module's counterDI6 total grows by six.
DI6Submodule::DI6Submodule(Module* module) : Submodule(SubmoduleDI6, module)
{
    countDI = 6;
    countCounterDI6 = 2;
    raiseModuleCounters();
    createChannels();
}
