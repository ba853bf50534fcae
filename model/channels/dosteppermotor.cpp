/*
 * Models one PWM pulse-frequency register as a read-only 32-bit live value; there is nothing to
 * load from files or tables, so those overrides leave everything as it is.
 */
#include "model/channels/dosteppermotor.h"

#include "model/enums.h"
#include "model/property.h"

DOStepperMotor::DOStepperMotor(int globalNumber, QObject* parent) : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelPWM));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);

    // Two holding registers per frequency, from register 550 on.
    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    live->setType(DataInt32);
    live->setRegisterType(4);
    live->setScale(1);
    live->setEditable(false);
    DOStepperMotor::bindRegisters();
}

void DOStepperMotor::bindRegisters()
{
    // Computed in 64 bits so the sum cannot overflow int: output 0 maps to 550 and output 1 to
    // 552.
    property(QStringLiteral("Значение канала в ед. изм."))
        ->setAddress(registerAddress(2 * qint64(globalNumber()) + 550));
}

void DOStepperMotor::fromJson(const QJsonObject&) {}

void DOStepperMotor::readFromTables(ModuleTables) {}

ModuleTables DOStepperMotor::writeToTables(ModuleTables tables)
{
    return tables;
}
