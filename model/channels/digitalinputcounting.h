#pragma once

#include "model/channels/channel.h"

// Counting register of a discrete-input board: a live count only, nothing to configure.
class DigitalInputCounting : public Channel
{
    Q_OBJECT

public:
    DigitalInputCounting(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;

protected:
    void bindRegisters() override;
};
