#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The commissioning journal: one JSON object a line, only ever appended to. A record is on disk
// (flushed and synced) when append() returns true, so a caller reports an operation as done only
// after recording it. A journal that cannot be written never stops the operation it records: the
// caller gets one warning for the life of the Journal, and carries on.
class Journal
{
public:
    struct Entry
    {
        int line = 0; // 1-based, in the file
        QJsonObject record;
    };
    struct Contents
    {
        QList<Entry> entries; // in file order, oldest first
        QStringList skipped;  // "строка 7: ..." for every line that is not a record
        QString error;        // the file exists but cannot be read
    };

    // The file from LURS_JOURNAL, else journal.jsonl in the user's data folder, shared by the
    // configurator and lurs-cli.
    static QString defaultPath();

    explicit Journal(const QString& path = defaultPath());
    QString path() const { return m_path; }

    // Adds time, program and version to record, and appends it. False when it did not reach the
    // disk. warning: set to a sentence for the user the first time something is wrong with the
    // journal (it could not be written, or its last line was damaged), empty afterwards.
    bool append(QJsonObject record, QString* warning);

    static Contents read(const QString& path);
    // Entries at address (0: any) whose time is at since or later (invalid: any), newest first.
    static QList<Entry> select(const QList<Entry>& entries, int address, const QDateTime& since);
    // The record's time in local time; invalid when missing.
    static QDateTime timeOf(const QJsonObject& record);

private:
    bool write(const QByteArray& line, QString* problem);
    void warnOnce(const QString& text, QString* warning);

    QString m_path;
    bool m_warned = false;
    bool m_tailChecked = false;
};
