#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>

class BrowserItem;
class BrowserProperty;
class BrowserPropertyManager;

// The two-column (name, value) model behind a PropertyBrowser. It mirrors the property trees
// added to it and follows their managers' signals; each property has at most one item here.
class BrowserModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit BrowserModel(QObject* parent = nullptr);
    ~BrowserModel() override;

    // Text colour of a value with a warning or out of the editor's range.
    static QColor warningColor() { return QColor(Qt::darkRed); }
    // Text colour of a value the program does not know and leaves as it is.
    static QColor unknownValueColor() { return QColor(Qt::darkBlue); }

    // Null when property is null, has a parent property, or is already shown here.
    BrowserItem* addTopLevel(BrowserProperty* property);
    void clear();

    QList<BrowserItem*> topLevelItems() const { return m_topLevel; }
    BrowserItem* item(BrowserProperty* property) const { return m_items.value(property); }
    static BrowserItem* item(const QModelIndex& index);
    QModelIndex indexOf(BrowserItem* item, int column = 0) const;

    void setBackgroundColor(BrowserItem* item, const QColor& color);
    QColor backgroundColor(BrowserItem* item) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void watch(BrowserPropertyManager* manager);
    BrowserItem* createItem(BrowserProperty* property, BrowserItem* parent);
    void deleteItem(BrowserItem* item);
    void removeTopLevel(int first, int last);
    void propertyChanged(BrowserProperty* property);
    void subPropertyAdded(BrowserProperty* property, BrowserProperty* child);
    void managerClearing(BrowserPropertyManager* manager);

    QList<BrowserItem*> m_topLevel;
    QHash<BrowserProperty*, BrowserItem*> m_items;
    QSet<BrowserPropertyManager*> m_managers;
};
