/*
 * Builds the general analog input on top of AnalogChannel. Its signal-type word is holding
 * register 1200 + g, and its two live values are read-only input registers: the engineering value
 * at 2g and the raw value at 10004 + g. Table work goes through AnalogChannel's helpers on the AI
 * tables. The tables arrive by value, and writeToTables returns the changed copy, which the caller
 * must keep.
 */
#include "model/channels/analoginput.h"

#include "model/enums.h"
#include "model/property.h"

// The delegating constructor first sets the type and starting values, and only this constructor
// binds the signal type and the live values. The format starts at 0, so Int16 already matches what
// updateType would set; the connection keeps the two in step after that.
AnalogInput::AnalogInput(int globalNumber, QObject* parent)
    : AnalogInput(ChannelAI, globalNumber, parent)
{
    bindSignalType({SignalVoltage0_10, SignalCurrent4_20, SignalCurrent0_20, SignalCurrent0_5},
                   1200);

    Property* engineering = property(QStringLiteral("Значение канала в ед. изм."));
    engineering->setType(DataInt16);
    engineering->setRegisterType(3);
    engineering->setScale(1);
    engineering->setEditable(false);

    Property* raw = property(QStringLiteral("Значение канала"));
    raw->setType(DataInt16);
    raw->setRegisterType(3);
    raw->setScale(1);
    raw->setEditable(false);
    AnalogInput::bindRegisters();

    connect(property(QStringLiteral("Формат данных")), &Property::valueChange, this,
            &AnalogChannel::updateType);
}

AnalogInput::AnalogInput(int typeChannel, int globalNumber, QObject* parent)
    : AnalogChannel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), typeChannel);
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);
    setValue(QStringLiteral("Значение канала"), QString());
}

void AnalogInput::bindRegisters()
{
    AnalogChannel::bindRegisters();
    const qint64 g = globalNumber();
    // Example: g = 3 puts the engineering value at register 6 and the raw value at 10007.
    property(QStringLiteral("Значение канала в ед. изм."))->setAddress(registerAddress(2 * g));
    property(QStringLiteral("Значение канала"))->setAddress(registerAddress(g + 10004));
}

void AnalogInput::readFromTables(ModuleTables tables)
{
    const QVector<quint16> types = tables.typesValueAITable();
    const QVector<quint16> limits = tables.limitsAITable();
    const QVector<quint16> flags = tables.flagsAITable();

    // Nothing is read unless all three AI tables hold words.
    if (settingsPresent(types, limits, flags, "AI"))
        readSettings(types, limits, flags, "AI");
}

ModuleTables AnalogInput::writeToTables(ModuleTables tables)
{
    // The Device part is written first, then the channel's own words go into the copies, which are
    // stored back even when nothing changed.
    tables = Device::writeToTables(tables);

    QVector<quint16> types = tables.typesValueAITable();
    QVector<quint16> limits = tables.limitsAITable();
    QVector<quint16> flags = tables.flagsAITable();
    writeSettings(types, limits, flags, "AI");
    tables.setTypesValueAITable(types);
    tables.setLimitsAITable(limits);
    tables.setFlagsAITable(flags);

    return tables;
}
