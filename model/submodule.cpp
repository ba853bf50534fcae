/*
 * A board of a module: it records its type and slot as parameters, builds its channels from
 * per-kind counts, and forwards JSON, table reads and writes, and comparisons to its child devices
 * in order. Each channel's global number comes from its module's counters, or from the board's own
 * detached counters when it has no module. raiseModuleCounters has to run before createChannels or
 * createTemperatureInputs, because they number each channel as the raised count minus the board's
 * count plus its index. renumber does both steps on counters it is given.
 */
#include "model/submodule.h"

#include "model/analoginput.h"
#include "model/analogoutput.h"
#include "model/digitalinput.h"
#include "model/digitalinputcounting.h"
#include "model/digitaloutput.h"
#include "model/dosteppermotor.h"
#include "model/logging.h"
#include "model/temperatureinput.h"

#include <QDebug>
#include <QJsonArray>

// The slot starts as 0. The type is kept both in m_type and as the parameter that toJson and
// compare read.
Submodule::Submodule(int type, Module* module) : Device(module), m_module(module), m_type(type)
{
    setValue(QStringLiteral("Слот субмодуля"), 0);
    setValue(QStringLiteral("Тип субмодуля"), type);
}

Module::Counters& Submodule::moduleCounters()
{
    // Without a module the board counts in its own counters, so numbering still works for a board
    // standing alone.
    return m_module ? m_module->m_counters : m_detachedCounters;
}

void Submodule::raiseModuleCounters()
{
    addCounts(moduleCounters());
}

void Submodule::addCounts(Module::Counters& m) const
{
    m.ai += countAI;
    m.ao += countAO;
    m.di += countDI;
    m.dO += countDO;
    m.counterDI += countCounterDI;
    m.counterDI6 += countCounterDI6;
    m.pwm += countPWM;
}

// The list order set here is the order fromJson and compare use to pair channels by index.
void Submodule::appendChannel(Channel* channel, int number)
{
    channel->setValue(QStringLiteral("Номер канала"), number);
    m_channels.append(channel);
}

// Example: countAI 4 and the module's ai raised from 4 to 8 give analog inputs with global numbers
// 4 to 7 and board numbers 0 to 3.
void Submodule::createChannels()
{
    Module::Counters& m = moduleCounters();
    for (int i = 0; i < countAI; ++i)
        appendChannel(new AnalogInput(m.ai - countAI + i, this), i);
    for (int i = 0; i < countAO; ++i)
        appendChannel(new AnalogOutput(m.ao - countAO + i, this), i);
    for (int i = 0; i < countDI; ++i) {
        auto* input = new DigitalInput(m.di - countDI + i, this);
        // Only the third and fourth input of a board can suppress contact bounce.
        if (i == 2 || i == 3)
            input->addDebounce();
        appendChannel(input, i);
    }
    for (int i = 0; i < countDO; ++i)
        appendChannel(new DigitalOutput(m.dO - countDO + i, this), i);

    // The two counters of a board sit on its inputs 2 and 3.
    const int counters = m.counterDI6 + m.counterDI;
    for (int i = 0; i < countCounterDI; ++i)
        appendChannel(new DigitalInputCounting(counters - countCounterDI + i, this),
                      i == 0 ? 2 : 3);
    for (int i = 0; i < countCounterDI6; ++i)
        appendChannel(new DigitalInputCounting(counters - countCounterDI6 + i, this),
                      i == 0 ? 2 : 3);
    // The pulse-frequency registers belong to outputs 1 and 4.
    for (int i = 0; i < countPWM; ++i)
        appendChannel(new DOStepperMotor(m.pwm - countPWM + i, this), i == 0 ? 1 : 4);

    // The module reserves one counter number per input of a board: its two counters take the
    // first two of them.
    if (countCounterDI > 0)
        m.counterDI += 2;
    if (countCounterDI6 > 0)
        m.counterDI6 += 4;
}

