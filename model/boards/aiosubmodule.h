#pragma once

#include "model/boards/submodule.h"

// Board with two analog inputs and two analog outputs.
class AIOSubmodule final : public Submodule
{
public:
    explicit AIOSubmodule(Module* module);
};
