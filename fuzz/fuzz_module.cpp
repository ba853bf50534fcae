#include "config/jsonfile.h"
#include "model/boards/submodule.h"
#include "model/module.h"

#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/lsan_interface.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__);            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Tables as a device with these boards would have them: the module block from the boards'
// slots and types, every channel table sized from the counts it gives.
ModuleTables tablesFor(const Module& module, quint16 fill)
{
    QVector<quint16> block(ModuleTables::ModuleBlockSize, fill);
    block[ModuleTables::WordType] = 1;
    for (int s = 0; s < ModuleTables::SlotCount; ++s)
        block[ModuleTables::WordFirstSlot + s] = 0;
    for (Submodule* board : module.submodules())
        block[ModuleTables::WordFirstSlot +
              board->value(QStringLiteral("Слот субмодуля")).toInt()] =
            quint16(board->submoduleType());
    ModuleTables t;
    t.setModuleTable(block);
    t.setAntibounceDITable(QVector<quint16>((t.countDI() + 15) / 16, fill));
    t.setFlagsAITable(QVector<quint16>(2 * t.countAI(), fill));
    t.setLimitsAITable(QVector<quint16>(4 * t.countAI(), fill));
    t.setTypesValueAITable(QVector<quint16>(t.countAI(), fill));
    t.setFlagsAOTable(QVector<quint16>(2 * t.countAO(), fill));
    t.setLimitsAOTable(QVector<quint16>(4 * t.countAO(), fill));
    t.setTypesValueAOTable(QVector<quint16>(t.countAO(), fill));
    t.setBlockValuesAOTable(QVector<quint16>(2 * t.countAO(), fill));
    t.setPwmDOTable(QVector<quint16>(t.countDO(), fill));
    t.setBlockValuesDOTable(QVector<quint16>(t.countDO(), fill));
    return t;
}

bool sameSizes(const ModuleTables& a, const ModuleTables& b)
{
    return a.moduleTable().size() == b.moduleTable().size() &&
           a.antibounceDITable().size() == b.antibounceDITable().size() &&
           a.flagsAITable().size() == b.flagsAITable().size() &&
           a.limitsAITable().size() == b.limitsAITable().size() &&
           a.typesValueAITable().size() == b.typesValueAITable().size() &&
           a.flagsAOTable().size() == b.flagsAOTable().size() &&
           a.limitsAOTable().size() == b.limitsAOTable().size() &&
           a.typesValueAOTable().size() == b.typesValueAOTable().size() &&
           a.blockValuesAOTable().size() == b.blockValuesAOTable().size() &&
           a.pwmDOTable().size() == b.pwmDOTable().size() &&
           a.blockValuesDOTable().size() == b.blockValuesDOTable().size();
}

// Nothing refused or passed over: the only warnings left are of codes kept as they came.
bool onlyKeptCodes(const Module& module)
{
    for (const LoadWarning& w : module.loadWarnings()) {
        if (w.refused || w.properties.isEmpty())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    QJsonObject root;
    {
        // Qt 5.15's parser leaks an object or array value that a repeated key replaces
        // ({"a":{},"a":{}}); that leak is Qt's, so only the model's allocations are checked.
        __lsan::ScopedDisabler qtParser;
        root = JsonFile::parse(text);
    }

    Module module(-1, nullptr);
    module.fromJson(root);
    const ModuleTables tables = tablesFor(module, size > 0 ? quint16(data[0] * 257) : 0);
    const ModuleTables written = module.writeToTables(tables);
    FUZZ_CHECK(sameSizes(written, tables));
    const QJsonObject saved = module.toJson();

    // What was loaded, once saved, loads cleanly and saves the same.
    Module reloaded(-1, nullptr);
    reloaded.fromJson(QJsonDocument::fromJson(QJsonDocument(saved).toJson()).object());
    FUZZ_CHECK(onlyKeptCodes(reloaded));
    FUZZ_CHECK(reloaded.toJson() == saved);
    FUZZ_CHECK(module.compare(&reloaded) == 0);

    // The tables written read back into a module with the same boards.
    Module device(1, nullptr);
    device.readFromTables(written);
    FUZZ_CHECK(onlyKeptCodes(device));
    FUZZ_CHECK(device.submodules().size() == module.submodules().size());
    FUZZ_CHECK(sameSizes(device.writeToTables(written), written));
    return 0;
}
