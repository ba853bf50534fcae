#pragma once

#include "model/moduletables.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariant>

class Property;

// Something a load passed over, refused or took as it came: one sentence for the user, with the
// parameters it concerns (none when it is about the input's structure).
struct LoadWarning
{
    QString text;
    QList<Property*> properties;
    // The input's value was not taken: the parameters hold another value than it says.
    bool refused = false;
};

// Base of every model node (module, submodule, channel). A node's sub-nodes are its QObject
// children in creation order; its parameters are the Property objects it owns.
class Device : public QObject
{
    Q_OBJECT

public:
    explicit Device(QObject* parent = nullptr);
    ~Device() override;

    Property* property(const QString& name) const;
    QList<Property*> properties() const { return m_properties; }
    QVariant value(const QString& name) const;
    // An enumeration parameter's code, read as the views read it (ValueConversion::toCode);
    // 0 when it holds none.
    int code(const QString& name) const;

    // Creates the property on first use; an existing one takes the value and stays unmarked.
    void setValue(const QString& name, const QVariant& v);
    // Bits pos .. pos + count - 1 of word as an int; bits outside 0..15 count as absent.
    void setValueBits(const QString& name, quint16 word, int pos, int count);
    // IEEE-754 single from two words, low half first (words.first()), high half last.
    void setValueFloat(const QString& name, const QVector<quint16>& words);

    bool isChanged() const;
    void setChanged(bool changed);

    virtual void fromJson(const QJsonObject& object) = 0;
    virtual void readFromTables(ModuleTables tables) = 0;
    virtual ModuleTables writeToTables(ModuleTables tables);
    virtual QJsonObject toJson() = 0;
    virtual int compare(Device* other) = 0;

    // Sub-nodes that are Devices, in creation order.
    QList<Device*> childDevices() const;

    // Where the node is, for the user ("Модуль", "Субмодуль AI (слот A), Аналоговый вход 2");
    // empty for a node that has no place of its own.
    virtual QString place() const { return QString(); }

    // Word helpers for the register encodings shared by the nodes.
    static quint16 bits(int value, int pos, int count);
    static QVector<quint16> floatWords(float value);
    // Stores value into words first (low half) and first + 1 (high half) of table.
    static void putFloat(QVector<quint16>& table, int first, float value);

protected:
    enum class Source
    {
        Module,
        File
    };

    // Something a load passed over, one sentence for the user: it goes up to the module, which
    // collects them (see Module::warnings); a node without one logs it.
    virtual void addWarning(const LoadWarning& warning);
    void warn(const QString& text) { addWarning({text, {}, false}); }
    // A value of the input that the load refused (the parameters keep what they held, kept
    // says what that is; their first one's value when empty) or took as it came although the
    // program does not know it (refused false): where, the parameter as the tree names it, the
    // value, why and what happens, in one line.
    void warnValue(const QList<Property*>& concerned, const QString& name, Source source,
                   const QString& given, const QString& problem, bool refused,
                   const QString& kept = QString());
    // Reports, once each, every code of this node and its sub-nodes that a list does not offer
    // and every float value that is no number, as a load left them: the model keeps them as
    // they came and writes them unchanged.
    void noteUnknownValues(Source source);

private:
    QList<Property*> m_properties;
};
