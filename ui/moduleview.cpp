/*
 * Shows one Module as an editable property tree. The build methods turn module, submodule and
 * channel parameters into browser items, and link each item to its model Property. An edit from
 * the manager goes through writeEdit and storeValue into the model, and is pushed as an
 * EditCommand on the view's own QUndoStack. Undo and redo come back through restoreState, which
 * finds parameters again by slot, channel and name. m_restoring stops values shown by the view
 * from counting as new edits. The tree must be cleared before a board or the module is deleted,
 * because its items point at their parameters.
 */
#include "ui/moduleview.h"

#include "ui_moduleview.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "model/valueconversion.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/browserpropertymanager.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/positionsubmoduledialog.h"
#include "ui/uilog.h"

#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegExp>
#include <QTimer>
#include <QTreeView>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <iterator>

namespace {
// These names are matched against Property::name() when the tree is built, when a value is stored
// and when a title is made, so they must equal the model's parameter names exactly.
const QString speedName = QStringLiteral("Скорость, бит/с");
const QString parityName = QStringLiteral("Четность, стоп-биты");
const QString slotName = QStringLiteral("Слот субмодуля");
const QString addressName = QStringLiteral("Адрес MODBUS");

// The addresses a module search probes (see ModuleSearch).
const int firstSearchAddress = 1;
// addressWarning flags any "Адрес MODBUS" outside firstSearchAddress…lastSearchAddress.
const int lastSearchAddress = 247;

// Error-flag bits that have an item, in tree order.
const int errorFlagBits[] = {ErrorExternalLock, ErrorRequestTimeout, ErrorWatchdogReset,
                             ErrorEepromRestored, ErrorEepromLost};

// A dotted address and the two register words it is stored in.
struct AddressPair
{
    // The parameter name the tree shows, in dotted form.
    QString text;
    // Holds the first two octets: high byte, then low byte.
    QString high;
    // Holds the last two octets, packed the same way.
    QString low;
};
// addressPair searches this table by parameter name.
const AddressPair addressPairs[] = {
    {QStringLiteral("IP-адрес"), QStringLiteral("IP-1"), QStringLiteral("IP-2")},
    {QStringLiteral("Маска сети"), QStringLiteral("MASK-1"), QStringLiteral("MASK-2")},
    {QStringLiteral("Адрес шлюза"), QStringLiteral("GATE-1"), QStringLiteral("GATE-2")},
};

// Returns a pointer into the static table, so it stays valid. Null means the name is not one of
// the dotted addresses; buildModuleTree and storeValue both branch on that.
const AddressPair* addressPair(const QString& name)
{
    for (const AddressPair& pair : addressPairs) {
        if (pair.text == name)
            return &pair;
    }
    return nullptr;
}

QRegExp dottedAddressPattern()
{
    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString dot = QStringLiteral("\\.");
    return QRegExp(QStringLiteral("^") + octet + dot + octet + dot + octet + dot + octet +
                       QStringLiteral("$"),
                   Qt::CaseSensitive, QRegExp::RegExp);
}

// The code an enumeration parameter holds, read as the model reads it when it writes the
// registers; -1 for none.
int enumCode(const QVariant& value)
{
    // Gives -1 when there is no code or it does not fit an int. codes.indexOf then finds no entry
    // for it.
    const auto code = ValueConversion::toCode(value);
    return code && *code >= 0 && *code <= INT_MAX ? int(*code) : -1;
}

// What the item of "Адрес MODBUS" tells about an address no search would find.
QString addressWarning(int address)
{
    // An address from 1 to 247 gives an empty string. Setting that as the "warning" attribute
    // clears an earlier warning. Addresses 0 or 248 give the text.
    if (address >= firstSearchAddress && address <= lastSearchAddress)
        return QString();
    return QStringLiteral("Адрес %1: модуль с этим адресом не будет найден поиском (%2…%3)")
        .arg(address)
        .arg(firstSearchAddress)
        .arg(lastSearchAddress);
}

// List positions follow the codes in ascending order, so gaps in a list (codes 20 and 21 after
// 8 on a TMP4 board) map like any other entry.
int codeAt(const Property* property, int position)
{
    // Suppose the codes are 0…8, 20 and 21: position 9 gives 20 and position 10 gives 21. A
    // position past the list, such as 11, comes back unchanged.
    const QList<int> codes = property->enumNames().keys();
    return codes.value(position, position);
}

} // namespace

// Whether the view deletes the module later depends only on the ModuleNotOwned bit in
// connectionFlags.
ModuleView::ModuleView(int connectionFlags, Module* module, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::ModuleView), connectionFlags(connectionFlags)
{
    setUp();
    setModule(module);
}

// The module's type comes from the WordType word of the module table, then readFromTables fills in
// its values. The tables are also kept in the member.
ModuleView::ModuleView(int connectionFlags, ModuleTables tables, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::ModuleView), connectionFlags(connectionFlags), tables(tables)
{
    setUp();
    auto* module = new Module(tables.moduleTable().value(ModuleTables::WordType), nullptr);
    module->readFromTables(tables);
    setModule(module);
}

// A new module of the given type with its own default values.
ModuleView::ModuleView(int connectionFlags, int moduleType, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::ModuleView), connectionFlags(connectionFlags)
{
    setUp();
    setModule(new Module(moduleType, nullptr));
}

