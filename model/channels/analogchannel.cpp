/*
 * Keeps the settings that analog inputs and outputs share and moves them between the file, the
 * module's tables and the live registers. The constructor sets defaults and offers the format and
 * multiplier lists by position. fromJson and toJson both walk the one key table, so a key added
 * there is both read and written. readSettings and writeSettings find the channel's words from its
 * global number g: one type word at g, four limit words from 4g, and the first of two flag words
 * at 2g. bindSignalType must run before bindRegisters can place the signal-type word, because
 * until then the base is -1.
 */
#include "model/channels/analogchannel.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/optionlists.h"
#include "model/property.h"

#include <QDebug>

namespace {

// Code i gets the name at position i, so a code stored in the registers selects the list entry at
// the same position.
QMap<int, QString> indexed(const QStringList& list)
{
    QMap<int, QString> names;
    for (int i = 0; i < list.size(); ++i)
        names.insert(i, list.at(i));
    return names;
}

// File keys; a code's width is that of its field in the registers (0: a float).
const struct
{
    const char* key;
    const char* name;
    // Also decides the member's kind: a nonzero width loads it as a code checked against
    // 2^codeBits - 1, and zero loads it as a 32-bit float.
    int codeBits;
} analogKeys[] = {
    {"SIGNAL_TYPE", "Тип сигнала", 16},   {"LOWER_LIMIT", "Нижний предел", 0},
    {"UPPER_LIMIT", "Верхний предел", 0}, {"DATA_FORMAT", "Формат данных", 2},
    {"DECIMAL_OFFSET", "Множитель", 2},
};

// Bits of the flags word that hold the format and the multiplier; the others are the module's.
constexpr quint16 flagFields = 0x00F0;

} // namespace

// These defaults hold until a file or the module's tables give other values; the limits start as
// 0..100.
AnalogChannel::AnalogChannel(int globalNumber, QObject* parent) : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип сигнала"), 0);
    setValue(QStringLiteral("Нижний предел"), 0);
    setValue(QStringLiteral("Верхний предел"), 100);
    setValue(QStringLiteral("Формат данных"), 0);
    setValue(QStringLiteral("Множитель"), 0);
    property(QStringLiteral("Формат данных"))->setEnumNames(indexed(dataFormats));
    property(QStringLiteral("Множитель"))->setEnumNames(indexed(multipliers));
}

void AnalogChannel::fromJson(const QJsonObject& object)
{
    Channel::fromJson(object);
    for (const auto& k : analogKeys)
        loadMember(object, k.key, QString::fromUtf8(k.name),
                   k.codeBits ? Member::Code : Member::Real32, k.codeBits);
}

QJsonObject AnalogChannel::toJson()
{
    QJsonObject object = Channel::toJson();
    for (const auto& k : analogKeys)
        object.insert(QLatin1String(k.key), value(QString::fromUtf8(k.name)).toString());
    return object;
}

// Example: format 1 and multiplier 2 give (2 x 4 + 1) x 16 = 144 (0x0090), so the format sits in
// bits 4-5 and the multiplier in bits 6-7, both inside flagFields; a format of 5 is cut to 1.
quint16 AnalogChannel::flagsWord(int format, int multiplier)
{
    // Each code keeps to its own two bits: an out-of-range code from a file must not spill
    // into the neighbouring field or the reserved bits.
    return quint16(((multiplier & 0x3) * 4 + (format & 0x3)) * 16);
}

// Each offered code is named by typeSignalName, and register type 4 makes the word a holding
// register that the user may write. The base is stored, so a later setGlobalNumber moves this
// address too; the qualified call binds only the signal-type word and leaves the live values to
// the subclass.
Property* AnalogChannel::bindSignalType(const QList<int>& codes, int base)
{
    QMap<int, QString> names;
    for (int code : codes)
        names.insert(code, typeSignalName(code));
    Property* signal = property(QStringLiteral("Тип сигнала"));
    signal->setType(DataEnum);
    signal->setEnumNames(names);
    signal->setEditable(true);
    signal->setRegisterType(4);
    m_signalBase = base;
    AnalogChannel::bindRegisters();
    return signal;
}

void AnalogChannel::bindRegisters()
{
    Property* signal = property(QStringLiteral("Тип сигнала"));
    // With no such property, or before bindSignalType (base -1), no address is set. Example: an
    // input with base 1200 and g = 3 gets register 1203.
    if (signal && m_signalBase >= 0)
        signal->setAddress(registerAddress(qint64(globalNumber()) + m_signalBase));
}

