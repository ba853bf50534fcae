#pragma once

#include "model/moduletables.h"

#include <QHash>
#include <QSet>
#include <QVector>

// Register image of one simulated module: the module block, the configuration blocks sized by
// its boards, the live values that a tick moves, and the write-enable handshake.
// Coils and discrete inputs are held as words 0 or 1.
//
// The configuration lives twice, as in the module: in RAM, which Modbus reads and writes, and in
// EEPROM, which a restart brings back. Firmware above 2.1 saves a configuration write only while
// the EEPROM flag (2023) is on, keyed or not (calibration's live signal types too); 2.1 and older
// have no flag and save every write made under a key at once, unkeyed ones never. A factory reset
// puts the factory values into both.
class SimModule
{
public:
    enum Table
    {
        Coils,
        DiscreteInputs,
        InputRegisters,
        HoldingRegisters
    };
    enum Register
    {
        ModuleBlockStart = 2000,
        ModuleBlockWords = 25,
        CommandRegister = 2016,
        EepromFlagRegister = 2023
    };
    enum Command : quint16
    {
        KeyParameters = 0x3C71,
        KeyModuleBlock = 0x3C75,
        CommandFactoryReset = 0x3C74,
        CommandReboot = 0x6E31
    };
    // Modbus exception codes answered by read() and write().
    enum Exception
    {
        NoException = 0,
        // A configuration write without the matching key: the module is in no state to take it.
        IllegalFunction = 1,
        IllegalDataAddress = 2,
        IllegalDataValue = 3
    };

    SimModule(int serverAddress, const QVector<int>& boards, int version = 22);

    // The address the module answers at; a new word 5 takes over at the next reboot.
    int serverAddress() const;
    QVector<int> boards() const; // six slot codes, 0 = empty
    int version() const;
    int countAI() const { return m_counts.countAI(); }
    int countAO() const { return m_counts.countAO(); }
    int countDI() const { return m_counts.countDI(); }
    int countDO() const { return m_counts.countDO(); }
    int countPWM() const { return m_pwmCount; }

    QVector<quint16> moduleBlock() const; // 25 words from holding register 2000
    // The register tables a complete read of the configuration gives, module block included.
    ModuleTables configuration() const;
    void setJumper(bool fitted); // word 24
    // Serial settings word 6, now and after a factory reset (speed code bits 0..4, parity 6..).
    void setPortWord(quint16 word);

    // Direct access for tests and tools, without handshake; addresses outside the map are ignored
    // (reads give 0). setHolding() makes a configuration value the saved one too, as if the module
    // had been configured that way before.
    quint16 holding(int address) const;
    void setHolding(int address, quint16 value);
    quint16 value(Table table, int address) const;
    bool contains(Table table, int address) const;
    // What the EEPROM holds: the configuration a restart comes back with (0 outside it).
    quint16 saved(Table table, int address) const;
    ModuleTables savedConfiguration() const;

    // Modbus access; both return an Exception code.
    int read(Table table, int address, int count, QVector<quint16>* values) const;
    // A key written to the command register is consumed by the next write, whatever it is;
    // reads in between leave it (a keep-alive poll may come between key and value).
    int write(Table table, int address, const QVector<quint16>& values);

    // Moves the live values one step; deterministic in the number of steps since the last reboot.
    void tick();
    // A restart (the reboot command, a watchdog, the power): the configuration comes back from
    // EEPROM, the write key and the EEPROM flag are lost, the live state starts afresh, and the
    // saved word 5 becomes the server address.
    void reboot();
    // Configuration blocks and module-block words 4..15 back to their factory values, in RAM and
    // in EEPROM.
    void restoreFactory();

private:
    enum Access : quint8
    {
        ReadOnly,
        Plain,
        ParameterKey,
        ModuleKey,
        Command,
        EepromFlag
    };
    struct Cell
    {
        quint16 value = 0;
        Access access = ReadOnly;
    };

    void map(Table table, int start, int count, Access access, quint16 value = 0);
    void mapFactory(Table table, int start, const QVector<quint16>& values, Access access);
    void set(Table table, int address, quint16 value);
    ModuleTables tables(quint16 (SimModule::*valueOf)(Table, int) const) const;
    void setFloat(Table table, int address, float value);
    float floatAt(Table table, int address) const;
    void resetLive();
    void updateLive();
    // An analog output follows the last of its two live values written: the raw code (10000 is
    // the top of its range) or the value in engineering units; the other is derived from it.
    void followOutputs(int address, int count);
    // A value in engineering units in the two words at address, in the data format and with the
    // multiplier of a channel's flags word.
    void setEngineering(Table table, int address, quint16 flags, double engineering);
    double engineeringAt(Table table, int address, quint16 flags) const;
    static int scaleFactor(quint16 flags);

    int m_serverAddress;
    int m_version;
    QVector<int> m_boards;
    ModuleTables m_counts;
    int m_pwmCount = 0;
    QVector<bool> m_temperature; // per analog input: on a resistance-thermometer board
    QHash<int, Cell> m_cells[4];
    QHash<int, quint16> m_factory[4]; // the configuration cells, with their factory values
    QHash<int, quint16> m_saved[4];   // the same cells as the EEPROM holds them
    quint16 m_key = 0;
    int m_tick = 0;
    QVector<quint16> m_diState;
    QSet<int> m_forcedDO; // outputs written by a master stop following the simulation
};
