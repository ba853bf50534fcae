/*
 * Models one analog output channel. Like the input, it binds the signal type and the live values
 * to register addresses derived from its global number, but its live values are editable holding
 * registers. It adds a blocking value, kept in JSON under BLOCK_VALUE and in the module's
 * block-value table. The table methods copy signal type, limits, format/multiplier flags and the
 * blocking value, each range-checked against its table at an offset derived from the global
 * number.
 */
#include "model/analogoutput.h"

#include "app/enums.h"
#include "model/property.h"

#include <QDebug>

namespace {

// Whether words [first, first + count) lie inside the table; first comes from a global number
// that a file may set to anything.
bool inside(const QVector<quint16>& table, qint64 first, qint64 count)
{
    return first >= 0 && first + count <= table.size();
}

// An address outside 0 to 0xFFFF becomes -1.
int registerAddress(qint64 address)
{
    return (address >= 0 && address <= 0xFFFF) ? int(address) : -1;
}

// Writes the float's two words at first and first + 1, so the caller must have checked both.
void putFloat(QVector<quint16>& table, int first, float value)
{
    const QVector<quint16> words = Device::floatWords(value);
    table[first] = words.at(0);
    table[first + 1] = words.at(1);
}

} // namespace

// Unlike AnalogInput, all starting values are set directly here, before the properties are
// configured.
AnalogOutput::AnalogOutput(int globalNumber, QObject* parent) : AnalogChannel(globalNumber, parent)
{
    // The value is 64-bit so that 2 x g and g + 10004 cannot wrap; g = 5 gives addresses 1405, 10
    // and 10009.
    const qint64 g = globalNumber;

    setValue(QStringLiteral("Тип канала"), int(ChannelAO));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);
    setValue(QStringLiteral("Блокировочное значение"), 0);
    setValue(QStringLiteral("Значение канала"), 0);

    Property* signal = property(QStringLiteral("Тип сигнала"));
    QMap<int, QString> signalNames;
    for (int code = SignalVoltage0_10; code <= SignalCurrent0_5; ++code)
        signalNames.insert(code, typeSignalName(code));
    signal->setType(DataEnum);
    signal->setEnumNames(signalNames);
    signal->setEditable(true);
    signal->setRegisterType(4);
    signal->setAddress(registerAddress(g + 1400));

    // Live values are holding registers: calibration may set them.
    Property* engineering = property(QStringLiteral("Значение канала в ед. изм."));
    engineering->setType(DataInt16);
    engineering->setEditable(true);
    engineering->setRegisterType(4);
    engineering->setAddress(registerAddress(2 * g));
    engineering->setScale(1);

    Property* raw = property(QStringLiteral("Значение канала"));
    raw->setType(DataInt16);
    raw->setEditable(true);
    raw->setRegisterType(4);
    raw->setAddress(registerAddress(g + 10004));
    raw->setScale(1);

    connect(property(QStringLiteral("Формат данных")), &Property::valueChange, this,
            &AnalogChannel::updateType);
}

// Base fields go first; the blocking value is replaced only when the object has BLOCK_VALUE, and
// otherwise the current one stays.
void AnalogOutput::fromJson(const QJsonObject& object)
{
    AnalogChannel::fromJson(object);
    const auto it = object.constFind(QLatin1String("BLOCK_VALUE"));
    if (it != object.constEnd())
        setValue(QStringLiteral("Блокировочное значение"), it.value().toString());
}

QJsonObject AnalogOutput::toJson()
{
    // The blocking value is added to the base object as text.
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

    // If any of the four tables is empty, the read stops before any value is set.
    if (types.isEmpty()) {
        qDebug() << "dataModule.typesValueAOTable().isEmpty()";
        return;
    }
    if (limits.isEmpty()) {
        qDebug() << "dataModule.limitsAOTable().isEmpty()";
        return;
    }
    if (flags.isEmpty()) {
        qDebug() << "dataModule.flagsAOTable().isEmpty()";
        return;
    }
    if (block.isEmpty()) {
        qDebug() << "dataModule.blockValuesAOTable().isEmpty()";
        return;
    }

    if (inside(types, g, 1))
        setValue(QStringLiteral("Тип сигнала"), int(types.at(int(g))));
    else
        qDebug() << "typesAOTable().at(): " << g;

    // Limits take four words per channel at 4 x g: g = 1 reads the lower limit from words 4-5 and
    // the upper from 6-7.
    if (inside(limits, 4 * g, 4)) {
        setValueFloat(QStringLiteral("Нижний предел"), limits.mid(int(4 * g), 2));
        setValueFloat(QStringLiteral("Верхний предел"), limits.mid(int(4 * g + 2), 2));
    } else {
        qDebug() << "limitsAOTable().at(): " << 4 * g + 4;
    }

    if (inside(flags, 2 * g, 2)) {
        const quint16 w = flags.at(int(2 * g));
        setValueBits(QStringLiteral("Формат данных"), w, 4, 2);
        setValueBits(QStringLiteral("Множитель"), w, 6, 2);
    } else {
        qDebug() << "flagsAOTable().at(): " << 2 * g + 2;
    }

    // The blocking value is a two-word float at 2 x g.
    if (inside(block, 2 * g, 2))
        setValueFloat(QStringLiteral("Блокировочное значение"), block.mid(int(2 * g), 2));
    else
        qDebug() << "blockValuesAOTable().at()";
}

ModuleTables AnalogOutput::writeToTables(ModuleTables tables)
{
    // Each table below is fetched, patched and stored back only when it is non-empty and the
    // channel's words lie inside it.
    const qint64 g = globalNumber();

    // A table too short for this channel keeps its words: nothing is written past its end.
    QVector<quint16> types = tables.typesValueAOTable();
    if (!types.isEmpty()) {
        if (inside(types, g, 1)) {
            types[int(g)] = quint16(value(QStringLiteral("Тип сигнала")).toInt());
            tables.setTypesValueAOTable(types);
        } else {
            qDebug() << "typesAOTable().at(): " << g;
        }
    }

    QVector<quint16> limits = tables.limitsAOTable();
    if (!limits.isEmpty()) {
        if (inside(limits, 4 * g, 4)) {
            putFloat(limits, int(4 * g), value(QStringLiteral("Нижний предел")).toFloat());
            putFloat(limits, int(4 * g + 2), value(QStringLiteral("Верхний предел")).toFloat());
            tables.setLimitsAOTable(limits);
        } else {
            qDebug() << "limitsAOTable().at(): " << 4 * g + 4;
        }
    }

    QVector<quint16> flags = tables.flagsAOTable();
    if (!flags.isEmpty()) {
        if (inside(flags, 2 * g, 2)) {
            // flagsWord packs format and multiplier into the first word, and the second word is
            // set to 0.
            flags[int(2 * g)] = flagsWord(value(QStringLiteral("Формат данных")).toInt(),
                                          value(QStringLiteral("Множитель")).toInt());
            flags[int(2 * g + 1)] = 0;
            tables.setFlagsAOTable(flags);
        } else {
            qDebug() << "flagsAOTable().at(): " << 2 * g + 2;
        }
    }

    QVector<quint16> block = tables.blockValuesAOTable();
    if (!block.isEmpty()) {
        if (inside(block, 2 * g, 2)) {
            // g = 3 writes the float into words 6 and 7.
            putFloat(block, int(2 * g), value(QStringLiteral("Блокировочное значение")).toFloat());
            tables.setBlockValuesAOTable(block);
        } else {
            qDebug() << "blockValuesAOTable().at()";
        }
    }

    return tables;
}
