#pragma once

#include <QMetaType>
#include <QString>

// Codes are stored in the model, in the module's registers and in files: never renumber.

enum TypeResponse
{
    FindModule = 0,     // search probe of an address that is not the last of the range
    FindModuleLast = 1, // search probe of the last address
    rT2000 = 2,
    rT300 = 3,
    rT400 = 4,
    rT800 = 5,
    rT1200AI = 6,
    rT600AO = 7,
    rT1000AO = 8,
    rT1000DO = 9,
    rT1300 = 10,
    rT1400 = 11,
    rT1600 = 12,
    wT300 = 14,
    wT400 = 15,
    wT800 = 16,
    wT1200 = 17,
    wT600 = 18,
    wT1000AO = 19,
    wT1000DO = 20,
    wT1300 = 21,
    wT1400 = 22,
    wT1600 = 23,
    wT2000 = 25,
    EnableWriteEeprom = 27,
    EepromWriteFlag = 28,
    ResetConfig = 29,
    RebootModule = 30,
    // Live values of calibration mode, outside the parameter blocks.
    CalibrationRead = 40,
    CalibrationWrite = 41
};

enum TypeChannel
{
    ChannelAI = 0,
    ChannelAO = 1,
    ChannelRTD = 2,
    ChannelDI = 3,
    ChannelDO = 4,
    ChannelPWM = 5,
    ChannelCounter = 6
};

enum TypeSubmodule
{
    SubmoduleDO4 = 1,
    SubmoduleSIM = 2,
    SubmoduleR = 3,
    SubmoduleAI = 4,
    SubmoduleAIO = 5,
    SubmoduleDI = 6,
    SubmoduleTMP = 7,
    SubmoduleDO6 = 8,
    SubmoduleENI2 = 9,
    SubmoduleDI6 = 10,
    SubmoduleTMP4 = 11
};

enum TypeModule
{
    ModuleLurs = 1
};

enum TypeData
{
    DataInt16 = 0,
    DataUInt16 = 1,
    DataInt32 = 2,
    DataBool = 4,
    DataFloat32 = 5,
    DataEnum = 6, // signal-type word: its text comes from the property's enumeration texts
    DataNone = 10 // no live register value
};

enum TypeSignal
{
    SignalVoltage0_10 = 0,
    SignalCurrent4_20 = 1,
    SignalCurrent0_20 = 2,
    SignalCurrent0_5 = 3,
    SignalResistance = 4,
    SignalPt100 = 5,
    SignalPt1000 = 6,
    SignalTsm50 = 7,
    SignalTsm100 = 8,
    SignalThermocoupleL = 9,
    SignalThermocoupleJ = 10,
    SignalThermocoupleN = 11,
    SignalThermocoupleK = 12,
    SignalThermocoupleS = 13,
    SignalThermocoupleR = 14,
    SignalThermocoupleB = 15,
    SignalThermocoupleA1 = 16,
    SignalThermocoupleA2 = 17,
    SignalThermocoupleA3 = 18,
    SignalThermocoupleT = 19,
    SignalTsp50 = 20,
    SignalTsp100 = 21,
    SignalMillivolts = 22
};

enum ErrorFlag
{
    ErrorExternalLock = 0,
    ErrorRequestTimeout = 1,
    ErrorWatchdogReset = 2,
    ErrorEepromRestored = 5,
    ErrorEepromLost = 6
};

Q_DECLARE_METATYPE(TypeResponse)
Q_DECLARE_METATYPE(TypeChannel)

QString typeResponseName(int code);
// What the block of a tag holds, in the user's words ("параметры аналоговых входов"); empty for
// unknown codes.
QString typeResponseTitle(int code);
QString typeChannelName(int code);
QString typeSubmoduleName(int code);
QString typeModuleName(int code);
QString typeDataName(int code);
QString typeSignalName(int code);
QString errorFlagName(int bit);

// "A".."F" for slots 0..5, "-" otherwise.
QString slotLetter(int slot);

// Modbus table number shown for a QModbusDataUnit register type: input and holding swap places.
int registerTableNumber(int registerType);

// Registers "QVector<quint16>", "TypeResponse" and "TypeChannel" with the meta-type system.
void registerMetaTypes();
