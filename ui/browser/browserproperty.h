#pragma once

#include <QList>
#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QVariant>

class BrowserPropertyManager;

// One item's data in a property tree: its kind, name, value, attributes and sub-items. Created,
// changed and freed only by its BrowserPropertyManager, so every browser showing it hears of
// each change.
class BrowserProperty final
{
public:
    enum Kind
    {
        Group,
        Int,
        Double,
        Enum,
        String
    };

    Kind kind() const { return m_kind; }
    QString name() const { return m_name; }
    BrowserPropertyManager* manager() const { return m_manager; }

    // int for Int and Enum (the list position, -1 with no names), double, QString; invalid for
    // a group.
    QVariant value() const { return m_value; }
    // What the value column shows: numbers with their decimals and '.', the enumeration's name.
    QString valueText() const;
    // "minimum", "maximum", "singleStep", "decimals", "enumNames", "regExp", "format" (what the
    // expression takes, in words), "readOnly" as far as the kind has them, "unknownEntry" for an
    // enumeration (the position of the entry that stands for a value the program does not know, -1
    // for none), and "warning" (a text for the user, empty for none) for every kind but a group;
    // invalid otherwise.
    QVariant attribute(const QString& attribute) const;
    // A number that lies outside minimum..maximum: it came from elsewhere than the editor
    // (BrowserPropertyManager::showValue), which could not produce it.
    bool isOutOfRange() const;
    // The entry shown is the one that stands for a value the program does not know.
    bool showsUnknownEntry() const;
    // What the item says besides its value: its warning, out of range the editor's range, and
    // that the program leaves a value it does not know as it is.
    QString note() const;
    // A number's editor range as "min…max", a text's "format" attribute; empty otherwise.
    QString rangeText() const;
    bool isReadOnly() const { return m_readOnly; }
    // A value item that is not read-only: the browser opens an editor for it.
    bool isEditable() const { return m_kind != Group && !m_readOnly; }

    BrowserProperty* parentProperty() const { return m_parent; }
    QList<BrowserProperty*> subProperties() const { return m_children; }

    // Shorthands for the manager's operations of the same names.
    bool setValue(const QVariant& value);
    bool setAttribute(const QString& attribute, const QVariant& value);
    bool addSubProperty(BrowserProperty* child);

private:
    friend class BrowserPropertyManager;

    BrowserProperty(BrowserPropertyManager* manager, Kind kind, const QString& name);

    BrowserPropertyManager* m_manager;
    Kind m_kind;
    QString m_name;
    QVariant m_value;
    BrowserProperty* m_parent = nullptr;
    QList<BrowserProperty*> m_children;

    QVariant m_minimum;
    QVariant m_maximum;
    QVariant m_singleStep;
    int m_decimals = 2;
    QStringList m_enumNames;
    QRegExp m_regExp;
    QString m_format; // what the regular expression takes, in words
    bool m_readOnly = false;
    QString m_warning;
    int m_unknownEntry = -1;
};
