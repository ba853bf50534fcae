#include "model/channel.h"

#include <QDebug>

Channel::Channel(int globalNumber, QObject* parent) : Device(parent)
{
    setValue(QStringLiteral("Номер канала"), 0);
    setValue(QStringLiteral("Глобальный номер канала"), globalNumber);
}

int Channel::globalNumber() const
{
    return value(QStringLiteral("Глобальный номер канала")).toInt();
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
    if (mine == theirs)
        return 0;
    qDebug() << "Type channel does not match " << mine << theirs;
    return 8;
}
