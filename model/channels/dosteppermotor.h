#pragma once

#include "model/channels/channel.h"

// PWM pulse-frequency register of the six-output board: a live value only.
class DOStepperMotor : public Channel
{
    Q_OBJECT

public:
    DOStepperMotor(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;

protected:
    void bindRegisters() override;
};