ModuleView::~ModuleView()
{
    // Its commands reach into the module, which goes below.
    delete m_undoStack;
    // Nulled so that nothing running during the rest of the teardown reaches a deleted stack.
    m_undoStack = nullptr;
    // Nothing may reach the main window from a view that is going away.
    browser->disconnect(this);
    browser->treeView()->disconnect(this);
    browser->treeView()->viewport()->removeEventFilter(this);
    manager->disconnect(this);
    // Runs before the module is deleted, because the items and the auxiliary parameters refer to
    // the module's nodes.
    clearTree();
    // The progress dialog is created without a parent, so the view deletes it itself.
    delete progressDialog;
    // A module the view does not own is left to its owner.
    if (!(connectionFlags & ModuleNotOwned))
        delete m_module;
    delete ui;
}

void ModuleView::setUp()
{
    // setupUi must come first: the browser is laid into ui->frame below.
    ui->setupUi(this);
    // Closing the sub-window deletes the view, which runs the destructor above.
    setAttribute(Qt::WA_DeleteOnClose);
    m_undoStack = new QUndoStack(this);

    // The manager creates and owns every item. Its valueChanged is the single route from an editor
    // to the model.
    manager = new BrowserPropertyManager(this);
    connect(manager, &BrowserPropertyManager::valueChanged, this, &ModuleView::valueChanged);
    // Choosing the entry that is shown is an edit too (the user confirms what is shown). A
    // number or text item holds the model's own value, so the same value again changes nothing.
    connect(manager, &BrowserPropertyManager::valueConfirmed, this,
            [this](BrowserProperty* item, const QVariant& value) {
                if (item->kind() == BrowserProperty::Enum)
                    valueChanged(item, value);
            });

    // The browser gets the same link flags as the view.
    browser = new TreePropertyBrowser(connectionFlags, this);
    connect(browser, &TreePropertyBrowser::getInfoProperty, this, &ModuleView::getInfoProperty);
    browser->setFont(QFont(QStringLiteral("MS Shell Dlg 2"), 12));
    browser->setHeaderVisible(false);
    connect(browser, &TreePropertyBrowser::removeSubmodule, this, &ModuleView::removeSubmodule);
    // A value an editor refused is reported by refuseValue, in the pane and in a box.
    connect(browser, &PropertyBrowser::valueRefused, this, &ModuleView::refuseValue);
    // The names column is fitted to what is shown (see fitNameColumn); the values take the rest.
    QTreeView* tree = browser->treeView();
    tree->header()->setStretchLastSection(true);
    tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    // Only resizes of the viewport matter here; see eventFilter.
    tree->viewport()->installEventFilter(this);
    connect(tree, &QTreeView::expanded, this, &ModuleView::scheduleFit);
    connect(tree, &QTreeView::collapsed, this, &ModuleView::scheduleFit);

    ui->frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The browser fills the frame with no margin or spacing.
    auto* layout = new QHBoxLayout(ui->frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
}

void ModuleView::setModule(Module* module)
{
    // A different module replaces the current one. The old module is deleted only when the view
    // owns it, and the tree is cleared first because its items point into that module.
    if (module != m_module && m_module && !(connectionFlags & ModuleNotOwned)) {
        clearTree();
        delete m_module;
    }
    // Unknown codes, load marks and undo history all refer to the old module's parameters, so they
    // go with it. Passing the same module again keeps them and only rebuilds.
    if (module != m_module) {
        m_unknownCodes.clear();
        m_marks.clear();
        m_undoStack->clear();
    }
    m_module = module;
    rebuild();
    if (!m_module)
        return;
    // m_unkept only ever turns on here. enableSave is emitted only when m_modified actually flips.
    const bool changed = m_module->isChanged();
    m_unkept = m_unkept || changed;
    if (changed != m_modified) {
        m_modified = changed;
        emit enableSave(changed);
    }
}

void ModuleView::rebuild()
{
    // Every rebuild starts from an empty tree, including the auxiliary parameters.
    clearTree();
    if (!m_module)
        return;
    // buildModuleTree returns the top group; addProperty turns it and its sub-properties into
    // browser items.
    BrowserItem* top = browser->addProperty(buildModuleTree());
    browser->setTopItem(top);
    browser->colorize(top);
    browser->collapseBelow(top);
    spanGroups(top);
    fitNameColumn();
}

// The recursion stops at the first item that is not a group, so value items and their children are
// never visited.
void ModuleView::spanGroups(BrowserItem* item)
{
    // A group has no value: its title may use the whole row.
    if (item->property()->kind() != BrowserProperty::Group)
        return;
    QTreeView* tree = browser->treeView();
    const QModelIndex index = static_cast<BrowserModel*>(tree->model())->indexOf(item);
    tree->setFirstColumnSpanned(index.row(), index.parent(), true);
    for (BrowserItem* child : item->children())
        spanGroups(child);
}

void ModuleView::fitNameColumn()
{
    // Names as wide as they need while the values still fit; when both cannot, the names get
    // no more than half, so neither a long name nor a long value hides the other. (QTreeView
    // makes sizeHintForColumn protected; QAbstractItemView has it public.)
    QTreeView* tree = browser->treeView();
    // Example: viewport 600, names 250 and values 400. The cap is qMax(200, 300) = 300, so the
    // names get 250. With names and values both 400, the names get 300.
    const int available = tree->viewport()->width();
    const int names = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
    const int values = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(1);
    // Before the first layout the viewport can be 0 wide. Fitting then is skipped and left to the
    // resize that follows.
    if (available <= 0 || names <= 0)
        return;
    tree->setColumnWidth(0, qMin(names, qMax(available - values, available / 2)));
}

void ModuleView::scheduleFit()
{
    // Measuring walks every shown row: once after a burst of expanding or collapsing is enough.
    if (m_fitPending)
        return;
    m_fitPending = true;
    // A zero timeout runs after the pending events, so a whole burst of expand and collapse
    // signals ends in one measurement.
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        fitNameColumn();
    });
}

