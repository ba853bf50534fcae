/*
 * Implements the base of every model node. Each node owns a flat list of named Property objects,
 * found by linear name search, and treats its Device children as sub-nodes. Change marks and
 * unknown-value reports walk down through childDevices. Warnings climb up through the parents
 * until a node that overrides addWarning collects them, or a root logs them. Static helpers pack
 * and unpack the bit fields and two-word floats of the register tables.
 */
#include "model/device.h"

#include "model/logging.h"
#include "model/property.h"
#include "model/valueconversion.h"

#include <QDebug>
#include <climits>
#include <cstring>

Device::Device(QObject* parent) : QObject(parent) {}

Device::~Device()
{
    // The node owns its properties and deletes them here; QObject deletes the child nodes.
    qDeleteAll(m_properties);
}

Property* Device::property(const QString& name) const
{
    // When two properties share a name, the first one wins.
    for (Property* p : m_properties) {
        if (p->name() == name)
            return p;
    }
    return nullptr;
}

QVariant Device::value(const QString& name) const
{
    const Property* p = property(name);
    return p ? p->value() : QVariant();
}

int Device::code(const QString& name) const
{
    const auto c = ValueConversion::toCode(value(name));
    // A code outside the int range counts as none and gives 0, as does a value with no code.
    return c && *c >= INT_MIN && *c <= INT_MAX ? int(*c) : 0;
}

void Device::setValue(const QString& name, const QVariant& v)
{
    // Setting a value through the node clears its change mark, so values loaded this way do not
    // count as changed.
    if (Property* p = property(name)) {
        p->setValue(v);
        p->setChanged(false);
        return;
    }
    m_properties.append(new Property(name, this, v));
}

void Device::setValueBits(const QString& name, quint16 word, int pos, int count)
{
    int result = 0;
    // Example: word 0x00F0 with pos 4 and count 3 takes bits 4, 5 and 6 and gives 7.
    for (int i = 0; i < count; ++i) {
        const int bit = pos + i;
        if (bit >= 0 && bit <= 15 && (word & (1u << bit)))
            result |= 1 << i;
    }
    setValue(name, QVariant(result));
}

void Device::setValueFloat(const QString& name, const QVector<quint16>& words)
{
    if (words.isEmpty()) {
        qCDebug(lcModel) << "Device::setValueFloat empty words for" << name;
        return;
    }
    // Example: words {0x0000, 0x3F80} form 0x3F800000, which is the float 1.0.
    const quint32 raw = quint32(words.first()) | (quint32(words.last()) << 16);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    setValue(name, QVariant(f));
}

bool Device::isChanged() const
{
    for (const Property* p : m_properties) {
        if (p->isChanged())
            return true;
    }
    // A node counts as changed when any property below it, at any depth, is marked.
    for (const Device* child : childDevices()) {
        if (child->isChanged())
            return true;
    }
    return false;
}

void Device::setChanged(bool changed)
{
    for (Property* p : qAsConst(m_properties))
        p->setChanged(changed);
    for (Device* child : childDevices())
        child->setChanged(changed);
}

ModuleTables Device::writeToTables(ModuleTables tables)
{
    // Packing is no write: the change marks stay until the module has acknowledged one, and a
    // comparison must not clear them.
    return tables;
}

QList<Device*> Device::childDevices() const
{
    QList<Device*> devices;
    for (QObject* child : children()) {
        if (auto* d = dynamic_cast<Device*>(child))
            devices.append(d);
    }
    return devices;
}

quint16 Device::bits(int value, int pos, int count)
{
    // Example: bits(5, 6, 3) masks 5 to three bits and shifts it to 320; any bits the shift pushes
    // past bit 15 are lost in the cast.
    const quint32 mask = (count >= 16) ? 0xFFFFu : ((1u << count) - 1u);
    return quint16((quint32(value) & mask) << pos);
}

QVector<quint16> Device::floatWords(float value)
{
    quint32 raw;
    std::memcpy(&raw, &value, sizeof raw);
    // 1.0f gives {0x0000, 0x3F80}: low half first, which is the order setValueFloat reads.
    return {quint16(raw & 0xFFFF), quint16(raw >> 16)};
}

void Device::putFloat(QVector<quint16>& table, int first, float value)
{
    const QVector<quint16> words = floatWords(value);
    // There is no bounds check: the caller must make sure first + 1 lies inside the table.
    table[first] = words.at(0);
    table[first + 1] = words.at(1);
}

void Device::addWarning(const LoadWarning& warning)
{
    // The call is virtual, so the warning stops at the nearest ancestor that overrides addWarning.
    if (auto* parentDevice = dynamic_cast<Device*>(parent()))
        parentDevice->addWarning(warning);
    else
        qCDebug(lcModel).noquote() << warning.text;
}

void Device::warnValue(const QList<Property*>& concerned, const QString& name, Source source,
                       const QString& given, const QString& problem, bool refused,
                       const QString& kept)
{
    QString outcome = QStringLiteral("оставлено как есть");
    if (refused) {
        // When a value is refused and no kept text is given, the user is told the first concerned
        // parameter's value name is what stays.
        const QString held =
            kept.isEmpty() && !concerned.isEmpty() ? concerned.first()->valueName() : kept;
        outcome = QStringLiteral("не загружено, оставлено %1").arg(held);
    }
    const QString where = place();
    QString text =
        QStringLiteral("%1 — %2 «%3», %4; %5")
            .arg(name,
                 source == Source::File ? QStringLiteral("в файле") : QStringLiteral("в модуле"),
                 given, problem, outcome);
    if (!where.isEmpty())
        text = where + QStringLiteral(": ") + text;
    addWarning({text, concerned, refused});
}

void Device::noteUnknownValues(Source source)
{
    static const QStringList reals = {QStringLiteral("Нижний предел"),
                                      QStringLiteral("Верхний предел"),
                                      QStringLiteral("Блокировочное значение")};
    for (Property* p : qAsConst(m_properties)) {
        if (p->isUnknownCode())
            warnValue({p}, p->name(), source, p->value().toString(),
                      QStringLiteral("код программе неизвестен"), false);
        else if (p->enumNames().isEmpty() && reals.contains(p->name()) &&
                 !ValueConversion::toReal32(p->value()))
            warnValue({p}, p->name(), source, p->value().toString(), QStringLiteral("не число"),
                      false);
    }
    for (Device* child : childDevices())
        child->noteUnknownValues(source);
}
