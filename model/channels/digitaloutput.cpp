/*
 * Models one discrete output: its live on/off state as a read-only boolean register, its PWM
 * value, and the value it takes while blocked, which offers the texts off and on for codes 0 and
 * 1. Values move between the model and the module's per-output tables, indexed by the output's
 * global number, and between the model and the file's PWM and BLOCK_VALUE keys. Reading and
 * writing both go by table size: an empty table is passed over, and a short one leaves this
 * output's word alone.
 */
#include "model/channels/digitaloutput.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/property.h"

#include <QDebug>

DigitalOutput::DigitalOutput(int globalNumber, QObject* parent) : Channel(globalNumber, parent)
{
    setValue(QStringLiteral("Тип канала"), int(ChannelDO));
    setValue(QStringLiteral("Блокировочное значение"), 0);
    setValue(QStringLiteral("Значение канала в ед. изм."), 0);

    // The properties must exist first: property() returns nullptr for a name that setValue has not
    // yet created.
    Property* live = property(QStringLiteral("Значение канала в ед. изм."));
    live->setType(DataBool);
    live->setRegisterType(1);
    live->setScale(1);
    live->setEditable(false);
    // Inside a constructor a virtual call resolves to this class anyway; the qualified name makes
    // that explicit.
    DigitalOutput::bindRegisters();

    property(QStringLiteral("Блокировочное значение"))
        ->setEnumNames({{0, QStringLiteral("Выкл")}, {1, QStringLiteral("Вкл")}});

    setValue(QStringLiteral("Значение ШИМ"), 0);
}

void DigitalOutput::bindRegisters()
{
    property(QStringLiteral("Значение канала в ед. изм."))
        ->setAddress(registerAddress(globalNumber()));
}

void DigitalOutput::fromJson(const QJsonObject& object)
{
    // The base loads the common channel keys before the two keys of this output.
    Channel::fromJson(object);
    loadMember(object, "BLOCK_VALUE", QStringLiteral("Блокировочное значение"), Member::Switch, 16);
    loadMember(object, "PWM", QStringLiteral("Значение ШИМ"), Member::Word);
}

// The blocking value is a JSON bool; a code the program does not know goes as its number.
QJsonObject DigitalOutput::toJson()
{
    QJsonObject object = Channel::toJson();
    // PWM goes out as text, not as a JSON number.
    object.insert(QStringLiteral("PWM"), value(QStringLiteral("Значение ШИМ")).toString());
    const Property* blocking = property(QStringLiteral("Блокировочное значение"));
    if (blocking->isUnknownCode())
        object.insert(QStringLiteral("BLOCK_VALUE"),
                      QString::number(code(QStringLiteral("Блокировочное значение"))));
    else
        object.insert(QStringLiteral("BLOCK_VALUE"),
                      code(QStringLiteral("Блокировочное значение")) == 1);
    return object;
}

void DigitalOutput::readFromTables(ModuleTables tables)
{
    const qint64 g = globalNumber();
    const QVector<quint16> pwm = tables.pwmDOTable();
    const QVector<quint16> block = tables.blockValuesDOTable();
    // Either table empty means neither value is touched, so the PWM value also stays when only the
    // blocking table is empty.
    if (pwm.isEmpty()) {
        qCDebug(lcModel) << "dataModule.pwmDOTable().isEmpty()";
        return;
    }
    if (block.isEmpty()) {
        qCDebug(lcModel) << "dataModule.blockValuesDOTable().isEmpty()";
        return;
    }

    if (inside(pwm, g))
        setValue(QStringLiteral("Значение ШИМ"), int(pwm.at(int(g))));
    else
        qCDebug(lcModel) << "pwmDOTable().at()" << g + 1;

    // Off and on; any other word is a code the program does not know, kept as it is.
    if (inside(block, g)) {
        const quint16 word = block.at(int(g));
        // Example: word 0 gives false, 1 gives true, and 7 stays the int 7.
        setValue(QStringLiteral("Блокировочное значение"),
                 word <= 1 ? QVariant(word == 1) : QVariant(int(word)));
    } else
        qCDebug(lcModel) << "blockValuesDOTable().at()" << g + 1;
}

ModuleTables DigitalOutput::writeToTables(ModuleTables tables)
{
    const qint64 g = globalNumber();

    // A table too short for this output keeps its words: nothing is written past its end.
    QVector<quint16> pwm = tables.pwmDOTable();
    // An empty table is passed over silently; one too short for this output is logged and reported
    // through reportOutside.
    if (!pwm.isEmpty()) {
        if (inside(pwm, g)) {
            pwm[int(g)] = quint16(value(QStringLiteral("Значение ШИМ")).toInt());
            tables.setPwmDOTable(pwm);
        } else {
            qCDebug(lcModel) << "pwmDOTable().at()" << g + 1;
            reportOutside("pwmDO");
        }
    }

    QVector<quint16> block = tables.blockValuesDOTable();
    if (!block.isEmpty()) {
        if (inside(block, g)) {
            // The blocking value goes back as its code through code(), which gives 0 when the
            // value holds none.
            block[int(g)] = quint16(code(QStringLiteral("Блокировочное значение")));
            tables.setBlockValuesDOTable(block);
        } else {
            qCDebug(lcModel) << "blockValuesDOTable().at()" << g + 1;
            reportOutside("blockValuesDO");
        }
    }

    return tables;
}
