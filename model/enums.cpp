/*
 * Turns the model's enumeration codes into display text. Small code-to-text tables are searched in
 * order, and each table has its own fallback for codes it does not list. The same code also maps
 * slots to letters and register types to the table numbers shown to the user. It registers three
 * types with Qt's meta-type system.
 */
#include "model/enums.h"

#include <QVector>

namespace {

// One row of a lookup table: the code and its UTF-8 text.
struct Entry
{
    int code;
    const char* text;
};

// Linear search: when a code is listed twice the first row wins, and an unlisted code gives the
// fallback.
template <size_t N> QString lookup(const Entry (&table)[N], int code, const char* fallback)
{
    for (const Entry& e : table) {
        if (e.code == code)
            return QString::fromUtf8(e.text);
    }
    return QString::fromUtf8(fallback);
}

// Covers the read, write and command tags. The two search probes, 0 and 1, are not listed, so they
// name as UnknownTypeResponse.
const Entry responseNames[] = {
    {rT2000, "rT2000"},
    {rT300, "rT300"},
    {rT400, "rT400"},
    {rT800, "rT800"},
    {rT1200AI, "rT1200AI"},
    {rT600AO, "rT600AO"},
    {rT1000AO, "rT1000AO"},
    {rT1000DO, "rT1000DO"},
    {rT1300, "rT1300"},
    {rT1400, "rT1400"},
    {rT1600, "rT1600"},
    {wT300, "wT300"},
    {wT400, "wT400"},
    {wT800, "wT800"},
    {wT1200, "wT1200"},
    {wT600, "wT600"},
    {wT1000AO, "wT1000AO"},
    {wT1000DO, "wT1000DO"},
    {wT1300, "wT1300"},
    {wT1400, "wT1400"},
    {wT1600, "wT1600"},
    {wT2000, "wT2000"},
    {EnableWriteEeprom, "EnableWriteEeprom"},
    {EepromWriteFlag, "EepromWriteFlag"},
    {ResetConfig, "ResetConfig"},
    {RebootModule, "RebootModule"},
    {CalibrationRead, "CalibrationRead"},
    {CalibrationWrite, "CalibrationWrite"},
};

// What each block holds, for the user: the tags above are the program's own.
const Entry responseTitles[] = {
    {FindModule, "блок параметров модуля"},
    {FindModuleLast, "блок параметров модуля"},
    {rT2000, "блок параметров модуля"},
    {wT2000, "блок параметров модуля"},
    {rT300, "время антидребезга дискретных входов"},
    {wT300, "время антидребезга дискретных входов"},
    {rT400, "параметры аналоговых входов"},
    {wT400, "параметры аналоговых входов"},
    {rT800, "пределы шкалы аналоговых входов"},
    {wT800, "пределы шкалы аналоговых входов"},
    {rT1200AI, "типы сигналов аналоговых входов"},
    {wT1200, "типы сигналов аналоговых входов"},
    {rT600AO, "параметры аналоговых выходов"},
    {wT600, "параметры аналоговых выходов"},
    {rT1000AO, "пределы шкалы аналоговых выходов"},
    {wT1000AO, "пределы шкалы аналоговых выходов"},
    {rT1000DO, "блокировочные значения дискретных выходов"},
    {wT1000DO, "блокировочные значения дискретных выходов"},
    {rT1300, "значения ШИМ дискретных выходов"},
    {wT1300, "значения ШИМ дискретных выходов"},
    {rT1400, "типы сигналов аналоговых выходов"},
    {wT1400, "типы сигналов аналоговых выходов"},
    {rT1600, "блокировочные значения аналоговых выходов"},
    {wT1600, "блокировочные значения аналоговых выходов"},
    {EnableWriteEeprom, "ключ разрешения записи"},
    {EepromWriteFlag, "флаг записи EEPROM"},
    {ResetConfig, "команда сброса конфигурации"},
    {RebootModule, "команда перезапуска модуля"},
    {CalibrationRead, "текущие значения каналов"},
    {CalibrationWrite, "значение канала"},
};

const Entry channelNames[] = {
    {ChannelAI, "Аналоговый вход"},          {ChannelAO, "Аналоговый выход"},
    {ChannelRTD, "Вход термосопротивлений"}, {ChannelDI, "Дискретный вход"},
    {ChannelDO, "Дискретный выход"},         {ChannelPWM, "Регистр частоты импульсов ШИМ"},
    {ChannelCounter, "Счетный регистр"},
};

// Short board names; 0 and codes above 11 fall back to the unknown text.
const Entry submoduleNames[] = {
    {SubmoduleDO4, "DO4"},   {SubmoduleSIM, "SIM"}, {SubmoduleR, "R"},       {SubmoduleAI, "AI"},
    {SubmoduleAIO, "AIO"},   {SubmoduleDI, "DI"},   {SubmoduleTMP, "TMP"},   {SubmoduleDO6, "DO6"},
    {SubmoduleENI2, "ENI2"}, {SubmoduleDI6, "DI6"}, {SubmoduleTMP4, "TMP4"},
};

const Entry moduleNames[] = {
    {ModuleLurs, "ОРНИКС7105.12 ЛУРС"},
};

// DataEnum and DataNone have no row here, so typeDataName shows them as unknown.
const Entry dataNames[] = {
    {DataInt16, "Int16"}, {DataUInt16, "UInt16"},   {DataInt32, "Int32"},
    {DataBool, "Bool"},   {DataFloat32, "Float32"},
};

// One row per TypeSignal code from 0 to 22, in code order.
const Entry signalNames[] = {
    {SignalVoltage0_10, "Напряжение 0-10В"},
    {SignalCurrent4_20, "Ток 4-20мА"},
    {SignalCurrent0_20, "Ток 0-20мА"},
    {SignalCurrent0_5, "Ток 0-5мА"},
    {SignalResistance, "Сопротивление, Ом"},
    {SignalPt100, "Термосопротивление Pt100, ℃"},
    {SignalPt1000, "Термосопротивление Pt1000, ℃"},
    {SignalTsm50, "Термосопротивление ТСМ-50, ℃"},
    {SignalTsm100, "Термосопротивление ТСМ-100, ℃"},
    {SignalThermocoupleL, "Термопара ТХК(L), ℃"},
    {SignalThermocoupleJ, "Термопара ТЖК(J), ℃"},
    {SignalThermocoupleN, "Термопара  ТНН(N), ℃"},
    {SignalThermocoupleK, "Термопара ТХА(K), ℃"},
    {SignalThermocoupleS, "Термопара ТПП(S), ℃"},
    {SignalThermocoupleR, "Термопара ТПП(R), ℃"},
    {SignalThermocoupleB, "Термопара ТПР(B), ℃"},
    {SignalThermocoupleA1, "Термопара ТВР(A-1), ℃"},
    {SignalThermocoupleA2, "Термопара ТВР(A-2), ℃"},
    {SignalThermocoupleA3, "Термопара ТВР(A-3), ℃"},
    {SignalThermocoupleT, "Термопара ТМК(T), ℃"},
    {SignalTsp50, "Термосопротивление ТСП-50, ℃"},
    {SignalTsp100, "Термосопротивление ТСП-100, ℃"},
    {SignalMillivolts, "Милливольты. мВ"},
};

// Keyed by bit number; bits 3 and 4 have no row and give the fallback.
const Entry errorNames[] = {
    {ErrorExternalLock, "Сигнал внешней блокировки"},
    {ErrorRequestTimeout, "Блокировка по таймауту запроса"},
    {ErrorWatchdogReset, "Watchdog reset"},
    {ErrorEepromRestored, "Ошибка конфиг. в eeprom с восстановлением из резервного банка"},
    {ErrorEepromLost, "Невосст. ошибка конфиг. в eeprom"},
};

const char unknown[] = "Неизвестный";

} // namespace

