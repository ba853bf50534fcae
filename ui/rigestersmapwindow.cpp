/*
 * Builds a dialog that shows where the live value of each submodule channel of a module sits among
 * the Modbus registers, sorted into seven fixed groups by channel kind. The constructor creates
 * the groups inside a scroll area and fills them once from the module through addChannels. It then
 * sizes the window with fitSize, which needs the rows already in place to pick column widths and
 * to hide empty groups. m_groups is shared by sizing and by csv(), so its order is both the
 * display order and the CSV row order. Saving runs from the button through chooseCsvFile to
 * saveCsv, which writes csv() and tells the user if it fails.
 */
#include "ui/rigestersmapwindow.h"

#include "ui_rigestersmapwindow.h"

#include "config/csvtext.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "ui/appsettings.h"
#include "ui/dialog.h"
#include "ui/filedialogs.h"
#include "ui/registertabwidget.h"
#include "ui/uilog.h"

#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Channels without a property of exactly this name are left out of the map.
const QString liveValueName = QStringLiteral("Значение канала в ед. изм.");
// fitSize starts the window height from this value and caps it at maxHeight.
const int baseHeight = 36;
const int maxHeight = 800;
// The window manager's title bar and frame come on top of the window's own height.
const int titleBarAllowance = 40;
// Lower bound on the window width; wider tables widen the window instead.
const int windowWidth = 470;
// Margins, frames and a vertical scroll bar around a group's table.
const int besideTable = 470 - 392;

} // namespace

