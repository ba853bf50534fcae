/*
 * Builds one captioned group of the register map: a bold caption over a four-column, read-only
 * table. addRegister() appends rows and raises the widget's minimum height so that every row stays
 * visible. The height is the row height times the row count plus an overhead that is measured but
 * never below 62 px. neededColumnWidths() and setColumnWidths() let a caller measure several
 * groups and give them shared widths, and the table is then fixed to exactly the sum of those
 * widths.
 */
#include "ui/registertabwidget.h"

#include "model/enums.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const int columnCount = 4;
// Minimum height per row, counted 30 px per row of registers.
const int rowHeight = 30;
const int minimumOverhead = 62;
// Widths in the order Function, Register, Description, Format.
const QVector<int> defaultWidths = {60, 60, 210, 60};
} // namespace

RegisterTabWidget::RegisterTabWidget(const QString& title, QWidget* parent)
    : QWidget(parent), m_caption(new QLabel(title, this)),
      m_table(new QTableWidget(1, columnCount, this))
{
    m_table->setHorizontalHeaderLabels(
        {tr("Функция"), tr("Регистр"), tr("Описание"), tr("Формат")});
    m_table->verticalHeader()->hide();
    // The group's height is counted in rows of this size, whatever the style's default.
    m_table->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    setColumnWidths(defaultWidths);
    QFont captionFont = m_caption->font();
    captionFont.setBold(true);
    m_caption->setFont(captionFont);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_caption);
    layout->addWidget(m_table);
}

QString RegisterTabWidget::title() const
{
    return m_caption->text();
}

void RegisterTabWidget::addRegister(const QString& description, int address, int function, int type)
{
    // The table is created with one empty row; the first call fills that row rather than adding a
    // second one.
    m_table->setRowCount(m_rows + 1);
    const QString texts[columnCount] = {QString::number(function), QString::number(address),
                                        description, typeDataName(type)};
    for (int column = 0; column < columnCount; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignCenter);
        // Cells can be selected but not edited.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_table->setItem(m_rows, column, item);
    }
    ++m_rows;
    // Example: 3 rows with the 62 px floor need 3 × 30 + 62 = 152 px.
    setMinimumHeight(rowHeight * m_rows + overhead());
}

int RegisterTabWidget::overhead() const
{
    // 62 pixels hold a small font; a larger one must not push rows out of sight.
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    const int spacing = layout() ? qMax(layout()->spacing(), 0) : 0;
    const int measured = margins.top() + margins.bottom() + m_caption->sizeHint().height() +
                         spacing + m_table->horizontalHeader()->sizeHint().height() +
                         2 * m_table->frameWidth();
    // A measured overhead below 62 px still uses 62, so a small font never shrinks the group.
    return qMax(minimumOverhead, measured);
}

QVector<int> RegisterTabWidget::neededColumnWidths() const
{
    // The table measures its own cells; the widths it picks are put back at once.
    QVector<int> widths;
    for (int column = 0; column < columnCount; ++column) {
        const int current = m_table->columnWidth(column);
        // Resizing to contents measures the header and every cell, and the width is restored
        // straight after, so the call changes no visible width.
        m_table->resizeColumnToContents(column);
        widths << qMax(current, m_table->columnWidth(column));
        m_table->setColumnWidth(column, current);
    }
    return widths;
}

void RegisterTabWidget::setColumnWidths(const QVector<int>& widths)
{
    int total = 0;
    for (int column = 0; column < columnCount; ++column) {
        // widths.value() returns 0 for a missing entry, so a short vector gives zero-width
        // columns.
        m_table->horizontalHeader()->resizeSection(column, widths.value(column));
        total += widths.value(column);
    }
    // The frame is on both sides, so its width counts twice.
    m_table->setFixedWidth(total + 2 * m_table->frameWidth());
}
