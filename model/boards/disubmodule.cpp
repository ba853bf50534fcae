#include "model/boards/disubmodule.h"

#include "model/enums.h"

// Four discrete inputs and two counters; the module's counterDI total grows by four.
DISubmodule::DISubmodule(Module* module) : Submodule(SubmoduleDI, module)
{
    countDI = 4;
    countCounterDI = 2;
    raiseModuleCounters();
    createChannels();
}
