/*
 * Builds a parameter-by-parameter comparison of two module configurations. Register tables given
 * for either side are first turned into a Module by moduleOf, so rows() always compares models. It
 * takes the module's own properties first, then for each slot the board's properties and those of
 * channels at the same index; where a slot's boards differ it writes one board row instead.
 * compare() keeps only the differing rows and turns them into display Differences. tablesOf goes
 * the other way: it builds zero-filled tables sized from a module's slot words, then has the
 * module write its parameters into them.
 */
#include "config/configdiff.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"

#include <cmath>
#include <memory>

namespace {

// Boards are matched by the value of this property, not by their place in the submodule list.
const QString slotName = QStringLiteral("Слот субмодуля");
// Follows from where the boards sit, set by no one: equal whenever the boards are.
const QString globalNumberName = QStringLiteral("Глобальный номер канала");

// Appends one row per property of a, in a's order, and looks up b's property by the same name. A
// property b lacks gives an empty second value, so it differs unless a's value name is empty too.
// Properties only b has get no row.
void compareProperties(const Device* a, const Device* b, int slot, int channel,
                       QVector<ConfigDiff::Row>* out)
{
    for (const Property* p : a->properties()) {
        if (p->name() == globalNumberName)
            continue;
        const Property* q = b->property(p->name());
        ConfigDiff::Row row;
        row.slot = slot;
        row.channel = channel;
        row.name = p->name();
        // A code the program does not know is compared, and shown, as the tree shows it.
        row.first = p->valueName();
        row.second = q ? q->valueName() : QString();
        row.differs = row.first != row.second;
        out->append(row);
    }
}

// Returns the first board whose slot property equals slot, or nullptr when none sits there; rows()
// treats nullptr as an empty slot.
Submodule* boardAt(const Module* module, int slot)
{
    for (Submodule* board : module->submodules()) {
        if (board->value(slotName).toInt() == slot)
            return board;
    }
    return nullptr;
}

QString boardName(const Submodule* board)
{
    return board ? typeSubmoduleName(board->submoduleType()) : QStringLiteral("нет");
}

} // namespace

ConfigDiff::Difference ConfigDiff::Row::difference() const
{
    // Example: slot 2 and channel 0 give slotLetter(2) and "1"; slot -1 and channel -1 give "-"
    // and "-".
    const QString none = QStringLiteral("-");
    // Numbered on the board from 1 as the tree shows them.
    return {slot < 0 ? none : slotLetter(slot), channel < 0 ? none : QString::number(channel + 1),
            name, first, second};
}

QVector<ConfigDiff::Row> ConfigDiff::rows(const ModuleTables& first, const ModuleTables& second)
{
    // Both models are temporaries destroyed at the end of this statement, after rows() has copied
    // their names and values into the rows.
    return rows(moduleOf(first).get(), moduleOf(second).get());
}

QVector<ConfigDiff::Row> ConfigDiff::rows(const Module* a, const Module* b)
{
    QVector<Row> out;
    // Slot and channel -1 mark the module's own parameters.
    compareProperties(a, b, -1, -1, &out);
    for (int slot = 0; slot < ModuleTables::SlotCount; ++slot) {
        const Submodule* boardA = boardAt(a, slot);
        const Submodule* boardB = boardAt(b, slot);
        if (!boardA && !boardB)
            continue;
        // A board missing on one side, or of another type, gets a single row and none for its
        // parameters, since the two sides cannot be matched parameter by parameter.
        if (!boardA || !boardB || boardA->submoduleType() != boardB->submoduleType()) {
            Row row;
            row.slot = slot;
            row.name = QStringLiteral("Субмодуль");
            row.first = boardName(boardA);
            row.second = boardName(boardB);
            row.differs = true;
            row.board = true;
            out.append(row);
            continue;
        }
        compareProperties(boardA, boardB, slot, -1, &out);
        const QList<Channel*> channelsA = boardA->channels();
        const QList<Channel*> channelsB = boardB->channels();
        // Channels are paired by index, and only those present on both sides are compared; extra
        // channels on one side add no row.
        for (int c = 0; c < channelsA.size() && c < channelsB.size(); ++c)
            compareProperties(channelsA.at(c), channelsB.at(c), slot, c, &out);
    }
    return out;
}

QVector<ConfigDiff::Difference> ConfigDiff::compare(const ModuleTables& first,
                                                    const ModuleTables& second)
{
    QVector<Difference> out;
    for (const Row& row : rows(first, second)) {
        if (row.differs)
            out.append(row.difference());
    }
    return out;
}

std::unique_ptr<Module> ConfigDiff::moduleOf(const ModuleTables& tables)
{
    // The module is created with the type held in the table's type word.
    auto module =
        std::make_unique<Module>(tables.moduleTable().value(ModuleTables::WordType), nullptr);
    module->readFromTables(tables);
    return module;
}

ModuleTables ConfigDiff::tablesOf(Module* module)
{
    QVector<quint16> block(ModuleTables::ModuleBlockSize, 0);
    block[ModuleTables::WordType] = quint16(module->value(QStringLiteral("Тип модуля")).toInt());
    const double version = module->value(QStringLiteral("Версия ПО")).toDouble();
    // The version is stored in tenths, rounded: 2.1 becomes lround(21.0) = 21.
    block[ModuleTables::WordVersion] = quint16(std::lround(version * 10.0));
    for (const Submodule* board : module->submodules()) {
        const int slot = board->value(slotName).toInt();
        // A slot outside 0..SlotCount-1 has no word in the block and is left out.
        if (slot >= 0 && slot < ModuleTables::SlotCount)
            block[ModuleTables::WordFirstSlot + slot] = quint16(board->submoduleType());
    }
    ModuleTables tables;
    tables.setModuleTable(block);
    // Each table is sized from the channel counts that the slot words imply; a negative count
    // gives an empty table.
    const auto zeros = [](int n) { return QVector<quint16>(qMax(0, n), 0); };
    // One word holds 16 DI flags, so 17 DI need (17 + 15) / 16 = 2 words.
    tables.setAntibounceDITable(zeros((tables.countDI() + 15) / 16));
    tables.setFlagsAITable(zeros(tables.countAI() * 2));
    tables.setLimitsAITable(zeros(tables.countAI() * 4));
    tables.setTypesValueAITable(zeros(tables.countAI()));
    tables.setFlagsAOTable(zeros(tables.countAO() * 2));
    tables.setLimitsAOTable(zeros(tables.countAO() * 4));
    tables.setBlockValuesDOTable(zeros(tables.countDO()));
    tables.setPwmDOTable(zeros(tables.countDO()));
    tables.setTypesValueAOTable(zeros(tables.countAO()));
    tables.setBlockValuesAOTable(zeros(tables.countAO() * 2));
    // The module writes its parameters over the zeros, and the filled tables are returned.
    return module->writeToTables(tables);
}
