/*
 * Shows the exchange monitor as a filter bar over a table backed by MonitorModel, which is fed by
 * ExchangeMonitor's recorded signal. The filter widgets rebuild the model's filter whenever they
 * change, the hex box goes straight to the model, and the pause button holds the rows still. The
 * scroll bar signals, together with the model's row removals, keep the table at the newest row or
 * keep the rows the user is reading in place. Saving writes only the rows currently shown, as CSV
 * or as a capture. addDock() places the widget in a hidden dock with a menu command and a
 * shortcut.
 */
#include "ui/monitor/monitorwidget.h"

#include "config/csvtext.h"
#include "exchange/capturewriter.h"
#include "exchange/exchangemonitor.h"
#include "exchange/tracecsv.h"
#include "ui/appsettings.h"
#include "ui/monitor/monitormodel.h"
#include "ui/uilog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Function codes with their labels for the function filter. The combo box keeps each code as item
// data, and the "все" entry stores 0, which the model takes as no condition.
const struct
{
    int code;
    const char* name;
} functions[] = {
    {1, "1 — чтение выходов-битов"}, {2, "2 — чтение входов-битов"},
    {3, "3 — чтение регистров"},     {4, "4 — чтение входных регистров"},
    {5, "5 — запись бита"},          {6, "6 — запись регистра"},
    {15, "15 — запись битов"},       {16, "16 — запись регистров"},
};

// The suffix is compared in lower case, so .PCAPNG and .Pcap also choose the capture format.
bool isCapture(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("pcapng") || suffix == QLatin1String("pcap");
}

} // namespace

MonitorWidget::MonitorWidget(int capacity, QWidget* parent)
    : QWidget(parent),
      m_model(new MonitorModel(capacity > 0 ? capacity : AppSettings().monitorCapacity(), this)),
      m_view(new QTableView(this)), m_address(new QSpinBox(this)), m_function(new QComboBox(this)),
      m_errorsOnly(new QCheckBox(tr("только ошибки"), this)), m_hex(new QCheckBox(tr("hex"), this)),
      m_pause(new QPushButton(tr("Пауза"), this)), m_count(new QLabel(this))
{
    m_address->setObjectName(QStringLiteral("monitorAddress"));
    // 0 is the special value shown as "все", which matches the model's "0: every address" rule.
    m_address->setRange(0, 247);
    m_address->setSpecialValueText(tr("все"));
    m_function->setObjectName(QStringLiteral("monitorFunction"));
    m_function->addItem(tr("все"), 0);
    for (const auto& f : functions)
        m_function->addItem(QString::fromUtf8(f.name), f.code);
    m_errorsOnly->setObjectName(QStringLiteral("monitorErrorsOnly"));
    m_hex->setObjectName(QStringLiteral("monitorHex"));
    m_hex->setToolTip(tr("Значения в шестнадцатеричном виде"));
    m_pause->setObjectName(QStringLiteral("monitorPause"));
    m_pause->setCheckable(true);
    m_pause->setToolTip(tr("Таблица стоит на месте; записи копятся и появятся после паузы"));
    auto* clear = new QPushButton(tr("Очистить"), this);
    clear->setObjectName(QStringLiteral("monitorClear"));
    auto* save = new QPushButton(tr("Сохранить…"), this);
    save->setObjectName(QStringLiteral("monitorSave"));
    save->setToolTip(tr("Показанные строки в файл CSV или в файл захвата pcapng"));
    m_count->setObjectName(QStringLiteral("monitorCount"));

    m_view->setModel(m_model);
    m_view->setObjectName(QStringLiteral("monitorView"));
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    // Rows of one height: the view never measures 100 000 of them.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Four pixels above the font height give each row some room; a fixed size lets the view
    // compute rows without measuring them.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 4);
    m_view->horizontalHeader()->setStretchLastSection(true);
    // Each width is the advance of a sample of the widest expected text plus 16 px padding. The
    // Result column gets none, since the last section stretches.
    const QList<QPair<int, QString>> widths = {
        {MonitorModel::TimeColumn, QStringLiteral("00:00:00.000")},
        {MonitorModel::AddressColumn, QStringLiteral("Адрес")},
        {MonitorModel::FunctionColumn, QStringLiteral("Функция")},
        {MonitorModel::RegistersColumn, QStringLiteral("10000–10000")},
        {MonitorModel::ValuesColumn, QStringLiteral("65535 65535 65535 65535 65535 65535")},
        {MonitorModel::DurationColumn, QStringLiteral("Длительность")},
        {MonitorModel::TriesColumn, QStringLiteral("Попыток")}};
    for (const auto& w : widths)
        m_view->setColumnWidth(w.first, m_view->fontMetrics().horizontalAdvance(w.second) + 16);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("Адрес:"), this));
    bar->addWidget(m_address);
    bar->addWidget(new QLabel(tr("Функция:"), this));
    bar->addWidget(m_function);
    bar->addWidget(m_errorsOnly);
    bar->addWidget(m_hex);
    bar->addStretch();
    bar->addWidget(m_count);
    bar->addWidget(m_pause);
    bar->addWidget(clear);
    bar->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(m_view);

    connect(m_address, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &MonitorWidget::applyFilter);
    connect(m_function, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MonitorWidget::applyFilter);
    connect(m_errorsOnly, &QCheckBox::toggled, this, &MonitorWidget::applyFilter);
    // The hex flag goes straight to the model, which refreshes only the Values column.
    connect(m_hex, &QCheckBox::toggled, m_model, &MonitorModel::setHex);
    // The count label shows the paused state, so it is refreshed on every toggle as well as on row
    // changes.
    connect(m_pause, &QPushButton::toggled, this, [this](bool paused) {
        m_model->setPaused(paused);
        updateCount();
    });
    // Clearing resets the model, and the modelReset connection below updates the count.
    connect(clear, &QPushButton::clicked, m_model, &MonitorModel::clear);
    connect(save, &QPushButton::clicked, this, &MonitorWidget::chooseFile);

    // Follows the newest row while the user is at the end, whatever changes the range (new
    // rows, the dock shown or resized); a user reading older rows keeps them in place when the
    // oldest are dropped.
    QScrollBar* scroll = m_view->verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this,
            [this, scroll](int value) { m_follow = value == scroll->maximum(); });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        // When new rows raise the maximum while the user is following, the view jumps to the new
        // end.
        if (m_follow)
            scroll->setValue(maximum);
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &MonitorWidget::updateCount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this, scroll](const QModelIndex&, int first, int last) {
                // The removed rows are always a prefix from row 0, so the scroll value is moved
                // back by their number, last + 1. Example: rows 0..9 dropped lowers it by 10, and
                // the rows on screen stay on screen.
                if (!m_follow && first == 0)
                    scroll->setValue(scroll->value() - (last + 1));
                updateCount();
            });
    connect(m_model, &QAbstractItemModel::modelReset, this, &MonitorWidget::updateCount);
    // Every recorded exchange is queued by the model; the rows appear only when it flushes.
    connect(ExchangeMonitor::instance(), &ExchangeMonitor::recorded, m_model, &MonitorModel::add);
    updateCount();
}

