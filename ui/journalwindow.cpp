/*
 * Shows the commissioning journal file as a read-only table. reload reads the file once into
 * m_contents and lists read errors and skipped damaged lines under the table. fill then filters
 * those entries by the address and date controls into m_shown and rebuilds every cell. Calls that
 * take a row work on m_shown: a double-click opens that entry's registers, and csv exports exactly
 * the shown entries. Each filter change refills from memory without reading the file again.
 */
#include "ui/journalwindow.h"

#include "config/csvtext.h"
#include "exchange/journalrecord.h"
#include "ui/filedialogs.h"
#include "ui/uilog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Header texts of the main table; rowOf returns its fields in the same order, and csv appends two
// more columns after them.
const QStringList columns = {"Время",       "Действие", "Адрес",     "Модуль",
                             "Подключение", "Файл",     "Регистров", "Результат"};
const QStringList registerColumns = {"Блок", "Регистр", "Было", "Стало"};

// Turns one record into the eight display fields. The module column is empty when the record has
// no module type and otherwise holds type and software version. The register column is empty only
// when the key is absent, so an empty list shows 0.
QStringList rowOf(const QJsonObject& r)
{
    const QString type = r.value(QStringLiteral("moduleType")).toString();
    return {Journal::timeOf(r).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
            JournalRecord::actionText(r),
            QString::number(r.value(QStringLiteral("address")).toInt()),
            type.isEmpty() ? QString()
                           : QStringLiteral("%1, ПО %2")
                                 .arg(type, r.value(QStringLiteral("moduleVersion")).toString()),
            r.value(QStringLiteral("link")).toString(),
            r.value(QStringLiteral("file")).toString(),
            r.contains(QStringLiteral("registers"))
                ? QString::number(r.value(QStringLiteral("registers")).toArray().size())
                : QString(),
            JournalRecord::outcomeText(r)};
}

} // namespace

JournalWindow::JournalWindow(const QString& path, QWidget* parent)
    : QDialog(parent), m_path(path), m_table(new QTableWidget(this)), m_address(new QSpinBox(this)),
      m_dateOn(new QCheckBox(tr("с даты"), this)), m_date(new QDateEdit(this)),
      m_skipped(new QLabel(this))
{
    setWindowTitle(tr("Журнал наладки"));
    resize(900, 500);
    // Addresses 0 to 247; 0, the minimum, displays as the special text and is passed to
    // Journal::select as it is.
    m_address->setRange(0, 247);
    m_address->setSpecialValueText(tr("все"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_date->setDate(QDate::currentDate());
    // The date edit stays greyed until the checkbox turns the date filter on.
    m_date->setEnabled(false);
    m_table->setColumnCount(columns.size());
    m_table->setHorizontalHeaderLabels(columns);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_skipped->setObjectName(QStringLiteral("skippedLines"));
    m_skipped->setWordWrap(true);
    m_skipped->hide();

    auto* exportButton = new QPushButton(tr("Экспорт CSV…"), this);
    exportButton->setObjectName(QStringLiteral("btnExportCsv"));
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(tr("Адрес:"), this));
    filters->addWidget(m_address);
    filters->addSpacing(12);
    filters->addWidget(m_dateOn);
    filters->addWidget(m_date);
    filters->addStretch();
    filters->addWidget(exportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table);
    layout->addWidget(m_skipped);

    connect(m_address, QOverload<int>::of(&QSpinBox::valueChanged), this, &JournalWindow::fill);
    connect(m_dateOn, &QCheckBox::toggled, this, [this](bool on) {
        m_date->setEnabled(on);
        fill();
    });
    connect(m_date, &QDateEdit::dateChanged, this, &JournalWindow::fill);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row) { showRecord(row); });
    connect(exportButton, &QPushButton::clicked, this, &JournalWindow::chooseCsvFile);
    // Fills the table once at construction; the connections above are already in place, so later
    // filter changes refill it.
    reload();
}

void JournalWindow::reload()
{
    m_contents = Journal::read(m_path);
    QStringList notes;
    if (!m_contents.error.isEmpty())
        notes << m_contents.error;
    // Each skipped line gets its own note. With no error and no skipped lines the label is hidden.
    for (const QString& s : qAsConst(m_contents.skipped))
        notes << tr("Пропущена поврежденная %1").arg(s);
    m_skipped->setText(notes.join(QLatin1Char('\n')));
    m_skipped->setVisible(!notes.isEmpty());
    fill();
}

