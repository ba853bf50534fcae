#pragma once

#include "model/boards/submodule.h"

// Board with two resistance-thermometer or thermocouple inputs.
class TMPSubmodule final : public Submodule
{
public:
    explicit TMPSubmodule(Module* module);

protected:
    void createChannels() override;
};
