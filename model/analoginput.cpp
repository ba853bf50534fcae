/*
 * Models one analog input channel. The constructor binds the signal type and the two live values
 * to Modbus register addresses derived from the channel's global number. readFromTables and
 * writeToTables copy the signal type, both limits and the format/multiplier flags between the
 * channel's values and the module's AI tables. Each table offset is a multiple of the global
 * number and is range-checked before any word is touched, so a channel whose number falls outside
 * a table is only logged. A change of the data format calls updateType.
 */
#include "model/analoginput.h"

#include "app/enums.h"
#include "model/property.h"

#include <QDebug>

namespace {

// Whether words [first, first + count) lie inside the table; first comes from a global number
// that a file may set to anything.
bool inside(const QVector<quint16>& table, qint64 first, qint64 count)
{
    // The qint64 operands keep first + count from wrapping, and a negative first, such as the -1
    // that globalNumber can return, fails the test.
    return first >= 0 && first + count <= table.size();
}

// A register address outside the 16-bit Modbus space is no address at all.
int registerAddress(qint64 address)
{
    return (address >= 0 && address <= 0xFFFF) ? int(address) : -1;
}

// Stores the two words of value at first and first + 1, so callers check that both lie inside the
// table.
void putFloat(QVector<quint16>& table, int first, float value)
{
    const QVector<quint16> words = Device::floatWords(value);
    table[first] = words.at(0);
    table[first + 1] = words.at(1);
}

} // namespace

AnalogInput::AnalogInput(int globalNumber, QObject* parent)
    : AnalogInput(ChannelAI, globalNumber, parent)
{
    // Addresses are computed in 64 bits, so a large global number gets -1 from registerAddress
    // instead of a wrapped address; g = 3 gives 1203, 6 and 10007 below.
    const qint64 g = globalNumber;

    Property* signal = property(QStringLiteral("Тип сигнала"));
    QMap<int, QString> signalNames;
    // Every signal code from SignalVoltage0_10 through SignalCurrent0_5 becomes an enum choice.
    for (int code = SignalVoltage0_10; code <= SignalCurrent0_5; ++code)
        signalNames.insert(code, typeSignalName(code));
    signal->setType(DataEnum);
    signal->setEnumNames(signalNames);
    signal->setEditable(true);
    signal->setRegisterType(4);
    signal->setAddress(registerAddress(g + 1200));

    Property* engineering = property(QStringLiteral("Значение канала в ед. изм."));
    engineering->setType(DataInt16);
    engineering->setRegisterType(3);
    // The engineering value steps two addresses per channel, unlike the signal type and the raw
    // value, which step by one.
    engineering->setAddress(registerAddress(2 * g));
    engineering->setScale(1);
    engineering->setEditable(false);

    Property* raw = property(QStringLiteral("Значение канала"));
    raw->setType(DataInt16);
    raw->setRegisterType(3);
    raw->setAddress(registerAddress(g + 10004));
    raw->setScale(1);
    raw->setEditable(false);

    // Connected after the properties are set up, so the initial values set earlier call no update.
    connect(property(QStringLiteral("Формат данных")), &Property::valueChange, this,
            &AnalogChannel::updateType);
}

// Sets the channel type and the starting live values; the public constructor delegates here first,
// so these values exist before its body configures the properties.
AnalogInput::AnalogInput(int typeChannel, int globalNumber, QObject* parent)
    : AnalogChannel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), typeChannel);
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);
    setValue(QStringLiteral("Значение канала"), QString());
}

void AnalogInput::readFromTables(ModuleTables tables)
{
    const qint64 g = globalNumber();
    const QVector<quint16> types = tables.typesValueAITable();
    const QVector<quint16> limits = tables.limitsAITable();
    const QVector<quint16> flags = tables.flagsAITable();

    // An empty AI table aborts the whole read, so none of the three tables is applied.
    if (types.isEmpty()) {
        qDebug() << "dataModule.typesValueAITable().isEmpty()";
        return;
    }
    if (limits.isEmpty()) {
        qDebug() << "dataModule.limitsAITable().isEmpty()";
        return;
    }
    if (flags.isEmpty()) {
        qDebug() << "dataModule.flagsAITable().isEmpty()";
        return;
    }

    if (inside(types, g, 1)) {
        setValue(QStringLiteral("Тип сигнала"), int(types.at(int(g))));
    } else {
        qDebug() << "typesAITable().at(): " << g;
    }

    // Each channel has four words at 4 x g, lower limit first: g = 2 reads words 8-9 and 10-11.
    if (inside(limits, 4 * g, 4)) {
        setValueFloat(QStringLiteral("Нижний предел"), limits.mid(int(4 * g), 2));
        setValueFloat(QStringLiteral("Верхний предел"), limits.mid(int(4 * g + 2), 2));
    } else {
        qDebug() << "limitsAITable().at(): " << 4 * g + 4;
    }

    if (inside(flags, 2 * g, 2)) {
        // Only the first of the channel's two flags words is read, in the layout that flagsWord
        // builds on write.
        const quint16 w = flags.at(int(2 * g));
        setValueBits(QStringLiteral("Формат данных"), w, 4, 2);
        setValueBits(QStringLiteral("Множитель"), w, 6, 2);
    } else {
        qDebug() << "flagsAITable().at(): " << 2 * g + 2;
    }
}

ModuleTables AnalogInput::writeToTables(ModuleTables tables)
{
    // Device's part of the tables is written first, and this channel's words then go over the
    // result.
    tables = Device::writeToTables(tables);
    const qint64 g = globalNumber();

    // A table too short for this channel keeps its words: nothing is written past its end.
    QVector<quint16> types = tables.typesValueAITable();
    // Unlike the read, an empty table here skips only its own step.
    if (!types.isEmpty()) {
        if (inside(types, g, 1)) {
            types[int(g)] = quint16(value(QStringLiteral("Тип сигнала")).toInt());
            tables.setTypesValueAITable(types);
        } else {
            qDebug() << "typesAITable().at(): " << g;
        }
    }

    QVector<quint16> limits = tables.limitsAITable();
    if (!limits.isEmpty()) {
        if (inside(limits, 4 * g, 4)) {
            putFloat(limits, int(4 * g), value(QStringLiteral("Нижний предел")).toFloat());
            putFloat(limits, int(4 * g + 2), value(QStringLiteral("Верхний предел")).toFloat());
            tables.setLimitsAITable(limits);
        } else {
            qDebug() << "limitsAITable().at(): " << 4 * g + 4;
        }
    }

    QVector<quint16> flags = tables.flagsAITable();
    if (!flags.isEmpty()) {
        if (inside(flags, 2 * g, 2)) {
            flags[int(2 * g)] = flagsWord(value(QStringLiteral("Формат данных")).toInt(),
                                          value(QStringLiteral("Множитель")).toInt());
            // The second flags word of the channel is always cleared.
            flags[int(2 * g + 1)] = 0;
            tables.setFlagsAITable(flags);
        } else {
            qDebug() << "flagsAITable().at(): " << 2 * g + 2;
        }
    }

    return tables;
}
