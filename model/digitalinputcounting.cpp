/*
 * Models one counting register of a discrete-input board as a read-only unsigned 16-bit
 * input-register value; loading and writing files or tables do nothing for it.
 */
#include "model/digitalinputcounting.h"

#include "app/enums.h"
#include "model/property.h"

DigitalInputCounting::DigitalInputCounting(int globalNumber, QObject* parent)
    : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelCounter));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);

    // The counts follow the discrete-input states from input register 202 on.
    const qint64 address = qint64(globalNumber) + 202;
    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    live->setType(DataUInt16);
    live->setRegisterType(3);
    // An address outside 0..65535 is stored as -1; channel 3, for example, reads register 205.
    live->setAddress(address >= 0 && address <= 0xFFFF ? int(address) : -1);
    live->setScale(1);
    live->setEditable(false);
}

void DigitalInputCounting::fromJson(const QJsonObject&) {}

void DigitalInputCounting::readFromTables(ModuleTables) {}

ModuleTables DigitalInputCounting::writeToTables(ModuleTables tables)
{
    return tables;
}
