/*
 * Owns every property it creates in one flat list and is the only place their values and
 * attributes change. setValue checks and clamps like an editor, showValue lets numbers outside the
 * range through, and commitValue adds valueConfirmed for edits that change nothing; all three
 * store through changeValue, which signals only real changes. Attribute changes emit
 * propertyChanged and, for ranges and enumeration names, may move the value too. clear emits
 * aboutToClear before freeing, so browsers drop their items while the properties still exist.
 */
#include "ui/browser/browserpropertymanager.h"

#include <QtMath>

#include <climits>
#include <cmath>

namespace {
// Any number, or a text that reads as one; NaN and infinities are not numbers to an editor.
bool toNumber(const QVariant& value, double* number)
{
    if (!value.isValid())
        return false;
    bool ok = false;
    *number = value.toDouble(&ok);
    return ok && qIsFinite(*number);
}

// Rounds half away from zero; number must already lie in int's range.
int roundToInt(double number)
{
    // 2.5 gives 3, -2.5 gives -3.
    return int(std::lround(number));
}
} // namespace

BrowserPropertyManager::BrowserPropertyManager(QObject* parent) : QObject(parent) {}

BrowserPropertyManager::~BrowserPropertyManager()
{
    // Browsers hear aboutToClear before the properties go.
    clear();
}

BrowserProperty* BrowserPropertyManager::addProperty(BrowserProperty::Kind kind,
                                                     const QString& name)
{
    auto* property = new BrowserProperty(this, kind, name);
    // Sub-properties are in this list too, since addSubProperty takes only this manager's items,
    // so clear frees each item once.
    m_properties.append(property);
    return property;
}

void BrowserPropertyManager::clear()
{
    // Nothing to free means no aboutToClear either.
    if (m_properties.isEmpty())
        return;
    emit aboutToClear();
    qDeleteAll(m_properties);
    m_properties.clear();
}

bool BrowserPropertyManager::setValue(BrowserProperty* property, const QVariant& value)
{
    if (!property || property->m_manager != this)
        return false;

    double number = 0;
    switch (property->m_kind) {
    case BrowserProperty::Group:
        return false;
    case BrowserProperty::Int:
        if (!toNumber(value, &number))
            return false;
        // Clamped as a double, then rounded: range 0..10 turns 12.6 into 10 and 3.5 into 4. The
        // limits are ints, so the result fits roundToInt.
        number = qBound(property->m_minimum.toDouble(), number, property->m_maximum.toDouble());
        changeValue(property, roundToInt(number));
        return true;
    case BrowserProperty::Double:
        if (!toNumber(value, &number))
            return false;
        number = qBound(property->m_minimum.toDouble(), number, property->m_maximum.toDouble());
        changeValue(property, number);
        return true;
    case BrowserProperty::Enum: {
        // A whole position within the names: 2.0 is taken, 1.5 and -1 are refused, and with no
        // names every value is.
        if (!toNumber(value, &number) || number != std::floor(number) || number < 0 ||
            number >= property->m_enumNames.size())
            return false;
        changeValue(property, int(number));
        return true;
    }
    case BrowserProperty::String: {
        if (!value.canConvert<QString>())
            return false;
        const QString text = value.toString();
        // An empty expression takes any text; otherwise the whole text must match.
        if (!property->m_regExp.isEmpty() && !property->m_regExp.exactMatch(text))
            return false;
        changeValue(property, text);
        // True also when the value was already this one; changeValue then emits nothing.
        return true;
    }
    }
    return false;
}

bool BrowserPropertyManager::showValue(BrowserProperty* property, const QVariant& value)
{
    if (!property || property->m_manager != this)
        return false;
    double number = 0;
    switch (property->m_kind) {
    case BrowserProperty::Int:
        // Only int's own range limits an Int here, as roundToInt needs.
        if (!toNumber(value, &number) || number < INT_MIN || number > INT_MAX)
            return false;
        changeValue(property, roundToInt(number));
        return true;
    case BrowserProperty::Double:
        if (!toNumber(value, &number))
            return false;
        changeValue(property, number);
        return true;
    default:
        // Groups, enumerations and texts are checked as by setValue.
        return setValue(property, value);
    }
}

bool BrowserPropertyManager::commitValue(BrowserProperty* property, const QVariant& value)
{
    if (!property || property->m_manager != this)
        return false;
    const QVariant before = property->m_value;
    if (!setValue(property, value))
        return false;
    // Compared after a successful store: an enumeration at 1 committed as 1, or an Int at its
    // maximum 10 committed as 15, leaves the value and emits valueConfirmed instead of
    // valueChanged.
    if (property->m_value == before)
        emit valueConfirmed(property, before);
    return true;
}

