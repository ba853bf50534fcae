/*
 * Gives every channel its place numbers and the checks that all channel kinds share. The number
 * inside the board and the global number are set by whoever builds the channel; fromJson only
 * compares a file with them. Derived kinds compute table words and register addresses from
 * globalNumber, test them with inside and registerAddress, and report misses with reportOutside.
 * loadMember takes their own file members, so a bad value keeps the old one and is reported.
 * setGlobalNumber reruns the virtual bindRegisters, so each kind's live registers follow the new
 * number.
 */
#include "model/channels/channel.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/valueconversion.h"

#include <QDebug>

#include <climits>

namespace {
const QString numberName = QStringLiteral("Номер канала");
const QString globalName = QStringLiteral("Глобальный номер канала");

// Shows the file's value in a warning, or "?" when it cannot be converted.
QString shown(const QJsonValue& value)
{
    const QVariant v = ValueConversion::fromJson(value);
    return v.isValid() ? v.toString() : QStringLiteral("?");
}
} // namespace

Channel::Channel(int globalNumber, QObject* parent) : Device(parent)
{
    setValue(numberName, 0);
    setValue(globalName, globalNumber);
}

int Channel::globalNumber() const
{
    // Anything that is no int must not become channel 0 (toInt's 0) or another channel (toInt
    // cuts large numbers to 32 bits).
    bool ok = false;
    // A stored value beyond the int range gives -1 rather than some other channel, and both inside
    // and registerAddress reject -1.
    const qlonglong g = value(globalName).toLongLong(&ok);
    return (ok && g >= INT_MIN && g <= INT_MAX) ? int(g) : -1;
}

void Channel::setGlobalNumber(int globalNumber)
{
    setValue(globalName, globalNumber);
    // This call is virtual, so it reaches the subclass's own bindRegisters.
    bindRegisters();
}

QString Channel::title() const
{
    // The board number is shown counting from 1, so number 1 is titled with 2.
    return QStringLiteral("%1 %2")
        .arg(typeChannelName(value(QStringLiteral("Тип канала")).toInt()))
        .arg(value(numberName).toInt() + 1);
}

QString Channel::place() const
{
    // A parent that is not a Device, or one whose place is empty, leaves only the title.
    const auto* board = dynamic_cast<const Device*>(parent());
    const QString where = board ? board->place() : QString();
    return where.isEmpty() ? title() : where + QStringLiteral(", ") + title();
}

bool Channel::inside(const QVector<quint16>& table, qint64 first, qint64 count)
{
    // The sum is computed in qint64, so first + count cannot overflow; a negative first, such as
    // the -1 from globalNumber, is never inside.
    return first >= 0 && first + count <= table.size();
}

int Channel::registerAddress(qint64 address)
{
    // Example: 10004 + 60000 = 70004 gives -1, and the property then has no address.
    return (address >= 0 && address <= 0xFFFF) ? int(address) : -1;
}

void Channel::reportOutside(const char* table)
{
    warn(QStringLiteral("%1: глобальный номер %2 вне таблицы %3, параметры канала не записаны")
             .arg(place())
             .arg(globalNumber())
             .arg(QLatin1String(table)));
}

void Channel::loadMember(const QJsonObject& object, const char* key, const QString& name,
                         Member kind, int fieldBits)
{
    const auto it = object.constFind(QLatin1String(key));
    if (it == object.constEnd())
        return;
    const QVariant given = ValueConversion::fromJson(it.value());
    // widest is 3 for fieldBits 2 and 65535 for 16; Word and Real32 do not use it. Example:
    // DATA_FORMAT 5 with width 2 fails with "не помещается в поле из 2 бит (0…3)".
    const qint64 widest = (qint64(1) << fieldBits) - 1;
    QVariant typed;
    QString problem;
    switch (kind) {
    case Member::Code:
    case Member::Switch: {
        const auto code = ValueConversion::toCode(given);
        if (!code) {
            problem = kind == Member::Code ? QStringLiteral("не целое число")
                                           : QStringLiteral("не true и не false");
        } else if (*code < 0 || *code > widest) {
            problem = fieldBits < 16 ? QStringLiteral("не помещается в поле из %1 бит (0…%2)")
                                           .arg(fieldBits)
                                           .arg(widest)
                                     : QStringLiteral("не помещается в регистр (0…65535)");
        } else if (kind == Member::Switch && (*code == 0 || *code == 1)) {
            typed = *code == 1;
        } else {
            typed = int(*code);
        }
        break;
    }
    case Member::Word:
        if (const auto n = ValueConversion::toInteger(given); n && *n >= 0 && *n <= 0xFFFF)
            typed = int(*n);
        else
            problem = QStringLiteral("не целое 0…65535");
        break;
    case Member::Real32:
        if (const auto f = ValueConversion::toReal32(given))
            typed = *f;
        else
            problem = QStringLiteral("не число");
        break;
    }
    // Any problem leaves the earlier value in place and warns with the file's text as it was
    // shown.
    if (!typed.isValid()) {
        warnValue({property(name)}, name, Source::File, shown(it.value()), problem, true);
        return;
    }
    setValue(name, typed);
}

void Channel::fromJson(const QJsonObject& object)
{
    const struct
    {
        const char* key;
        const QString& name;
        const char* why;
    } places[] = {
        {"NUMBER", numberName, "не соответствует месту канала в субмодуле"},
        {"NUMBER_GLOBAL", globalName, "не соответствует порядку субмодулей по слотам"},
    };
    // A missing key passes silently. A number that is not an integer, or that differs, is warned
    // about, and the stored value never changes here.
    for (const auto& p : places) {
        const auto it = object.constFind(QLatin1String(p.key));
        if (it == object.constEnd())
            continue;
        const auto given = ValueConversion::toInteger(ValueConversion::fromJson(it.value()));
        if (given && *given == value(p.name).toLongLong())
            continue;
        // Another number would configure nothing or a neighbour's channel: ours stays.
        warnValue({property(p.name)}, p.name, Source::File, shown(it.value()),
                  QString::fromUtf8(p.why), true);
    }
}

QJsonObject Channel::toJson()
{
    QJsonObject object;
    // All three values are written as strings.
    object.insert(QStringLiteral("TYPE_CHANNEL"), value(QStringLiteral("Тип канала")).toString());
    object.insert(QStringLiteral("NUMBER_GLOBAL"), value(globalName).toString());
    object.insert(QStringLiteral("NUMBER"), value(numberName).toString());
    return object;
}

// Returns 7 when other is not a channel, 8 when the types differ, 9 when the global numbers differ
// and 0 otherwise. The checks run in that order, so only the first difference counts; the board
// number is not compared.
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
    // The global number decides which registers the channel is written to.
    if (globalNumber() != channel->globalNumber()) {
        qCDebug(lcModel) << "Global channel number does not match " << globalNumber()
                         << channel->globalNumber();
        return 9;
    }
    return 0;
}
