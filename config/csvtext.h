#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Tables for spreadsheets: `;`-separated lines, saved as UTF-8 with a byte-order mark.
class CsvText
{
public:
    // One line, each field quoted where it needs to be, ending in CR LF.
    static QString line(const QStringList& fields);
    // The file's content: text in UTF-8 behind a byte-order mark.
    static QByteArray bytes(const QString& text);
    // Replaces the file as a whole; on failure the previous content stays and error says why.
    static bool save(const QByteArray& bytes, const QString& path, QString* error);
};