bool ModuleView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the viewport's resize matters. The event is still passed on, never consumed.
    if (event->type() == QEvent::Resize && watched == browser->treeView()->viewport())
        scheduleFit();
    return QMainWindow::eventFilter(watched, event);
}

void ModuleView::clearTree()
{
    // Items first: the browser drops its links to them; then the parameters only they used.
    browser->setTopItem(nullptr);
    // browser->clear() drops the items before manager->clear() deletes the BrowserProperty objects
    // they show.
    browser->clear();
    manager->clear();
    // The auxiliary parameters belong to the view and are referred to only by items that are gone
    // by now.
    qDeleteAll(m_auxiliary);
    m_auxiliary.clear();
}

BrowserProperty* ModuleView::buildModuleTree()
{
    // The layout is Модуль → Параметры модуля → Параметры связи, then one group per submodule
    // under Модуль.
    BrowserProperty* top = addGroup(tr("Модуль"));
    BrowserProperty* parameters = addGroup(tr("Параметры модуля"));
    BrowserProperty* communication = addGroup(tr("Параметры связи"));
    top->addSubProperty(parameters);

    // TCP hides speed and parity, and a serial link hides the dotted addresses. With neither flag
    // set, both kinds are shown.
    const bool serial = connectionFlags & SerialLink;
    const bool tcp = connectionFlags & TcpLink;
    // Each known name picks its own kind of editor. A parameter whose name matches no branch gets
    // no item and stays out of the tree.
    for (Property* p : m_module->properties()) {
        const QString name = p->name();
        BrowserProperty* item = nullptr;
        // Unless a branch says otherwise, an item goes to the communication group.
        BrowserProperty* group = communication;
        if (name == QStringLiteral("Тип модуля")) {
            // Read-only: the type is shown by its name, not its number.
            item = addText(name, typeModuleName(p->value().toInt()));
            group = parameters;
        } else if (name == QStringLiteral("Версия ПО")) {
            item = addText(name, p->value().toString());
            group = parameters;
        } else if (name == QStringLiteral("Признаки имеющихся ошибок")) {
            item = addGroup(name);
            group = parameters;
            // Each listed bit becomes a read-only "есть"/"нет" row. A set bit n reads "есть".
            const int flags = p->value().toInt();
            for (int bit : errorFlagBits) {
                const QString label = errorFlagName(bit);
                BrowserProperty* flag = addText(label, (flags >> bit) & 1 ? QStringLiteral("есть")
                                                                          : QStringLiteral("нет"));
                item->addSubProperty(flag);
                // Every flag row is linked to its own auxiliary parameter on the module, so each
                // row has a linked Property like the rest of the tree.
                link(flag, addAuxiliary(label, m_module));
            }
        } else if (name == QStringLiteral("Таймаут включения блокировки, с")) {
            // The range is 0…25.5; one decimal replaces the three that addDouble sets.
            item = addDouble(name, p->value().toDouble(), 0, 25.5);
            item->setAttribute(QStringLiteral("decimals"), 1);
        } else if (name == addressName || name == QStringLiteral("Задержка ответа, мс")) {
            // One 16-bit register each: a larger number would be cut when it is written.
            item = addInt(name, p->value().toInt(), 0, 65535);
            // An address outside the searched range is flagged as soon as the tree is built, not
            // only after an edit.
            if (name == addressName)
                item->setAttribute(QStringLiteral("warning"), addressWarning(p->value().toInt()));
        } else if ((name == speedName || name == parityName) && !tcp) {
            // Speed and parity are lists; choosing an entry stores its code, and storeValue then
            // updates the module's port word.
            item = addEnum(p);
        } else if (addressPair(name) && !serial) {
            // The item takes the dotted text; storeValue splits it into the two register words.
            item = addAddress(name, p->value().toString());
        }
        if (!item)
            continue;
        // link must come after the item is placed: it applies any load mark to the item as well.
        group->addSubProperty(item);
        link(item, p);
    }
    // Added last, so the communication parameters follow the module's own parameters in the group.
    parameters->addSubProperty(communication);

    for (Submodule* submodule : m_module->submodules())
        top->addSubProperty(buildSubmoduleGroup(submodule));
    return top;
}

BrowserProperty* ModuleView::buildSubmoduleGroup(Submodule* submodule)
{
    // The title is built from the submodule's type name and slot letter, which the type and slot
    // values supply.
    const int type = submodule->value(QStringLiteral("Тип субмодуля")).toInt();
    const int slot = submodule->value(slotName).toInt();
    BrowserProperty* group =
        addGroup(tr("Субмодуль %1 (Слот %2)").arg(typeSubmoduleName(type), slotLetter(slot)));
    // The group is linked to an auxiliary parameter whose device is the board. deleteSubmodule
    // finds the board through this link, and showProperty falls back to the group for a board
    // parameter that has no item.
    link(group, addAuxiliary(QStringLiteral("Group"), submodule));
    // Children are taken in QObject order. Only Channel children get a group; any other child
    // object is skipped.
    for (QObject* child : submodule->children()) {
        if (auto* channel = qobject_cast<Channel*>(child))
            group->addSubProperty(buildChannelGroup(channel));
    }
    return group;
}

