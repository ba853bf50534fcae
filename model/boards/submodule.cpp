/*
 * Builds, loads and saves one board. Each kind's constructor sets its per-kind channel counts,
 * adds them to the module's running Counters with raiseModuleCounters, then calls createChannels.
 * createChannels numbers the board's channels backwards from those raised totals, so boards
 * created in slot order get consecutive global numbers, and renumber repeats the same numbering
 * against a caller's Counters. fromJson matches file entries to existing channels through
 * channelOf and applies only entries whose channel no other entry names. The table methods and
 * toJson walk childDevices in order, and compare checks the type, the channel count and then each
 * channel pair.
 */
#include "model/boards/submodule.h"

#include "model/channels/analoginput.h"
#include "model/channels/analogoutput.h"
#include "model/channels/digitalinput.h"
#include "model/channels/digitalinputcounting.h"
#include "model/channels/digitaloutput.h"
#include "model/channels/dosteppermotor.h"
#include "model/channels/temperatureinput.h"
#include "model/enums.h"
#include "model/logging.h"
#include "model/valueconversion.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>

// A new board starts in slot 0, with its kind stored as the board type value.
Submodule::Submodule(int type, Module* module) : Device(module), m_module(module), m_type(type)
{
    setValue(QStringLiteral("Слот субмодуля"), 0);
    setValue(QStringLiteral("Тип субмодуля"), type);
}

Module::Counters& Submodule::moduleCounters()
{
    // Without a module the board counts into its own counters, so its channels number from 0.
    return m_module ? m_module->m_counters : m_detachedCounters;
}

