#pragma once

#include "model/boards/submodule.h"

// Board with four discrete outputs.
class DO4Submodule final : public Submodule
{
public:
    explicit DO4Submodule(Module* module);
};