BrowserProperty* ModuleView::buildChannelGroup(Channel* channel)
{
    const int number = channel->value(QStringLiteral("Номер канала")).toInt();
    const int channelType = channel->value(QStringLiteral("Тип канала")).toInt();
    // Channel numbers are shown from 1, so channel 0 appears as "… 1".
    BrowserProperty* group =
        addGroup(QStringLiteral("%1 %2 ").arg(typeChannelName(channelType)).arg(number + 1));

    for (Property* p : channel->properties()) {
        const QString name = p->name();
        BrowserProperty* item = nullptr;
        if (name == QStringLiteral("Тип сигнала")) {
            // Only AI, AO and RTD channels show the signal type.
            if (channelType == ChannelAI || channelType == ChannelAO || channelType == ChannelRTD)
                item = addEnum(p);
        } else if (name == QStringLiteral("Нижний предел") ||
                   name == QStringLiteral("Верхний предел")) {
            // Both limits take values from -1000 to 1000 in the editor.
            item = addDouble(name, p->value().toDouble(), -1000, 1000);
        } else if (name == QStringLiteral("Множитель") || name == QStringLiteral("Формат данных") ||
                   name == QStringLiteral("Антидребезг")) {
            item = addEnum(p);
        } else if (name == QStringLiteral("Значение ШИМ")) {
            // A whole number from 0 to 100.
            item = addInt(name, p->value().toInt(), 0, 100);
        } else if (name == QStringLiteral("Блокировочное значение")) {
            // An AO channel takes a number here and a DO channel a list. Other channel types show
            // no item for it.
            if (channelType == ChannelAO)
                item = addDouble(name, p->value().toDouble(), 0, 16777215);
            else if (channelType == ChannelDO)
                item = addEnum(p);
        }
        if (!item)
            continue;
        group->addSubProperty(item);
        link(item, p);
    }
    return group;
}

BrowserProperty* ModuleView::addGroup(const QString& title)
{
    // A group has no value and is never edited; spanGroups lets its title use the whole row.
    return manager->addProperty(BrowserProperty::Group, title);
}

BrowserProperty* ModuleView::addText(const QString& name, const QString& text)
{
    // Read-only, so the user sees the text but never edits it.
    BrowserProperty* item = manager->addProperty(BrowserProperty::String, name);
    item->setAttribute(QStringLiteral("readOnly"), true);
    item->setValue(text);
    return item;
}

BrowserProperty* ModuleView::addInt(const QString& name, int value, int minimum, int maximum)
{
    // The limits are set before the value, so the editor knows the range the item should report.
    BrowserProperty* item = manager->addProperty(BrowserProperty::Int, name);
    item->setAttribute(QStringLiteral("minimum"), minimum);
    item->setAttribute(QStringLiteral("maximum"), maximum);
    // The model's value as it is, even beyond what the editor takes: the item says so.
    manager->showValue(item, value);
    if (item->value().toInt() != value)
        qCDebug(lcUi) << "Error set int property";
    return item;
}

BrowserProperty* ModuleView::addDouble(const QString& name, double value, double minimum,
                                       double maximum)
{
    BrowserProperty* item = manager->addProperty(BrowserProperty::Double, name);
    item->setAttribute(QStringLiteral("minimum"), minimum);
    item->setAttribute(QStringLiteral("maximum"), maximum);
    // Three decimals and a step of 0.1 by default; callers may override them afterwards, as the
    // lock timeout does.
    item->setAttribute(QStringLiteral("decimals"), 3);
    item->setAttribute(QStringLiteral("singleStep"), 0.1);
    manager->showValue(item, value);
    if (item->value().toDouble() != value)
        qCDebug(lcUi) << "Error set double property";
    return item;
}

BrowserProperty* ModuleView::addEnum(Property* property)
{
    // Names and codes come from the same map, so position i of the list stands for codes[i].
    QStringList names = property->enumNames().values();
    const QList<int> codes = property->enumNames().keys();
    BrowserProperty* item = manager->addProperty(BrowserProperty::Enum, property->name());

    // A code the list does not offer is shown and kept as it is, after the list: the user may
    // choose from the list, and go back to it.
    if (property->isUnknownCode())
        m_unknownCodes.insert(property, property->value());
    const QVariant unknown = m_unknownCodes.value(property);
    if (unknown.isValid())
        names << Property::unknownValueText(unknown);
    item->setAttribute(QStringLiteral("enumNames"), names);
    // Example with codes {0,1,2} and value 5, which the list lacks: names gains a fourth entry and
    // the position is 3. If the user later picks code 1, the fourth entry stays and the position
    // is 1. A code missing from both gives -1.
    const int position =
        property->isUnknownCode() ? names.size() - 1 : codes.indexOf(enumCode(property->value()));
    if (unknown.isValid())
        item->setAttribute(QStringLiteral("unknownEntry"), names.size() - 1);
    item->setValue(position);
    if (item->value().toInt() != position)
        qCDebug(lcUi) << "Error set combobox property";
    return item;
}

BrowserProperty* ModuleView::addAddress(const QString& name, const QString& text)
{
    BrowserProperty* item = manager->addProperty(BrowserProperty::String, name);
    // The pattern rejects text that is not four octets. The format text is shown to the user as
    // the expected form.
    item->setAttribute(QStringLiteral("regExp"), dottedAddressPattern());
    item->setAttribute(QStringLiteral("format"), tr("вида 192.168.1.10, числа 0…255"));
    item->setValue(text);
    if (item->value().toString() != text)
        qCDebug(lcUi) << "Error set url property()";
    return item;
}

Property* ModuleView::addAuxiliary(const QString& name, Device* device)
{
    // A placeholder parameter with the value 0. It exists only as a link target, is owned through
    // m_auxiliary, and is deleted by clearTree.
    auto* property = new Property(name, device, int(0));
    m_auxiliary.append(property);
    return property;
}

void ModuleView::link(BrowserProperty* item, Property* property)
{
    // Every item-to-parameter link goes through here, so every linked item also shows its load
    // mark.
    browser->link(item, property);
    showMark(item, property);
}

