#pragma once

#include "ui/browser/browserproperty.h"

#include <QObject>
#include <QVector>

// Creates the items of property trees, owns them and changes them. Values are checked like an
// editor would check them: numbers are clamped into minimum..maximum, anything else that does
// not fit (an enumeration position outside the names, a text the regular expression does not
// match, a non-numeric text for a number) is refused and the item keeps its value.
class BrowserPropertyManager : public QObject
{
    Q_OBJECT

public:
    explicit BrowserPropertyManager(QObject* parent = nullptr);
    ~BrowserPropertyManager() override;

    // Defaults: Int 0 in INT_MIN..INT_MAX; Double 0.0 in -DBL_MAX..DBL_MAX, 2 decimals, step 1;
    // Enum -1 with no names; String empty with no regular expression.
    BrowserProperty* addProperty(BrowserProperty::Kind kind, const QString& name);
    // Frees every item this manager made; browsers drop the items that show them first.
    void clear();

    // True when the item took the value, possibly clamped (read it back with value()); false
    // when it was refused. valueChanged is emitted only when the value the item holds changes.
    bool setValue(BrowserProperty* property, const QVariant& value);
    // As setValue, but a number is taken as it is, outside minimum..maximum too: a value that
    // came from elsewhere is shown as it is, not as the editor would have cut it, and the item
    // is out of range (BrowserProperty::isOutOfRange) until an edit brings it back.
    bool showValue(BrowserProperty* property, const QVariant& value);
    // As setValue, for a value the user committed in an editor: when it leaves the item as it
    // was, valueConfirmed is emitted instead, so that choosing what is shown is heard too.
    bool commitValue(BrowserProperty* property, const QVariant& value);
    // False for an attribute the item's kind does not have or a value of the wrong type. A new
    // range clamps the value (maximum follows a minimum set above it and the other way round);
    // new enumeration names keep the position while it is still in the list, else take 0.
    bool setAttribute(BrowserProperty* property, const QString& attribute, const QVariant& value);
    // Appends child to property's sub-items. Refused when child already has a parent, would
    // become its own ancestor, or belongs to another manager.
    bool addSubProperty(BrowserProperty* property, BrowserProperty* child);

signals:
    void valueChanged(BrowserProperty* property, const QVariant& value);
    void valueConfirmed(BrowserProperty* property, const QVariant& value);
    // An attribute changed: what the item shows or how it is edited may differ.
    void propertyChanged(BrowserProperty* property);
    void subPropertyAdded(BrowserProperty* property, BrowserProperty* child);
    void aboutToClear();

private:
    void changeValue(BrowserProperty* property, const QVariant& value);
    void clampValue(BrowserProperty* property);

    QVector<BrowserProperty*> m_properties;
};