// Renumbers a board whose channels already exist. It adds the board's counts to m, then walks the
// channels in list order, giving each the next number of its kind from the start of the board's
// block. Example: m.ai 4 and countAI 2 make m.ai 6, and the analog inputs get 4 and 5.
void Submodule::renumber(Module::Counters& m)
{
    addCounts(m);
    int ai = m.ai - countAI;
    int ao = m.ao - countAO;
    int di = m.di - countDI;
    int dO = m.dO - countDO;
    int counter = m.counterDI6 + m.counterDI - countCounterDI - countCounterDI6;
    int pwm = m.pwm - countPWM;
    for (Channel* channel : qAsConst(m_channels)) {
        int* next = nullptr;
        // The first cast that matches decides the sequence; a channel matching none of the six
        // keeps the number it has.
        if (dynamic_cast<AnalogInput*>(channel))
            next = &ai;
        else if (dynamic_cast<AnalogOutput*>(channel))
            next = &ao;
        else if (dynamic_cast<DigitalInput*>(channel))
            next = &di;
        else if (dynamic_cast<DigitalOutput*>(channel))
            next = &dO;
        else if (dynamic_cast<DigitalInputCounting*>(channel))
            next = &counter;
        else if (dynamic_cast<DOStepperMotor*>(channel))
            next = &pwm;
        if (next)
            channel->setGlobalNumber((*next)++);
    }
    // As createChannels: one counter number per input of the board.
    if (countCounterDI > 0)
        m.counterDI += 2;
    if (countCounterDI6 > 0)
        m.counterDI6 += 4;
}

// Same precondition as createChannels; it leaves the counters as they are.
void Submodule::createTemperatureInputs()
{
    const Module::Counters& m = moduleCounters();
    for (int i = 0; i < countAI; ++i)
        appendChannel(new TemperatureInput(m.ai - countAI + i, this), i);
}

// Channel objects are paired with children by index. An entry the array lacks reads as an empty
// object, and entries past the last child are ignored. The board's own type and slot are not read
// here.
void Submodule::fromJson(const QJsonObject& object)
{
    const QJsonArray array = object.value(QLatin1String("channels")).toArray();
    const QList<Device*> children = childDevices();
    for (int i = 0; i < children.size(); ++i)
        children.at(i)->fromJson(array.at(i).toObject());
}

void Submodule::readFromTables(ModuleTables tables)
{
    for (Device* child : childDevices())
        child->readFromTables(tables);
}

// The board's own parameters go in first, then each child's in order, each write taking the tables
// the previous one returned.
ModuleTables Submodule::writeToTables(ModuleTables tables)
{
    tables = Device::writeToTables(tables);
    for (Device* child : childDevices())
        tables = child->writeToTables(tables);
    return tables;
}

QJsonObject Submodule::toJson()
{
    QJsonArray array;
    for (Device* child : childDevices())
        array.append(child->toJson());
    QJsonObject object;
    object.insert(QStringLiteral("TYPE_SUBMODULE"),
                  value(QStringLiteral("Тип субмодуля")).toString());
    object.insert(QStringLiteral("POSITION_SUBMODULE"),
                  value(QStringLiteral("Слот субмодуля")).toString());
    object.insert(QStringLiteral("channels"), array);
    return object;
}

// Codes: 0 when equal, 4 when other is not a board, 5 for a different type, 6 for a different
// channel count, otherwise the first nonzero channel result.
int Submodule::compare(Device* other)
{
    auto* board = dynamic_cast<Submodule*>(other);
    if (!board)
        return 4;
    const QVariant mine = value(QStringLiteral("Тип субмодуля"));
    const QVariant theirs = board->value(QStringLiteral("Тип субмодуля"));
    if (mine != theirs) {
        qCDebug(lcModel) << "Type submodule does not match " << mine << theirs;
        return 5;
    }
    const QList<Device*> children = childDevices();
    const QList<Device*> otherChildren = board->childDevices();
    if (children.size() != otherChildren.size()) {
        qCDebug(lcModel) << "Different number of channels";
        return 6;
    }
    // Every channel pair, in creation order: the first difference decides.
    for (int i = 0; i < children.size(); ++i) {
        const int result = children.at(i)->compare(otherChildren.at(i));
        if (result != 0)
            return result;
    }
    return 0;
}
