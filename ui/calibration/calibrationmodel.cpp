/*
 * Exposes a two-level tree for the calibration dialog: a root that holds the header texts, the
 * analog boards under it, and their channel items under each board. index() stores the Item
 * pointer in the index, item() reads it back, and parent() rebuilds the board index from
 * Item::row. data and setData go through the channel properties. setData refuses two-register
 * properties and emits aboutToEdit before a change and dataChanged after it.
 */
#include "ui/calibration/calibrationmodel.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "ui/calibration/calibrationitem.h"
#include "ui/uilog.h"

namespace Calibration {

Model::Model(Module* module, QObject* parent)
    : QAbstractItemModel(parent),
      m_root(new Item(
          QList<QVariant>{tr("Имя"), tr("Тип сигнала"), tr("Значение"), tr("Значение в ед. изм.")}))
{
    // With no module the tree holds only the header row.
    if (!module)
        return;
    for (Submodule* board : module->submodules()) {
        const int type = board->value(QStringLiteral("Тип субмодуля")).toInt();
        // Only AI, AIO, TMP and TMP4 boards are listed; any other board type is skipped.
        if (type != SubmoduleAI && type != SubmoduleAIO && type != SubmoduleTMP &&
            type != SubmoduleTMP4)
            continue;
        auto* boardItem = new Item(QList<QVariant>{
            QStringLiteral("Субмодуль %1 (cлот %2)")
                .arg(typeSubmoduleName(type),
                     slotLetter(board->value(QStringLiteral("Слот субмодуля")).toInt()))});
        for (Channel* channel : board->channels())
            boardItem->appendChild(new Item(channel));
        m_root->appendChild(boardItem);
    }
}

Model::~Model()
{
    // The root's destructor deletes the whole item tree in turn.
    delete m_root;
    qCDebug(lcUi) << "~Model()";
}

Item* Model::item(const QModelIndex& index) const
{
    // An invalid index stands for the root, so index() and rowCount() with an invalid parent work
    // on the top level.
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : m_root;
}

Property* Model::property(const QModelIndex& index) const
{
    // Unlike item(), an invalid index gives null here rather than the root.
    return index.isValid() ? item(index)->property(index.column()) : nullptr;
}

QList<Item*> Model::channelItems() const
{
    QList<Item*> items;
    // Relies on the tree being exactly two levels deep: boards, then their channels.
    for (int b = 0; b < m_root->childCount(); ++b)
        for (int c = 0; c < m_root->child(b)->childCount(); ++c)
            items << m_root->child(b)->child(c);
    return items;
}

QModelIndex Model::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    Item* child = item(parent)->child(row);
    // child() returns null for a row out of range, which gives an invalid index.
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex Model::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    Item* parentItem = item(index)->parent();
    // Boards hang under the root, so their parent is invalid. A channel's parent is its board, at
    // column 0.
    if (!parentItem || parentItem == m_root)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int Model::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, as tree views expect.
    if (parent.column() > 0)
        return 0;
    return item(parent)->childCount();
}

int Model::columnCount(const QModelIndex&) const
{
    return m_root->columnCount();
}

QString Model::codeText(const Property* property)
{
    return codeText(property, property->value().toInt());
}

QString Model::codeText(const Property* property, int code)
{
    const QMap<int, QString> names = property->enumNames();
    // A code without a name is shown with Property::unknownValueText.
    return names.contains(code) ? names.value(code) : Property::unknownValueText(code);
}

QVariant Model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const Item* row = item(index);
    const Property* p = row->property(index.column());
    if (role == Qt::EditRole) {
        if (!p)
            return row->data(index.column());
        // For editing, an enum yields its bare integer code, which the delegate's combo matches
        // with findData. Display shows its name instead.
        return p->type() == DataEnum ? QVariant(p->value().toInt()) : p->typedValue();
    }
    // The name column and rows without properties show the Item's own data.
    if (!p || index.column() == NameColumn)
        return row->data(index.column());
    if (p->type() == DataEnum)
        return codeText(p);
    return p->typedValue();
}

bool Model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    Item* row = item(index);
    Property* p = row->property(index.column());
    // Two-register properties are refused. The dataChanged makes the view repaint the cell with
    // the property's current value in place of what was typed.
    if (p && p->registerCount() == 2) {
        // The module takes single words only; showing the typed value as if written would lie.
        emit editRefused(tr("Значение «%1» в формате %2 не может быть записано в модуль: "
                            "запись возможна только для 16-битных значений. В ячейке — текущее "
                            "значение модуля.")
                             .arg(p->name(), typeDataName(p->type())));
        emit dataChanged(index, index);
        return false;
    }
    if (p) {
        // An unchanged value is accepted without signals or writes, except for Float32, which
        // always goes on.
        if (p->value() == value && p->type() != DataFloat32)
            return true;
        // Carries the value about to be replaced, before Item::setData changes it.
        emit aboutToEdit(p, p->value());
    }
    row->setData(index.column(), value);
    emit dataChanged(index, index);
    return true;
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_root->data(section);
    return QVariant();
}

Qt::ItemFlags Model::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Property* p = property(index);
    // Only cells whose property reports itself editable get ItemIsEditable.
    if (p && p->isEditable())
        return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
    // Selectable, so that picking any cell of a channel puts it on the trend.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace Calibration
