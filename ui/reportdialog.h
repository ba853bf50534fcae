#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// What "Отчёт…" is about to report, said before anything is read or written, and the
// configuration file, if any, whose values the report sets beside it.
class ReportDialog : public QDialog
{
    Q_OBJECT

public:
    // source: whose values the report holds; note: what else the user should know, or empty.
    ReportDialog(const QString& source, const QString& note, QWidget* parent = nullptr);

    // The file to compare with; empty for none.
    QString comparisonFile() const;
    void setComparisonFile(const QString& path);

private:
    QCheckBox* m_compare = nullptr;
    QLineEdit* m_file = nullptr;
};
