#pragma once

#include <QAbstractItemModel>

class Module;
class Property;

namespace Calibration {

class Item;

// The analog boards of a module and the live values of their channels, for the calibration
// dialog. Cells hold the model's properties themselves: a poll that stores a value shows at the
// next repaint, an edit goes to the property.
class Model : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn,
        SignalColumn,
        ValueColumn,
        UnitsColumn
    };

    explicit Model(Module* module, QObject* parent = nullptr);
    ~Model() override;

    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Item* item(const QModelIndex& index) const;
    Property* property(const QModelIndex& index) const;
    // The channel rows, in tree order.
    QList<Item*> channelItems() const;

    // The text a coded value is shown with: the property's own, or the code given.
    static QString codeText(const Property* property);
    static QString codeText(const Property* property, int code);

signals:
    // Sent before an accepted edit reaches the property, with the value it replaces.
    void aboutToEdit(Property* property, const QVariant& before);
    // An edit that cannot reach the module; the cell keeps the live value.
    void editRefused(const QString& text);

private:
    Item* m_root;
};

} // namespace Calibration
