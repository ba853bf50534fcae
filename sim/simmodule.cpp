/*
 * Simulates one module's Modbus register map. Each of the four tables maps addresses to cells
 * holding a value and an access rule; parameter cells also keep a factory copy and a saved copy,
 * while live cells exist only in the map. The constructor lays out the module block and the
 * parameter blocks from the board list, write enforces access and the one-shot key before changing
 * anything, and reboot and restoreFactory copy saved or factory values back. tick advances a
 * counter from which updateLive draws changing inputs, outputs and PWM frequencies.
 */
#include "sim/simmodule.h"

#include "model/enums.h"

#include <QtMath>

#include <cstring>
#include <limits>

namespace {

// Addresses of the blocks the configurator reads and writes.
constexpr int AntibounceDI = 300;
// LimitsAO and BlockValuesDO share address 1000 but sit in different tables, holding registers and
// coils.
constexpr int FlagsAI = 400;
constexpr int PwmFrequency = 550;
constexpr int FlagsAO = 600;
constexpr int LimitsAI = 800;
constexpr int LimitsAO = 1000;
constexpr int BlockValuesDO = 1000;
constexpr int TypesAI = 1200;
constexpr int PwmDO = 1300;
constexpr int TypesAO = 1400;
constexpr int BlockValuesAO = 1600;
constexpr int CounterDI = 202;
// Raw values sit at RawValue plus the channel, scaled so that 10000 stands for the high limit.
constexpr int RawValue = 10004;

// Flag word: bits 4-5 give the number format and bits 6-7 the scale; 0x0010 is format 1 at scale
// index 0.
constexpr quint16 FlagsFloat32 = 0x0010; // format FLOAT32, multiplier x1

// Low word first: 1.0f, with bits 0x3F800000, gives {0x0000, 0x3F80}.
QVector<quint16> floatWords(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return {quint16(bits & 0xFFFF), quint16(bits >> 16)};
}

// Four words per channel: the low limit's two words, then the high limit's two.
QVector<quint16> limits(float low, float high)
{
    return floatWords(low) + floatWords(high);
}

QVector<quint16> repeated(const QVector<quint16>& pattern, int times)
{
    QVector<quint16> out;
    for (int i = 0; i < times; ++i)
        out += pattern;
    return out;
}

} // namespace

