#pragma once

#include "exchange/exchangerecord.h"

#include <QFile>
#include <QStringList>

// The table of exchange records: `;`-separated, UTF-8 with a byte-order mark (as CsvText).
// The same columns serve a file, a line of lurs-cli -v and the simulator's own trace.
class TraceCsv
{
public:
    static QStringList header();
    static QStringList fields(const ExchangeRecord& record);
    // The header line or one record's line, CR LF included.
    static QString headerLine();
    static QString line(const ExchangeRecord& record);
    // "ответ", "исключение 2", "тайм-аут", ...
    static QString outcomeText(const ExchangeRecord& record);

    // Streams records into a file, flushing each one.
    class Writer
    {
    public:
        bool open(const QString& path);
        bool write(const ExchangeRecord& record);
        void close();
        QString errorString() const { return m_file.errorString(); }

    private:
        QFile m_file;
    };
};
