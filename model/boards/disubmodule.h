#pragma once

#include "model/boards/submodule.h"

// Board with four discrete inputs and two counting registers.
class DISubmodule final : public Submodule
{
public:
    explicit DISubmodule(Module* module);
};
