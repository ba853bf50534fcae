#pragma once

#include "model/channels/analoginput.h"

// Resistance-thermometer input: an analog input whose signal types depend on the board and
// whose raw value is signed for thermocouples.
class TemperatureInput : public AnalogInput
{
    Q_OBJECT

public:
    TemperatureInput(int globalNumber, QObject* parent);

protected:
    void bindRegisters() override;

public slots:
    // Live-value registers and types from the data format and the signal type.
    void updateProperty();
};