SimModule::SimModule(int serverAddress, const QVector<int>& boards, int version)
    : m_serverAddress(serverAddress), m_version(version), m_boards(boards)
{
    // Pads a short board list with 0, an empty slot, or cuts a long one down to SlotCount.
    m_boards.resize(ModuleTables::SlotCount);

    QVector<quint16> block(ModuleBlockWords, 0);
    block[ModuleTables::WordType] = ModuleLurs;
    block[ModuleTables::WordVersion] = quint16(version);
    block[ModuleTables::WordBlockTimeout] = 30; // tenths of a second
    block[ModuleTables::WordAddress] = quint16(serverAddress);
    block[ModuleTables::WordPort] = 10; // 115200, no parity, one stop bit
    block[ModuleTables::WordResponseDelay] = 5;
    // Stored addresses only: nothing here ever connects to them.
    block[ModuleTables::WordIp1] = 0xC0A8; // 192.168.1.99
    block[ModuleTables::WordIp2] = 0x0163;
    block[ModuleTables::WordMask1] = 0xFFFF; // 255.255.255.0
    block[ModuleTables::WordMask2] = 0xFF00;
    block[ModuleTables::WordGate1] = 0xC0A8; // 192.168.1.1
    block[ModuleTables::WordGate2] = 0x0101;
    for (int s = 0; s < ModuleTables::SlotCount; ++s)
        block[ModuleTables::WordFirstSlot + s] = quint16(m_boards.at(s));
    // m_counts is given the finished block before the channel counts below are taken.
    m_counts.setModuleTable(block);

    for (int code : qAsConst(m_boards)) {
        // Each AI channel of a TMP or TMP4 board is marked as a thermometer, which picks its
        // default limits and signal type; each DO6 adds two PWM channels.
        const bool thermometer = code == SubmoduleTMP || code == SubmoduleTMP4;
        for (int i = 0; i < ModuleTables::channelsOf(code).ai; ++i)
            m_temperature.append(thermometer);
        if (code == SubmoduleDO6)
            m_pwmCount += 2;
    }

    const int ai = countAI();
    const int ao = countAO();
    const int di = countDI();
    const int dO = countDO();

    // Words WordBlockTimeout through WordGate2 need the module key and get factory and saved
    // copies; the command and EEPROM flag registers get their own rules; every other block word is
    // read-only and live only.
    for (int w = 0; w < ModuleBlockWords; ++w) {
        Access access = ReadOnly;
        if (w >= ModuleTables::WordBlockTimeout && w <= ModuleTables::WordGate2)
            access = ModuleKey;
        else if (ModuleBlockStart + w == CommandRegister)
            access = Command;
        else if (ModuleBlockStart + w == EepromFlagRegister)
            access = EepromFlag;
        if (access == ModuleKey)
            mapFactory(HoldingRegisters, ModuleBlockStart + w, {block.at(w)}, access);
        else
            map(HoldingRegisters, ModuleBlockStart + w, 1, access, block.at(w));
    }

    // One antibounce bit per DI, rounded up to whole words: 17 inputs need 2 words.
    mapFactory(HoldingRegisters, AntibounceDI, QVector<quint16>((di + 15) / 16, 0), ParameterKey);
    // Two flag words per AI: FLOAT32 at scale x1, then 0.
    mapFactory(HoldingRegisters, FlagsAI, repeated({FlagsFloat32, 0}, ai), ParameterKey);
    QVector<quint16> limitsAI;
    QVector<quint16> typesAI;
    for (bool thermometer : qAsConst(m_temperature)) {
        // Thermometer channels default to -50..150, all others to 0..100.
        limitsAI += thermometer ? limits(-50.0f, 150.0f) : limits(0.0f, 100.0f);
        typesAI.append(thermometer ? SignalPt100 : SignalCurrent4_20);
    }
    mapFactory(HoldingRegisters, LimitsAI, limitsAI, ParameterKey);
    // Calibration mode sets signal types while the module runs: no key needed.
    mapFactory(HoldingRegisters, TypesAI, typesAI, Plain);
    mapFactory(HoldingRegisters, FlagsAO, repeated({FlagsFloat32, 0}, ao), ParameterKey);
    mapFactory(HoldingRegisters, LimitsAO, repeated(limits(0.0f, 100.0f), ao), ParameterKey);
    mapFactory(HoldingRegisters, TypesAO, QVector<quint16>(ao, SignalVoltage0_10), Plain);
    mapFactory(HoldingRegisters, BlockValuesAO, repeated(floatWords(0.0f), ao), ParameterKey);
    mapFactory(HoldingRegisters, PwmDO, QVector<quint16>(dO, 0), ParameterKey);
    mapFactory(Coils, BlockValuesDO, QVector<quint16>(dO, 0), ParameterKey);

    // Live values.
    map(InputRegisters, 0, 2 * ai, ReadOnly);
    map(InputRegisters, RawValue, ai, ReadOnly);
    map(InputRegisters, CounterDI, di, ReadOnly);
    map(DiscreteInputs, 0, di, ReadOnly);
    // Coils and AO values are Plain, so outputs can be driven without a key; AI values, counters
    // and PWM frequencies are read-only.
    map(Coils, 0, dO, Plain);
    map(HoldingRegisters, 0, 2 * ao, Plain);
    map(HoldingRegisters, RawValue, ao, Plain);
    map(HoldingRegisters, PwmFrequency, 2 * m_pwmCount, ReadOnly);

    resetLive();
}

int SimModule::serverAddress() const
{
    return m_serverAddress;
}

QVector<int> SimModule::boards() const
{
    return m_boards;
}

