#pragma once

#include "exchange/exchangerecord.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <deque>
#include <vector>

// The exchanges of the traffic monitor: the newest `capacity` records in a ring, of which the
// rows are those the filter passes. Records come in one by one and are published in batches by
// a timer of the event loop, so a fast exchange costs the view one insertion per batch, not one
// per record. While paused, records keep coming into the batch (bounded the same way) and the
// rows stay as they are.
class MonitorModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        TimeColumn,
        AddressColumn,
        FunctionColumn,
        RegistersColumn,
        ValuesColumn,
        DurationColumn,
        TriesColumn,
        ResultColumn,
        ColumnCount
    };

    struct Filter
    {
        int address = 0;  // 0: every address
        int function = 0; // 0: every function
        bool errorsOnly = false;
    };

    static const int batchIntervalMs = 50;

    explicit MonitorModel(int capacity, QObject* parent = nullptr);

    void add(const ExchangeRecord& record);
    // Publishes what has come in since the last batch (nothing while paused).
    void flush();
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    void clear();
    void setFilter(const Filter& filter);
    Filter filter() const { return m_filter; }
    void setHex(bool hex);
    bool isHex() const { return m_hex; }

    int capacity() const { return m_capacity; }
    // Records kept, shown or not, and those waiting for the next batch.
    int kept() const { return int(m_next - m_first); }
    int waiting() const { return int(m_pending.size()); }
    const ExchangeRecord& record(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static bool isError(const ExchangeRecord& record);
    // The words the exchange carried: those sent for a write, those received for a read.
    static QString valuesText(const ExchangeRecord& record, bool hex, int most = -1);

private:
    bool passes(const ExchangeRecord& record) const;
    ExchangeRecord& slot(qint64 sequence);
    const ExchangeRecord& slot(qint64 sequence) const;
    QString text(const ExchangeRecord& record, int column) const;

    const int m_capacity;
    // Record n (counted since the last clear) is m_ring[n % m_capacity]; m_first..m_next are kept.
    std::vector<ExchangeRecord> m_ring;
    qint64 m_first = 0;
    qint64 m_next = 0;
    std::deque<qint64> m_rows; // the record number of each row
    std::deque<ExchangeRecord> m_pending;
    QTimer m_batchTimer;
    Filter m_filter;
    bool m_paused = false;
    bool m_hex = false;
};
