#pragma once

#include "model/boards/submodule.h"

// Board with six discrete outputs and two PWM pulse-frequency registers.
class DO6Submodule final : public Submodule
{
public:
    explicit DO6Submodule(Module* module);
};
