/*
 * Presents property trees as a two-column item model, name then value, built from BrowserItem
 * nodes that mirror each added property and its sub-properties. Items are reachable both through
 * m_topLevel and m_children and by property through m_items, so both are changed together. Each
 * index carries its item as internal pointer and the item's m_row as row. The managers' signals,
 * connected in watch, drive the data changes, insertions and removals.
 */
#include "ui/browser/browsermodel.h"

#include "ui/browser/browseritem.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/browserpropertymanager.h"

#include <QBrush>

BrowserModel::BrowserModel(QObject* parent) : QAbstractItemModel(parent) {}

BrowserModel::~BrowserModel()
{
    for (BrowserItem* top : qAsConst(m_topLevel))
        deleteItem(top);
}

BrowserItem* BrowserModel::addTopLevel(BrowserProperty* property)
{
    // Keeps one item per property; a property with a parent appears only inside its root's tree.
    if (!property || property->parentProperty() || m_items.contains(property))
        return nullptr;
    // Connected before the tree is built, so later signals of the manager reach this model.
    watch(property->manager());
    const int row = m_topLevel.size();
    beginInsertRows(QModelIndex(), row, row);
    BrowserItem* added = createItem(property, nullptr);
    endInsertRows();
    return added;
}

void BrowserModel::clear()
{
    if (m_topLevel.isEmpty())
        return;
    // A reset instead of row removals.
    beginResetModel();
    for (BrowserItem* top : qAsConst(m_topLevel))
        deleteItem(top);
    m_topLevel.clear();
    m_items.clear();
    endResetModel();
}

BrowserItem* BrowserModel::item(const QModelIndex& index)
{
    // Only for this model's indexes, whose internal pointer is the item given to createIndex.
    return static_cast<BrowserItem*>(index.internalPointer());
}

QModelIndex BrowserModel::indexOf(BrowserItem* item, int column) const
{
    if (!item || column < 0 || column > 1)
        return QModelIndex();
    // m_row must be the item's current position: removeTopLevel renumbers the top level, and
    // children are only ever appended, so their rows stay put.
    return createIndex(item->m_row, column, item);
}

void BrowserModel::setBackgroundColor(BrowserItem* item, const QColor& color)
{
    // An invalid colour means no background; setting the same colour again emits nothing.
    if (!item || item->m_background == color)
        return;
    item->m_background = color;
    emit dataChanged(indexOf(item, 0), indexOf(item, 1), {Qt::BackgroundRole});
}

QColor BrowserModel::backgroundColor(BrowserItem* item) const
{
    return item ? item->m_background : QColor();
}

QModelIndex BrowserModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column > 1 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const QList<BrowserItem*>& list = parent.isValid() ? item(parent)->m_children : m_topLevel;
    if (row >= list.size())
        return QModelIndex();
    return createIndex(row, column, list.at(row));
}

QModelIndex BrowserModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    // A null parent gives the invalid root index; a parent's index is always in column 0, matching
    // index and rowCount.
    return indexOf(item(index)->m_parent);
}

int BrowserModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_topLevel.size();
    if (parent.column() != 0)
        return 0;
    return item(parent)->m_children.size();
}

int BrowserModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 2;
}

QVariant BrowserModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const BrowserItem* it = item(index);
    const BrowserProperty* property = it->m_property;
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? property->name() : property->valueText();
    case Qt::EditRole:
        return index.column() == 0 ? QVariant(property->name()) : property->value();
    case Qt::BackgroundRole:
        if (it->m_background.isValid())
            return QBrush(it->m_background);
        return QVariant();
    case Qt::ForegroundRole:
        // A value with something to say stands out; the note tells what. Something to act on
        // comes before a value that is only kept as it is.
        if (index.column() != 1)
            return QVariant();
        // A group's warning attribute is invalid and reads as empty text.
        if (!property->attribute(QStringLiteral("warning")).toString().isEmpty() ||
            property->isOutOfRange())
            return QBrush(warningColor());
        if (property->showsUnknownEntry())
            return QBrush(unknownValueColor());
        return QVariant();
    case Qt::ToolTipRole: {
        const QString note = property->note();
        return note.isEmpty() ? QVariant() : QVariant(note);
    }
    default:
        return QVariant();
    }
}

