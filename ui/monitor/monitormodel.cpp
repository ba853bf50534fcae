/*
 * Keeps the newest exchange records and publishes them to views in timed batches. add() queues
 * each record in m_pending, and the single-shot timer calls flush(). flush() then drops rows whose
 * records fall out of the ring, writes the batch into the ring and appends rows for the records
 * the filter passes. Records are numbered from 0 since the last clear, and a record's slot in
 * m_ring is its number modulo the capacity. While paused, add() still queues records but starts no
 * timer and flush() returns at once, so unpausing publishes the whole queue. setFilter() rebuilds
 * every row from the kept records.
 */
#include "ui/monitor/monitormodel.h"

#include "exchange/exchangeerror.h"
#include "exchange/tracecsv.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

namespace {

const QStringList headers = {"Время",    "Адрес",        "Функция", "Регистры",
                             "Значения", "Длительность", "Попыток", "Результат"};

// Longer reads show their first words; the tooltip and the saved files have them all.
const int valuesShown = 16;

} // namespace

MonitorModel::MonitorModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(qMax(1, capacity))
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(batchIntervalMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &MonitorModel::flush);
}

void MonitorModel::add(const ExchangeRecord& record)
{
    m_pending.push_back(record);
    // The queue is bounded like the ring, because a batch larger than the capacity would overwrite
    // its own oldest records in the ring anyway.
    if (int(m_pending.size()) > m_capacity)
        m_pending.pop_front();
    // The timer is started only when idle, so the first record of a batch fixes when it appears,
    // 50 ms later, and further records never postpone it.
    if (!m_paused && !m_batchTimer.isActive())
        m_batchTimer.start();
}

void MonitorModel::flush()
{
    m_batchTimer.stop();
    if (m_paused || m_pending.empty())
        return;
    const qint64 incoming = qint64(m_pending.size());
    // Example: capacity 100, kept 90 and 20 incoming gives 10 dropped, so records
    // m_first..m_first+9 are no longer kept.
    const qint64 dropped = qMax<qint64>(0, kept() + incoming - m_capacity);
    if (dropped > 0) {
        const qint64 newFirst = m_first + dropped;
        int gone = 0;
        // m_rows is ascending because rows are only appended in record order, so the rows to drop
        // are a prefix and the scan stops at the first kept one.
        while (gone < int(m_rows.size()) && m_rows[gone] < newFirst)
            ++gone;
        if (gone > 0) {
            // The rows are removed before the loop below overwrites their ring slots, so a view
            // never reads a row whose slot already holds a newer record.
            beginRemoveRows(QModelIndex(), 0, gone - 1);
            m_rows.erase(m_rows.begin(), m_rows.begin() + gone);
            endRemoveRows();
        }
        m_first = newFirst;
    }
    std::vector<qint64> shown;
    for (ExchangeRecord& record : m_pending) {
        const qint64 sequence = m_next++;
        // After a clear the ring grows by one per record, so the pushed index equals the sequence
        // until it is full. From then on each new record overwrites the slot of the record
        // numbered capacity lower.
        if (int(m_ring.size()) < m_capacity)
            m_ring.push_back(std::move(record));
        else
            slot(sequence) = std::move(record);
        // The filter is checked on the stored copy, since the pending record has just been moved
        // from.
        if (passes(slot(sequence)))
            shown.push_back(sequence);
    }
    m_pending.clear();
    // A batch that the filter entirely hides still moves m_next and the ring, but it emits no
    // insertion.
    if (shown.empty())
        return;
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row + int(shown.size()) - 1);
    m_rows.insert(m_rows.end(), shown.begin(), shown.end());
    endInsertRows();
}

void MonitorModel::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused)
        flush();
}

void MonitorModel::clear()
{
    m_batchTimer.stop();
    beginResetModel();
    m_ring.clear();
    m_first = m_next = 0;
    m_rows.clear();
    m_pending.clear();
    endResetModel();
}

void MonitorModel::setFilter(const Filter& filter)
{
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    for (qint64 n = m_first; n < m_next; ++n) {
        if (passes(slot(n)))
            m_rows.push_back(n);
    }
    endResetModel();
}

