/*
 * Holds one tree item's data and derives what the browser shows from it: the value text, the
 * conditions for the colours and the tooltip note. Reading is done here; every change is forwarded
 * to the owning manager, which checks it and emits the signals.
 */
#include "ui/browser/browserproperty.h"

#include "ui/browser/browserpropertymanager.h"

#include <cfloat>
#include <climits>

BrowserProperty::BrowserProperty(BrowserPropertyManager* manager, Kind kind, const QString& name)
    : m_manager(manager), m_kind(kind), m_name(name)
{
    // Numbers start at 0 with the full range of their type, an enumeration at -1, which matches no
    // name, and a group has no value.
    switch (kind) {
    case Group:
        break;
    case Int:
        m_value = 0;
        m_minimum = INT_MIN;
        m_maximum = INT_MAX;
        m_singleStep = 1;
        break;
    case Double:
        m_value = 0.0;
        m_minimum = -DBL_MAX;
        m_maximum = DBL_MAX;
        m_singleStep = 1.0;
        break;
    case Enum:
        m_value = -1;
        break;
    case String:
        m_value = QString();
        break;
    }
}

QString BrowserProperty::valueText() const
{
    switch (m_kind) {
    case Group:
        return QString();
    case Int:
        return QString::number(m_value.toInt());
    case Double:
        // Fixed notation with the decimals attribute: 3.14159 with 2 decimals shows 3.14.
        return QString::number(m_value.toDouble(), 'f', m_decimals);
    case Enum:
        // A position outside the list, -1 included, shows empty text.
        return m_enumNames.value(m_value.toInt());
    case String:
        return m_value.toString();
    }
    return QString();
}

QVariant BrowserProperty::attribute(const QString& attribute) const
{
    // An invalid result marks an attribute the kind lacks; setAttribute refuses on that.
    const bool numeric = m_kind == Int || m_kind == Double;
    if (numeric && attribute == QLatin1String("minimum"))
        return m_minimum;
    if (numeric && attribute == QLatin1String("maximum"))
        return m_maximum;
    if (numeric && attribute == QLatin1String("singleStep"))
        return m_singleStep;
    if (m_kind == Double && attribute == QLatin1String("decimals"))
        return m_decimals;
    if (m_kind == Enum && attribute == QLatin1String("enumNames"))
        return m_enumNames;
    if (m_kind == String && attribute == QLatin1String("regExp"))
        return m_regExp;
    if (m_kind == String && attribute == QLatin1String("format"))
        return m_format;
    if (m_kind != Group && attribute == QLatin1String("readOnly"))
        return m_readOnly;
    if (m_kind != Group && attribute == QLatin1String("warning"))
        return m_warning;
    if (m_kind == Enum && attribute == QLatin1String("unknownEntry"))
        return m_unknownEntry;
    return QVariant();
}

bool BrowserProperty::isOutOfRange() const
{
    if (m_kind != Int && m_kind != Double)
        return false;
    const double value = m_value.toDouble();
    // Compared as doubles for both kinds.
    return value < m_minimum.toDouble() || value > m_maximum.toDouble();
}

bool BrowserProperty::showsUnknownEntry() const
{
    // Needs an enumeration whose current position is the unknown entry; an unknownEntry of -1
    // never matches.
    return m_kind == Enum && m_unknownEntry >= 0 && m_value.toInt() == m_unknownEntry;
}

QString BrowserProperty::note() const
{
    QStringList lines;
    if (!m_warning.isEmpty())
        lines << m_warning;
    if (showsUnknownEntry())
        lines << QStringLiteral("Программе этот код неизвестен: он оставлен как есть и будет "
                                "записан без изменений");
    if (isOutOfRange())
        lines << QStringLiteral("Значение вне диапазона редактора %1").arg(rangeText());
    // Warning, unknown entry, range, one per line; empty with none, so no tooltip.
    return lines.join(QLatin1Char('\n'));
}

QString BrowserProperty::rangeText() const
{
    if (m_kind == String)
        return m_format;
    // A group or enumeration has no range.
    if (m_kind != Int && m_kind != Double)
        return QString();
    const auto text = [this](const QVariant& v) {
        // An Int range 0..100 gives 0…100; doubles use up to 10 significant digits.
        return m_kind == Int ? QString::number(v.toInt()) : QString::number(v.toDouble(), 'g', 10);
    };
    return QStringLiteral("%1…%2").arg(text(m_minimum), text(m_maximum));
}

bool BrowserProperty::setValue(const QVariant& value)
{
    // The shorthands go through the manager so its checks and signals apply.
    return m_manager->setValue(this, value);
}

bool BrowserProperty::setAttribute(const QString& attribute, const QVariant& value)
{
    return m_manager->setAttribute(this, attribute, value);
}

bool BrowserProperty::addSubProperty(BrowserProperty* child)
{
    return m_manager->addSubProperty(this, child);
}
