#pragma once

#include "model/submodule.h"

// Board with two discrete outputs.
class SIMSubmodule final : public Submodule
{
public:
    explicit SIMSubmodule(Module* module);
};