void MonitorModel::setHex(bool hex)
{
    if (hex == m_hex)
        return;
    m_hex = hex;
    // Only the Values column depends on the hex flag, so only that column is refreshed.
    if (!m_rows.empty())
        emit dataChanged(index(0, ValuesColumn), index(rowCount() - 1, ValuesColumn));
}

const ExchangeRecord& MonitorModel::record(int row) const
{
    // at() throws for a row outside m_rows instead of reading past it.
    return slot(m_rows.at(size_t(row)));
}

int MonitorModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MonitorModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MonitorModel::data(const QModelIndex& index, int role) const
{
    // Only valid top-level indexes get data; any other index yields an empty value.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ExchangeRecord& r = record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(r, index.column());
    case Qt::ToolTipRole:
        if (index.column() == ValuesColumn)
            return valuesText(r, m_hex);
        if (index.column() == AddressColumn)
            return r.link;
        if (index.column() == ResultColumn)
            return ExchangeError::forRecord(r);
        return {};
    case Qt::ForegroundRole:
        // Any outcome other than a reply colours the whole row, in every column.
        if (isError(r))
            return QBrush(QColor(0xb0, 0x30, 0x00));
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ValuesColumn || index.column() == ResultColumn)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return int(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant MonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < headers.size())
        return headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool MonitorModel::isError(const ExchangeRecord& record)
{
    return record.outcome != ExchangeRecord::Reply;
}

QString MonitorModel::valuesText(const ExchangeRecord& record, bool hex, int most)
{
    // A write carries its sent words; when nothing was sent, the received words are shown.
    const QVector<quint16>& words = record.sent.isEmpty() ? record.received : record.sent;
    // A negative most means every word. Example: 20 words with most 16 show 16 words followed by
    // an ellipsis.
    const int shown = most < 0 ? words.size() : qMin(most, words.size());
    QStringList out;
    out.reserve(shown + 1);
    for (int i = 0; i < shown; ++i)
        out << (hex ? QStringLiteral("%1").arg(words.at(i), 4, 16, QLatin1Char('0')).toUpper()
                    : QString::number(words.at(i)));
    if (shown < words.size())
        out << QStringLiteral("…");
    return out.join(QLatin1Char(' '));
}

bool MonitorModel::passes(const ExchangeRecord& record) const
{
    // A zero address or function in the filter places no condition on that field.
    return (m_filter.address == 0 || record.unit == m_filter.address) &&
           (m_filter.function == 0 || record.function == m_filter.function) &&
           (!m_filter.errorsOnly || isError(record));
}

ExchangeRecord& MonitorModel::slot(qint64 sequence)
{
    // Sequence numbers grow without bound; only the remainder chooses the slot, as set out in the
    // comment on m_ring.
    return m_ring[size_t(sequence % m_capacity)];
}

const ExchangeRecord& MonitorModel::slot(qint64 sequence) const
{
    return m_ring[size_t(sequence % m_capacity)];
}

QString MonitorModel::text(const ExchangeRecord& r, int column) const
{
    switch (column) {
    case TimeColumn:
        return QDateTime::fromMSecsSinceEpoch(r.sentMs).toString(QStringLiteral("hh:mm:ss.zzz"));
    case AddressColumn:
        return QString::number(r.unit);
    case FunctionColumn:
        return QString::number(r.function);
    case RegistersColumn:
        // A single register, or a count of zero, shows only the start. Start 100 with count 3
        // shows 100–102.
        if (r.count <= 1)
            return QString::number(r.start);
        return QStringLiteral("%1–%2").arg(r.start).arg(r.start + r.count - 1);
    case ValuesColumn:
        return valuesText(r, m_hex, valuesShown);
    case DurationColumn:
        // The duration is the end time minus the send time, both in milliseconds.
        return QStringLiteral("%1 мс").arg(r.endedMs - r.sentMs);
    case TriesColumn:
        return QString::number(r.tries);
    case ResultColumn:
        return TraceCsv::outcomeText(r);
    default:
        return {};
    }
}