void ModuleView::showMark(BrowserProperty* item, const Property* property)
{
    // Nothing is added when there is no mark or when the item's own warning already holds it. This
    // keeps repeated calls from repeating the text.
    const QString mark = m_marks.value(property);
    const QString own = item->attribute(QStringLiteral("warning")).toString();
    if (mark.isEmpty() || own.contains(mark))
        return;
    // Joins the mark to an existing warning, such as the address one, on a new line.
    item->setAttribute(QStringLiteral("warning"),
                       own.isEmpty() ? mark : own + QLatin1Char('\n') + mark);
}

void ModuleView::markLoadWarnings()
{
    if (!m_module)
        return;
    // Only warnings whose value was refused become marks. Each text is added once per parameter,
    // on its own line.
    for (const LoadWarning& w : m_module->loadWarnings()) {
        if (!w.refused)
            continue;
        for (const Property* p : w.properties) {
            QString& mark = m_marks[p];
            if (!mark.contains(w.text))
                mark += (mark.isEmpty() ? QString() : QStringLiteral("\n")) + w.text;
        }
    }
    // A breadth-first walk over every item, shown or collapsed; each item's children join the
    // queue as it is taken.
    QList<BrowserItem*> items = browser->topLevelItems();
    while (!items.isEmpty()) {
        BrowserItem* item = items.takeFirst();
        items += item->children();
        if (const Property* p = browser->linkedProperty(item->property()))
            showMark(item->property(), p);
    }
}

void ModuleView::forget(const Device* node)
{
    // Covers the node's own parameters and those of its direct children, for example the channels
    // of a board. Entries must go before the node is deleted, since the maps are keyed by its
    // parameters' pointers.
    const auto within = [node](const Property* p) {
        return p->device() == node || (p->device() && p->device()->parent() == node);
    };
    // erase returns the next entry, so the loop advances only when nothing was erased.
    for (auto it = m_unknownCodes.begin(); it != m_unknownCodes.end();)
        it = within(it.key()) ? m_unknownCodes.erase(it) : std::next(it);
    for (auto it = m_marks.begin(); it != m_marks.end();)
        it = within(it.key()) ? m_marks.erase(it) : std::next(it);
}

void ModuleView::valueChanged(BrowserProperty* qtproperty, const QVariant& value)
{
    // While restoreState or applyEdits puts values into items, the manager's signals must not turn
    // into new undo entries.
    if (m_restoring)
        return;
    Property* property = browser->linkedProperty(qtproperty);
    // An item with no linked parameter, or one whose parameter has no node, is not an edit of the
    // model.
    if (!property || !property->device())
        return;
    // The whole node is snapshotted, because storing one value can change others on it, such as
    // the port word or the register words of a dotted address.
    const QList<EditState::Value> before = valuesOf(property->device());
    // A refused value, such as a malformed address, stores nothing and leaves no undo entry.
    if (!writeEdit(property, qtproperty, value))
        return;
    // Marked after the write: storing through the node clears the mark again.
    property->setChanged(true);
    if (BrowserItem* item = browser->item(qtproperty))
        browser->setBackgroundColor(item, QColor(Qt::cyan));
    // What the load said of the value no longer holds for the user's own.
    if (m_marks.remove(property))
        qtproperty->setAttribute(QStringLiteral("warning"), QString());
    // The warning is rebuilt from the stored model value, so a valid address clears it and an
    // out-of-range one shows it and reports it.
    if (qtproperty->name() == addressName && property->device() == m_module) {
        const QString warning = addressWarning(m_module->value(addressName).toInt());
        qtproperty->setAttribute(QStringLiteral("warning"), warning);
        if (!warning.isEmpty())
            emit addMessage(warning);
    }
    // Example: "Адрес MODBUS = 3" for a module parameter. A board or channel parameter also gets
    // its place in brackets.
    const QString place = property->device() == m_module ? QString() : property->device()->place();
    QString text = QStringLiteral("%1 = %2").arg(property->name(), property->valueName());
    if (!place.isEmpty())
        text += QStringLiteral(" (%1)").arg(place);
    // The edited parameter is passed explicitly so its new mark is recorded even when its value
    // did not move.
    pushValues(text, before, valuesOf(property->device()), {property});
    announceChange();
}

BrowserProperty* ModuleView::itemOf(const Property* property) const
{
    // A breadth-first search with the same walk as markLoadWarnings. It is linear in the items,
    // and gives null for a parameter that has no item.
    QList<BrowserItem*> items = browser->topLevelItems();
    while (!items.isEmpty()) {
        BrowserItem* item = items.takeFirst();
        items += item->children();
        if (browser->linkedProperty(item->property()) == property)
            return item->property();
    }
    return nullptr;
}

bool ModuleView::isEditable(const Property* property) const
{
    // A parameter with no item counts as not editable.
    const BrowserProperty* item = property ? itemOf(property) : nullptr;
    return item && item->isEditable();
}

void ModuleView::showProperty(const Property* property)
{
    BrowserProperty* target = property ? itemOf(property) : nullptr;
    // Falls back to the group linked to an auxiliary parameter of the same node, which is a
    // board's group.
    if (!target && property) {
        // A parameter without an item of its own: its node's group.
        for (auto* p : m_auxiliary) {
            if (p->device() == property->device() && (target = itemOf(p)))
                break;
        }
    }
    BrowserItem* item = target ? browser->item(target) : nullptr;
    if (!item)
        return;
    // Every ancestor is expanded, so that setCurrentItem and scrollTo reach a row that was
    // collapsed.
    for (BrowserItem* up = item->parent(); up; up = up->parent())
        browser->setExpanded(up, true);
    browser->setCurrentItem(item);
    QTreeView* tree = browser->treeView();
    tree->scrollTo(static_cast<BrowserModel*>(tree->model())->indexOf(item));
}

