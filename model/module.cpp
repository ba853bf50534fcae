/*
 * Models the module as the root of the tree: its own parameters, the boards in its slots held as
 * QObject children, and the counters from which boards number their channels. A load, from the
 * register tables or from a file, first clears the load warnings and fills the module parameters.
 * It then creates or reuses boards, lets each board read its part, and finally reports unknown
 * codes across the whole tree. A write packs the module block and then every child in turn, while
 * m_writing routes warnings to a separate list. Renumbering runs whenever a board is created,
 * changes slot or a child is removed.
 */
#include "model/module.h"

#include "model/boards/aiosubmodule.h"
#include "model/boards/aisubmodule.h"
#include "model/boards/di6submodule.h"
#include "model/boards/disubmodule.h"
#include "model/boards/do4submodule.h"
#include "model/boards/do6submodule.h"
#include "model/boards/eni2submodule.h"
#include "model/boards/rsubmodule.h"
#include "model/boards/simsubmodule.h"
#include "model/boards/submodule.h"
#include "model/boards/tmp4submodule.h"
#include "model/boards/tmpsubmodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/logging.h"
#include "model/optionlists.h"
#include "model/property.h"
#include "model/valueconversion.h"

#include <QChildEvent>
#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const QString slotName = QStringLiteral("Слот субмодуля");
const QString ordinalName = QStringLiteral("Порядковый номер субмодуля данного типа");
const QString speedName = QStringLiteral("Скорость, бит/с");
const QString parityName = QStringLiteral("Четность, стоп-биты");
const QString portWordName = QStringLiteral("Настройка последовательного порта RS-485");

// File keys of the module parameters, in the order toJson writes them, with the items that
// show them in the tree where those are named otherwise.
const struct
{
    const char* key;
    // The parameter the key loads and saves; fromJson refuses a value that fails the word or
    // timeout text check before it is set.
    const char* name;
    bool word;         // held in one register word
    const char* shown; // how a warning names it; nullptr: by name
    const char* items; // the parameters whose items show it, ';' between; nullptr: name
} moduleKeys[] = {
    {"DEV_TYPE", "Тип модуля", false, nullptr, nullptr},
    {"SF_REV", "Версия ПО", false, nullptr, nullptr},
    {"DEV_STATE", "Признаки имеющихся ошибок", true, nullptr, nullptr},
    {"WDT", "Таймаут включения блокировки, с", false, nullptr, nullptr},
    {"DEV_ADDR", "Адрес MODBUS", true, nullptr, nullptr},
    {"PORT_CFG", "Настройка последовательного порта RS-485", true,
     "Скорость, бит/с и Четность, стоп-биты", "Скорость, бит/с;Четность, стоп-биты"},
    {"RESP_DELAY", "Задержка ответа, мс", true, nullptr, nullptr},
    {"IP_1", "IP-1", true, "IP-адрес (октеты 1-2)", "IP-адрес"},
    {"IP_2", "IP-2", true, "IP-адрес (октеты 3-4)", "IP-адрес"},
    {"MASK_1", "MASK-1", true, "Маска сети (октеты 1-2)", "Маска сети"},
    {"MASK_2", "MASK-2", true, "Маска сети (октеты 3-4)", "Маска сети"},
    {"GATE_1", "GATE-1", true, "Адрес шлюза (октеты 1-2)", "Адрес шлюза"},
    {"GATE_2", "GATE-2", true, "Адрес шлюза (октеты 3-4)", "Адрес шлюза"},
};

// Bits of the port word that the speed and parity codes hold.
constexpr int speedBits = 0x001F;
// Example: port word 0x0047 holds speed code 7 in bits 0–4 and parity code 1 from bit 6 up. Bit 5
// belongs to neither field, and updatePortWord keeps it.
constexpr int parityShift = 6;
constexpr int parityBits = 0xFFC0;

