#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;
class QTableWidget;

// One group of the register map: a caption over a read-only table with a row per live value
// (Modbus function, register, channel, data format).
class RegisterTabWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RegisterTabWidget(const QString& title, QWidget* parent = nullptr);

    // Appends a row; type is a TypeData code. The group grows to show every row.
    void addRegister(const QString& description, int address, int function, int type);

    QString title() const;
    int rowCount() const { return m_rows; }
    QTableWidget* table() const { return m_table; }

    // Widths that show every header and cell in full, never below the current ones.
    QVector<int> neededColumnWidths() const;
    // Sets the four column widths; the table takes exactly their width.
    void setColumnWidths(const QVector<int>& widths);

private:
    // Height beside the rows: caption, header, margins and frame.
    int overhead() const;

    QLabel* m_caption = nullptr;
    QTableWidget* m_table = nullptr;
    int m_rows = 0;
};
