/*
 * Holds one module's configuration as raw 16-bit register arrays: a module block and separate
 * tables of DO, DI, AI and AO channel settings. setModuleTable is the only setter that derives
 * anything: it recounts boards and channels from the slot words, while every other setter stores
 * its array unchanged. The per-kind channel numbers behind those counts come from channelsOf. The
 * Q_DECLARE_METATYPE at the end lets the type be carried in a QVariant.
 */
#pragma once

#include <QMetaType>
#include <QVector>

// Register image of one module's configuration: the module block and the per-channel blocks,
// word for word as they travel over Modbus. A value type; copies share data until written.
class ModuleTables
{
public:
    // Words of the module block (holding register 2000 + index).
    enum Word {
        WordType = 0,
        WordVersion = 2,
        WordErrors = 3,
        WordBlockTimeout = 4,
        WordAddress = 5,
        WordPort = 6,
        WordResponseDelay = 7,
        WordIp1 = 10,
        WordIp2 = 11,
        WordMask1 = 12,
        WordMask2 = 13,
        WordGate1 = 14,
        WordGate2 = 15,
        // Slot words 17 through 22 hold one board kind code per slot, with 0 for an empty slot;
        // this gives SlotCount six words.
        WordFirstSlot = 17,
        WordLastSlot = 22,
        WordJumper = 24,
        // A table shorter than this many words is stored, but setModuleTable derives no counts
        // from it.
        ModuleBlockSize = 23,
        SlotCount = 6
    };

    struct ChannelCounts {
        int ai = 0;
        int ao = 0;
        int di = 0;
        int dO = 0;
    };
    // Channels a board of the given kind adds to the module's tables; none for unknown codes.
    static ChannelCounts channelsOf(int submoduleType);

    // Occupied slots, as counted by setModuleTable, including boards that carry no channels; it is
    // a public field, so a value written from outside is not checked against the slot words.
    int countSubmodules = 0;

    int countAI() const { return m_countAI; }
    int countAO() const { return m_countAO; }
    int countDI() const { return m_countDI; }
    int countDO() const { return m_countDO; }

    // An empty vector here means that table was never set.
    QVector<quint16> moduleTable() const { return m_moduleTable; }
    QVector<quint16> pwmDOTable() const { return m_pwmDOTable; }
    QVector<quint16> blockValuesDOTable() const { return m_blockValuesDOTable; }
    QVector<quint16> antibounceDITable() const { return m_antibounceDITable; }
    QVector<quint16> flagsAITable() const { return m_flagsAITable; }
    QVector<quint16> limitsAITable() const { return m_limitsAITable; }
    QVector<quint16> typesValueAITable() const { return m_typesValueAITable; }
    QVector<quint16> flagsAOTable() const { return m_flagsAOTable; }
    QVector<quint16> limitsAOTable() const { return m_limitsAOTable; }
    QVector<quint16> typesValueAOTable() const { return m_typesValueAOTable; }
    QVector<quint16> blockValuesAOTable() const { return m_blockValuesAOTable; }

    // Stores the module block and derives the counts from its slot words 17..22.
    void setModuleTable(const QVector<quint16>& table);

    // These setters only store the array and leave every count as it was; only setModuleTable
    // recounts.
    void setPwmDOTable(const QVector<quint16>& table) { m_pwmDOTable = table; }
    void setBlockValuesDOTable(const QVector<quint16>& table) { m_blockValuesDOTable = table; }
    void setAntibounceDITable(const QVector<quint16>& table) { m_antibounceDITable = table; }
    void setFlagsAITable(const QVector<quint16>& table) { m_flagsAITable = table; }
    void setLimitsAITable(const QVector<quint16>& table) { m_limitsAITable = table; }
    void setTypesValueAITable(const QVector<quint16>& table) { m_typesValueAITable = table; }
    void setFlagsAOTable(const QVector<quint16>& table) { m_flagsAOTable = table; }
    void setLimitsAOTable(const QVector<quint16>& table) { m_limitsAOTable = table; }
    void setTypesValueAOTable(const QVector<quint16>& table) { m_typesValueAOTable = table; }
    void setBlockValuesAOTable(const QVector<quint16>& table) { m_blockValuesAOTable = table; }

private:
    int m_countAI = 0;
    int m_countAO = 0;
    int m_countDI = 0;
    int m_countDO = 0;
    QVector<quint16> m_moduleTable;
    QVector<quint16> m_pwmDOTable;
    QVector<quint16> m_blockValuesDOTable;
    QVector<quint16> m_antibounceDITable;
    QVector<quint16> m_flagsAITable;
    QVector<quint16> m_limitsAITable;
    QVector<quint16> m_typesValueAITable;
    QVector<quint16> m_flagsAOTable;
    QVector<quint16> m_limitsAOTable;
    QVector<quint16> m_typesValueAOTable;
    QVector<quint16> m_blockValuesAOTable;
};
Q_DECLARE_METATYPE(ModuleTables)
