/*
 * Builds the rows of a parameter-by-parameter comparison of two table sets for a table view.
 * compare turns each side's tables into a model it owns and asks ConfigDiff for the rows. It then
 * ties each row to its property twice: in those owned models, for the value shown, and in the
 * caller's modules, for the target a value may go to. m_visible maps view rows to entries, so
 * every accessor by row follows the only-differences filter.
 */
#include "ui/comparemodel.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"

#include <QColor>

namespace {

// Finds a row's property by position. A negative slot means the module's own parameter. Otherwise
// it takes the first board whose slot value equals row.slot, then that board's own parameter when
// channel is negative, or the channel at that index. Board rows and a null module give null, as do
// a slot no board has and a channel index past the end, for which value() returns a null pointer.
Property* propertyOf(const Module* module, const ConfigDiff::Row& row)
{
    if (!module || row.board)
        return nullptr;
    if (row.slot < 0)
        return module->property(row.name);
    for (Submodule* board : module->submodules()) {
        if (board->value(QStringLiteral("Слот субмодуля")).toInt() != row.slot)
            continue;
        if (row.channel < 0)
            return board->property(row.name);
        const Channel* channel = board->channels().value(row.channel);
        return channel ? channel->property(row.name) : nullptr;
    }
    return nullptr;
}

} // namespace

CompareModel::CompareModel(QObject* parent) : QAbstractTableModel(parent) {}

CompareModel::~CompareModel() = default;

void CompareModel::compare(const ModuleTables& left, const ModuleTables& right, Module* leftModule,
                           Module* rightModule)
{
    // The reset brackets the swap of m_shown: the old entries' shown pointers point into the
    // models replaced here, and views must not read them once those go.
    beginResetModel();
    m_shown[Left] = ConfigDiff::moduleOf(left);
    m_shown[Right] = ConfigDiff::moduleOf(right);
    const QVector<ConfigDiff::Row> rows =
        ConfigDiff::rows(m_shown[Left].get(), m_shown[Right].get());
    const Module* targets[2] = {leftModule, rightModule};
    m_entries.clear();
    m_entries.reserve(rows.size());
    for (const ConfigDiff::Row& row : rows) {
        Entry entry;
        entry.row = row;
        for (int side : {Left, Right}) {
            // shown points into the owned model and lives as long as m_shown; target is kept in a
            // QPointer, so a property the caller's module deletes later reads as null.
            entry.shown[side] = propertyOf(m_shown[side].get(), row);
            entry.target[side] = propertyOf(targets[side], row);
        }
        m_entries.append(entry);
    }
    rebuildVisible();
    endResetModel();
}

void CompareModel::clear()
{
    beginResetModel();
    m_entries.clear();
    m_visible.clear();
    m_shown[Left].reset();
    m_shown[Right].reset();
    endResetModel();
}

void CompareModel::setHeaders(const QString& left, const QString& right)
{
    m_headers[Left] = left;
    m_headers[Right] = right;
    emit headerDataChanged(Qt::Horizontal, LeftColumn, RightColumn);
}

void CompareModel::setOnlyDifferences(bool only)
{
    if (only == m_onlyDifferences)
        return;
    beginResetModel();
    m_onlyDifferences = only;
    rebuildVisible();
    endResetModel();
}

// Example: entries whose differs flags are false, true, true, false give m_visible 1, 2 with the
// filter on, so view row 1 is entry 2; with the filter off every index is kept in order.
void CompareModel::rebuildVisible()
{
    m_visible.clear();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_onlyDifferences || m_entries.at(i).row.differs)
            m_visible.append(i);
    }
}

int CompareModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_visible.size();
}

int CompareModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CompareModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_visible.size())
        return QVariant();
    const ConfigDiff::Row& row = m_entries.at(m_visible.at(index.row())).row;
    if (role == DiffersRole)
        return row.differs;
    // Differing rows get a pale amber background; the others return an invalid variant and keep
    // the view's default.
    if (role == Qt::BackgroundRole)
        return row.differs ? QVariant(QColor(255, 236, 179)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const ConfigDiff::Difference text = row.difference();
    switch (index.column()) {
    case SlotColumn:
        return text.slot;
    case ChannelColumn:
        return text.channel;
    case NameColumn:
        return text.name;
    case LeftColumn:
        return text.first;
    case RightColumn:
        return text.second;
    default:
        return QVariant();
    }
}

QVariant CompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case SlotColumn:
        return tr("Слот");
    case ChannelColumn:
        return tr("Канал");
    case NameColumn:
        return tr("Параметр");
    case LeftColumn:
    case RightColumn: {
        const int side = section == LeftColumn ? Left : Right;
        const QString head = side == Left ? tr("Слева") : tr("Справа");
        // With an empty title the header is only the side's word; otherwise the title follows it
        // after a colon.
        return m_headers[side].isEmpty() ? head : head + QStringLiteral(": ") + m_headers[side];
    }
    default:
        return QVariant();
    }
}

ConfigDiff::Row CompareModel::row(int row) const
{
    // A row outside the shown ones gives a default Row rather than an out-of-range access.
    return row >= 0 && row < m_visible.size() ? m_entries.at(m_visible.at(row)).row
                                              : ConfigDiff::Row();
}

Property* CompareModel::target(int row, Side side) const
{
    return row >= 0 && row < m_visible.size() ? m_entries.at(m_visible.at(row)).target[side].data()
                                              : nullptr;
}

QVariant CompareModel::value(int row, Side side) const
{
    if (row < 0 || row >= m_visible.size())
        return QVariant();
    const Property* p = m_entries.at(m_visible.at(row)).shown[side];
    return p ? p->value() : QVariant();
}

// Counts over all entries, not only the shown ones, so the number does not change with the filter.
int CompareModel::differenceCount() const
{
    int n = 0;
    for (const Entry& e : m_entries)
        n += e.row.differs ? 1 : 0;
    return n;
}