void Submodule::raiseModuleCounters()
{
    // If the module's earlier boards hold four analog inputs, an AIO board lifts ai to 6 here.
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

void Submodule::appendChannel(Channel* channel, int number)
{
    // NUMBER is the channel's position among its own kind on the board, as the loops below pass
    // it; renumber walks m_channels in this append order.
    channel->setValue(QStringLiteral("Номер канала"), number);
    m_channels.append(channel);
}

void Submodule::createChannels()
{
    // The totals already include this board's counts, so m.ai - countAI + i is this board's i-th
    // number: after an AI board lifts ai from 0 to 4, its inputs get 0 to 3.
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

void Submodule::renumber(Module::Counters& m)
{
    // The counts go in first, so each kind starts at its total minus this board's count, the same
    // arithmetic as createChannels.
    addCounts(m);
    int ai = m.ai - countAI;
    int ao = m.ao - countAO;
    int di = m.di - countDI;
    int dO = m.dO - countDO;
    int counter = m.counterDI6 + m.counterDI - countCounterDI - countCounterDI6;
    int pwm = m.pwm - countPWM;
    // Each kind's numbers rise in m_channels order. The first matching cast decides a channel's
    // sequence, so the order of the tests matters.
    for (Channel* channel : qAsConst(m_channels)) {
        int* next = nullptr;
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
        // A channel that matches none of the casts keeps its global number.
        if (next)
            channel->setGlobalNumber((*next)++);
    }
    // As createChannels: one counter number per input of the board.
    if (countCounterDI > 0)
        m.counterDI += 2;
    if (countCounterDI6 > 0)
        m.counterDI6 += 4;
}

void Submodule::createTemperatureInputs()
{
    // Only the AI total is used; the kind's constructor has already raised it, and no counter
    // reservation follows.
    const Module::Counters& m = moduleCounters();
    for (int i = 0; i < countAI; ++i)
        appendChannel(new TemperatureInput(m.ai - countAI + i, this), i);
}

QString Submodule::place() const
{
    // The slot letter comes from the stored slot number, which is 0 unless it has been set.
    return QStringLiteral("Субмодуль %1 (слот %2)")
        .arg(typeSubmoduleName(m_type),
             slotLetter(value(QStringLiteral("Слот субмодуля")).toInt()));
}

Channel* Submodule::channelOf(const QJsonObject& entry, int which, int& nextOutput)
{
    // which is the entry's position in the list, counted from 1, and is used only in warnings.
    const QString where = QStringLiteral("%1, канал %2 в списке файла").arg(place()).arg(which);
    const auto typeIt = entry.constFind(QLatin1String("TYPE_CHANNEL"));
    const auto numberIt = entry.constFind(QLatin1String("NUMBER"));
    const auto given = [](QJsonObject::const_iterator it) {
        return ValueConversion::fromJson(it.value()).toString();
    };
    // With neither key, the entry takes the next discrete output after those that earlier keyless
    // entries took. seen counts only DO channels, so nextOutput 1 returns the board's second
    // output.
    if (typeIt == entry.constEnd() && numberIt == entry.constEnd()) {
        int seen = 0;
        for (Channel* c : qAsConst(m_channels)) {
            if (c->value(QStringLiteral("Тип канала")).toInt() == ChannelDO &&
                seen++ == nextOutput) {
                ++nextOutput;
                return c;
            }
        }
        warn(where + QStringLiteral(": нет ни типа, ни номера канала, а дискретных выходов без "
                                    "номера на субмодуле больше нет; не загружен"));
        return nullptr;
    }
    // A type without a number cannot pick a channel.
    if (numberIt == entry.constEnd()) {
        warn(where + QStringLiteral(": нет номера канала (NUMBER); не загружен"));
        return nullptr;
    }

    // An unset type lets any kind match, but a type that is present must convert to an integer.
    std::optional<qint64> type;
    if (typeIt != entry.constEnd()) {
        type = ValueConversion::toInteger(ValueConversion::fromJson(typeIt.value()));
        if (!type) {
            warn(where +
                 QStringLiteral(": тип канала «%1» не число; не загружен").arg(given(typeIt)));
            return nullptr;
        }
    }
    // A number that does not convert leaves number empty: no channel matches, and the warning
    // below lists the numbers that do exist.
    const auto number = ValueConversion::toInteger(ValueConversion::fromJson(numberIt.value()));
    QList<Channel*> matches;
    QStringList numbers;
    // numbers collects, for the warnings, the board numbers of every channel of the requested
    // kind; matches holds those whose number equals the entry's.
    for (Channel* c : qAsConst(m_channels)) {
        if (type && c->value(QStringLiteral("Тип канала")).toLongLong() != *type)
            continue;
        numbers << c->value(QStringLiteral("Номер канала")).toString();
        if (number && c->value(QStringLiteral("Номер канала")).toLongLong() == *number)
            matches << c;
    }
    // If the board has no channel of the kind at all, that gets its own message before the number
    // is judged.
    if (numbers.isEmpty()) {
        warn(where + (type ? QStringLiteral(": тип канала «%1» — таких каналов на субмодуле нет; "
                                            "не загружен")
                                 .arg(given(typeIt))
                           : QStringLiteral(": на субмодуле нет каналов; не загружен")));
        return nullptr;
    }
    // Channels of different kinds can share a board number, so each number is listed once.
    numbers.removeDuplicates();
    const QString kind = type ? typeChannelName(int(*type)).toLower() : QStringLiteral("каналы");
    if (matches.isEmpty()) {
        warn(where + QStringLiteral(": номер канала «%1» — нет такого (%2: номера %3); не загружен")
                         .arg(given(numberIt), kind, numbers.join(QStringLiteral(", "))));
        return nullptr;
    }
    // Several matches mean the number alone is ambiguous, so the entry is rejected rather than
    // guessed.
    if (matches.size() > 1) {
        warn(where + QStringLiteral(": номер канала «%1» есть у каналов разных типов, а тип "
                                    "канала (TYPE_CHANNEL) не указан; не загружен")
                         .arg(given(numberIt)));
        return nullptr;
    }
    return matches.first();
}

void Submodule::fromJson(const QJsonObject& object)
{
    const QJsonValue list = object.value(QLatin1String("channels"));
    // A missing channels key raises no warning. A value that is not an array is reported, and
    // toArray then yields an empty array, so no channel is loaded.
    if (!list.isUndefined() && !list.isArray())
        warn(place() + QStringLiteral(": список каналов (channels) не является массивом; каналы "
                                      "не загружены"));
    const QJsonArray entries = list.toArray();

    // The first pass resolves every entry to its channel and counts how many entries claim each
    // one, without applying anything yet.
    QVector<Channel*> targets(entries.size(), nullptr);
    QHash<Channel*, int> claims;
    // Shared across entries, so keyless entries take successive discrete outputs.
    int nextOutput = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).isObject()) {
            warn(QStringLiteral("%1, канал %2 в списке файла: не является объектом; не загружен")
                     .arg(place())
                     .arg(i + 1));
            continue;
        }
        targets[i] = channelOf(entries.at(i).toObject(), i + 1, nextOutput);
        if (targets.at(i))
            ++claims[targets.at(i)];
    }
    // Two entries for one channel: neither is known to be the right one.
    for (int i = 0; i < entries.size(); ++i) {
        Channel* target = targets.at(i);
        if (!target)
            continue;
        // A channel claimed once gets its entry, and a channel claimed twice gets neither;
        // channels that no entry names keep their current values.
        if (claims.value(target) > 1) {
            warn(QStringLiteral("%1, канал %2 в списке файла: %3 описан в файле больше одного "
                                "раза; не загружен")
                     .arg(place())
                     .arg(i + 1)
                     .arg(target->title()));
            continue;
        }
        target->fromJson(entries.at(i).toObject());
    }
}

void Submodule::readFromTables(ModuleTables tables)
{
    // Each channel reads from the same copy of the tables.
    for (Device* child : childDevices())
        child->readFromTables(tables);
}

ModuleTables Submodule::writeToTables(ModuleTables tables)
{
    // Device's words go first. Each channel then writes onto the tables the previous one returned,
    // so every write survives into the result.
    tables = Device::writeToTables(tables);
    for (Device* child : childDevices())
        tables = child->writeToTables(tables);
    return tables;
}

QJsonObject Submodule::toJson()
{
    // Channels are written in childDevices order, each as its own object.
    QJsonArray array;
    for (Device* child : childDevices())
        array.append(child->toJson());
    QJsonObject object;
    // The board type and the slot are written as text.
    object.insert(QStringLiteral("TYPE_SUBMODULE"),
                  value(QStringLiteral("Тип субмодуля")).toString());
    object.insert(QStringLiteral("POSITION_SUBMODULE"),
                  value(QStringLiteral("Слот субмодуля")).toString());
    object.insert(QStringLiteral("channels"), array);
    return object;
}

int Submodule::compare(Device* other)
{
    // Each failed check returns its own nonzero code, and 0 means the boards are equal.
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