int SimModule::version() const
{
    return m_version;
}

QVector<quint16> SimModule::moduleBlock() const
{
    QVector<quint16> block;
    read(HoldingRegisters, ModuleBlockStart, ModuleBlockWords, &block);
    return block;
}

ModuleTables SimModule::configuration() const
{
    return tables(&SimModule::value);
}

ModuleTables SimModule::savedConfiguration() const
{
    return tables(&SimModule::saved);
}

// valueOf is value or saved, so one routine builds either the live or the saved picture. Module
// block words with a factory copy come from valueOf, the rest from the live block; the counts
// taken from t once its module table is set then size every other table.
ModuleTables SimModule::tables(quint16 (SimModule::*valueOf)(Table, int) const) const
{
    const auto words = [this, valueOf](Table table, int start, int count) {
        QVector<quint16> out;
        for (int i = 0; i < count; ++i)
            out.append((this->*valueOf)(table, start + i));
        return out;
    };
    ModuleTables t;
    QVector<quint16> block = moduleBlock().mid(0, ModuleTables::ModuleBlockSize);
    for (int w = 0; w < block.size(); ++w) {
        if (m_factory[HoldingRegisters].contains(ModuleBlockStart + w))
            block[w] = (this->*valueOf)(HoldingRegisters, ModuleBlockStart + w);
    }
    t.setModuleTable(block);
    const int ai = t.countAI();
    const int ao = t.countAO();
    const int dO = t.countDO();
    t.setAntibounceDITable(words(HoldingRegisters, AntibounceDI, (t.countDI() + 15) / 16));
    t.setFlagsAITable(words(HoldingRegisters, FlagsAI, 2 * ai));
    t.setLimitsAITable(words(HoldingRegisters, LimitsAI, 4 * ai));
    t.setTypesValueAITable(words(HoldingRegisters, TypesAI, ai));
    t.setFlagsAOTable(words(HoldingRegisters, FlagsAO, 2 * ao));
    t.setLimitsAOTable(words(HoldingRegisters, LimitsAO, 4 * ao));
    t.setBlockValuesDOTable(words(Coils, BlockValuesDO, dO));
    t.setPwmDOTable(words(HoldingRegisters, PwmDO, dO));
    t.setTypesValueAOTable(words(HoldingRegisters, TypesAO, ao));
    t.setBlockValuesAOTable(words(HoldingRegisters, BlockValuesAO, 2 * ao));
    return t;
}

void SimModule::setJumper(bool fitted)
{
    set(HoldingRegisters, ModuleBlockStart + ModuleTables::WordJumper, fitted ? 1 : 0);
}

// Also written into the factory and saved copies, so neither restoreFactory nor reboot brings back
// the constructor's default.
void SimModule::setPortWord(quint16 word)
{
    const int address = ModuleBlockStart + ModuleTables::WordPort;
    set(HoldingRegisters, address, word);
    m_factory[HoldingRegisters][address] = word;
    m_saved[HoldingRegisters][address] = word;
}

quint16 SimModule::holding(int address) const
{
    return value(HoldingRegisters, address);
}

// Unlike write, updates the saved copy directly when the address has one, so the value survives a
// reboot without a key or EEPROM flag.
void SimModule::setHolding(int address, quint16 value)
{
    set(HoldingRegisters, address, value);
    const auto it = m_saved[HoldingRegisters].find(address);
    if (it != m_saved[HoldingRegisters].end())
        *it = value;
}

quint16 SimModule::value(Table table, int address) const
{
    // Unmapped addresses read as 0.
    return m_cells[table].value(address).value;
}

bool SimModule::contains(Table table, int address) const
{
    return m_cells[table].contains(address);
}

quint16 SimModule::saved(Table table, int address) const
{
    return m_saved[table].value(address);
}

