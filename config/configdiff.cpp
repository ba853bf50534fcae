#include "config/configdiff.h"

#include "model/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "model/submodule.h"

#include <cmath>
#include <memory>

namespace {

const QString slotName = QStringLiteral("Слот субмодуля");

void compareProperties(const Device* a, const Device* b, const QString& slot,
                       const QString& channel, QVector<ConfigDiff::Difference>* out)
{
    for (const Property* p : a->properties()) {
        const Property* q = b->property(p->name());
        // A code the program does not know is compared, and shown, as the tree shows it.
        const QString first = p->valueName();
        const QString second = q ? q->valueName() : QString();
        if (first != second)
            out->append({slot, channel, p->name(), first, second});
    }
}

std::unique_ptr<Module> moduleOf(const ModuleTables& tables)
{
    auto module =
        std::make_unique<Module>(tables.moduleTable().value(ModuleTables::WordType), nullptr);
    module->readFromTables(tables);
    return module;
}

} // namespace

QVector<ConfigDiff::Difference> ConfigDiff::compare(const ModuleTables& first,
                                                    const ModuleTables& second)
{
    QVector<Difference> out;
    const auto a = moduleOf(first);
    const auto b = moduleOf(second);
    const QString none = QStringLiteral("-");
    compareProperties(a.get(), b.get(), none, none, &out);
    const QList<Submodule*> boardsA = a->submodules();
    const QList<Submodule*> boardsB = b->submodules();
    for (int i = 0; i < boardsA.size() && i < boardsB.size(); ++i) {
        const QString slot = slotLetter(boardsA.at(i)->value(slotName).toInt());
        compareProperties(boardsA.at(i), boardsB.at(i), slot, none, &out);
        const QList<Channel*> channelsA = boardsA.at(i)->channels();
        const QList<Channel*> channelsB = boardsB.at(i)->channels();
        for (int c = 0; c < channelsA.size() && c < channelsB.size(); ++c) {
            // Numbered on the board from 1 as the tree shows them.
            compareProperties(channelsA.at(c), channelsB.at(c), slot, QString::number(c + 1), &out);
        }
    }
    return out;
}

ModuleTables ConfigDiff::tablesOf(Module* module)
{
    QVector<quint16> block(ModuleTables::ModuleBlockSize, 0);
    block[ModuleTables::WordType] = quint16(module->value(QStringLiteral("Тип модуля")).toInt());
    const double version = module->value(QStringLiteral("Версия ПО")).toDouble();
    block[ModuleTables::WordVersion] = quint16(std::lround(version * 10.0));
    for (const Submodule* board : module->submodules()) {
        const int slot = board->value(slotName).toInt();
        if (slot >= 0 && slot < ModuleTables::SlotCount)
            block[ModuleTables::WordFirstSlot + slot] = quint16(board->submoduleType());
    }
    ModuleTables tables;
    tables.setModuleTable(block);
    const auto zeros = [](int n) { return QVector<quint16>(qMax(0, n), 0); };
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
    return module->writeToTables(tables);
}
