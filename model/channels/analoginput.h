#pragma once

#include "model/channels/analogchannel.h"

// General analog input (voltage and current ranges). Its words in the AI tables follow from
// its global number, shared with the resistance-thermometer inputs.
class AnalogInput : public AnalogChannel
{
    Q_OBJECT

public:
    AnalogInput(int globalNumber, QObject* parent);
    // Bare analog input of another channel type: the caller sets up the signal type and the
    // live values itself.
    AnalogInput(int typeChannel, int globalNumber, QObject* parent);

    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;

protected:
    void bindRegisters() override;
};
