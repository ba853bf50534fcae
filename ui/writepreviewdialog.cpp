/*
 * Builds the confirmation shown before a write. The constructor gets a write plan from the
 * sequencer, and rowsOf turns it into one row per parameter by comparing the tables the sequencer
 * holds with the packed tables. The dialog then lays out a module line, the rows table, a summary
 * and a checkbox. The checkbox mirrors the remembered preview setting, and only accept writes that
 * setting back. Static helpers give the row colour, the unknown-value text and access to the
 * setting, so callers can use them without a dialog.
 */
#include "ui/writepreviewdialog.h"

#include "config/configdiff.h"
#include "model/enums.h"
#include "ui/appsettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// One string per parameter identity, so differences from separate comparisons can be matched; the
// newlines keep slot, channel and name from running into each other.
QString rowKey(const ConfigDiff::Difference& d)
{
    return d.slot + QLatin1Char('\n') + d.channel + QLatin1Char('\n') + d.name;
}

// An RTU master is named by port and speed; any other client is read as TCP by host and port, and
// a null one as no link.
QString linkText(const QModbusClient* client)
{
    if (const auto* rtu = qobject_cast<const QModbusRtuSerialMaster*>(client)) {
        return QStringLiteral("RTU %1, %2 бит/с")
            .arg(rtu->connectionParameter(QModbusDevice::SerialPortNameParameter).toString())
            .arg(rtu->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt());
    }
    if (client) {
        return QStringLiteral("TCP %1:%2")
            .arg(client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString())
            .arg(client->connectionParameter(QModbusDevice::NetworkPortParameter).toInt());
    }
    return QStringLiteral("нет связи");
}

// Below a second the text is in milliseconds and never below 1, so 0 shows as 1 мс; otherwise it
// is in tenths of a second with a decimal comma, so 2500 gives около 2,5 с.
QString durationText(int ms)
{
    if (ms < 1000)
        return QStringLiteral("около %1 мс").arg(qMax(ms, 1));
    return QStringLiteral("около %1 с").arg(QString::number(ms / 1000.0, 'f', 1).replace('.', ','));
}

} // namespace

// Runs three comparisons against packed: guessed decides which rows appear, known holds what the
// module is known to show, and sameLink marks the rows that come from the address and port words
// alone.
QVector<WritePreviewDialog::Row> WritePreviewDialog::rowsOf(const Sequencer& sequencer,
                                                            const ModuleTables& packed,
                                                            const Sequencer::WritePlan& plan)
{
    const ModuleTables held = sequencer.tables();
    // A register whose content is not known is given a word unlike the one to write, so the
    // comparison names every parameter it holds.
    ModuleTables guessed = held;
    for (const Request& w : plan.writes) {
        if (sequencer.isKnown(w.type, w.unit.startAddress()))
            continue;
        const int target = Sequencer::registerValue(packed, w);
        // A coil gets the opposite state and a word gets its bitwise complement, so a target of 5
        // becomes 0xFFFA and differs in every bit.
        const bool coil = w.unit.registerType() == QModbusDataUnit::Coils;
        guessed = Sequencer::withRegister(guessed, w,
                                          coil ? quint16(target == 1 ? 0 : 1) : quint16(~target));
    }
    // With the module's address and port words as they will be, their rows drop out.
    QVector<quint16> block = held.moduleTable();
    const QVector<quint16> newBlock = packed.moduleTable();
    // A word is copied only where both blocks are long enough; otherwise it keeps the held value.
    for (int word : {int(ModuleTables::WordAddress), int(ModuleTables::WordPort)}) {
        if (word < block.size() && word < newBlock.size())
            block[word] = newBlock.at(word);
    }
    ModuleTables sameLink = held;
    sameLink.setModuleTable(block);

    QHash<QString, QString> known;
    for (const ConfigDiff::Difference& d : ConfigDiff::compare(held, packed))
        known.insert(rowKey(d), d.first);
    QSet<QString> staying;
    for (const ConfigDiff::Difference& d : ConfigDiff::compare(sameLink, packed))
        staying.insert(rowKey(d));

    QVector<Row> rows;
    for (const ConfigDiff::Difference& d : ConfigDiff::compare(guessed, packed)) {
        const QString key = rowKey(d);
        // Not among the known differences: the module holds the value to write, if its register
        // held what the tables say, which is not known.
        const auto k = known.constFind(key);
        // A value counts as unknown when the held tables show no difference here, so only the
        // substituted word made one, or when the held tables' text differs from the guessed text.
        const bool unknown = k == known.constEnd() || *k != d.first;
        // link is set only for a known difference that disappears once the address and port words
        // take their new values.
        rows.append({d.slot, d.channel, d.name, unknown ? unknownText() : d.first, d.second,
                     k != known.constEnd() && !staying.contains(key)});
    }
    return rows;
}

