#pragma once

#include "model/device.h"

#include <QList>
#include <QStringList>

class Submodule;

// Root of the device model: the module-wide parameters and the boards of the occupied slots.
class Module : public Device
{
public:
    // Channels created so far, per numbering; the board kinds number their channels from these
    // and they never go down, not even when a board is removed.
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
    // Boards sorted by slot.
    QList<Submodule*> submodules() const;
    const Counters& counters() const { return m_counters; }

    void fromJson(const QJsonObject& root) override;
    void readFromTables(ModuleTables tables) override;
    ModuleTables writeToTables(ModuleTables tables) override;
    QJsonObject toJson() override;
    int compare(Device* other) override;

    // What the last readFromTables or fromJson passed over or repaired in its input, one
    // sentence each for the user; empty when the input was clean.
    QStringList warnings() const { return m_warnings; }

    // Reason text of a compare() result 1..9; empty for 0 and unknown codes.
    static QString compareText(int code);

private:
    friend class Submodule;

    void warn(const QString& text);
    void setAddressText(const QString& name, quint16 high, quint16 low);

    Counters m_counters;
    QStringList m_warnings;
};
