/*
 * Configures an analog output like an analog input, but its signal-type word starts at holding
 * register 1400 and its live values are holding registers that the user may write. It adds a block
 * value, kept in the file as BLOCK_VALUE and in the AO block-value table as one float over two
 * words at 2g. readFromTables takes nothing unless all four AO tables hold words. writeToTables
 * writes into every table it can and reports any nonempty table that is too short.
 */
#include "model/channels/analogoutput.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/property.h"

#include <QDebug>

// Every value starts at 0; the format connection later switches the type of the engineering value.
AnalogOutput::AnalogOutput(int globalNumber, QObject* parent) : AnalogChannel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelAO));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);
    setValue(QStringLiteral("Блокировочное значение"), 0);
    setValue(QStringLiteral("Значение канала"), 0);

    bindSignalType({SignalVoltage0_10, SignalCurrent4_20, SignalCurrent0_20, SignalCurrent0_5},
                   1400);

    // Live values are holding registers: calibration may set them.
    Property* engineering = property(QStringLiteral("Значение канала в ед. изм."));
    engineering->setType(DataInt16);
    engineering->setEditable(true);
    engineering->setRegisterType(4);
    engineering->setScale(1);

    Property* raw = property(QStringLiteral("Значение канала"));
    raw->setType(DataInt16);
    raw->setEditable(true);
    raw->setRegisterType(4);
    raw->setScale(1);
    AnalogOutput::bindRegisters();

    connect(property(QStringLiteral("Формат данных")), &Property::valueChange, this,
            &AnalogChannel::updateType);
}

void AnalogOutput::fromJson(const QJsonObject& object)
{
    AnalogChannel::fromJson(object);
    // A missing BLOCK_VALUE leaves the block value as it is; a value that is not a float is
    // reported and not taken.
    loadMember(object, "BLOCK_VALUE", QStringLiteral("Блокировочное значение"), Member::Real32);
}

void AnalogOutput::bindRegisters()
{
    AnalogChannel::bindRegisters();
    const qint64 g = globalNumber();
    // These are the same addresses as an analog input with the same global number, for example 6
    // and 10007 for g = 3, but as holding registers.
    property(QStringLiteral("Значение канала в ед. изм."))->setAddress(registerAddress(2 * g));
    property(QStringLiteral("Значение канала"))->setAddress(registerAddress(g + 10004));
}

QJsonObject AnalogOutput::toJson()
{
    QJsonObject object = AnalogChannel::toJson();
    object.insert(QStringLiteral("BLOCK_VALUE"),
                  value(QStringLiteral("Блокировочное значение")).toString());
    return object;
}

void AnalogOutput::readFromTables(ModuleTables tables)
{
    const qint64 g = globalNumber();
    const QVector<quint16> types = tables.typesValueAOTable();
    const QVector<quint16> limits = tables.limitsAOTable();
    const QVector<quint16> flags = tables.flagsAOTable();
    const QVector<quint16> block = tables.blockValuesAOTable();

    // An empty block table stops the read as well, so the settings are read only when all four
    // tables exist.
    if (!settingsPresent(types, limits, flags, "AO"))
        return;
    if (block.isEmpty()) {
        qCDebug(lcModel) << "dataModule.blockValuesAOTable().isEmpty()";
        return;
    }

    readSettings(types, limits, flags, "AO");

    // Example: g = 2 takes the block value from words 4 and 5.
    if (inside(block, 2 * g, 2))
        setValueFloat(QStringLiteral("Блокировочное значение"), block.mid(int(2 * g), 2));
    else
        qCDebug(lcModel) << "blockValuesAOTable().at()";
}

ModuleTables AnalogOutput::writeToTables(ModuleTables tables)
{
    const qint64 g = globalNumber();

    // A table too short for this channel keeps its words: nothing is written past its end.
    QVector<quint16> types = tables.typesValueAOTable();
    QVector<quint16> limits = tables.limitsAOTable();
    QVector<quint16> flags = tables.flagsAOTable();
    // writeSettings skips empty tables and reports short ones; the copies are stored back in
    // either case.
    writeSettings(types, limits, flags, "AO");
    tables.setTypesValueAOTable(types);
    tables.setLimitsAOTable(limits);
    tables.setFlagsAOTable(flags);

    QVector<quint16> block = tables.blockValuesAOTable();
    // The block table is stored back only after a write: an empty table stays untouched and a
    // short one is reported.
    if (!block.isEmpty()) {
        if (inside(block, 2 * g, 2)) {
            putFloat(block, int(2 * g), value(QStringLiteral("Блокировочное значение")).toFloat());
            tables.setBlockValuesAOTable(block);
        } else {
            qCDebug(lcModel) << "blockValuesAOTable().at()";
            reportOutside("blockValuesAO");
        }
    }

    return tables;
}