WritePreviewDialog::WritePreviewDialog(const Sequencer& sequencer, const ModuleTables& packed,
                                       bool editedOnly, QWidget* parent)
    : QDialog(parent), m_plan(sequencer.planWrite(packed, editedOnly))
{
    m_rows = rowsOf(sequencer, packed, m_plan);
    setWindowTitle(editedOnly ? tr("Записать измененные параметры") : tr("Записать параметры"));
    auto* layout = new QVBoxLayout(this);

    const QVector<quint16> block = sequencer.tables().moduleTable();
    auto* module = new QLabel(this);
    module->setObjectName(QStringLiteral("module"));
    // A short or empty block gives 0 for both type and version; the version word is read in
    // tenths, so 23 shows as 2.3.
    module->setText(tr("Модуль: адрес %1, %2, версия ПО %3; связь: %4")
                        .arg(sequencer.serverAddress())
                        .arg(typeModuleName(block.value(ModuleTables::WordType)))
                        .arg(QString::number(block.value(ModuleTables::WordVersion) / 10.0, 'f', 1))
                        .arg(linkText(sequencer.client())));
    layout->addWidget(module);

    auto* table = new QTableWidget(m_rows.size(), 5, this);
    table->setObjectName(QStringLiteral("rows"));
    table->setHorizontalHeaderLabels(
        {tr("Плата"), tr("Канал"), tr("Параметр"), tr("В модуле"), tr("Будет записано")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int r = 0; r < m_rows.size(); ++r) {
        const Row& row = m_rows.at(r);
        const QStringList cells{row.slot, row.channel, row.name, row.held, row.target};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells.at(c));
            // Every cell of a link row is coloured and carries the warning, so the row stands out
            // whichever column is read.
            if (row.link) {
                item->setBackground(warningColor());
                item->setToolTip(tr("Адрес или настройки порта модуля: после записи модуль "
                                    "отвечает по-новому, связь нужно установить заново"));
            }
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);

    auto* summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("summary"));
    QString text = tr("Изменяемых параметров: %1. Регистров к записи: %2, время записи %3.")
                       .arg(m_rows.size())
                       .arg(m_plan.writes.size())
                       .arg(durationText(m_plan.estimateMs));
    // A full write also rewrites unchanged parameters, which the rows do not list.
    if (!editedOnly)
        text += tr(" Остальные параметры записываются с теми же значениями.");
    summary->setText(text);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    // On a write of everything too, which always shows it: the way to switch it back on.
    m_previewChanged =
        new QCheckBox(tr("Показывать этот перечень перед записью измененных параметров"), this);
    m_previewChanged->setObjectName(QStringLiteral("previewChanged"));
    // The checkbox starts from the remembered setting; accept stores it only if the user changed
    // it.
    m_previewChanged->setChecked(previewsChangedWrites());
    layout->addWidget(m_previewChanged);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Записать"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(760, 420);
}

void WritePreviewDialog::accept()
{
    // Only a write that goes ahead changes the choice: Cancel leaves it as it was.
    if (m_previewChanged->isChecked() != previewsChangedWrites())
        setPreviewsChangedWrites(m_previewChanged->isChecked());
    QDialog::accept();
}

QColor WritePreviewDialog::warningColor()
{
    return QColor(255, 200, 120);
}

QString WritePreviewDialog::unknownText()
{
    return QStringLiteral("не известно");
}

bool WritePreviewDialog::previewsChangedWrites()
{
    // Each call goes through a new AppSettings object; the dialog keeps no copy of the value.
    return AppSettings().previewsChangedWrites();
}

void WritePreviewDialog::setPreviewsChangedWrites(bool on)
{
    AppSettings().setPreviewsChangedWrites(on);
}