void JournalWindow::fill()
{
    // With the date filter off an invalid QDateTime goes to Journal::select; with it on, the start
    // of the chosen day.
    const QDateTime since = m_dateOn->isChecked() ? m_date->date().startOfDay() : QDateTime();
    m_shown = Journal::select(m_contents.entries, m_address->value(), since);
    // setRowCount drops the rows past the new count, and the loop gives every kept cell a new
    // item.
    m_table->setRowCount(m_shown.size());
    for (int row = 0; row < m_shown.size(); ++row) {
        const QStringList fields = rowOf(m_shown.at(row).record);
        for (int column = 0; column < fields.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(fields.at(column)));
    }
    m_table->resizeColumnsToContents();
}

QDialog* JournalWindow::showRecord(int row)
{
    // Rows outside m_shown give null and open nothing.
    if (row < 0 || row >= m_shown.size())
        return nullptr;
    const QJsonObject record = m_shown.at(row).record;
    // Each call opens a separate non-modal window that deletes itself when closed, so several
    // records can be open next to the journal.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("journalRecord"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(
        tr("Запись журнала: %1, адрес %2, %3")
            .arg(JournalRecord::actionText(record))
            .arg(record.value(QStringLiteral("address")).toInt())
            .arg(Journal::timeOf(record).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    auto* outcome = new QLabel(JournalRecord::outcomeText(record), dialog);
    outcome->setWordWrap(true);
    outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QJsonArray registers = record.value(QStringLiteral("registers")).toArray();
    auto* table = new QTableWidget(registers.size(), registerColumns.size(), dialog);
    table->setHorizontalHeaderLabels(registerColumns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    // One row per register entry: block name, register number, and the values before and after the
    // write; missing numbers read as 0.
    for (int i = 0; i < registers.size(); ++i) {
        const QJsonObject r = registers.at(i).toObject();
        const QStringList fields = {r.value(QStringLiteral("block")).toString(),
                                    QString::number(r.value(QStringLiteral("register")).toInt()),
                                    QString::number(r.value(QStringLiteral("before")).toInt()),
                                    QString::number(r.value(QStringLiteral("after")).toInt())};
        for (int column = 0; column < fields.size(); ++column)
            table->setItem(i, column, new QTableWidgetItem(fields.at(column)));
    }
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(outcome);
    layout->addWidget(table);
    dialog->resize(420, 400);
    dialog->show();
    return dialog;
}

QString JournalWindow::csv() const
{
    QStringList header = columns;
    header << tr("Регистры") << tr("Ошибка");
    QString text = CsvText::line(header);
    for (const Journal::Entry& e : m_shown) {
        QStringList fields = rowOf(e.record);
        // In the CSV the last column holds the record's raw outcome value, where the table shows
        // the readable outcome text.
        fields.last() = e.record.value(QStringLiteral("outcome")).toString();
        fields << JournalRecord::registerLines(e.record).join(QStringLiteral("; "))
               << e.record.value(QStringLiteral("error")).toString();
        text += CsvText::line(fields);
    }
    return text;
}

bool JournalWindow::exportCsv(const QString& path)
{
    QString error;
    // csv is turned to bytes and saved in one call; on failure the reason goes to the debug log
    // and to a warning box.
    if (CsvText::save(CsvText::bytes(csv()), path, &error))
        return true;
    qCDebug(lcUi) << "Journal not exported to" << path << error;
    QMessageBox::warning(
        this, tr("Внимание"),
        tr("Не удалось сохранить журнал в файл %1: %2").arg(QDir::toNativeSeparators(path), error));
    return false;
}

void JournalWindow::chooseCsvFile()
{
    // The journal key keeps this dialog's own last folder, and a bare name gets the csv suffix.
    const QString path =
        FileDialogs::saveFile(this, QStringLiteral("journal"), tr("Экспорт журнала наладки"),
                              tr("журнал.csv"), tr("Файлы CSV (*.csv)"), QStringLiteral("csv"));
    if (!path.isEmpty())
        exportCsv(path);
}