// All or nothing: the first unmapped address returns IllegalDataAddress and leaves values
// untouched; a count of 0 gives an empty result and NoException.
int SimModule::read(Table table, int address, int count, QVector<quint16>* values) const
{
    QVector<quint16> out;
    out.reserve(count);
    for (int a = address; a < address + count; ++a) {
        const auto it = m_cells[table].constFind(a);
        if (it == m_cells[table].constEnd())
            return IllegalDataAddress;
        // Keys and commands are not kept: the register reads as 0.
        out.append(a == CommandRegister && table == HoldingRegisters ? 0 : it->value);
    }
    if (values)
        *values = out;
    return NoException;
}

int SimModule::write(Table table, int address, const QVector<quint16>& values)
{
    // The key is taken and cleared before any check, so every write, even one that fails, uses it
    // up.
    const quint16 key = m_key;
    m_key = 0;
    if (values.isEmpty())
        return IllegalDataValue;

    bool needsParameterKey = false;
    bool needsModuleKey = false;
    // Every target cell is checked before anything changes, so a rejected request writes nothing.
    for (int i = 0; i < values.size(); ++i) {
        const auto it = m_cells[table].constFind(address + i);
        if (it == m_cells[table].constEnd())
            return IllegalDataAddress;
        switch (it->access) {
        case ReadOnly:
            return IllegalDataAddress;
        case ParameterKey:
            needsParameterKey = true;
            break;
        case ModuleKey:
            needsModuleKey = true;
            break;
        case Command:
        case EepromFlag:
            if (values.size() != 1) // commands travel alone
                return IllegalDataAddress;
            break;
        case Plain:
            break;
        }
        if (table == Coils && values.at(i) > 1)
            return IllegalDataValue;
    }
    // A write touching a key-protected cell without the matching key fails with IllegalFunction,
    // for example writing LimitsAI right after KeyModuleBlock instead of KeyParameters.
    if ((needsParameterKey && key != KeyParameters) || (needsModuleKey && key != KeyModuleBlock))
        return IllegalFunction;

    // Writing a key value here arms m_key for the next write only; factory reset and reboot act at
    // once; any other value is IllegalDataValue.
    if (table == HoldingRegisters && address == CommandRegister) {
        switch (values.first()) {
        case KeyParameters:
        case KeyModuleBlock:
            m_key = values.first();
            return NoException;
        case CommandFactoryReset:
            restoreFactory();
            return NoException;
        case CommandReboot:
            reboot();
            return NoException;
        default:
            return IllegalDataValue;
        }
    }
    // The EEPROM flag accepts only 0 or 1.
    if (table == HoldingRegisters && address == EepromFlagRegister && values.first() > 1)
        return IllegalDataValue;

    // With firmware above 21, values reach the saved copy only while the EEPROM flag is 1; at 21
    // any write that used a key is saved, so keyless Plain writes such as signal types last only
    // until reboot.
    const bool save = m_version > 21 ? holding(EepromFlagRegister) == 1 : key != 0;
    for (int i = 0; i < values.size(); ++i) {
        set(table, address + i, values.at(i));
        // A coil written by the client is taken out of the automatic pattern until resetLive.
        if (table == Coils && address + i < countDO())
            m_forcedDO.insert(address + i);
        const auto saved = m_saved[table].find(address + i);
        if (save && saved != m_saved[table].end())
            *saved = values.at(i);
    }
    if (table == HoldingRegisters)
        followOutputs(address, values.size());
    return NoException;
}

void SimModule::followOutputs(int address, int count)
{
    // Keeps each AO's engineering value and raw value in step after a write that covers either
    // one.
    const auto written = [address, count](int a) { return a >= address && a < address + count; };
    for (int g = 0; g < countAO(); ++g) {
        const quint16 flags = holding(FlagsAO + 2 * g);
        const double low = floatAt(HoldingRegisters, LimitsAO + 4 * g);
        const double high = floatAt(HoldingRegisters, LimitsAO + 4 * g + 2);
        // A written raw value wins: with limits 0..100 and raw 2500, the fraction 0.25 gives 25.0.
        if (written(RawValue + g)) {
            const double fraction = holding(RawValue + g) / 10000.0;
            setEngineering(HoldingRegisters, 2 * g, flags, low + (high - low) * fraction);
        } else if ((written(2 * g) || written(2 * g + 1)) && high != low) {
            const double fraction =
                (engineeringAt(HoldingRegisters, 2 * g, flags) - low) / (high - low);
            const double raw = qIsFinite(fraction) ? qBound(0.0, fraction * 10000.0, 65535.0) : 0.0;
            set(HoldingRegisters, RawValue + g, quint16(qRound(raw)));
        }
    }
}

