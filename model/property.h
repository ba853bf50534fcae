#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class Device;

// One named parameter of a model node. Held by its Device (no QObject parent), which frees it.
class Property : public QObject
{
    Q_OBJECT

public:
    Property(const QString& name, Device* device, const QVariant& value);
    ~Property() override;

    QString name() const { return m_name; }
    QVariant value() const { return m_value; }
    QVariant oldValue() const { return m_oldValue; }
    int scale() const { return m_scale; }
    QMap<int, QString> enumNames() const { return m_enumNames; }
    int type() const { return m_type; }
    Device* device() const { return m_device; }
    bool isEditable() const { return m_editable; }
    bool isChanged() const { return m_changed; }
    int address() const { return m_address; }
    int registerType() const { return m_registerType; }

    // The value converted as its live register holds it (see TypeData).
    QVariant typedValue() const;
    // An enumeration parameter (one with names) holding a code its names do not include, such
    // as a code of newer firmware: the model keeps it as it came and writes it unchanged.
    bool isUnknownCode() const;
    // What the parameter holds as the user reads it: the name of its code, unknownValueText for
    // a code the names do not include, the value's text for a parameter without names.
    QString valueName() const;
    // "Неизвестное значение: N", the one text for a code the program does not know.
    static QString unknownValueText(const QVariant& code);
    // Live registers the value occupies: 2 for Int32 and Float32, else 1.
    int registerCount() const;

    void setValue(const QVariant& v);
    void setScaledValue(const QVariant& v);
    void setType(const int& t);
    void setEnumNames(const QMap<int, QString>& names) { m_enumNames = names; }
    void setEditable(bool editable) { m_editable = editable; }
    void setChanged(bool changed) { m_changed = changed; }
    // What the change mark compares with: the value held when the mark was last cleared.
    QVariant markReference() const { return m_changed ? m_oldValue : m_value; }
    // Puts a value back with its mark and the value that mark compares with (undo and redo).
    void restore(const QVariant& value, bool changed, const QVariant& reference);
    void setAddress(int address) { m_address = address; }
    void setRegisterType(const int& registerType) { m_registerType = registerType; }
    void setScale(int scale) { m_scale = scale; }

signals:
    void valueChange();
    void typeChange();

private:
    QString m_name;
    QVariant m_value;
    QVariant m_oldValue = QVariant(int(-1));
    int m_scale = 1;
    QMap<int, QString> m_enumNames;
    int m_type = 10;
    Device* m_device = nullptr;
    bool m_editable = false;
    bool m_changed = false;
    int m_address = -1;
    int m_registerType = 0;
};
