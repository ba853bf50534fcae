#pragma once

#include "model/channels/analogchannel.h"

// Analog output: configured like an analog input, plus the value held while blocked.
class AnalogOutput : public AnalogChannel
{
    Q_OBJECT

public:
    AnalogOutput(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;

protected:
    void bindRegisters() override;
};