// Register words the model owns in the module block, with the parameter each comes from.
const struct
{
    // writeToTables copies each of these parameters into its word with toWord; the timeout word is
    // written separately, in tenths.
    int word;
    const char* name;
} moduleWords[] = {
    {ModuleTables::WordAddress, "Адрес MODBUS"},
    {ModuleTables::WordPort, "Настройка последовательного порта RS-485"},
    {ModuleTables::WordResponseDelay, "Задержка ответа, мс"},
    {ModuleTables::WordIp1, "IP-1"},
    {ModuleTables::WordIp2, "IP-2"},
    {ModuleTables::WordMask1, "MASK-1"},
    {ModuleTables::WordMask2, "MASK-2"},
    {ModuleTables::WordGate1, "GATE-1"},
    {ModuleTables::WordGate2, "GATE-2"},
};

QString number(quint16 word)
{
    return QString::number(word);
}

// Example: word 25 gives "2.5", and 65535 gives "6553.5".
QString tenths(quint16 word)
{
    return QString::number(word / 10.0, 'g', 6);
}

// A value that does not fit a register word is held at the nearest end rather than wrapped.
quint16 toWord(const QVariant& value)
{
    // Examples: "300" gives 300, -5 gives 0, 70000 gives 65535, and text that does not read as an
    // integer gives 0.
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    if (!ok)
        return 0;
    return quint16(std::clamp<qlonglong>(n, 0, 0xFFFF));
}

// Seconds to tenths, cut toward zero (2.55 s is 25).
quint16 toTenths(const QVariant& value)
{
    const double tenths = value.toDouble() * 10.0;
    // Zero, negative, infinite and NaN inputs all give 0; 7000 s would be 70000 tenths and is held
    // at 65535.
    if (!std::isfinite(tenths) || tenths <= 0)
        return 0;
    return tenths >= 0xFFFF ? 0xFFFF : quint16(tenths);
}

// An empty text stands for 0, as the word it is written to.
bool isWordText(const QString& text)
{
    if (text.isEmpty())
        return true;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    // Examples: "65535" passes, while "65536", "-1" and "12.5" fail.
    return ok && n >= 0 && n <= 0xFFFF;
}

bool isTenthsText(const QString& text)
{
    if (text.isEmpty())
        return true;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // 6553.5 s is 65535 tenths and passes; 6553.6 s would be 65536 and fails.
    return ok && std::isfinite(seconds) && seconds >= 0 && seconds * 10.0 < 0x10000;
}

} // namespace

Module::Module(int type, QObject* parent) : Device(parent)
{
    // Every parameter is created here by setValue, so later property() lookups on these names find
    // them.
    setValue(QStringLiteral("Тип модуля"), type);
    setValue(QStringLiteral("Версия ПО"), 0);
    setValue(QStringLiteral("Признаки имеющихся ошибок"), 0);
    setValue(QStringLiteral("Таймаут включения блокировки, с"), 0);
    // A new module answers at the first address a search probes, at the speed it shows.
    setValue(QStringLiteral("Адрес MODBUS"), 1);
    setValue(QStringLiteral("Задержка ответа, мс"), 0);
    // Port word 3 decodes as speed code 3 and parity code 0, which matches the two values set
    // next.
    setValue(portWordName, 3);
    setValue(speedName, 3);
    setValue(parityName, 0);
    setValue(QStringLiteral("IP-адрес"), QStringLiteral("0.0.0.0"));
    setValue(QStringLiteral("IP-1"), 0);
    setValue(QStringLiteral("IP-2"), 0);
    setValue(QStringLiteral("Маска сети"), QStringLiteral("0.0.0.0"));
    setValue(QStringLiteral("MASK-1"), 0);
    setValue(QStringLiteral("MASK-2"), 0);
    setValue(QStringLiteral("Адрес шлюза"), QStringLiteral("0.0.0.0"));
    setValue(QStringLiteral("GATE-1"), 0);
    setValue(QStringLiteral("GATE-2"), 0);

    // Speed codes start at 3 (1200 bit/s).
    QMap<int, QString> speeds;
    for (int i = 0; i < baudRates.size(); ++i)
        speeds.insert(i + 3, baudRates.at(i));
    property(QStringLiteral("Скорость, бит/с"))->setEnumNames(speeds);
    // Parity codes start at 0, one per entry of parityStops.
    QMap<int, QString> parities;
    for (int i = 0; i < parityStops.size(); ++i)
        parities.insert(i, parityStops.at(i));
    property(QStringLiteral("Четность, стоп-биты"))->setEnumNames(parities);
}

