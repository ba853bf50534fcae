#pragma once

#include "model/boards/submodule.h"

// Board with two discrete outputs.
class RSubmodule final : public Submodule
{
public:
    explicit RSubmodule(Module* module);
};