bool BrowserModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 1 || role != Qt::EditRole)
        return false;
    BrowserProperty* property = item(index)->m_property;
    // commitValue, so an edit that leaves the value as it was still emits valueConfirmed. The view
    // learns of a change through the manager's valueChanged connected in watch, not from here.
    return property->isEditable() && property->manager()->commitValue(property, value);
}

Qt::ItemFlags BrowserModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1 && item(index)->m_property->isEditable())
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant BrowserModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Параметр");
    if (section == 1)
        return tr("Значение");
    return QVariant();
}

void BrowserModel::watch(BrowserPropertyManager* manager)
{
    if (m_managers.contains(manager))
        return;
    m_managers.insert(manager);
    connect(manager, &BrowserPropertyManager::valueChanged, this,
            [this](BrowserProperty* property) { propertyChanged(property); });
    connect(manager, &BrowserPropertyManager::propertyChanged, this,
            &BrowserModel::propertyChanged);
    connect(manager, &BrowserPropertyManager::subPropertyAdded, this,
            &BrowserModel::subPropertyAdded);
    connect(manager, &BrowserPropertyManager::aboutToClear, this,
            [this, manager] { managerClearing(manager); });
    // Forgetting a destroyed manager lets a later one at the same address be connected again.
    connect(manager, &QObject::destroyed, this, [this, manager] { m_managers.remove(manager); });
}

BrowserItem* BrowserModel::createItem(BrowserProperty* property, BrowserItem* parent)
{
    // The row is the list's size before appending; the property enters m_items before its
    // sub-properties are built depth first.
    QList<BrowserItem*>& list = parent ? parent->m_children : m_topLevel;
    auto* created = new BrowserItem(property, parent, list.size());
    list.append(created);
    m_items.insert(property, created);
    const QList<BrowserProperty*> children = property->subProperties();
    created->m_children.reserve(children.size());
    for (BrowserProperty* child : children)
        createItem(child, created);
    return created;
}

void BrowserModel::deleteItem(BrowserItem* item)
{
    // The item stays in its parent's list; removeTopLevel erases top-level ones.
    for (BrowserItem* child : qAsConst(item->m_children))
        deleteItem(child);
    m_items.remove(item->m_property);
    delete item;
}

void BrowserModel::removeTopLevel(int first, int last)
{
    beginRemoveRows(QModelIndex(), first, last);
    // Deleted, erased, then the later rows renumbered: removing rows 1..2 of five makes the old
    // rows 3 and 4 rows 1 and 2.
    for (int row = first; row <= last; ++row)
        deleteItem(m_topLevel.at(row));
    m_topLevel.erase(m_topLevel.begin() + first, m_topLevel.begin() + last + 1);
    for (int row = first; row < m_topLevel.size(); ++row)
        m_topLevel.at(row)->m_row = row;
    endRemoveRows();
}

void BrowserModel::propertyChanged(BrowserProperty* property)
{
    BrowserItem* it = m_items.value(property);
    if (!it)
        return;
    const QModelIndex value = indexOf(it, 1);
    // Only the value cell is reported, with every role.
    emit dataChanged(value, value);
}

void BrowserModel::subPropertyAdded(BrowserProperty* property, BrowserProperty* child)
{
    // A property lives in one place: a top-level item that just got a parent moves under it.
    if (BrowserItem* shown = m_items.value(child))
        removeTopLevel(shown->m_row, shown->m_row);
    // A shown child can only be top-level, since addSubProperty refuses a child that has a parent.
    // When the new parent is not shown here, the child is only dropped.
    BrowserItem* parentItem = m_items.value(property);
    if (!parentItem)
        return;
    const int row = parentItem->m_children.size();
    beginInsertRows(indexOf(parentItem), row, row);
    createItem(child, parentItem);
    endInsertRows();
}

void BrowserModel::managerClearing(BrowserPropertyManager* manager)
{
    // Its trees go all at once, one removal per run of neighbouring top-level items.
    int last = m_topLevel.size() - 1;
    // Scanning from the end keeps the rows still to visit in place. With managers A, B, B, A, B
    // and B clearing: row 4 goes, row 3 stays, rows 1..2 go in one removal, row 0 stays.
    while (last >= 0) {
        if (m_topLevel.at(last)->m_property->manager() != manager) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && m_topLevel.at(first - 1)->m_property->manager() == manager)
            --first;
        removeTopLevel(first, last);
        last = first - 1;
    }
}
