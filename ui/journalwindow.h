#pragma once

#include "config/journal.h"

#include <QDialog>

class QCheckBox;
class QDateEdit;
class QLabel;
class QSpinBox;
class QTableWidget;

// The commissioning journal for people: one row per record, newest first, filtered by module
// address and date; a double-click opens the record's registers, "Экспорт CSV…" saves the
// rows shown.
class JournalWindow : public QDialog
{
    Q_OBJECT

public:
    explicit JournalWindow(const QString& path, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    QSpinBox* addressFilter() const { return m_address; }
    QCheckBox* dateFilterOn() const { return m_dateOn; }
    QDateEdit* dateFilter() const { return m_date; }
    // The rows shown, with every register of each record, as CSV.
    QString csv() const;
    // Writes csv() to path in one piece; on failure tells the user why and returns false.
    bool exportCsv(const QString& path);
    // Reads the file again.
    void reload();
    // Opens the registers of the record on that row (non-modal); returns the window.
    QDialog* showRecord(int row);

private:
    void fill();
    void chooseCsvFile();

    QString m_path;
    Journal::Contents m_contents;
    QList<Journal::Entry> m_shown;
    QTableWidget* m_table;
    QSpinBox* m_address;
    QCheckBox* m_dateOn;
    QDateEdit* m_date;
    QLabel* m_skipped;
};