RigestersMapWindow::RigestersMapWindow(Module* module, QWidget* parent)
    : QDialog(parent), ui(new Ui::RigestersMapWindow), m_module(module)
{
    ui->setupUi(this);
    setWindowTitle(tr("Карта субмодулей"));

    // Must exist before the first addGroup call, because addGroup appends each group to it.
    m_groupLayout = new QVBoxLayout();
    // The creation order here fixes both the on-screen order of the groups and the order of their
    // rows in csv().
    m_discreteInputs = addGroup(tr("Дискретные входы"));
    m_discreteOutputs = addGroup(tr("Дискретные выходы"));
    m_analogInputs = addGroup(tr("Аналоговые входы"));
    m_analogOutputs = addGroup(tr("Аналоговые выходы"));
    m_temperatureInputs = addGroup(tr("Температурные входы"));
    m_counters = addGroup(tr("Счетные регистры"));
    m_pwmFrequencies = addGroup(tr("Частота ШИМ (аппаратного)"));

    auto* groupsWidget = new QWidget();
    groupsWidget->setLayout(m_groupLayout);
    auto* scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(groupsWidget);
    ui->verticalLayout->addWidget(scrollArea);

    m_saveButton = new QPushButton(tr("Сохранить как CSV…"), this);
    m_saveButton->setObjectName(QStringLiteral("btnSaveCsv"));
    // Without auto-default, a button does not become the one that Enter presses when it gets
    // focus.
    m_saveButton->setAutoDefault(false);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    buttonRow->addWidget(m_saveButton);
    auto* close = new QPushButton(tr("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    buttonRow->addWidget(close);
    ui->verticalLayout->addLayout(buttonRow);
    connect(m_saveButton, &QPushButton::clicked, this, &RigestersMapWindow::chooseCsvFile);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Rows must go in before fitSize, which reads row counts and column needs to size the window
    // and hide groups.
    addChannels();
    fitSize();
    AppSettings::rememberGeometry(this, QStringLiteral("registerMap"));
    Dialog::addHelpKey(this, QStringLiteral("The register map"));
}

RigestersMapWindow::~RigestersMapWindow()
{
    delete ui;
}

RegisterTabWidget* RigestersMapWindow::addGroup(const QString& title)
{
    auto* group = new RegisterTabWidget(title);
    m_groupLayout->addWidget(group);
    m_groups.append(group);
    return group;
}

void RigestersMapWindow::addChannels()
{
    // A null module leaves every group empty, so fitSize hides all of them along with the save
    // button.
    if (!m_module)
        return;
    for (Submodule* submodule : m_module->submodules()) {
        const QString slot = slotLetter(submodule->value(QStringLiteral("Слот субмодуля")).toInt());
        const QString board =
            typeSubmoduleName(submodule->value(QStringLiteral("Тип субмодуля")).toInt());
        for (Channel* channel : submodule->channels()) {
            // The kind decides both the group and the shift in the channel number. For example, an
            // analog output with stored number 0 is shown as channel 3 (0 + 1 + 2), and an analog
            // input with 0 is shown as channel 1.
            const int kind = channel->value(QStringLiteral("Тип канала")).toInt();
            // Outputs of the combined board count on after its two inputs.
            const int number = channel->value(QStringLiteral("Номер канала")).toInt() + 1 +
                               (kind == ChannelAO ? 2 : 0);
            // The address, register table and format all come from this one property; without it
            // the channel is skipped before any group is chosen.
            const Property* live = channel->property(liveValueName);
            if (!live)
                continue;
            RegisterTabWidget* group = nullptr;
            switch (kind) {
            case ChannelDI:
                group = m_discreteInputs;
                break;
            case ChannelDO:
                group = m_discreteOutputs;
                break;
            case ChannelAI:
                group = m_analogInputs;
                break;
            case ChannelAO:
                group = m_analogOutputs;
                break;
            case ChannelRTD:
                group = m_temperatureInputs;
                break;
            case ChannelCounter:
                group = m_counters;
                break;
            case ChannelPWM:
                group = m_pwmFrequencies;
                break;
            default:
                // An unknown kind is only logged; that channel adds no row anywhere.
                qCDebug(lcUi) << "Register map: channel kind" << kind << "has no group";
                continue;
            }
            // The first arg fills %1 and %2 with the slot and the board, and the second fills %3
            // with the one-based number.
            group->addRegister(tr("Слот %1: субмодуль %2, канал %3").arg(slot, board).arg(number),
                               live->address(), registerTableNumber(live->registerType()),
                               live->type());
        }
    }
}

void RigestersMapWindow::fitSize()
{
    // One set of column widths for all groups, wide enough for the longest description.
    QVector<int> widths = m_groups.first()->neededColumnWidths();
    // Empty groups are skipped so their header text does not widen every column, but the first
    // group's own needs seed the starting widths even when it is empty.
    for (RegisterTabWidget* group : qAsConst(m_groups)) {
        if (group->rowCount() == 0)
            continue;
        const QVector<int> needed = group->neededColumnWidths();
        for (int column = 0; column < widths.size(); ++column)
            widths[column] = qMax(widths.at(column), needed.at(column));
    }
    // Giving every group the same widths keeps the columns aligned down the scroll area.
    for (RegisterTabWidget* group : qAsConst(m_groups))
        group->setColumnWidths(widths);
    // All tables now share their widths, so the first table stands for all of them. For example, a
    // 500-pixel table gives max(470, 500 + 78) = 578.
    const int width = qMax(windowWidth, m_groups.first()->table()->width() + besideTable);

    int h = baseHeight;
    int rows = 0;
    // Each visible group adds its minimum height plus one layout spacing; a group without rows is
    // hidden and adds nothing.
    for (RegisterTabWidget* group : qAsConst(m_groups)) {
        if (group->rowCount() > 0) {
            h += ui->verticalLayout->spacing() + group->minimumHeight();
            rows += group->rowCount();
        } else {
            group->hide();
        }
    }
    // Nothing to export from an empty map; otherwise the button takes its own line.
    if (rows == 0)
        m_saveButton->hide();
    else
        h += m_saveButton->sizeHint().height() + ui->verticalLayout->spacing();
    // Nor taller than the screen: the lower edge with the button would be out of reach.
    int limit = maxHeight;
    // Only when a screen is known does its free height, less the title bar, lower the 800 cap.
    if (const QScreen* current = screen())
        limit = qMin(limit, current->availableGeometry().height() - titleBarAllowance);
    // The size is fixed, so the user cannot resize the window; the scroll area takes whatever is
    // over the limit.
    setFixedSize(width, qMin(h, limit));
}

QByteArray RigestersMapWindow::csv() const
{
    QString text =
        CsvText::line({tr("Группа"), tr("Функция"), tr("Регистр"), tr("Описание"), tr("Формат")});
    // Hidden groups have no rows and contribute nothing; the header line is written even for an
    // empty map.
    for (const RegisterTabWidget* group : m_groups) {
        const QTableWidget* table = group->table();
        for (int row = 0; row < group->rowCount(); ++row) {
            QStringList fields{group->title()};
            // Only the first four table columns are read, matching the header fields after the
            // group title. An absent cell becomes an empty field, so every row keeps five fields.
            for (int column = 0; column < 4; ++column) {
                const QTableWidgetItem* item = table->item(row, column);
                fields << (item ? item->text() : QString());
            }
            text += CsvText::line(fields);
        }
    }
    return CsvText::bytes(text);
}

bool RigestersMapWindow::saveCsv(const QString& path)
{
    QString error;
    // csv() is rebuilt on each save from what the tables hold at that moment.
    const bool ok = CsvText::save(csv(), path, &error);
    if (!ok) {
        qCDebug(lcUi) << "Register map not saved to" << path << error;
        // The path is shown with the platform's separators, and error carries whatever
        // CsvText::save reported.
        QMessageBox::warning(this, tr("Внимание"),
                             tr("Не удалось сохранить карту регистров в файл %1: %2")
                                 .arg(QDir::toNativeSeparators(path), error));
    }
    return ok;
}

void RigestersMapWindow::chooseCsvFile()
{
    const QString path = FileDialogs::saveFile(
        this, QStringLiteral("registerMap"), tr("Сохранить карту регистров"),
        tr("карта_регистров.csv"), tr("Файлы CSV (*.csv)"), QStringLiteral("csv"));
    // An empty path writes nothing.
    if (!path.isEmpty())
        saveCsv(path);
}
