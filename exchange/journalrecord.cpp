/*
 * Builds the journal's JSON records of actions on a module and turns them back into text for
 * people. make() starts a record with the action, link and answering address, plus the module's
 * type and version when a block is given. setRegisters() and setOutcome() then add what the module
 * acknowledged and how the action ended. actionText, outcomeText, registerLines and summary read
 * such records back as Russian lines. A key missing from a record reads as empty text or zero.
 */
#include "exchange/journalrecord.h"

#include "config/journal.h"
#include "exchange/sequencer.h"
#include "model/enums.h"

#include <QJsonArray>
#include <QModbusClient>
#include <QModbusRtuSerialMaster>

QJsonObject JournalRecord::make(Action action, const QString& link, int address,
                                const QVector<quint16>& block)
{
    QJsonObject record{{"action", actionName(action)}, {"link", link}, {"address", address}};
    if (!block.isEmpty()) {
        // QVector::value() gives 0 for an index past the block's end, so a short block still
        // yields a type and version.
        record.insert(QStringLiteral("moduleType"),
                      typeModuleName(block.value(ModuleTables::WordType)));
        // The version word is in tenths: a word of 23 is written as "2.3".
        record.insert(QStringLiteral("moduleVersion"),
                      QString::number(block.value(ModuleTables::WordVersion) / 10.0, 'f', 1));
    }
    return record;
}

void JournalRecord::setRegisters(QJsonObject* record, const QList<Request>& acknowledged,
                                 const ModuleTables& before)
{
    QJsonArray registers;
    for (const Request& r : acknowledged) {
        // Only the first value of each acknowledged request is journalled.
        const quint16 v = r.unit.value(0);
        registers.append(QJsonObject{
            {"block", typeResponseName(r.type)},
            {"register", r.unit.startAddress()},
            {"before", Sequencer::registerValue(before, r)},
            {"after", r.unit.registerType() == QModbusDataUnit::Coils ? (v ? 1 : 0) : int(v)}});
    }
    record->insert(QStringLiteral("registers"), registers);
}

void JournalRecord::setOutcome(QJsonObject* record, bool ok, const QString& error)
{
    // The error key is written only on failure, so a done record carries none.
    record->insert(QStringLiteral("outcome"),
                   ok ? QStringLiteral("done") : QStringLiteral("failed"));
    if (!ok)
        record->insert(QStringLiteral("error"), error);
}

QString JournalRecord::linkText(const QModbusClient* client)
{
    if (!client)
        return QString();
    // Only an RTU serial master is told apart by its class; any other client is described as TCP.
    if (qobject_cast<const QModbusRtuSerialMaster*>(client)) {
        return QStringLiteral("RTU %1 %2")
            .arg(client->connectionParameter(QModbusDevice::SerialPortNameParameter).toString())
            .arg(client->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt());
    }
    return QStringLiteral("TCP %1:%2")
        .arg(client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString())
        .arg(client->connectionParameter(QModbusDevice::NetworkPortParameter).toInt());
}

QString JournalRecord::actionName(Action action)
{
    switch (action) {
    case Write:
        return QStringLiteral("write");
    case Read:
        return QStringLiteral("read");
    // Reset, and any value outside the enum, is stored as "reset".
    default:
        return QStringLiteral("reset");
    }
}

QString JournalRecord::actionText(const QJsonObject& record)
{
    const QString action = record.value(QStringLiteral("action")).toString();
    if (action == actionName(Write))
        return QStringLiteral("запись");
    if (action == actionName(Read))
        return QStringLiteral("чтение");
    if (action == actionName(Reset))
        return QStringLiteral("сброс");
    // An action this code does not know is shown as stored.
    return action;
}

QString JournalRecord::outcomeText(const QJsonObject& record)
{
    // Anything but "done", a missing outcome included, is shown as an error; its line is empty
    // when the record has no error key.
    if (record.value(QStringLiteral("outcome")).toString() == QLatin1String("done"))
        return QStringLiteral("выполнено");
    return QStringLiteral("ошибка: ") + record.value(QStringLiteral("error")).toString();
}

QStringList JournalRecord::registerLines(const QJsonObject& record)
{
    QStringList out;
    const QJsonArray registers = record.value(QStringLiteral("registers")).toArray();
    for (const QJsonValue& v : registers) {
        const QJsonObject r = v.toObject();
        // Values that are not numbers print as 0.
        out << QStringLiteral("%1 %2: %3 -> %4")
                   .arg(r.value(QStringLiteral("block")).toString())
                   .arg(r.value(QStringLiteral("register")).toInt())
                   .arg(r.value(QStringLiteral("before")).toInt())
                   .arg(r.value(QStringLiteral("after")).toInt());
    }
    return out;
}

QString JournalRecord::summary(const QJsonObject& record)
{
    QStringList parts{
        Journal::timeOf(record).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), actionText(record),
        QStringLiteral("адрес %1").arg(record.value(QStringLiteral("address")).toInt())};
    const QString type = record.value(QStringLiteral("moduleType")).toString();
    // The module part appears only when the record has a module type.
    if (!type.isEmpty())
        parts << QStringLiteral("%1, ПО %2")
                     .arg(type, record.value(QStringLiteral("moduleVersion")).toString());
    parts << record.value(QStringLiteral("link")).toString();
    const QString file = record.value(QStringLiteral("file")).toString();
    // A file name appears only when the record carries a "file" key.
    if (!file.isEmpty())
        parts << QStringLiteral("файл ") + file;
    // The count is shown whenever the key exists, so an empty array gives "регистров: 0".
    if (record.contains(QStringLiteral("registers")))
        parts << QStringLiteral("регистров: %1")
                     .arg(record.value(QStringLiteral("registers")).toArray().size());
    parts << outcomeText(record);
    QString text = parts.join(QStringLiteral(" | "));
    // Register lines follow the " | "-joined line, one per line, indented two spaces.
    for (const QString& line : registerLines(record))
        text += QStringLiteral("\n  ") + line;
    return text;
}