Module::~Module()
{
    // Properties are deleted by the Device destructor, and boards as QObject children.
    qCDebug(lcModel) << "~Module()";
}

Submodule* Module::createSubmodule(int type)
{
    // Both loads here check the type against 1..11 first, so for them this never returns nullptr.
    Submodule* board = nullptr;
    switch (type) {
    case SubmoduleDO4:
        board = new DO4Submodule(this);
        break;
    case SubmoduleSIM:
        board = new SIMSubmodule(this);
        break;
    case SubmoduleR:
        board = new RSubmodule(this);
        break;
    case SubmoduleAI:
        board = new AISubmodule(this);
        break;
    case SubmoduleAIO:
        board = new AIOSubmodule(this);
        break;
    case SubmoduleDI:
        board = new DISubmodule(this);
        break;
    case SubmoduleTMP:
        board = new TMPSubmodule(this);
        break;
    case SubmoduleDO6:
        board = new DO6Submodule(this);
        break;
    case SubmoduleENI2:
        board = new ENI2Submodule(this);
        break;
    case SubmoduleDI6:
        board = new DI6Submodule(this);
        break;
    case SubmoduleTMP4:
        board = new TMP4Submodule(this);
        break;
    default:
        return nullptr;
    }
    // Numbered at once, and again whenever its slot changes.
    connect(board->property(slotName), &Property::valueChange, this, [this] { renumber(); });
    renumber();
    return board;
}

void Module::renumber()
{
    // The counters restart from their default each time, and boards take numbers in slot order. A
    // board's numbers therefore depend on every board in a lower slot.
    m_counters = Counters();
    for (Submodule* board : submodules())
        board->renumber(m_counters);
}

void Module::childEvent(QChildEvent* event)
{
    // A board that goes frees its numbers for the boards in the slots after it.
    if (event->type() == QEvent::ChildRemoved)
        renumber();
    Device::childEvent(event);
}

void Module::updatePortWord()
{
    // Example: word 0x0047 with speed code 9 and parity code 2 keeps bit 5 (here 0) and becomes 9
    // | 2 << 6 = 137. A word that is no number starts from 0.
    const int word = toWord(value(portWordName));
    setValue(portWordName, (word & ~(speedBits | parityBits)) | (code(speedName) & speedBits) |
                               ((code(parityName) << parityShift) & parityBits));
}

QList<Submodule*> Module::submodules() const
{
    QList<Submodule*> boards;
    for (QObject* child : children()) {
        if (auto* board = dynamic_cast<Submodule*>(child))
            boards.append(board);
    }
    // The sort is stable, so boards that share a slot number keep their creation order.
    std::stable_sort(boards.begin(), boards.end(), [](Submodule* a, Submodule* b) {
        return a->value(slotName).toInt() < b->value(slotName).toInt();
    });
    return boards;
}

void Module::addWarning(const LoadWarning& warning)
{
    qCDebug(lcModel).noquote() << "Module:" << warning.text;
    // Warnings raised during a write keep only their text, in a separate list; warnings() returns
    // load warnings only.
    if (m_writing)
        m_writeWarnings.append(warning.text);
    else
        m_loadWarnings.append(warning);
}

QStringList Module::warnings() const
{
    QStringList texts;
    for (const LoadWarning& w : m_loadWarnings)
        texts << w.text;
    return texts;
}

void Module::setAddressText(const QString& name, quint16 high, quint16 low)
{
    setValue(
        name,
        QStringLiteral("%1.%2.%3.%4").arg(high >> 8).arg(high & 255).arg(low >> 8).arg(low & 255));
}

