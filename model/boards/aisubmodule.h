#pragma once

#include "model/boards/submodule.h"

// Board with four analog inputs.
class AISubmodule final : public Submodule
{
public:
    explicit AISubmodule(Module* module);
};
