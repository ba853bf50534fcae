/*
 * Binds a discrete input's live state to discrete-input register g. Inputs numbered 2 and 3 on
 * their board also carry a debounce switch. The switch is kept in the module's debounce table as
 * bit g % 16 of word g / 16, and in the file as ANTIBOUNCE; other inputs neither read nor write
 * it. The property exists only after addDebounce or fromJson adds it, and reading or writing it
 * leaves every other bit of the table alone.
 */
#include "model/channels/digitalinput.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/property.h"

#include <QDebug>

namespace {

const QMap<int, QString> onOffNames = {{0, QStringLiteral("Выкл")}, {1, QStringLiteral("Вкл")}};

// Word of input g in the debounce table, or -1 when the table does not reach it.
int debounceWord(const QVector<quint16>& table, qint64 g)
{
    // Example: g = 35 gives word 2, and with a table of only 2 words it gives -1, as a negative g
    // also does.
    if (g < 0 || g / 16 >= table.size())
        return -1;
    return int(g / 16);
}

} // namespace

DigitalInput::DigitalInput(int globalNumber, QObject* parent) : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelDI));
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);

    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    live->setType(DataBool);
    live->setRegisterType(2);
    live->setScale(1);
    live->setEditable(false);
    DigitalInput::bindRegisters();
}

void DigitalInput::bindRegisters()
{
    property(QStringLiteral("Значение канала в ед. изм."))
        ->setAddress(registerAddress(globalNumber()));
}

bool DigitalInput::hasDebounce() const
{
    const int number = value(QStringLiteral("Номер канала")).toInt();
    // This is the number inside the board, not the global number.
    return number == 2 || number == 3;
}

void DigitalInput::fromJson(const QJsonObject& object)
{
    Channel::fromJson(object);
    // If ANTIBOUNCE is missing or this is another input, nothing is read and no warning is given.
    if (!object.contains(QLatin1String("ANTIBOUNCE")) || !hasDebounce())
        return;
    // The board gave inputs 2 and 3 their setting; the names come with it in any case.
    if (!property(QStringLiteral("Антидребезг")))
        addDebounce();
    // A width of 1 lets only 0 and 1 through, which become false and true.
    loadMember(object, "ANTIBOUNCE", QStringLiteral("Антидребезг"), Member::Switch, 1);
}

void DigitalInput::addDebounce()
{
    setValue(QStringLiteral("Антидребезг"), false);
    // The names come with the setting, so that a board added offline can be switched too.
    property(QStringLiteral("Антидребезг"))->setEnumNames(onOffNames);
}

QJsonObject DigitalInput::toJson()
{
    QJsonObject object = Channel::toJson();
    if (hasDebounce())
        object.insert(QStringLiteral("ANTIBOUNCE"),
                      value(QStringLiteral("Антидребезг")).toString());
    return object;
}

void DigitalInput::readFromTables(ModuleTables tables)
{
    const qint64 g = globalNumber();
    const QVector<quint16> table = tables.antibounceDITable();
    // The empty table is logged before the input is checked, so inputs without debounce log it
    // too.
    if (table.isEmpty()) {
        qCDebug(lcModel) << "dataModule.antibounceDITable().isEmpty()";
        return;
    }
    if (!hasDebounce())
        return;
    const int word = debounceWord(table, g);
    if (word < 0) {
        qCDebug(lcModel) << "Error value ANTIBOUNCE";
        return;
    }
    // Example: g = 35 with word 2 holding 0x0008 finds bit 3 set, so debounce is on.
    setValue(QStringLiteral("Антидребезг"), bool((table.at(word) >> (g % 16)) & 1));
    property(QStringLiteral("Антидребезг"))->setEnumNames(onOffNames);
}

ModuleTables DigitalInput::writeToTables(ModuleTables tables)
{
    if (!hasDebounce())
        return tables;
    QVector<quint16> table = tables.antibounceDITable();
    const qint64 g = globalNumber();
    // Only code 1 turns debounce on; any other code clears the bit.
    const bool on = code(QStringLiteral("Антидребезг")) == 1;
    const int word = debounceWord(table, g);
    if (word < 0) {
        qCDebug(lcModel) << "Error value ANTIBOUNCE";
        // An empty table is only logged; a nonempty table that is too short is also reported to
        // the user.
        if (!table.isEmpty())
            reportOutside("antibounceDI");
        return tables;
    }
    // Only this input's bit changes; the word's other 15 inputs keep theirs.
    const quint16 mask = quint16(1u << (g % 16));
    if (on)
        table[word] |= mask;
    else
        table[word] &= quint16(~mask);
    tables.setAntibounceDITable(table);
    return tables;
}