bool AnalogChannel::settingsPresent(const QVector<quint16>& types, const QVector<quint16>& limits,
                                    const QVector<quint16>& flags, const char* kind)
{
    const struct
    {
        const QVector<quint16>& table;
        const char* name;
    } tables[] = {{types, "typesValue"}, {limits, "limits"}, {flags, "flags"}};
    // The tables are checked in order, so only the first empty one is named, and any empty one
    // makes the caller skip the whole read.
    for (const auto& t : tables) {
        if (t.table.isEmpty()) {
            qCDebug(lcModel).noquote() << QStringLiteral("dataModule.%1%2Table().isEmpty()")
                                              .arg(QLatin1String(t.name), QLatin1String(kind));
            return false;
        }
    }
    return true;
}

void AnalogChannel::readSettings(const QVector<quint16>& types, const QVector<quint16>& limits,
                                 const QVector<quint16>& flags, const char* kind)
{
    // Widening g keeps 4 * g + 4 from overflowing int for a large global number; the -1 from
    // globalNumber fails every inside check.
    const qint64 g = globalNumber();
    const QString k = QLatin1String(kind);

    // Each table is checked on its own, so a short one only skips its own values and the others
    // are still read. Example: g = 2 reads type word 2, limit words 8..11 and flags word 4.
    if (inside(types, g))
        setValue(QStringLiteral("Тип сигнала"), int(types.at(int(g))));
    else
        qCDebug(lcModel).noquote() << QStringLiteral("types%1Table().at(): ").arg(k) << g;

    if (inside(limits, 4 * g, 4)) {
        // Each float spans two words: the lower limit starts at 4g and the upper at 4g + 2.
        setValueFloat(QStringLiteral("Нижний предел"), limits.mid(int(4 * g), 2));
        setValueFloat(QStringLiteral("Верхний предел"), limits.mid(int(4 * g + 2), 2));
    } else {
        // The logged number is the table size that this channel would need.
        qCDebug(lcModel).noquote() << QStringLiteral("limits%1Table().at(): ").arg(k) << 4 * g + 4;
    }

    if (inside(flags, 2 * g, 2)) {
        const quint16 w = flags.at(int(2 * g));
        // Positions 4 and 6 with width 2 match the fields that flagsWord packs; the slot's second
        // word is not read.
        setValueBits(QStringLiteral("Формат данных"), w, 4, 2);
        setValueBits(QStringLiteral("Множитель"), w, 6, 2);
    } else {
        qCDebug(lcModel).noquote() << QStringLiteral("flags%1Table().at(): ").arg(k) << 2 * g + 2;
    }
}

void AnalogChannel::writeSettings(QVector<quint16>& types, QVector<quint16>& limits,
                                  QVector<quint16>& flags, const char* kind)
{
    const qint64 g = globalNumber();
    const QString k = QLatin1String(kind);

    // An empty table is left as it is with no report; only a nonempty table that is too short for
    // the channel is reported to the user.
    if (!types.isEmpty()) {
        if (inside(types, g))
            types[int(g)] = quint16(code(QStringLiteral("Тип сигнала")));
        else {
            qCDebug(lcModel).noquote() << QStringLiteral("types%1Table().at(): ").arg(k) << g;
            reportOutside(qPrintable(QStringLiteral("typesValue%1").arg(k)));
        }
    }

    if (!limits.isEmpty()) {
        if (inside(limits, 4 * g, 4)) {
            putFloat(limits, int(4 * g), value(QStringLiteral("Нижний предел")).toFloat());
            putFloat(limits, int(4 * g + 2), value(QStringLiteral("Верхний предел")).toFloat());
        } else {
            qCDebug(lcModel).noquote()
                << QStringLiteral("limits%1Table().at(): ").arg(k) << 4 * g + 4;
            reportOutside(qPrintable(QStringLiteral("limits%1").arg(k)));
        }
    }

    if (!flags.isEmpty()) {
        if (inside(flags, 2 * g, 2)) {
            // Bits without a field, and the slot's second word, stay as the module holds them.
            quint16& word = flags[int(2 * g)];
            // Example: word 0x1234 with format 1 and multiplier 2 gives (0x1234 & 0xFF0F) | 0x0090
            // = 0x1294.
            word = quint16((word & ~flagFields) | flagsWord(code(QStringLiteral("Формат данных")),
                                                            code(QStringLiteral("Множитель"))));
        } else {
            qCDebug(lcModel).noquote()
                << QStringLiteral("flags%1Table().at(): ").arg(k) << 2 * g + 2;
            reportOutside(qPrintable(QStringLiteral("flags%1").arg(k)));
        }
    }
}

// Format 0 makes the engineering value a 16-bit integer, 1 a 32-bit float and 2 a 32-bit integer;
// any other value keeps the type it had. The method returns quietly when either property is
// missing.
void AnalogChannel::updateType()
{
    Property* format = property(QStringLiteral("Формат данных"));
    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    if (!format || !live)
        return;
    const QVariant f = format->value();
    if (f == QVariant(0))
        live->setType(DataInt16);
    else if (f == QVariant(1))
        live->setType(DataFloat32);
    else if (f == QVariant(2))
        live->setType(DataInt32);
}
