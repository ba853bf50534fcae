#pragma once

#include "model/boards/submodule.h"

// Board with two discrete outputs.
class SIMSubmodule final : public Submodule
{
public:
    explicit SIMSubmodule(Module* module);
};