void Module::readFromTables(ModuleTables tables)
{
    // Warnings from a previous load are dropped first. A short module block stops the whole load,
    // so no board is read or created.
    m_loadWarnings.clear();
    const QVector<quint16> block = tables.moduleTable();
    if (block.size() < ModuleTables::ModuleBlockSize) {
        warn(QStringLiteral("Блок параметров модуля короче %1 слов (%2): параметры не считаны")
                 .arg(int(ModuleTables::ModuleBlockSize))
                 .arg(block.size()));
        return;
    }

    const quint16 port = block.at(ModuleTables::WordPort);
    setValue(QStringLiteral("Версия ПО"), tenths(block.at(ModuleTables::WordVersion)));
    setValue(QStringLiteral("Признаки имеющихся ошибок"),
             number(block.at(ModuleTables::WordErrors)));
    setValue(QStringLiteral("Таймаут включения блокировки, с"),
             tenths(block.at(ModuleTables::WordBlockTimeout)));
    setValue(QStringLiteral("Адрес MODBUS"), number(block.at(ModuleTables::WordAddress)));
    setValue(QStringLiteral("Задержка ответа, мс"),
             number(block.at(ModuleTables::WordResponseDelay)));
    setValue(QStringLiteral("Настройка последовательного порта RS-485"), number(port));
    setValue(speedName, int(port & speedBits));
    // Parity takes every bit from 6 up; bit 5 goes into neither code.
    setValue(parityName, int(port >> parityShift));
    const struct
    {
        int word;
        const char* first;
        const char* second;
        const char* text;
    } addresses[] = {
        {ModuleTables::WordIp1, "IP-1", "IP-2", "IP-адрес"},
        {ModuleTables::WordMask1, "MASK-1", "MASK-2", "Маска сети"},
        {ModuleTables::WordGate1, "GATE-1", "GATE-2", "Адрес шлюза"},
    };
    // Each pair's second word is read from the word after the first. Both halves are kept as
    // numbers and also joined into the dotted text.
    for (const auto& a : addresses) {
        const quint16 high = block.at(a.word);
        const quint16 low = block.at(a.word + 1);
        setValue(QString::fromUtf8(a.first), int(high));
        setValue(QString::fromUtf8(a.second), int(low));
        setAddressText(QString::fromUtf8(a.text), high, low);
    }

    // Channels beyond the end of a short table keep their values; say which tables were short.
    const struct
    {
        const char* table;
        int size;
        int needed;
    } sizes[] = {
        {"300", tables.antibounceDITable().size(), (tables.countDI() + 15) / 16},
        {"400", tables.flagsAITable().size(), 2 * tables.countAI()},
        {"600", tables.flagsAOTable().size(), 2 * tables.countAO()},
        {"800", tables.limitsAITable().size(), 4 * tables.countAI()},
        {"1000 (AO)", tables.limitsAOTable().size(), 4 * tables.countAO()},
        {"1000 (DO)", tables.blockValuesDOTable().size(), tables.countDO()},
        {"1200", tables.typesValueAITable().size(), tables.countAI()},
        {"1300", tables.pwmDOTable().size(), tables.countDO()},
        {"1400", tables.typesValueAOTable().size(), tables.countAO()},
        {"1600", tables.blockValuesAOTable().size(), 2 * tables.countAO()},
    };
    // Example: 20 discrete inputs need (20 + 15) / 16 = 2 words of table 300. A shorter table only
    // warns, and reading goes on.
    for (const auto& s : sizes) {
        if (s.size < s.needed)
            warn(QStringLiteral("Блок регистров %1: %2 слов из %3, параметры части каналов "
                                "не считаны")
                     .arg(QLatin1String(s.table))
                     .arg(s.size)
                     .arg(s.needed));
    }

    // Ordinals count per type from 0 in slot order, and only for boards created by this load; DO6,
    // ENI2 and DI6 boards get none.
    QHash<int, int> ordinals;
    for (int slot = 0; slot < ModuleTables::SlotCount; ++slot) {
        const int type = block.at(ModuleTables::WordFirstSlot + slot);
        // Type 0 is an empty slot. The word is unsigned, so no type is negative and only codes
        // above 11 are unknown.
        if (type == 0)
            continue;
        if (type > SubmoduleTMP4) {
            warn(QStringLiteral("Слот %1: неизвестный тип субмодуля %2, слот пропущен")
                     .arg(slotLetter(slot))
                     .arg(type));
            continue;
        }
        Submodule* board = nullptr;
        // Reusing the board already in the slot lets a repeated read update it instead of adding a
        // second one.
        for (Submodule* existing : submodules()) {
            if (existing->value(slotName).toInt() == slot)
                board = existing;
        }
        // A board of another type in the slot is left as it is and is not read.
        if (board && board->submoduleType() != type) {
            warn(QStringLiteral("Слот %1 уже занят субмодулем %2, субмодуль %3 не создан")
                     .arg(slotLetter(slot), typeSubmoduleName(board->submoduleType()),
                          typeSubmoduleName(type)));
            continue;
        }
        if (!board) {
            board = createSubmodule(type);
            board->setValue(slotName, slot);
            if (type != SubmoduleDO6 && type != SubmoduleENI2 && type != SubmoduleDI6)
                board->setValue(ordinalName, ordinals[type]++);
        }
        // Every board, new or reused, reads the same full tables.
        board->readFromTables(tables);
    }
    // This runs once, after every board has read, so codes across the whole tree are reported.
    noteUnknownValues(Source::Module);
}

