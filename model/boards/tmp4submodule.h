#pragma once

#include "model/boards/submodule.h"

// Board with four resistance-thermometer inputs.
class TMP4Submodule final : public Submodule
{
public:
    explicit TMP4Submodule(Module* module);

protected:
    void createChannels() override;
};
