#pragma once

#include "exchange/request.h"
#include "model/moduletables.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class QModbusClient;

// Builds the journal's records of what was done to a module, from what the sequencer knows:
// the registers it had acknowledged and the tables as they were before the write.
class JournalRecord
{
public:
    enum Action
    {
        Write,
        Read,
        Reset
    };

    // address: the one the module answered at; block: its module block (type and version).
    static QJsonObject make(Action action, const QString& link, int address,
                            const QVector<quint16>& block);
    // The registers the module acknowledged, each with the value before and after.
    static void setRegisters(QJsonObject* record, const QList<Request>& acknowledged,
                             const ModuleTables& before);
    // ok: done; otherwise error is the failure line.
    static void setOutcome(QJsonObject* record, bool ok, const QString& error);
    // "TCP 127.0.0.1:502", "RTU /dev/ttyUSB0 115200"; empty without a client.
    static QString linkText(const QModbusClient* client);
    static QString actionName(Action action);

    // For people: "запись", "чтение", "сброс".
    static QString actionText(const QJsonObject& record);
    // "выполнено", or "ошибка: <line>".
    static QString outcomeText(const QJsonObject& record);
    // One line per register: "wT1300 1301: 0 -> 5".
    static QStringList registerLines(const QJsonObject& record);
    // The record as lines: time, action, address, module, link, outcome, file; then its
    // registers, indented.
    static QString summary(const QJsonObject& record);
};
