/*
 * Exposes a counting discrete input as one read-only unsigned 16-bit input register at 202 + g. It
 * has no file members and no table words, so reading JSON and reading or writing tables do
 * nothing, and the tables are passed back unchanged.
 */
#include "model/channels/digitalinputcounting.h"

#include "model/enums.h"
#include "model/property.h"

DigitalInputCounting::DigitalInputCounting(int globalNumber, QObject* parent)
    : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelCounter));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);

    // The counts follow the discrete-input states from input register 202 on.
    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    live->setType(DataUInt16);
    live->setRegisterType(3);
    live->setScale(1);
    live->setEditable(false);
    DigitalInputCounting::bindRegisters();
}

void DigitalInputCounting::bindRegisters()
{
    // Example: g = 3 gives register 205, and any g above 65333 leaves the value without an
    // address.
    property(QStringLiteral("Значение канала в ед. изм."))
        ->setAddress(registerAddress(qint64(globalNumber()) + 202));
}

void DigitalInputCounting::fromJson(const QJsonObject&) {}

void DigitalInputCounting::readFromTables(ModuleTables) {}

ModuleTables DigitalInputCounting::writeToTables(ModuleTables tables)
{
    return tables;
}