bool ModuleView::writeEdit(Property* property, BrowserProperty* item, const QVariant& value)
{
    // The editor gives list positions, not codes. Position enumNames().size() is the kept unknown
    // entry only when one is remembered; every other position goes through codeAt.
    if (item->kind() == BrowserProperty::Enum) {
        const int position = value.toInt();
        const QVariant unknown = m_unknownCodes.value(property);
        return storeValue(property, unknown.isValid() && position == property->enumNames().size()
                                        ? unknown
                                        : QVariant(codeAt(property, position)));
    }
    return storeValue(property, value);
}

bool ModuleView::storeValue(Property* property, const QVariant& value)
{
    Device* device = property->device();
    const QString name = property->name();

    if (const AddressPair* pair = addressPair(name)) {
        const QStringList parts = value.toString().split(QLatin1Char('.'));
        if (parts.size() != 4)
            return false;
        int octets[4];
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            octets[i] = parts.at(i).toInt(&ok);
            if (!ok || octets[i] < 0 || octets[i] > 255)
                return false;
        }
        // The & 0xFFFF masking keeps each stored word to 16 bits.
        device->setValue(pair->high, int((octets[0] * 256 | octets[1]) & 0xFFFF));
        device->setValue(pair->low, int((octets[2] * 256 | octets[3]) & 0xFFFF));
        // The text too, so that a rebuilt tree shows what was entered.
        device->setValue(name, QStringLiteral("%1.%2.%3.%4")
                                   .arg(octets[0])
                                   .arg(octets[1])
                                   .arg(octets[2])
                                   .arg(octets[3]));
        return true;
    }

    device->setValue(name, value);
    // For the module's speed or parity, updatePortWord is called after the store so the module's
    // port word follows the new choice.
    if (device == m_module && (name == speedName || name == parityName))
        m_module->updatePortWord();
    return true;
}

EditState::Value ModuleView::placeOf(const Property* property) const
{
    // Records the parameter by name, slot and channel index rather than by pointer. Undo can then
    // find it again after its board has been deleted and created anew.
    EditState::Value place;
    place.name = property->name();
    place.value = property->value();
    place.changed = property->isChanged();
    place.reference = property->markReference();
    const Device* node = property->device();
    // Module parameters keep the defaults, which propertyAt reads as the module itself.
    if (node == m_module)
        return place;
    // Nowhere in a module, unless a board is found below.
    place.slot = -2;
    if (auto* channel = qobject_cast<const Channel*>(node)) {
        auto* board = dynamic_cast<const Submodule*>(channel->parent());
        // The channel's index among its board's channels; -1 when its parent is not a board.
        place.channel = board ? board->channels().indexOf(const_cast<Channel*>(channel)) : -1;
        node = board;
    }
    if (auto* board = dynamic_cast<const Submodule*>(node))
        place.slot = board->value(slotName).toInt();
    return place;
}

Property* ModuleView::propertyAt(const EditState::Value& place) const
{
    if (!m_module)
        return nullptr;
    // At module level a channel index makes no sense, so such a place finds nothing.
    if (place.slot == -1)
        return place.channel < 0 ? m_module->property(place.name) : nullptr;
    Submodule* board = boardInSlot(place.slot);
    if (!board)
        return nullptr;
    if (place.channel < 0)
        return board->property(place.name);
    Channel* channel = board->channels().value(place.channel);
    return channel ? channel->property(place.name) : nullptr;
}

Submodule* ModuleView::boardInSlot(int slot) const
{
    // The first board whose slot value matches; null for an empty slot. The caller must make sure
    // m_module is not null.
    for (Submodule* board : m_module->submodules()) {
        if (board->value(slotName).toInt() == slot)
            return board;
    }
    return nullptr;
}

QList<EditState::Value> ModuleView::valuesOf(const Device* node) const
{
    QList<EditState::Value> values;
    // One entry per parameter, in the node's own order.
    for (const Property* p : node->properties())
        values.append(placeOf(p));
    return values;
}

EditState::Board ModuleView::boardState(int slot) const
{
    EditState::Board state;
    state.slot = slot;
    const Submodule* board = boardInSlot(slot);
    // For an empty slot only the slot number is filled in. restoreState creates no board for a
    // negative type.
    if (!board)
        return state;
    state.type = board->submoduleType();
    state.values = valuesOf(board);
    // The board's values come first, then those of each channel. All of them are found later by
    // place.
    for (const Channel* channel : board->channels())
        state.values += valuesOf(channel);
    return state;
}

void ModuleView::pushValues(const QString& text, const QList<EditState::Value>& before,
                            const QList<EditState::Value>& after,
                            const QList<const Property*>& edited)
{
    // Only what moved, and the edited parameters even when they did not (their marks did).
    QList<EditState::Value> places;
    for (const Property* p : edited)
        places.append(placeOf(p));
    const auto same = [](const EditState::Value& a, const EditState::Value& b) {
        return a.slot == b.slot && a.channel == b.channel && a.name == b.name;
    };
    EditState was;
    EditState now;
    for (const EditState::Value& a : after) {
        const auto b = std::find_if(before.cbegin(), before.cend(),
                                    [&](const EditState::Value& v) { return same(v, a); });
        const bool wasThere = b != before.cend();
        const bool edit = std::any_of(places.cbegin(), places.cend(),
                                      [&](const EditState::Value& v) { return same(v, a); });
        // Unchanged values of parameters that were not edited are left out, so undo does not reset
        // them.
        if (wasThere && b->value == a.value && !edit)
            continue;
        if (!wasThere)
            continue;
        was.values.append(*b);
        now.values.append(a);
    }
    // was and now are built in the same order, which restoreState relies on to pair each value
    // with its counterpart.
    pushEdit(text, was, now);
}

