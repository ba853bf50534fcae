#pragma once

#include "model/boards/submodule.h"

// Board with six discrete inputs and two counting registers.
class DI6Submodule final : public Submodule
{
public:
    explicit DI6Submodule(Module* module);
};
