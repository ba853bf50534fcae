#pragma once

#include "model/device.h"

// What every channel has: its number inside the submodule and its global number among the
// module's channels of its kind, from which its table words and live registers follow.
class Channel : public Device
{
    Q_OBJECT

public:
    Channel(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() override;
    int compare(Device* other) override;

    // The global number as a table index; -1 when the stored value is no int.
    int globalNumber() const;

protected:
    // Whether words [first, first + count) lie inside the table; first comes from a global
    // number that a file may set to anything.
    static bool inside(const QVector<quint16>& table, qint64 first, qint64 count = 1);
    // A register address outside the 16-bit Modbus space is no address at all (-1).
    static int registerAddress(qint64 address);
};