ModuleTables Module::writeToTables(ModuleTables tables)
{
    // m_writing stays set until every child has written, so any warning a child raises goes to the
    // write list.
    m_writeWarnings.clear();
    m_writing = true;
    tables = Device::writeToTables(tables);
    QVector<quint16> block = tables.moduleTable();
    // Only the block timeout and the words in moduleWords change; the type, version, error and
    // slot words keep what the tables held.
    if (block.size() >= ModuleTables::ModuleBlockSize) {
        block[ModuleTables::WordBlockTimeout] =
            toTenths(value(QStringLiteral("Таймаут включения блокировки, с")));
        for (const auto& w : moduleWords)
            block[w.word] = toWord(value(QString::fromUtf8(w.name)));
        tables.setModuleTable(block);
    } else {
        // No invented type, slot or version words: the block stays as it is.
        qCDebug(lcModel) << "Module::writeToTables: module block of" << block.size()
                         << "words not written";
    }
    // Children write after the module block, and each one gets the tables the previous one
    // returned.
    for (Device* child : childDevices())
        tables = child->writeToTables(tables);
    m_writing = false;
    return tables;
}

QJsonObject Module::toJson()
{
    QJsonObject module;
    // Every value is written as text, numbers included.
    for (const auto& k : moduleKeys)
        module.insert(QLatin1String(k.key), value(QString::fromUtf8(k.name)).toString());
    QJsonArray boards;
    // Boards are written in creation order from childDevices, not sorted by slot.
    for (Device* child : childDevices()) {
        if (dynamic_cast<Submodule*>(child))
            boards.append(child->toJson());
    }
    QJsonObject root;
    root.insert(QStringLiteral("module"), module);
    root.insert(QStringLiteral("submodules"), boards);
    return root;
}

