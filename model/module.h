#pragma once

#include "model/device.h"

#include <QList>
#include <QStringList>

class Submodule;

// Root of the device model: the module-wide parameters and the boards of the occupied slots.
class Module : public Device
{
public:
    // Channels per numbering of the boards counted so far. The module numbers its boards'
    // channels in slot order, as the module itself does, whenever a board is added, removed or
    // moved to another slot.
    struct Counters
    {
        int ai = 0; // analog and resistance-thermometer inputs
        int ao = 0;
        int di = 0;
        int dO = 0;
        int counterDI = 0;  // counting registers of DI boards
        int counterDI6 = 0; // counting registers of DI6 boards
        int pwm = 0;
    };

    Module(int type, QObject* parent);
    ~Module() override;

    // The board kind of a TypeSubmodule code, or nullptr for any other code.
    Submodule* createSubmodule(int type);
    // The port word ("Настройка последовательного порта RS-485") from the speed and parity
    // codes, whenever the user chooses either: its speed bits (0-4) and parity bits (6-15) are
    // set from them, bit 5, which neither holds, stays as the module or file had it.
    void updatePortWord();
    // Boards sorted by slot.
    QList<Submodule*> submodules() const;
    const Counters& counters() const { return m_counters; }

    void fromJson(const QJsonObject& root) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;
    int compare(Device* other) override;

    // What the last readFromTables or fromJson passed over, refused or kept as it came
    // although the program does not know it: one sentence each for the user (where, the
    // parameter as the tree names it, the value, what happens); empty when the input was clean.
    QStringList warnings() const;
    // The same, each with the parameters it concerns.
    QVector<LoadWarning> loadWarnings() const { return m_loadWarnings; }
    // Channels the last writeToTables could not place in the tables it was given.
    QStringList writeWarnings() const { return m_writeWarnings; }

    // Reason text of a compare() result 1..9; empty for 0 and unknown codes.
    static QString compareText(int code);

    QString place() const override { return QStringLiteral("Модуль"); }

protected:
    void childEvent(QChildEvent* event) override;

private:
    friend class Submodule;

    void addWarning(const LoadWarning& warning) override;
    void setAddressText(const QString& name, quint16 high, quint16 low);
    void renumber();

    Counters m_counters;
    QVector<LoadWarning> m_loadWarnings;
    QStringList m_writeWarnings;
    bool m_writing = false;
};
