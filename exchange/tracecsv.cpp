/*
 * Turns exchange records into CSV rows: header() and fields() give matching columns, headerLine()
 * and line() join them through CsvText, and Writer puts the header at the start of a file, then
 * one line per record. The header bytes come from CsvText::bytes, record lines from plain
 * toUtf8().
 */
#include "exchange/tracecsv.h"

#include "config/csvtext.h"

#include <QDateTime>

namespace {

// Decimal words separated by spaces, e.g. {3, 65535} gives "3 65535"; an empty vector gives an
// empty field.
QString words(const QVector<quint16>& values)
{
    QStringList out;
    out.reserve(values.size());
    for (quint16 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(' '));
}

} // namespace

QStringList TraceCsv::header()
{
    return {QStringLiteral("Время"),      QStringLiteral("Длительность, мс"),
            QStringLiteral("Линия"),      QStringLiteral("Адрес"),
            QStringLiteral("Функция"),    QStringLiteral("Регистр"),
            QStringLiteral("Количество"), QStringLiteral("Отправлено"),
            QStringLiteral("Получено"),   QStringLiteral("Результат"),
            QStringLiteral("Попыток")};
}

QStringList TraceCsv::fields(const ExchangeRecord& r)
{
    // Local time with milliseconds; the duration column is endedMs minus sentMs.
    return {QDateTime::fromMSecsSinceEpoch(r.sentMs).toString(
                QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
            QString::number(r.endedMs - r.sentMs),
            r.link,
            QString::number(r.unit),
            QString::number(r.function),
            QString::number(r.start),
            QString::number(r.count),
            words(r.sent),
            words(r.received),
            outcomeText(r),
            QString::number(r.tries)};
}

QString TraceCsv::headerLine()
{
    return CsvText::line(header());
}

QString TraceCsv::line(const ExchangeRecord& record)
{
    return CsvText::line(fields(record));
}

QString TraceCsv::outcomeText(const ExchangeRecord& record)
{
    switch (record.outcome) {
    case ExchangeRecord::Reply:
        return QStringLiteral("ответ");
    case ExchangeRecord::Exception:
        // The code as a number, e.g. "исключение 2".
        return QStringLiteral("исключение %1").arg(record.exceptionCode);
    case ExchangeRecord::TimeOut:
        return QStringLiteral("тайм-аут");
    case ExchangeRecord::BadReply:
        return QStringLiteral("неверный ответ");
    case ExchangeRecord::LinkLost:
        return QStringLiteral("связь потеряна");
    case ExchangeRecord::NotSent:
        return QStringLiteral("не отправлен");
    }
    // Reached only for an outcome value outside the enumeration: the field stays empty.
    return QString();
}

bool TraceCsv::Writer::open(const QString& path)
{
    m_file.setFileName(path);
    // Truncate drops whatever an earlier trace left in the file.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray head = CsvText::bytes(headerLine());
    // True only when every byte went out and the flush succeeded.
    return m_file.write(head) == head.size() && m_file.flush();
}

bool TraceCsv::Writer::write(const ExchangeRecord& record)
{
    const QByteArray bytes = line(record).toUtf8();
    // Flushing each record keeps the file complete up to the last record written.
    return m_file.write(bytes) == bytes.size() && m_file.flush();
}

void TraceCsv::Writer::close()
{
    m_file.close();
}