void ModuleView::pushEdit(const QString& text, const EditState& before, const EditState& after)
{
    // QUndoStack::push calls the command's redo at once. The callback is how the command later
    // gets back into this view.
    m_undoStack->push(
        new EditCommand(text, before, after, [this](const EditState& to, const EditState& from) {
            restoreState(to, from);
        }));
}

void ModuleView::restoreState(const EditState& to, const EditState& from)
{
    if (!m_module)
        return;
    // Set before any value is restored, so valueChanged ignores what the manager reports
    // meanwhile.
    m_restoring = true;
    const bool boards = !to.boards.isEmpty();
    if (boards) {
        // The tree points at the boards' parameters: it goes first.
        clearTree();
        for (const EditState::Board& b : to.boards) {
            // Whatever is in the slot goes, after its unknown codes and marks are forgotten.
            if (Submodule* old = boardInSlot(b.slot)) {
                forget(old);
                delete old;
            }
            // A negative type means the slot was empty in that state.
            if (b.type < 0)
                continue;
            Submodule* board = m_module->createSubmodule(b.type);
            if (!board)
                continue;
            // The slot is set before the values, because propertyAt finds the board, and its
            // channels, by slot.
            board->setValue(slotName, b.slot);
            for (const EditState::Value& v : b.values) {
                if (Property* p = propertyAt(v))
                    p->restore(v.value, v.changed, v.reference);
            }
        }
    }
    QList<const Property*> shown;
    // Value i of to and of from describe the same parameter, as pushValues built them.
    for (int i = 0; i < to.values.size(); ++i) {
        const EditState::Value& v = to.values.at(i);
        Property* p = propertyAt(v);
        if (!p)
            continue;
        // The mark as it was, unless a write or a save has since moved the value it compares
        // with: then it is marked while it differs from that.
        const QVariant reference = p->markReference();
        // Example: the recorded reference still matches, so the changed flag comes back as
        // recorded. If a write has moved the reference since, the parameter counts as changed only
        // while its value differs from the new reference.
        if (i < from.values.size() && from.values.at(i).reference == reference)
            p->restore(v.value, v.changed, v.reference);
        else
            p->restore(v.value, v.value != reference, reference);
        // Load marks do not apply to a value restored by undo or redo.
        m_marks.remove(p);
        shown.append(p);
    }
    // Board changes have already cleared the tree, so it must be rebuilt. A rebuild is also needed
    // when showValues cannot show a value in place.
    if (boards || !showValues(shown))
        rebuild();
    m_restoring = false;
    announceChange();
}

bool ModuleView::showValues(const QList<const Property*>& properties)
{
    QList<BrowserItem*> items = browser->topLevelItems();
    while (!items.isEmpty()) {
        BrowserItem* item = items.takeFirst();
        items += item->children();
        BrowserProperty* shown = item->property();
        const Property* p = browser->linkedProperty(shown);
        if (!p || !properties.contains(p))
            continue;
        switch (shown->kind()) {
        case BrowserProperty::Enum: {
            const QVariant unknown = m_unknownCodes.value(p);
            int position = p->enumNames().keys().indexOf(enumCode(p->value()));
            if (p->isUnknownCode()) {
                // The item's list lacks this unknown code, or holds a different one. Only a
                // rebuild, through addEnum, can make the entry.
                if (!unknown.isValid() || unknown != p->value())
                    return false;
                // The last position is the appended unknown entry.
                position = p->enumNames().size();
            }
            shown->setValue(position);
            break;
        }
        case BrowserProperty::Int:
        case BrowserProperty::Double:
            // showValue keeps a value outside the editor's range, as addInt and addDouble do.
            manager->showValue(shown, p->value());
            break;
        default:
            shown->setValue(p->value().toString());
            break;
        }
        QString warning = m_marks.value(p);
        // For the address, the range warning replaces any load mark; otherwise the mark or an
        // empty string is set, clearing an old warning.
        if (shown->name() == addressName && p->device() == m_module)
            warning = addressWarning(p->value().toInt());
        shown->setAttribute(QStringLiteral("warning"), warning);
        // Recolours the row so it matches the restored changed flag.
        browser->colorize(item);
    }
    return true;
}

void ModuleView::announceChange()
{
    // Any edit, undo or redo makes the view unsaved and enables saving.
    m_unkept = true;
    m_modified = true;
    emit enableSave(true);
}

void ModuleView::initProgressDialog(int size)
{
    // The timer starts together with the dialog, and any earlier dialog is replaced. The view
    // itself is disabled here.
    saveTimer.start();
    delete progressDialog;
    progressDialog = new QProgressDialog(tr("Сохранение конфигурации..."), tr("Отмена"), 0, size);
    setDisabled(true);
}

void ModuleView::getInfoProperty(QString propertyName)
{
    QString info;
    // The build folder's (./run.sh starts there), else the installed one beside the program.
    QFile file(QStringLiteral("information.json"));
    if (!file.exists())
        file.setFileName(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/lurs/information.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // The help file is a JSON object keyed by parameter name. A missing file, bad JSON or an
        // absent key leaves info empty.
        const QJsonObject texts = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
            if (it.key() == propertyName) {
                info = it.value().toString();
                break;
            }
        }
    }
    // The range of a number, whatever the help file says of it.
    const BrowserItem* current = browser->currentItem();
    const QString range =
        current && current->property()->isEditable() ? current->property()->rangeText() : QString();
    // The allowed range is added after the help text, on a new line, when there is both.
    if (!range.isEmpty()) {
        if (!info.isEmpty())
            info += QLatin1Char('\n');
        info += tr("Допустимые значения: %1").arg(range);
    }
    emit addInfoProperty(info);
}

