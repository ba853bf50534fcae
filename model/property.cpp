/*
 * Holds one named device parameter: its value, a type code, an optional map from codes to names,
 * and a change mark together with the value from before the edits. setValue records that earlier
 * value and emits valueChange, while restore sets the value and the marks directly. valueName and
 * isUnknownCode turn an enumeration code into its name or into an unknown-value text.
 */
#include "model/property.h"

#include "model/enums.h"
#include "model/logging.h"
#include "model/valueconversion.h"

#include <QDebug>

#include <climits>
#include <optional>

Property::Property(const QString& name, Device* device, const QVariant& value)
    : m_name(name), m_value(value), m_device(device)
{
}

Property::~Property()
{
    qCDebug(lcModel) << "~Property()";
}

QVariant Property::typedValue() const
{
    switch (m_type) {
    case DataInt16:
        return QVariant(m_value.toInt());
    case DataUInt16:
        return QVariant(m_value.toUInt());
    case DataInt32:
    case DataFloat32:
        return QVariant(m_value.toFloat());
    default:
        return m_value;
    }
}

namespace {
// The code of an enumeration value as a key of the names; none when it cannot be one.
std::optional<int> nameKey(const QVariant& value)
{
    const auto code = ValueConversion::toCode(value);
    // A code that converts but does not fit in int cannot be a key of the names, so it is treated
    // as unknown.
    if (!code || *code < INT_MIN || *code > INT_MAX)
        return std::nullopt;
    return int(*code);
}
} // namespace

bool Property::isUnknownCode() const
{
    if (m_enumNames.isEmpty())
        return false;
    const auto key = nameKey(m_value);
    return !key || !m_enumNames.contains(*key);
}

QString Property::valueName() const
{
    if (m_enumNames.isEmpty())
        return m_value.toString();
    if (isUnknownCode())
        return unknownValueText(m_value);
    // The dereference holds because isUnknownCode has just found a key for this value in the
    // names.
    return m_enumNames.value(*nameKey(m_value));
}

QString Property::unknownValueText(const QVariant& code)
{
    const auto n = ValueConversion::toCode(code);
    return QStringLiteral("Неизвестное значение: %1")
        .arg(n ? QString::number(*n) : code.toString());
}

int Property::registerCount() const
{
    return (m_type == DataInt32 || m_type == DataFloat32) ? 2 : 1;
}

void Property::setValue(const QVariant& v)
{
    // Example: with value 5, setValue(7) stores 5 as the old value, and a later setValue(9) keeps
    // 5.
    if (v == m_value)
        return;
    // oldValue keeps the value from before the first edit since the mark was cleared.
    if (!m_changed) {
        m_oldValue = m_value;
        m_changed = true;
    }
    m_value = v;
    emit valueChange();
}

void Property::restore(const QVariant& value, bool changed, const QVariant& reference)
{
    m_changed = changed;
    m_oldValue = reference;
    // The marks are replaced even when the value is equal, but the signal fires only on a real
    // change.
    if (value == m_value)
        return;
    m_value = value;
    emit valueChange();
}

void Property::setScaledValue(const QVariant& v)
{
    // With scale 10, an input of 1.5 gives 15.0; the result passes through setValue, so it sets
    // the change mark.
    const float scaled = v.toFloat() * float(m_scale);
    setValue(QVariant(scaled));
}

void Property::setType(const int& t)
{
    if (t == m_type)
        return;
    m_type = t;
    emit typeChange();
}
