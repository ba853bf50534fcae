/*
 * Counts a module's boards and channels from the board kind codes in its module block, using a
 * fixed table of how many AI, AO, DI and DO channels each board kind brings.
 */
#include "model/moduletables.h"

#include "model/enums.h"
#include "model/logging.h"

#include <QDebug>

ModuleTables::ChannelCounts ModuleTables::channelsOf(int submoduleType)
{
    ChannelCounts c;
    switch (submoduleType) {
    case SubmoduleDO4:
        c.dO = 4;
        break;
    case SubmoduleSIM:
    case SubmoduleR:
        c.dO = 2;
        break;
    case SubmoduleAI:
    case SubmoduleTMP4:
        c.ai = 4;
        break;
    case SubmoduleAIO:
        c.ai = 2;
        c.ao = 2;
        break;
    case SubmoduleDI:
        c.di = 4;
        break;
    case SubmoduleTMP:
        c.ai = 2;
        break;
    case SubmoduleDO6:
        c.dO = 6;
        break;
    case SubmoduleDI6:
        c.di = 6;
        break;
    default: // ENI2 and unknown codes carry no channels of the tables
        break;
    }
    return c;
}

void ModuleTables::setModuleTable(const QVector<quint16>& table)
{
    m_moduleTable = table;
    // All counts are reset before any check, so an empty or too-short table leaves them at zero
    // while the table itself is still stored.
    countSubmodules = 0;
    m_countAI = m_countAO = m_countDI = m_countDO = 0;

    if (m_moduleTable.isEmpty()) {
        qCDebug(lcModel) << "ModuleTables::setModuleTable m_moduleTable.isEmpty()";
        return;
    }
    if (m_moduleTable.size() < ModuleBlockSize)
        return;

    // Example: slots holding AIO, an empty slot, then DI, with the rest empty, give two boards,
    // two AI, two AO and four DI; a nonzero unknown code counts as a board with no channels.
    for (int word = WordFirstSlot; word <= WordLastSlot; ++word) {
        const quint16 type = m_moduleTable.at(word);
        if (type == 0)
            continue;
        ++countSubmodules;
        const ChannelCounts c = channelsOf(type);
        m_countAI += c.ai;
        m_countAO += c.ao;
        m_countDI += c.di;
        m_countDO += c.dO;
    }
}