// Format 1 stores the float without scaling, format 2 a signed 32-bit integer low word first,
// anything else a signed 16-bit integer in the first word with 0 in the second; integers saturate
// at their type's limits. For example, flags 0x0060 are format 2 at x10, so 12.34 is stored as
// 123.
void SimModule::setEngineering(Table table, int address, quint16 flags, double engineering)
{
    if (!qIsFinite(engineering))
        engineering = 0.0;
    const int format = (flags >> 4) & 3;
    const double scaled = engineering * scaleFactor(flags);
    if (format == 1) {
        setFloat(table, address, float(engineering));
    } else if (format == 2) {
        const qint64 v = qBound<qint64>(std::numeric_limits<qint32>::min(), qRound64(scaled),
                                        std::numeric_limits<qint32>::max());
        const quint32 bits = quint32(qint32(v));
        set(table, address, quint16(bits & 0xFFFF));
        set(table, address + 1, quint16(bits >> 16));
    } else {
        const qint64 v = qBound<qint64>(std::numeric_limits<qint16>::min(), qRound64(scaled),
                                        std::numeric_limits<qint16>::max());
        set(table, address, quint16(qint16(v)));
        set(table, address + 1, 0);
    }
}

// Inverse of setEngineering: with flags 0x0060, the words holding 123 read back as 12.3.
double SimModule::engineeringAt(Table table, int address, quint16 flags) const
{
    const int format = (flags >> 4) & 3;
    if (format == 1)
        return floatAt(table, address);
    const quint32 bits =
        quint32(value(table, address)) | (quint32(value(table, address + 1)) << 16);
    const double scaled = format == 2 ? double(qint32(bits)) : double(qint16(bits & 0xFFFF));
    return scaled / scaleFactor(flags);
}

int SimModule::scaleFactor(quint16 flags)
{
    static const int factors[] = {1, 10, 100, 1000};
    // Bits 6-7 pick the multiplier, so 0x0040 means x10 and 0x00C0 means x1000.
    return factors[(flags >> 6) & 3];
}

void SimModule::tick()
{
    // Each tick moves every live waveform one step.
    ++m_tick;
    updateLive();
}

void SimModule::reboot()
{
    // Saved values replace the live ones in all four tables.
    for (int t = 0; t < 4; ++t) {
        for (auto it = m_saved[t].constBegin(); it != m_saved[t].constEnd(); ++it)
            m_cells[t][it.key()].value = it.value();
    }
    // The module answers at the stored address after reboot if it lies in 1..247; otherwise it
    // keeps its old one.
    const int address = holding(ModuleBlockStart + ModuleTables::WordAddress);
    if (address >= 1 && address <= 247)
        m_serverAddress = address;
    set(HoldingRegisters, EepromFlagRegister, 0);
    m_key = 0;
    resetLive();
}

// Both the live and the saved copies return to factory values, but the server address and the live
// values stay as they are until the next reboot.
void SimModule::restoreFactory()
{
    for (int t = 0; t < 4; ++t) {
        for (auto it = m_factory[t].constBegin(); it != m_factory[t].constEnd(); ++it)
            m_cells[t][it.key()].value = it.value();
        m_saved[t] = m_factory[t];
    }
    m_key = 0;
}