QString typeResponseName(int code)
{
    return lookup(responseNames, code, "UnknownTypeResponse");
}

QString typeResponseTitle(int code)
{
    // Both search probes are listed in responseTitles, and both name the module block.
    return lookup(responseTitles, code, "");
}

QString typeChannelName(int code)
{
    return lookup(channelNames, code, unknown);
}

QString typeSubmoduleName(int code)
{
    return lookup(submoduleNames, code, unknown);
}

QString typeModuleName(int code)
{
    return lookup(moduleNames, code, unknown);
}

QString typeDataName(int code)
{
    return lookup(dataNames, code, unknown);
}

QString typeSignalName(int code)
{
    return lookup(signalNames, code, unknown);
}

QString errorFlagName(int bit)
{
    return lookup(errorNames, bit, "Неизвестный тип");
}

QString slotLetter(int slot)
{
    if (slot < 0 || slot > 5)
        return QStringLiteral("-");
    // Example: slot 2 gives "C".
    return QString(QChar('A' + slot));
}

int registerTableNumber(int registerType)
{
    // Input registers (3) show as table 4 and holding registers (4) as table 3, while types 1 and
    // 2 keep their numbers. Any other type gives 65535.
    switch (registerType) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return 4;
    case 4:
        return 3;
    default:
        return 65535;
    }
}

void registerMetaTypes()
{
    qRegisterMetaType<QVector<quint16>>("QVector<quint16>");
    qRegisterMetaType<TypeResponse>("TypeResponse");
    qRegisterMetaType<TypeChannel>("TypeChannel");
}