bool BrowserPropertyManager::setAttribute(BrowserProperty* property, const QString& attribute,
                                          const QVariant& value)
{
    // The kind's attributes are those for which attribute() returns something valid.
    if (!property || property->m_manager != this || !property->attribute(attribute).isValid())
        return false;

    const bool isInt = property->m_kind == BrowserProperty::Int;
    if (attribute == QLatin1String("minimum") || attribute == QLatin1String("maximum")) {
        double number = 0;
        if (!toNumber(value, &number))
            return false;
        // An Int's limit is bounded to int and rounded.
        const QVariant limit =
            isInt ? QVariant(roundToInt(qBound(double(INT_MIN), number, double(INT_MAX))))
                  : QVariant(number);
        if (attribute == QLatin1String("minimum")) {
            property->m_minimum = limit;
            // The other limit follows: min 0, max 10 and a new minimum of 20 make both 20.
            if (property->m_maximum.toDouble() < number)
                property->m_maximum = limit;
        } else {
            property->m_maximum = limit;
            if (property->m_minimum.toDouble() > number)
                property->m_minimum = limit;
        }
        // The range is announced before clampValue may change the value.
        emit propertyChanged(property);
        clampValue(property);
        return true;
    }
    if (attribute == QLatin1String("singleStep")) {
        double number = 0;
        if (!toNumber(value, &number) || number <= 0)
            return false;
        if (isInt)
            number = qMax(1, roundToInt(qMin(number, double(INT_MAX))));
        property->m_singleStep = isInt ? QVariant(roundToInt(number)) : QVariant(number);
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("decimals")) {
        double number = 0;
        if (!toNumber(value, &number))
            return false;
        // QDoubleSpinBox shows at most 13 decimals without losing digits.
        property->m_decimals = roundToInt(qBound(0.0, number, 13.0));
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("enumNames")) {
        if (!value.canConvert<QStringList>())
            return false;
        property->m_enumNames = value.toStringList();
        emit propertyChanged(property);
        const int position = property->m_value.toInt();
        if (position < 0 || position >= property->m_enumNames.size())
            changeValue(property, property->m_enumNames.isEmpty() ? -1 : 0);
        return true;
    }
    if (attribute == QLatin1String("regExp")) {
        // A QRegExp or a pattern string; the current text is not checked again.
        if (value.type() == QVariant::RegExp)
            property->m_regExp = value.toRegExp();
        else if (value.type() == QVariant::String)
            property->m_regExp = QRegExp(value.toString());
        else
            return false;
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("format")) {
        if (!value.canConvert<QString>())
            return false;
        property->m_format = value.toString();
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("warning")) {
        if (!value.canConvert<QString>())
            return false;
        property->m_warning = value.toString();
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("unknownEntry")) {
        bool ok = false;
        const int position = value.toInt(&ok);
        if (!ok)
            return false;
        // Any negative position means none.
        property->m_unknownEntry = position < 0 ? -1 : position;
        emit propertyChanged(property);
        return true;
    }
    if (attribute == QLatin1String("readOnly")) {
        if (!value.canConvert<bool>())
            return false;
        property->m_readOnly = value.toBool();
        emit propertyChanged(property);
        return true;
    }
    return false;
}

bool BrowserPropertyManager::addSubProperty(BrowserProperty* property, BrowserProperty* child)
{
    if (!property || !child || property->m_manager != this || child->m_manager != this ||
        child->m_parent)
        return false;
    // Walks from property up to its root, so adding a node under itself or under one of its
    // descendants is refused: with A over B, addSubProperty(B, A) meets A.
    for (const BrowserProperty* p = property; p; p = p->m_parent) {
        if (p == child)
            return false;
    }
    child->m_parent = property;
    property->m_children.append(child);
    emit subPropertyAdded(property, child);
    return true;
}

void BrowserPropertyManager::changeValue(BrowserProperty* property, const QVariant& value)
{
    // QVariant equality decides whether anything is emitted.
    if (property->m_value == value)
        return;
    property->m_value = value;
    emit valueChanged(property, value);
}

void BrowserPropertyManager::clampValue(BrowserProperty* property)
{
    // Reached only for numeric kinds, the only ones with minimum and maximum.
    const double value = property->m_value.toDouble();
    const double clamped =
        qBound(property->m_minimum.toDouble(), value, property->m_maximum.toDouble());
    if (clamped == value)
        return;
    // Int limits are ints, so rounding keeps the clamped value.
    if (property->m_kind == BrowserProperty::Int)
        changeValue(property, roundToInt(clamped));
    else
        changeValue(property, clamped);
}