// Inserts or replaces each cell with the same value and access, without any factory or saved copy.
void SimModule::map(Table table, int start, int count, Access access, quint16 value)
{
    for (int a = start; a < start + count; ++a)
        m_cells[table].insert(a, Cell{value, access});
}

// Registers each value as live, factory and saved at once.
void SimModule::mapFactory(Table table, int start, const QVector<quint16>& values, Access access)
{
    for (int i = 0; i < values.size(); ++i) {
        m_cells[table].insert(start + i, Cell{values.at(i), access});
        m_factory[table].insert(start + i, values.at(i));
        m_saved[table].insert(start + i, values.at(i));
    }
}

void SimModule::set(Table table, int address, quint16 value)
{
    const auto it = m_cells[table].find(address);
    // Addresses without a cell are ignored, so a set outside the map changes nothing.
    if (it != m_cells[table].end())
        it->value = value;
}

void SimModule::setFloat(Table table, int address, float value)
{
    const QVector<quint16> words = floatWords(value);
    set(table, address, words.at(0));
    set(table, address + 1, words.at(1));
}

float SimModule::floatAt(Table table, int address) const
{
    // Words missing from the map read as 0, giving 0.0f.
    const quint32 bits =
        quint32(value(table, address)) | (quint32(value(table, address + 1)) << 16);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void SimModule::resetLive()
{
    // Back to tick 0: forced coils return to the pattern, DI edge tracking and counters start at
    // zero, and every AO engineering and raw value is cleared before updateLive fills the inputs.
    m_tick = 0;
    m_forcedDO.clear();
    m_diState = QVector<quint16>(countDI(), 0);
    for (int d = 0; d < countDI(); ++d)
        set(InputRegisters, CounterDI + d, 0);
    for (int g = 0; g < countAO(); ++g) {
        // The engineering value is two words whatever the format: zero in every format.
        set(HoldingRegisters, 2 * g, 0);
        set(HoldingRegisters, 2 * g + 1, 0);
        set(HoldingRegisters, RawValue + g, 0);
    }
    updateLive();
}

void SimModule::updateLive()
{
    const int n = m_tick;

    for (int g = 0; g < countAI(); ++g) {
        // A slow sine between the channel's limits, each channel out of phase with the others.
        const double fraction = 0.5 + 0.5 * std::sin(2.0 * M_PI * n / 50.0 + 0.8 * g);
        const double low = floatAt(HoldingRegisters, LimitsAI + 4 * g);
        const double high = floatAt(HoldingRegisters, LimitsAI + 4 * g + 2);
        setEngineering(InputRegisters, 2 * g, holding(FlagsAI + 2 * g),
                       low + (high - low) * fraction);
        set(InputRegisters, RawValue + g, quint16(qRound(fraction * 10000.0)));
    }

    for (int d = 0; d < countDI(); ++d) {
        // Input d holds each state for 3 + d ticks, offset by d; input 0 rises at tick 3.
        const quint16 state = ((n + d) / (3 + d)) % 2;
        // Counters count rising edges only.
        if (state && !m_diState.at(d))
            set(InputRegisters, CounterDI + d, value(InputRegisters, CounterDI + d) + 1);
        m_diState[d] = state;
        set(DiscreteInputs, d, state);
    }

    for (int d = 0; d < countDO(); ++d) {
        // Output d holds each state for 4 + d ticks unless the client has forced it.
        if (!m_forcedDO.contains(d))
            set(Coils, d, ((n + 2 * d) / (4 + d)) % 2);
    }

    for (int p = 0; p < m_pwmCount; ++p) {
        // Channel p runs upward from 500 * (p + 1) Hz in 10 Hz steps and wraps every 20 ticks, so
        // channel 0 spans 500..690 Hz.
        const quint32 hertz = quint32(500 * (p + 1) + 10 * (n % 20));
        set(HoldingRegisters, PwmFrequency + 2 * p, quint16(hertz & 0xFFFF));
        set(HoldingRegisters, PwmFrequency + 2 * p + 1, quint16(hertz >> 16));
    }
}