QDockWidget* MonitorWidget::addDock(QMainWindow* window)
{
    auto* dock = new QDockWidget(tr("Обмен с модулем"), window);
    dock->setObjectName(QStringLiteral("monitorDock"));
    // Capacity 0 makes the widget use the user's setting.
    dock->setWidget(new MonitorWidget(0, dock));
    window->addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    QAction* show = dock->toggleViewAction();
    // The dock's own show/hide action carries Ctrl+M, so the key toggles the dock.
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    show->setObjectName(QStringLiteral("actionMonitor"));
    // The windows' own menus come first; "Справка" stays the last one.
    auto* menu = new QMenu(tr("Вид"), window);
    menu->setObjectName(QStringLiteral("menuView"));
    menu->addAction(show);
    QMenuBar* bar = window->menuBar();
    const QList<QAction*> menus = bar->actions();
    // Inserting before the last menu keeps "Справка" last; on an empty bar a null position appends
    // the menu.
    bar->insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);
    // The key works with the menu bar hidden too.
    window->addAction(show);
    return dock;
}

bool MonitorWidget::save(const QString& path)
{
    QByteArray bytes;
    // The capture header is written once, then one writer instance produces blocks for each shown
    // row in row order.
    if (isCapture(path)) {
        CaptureWriter capture;
        bytes = CaptureWriter::header();
        // Only rows the filter passes are saved; records still waiting for a batch, or hidden by
        // the filter, are left out.
        for (int row = 0; row < m_model->rowCount(); ++row)
            bytes += capture.blocks(m_model->record(row));
    } else {
        QString text = TraceCsv::headerLine();
        for (int row = 0; row < m_model->rowCount(); ++row)
            text += TraceCsv::line(m_model->record(row));
        bytes = CsvText::bytes(text);
    }
    QString error;
    // Both formats are written through CsvText::save, which fills error on failure.
    if (CsvText::save(bytes, path, &error))
        return true;
    qCDebug(lcUi) << "Exchange records not saved to" << path << error;
    QMessageBox::warning(this, tr("Внимание"),
                         tr("Не удалось сохранить обмен с модулем в файл %1: %2")
                             .arg(QDir::toNativeSeparators(path), error));
    return false;
}

void MonitorWidget::applyFilter()
{
    MonitorModel::Filter filter;
    filter.address = m_address->value();
    // The item data is the function code, or 0 for "все".
    filter.function = m_function->currentData().toInt();
    filter.errorsOnly = m_errorsOnly->isChecked();
    m_model->setFilter(filter);
    // The reset puts the view at the top, so it is sent back to the newest rows.
    m_view->scrollToBottom();
}

void MonitorWidget::chooseFile()
{
    const QString csv = tr("Таблица CSV (*.csv)");
    const QString capture = tr("Захват для анализатора сети (*.pcapng)");
    QString chosen;
    const QString folder = AppSettings().lastFolder(QStringLiteral("monitor"));
    // chosen receives the selected filter text, which is compared below to choose a suffix.
    QString path = QFileDialog::getSaveFileName(this, tr("Сохранить обмен с модулем"),
                                                QDir(folder).filePath(tr("обмен.csv")),
                                                csv + QStringLiteral(";;") + capture, &chosen);
    if (path.isEmpty())
        return;
    // A name typed without a suffix gets one from the chosen filter; an explicit suffix is kept,
    // and save() decides the format from it.
    if (QFileInfo(path).suffix().isEmpty())
        path += chosen == capture ? QStringLiteral(".pcapng") : QStringLiteral(".csv");
    if (save(path))
        AppSettings().setLastFolder(QStringLiteral("monitor"), path);
}

void MonitorWidget::updateCount()
{
    m_count->setText(m_model->isPaused() ? tr("строк: %1, пауза").arg(m_model->rowCount())
                                         : tr("строк: %1").arg(m_model->rowCount()));
}