void ModuleView::refuseValue(const QString& text)
{
    // The message reaches the output pane immediately; only the box waits.
    emit addMessage(text);
    // After the editor has closed: the box must not take the focus from a closing editor.
    QTimer::singleShot(0, this, [this, text] {
        QMessageBox::warning(this, tr("Внимание"), text, QMessageBox::Ok);
    });
}

void ModuleView::addSubmodule(int type)
{
    if (!m_module)
        return;
    PositionSubmoduleDialog dialog(m_module, this);
    // The dialog chooses the slot. It is cancelled or returns a negative position when there is
    // none to take.
    if (dialog.exec() != QDialog::Accepted || dialog.position() < 0)
        return;
    const int slot = dialog.position();
    EditState before;
    // The slot's state before the add. Undo restores it, deleting the new board if the slot was
    // empty.
    before.boards.append(boardState(slot));
    Submodule* submodule = m_module->createSubmodule(type);
    if (!submodule) {
        qCDebug(lcUi) << "Unknown submodule type" << type;
        return;
    }
    // The slot is set before the after snapshot, because boardState finds the board by slot.
    submodule->setValue(slotName, slot);
    EditState after;
    after.boards.append(boardState(slot));
    pushEdit(tr("Добавление: %1").arg(submodule->place()), before, after);
    rebuild();
    announceChange();
}

void ModuleView::deleteSubmodule()
{
    BrowserItem* item = browser->currentItem();
    if (!item || !item->property())
        return;
    BrowserProperty* group = item->property();
    const Property* linked = browser->linkedProperty(group);
    // A board without channels (ENI2) is still a group.
    Submodule* submodule = group->kind() == BrowserProperty::Group && linked
                               ? dynamic_cast<Submodule*>(linked->device())
                               : nullptr;
    if (!submodule) {
        QMessageBox::warning(this, tr("Внимание"), tr("Выберите субмодуль для удаления!"),
                             QMessageBox::Ok);
        return;
    }
    removeSubmodule(submodule);
}

void ModuleView::removeSubmodule(Submodule* submodule)
{
    // Null rebuilds the tree of the current module. Passing the same module to setModule deletes
    // nothing.
    if (!submodule) {
        setModule(m_module);
        return;
    }
    const int slot = submodule->value(slotName).toInt();
    const QString text = tr("Удаление: %1").arg(submodule->place());
    EditState before;
    // Taken while the board still exists, so undo can recreate it with all its values.
    before.boards.append(boardState(slot));
    // The tree still points at the board's parameters: take it down first.
    clearTree();
    // Unknown codes and marks keyed by the board's parameters must go before the pointers dangle.
    forget(submodule);
    delete submodule;
    EditState after;
    // The slot is empty by now, so this state tells undo to remove the board.
    after.boards.append(boardState(slot));
    pushEdit(text, before, after);
    rebuild();
    announceChange();
}

void ModuleView::applyEdits(const QString& text, const QList<Edit>& edits)
{
    if (!m_module)
        return;
    QList<const Device*> nodes;
    QList<EditState::Value> before;
    for (const Edit& e : edits) {
        // An edit is skipped when its parameter cannot be found again by place in this module, or
        // has no editable item. Each node is snapshotted once, before anything is stored.
        if (!e.property || propertyAt(placeOf(e.property)) != e.property ||
            !isEditable(e.property))
            continue;
        if (!nodes.contains(e.property->device())) {
            nodes.append(e.property->device());
            before += valuesOf(e.property->device());
        }
    }
    QList<const Property*> edited;
    for (const Edit& e : edits) {
        // The second pass stores the values. An edit whose store fails, such as a malformed
        // address, is skipped.
        if (!e.property || !nodes.contains(e.property->device()) ||
            !storeValue(e.property, e.value))
            continue;
        // Marked as an edit in the tree is.
        e.property->setChanged(true);
        m_marks.remove(e.property);
        edited.append(e.property);
    }
    // When nothing was stored there is no undo entry, no message and no change of state.
    if (edited.isEmpty())
        return;
    QList<EditState::Value> after;
    for (const Device* node : qAsConst(nodes))
        after += valuesOf(node);
    m_restoring = true;
    // The same guard as in restoreState keeps the displayed values from coming back as edits.
    if (!showValues(edited))
        rebuild();
    m_restoring = false;
    pushValues(text, before, after, edited);
    // Example: "<text>: параметров изменено: 3".
    emit addMessage(QStringLiteral("%1: параметров изменено: %2").arg(text).arg(edited.size()));
    announceChange();
}

void ModuleView::markWritten()
{
    // After a write the module counts as unchanged and the undo stack is marked clean. m_modified
    // and the save action stay as they were, since nothing is in a file yet.
    if (m_module)
        m_module->setChanged(false);
    refreshColors();
    m_undoStack->setClean();
    m_unkept = false;
}

void ModuleView::refreshColors()
{
    // Recolours the whole tree from the top item down, after the changed flags have moved.
    browser->colorize(browser->topItem());
}

void ModuleView::markSaved()
{
    // After a save, both the unsaved state and the save action are cleared, unlike markWritten.
    if (m_module)
        m_module->setChanged(false);
    refreshColors();
    m_modified = false;
    m_unkept = false;
    emit enableSave(false);
}
