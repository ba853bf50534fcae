/*
 * Compares the configuration of one module view, the left side, with a right-hand source picked in
 * a combo: a file, another offered view, or tables read from the module. compareChosen acts on the
 * picked entry. For the module it emits moduleReadWanted and waits for compareWithModule or
 * moduleReadFailed. Each source path records its source and title and calls refresh, which
 * rebuilds the CompareModel and the status line. The take buttons copy the selected differing
 * values into the other side's view through applyEdits, then refresh.
 */
#include "ui/comparedialog.h"

#include "config/configdiff.h"
#include "config/configfile.h"
#include "model/module.h"
#include "model/property.h"
#include "ui/comparemodel.h"
#include "ui/filedialogs.h"
#include "ui/moduleview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// Both markers are negative, while offered views carry their non-negative index into m_offered as
// combo data, so the kinds of entry never collide.
const int fileEntry = -1;
const int moduleEntry = -2;
} // namespace

CompareDialog::CompareDialog(ModuleView* view, QWidget* parent)
    : QDialog(parent), m_view(view), m_model(new CompareModel(this))
{
    setWindowTitle(tr("Сравнение конфигураций"));
    // The left title is the title of the view's MDI subwindow, with a fallback when it has none.
    if (auto* sub = view ? qobject_cast<QMdiSubWindow*>(view->parentWidget()) : nullptr)
        m_leftTitle = sub->windowTitle();
    if (m_leftTitle.isEmpty())
        m_leftTitle = tr("Окно");
    resize(900, 600);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Сравнить с:"), this));
    m_sources = new QComboBox(this);
    m_sources->addItem(tr("Файл…"), fileEntry);
    top->addWidget(m_sources, 1);
    m_compare = new QPushButton(tr("Сравнить"), this);
    top->addWidget(m_compare);
    m_onlyDifferences = new QCheckBox(tr("Только различия"), this);
    // The checkbox starts from the model's current filter.
    m_onlyDifferences->setChecked(m_model->onlyDifferences());
    top->addWidget(m_onlyDifferences);
    layout->addLayout(top);

    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* buttons = new QDialogButtonBox(this);
    m_takeRight = buttons->addButton(tr("Взять справа"), QDialogButtonBox::ActionRole);
    m_takeLeft = buttons->addButton(tr("Взять слева"), QDialogButtonBox::ActionRole);
    buttons->addButton(tr("Закрыть"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(m_compare, &QPushButton::clicked, this, &CompareDialog::compareChosen);
    connect(m_onlyDifferences, &QCheckBox::toggled, this, [this](bool only) {
        m_model->setOnlyDifferences(only);
        updateButtons();
    });
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { showRow(index.row()); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CompareDialog::updateButtons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CompareDialog::updateButtons);
    connect(m_takeRight, &QPushButton::clicked, this, &CompareDialog::takeRight);
    connect(m_takeLeft, &QPushButton::clicked, this, &CompareDialog::takeLeft);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Starts with both take buttons disabled, since nothing is selected yet.
    updateButtons();
}

CompareDialog::~CompareDialog() = default;

void CompareDialog::addView(ModuleView* view, const QString& title)
{
    // Neither a null view nor the compared view itself is offered.
    if (!view || view == m_view)
        return;
    // The combo data is the view's index in m_offered, taken before the append, so the first
    // offered view gets 0.
    m_sources->addItem(title, m_offered.size());
    m_offered.append(view);
}

void CompareDialog::setModuleAvailable(bool available)
{
    const int at = m_sources->findData(moduleEntry);
    if (available && at < 0)
        m_sources->insertItem(0, tr("Модуль (прочитать заново)"), moduleEntry);
    else if (!available && at >= 0)
        m_sources->removeItem(at);
    // Selects the first entry, which is the module entry whenever it is present, because it is
    // always inserted at 0.
    m_sources->setCurrentIndex(0);
}

QString CompareDialog::statusText() const
{
    return m_status->text();
}

void CompareDialog::setStatus(const QString& text)
{
    m_status->setText(text);
}

void CompareDialog::compareChosen()
{
    const int entry = m_sources->currentData().toInt();
    if (entry == moduleEntry) {
        setStatus(tr("Чтение модуля…"));
        // The button stays disabled until compareWithModule or moduleReadFailed enables it again.
        m_compare->setEnabled(false);
        emit moduleReadWanted();
    } else if (entry == fileEntry) {
        const QString path = FileDialogs::openFile(this, QStringLiteral("open"),
                                                   tr("Файл для сравнения"), tr("lrcf (*.lrcf)"));
        // A cancelled dialog returns an empty path and changes nothing.
        if (!path.isEmpty())
            compareWithFile(path);
    } else {
        // An index out of range gives null, which compareWithView reports as a closed window.
        compareWithView(m_offered.value(entry));
    }
}

bool CompareDialog::compareWithFile(const QString& path)
{
    QString error;
    std::unique_ptr<Module> file(ConfigFile::load(path, &error));
    // A failed load keeps the previous comparison and shows only the error.
    if (!file) {
        setStatus(error);
        return false;
    }
    // The file replaces the previous right side only after it loads.
    m_file = std::move(file);
    m_other.clear();
    m_source = FileSource;
    m_rightTitle = QFileInfo(path).fileName();
    refresh();
    return true;
}

bool CompareDialog::compareWithView(ModuleView* other)
{
    if (!other || !other->module() || other == m_view) {
        setStatus(tr("Окно для сравнения закрыто"));
        return false;
    }
    m_other = other;
    m_file.reset();
    m_source = ViewSource;
    const int offered = m_offered.indexOf(other);
    // Uses the combo text the view was offered with as the right title.
    m_rightTitle =
        offered >= 0 ? m_sources->itemText(m_sources->findData(offered)) : tr("другое окно");
    refresh();
    return true;
}

void CompareDialog::compareWithModule(const ModuleTables& tables)
{
    m_compare->setEnabled(true);
    m_moduleTables = tables;
    m_other.clear();
    m_file.reset();
    m_source = ModuleSource;
    m_rightTitle = tr("Модуль");
    refresh();
}

void CompareDialog::moduleReadFailed(const QString& text)
{
    m_compare->setEnabled(true);
    setStatus(tr("Модуль не прочитан: %1").arg(text));
}

void CompareDialog::refresh()
{
    Module* left = m_view ? m_view->module() : nullptr;
    if (!left) {
        m_model->clear();
        setStatus(tr("Окно конфигурации закрыто"));
        return;
    }
    switch (m_source) {
    case FileSource:
        // A file has no editable properties on the right, so its target is null.
        m_model->compare(ConfigDiff::tablesOf(left), ConfigDiff::tablesOf(m_file.get()), left,
                         nullptr);
        break;
    case ViewSource:
        if (!m_other || !m_other->module()) {
            m_model->clear();
            setStatus(tr("Окно для сравнения закрыто"));
            return;
        }
        m_model->compare(ConfigDiff::tablesOf(left), ConfigDiff::tablesOf(m_other->module()), left,
                         m_other->module());
        break;
    case ModuleSource: {
        // As a write would put the view into the module: over what the module holds, when the
        // boards are the same.
        const auto module = ConfigDiff::moduleOf(m_moduleTables);
        // verify returning no text means the boards match. The left view is then laid over the
        // module's tables, so only what a write would change shows as a difference.
        const bool sameBoards = ConfigFile::verify(module.get(), left).isEmpty();
        m_model->compare(sameBoards ? left->writeToTables(m_moduleTables)
                                    : ConfigDiff::tablesOf(left),
                         m_moduleTables, left, nullptr);
        break;
    }
    case NoSource:
        return;
    }
    m_model->setHeaders(m_leftTitle, m_rightTitle);
    m_table->resizeColumnsToContents();
    const int differences = m_model->differenceCount();
    QString status = differences == 0
                         ? tr("Различий нет")
                         : tr("Различий: %1 из %2").arg(differences).arg(m_model->totalCount());
    // What the file held that the program could not take as it was.
    if (m_source == FileSource && !m_file->warnings().isEmpty())
        status += QLatin1Char('\n') + m_file->warnings().join(QLatin1Char('\n'));
    setStatus(status);
}

void CompareDialog::updateButtons()
{
    const bool selected = m_table->selectionModel()->hasSelection();
    // Taking from the right edits the left view. Taking from the left needs a live right view,
    // because the file and module sides cannot be edited.
    m_takeRight->setEnabled(selected && m_view);
    m_takeLeft->setEnabled(selected && m_source == ViewSource && m_other);
}

void CompareDialog::takeRight()
{
    take(CompareModel::Right);
}

void CompareDialog::takeLeft()
{
    take(CompareModel::Left);
}

void CompareDialog::take(int from)
{
    // from is the side whose values are copied, and side is the one that receives them.
    const auto source = CompareModel::Side(from);
    const auto side = source == CompareModel::Right ? CompareModel::Left : CompareModel::Right;
    ModuleView* view = side == CompareModel::Left ? m_view.data() : m_other.data();
    if (!view) {
        // refresh reports which window was closed.
        refresh(); // says which window went
        return;
    }
    QList<ModuleView::Edit> edits;
    QStringList refused;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows) {
        const ConfigDiff::Row row = m_model->row(index.row());
        // Rows that are equal are skipped without a note.
        if (!row.differs)
            continue;
        Property* property = m_model->target(index.row(), side);
        const QVariant value = m_model->value(index.row(), source);
        // Rows that cannot be set are collected by name for the status line.
        if (!property || !value.isValid() || !view->isEditable(property)) {
            refused << row.difference().name;
            continue;
        }
        edits.append({property, value});
    }
    // All accepted edits go to the view in one call, under the button's caption.
    view->applyEdits(source == CompareModel::Right ? tr("Взять справа") : tr("Взять слева"), edits);
    // refresh rewrites the status, so the refused names are appended after it.
    refresh();
    if (!refused.isEmpty()) {
        refused.removeDuplicates();
        setStatus(
            statusText() + QLatin1Char('\n') +
            tr("Не взяты (нет в дереве для правки): %1").arg(refused.join(QStringLiteral(", "))));
    }
}

void CompareDialog::showRow(int row)
{
    ModuleView* view = m_view;
    // Prefers the left view's property, and falls back to the right view when the left side has
    // none.
    Property* property = m_model->target(row, CompareModel::Left);
    if (!property && m_other) {
        view = m_other;
        property = m_model->target(row, CompareModel::Right);
    }
    if (!view || !property)
        return;
    // Brings the view's subwindow to the front before showing the property.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget())) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    }
    view->showProperty(property);
}