void Module::fromJson(const QJsonObject& root)
{
    // A missing or non-object "module" warns and reads as an empty object, so every module
    // parameter keeps its value.
    m_loadWarnings.clear();
    const QJsonValue moduleValue = root.value(QLatin1String("module"));
    if (!moduleValue.isObject())
        warn(QStringLiteral("Нет параметров модуля (module)"));
    const QJsonObject module = moduleValue.toObject();

    quint16 pairs[6] = {};
    const QStringList pairKeys = {QStringLiteral("IP_1"),   QStringLiteral("IP_2"),
                                  QStringLiteral("MASK_1"), QStringLiteral("MASK_2"),
                                  QStringLiteral("GATE_1"), QStringLiteral("GATE_2")};
    for (const auto& k : moduleKeys) {
        const QString key = QLatin1String(k.key);
        const auto it = module.constFind(key);
        // A key absent from the file leaves its parameter unchanged and raises no warning.
        if (it == module.constEnd())
            continue;
        // A number is taken as its text; a bool, array or object is no value at all.
        const QVariant given = ValueConversion::fromJson(it.value());
        const QString text = given.toString();
        QString problem;
        // The checks run in order, and the first one that fails names the problem: WDT is checked
        // against the tenths range, the word parameters against 0..65535.
        if (!it.value().isString() && !it.value().isDouble())
            problem = QStringLiteral("не строка и не число");
        else if (key == QLatin1String("WDT") && !isTenthsText(text))
            problem = QStringLiteral("не число 0…6553.5");
        else if (k.word && !isWordText(text))
            problem = QStringLiteral("не целое 0…65535");
        if (!problem.isEmpty()) {
            // A value the register cannot hold would be written as some other value.
            QList<Property*> items;
            // Example: PORT_CFG names both the speed and the parity items, so the warning marks
            // both.
            const QString shownItems = QString::fromUtf8(k.items ? k.items : k.name);
            for (const QString& name : shownItems.split(QLatin1Char(';')))
                items << property(name);
            // What stays: the parameter's own value, or the codes the port word gave.
            QString held = property(QString::fromUtf8(k.name))->valueName();
            if (key == QLatin1String("PORT_CFG"))
                held = property(speedName)->valueName() + QStringLiteral(", ") +
                       property(parityName)->valueName();
            warnValue(items, QString::fromUtf8(k.shown ? k.shown : k.name), Source::File,
                      given.isValid() ? text : QStringLiteral("?"), problem, true, held);
            continue;
        }
        // The value is stored as its text. PORT_CFG is then split into its codes: "71", for
        // example, gives speed 7 and parity 1.
        setValue(QString::fromUtf8(k.name), text);
        if (key == QLatin1String("PORT_CFG")) {
            const int port = int(ValueConversion::toInteger(given).value_or(0));
            setValue(speedName, port & speedBits);
            setValue(parityName, port >> parityShift);
        }
        const int pair = pairKeys.indexOf(key);
        // pairs follows the order of pairKeys: indexes 0 and 1 build the IP text, 2 and 3 the
        // mask, and 4 and 5 the gateway.
        if (pair >= 0)
            pairs[pair] = quint16(ValueConversion::toInteger(given).value_or(0));
    }
    setAddressText(QStringLiteral("IP-адрес"), pairs[0], pairs[1]);
    setAddressText(QStringLiteral("Маска сети"), pairs[2], pairs[3]);
    setAddressText(QStringLiteral("Адрес шлюза"), pairs[4], pairs[5]);

    const QJsonValue boardsValue = root.value(QLatin1String("submodules"));
    // An absent list is no error and reads as empty; any other value that is not an array warns
    // and also reads as empty.
    if (!boardsValue.isUndefined() && !boardsValue.isArray())
        warn(QStringLiteral("Список субмодулей (submodules) не является массивом"));
    const QJsonArray boards = boardsValue.toArray();

    // Boards already present are kept, and their slots count as taken.
    QSet<int> taken;
    for (Submodule* board : submodules())
        taken.insert(board->value(slotName).toInt());
    QHash<int, int> ordinals;
    QList<QPair<Submodule*, QJsonObject>> created;
    for (int i = 0; i < boards.size(); ++i) {
        const QJsonValue element = boards.at(i);
        if (!element.isObject()) {
            warn(QStringLiteral("Субмодуль %1 в списке файла: не является объектом; пропущен")
                     .arg(i + 1));
            continue;
        }
        const QJsonObject object = element.toObject();
        bool ok = false;
        // Type and slot are read as JSON strings; a JSON number gives empty text and fails toInt.
        const QString typeText = object.value(QLatin1String("TYPE_SUBMODULE")).toString();
        const int type = typeText.toInt(&ok);
        if (!ok || type < SubmoduleDO4 || type > SubmoduleTMP4) {
            warn(QStringLiteral("Субмодуль %1 в списке файла: неизвестный тип «%2»; пропущен")
                     .arg(i + 1)
                     .arg(typeText));
            continue;
        }
        // This check comes before the slot is parsed, so once every slot is taken, each further
        // entry gets this warning whatever its slot.
        if (taken.size() >= ModuleTables::SlotCount) {
            warn(QStringLiteral("Субмодуль %1 в списке файла: все слоты уже заняты; пропущен")
                     .arg(i + 1));
            continue;
        }
        const QString slotText = object.value(QLatin1String("POSITION_SUBMODULE")).toString();
        const int slot = slotText.toInt(&ok);
        if (!ok || slot < 0 || slot >= ModuleTables::SlotCount) {
            warn(QStringLiteral("Субмодуль %1 в списке файла: неверный слот «%2»; пропущен")
                     .arg(i + 1)
                     .arg(slotText));
            continue;
        }
        if (taken.contains(slot)) {
            warn(QStringLiteral("Субмодуль %1 в списке файла: слот %2 уже занят; пропущен")
                     .arg(i + 1)
                     .arg(slotLetter(slot)));
            continue;
        }
        taken.insert(slot);

        Submodule* board = createSubmodule(type);
        board->setValue(slotName, slot);
        // Ordinals here start from 0 per type among the boards of this file, whatever boards were
        // already present; only ENI2 gets none.
        if (type != SubmoduleENI2)
            board->setValue(ordinalName, ordinals[type]++);
        created.append({board, object});
    }

    // The channels are read once every board has its slot: only then are their numbers the
    // ones the file's are checked against.
    for (const auto& entry : qAsConst(created))
        entry.first->fromJson(entry.second);
    noteUnknownValues(Source::File);
}

