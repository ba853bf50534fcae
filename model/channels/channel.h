#pragma once

#include "model/device.h"

// What every channel has: its number inside the submodule and its global number among the
// module's channels of its kind, from which its table words and live registers follow.
class Channel : public Device
{
    Q_OBJECT

public:
    Channel(int globalNumber, QObject* parent);

    // Reads nothing that places the channel: its number on the board and its global number
    // are the board's and the module's; a file that says otherwise is reported.
    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() override;
    int compare(Device* other) override;

    // The global number as a table index; -1 when the stored value is no int.
    int globalNumber() const;
    // A new place in the module's numbering: the live registers move with it.
    void setGlobalNumber(int globalNumber);
    // "Субмодуль AI (слот B), Аналоговый вход 2": where the channel is, for the user.
    QString place() const override;
    // "Аналоговый вход 2": the channel on its board, as the tree names its group.
    QString title() const;

protected:
    // The kinds of value a file member may hold for a channel parameter.
    enum class Member
    {
        Code,   // an enumeration code that fits its field; one its list lacks is kept as it is
        Word,   // 0..65535, one register word
        Real32, // a finite float
        Switch  // off or on, stored as a bool; another code that fits the field is kept as is
    };
    // Takes member key of object, if present, into parameter name as its kind's type; a value
    // of another kind or too wide for its field of fieldBits bits is not taken and is reported.
    void loadMember(const QJsonObject& object, const char* key, const QString& name, Member kind,
                    int fieldBits = 16);

    // Live registers from the global number; each kind binds its own.
    virtual void bindRegisters() {}

    // Whether words [first, first + count) lie inside the table; first comes from a global
    // number that a file may set to anything.
    static bool inside(const QVector<quint16>& table, qint64 first, qint64 count = 1);
    // A register address outside the 16-bit Modbus space is no address at all (-1).
    static int registerAddress(qint64 address);
    // Reports that the channel's words lie beyond a table (which): nothing reaches them.
    void reportOutside(const char* table);
};
