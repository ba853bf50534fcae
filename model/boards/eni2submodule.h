#pragma once

#include "model/boards/submodule.h"

// Board that carries no channels of its own.
class ENI2Submodule final : public Submodule
{
public:
    explicit ENI2Submodule(Module* module);
};
