#include "config/csvtext.h"

#include "config/fileerror.h"

#include <QSaveFile>

namespace {

QString field(const QString& text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString CsvText::line(const QStringList& fields)
{
    QStringList out;
    for (const QString& f : fields)
        out << field(f);
    return out.join(QLatin1Char(';')) + QLatin1String("\r\n");
}

QByteArray CsvText::bytes(const QString& text)
{
    // The mark makes spreadsheets read the file as UTF-8 rather than the local code page.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool CsvText::save(const QByteArray& bytes, const QString& path, QString* error)
{
    QSaveFile file(path);
    // A failed write leaves the error in the file; commit() then discards the temporary copy.
    const bool ok =
        file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!ok)
        *error = FileError::text(file, true);
    return ok;
}