int Module::compare(Device* other)
{
    // Codes 1 to 4 come from here and 0 means equal; non-zero codes returned by the boards pass
    // straight through, and compareText names codes up to 9.
    auto* module = dynamic_cast<Module*>(other);
    if (!module)
        return 1;
    if (value(QStringLiteral("Тип модуля")) != module->value(QStringLiteral("Тип модуля"))) {
        qCDebug(lcModel) << "Type module does not match";
        return 2;
    }
    const QList<Device*> children = childDevices();
    const QList<Device*> otherChildren = module->childDevices();
    if (children.size() != otherChildren.size()) {
        qCDebug(lcModel) << "Different number of submodules";
        return 3;
    }
    // Every board pair in slot order, as both modules number their channels: the first
    // difference decides. A child that is no board has no place in that order.
    const QList<Submodule*> boards = submodules();
    const QList<Submodule*> otherBoards = module->submodules();
    // A child that is not a board makes the child count and the board count differ, which gives 4.
    if (boards.size() != children.size())
        return 4;
    if (otherBoards.size() != otherChildren.size())
        return 4;
    // Boards are paired by position in slot order, not by slot number.
    for (int i = 0; i < boards.size(); ++i) {
        const int result = boards.at(i)->compare(otherBoards.at(i));
        if (result != 0)
            return result;
    }
    return 0;
}

QString Module::compareText(int code)
{
    // Codes without a text, 0 among them, give a null QString.
    switch (code) {
    case 1:
        return QStringLiteral("невозможно открыть модуль");
    case 2:
        return QStringLiteral("разные типы модулей");
    case 3:
        return QStringLiteral("разное кол-во субмодулей");
    case 4:
        return QStringLiteral("невозможно открыть субмодуль");
    case 5:
        return QStringLiteral("разные типы субмодулей");
    case 6:
        return QStringLiteral("разное кол-во каналов");
    case 7:
        return QStringLiteral("невозможно открыть канал");
    case 8:
        return QStringLiteral("разные типы каналов");
    case 9:
        return QStringLiteral("разная нумерация каналов");
    default:
        return QString();
    }
}
