#pragma once

#include "model/channels/channel.h"

// Discrete output with its PWM value and the state it takes while blocked.
class DigitalOutput : public Channel
{
    Q_OBJECT

public:
    DigitalOutput(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;

protected:
    void bindRegisters() override;
};
