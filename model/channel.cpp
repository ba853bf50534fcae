#include "model/channel.h"

#include "model/logging.h"

#include <QDebug>

#include <climits>

Channel::Channel(int globalNumber, QObject* parent) : Device(parent)
{
    setValue(QStringLiteral("Номер канала"), 0);
    setValue(QStringLiteral("Глобальный номер канала"), globalNumber);
}

int Channel::globalNumber() const
{
    // A file may carry any text here: what is no int must not become channel 0 (toInt's 0) or
    // another channel (toInt cuts large numbers to 32 bits).
    bool ok = false;
    const qlonglong g = value(QStringLiteral("Глобальный номер канала")).toLongLong(&ok);
    return (ok && g >= INT_MIN && g <= INT_MAX) ? int(g) : -1;
}

bool Channel::inside(const QVector<quint16>& table, qint64 first, qint64 count)
{
    return first >= 0 && first + count <= table.size();
}

int Channel::registerAddress(qint64 address)
{
    return (address >= 0 && address <= 0xFFFF) ? int(address) : -1;
}

void Channel::fromJson(const QJsonObject& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("NUMBER"))
            setValue(QStringLiteral("Номер канала"), it.value().toString());
        else if (it.key() == QLatin1String("NUMBER_GLOBAL"))
            setValue(QStringLiteral("Глобальный номер канала"), it.value().toString());
    }
}

QJsonObject Channel::toJson()
{
    QJsonObject object;
    object.insert(QStringLiteral("TYPE_CHANNEL"), value(QStringLiteral("Тип канала")).toString());
    object.insert(QStringLiteral("NUMBER_GLOBAL"),
                  value(QStringLiteral("Глобальный номер канала")).toString());
    object.insert(QStringLiteral("NUMBER"), value(QStringLiteral("Номер канала")).toString());
    return object;
}

int Channel::compare(Device* other)
{
    auto* channel = dynamic_cast<Channel*>(other);
    if (!channel)
        return 7;
    const QVariant mine = value(QStringLiteral("Тип канала"));
    const QVariant theirs = channel->value(QStringLiteral("Тип канала"));
    if (mine != theirs) {
        qCDebug(lcModel) << "Type channel does not match " << mine << theirs;
        return 8;
    }
    // The global number decides which registers the channel is written to: boards created in
    // another order than the module's slots would land in a neighbour's registers.
    if (globalNumber() != channel->globalNumber()) {
        qCDebug(lcModel) << "Global channel number does not match " << globalNumber()
                         << channel->globalNumber();
        return 9;
    }
    return 0;
}
