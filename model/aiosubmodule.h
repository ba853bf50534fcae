#pragma once

#include "model/submodule.h"

// Board with two analog inputs and two analog outputs.
class AIOSubmodule final : public Submodule
{
public:
    explicit AIOSubmodule(Module* module);
};
