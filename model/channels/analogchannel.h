#pragma once

#include "model/channels/channel.h"

// Settings shared by analog inputs and outputs: signal type, limits, data format, multiplier.
class AnalogChannel : public Channel
{
    Q_OBJECT

public:
    AnalogChannel(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() override;

    // The format/multiplier fields of the flags word: 16 x format + 64 x multiplier, each code
    // kept to its two bits.
    static quint16 flagsWord(int format, int multiplier);

protected:
    // Makes "Тип сигнала" the editable signal-type word at holding register base + global number,
    // offering the given TypeSignal codes.
    Property* bindSignalType(const QList<int>& codes, int base);
    // Whether none of the three settings tables is empty; names the first empty one in the debug
    // log ("AI" or "AO" in kind).
    static bool settingsPresent(const QVector<quint16>& types, const QVector<quint16>& limits,
                                const QVector<quint16>& flags, const char* kind);
    // Signal type, limits, format and multiplier of this channel from its three tables, which
    // the caller has found non-empty; kind ("AI" or "AO") names the tables in the debug lines.
    void readSettings(const QVector<quint16>& types, const QVector<quint16>& limits,
                      const QVector<quint16>& flags, const char* kind);
    // Packs them back: an empty table stays untouched, a short one keeps its words.
    void writeSettings(QVector<quint16>& types, QVector<quint16>& limits, QVector<quint16>& flags,
                       const char* kind);

    void bindRegisters() override;

public slots:
    // The engineering-unit live value follows the data format.
    void updateType();

private:
    int m_signalBase = -1; // holding register of global number 0's signal-type word
};
