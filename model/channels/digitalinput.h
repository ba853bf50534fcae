#pragma once

#include "model/channels/channel.h"

// Discrete input. Inputs 2 and 3 of a board carry contact-bounce suppression, one bit per
// input of the module in the debounce table.
class DigitalInput : public Channel
{
    Q_OBJECT

public:
    DigitalInput(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;

    // Gives the input its debounce setting, off; the board does this for its inputs 2 and 3.
    void addDebounce();

protected:
    void bindRegisters() override;

private:
    bool hasDebounce() const;
};
