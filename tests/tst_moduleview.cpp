/*
 * Drives ModuleView, the tree editor for one module's parameters, as real widgets under the
 * offscreen platform. Modules are built from synthetic register tables through tablesWith and
 * moduleFrom, or from JSON, and Fixture opens the view and finds its TreePropertyBrowser, while
 * TreeEditor finds items by path and performs edits. The tests check the tree built from the
 * model, the kinds, limits and list positions of its items, and the colours and tooltips for
 * changed, unknown, out-of-range and warned values. They also check that edits reach the model,
 * mark it and announce enableSave, and cover help texts from information.json, boards added and
 * removed through modal dialogs that ModalWatcher answers, and which side deletes the module.
 */
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modelplaces.h"
#include "support/treeeditor.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/moduleview.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(QVector<int>)

namespace {
const QString slotName = QStringLiteral("Слот субмодуля");

// Slots A to F of the module most cases use.
const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleTMP};

// The tables of a complete read of a module with these slot codes: version 2.2, 19200 bit/s, the
// module block changed by editBlock, every channel table sized and zero but the signal types.
ModuleTables tablesWith(const QVector<int>& boards,
                        const std::function<void(QVector<quint16>&)>& editBlock = {})
{
    // The block has its full length, so every word used below exists; words not set stay zero.
    QVector<quint16> block(ModuleTables::ModuleBlockSize);
    // Version 22 is shown as "2.2" in the tree.
    block[ModuleTables::WordType] = ModuleLurs;
    block[ModuleTables::WordVersion] = 22;
    block[ModuleTables::WordPort] = 7;
    for (int s = 0; s < boards.size(); ++s)
        block[ModuleTables::WordFirstSlot + s] = quint16(boards.at(s));
    if (editBlock)
        editBlock(block);
    ModuleTables t;
    t.setModuleTable(block);
    const int ai = t.countAI();
    const int ao = t.countAO();
    // One debounce word per 16 discrete inputs, rounded up.
    t.setAntibounceDITable(QVector<quint16>((t.countDI() + 15) / 16));
    // Each analog channel gets two flag words and four limit words, zero apart from the types
    // filled in below.
    t.setFlagsAITable(QVector<quint16>(2 * ai));
    t.setLimitsAITable(QVector<quint16>(4 * ai));
    // Signal types the boards offer: 0 for analog inputs, 4 for resistance thermometers.
    QVector<quint16> types;
    // Walks the boards in slot order, so each type lands at the global number its channel gets
    // from the model.
    for (int code : boards) {
        const bool thermometer = code == SubmoduleTMP || code == SubmoduleTMP4;
        // channelsOf(code).ai gives the number of analog-input entries a board adds; boards with
        // none add nothing.
        types += QVector<quint16>(ModuleTables::channelsOf(code).ai, thermometer ? 4 : 0);
    }
    t.setTypesValueAITable(types);
    t.setFlagsAOTable(QVector<quint16>(2 * ao));
    t.setLimitsAOTable(QVector<quint16>(4 * ao));
    t.setTypesValueAOTable(QVector<quint16>(ao));
    t.setBlockValuesAOTable(QVector<quint16>(2 * ao));
    // One blocking value and one PWM word per discrete output.
    t.setBlockValuesDOTable(QVector<quint16>(t.countDO()));
    t.setPwmDOTable(QVector<quint16>(t.countDO()));
    return t;
}

// The module has no parent; whoever receives it owns it, and an Offline view deletes it when it
// closes (see ownership).
Module* moduleFrom(const ModuleTables& tables)
{
    auto* module = new Module(ModuleLurs, nullptr);
    module->readFromTables(tables);
    return module;
}

// The module view under test, shown, with its tree and a record of its announcements.
struct Fixture : TreeEditor
{
    // Owns the view: with WA_DeleteOnClose cleared, closing the window does not delete it a second
    // time.
    std::unique_ptr<ModuleView> view;
    // Records every enableSave signal with its argument, which tests read as true when an edit
    // makes the module savable.
    QSignalSpy saves;
    // Records each help text the view announces for the current item.
    QSignalSpy help;

    template <typename Source>
    Fixture(int flags, Source source)
        : TreeEditor(nullptr), view(new ModuleView(flags, source)),
          saves(view.get(), &ModuleView::enableSave), help(view.get(), &ModuleView::addInfoProperty)
    {
        // TreeEditor looks items up through browser, so it is set once the view has built its
        // tree.
        browser = view->findChild<TreePropertyBrowser*>();
        view->setAttribute(Qt::WA_DeleteOnClose, false);
    }

    // Editors, key clicks and combo pop-ups need an active, visible window; returns false if the
    // window never became active.
    bool show()
    {
        view->show();
        QApplication::setActiveWindow(view.get());
        return QTest::qWaitForWindowActive(view.get());
    }
};

// Acts on every modal window that turns up while it lives and records its title and text; what
// act leaves open is rejected, so no test hangs in exec().
class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget*)> act = {})
    {
        // exec() of a modal dialog blocks the test, so a timer firing inside the dialog's own
        // event loop is the only way to act on it.
        QObject::connect(&m_timer, &QTimer::timeout, [this, act] {
            // Between dialogs the timer finds nothing modal and does nothing.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            titles << modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                texts << box->text();
            if (act)
                act(modal);
            // Whatever act did not close is rejected, so exec() returns and the test can go on.
            if (modal->isVisible()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
            }
        });
        // Polls every 10 ms for as long as the watcher lives; destroying the watcher stops the
        // timer.
        m_timer.start(10);
    }

    QStringList titles;
    QStringList texts;

private:
    QTimer m_timer;
};

// Sends a context-menu request to the tree and returns the texts of the menu it opened,
// triggering its first action when trigger is set.
QStringList contextMenu(TreePropertyBrowser* browser, bool trigger)
{
    // Same polling as ModalWatcher, for the popup menu that the view opens.
    QStringList texts;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            texts << action->text();
        if (trigger && !menu->actions().isEmpty())
            menu->actions().first()->trigger();
        menu->close();
    });
    timer.start(10);
    // The event goes to the tree's viewport; which item it applies to is the browser's current
    // item, set by the caller.
    QWidget* viewport = browser->treeView()->viewport();
    const QPoint pos(10, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    // sendEvent is synchronous: the menu's exec runs inside it, and the timer records and closes
    // the menu before the call returns.
    QApplication::sendEvent(viewport, &event);
    return texts;
}

// The code a written parameter holds in the tables: a speed or parity in the port word, a signal
// type or format in its channel's table.
int writtenCode(const ModuleTables& t, const Property* p)
{
    // Speed is in the low five bits and parity from bit 6 up; for example 0x20 | 5 << 6 | 11 = 363
    // gives 363 & 31 = 11 and 363 >> 6 = 5, with bit 5 in neither.
    const quint16 port = t.moduleTable().at(ModuleTables::WordPort);
    if (p->name() == QStringLiteral("Скорость, бит/с"))
        return port & 31;
    if (p->name() == QStringLiteral("Четность, стоп-биты"))
        return port >> 6;
    // Any other parameter belongs to a channel, whose global number indexes the input or output
    // tables.
    const auto* channel = dynamic_cast<const Channel*>(p->device());
    const int g = channel->globalNumber();
    const bool output = channel->value(QStringLiteral("Тип канала")).toInt() == ChannelAO;
    if (p->name() == QStringLiteral("Тип сигнала"))
        return (output ? t.typesValueAOTable() : t.typesValueAITable()).at(g);
    // The data format is bits 4 and 5 of the channel's first flag word, at index 2 * g.
    return (output ? t.flagsAOTable() : t.flagsAITable()).at(2 * g) >> 4 & 3;
}

// The handler that was installed before this one; quietDestructors passes everything else on to
// it, so it must be set before any message is logged.
QtMessageHandler testHandler = nullptr;

// The model logs every parameter it frees, and the offscreen platform what it cannot do; that
// would bury what the tests report.
void quietDestructors(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug lines beginning with '~' are the model's destructor logs, dropped here.
    if (type == QtDebugMsg && message.startsWith(QLatin1Char('~')))
        return;
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    // Everything not filtered still reaches the test framework, so ignoreMessage and failures on
    // warnings keep working.
    testHandler(type, context, message);
}
} // namespace

class TestModuleView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form();
    void moduleTree();
    void emptyTables();
    void columnsAtMainWindowSize();
    void communicationItems_data();
    void communicationItems();
    void boardsAndChannels();
    void enumerationPositions_data();
    void enumerationPositions();
    void valuesTheEditorCannotTake_data();
    void valuesTheEditorCannotTake();
    void colorsAfterBuild();
    void userEdits_data();
    void userEdits();
    void tmpSignalCodes();
    void unknownChoiceConfirmed();
    void loadWarningMarks();
    void unknownCodeChoices_data();
    void unknownCodeChoices();
    void outOfRangeValueEdited();
    void addressOutsideSearch();
    void editSurvivesRebuild();
    void editAfterSaveAnnouncesAgain();
    void editColoursTheEditedItem();
    void contextMenu_data();
    void contextMenu();
    void helpTexts_data();
    void helpTexts();
    void helpTextsInstalled();
    void addSubmodule_data();
    void addSubmodule();
    void deleteSubmodule_data();
    void deleteSubmodule();
    void ownership_data();
    void ownership();
};

void TestModuleView::initTestCase()
{
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
    // Keeps the previous handler for quietDestructors to forward to.
    testHandler = qInstallMessageHandler(quietDestructors);
}

void TestModuleView::form()
{
    Fixture f(ModuleView::Offline, new Module(ModuleLurs, nullptr));
    ModuleView* v = f.view.get();
    QCOMPARE(v->objectName(), QString("ModuleView"));
    QCOMPARE(v->windowTitle(), QString("MainWindow"));
    QCOMPARE(v->size(), QSize(550, 686));
    QCOMPARE(v->font().pointSize(), 12);
    QVERIFY(v->findChild<QWidget*>("centralWidget"));
    auto* frame = v->findChild<QFrame*>("frame");
    QVERIFY(frame);
    QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(f.browser->parentWidget(), frame);
    QCOMPARE(f.browser->font().family(), QString("MS Shell Dlg 2"));
    QCOMPARE(f.browser->font().pointSize(), 12);
    QVERIFY(!f.browser->isHeaderVisible());
    // A view built from a module type number deletes itself on close by default; Fixture clears
    // that attribute for its own views.
    QVERIFY(ModuleView(ModuleView::Offline, ModuleLurs).testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!v->isModified());
    QCOMPARE(v->fileName(), QString());
    v->setFileName("/tmp/a.lrcf");
    QCOMPARE(v->fileName(), QString("/tmp/a.lrcf"));
}

void TestModuleView::moduleTree()
{
    // Version 2.2, flags 0x61: bits 0, 5 and 6 set (bits 3 and 4 have no item).
    Fixture f(ModuleView::Offline, moduleFrom(tablesWith({}, [](QVector<quint16>& b) {
                  // 0x79 sets bits 0, 3, 4, 5 and 6; with no items for bits 3 and 4, the five
                  // flags shown read set, clear, clear, set, set.
                  b[ModuleTables::WordErrors] = 0x79;
              })));
    QCOMPARE(f.browser->topLevelItems().size(), 1);
    BrowserItem* top = f.browser->topLevelItems().first();
    QCOMPARE(f.browser->topItem(), top);
    QCOMPARE(f.childNames("Модуль"), QStringList{"Параметры модуля"});
    QCOMPARE(
        f.childNames("Модуль/Параметры модуля"),
        (QStringList{"Тип модуля", "Версия ПО", "Признаки имеющихся ошибок", "Параметры связи"}));
    const QString params = "Модуль/Параметры модуля/";
    QCOMPARE(f.item(params + "Тип модуля")->property()->value(), QVariant(typeModuleName(1)));
    QCOMPARE(f.item(params + "Версия ПО")->property()->value(), QVariant("2.2"));
    QVERIFY(f.item(params + "Тип модуля")->property()->isReadOnly());

    const QString errors = params + "Признаки имеющихся ошибок";
    QStringList flags;
    for (BrowserItem* flag : f.item(errors)->children()) {
        flags << flag->property()->name() + "=" + flag->property()->value().toString();
        QVERIFY(flag->property()->isReadOnly());
        // Help for a flag is asked under the flag's own text.
        QCOMPARE(f.browser->linkedProperty(flag->property())->name(), flag->property()->name());
    }
    // Flags appear in bit order, each read-only, with its value shown as set or not set.
    QCOMPARE(flags, (QStringList{errorFlagName(0) + "=есть", errorFlagName(1) + "=нет",
                                 errorFlagName(2) + "=нет", errorFlagName(5) + "=есть",
                                 errorFlagName(6) + "=есть"}));
    // The group of flags is linked to the module's whole error-flags parameter, so help and
    // colours go through that parameter.
    QCOMPARE(f.browser->linkedProperty(f.item(errors)->property()),
             f.view->module()->property("Признаки имеющихся ошибок"));

    // Only the top group is open.
    QVERIFY(f.browser->isExpanded(top));
    // Every item except the top one starts collapsed.
    for (BrowserItem* item : f.items()) {
        if (item != top)
            QVERIFY2(!f.browser->isExpanded(item), qPrintable(TreeEditor::pathOf(item)));
    }
}

void TestModuleView::emptyTables()
{
    // A read that brought no module block still gives a view, of an unknown module.
    Fixture f(ModuleView::Online | ModuleView::TcpLink, ModuleTables());
    // An empty ModuleTables gives type 0, and no board groups because there are no slot codes.
    QCOMPARE(f.item("Модуль/Параметры модуля/Тип модуля")->property()->value(),
             QVariant(typeModuleName(0)));
    QCOMPARE(f.childNames("Модуль"), QStringList{"Параметры модуля"});
    QVERIFY(!f.view->isModified());
}

void TestModuleView::columnsAtMainWindowSize()
{
    Fixture f(ModuleView::Offline, moduleFrom(tablesWith(sixBoards)));
    // 800 by 600 is the size of the sub-window that the main window gives the view.
    f.view->resize(800, 600); // the main window's sub-window
    QVERIFY(f.show());
    QTreeView* tree = f.browser->treeView();
    // Expanding everything makes the long error-flag labels take part in the first column's size
    // hint.
    for (BrowserItem* item : f.items())
        f.browser->setExpanded(item, true);
    QCoreApplication::processEvents();

    // Titles of groups use the whole row; names and values each get the width they need.
    for (BrowserItem* item : f.items()) {
        const QModelIndex index = f.index(item, 0);
        const bool group = item->property()->kind() == BrowserProperty::Group;
        // A group's title spans both columns; parameters keep a name column and a value column.
        QVERIFY2(tree->isFirstColumnSpanned(index.row(), index.parent()) == group,
                 qPrintable(TreeEditor::pathOf(item)));
    }
    auto* base = static_cast<QAbstractItemView*>(tree);
    const auto valuesFit = [&] {
        // The value column's width is what the viewport leaves after column 0.
        return tree->viewport()->width() - tree->columnWidth(0) >= base->sizeHintForColumn(1);
    };
    const auto namesFit = [&] { return tree->columnWidth(0) >= base->sizeHintForColumn(0); };
    // The error flags' long labels are what cannot fit; the values still do.
    QVERIFY(!namesFit());
    // The long flag labels are what cannot fit; the values still fit.
    QVERIFY(valuesFit());
    // With the error flags collapsed, the remaining names fit as well.
    f.browser->setExpanded(f.item("Модуль/Параметры модуля/Признаки имеющихся ошибок"), false);
    QCoreApplication::processEvents();
    QVERIFY(namesFit());
    QVERIFY(valuesFit());
}

void TestModuleView::communicationItems_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QStringList>("names");

    const QStringList all = {"Таймаут включения блокировки, с",
                             "Адрес MODBUS",
                             "Задержка ответа, мс",
                             "Скорость, бит/с",
                             "Четность, стоп-биты",
                             "IP-адрес",
                             "Маска сети",
                             "Адрес шлюза"};
    // Offline every communication item is offered, whatever the link; ExtraDelay does not change
    // the set.
    QTest::newRow("offline") << int(ModuleView::Offline) << all;
    QTest::newRow("offline, extra delay") << (ModuleView::Offline | ModuleView::ExtraDelay) << all;
    // Over RS-485 the network items are left out: only the first five remain.
    QTest::newRow("online over RS-485")
        << (ModuleView::Online | ModuleView::SerialLink) << QStringList(all.mid(0, 5));
    // Over TCP the speed and parity items are left out, and the three network items follow the
    // first three.
    QTest::newRow("online over TCP")
        << (ModuleView::Online | ModuleView::TcpLink)
        << QStringList(all.mid(0, 3) + QStringList{"IP-адрес", "Маска сети", "Адрес шлюза"});
}

void TestModuleView::communicationItems()
{
    QFETCH(int, flags);
    QFETCH(QStringList, names);
    Fixture f(flags, new Module(ModuleLurs, nullptr));
    QCOMPARE(f.childNames("Модуль/Параметры модуля/Параметры связи"), names);
    for (const QString& name : names) {
        BrowserItem* item = f.item("Модуль/Параметры модуля/Параметры связи/" + name);
        // Each item is linked to the module parameter of the same name, and every one is editable.
        QCOMPARE(f.browser->linkedProperty(item->property()), f.view->module()->property(name));
        QVERIFY(item->property()->isEditable());
    }
}

void TestModuleView::boardsAndChannels()
{
    QVector<int> boards = sixBoards;
    // An ENI2 board in slot F, which brings no channels, in place of the TMP board.
    boards[5] = SubmoduleENI2;
    Fixture f(ModuleView::Offline, moduleFrom(tablesWith(boards)));
    QCOMPARE(f.childNames("Модуль"),
             (QStringList{"Параметры модуля", "Субмодуль AI (Слот A)", "Субмодуль AIO (Слот B)",
                          "Субмодуль DI (Слот C)", "Субмодуль DO6 (Слот D)",
                          "Субмодуль TMP4 (Слот E)", "Субмодуль ENI2 (Слот F)"}));
    QCOMPARE(f.childNames("Модуль/Субмодуль AIO (Слот B)"),
             (QStringList{"Аналоговый вход 1 ", "Аналоговый вход 2 ", "Аналоговый выход 1 ",
                          "Аналоговый выход 2 "}));
    QCOMPARE(f.childNames("Модуль/Субмодуль DI (Слот C)"),
             (QStringList{"Дискретный вход 1 ", "Дискретный вход 2 ", "Дискретный вход 3 ",
                          "Дискретный вход 4 ", "Счетный регистр 3 ", "Счетный регистр 4 "}));
    QCOMPARE(f.childNames("Модуль/Субмодуль DO6 (Слот D)").mid(5),
             (QStringList{"Дискретный выход 6 ", "Регистр частоты импульсов ШИМ 2 ",
                          "Регистр частоты импульсов ШИМ 5 "}));
    // A board without channels still gets a group, but an empty one.
    QVERIFY(f.childNames("Модуль/Субмодуль ENI2 (Слот F)").isEmpty());

    struct Expected
    {
        QString path;
        // Each entry is a parameter name and its BrowserProperty kind as a number; an empty list
        // is a channel whose group has no items.
        QStringList items; // name:kind
    };
    const QList<Expected> channels = {
        {"Субмодуль AI (Слот A)/Аналоговый вход 1 ",
         {"Тип сигнала:3", "Нижний предел:2", "Верхний предел:2", "Формат данных:3",
          "Множитель:3"}},
        {"Субмодуль AIO (Слот B)/Аналоговый выход 2 ",
         {"Тип сигнала:3", "Нижний предел:2", "Верхний предел:2", "Формат данных:3", "Множитель:3",
          "Блокировочное значение:2"}},
        {"Субмодуль TMP4 (Слот E)/Вход термосопротивлений 4 ",
         {"Тип сигнала:3", "Нижний предел:2", "Верхний предел:2", "Формат данных:3",
          "Множитель:3"}},
        {"Субмодуль DI (Слот C)/Дискретный вход 1 ", {}},
        {"Субмодуль DI (Слот C)/Дискретный вход 3 ", {"Антидребезг:3"}},
        {"Субмодуль DI (Слот C)/Счетный регистр 3 ", {}},
        {"Субмодуль DO6 (Слот D)/Дискретный выход 1 ",
         {"Блокировочное значение:3", "Значение ШИМ:1"}},
        {"Субмодуль DO6 (Слот D)/Регистр частоты импульсов ШИМ 2 ", {}},
    };
    for (const Expected& channel : channels) {
        QStringList items;
        // The children are listed in tree order, so the order of items is checked as well as their
        // kinds.
        for (BrowserItem* item : f.item("Модуль/" + channel.path)->children())
            items << item->property()->name() + ":" + QString::number(item->property()->kind());
        QCOMPARE(items, channel.items);
    }

    // A board group is linked to its "Group" parameter, whose node is the board.
    BrowserItem* group = f.item("Модуль/Субмодуль DI (Слот C)");
    // The board group is linked to the board's "Group" parameter, so help and colours for the
    // group go through that parameter.
    const Property* linked = f.browser->linkedProperty(group->property());
    QCOMPARE(linked->name(), QString("Group"));
    // Slot C is index 2 of the module's slots.
    QCOMPARE(linked->device(), static_cast<Device*>(boardInSlot(f.view->module(), 2)));
    // A channel group has no linked parameter.
    QCOMPARE(f.browser->linkedProperty(
                 f.item("Модуль/Субмодуль DI (Слот C)/Дискретный вход 1 ")->property()),
             nullptr);

    // Limits of the numeric items.
    struct Limits
    {
        QString path;
        double minimum;
        double maximum;
    };
    // The minimum and maximum are the editor's range, not the range the model can hold; values
    // outside it are covered in valuesTheEditorCannotTake.
    const QList<Limits> limits = {
        {"Параметры модуля/Параметры связи/Таймаут включения блокировки, с", 0, 25.5},
        {"Параметры модуля/Параметры связи/Адрес MODBUS", 0, 65535},
        {"Параметры модуля/Параметры связи/Задержка ответа, мс", 0, 65535},
        {"Субмодуль AI (Слот A)/Аналоговый вход 1 /Нижний предел", -1000, 1000},
        {"Субмодуль AIO (Слот B)/Аналоговый выход 2 /Блокировочное значение", 0, 16777215},
        {"Субмодуль DO6 (Слот D)/Дискретный выход 1 /Значение ШИМ", 0, 100},
    };
    for (const Limits& l : limits) {
        BrowserProperty* p = f.item("Модуль/" + l.path)->property();
        QCOMPARE(p->attribute("minimum").toDouble(), l.minimum);
        QCOMPARE(p->attribute("maximum").toDouble(), l.maximum);
    }
    BrowserProperty* timeout =
        f.item("Модуль/Параметры модуля/Параметры связи/Таймаут включения блокировки, с")
            ->property();
    // The timeout edits in tenths of a second and limits in thousandths.
    QCOMPARE(timeout->attribute("decimals").toInt(), 1);
    QCOMPARE(f.item("Модуль/Субмодуль AI (Слот A)/Аналоговый вход 1 /Нижний предел")
                 ->property()
                 ->attribute("decimals"),
             QVariant(3));
}

void TestModuleView::enumerationPositions_data()
{
    QTest::addColumn<int>("slot"); // -1: the module
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("unknown"); // a code the list lacks: shown after the list, kept

    // Speed code 7 is entry 4 of an eight-entry list.
    QTest::newRow("speed 7") << -1 << 0 << "Скорость, бит/с" << QVariant(7) << 4 << false;
    // Codes 0 and 11 are not in the list, so both are shown at position 8, the extra entry
    // appended after the eight known ones.
    QTest::newRow("speed 0") << -1 << 0 << "Скорость, бит/с" << QVariant(0) << 8 << true;
    QTest::newRow("speed 11") << -1 << 0 << "Скорость, бит/с" << QVariant(11) << 8 << true;
    QTest::newRow("parity 4") << -1 << 0 << "Четность, стоп-биты" << QVariant(4) << 4 << true;
    // Analog input signal types map directly to positions 0 to 3; code 5 is unknown and falls to
    // position 4, after those four.
    QTest::newRow("AI signal 3") << 0 << 0 << "Тип сигнала" << QVariant(3) << 3 << false;
    QTest::newRow("AI signal 5") << 0 << 0 << "Тип сигнала" << QVariant(5) << 4 << true;
    QTest::newRow("AO signal 2") << 1 << 3 << "Тип сигнала" << QVariant(2) << 2 << false;
    QTest::newRow("format from a file") << 0 << 1 << "Формат данных" << QVariant("2") << 2 << false;
    QTest::newRow("format 3") << 0 << 1 << "Формат данных" << QVariant(3) << 3 << true;
    QTest::newRow("multiplier 9") << 1 << 2 << "Множитель" << QVariant(9) << 4 << true;
    // The TMP4 list has seven entries: 21 is at 6, 20 at 5 and 8 at 4, so the unknown entry is at
    // 7.
    QTest::newRow("TMP4 21") << 4 << 0 << "Тип сигнала" << QVariant(21) << 6 << false;
    QTest::newRow("TMP4 20") << 4 << 1 << "Тип сигнала" << QVariant(20) << 5 << false;
    QTest::newRow("TMP4 8") << 4 << 2 << "Тип сигнала" << QVariant(8) << 4 << false;
    // Code 9 minus 4 would be position 5, ТСП-50: the board does not offer thermocouples.
    QTest::newRow("TMP4 9") << 4 << 3 << "Тип сигнала" << QVariant(9) << 7 << true;
    QTest::newRow("TMP4 0") << 4 << 3 << "Тип сигнала" << QVariant(0) << 7 << true;
    // The TMP list covers codes 4 to 22 in order, so position = code − 4: 22 gives 18, 9 gives 5,
    // and the unknown 3 is entry 19.
    QTest::newRow("TMP 22") << 5 << 0 << "Тип сигнала" << QVariant(22) << 18 << false;
    QTest::newRow("TMP 9") << 5 << 0 << "Тип сигнала" << QVariant(9) << 5 << false;
    QTest::newRow("TMP 3") << 5 << 1 << "Тип сигнала" << QVariant(3) << 19 << true;
    // A debounce of 1 picks entry 1 of the two-entry list.
    QTest::newRow("debounce 1") << 2 << 2 << "Антидребезг" << QVariant(1) << 1 << false;
    // A file stores it as the text its bool gives; the registers get it through toBool.
    QTest::newRow("debounce text true")
        << 2 << 3 << "Антидребезг" << QVariant("true") << 1 << false;
    QTest::newRow("DO blocking true")
        << 3 << 0 << "Блокировочное значение" << QVariant(true) << 1 << false;
    // The DO blocking list has two entries, so 5 becomes the unknown entry 2.
    QTest::newRow("DO blocking 5")
        << 3 << 0 << "Блокировочное значение" << QVariant(5) << 2 << true;
}

void TestModuleView::enumerationPositions()
{
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    QFETCH(int, position);
    QFETCH(bool, unknown);

    // 0x20 | 2 << 6 | 7 = 32 + 128 + 7 = 167: parity 2, speed 7, and bit 5, which neither field
    // holds.
    const int port = 0x20 | 2 << 6 | 7; // parity 2, 19200, and a bit neither holds
    Module* module = moduleFrom(tablesWith(
        sixBoards, [port](QVector<quint16>& b) { b[ModuleTables::WordPort] = quint16(port); }));
    Property* p = parameter(module, slot, channel, name);
    QVERIFY(p);
    // Module parameters are set on the module itself, channel parameters on the channel's device.
    if (slot < 0)
        module->setValue(name, stored);
    else
        p->device()->setValue(name, stored);
    // Setting a value through the model does not mark it changed, so any mark seen later would
    // come from the view.
    QVERIFY(!module->isChanged());

    Fixture f(ModuleView::Offline, module);
    BrowserItem* item = f.itemOf(p);
    QVERIFY(item);
    QCOMPARE(item->property()->value(), QVariant(position));
    // The list of known names, with the unknown-value entry appended when the code is not among
    // them.
    QStringList names = p->enumNames().values();
    // The stored code is named in the extra entry, so the user sees which unknown code the module
    // holds.
    if (unknown)
        names << QStringLiteral("Неизвестное значение: %1").arg(stored.toInt());
    QCOMPARE(item->property()->attribute("enumNames").toStringList(), names);
    QCOMPARE(item->property()->valueText(), names.at(position));

    // Nothing is repaired: the value, the port word and the marks stay as they were.
    QCOMPARE(p->value(), stored);
    QVERIFY(!module->isChanged());
    QVERIFY(!f.view->isModified());
    // color0 is the background of an unchanged linked item; cyan would mark a change.
    QCOMPARE(f.background(item), QColor(Qt::color0));
    // Building the view leaves the whole port word as it was, bit 5 included.
    QCOMPARE(module->value("Настройка последовательного порта RS-485").toInt(), port);

    // A code the program does not know has a colour of its own and says what happens to it.
    const QModelIndex value = f.index(item, 1);
    // Only unknown codes get a foreground colour; known values use the default.
    if (unknown)
        QCOMPARE(value.data(Qt::ForegroundRole).value<QBrush>().color(),
                 BrowserModel::unknownValueColor());
    else
        QVERIFY(!value.data(Qt::ForegroundRole).isValid());
    QCOMPARE(value.data(Qt::ToolTipRole).toString(),
             unknown ? QStringLiteral("Программе этот код неизвестен: он оставлен как есть и будет "
                                      "записан без изменений")
                     : QString());
}

void TestModuleView::valuesTheEditorCannotTake_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("shown");
    QTest::addColumn<QString>("debugLine"); // empty: the item shows the value, marked

    // 150 is beyond the PWM editor's 0..100, and 5000 beyond the limit editor's ±1000.
    QTest::newRow("PWM 150") << 3 << 0 << "Значение ШИМ" << QVariant(150) << QVariant(150) << "";
    QTest::newRow("limit 5000") << 0 << 0 << "Нижний предел" << QVariant(5000.0f)
                                << QVariant(5000.0) << "";
    QTest::newRow("address 70000")
        << -1 << 0 << "Адрес MODBUS" << QVariant(70000) << QVariant(70000) << "";
    // An invalid IP text cannot be shown at all: the item shows an empty value and the view logs
    // the given debug line.
    QTest::newRow("IP text") << -1 << 0 << "IP-адрес" << QVariant("10.0.0.256") << QVariant("")
                             << "Error set url property()";
}

void TestModuleView::valuesTheEditorCannotTake()
{
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, shown);
    QFETCH(QString, debugLine);

    Module* module = moduleFrom(tablesWith(sixBoards));
    Property* p = parameter(module, slot, channel, name);
    p->device()->setValue(name, stored);
    // The debug line must appear, or the test fails.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    Fixture f(ModuleView::Offline, module);
    // The model keeps its value and nothing is marked; a number beyond the editor's range is
    // shown as it is, and the item says that the editor cannot take it.
    BrowserItem* item = f.itemOf(p);
    // The item shows the stored number unclamped, while the model keeps its own value.
    QCOMPARE(item->property()->value(), shown);
    QCOMPARE(p->value(), stored);
    QVERIFY(!module->isChanged());
    if (debugLine.isEmpty()) {
        // Out-of-range items are flagged, given a foreground colour and a tooltip that says the
        // editor cannot take the value.
        QVERIFY(item->property()->isOutOfRange());
        const QModelIndex value = f.index(item, 1);
        QVERIFY2(value.data(Qt::ToolTipRole)
                     .toString()
                     .contains(QStringLiteral("Значение вне диапазона редактора")),
                 qPrintable(value.data(Qt::ToolTipRole).toString()));
        QVERIFY(value.data(Qt::ForegroundRole).isValid());
    }
}

void TestModuleView::colorsAfterBuild()
{
    Module* module = moduleFrom(tablesWith(sixBoards));
    Property* address = module->property("Адрес MODBUS");
    Property* lower = parameter(module, 1, 2, "Нижний предел");
    // Marked as changed before the view exists, so the colours must come from building the tree,
    // not from an edit.
    address->setChanged(true);
    lower->setChanged(true);

    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.view->isModified());
    int linked = 0;
    for (BrowserItem* item : f.items()) {
        const Property* p = f.browser->linkedProperty(item->property());
        // Linked items are cyan when their parameter is changed and color0 otherwise; items with
        // no linked parameter get no background.
        const QColor expected =
            !p ? QColor() : (p == address || p == lower ? QColor(Qt::cyan) : QColor(Qt::color0));
        QVERIFY2(f.background(item) == expected, qPrintable(TreeEditor::pathOf(item)));
        linked += p ? 1 : 0;
    }
    // Guards against a tree in which hardly anything is linked, which would make the loop check
    // little.
    QVERIFY(linked > 40);
    // The top group and the communication group have no linked parameter.
    QVERIFY(!f.background(f.item("Модуль")).isValid());
    QVERIFY(!f.background(f.item("Модуль/Параметры модуля/Параметры связи")).isValid());

    // After a save the main window clears the marks and has the colours redone.
    module->setChanged(false);
    f.view->refreshColors();
    QCOMPARE(f.background(f.itemOf(address)), QColor(Qt::color0));
    QCOMPARE(f.background(f.itemOf(lower)), QColor(Qt::color0));
}

void TestModuleView::userEdits_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QVariantMap>("expected"); // parameters of the edited node; empty: no change

    const QString port = "Настройка последовательного порта RS-485";
    QTest::newRow("IP 10.0.0.5") << -1 << 0 << "IP-адрес"
                                 << "10.0.0.5"
                                 << QVariantMap{
                                        {"IP-1", 2560}, {"IP-2", 5}, {"IP-адрес", "10.0.0.5"}};
    // 255.255 gives 65535 and 255.0 gives 65280.
    QTest::newRow("mask") << -1 << 0 << "Маска сети"
                          << "255.255.255.0"
                          << QVariantMap{{"MASK-1", 65535},
                                         {"MASK-2", 65280},
                                         {"Маска сети", "255.255.255.0"}};
    // 192 * 256 + 168 = 49320 and 1 * 256 + 254 = 510.
    QTest::newRow("gateway") << -1 << 0 << "Адрес шлюза"
                             << "192.168.1.254"
                             << QVariantMap{{"GATE-1", 49320},
                                            {"GATE-2", 510},
                                            {"Адрес шлюза", "192.168.1.254"}};
    // Parity code 2 is stored; the first speed is code 3: (2 * 64 + 3) & 255.
    QTest::newRow("first speed") << -1 << 0 << "Скорость, бит/с"
                                 << "pick 0" << QVariantMap{{"Скорость, бит/с", 3}, {port, 131}};
    // The last speed entry is code 10: 2 * 64 + 10 = 138.
    QTest::newRow("last speed") << -1 << 0 << "Скорость, бит/с"
                                << "pick 7" << QVariantMap{{"Скорость, бит/с", 10}, {port, 138}};
    // Parity entry 3 is code 3 beside speed 7: 3 * 64 + 7 = 199.
    QTest::newRow("parity") << -1 << 0 << "Четность, стоп-биты"
                            << "pick 3" << QVariantMap{{"Четность, стоп-биты", 3}, {port, 199}};
    QTest::newRow("address") << -1 << 0 << "Адрес MODBUS"
                             << "17" << QVariantMap{{"Адрес MODBUS", 17}};
    QTest::newRow("timeout") << -1 << 0 << "Таймаут включения блокировки, с"
                             << "2.5" << QVariantMap{{"Таймаут включения блокировки, с", 2.5}};
    QTest::newRow("lower limit") << 0 << 1 << "Нижний предел"
                                 << "-12.25" << QVariantMap{{"Нижний предел", -12.25}};
    QTest::newRow("AO blocking value") << 1 << 2 << "Блокировочное значение"
                                       << "7.5" << QVariantMap{{"Блокировочное значение", 7.5}};
    QTest::newRow("AI signal") << 0 << 0 << "Тип сигнала"
                               << "pick 2" << QVariantMap{{"Тип сигнала", 2}};
    // TMP4 positions map to non-contiguous codes: 5 to 20, 6 to 21, 4 to 8, the same positions
    // enumerationPositions reads back.
    QTest::newRow("TMP4 position 5") << 4 << 0 << "Тип сигнала"
                                     << "pick 5" << QVariantMap{{"Тип сигнала", 20}};
    QTest::newRow("TMP4 position 6") << 4 << 0 << "Тип сигнала"
                                     << "pick 6" << QVariantMap{{"Тип сигнала", 21}};
    QTest::newRow("TMP4 position 4") << 4 << 0 << "Тип сигнала"
                                     << "pick 4" << QVariantMap{{"Тип сигнала", 8}};
    QTest::newRow("multiplier") << 0 << 3 << "Множитель"
                                << "pick 3" << QVariantMap{{"Множитель", 3}};
    QTest::newRow("debounce on") << 2 << 2 << "Антидребезг"
                                 << "pick 1" << QVariantMap{{"Антидребезг", 1}};
    QTest::newRow("DO blocking on") << 3 << 5 << "Блокировочное значение"
                                    << "pick 1" << QVariantMap{{"Блокировочное значение", 1}};
    QTest::newRow("PWM") << 3 << 1 << "Значение ШИМ"
                         << "55" << QVariantMap{{"Значение ШИМ", 55}};
    // Text that is no number or no address never gets past the editor.
    QTest::newRow("letters for the address") << -1 << 0 << "Адрес MODBUS"
                                             << "abc" << QVariantMap{};
    QTest::newRow("letters for a limit") << 0 << 0 << "Верхний предел"
                                         << "x" << QVariantMap{};
    QTest::newRow("letters for PWM") << 3 << 0 << "Значение ШИМ"
                                     << "q!" << QVariantMap{};
    QTest::newRow("IP three octets") << -1 << 0 << "IP-адрес"
                                     << "10.0.5" << QVariantMap{};
}

void TestModuleView::userEdits()
{
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QVariantMap, expected);

    Module* module = moduleFrom(tablesWith(sixBoards, [](QVector<quint16>& b) {
        b[ModuleTables::WordPort] = 2 << 6 | 7; // parity 2, 19200
        b[ModuleTables::WordAddress] = 1;
    }));
    Property* p = parameter(module, slot, channel, name);
    Device* node = p->device();
    // A snapshot of every parameter of the edited node, so that changes to anything other than the
    // expected values show up.
    QVariantMap before;
    for (Property* q : node->properties())
        before.insert(q->name(), q->value());

    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    BrowserItem* item = f.itemOf(p);
    ModalWatcher watcher; // a refused address is said in a box
    QVERIFY(f.edit(item, input));

    QVariantMap after;
    for (Property* q : node->properties())
        after.insert(q->name(), q->value());
    // A refused input changes nothing, marks nothing and announces no save.
    if (expected.isEmpty()) {
        // Only the IP address is refused through a message box that names the input and the
        // accepted form; other editors reject the text without a box.
        if (name == QStringLiteral("IP-адрес")) {
            QTRY_COMPARE(watcher.texts,
                         QStringList{QStringLiteral("Значение %1 не принято: «IP-адрес» принимает "
                                                    "значения вида 192.168.1.10, числа 0…255.")
                                         .arg(input)});
        } else {
            QCOMPARE(watcher.texts, QStringList());
        }
        QCOMPARE(after, before);
        QVERIFY(!module->isChanged());
        QCOMPARE(f.saves.size(), 0);
        QCOMPARE(f.background(item), QColor(Qt::color0));
        return;
    }
    // Compared as text, so an integer stored where the row gives a double still matches.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(after.value(it.key()).toString(), it.value().toString());
    // Nothing else of the node moved.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!expected.contains(it.key()))
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    // An accepted edit marks the parameter, colours its item cyan and announces enableSave(true)
    // exactly once.
    QVERIFY(p->isChanged());
    QCOMPARE(f.background(item), QColor(Qt::cyan));
    QVERIFY(f.view->isModified());
    QCOMPARE(f.saves.size(), 1);
    QCOMPARE(f.saves.first().first(), QVariant(true));
}

void TestModuleView::unknownChoiceConfirmed()
{
    // The module reports speed code 11: it is shown as unknown, and 11 is what a write sends.
    Module* module = moduleFrom(tablesWith(
        sixBoards, [](QVector<quint16>& b) { b[ModuleTables::WordPort] = 2 << 6 | 11; }));
    const QString port = QStringLiteral("Настройка последовательного порта RS-485");
    // The model keeps the word exactly as read, unknown speed included.
    QCOMPARE(module->value(port).toInt(), 2 << 6 | 11);
    // Loading the unknown code gives one warning, which quotes the code.
    QCOMPARE(module->warnings().size(), 1);
    QVERIFY(module->warnings().first().contains(QStringLiteral("«11»")));
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    BrowserItem* speed = f.itemOf(module->property("Скорость, бит/с"));
    // Eight known speeds, so the unknown code is shown as entry 8 and, unedited, not coloured.
    QCOMPARE(speed->property()->value(), QVariant(8));
    QCOMPARE(f.background(speed), QColor(Qt::color0));
    QVERIFY(!f.view->isModified());

    // Choosing the entry that is shown is an edit: the choice reaches the model, which builds
    // the word from it again (bit 5 of the word, which no code holds, stays).
    module->setValue(port, 0x20 | 7);
    // clickValue opens the item's editor, here a combo box.
    auto* combo = qobject_cast<QComboBox*>(f.clickValue(speed));
    QVERIFY(combo);
    // The combo starts on the unknown entry that the item shows.
    QCOMPARE(combo->currentIndex(), 8);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Return);
    // The word is rebuilt from the speed and parity parameters, still 11 and 2, plus bit 5 of the
    // word set just before, which those low bits do not affect.
    QTRY_COMPARE(module->value(port).toInt(), 0x20 | 2 << 6 | 11);
    QVERIFY(module->property("Скорость, бит/с")->isChanged());
    QCOMPARE(f.background(speed), QColor(Qt::cyan));
    QVERIFY(f.view->isModified());
}

void TestModuleView::unknownCodeChoices_data()
{
    QTest::addColumn<int>("slot"); // -1: the module
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");   // as read from the module
    QTest::addColumn<int>("listed"); // the position chosen first
    QTest::addColumn<int>("chosenCode");
    QTest::addColumn<int>("wordAfter"); // the port word after that choice; -1: not a port code

    // Word 363 holds speed 11 and parity 5; picking speed entry 7, code 10, gives 0x20 | 5 << 6 |
    // 10, bit 5 and parity kept.
    QTest::newRow("speed") << -1 << 0 << "Скорость, бит/с" << 11 << 7 << 10 << (0x20 | 5 << 6 | 10);
    // Picking parity entry 2, code 2, keeps speed 11 and bit 5: 0x20 | 2 << 6 | 11.
    QTest::newRow("parity") << -1 << 0 << "Четность, стоп-биты" << 5 << 2 << 2
                            << (0x20 | 2 << 6 | 11);
    // Channel codes have nothing to do with the port word, so wordAfter is -1 and the word must
    // stay as read.
    QTest::newRow("AI signal") << 0 << 1 << "Тип сигнала" << 12 << 1 << 1 << -1;
    // TMP4 entry 5 is code 20, as in userEdits.
    QTest::newRow("TMP4 signal") << 4 << 2 << "Тип сигнала" << 9 << 5 << 20 << -1;
    QTest::newRow("AO format") << 1 << 3 << "Формат данных" << 3 << 1 << 1 << -1;
}

void TestModuleView::unknownCodeChoices()
{
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(int, listed);
    QFETCH(int, chosenCode);
    QFETCH(int, wordAfter);

    // Speed 11 and parity 5 with bit 5 set: a word the lists know nothing of.
    const int word = 0x20 | 5 << 6 | 11;
    // The port word is set in the tables, since writeToTables later needs tables of this layout to
    // write into.
    ModuleTables tables = tablesWith(
        sixBoards, [word](QVector<quint16>& b) { b[ModuleTables::WordPort] = quint16(word); });
    Module* module = moduleFrom(tables);
    Property* p = parameter(module, slot, channel, name);
    // Channel codes are set on the model before the view exists; module codes come from the port
    // word.
    if (slot >= 0)
        p->device()->setValue(name, code);
    const QString portName = QStringLiteral("Настройка последовательного порта RS-485");
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    // The unknown entry comes right after the known names, so its position equals their count.
    const int unknownEntry = p->enumNames().size();
    const QString unknownText = QStringLiteral("Неизвестное значение: %1").arg(code);

    // A listed entry is an edit like any other; the word is rebuilt where it applies.
    QVERIFY(f.edit(f.itemOf(p), QStringLiteral("pick %1").arg(listed)));
    // After a listed entry is chosen, the unknown colour goes and the changed colour comes.
    QCOMPARE(p->value().toInt(), chosenCode);
    QVERIFY(p->isChanged());
    BrowserItem* item = f.itemOf(p);
    QCOMPARE(f.background(item), QColor(Qt::cyan));
    QVERIFY(!f.index(item, 1).data(Qt::ForegroundRole).isValid());
    // Only the speed and parity rows rebuild the word; channel rows leave it as read.
    QCOMPARE(module->value(portName).toInt(), wordAfter < 0 ? word : wordAfter);
    // The code the module held stays on offer, also in a tree built again (a board removed).
    f.browser->setCurrentItem(f.item("Модуль/Субмодуль TMP (Слот F)"));
    // Deleting a board rebuilds the tree from the model, which must still offer the code the
    // module held.
    f.view->deleteSubmodule();
    QVERIFY(!f.item("Модуль/Субмодуль TMP (Слот F)"));
    item = f.itemOf(p);
    // The extra entry survives although the parameter now holds a known code.
    QCOMPARE(item->property()->attribute("enumNames").toStringList().value(unknownEntry),
             unknownText);

    // Choosing it again puts the module's code back, and with it the word.
    QVERIFY(f.edit(item, QStringLiteral("pick %1").arg(unknownEntry)));
    // Choosing the extra entry restores the module's own code, and through it the original port
    // word.
    QCOMPARE(p->value().toInt(), code);
    QCOMPARE(module->value(portName).toInt(), word);
    QCOMPARE(item->property()->valueText(), unknownText);
    QCOMPARE(f.index(item, 1).data(Qt::ForegroundRole).value<QBrush>().color(),
             BrowserModel::unknownValueColor());
    // A write to the tables sends the original code unchanged.
    QCOMPARE(writtenCode(module->writeToTables(tables), p), code);
}

void TestModuleView::loadWarningMarks()
{
    // A file whose port word, address and one limit were refused, and whose signal type is a
    // code the program does not know.
    auto* module = new Module(-1, nullptr);
    // "fast" is no number for the port word, 70000 exceeds the address range, "low" is no limit,
    // and 7 is no signal type of the AI board in slot 0.
    module->fromJson(QJsonDocument::fromJson(R"({
        "module": {"DEV_TYPE": "1", "PORT_CFG": "fast", "DEV_ADDR": "70000"},
        "submodules": [
            {"TYPE_SUBMODULE": "4", "POSITION_SUBMODULE": "0", "channels": [
                {"TYPE_CHANNEL": "0", "NUMBER": "0", "LOWER_LIMIT": "low", "SIGNAL_TYPE": "7"}]},
            {"TYPE_SUBMODULE": "1", "POSITION_SUBMODULE": "2", "channels": []}]})")
                         .object());
    // Four warnings: index 0 is the address, 1 the port word and 2 the lower limit; the signal
    // type gets no mark on its item.
    QCOMPARE(module->warnings().size(), 4);
    Property* speed = module->property("Скорость, бит/с");
    Property* parity = module->property("Четность, стоп-биты");
    Property* address = module->property("Адрес MODBUS");
    Property* lower = parameter(module, 0, 0, "Нижний предел");
    Property* signal = parameter(module, 0, 0, "Тип сигнала");

    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    const auto warning = [&f](const Property* p) {
        return f.itemOf(p)->property()->attribute("warning").toString();
    };
    QVERIFY(warning(speed).isEmpty()); // nothing before the window asks
    // Marks are set only when the window asks for them, after the tree exists.
    f.view->markLoadWarnings();
    // Speed and parity come from the same refused port word, so both carry its warning.
    const QString port = module->warnings().at(1);
    QCOMPARE(warning(speed), port);
    QCOMPARE(warning(parity), port);
    QCOMPARE(warning(address), module->warnings().at(0));
    QCOMPARE(warning(lower), module->warnings().at(2));
    // The unknown signal type is shown as an unknown value instead of a warning.
    QVERIFY(warning(signal).isEmpty());
    QCOMPARE(f.index(f.itemOf(lower), 1).data(Qt::ForegroundRole).value<QBrush>().color(),
             BrowserModel::warningColor());

    // A tree built again (a board removed) shows the marks still; an edit takes its own away.
    f.browser->setCurrentItem(f.item("Модуль/Субмодуль DO4 (Слот C)"));
    // The rebuild has to keep the marks, since the rebuilt tree makes new items.
    f.view->deleteSubmodule();
    QVERIFY(!f.item("Модуль/Субмодуль DO4 (Слот C)"));
    QCOMPARE(warning(lower), module->warnings().at(2));
    // Editing speed clears its own mark only; parity keeps the warning of the word.
    QVERIFY(f.edit(f.itemOf(speed), "pick 7"));
    QVERIFY(warning(speed).isEmpty());
    QCOMPARE(warning(parity), port);
    QVERIFY(f.edit(f.itemOf(lower), "-3"));
    QVERIFY(warning(lower).isEmpty());
    QVERIFY(!f.index(f.itemOf(lower), 1).data(Qt::ForegroundRole).isValid());
}

void TestModuleView::outOfRangeValueEdited()
{
    // A thermocouple's upper limit beyond the editor's 1000.
    Module* module = moduleFrom(tablesWith(sixBoards));
    // Slot 5 holds the TMP board of sixBoards, with the thermocouple inputs.
    Property* upper = parameter(module, 5, 0, "Верхний предел");
    // Stored as float, the type the limit tables use.
    upper->device()->setValue(upper->name(), 1300.0f);
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    BrowserItem* item = f.itemOf(upper);
    // The value column shows the stored number with three decimals, although the editor stops at
    // 1000.
    QCOMPARE(f.index(item, 1).data().toString(), QStringLiteral("1300.000"));

    // Opening and leaving the editor (which can only show 1000) changes nothing ...
    QWidget* editor = f.clickValue(item);
    QVERIFY(editor);
    // Return without typing leaves the editor without committing its clamped 1000.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!f.browser->treeView()->indexWidget(f.index(item, 1)));
    // The model keeps 1300, since nothing was typed.
    QCOMPARE(upper->value().toFloat(), 1300.0f);
    QVERIFY(!module->isChanged());

    // ... but typing the 1000 it shows reaches the model.
    QVERIFY(f.edit(item, "1000"));
    // Typing a value the editor takes commits it and clears the out-of-range flag and its tooltip.
    QCOMPARE(upper->value().toDouble(), 1000.0);
    QVERIFY(upper->isChanged());
    QVERIFY(!item->property()->isOutOfRange());
    QVERIFY(!f.index(item, 1).data(Qt::ToolTipRole).isValid());
}

void TestModuleView::addressOutsideSearch()
{
    // A new module starts where a search finds it.
    Fixture fresh(ModuleView::Offline, int(ModuleLurs));
    // A view built from a type number creates its own module.
    Property* freshAddress = fresh.view->module()->property("Адрес MODBUS");
    // A new module starts at address 1, inside the search range, so no warning is shown.
    QCOMPARE(freshAddress->value().toInt(), 1);
    BrowserProperty* item = fresh.itemOf(freshAddress)->property();
    QVERIFY(item->attribute("warning").toString().isEmpty());

    Module* module = moduleFrom(
        tablesWith(sixBoards, [](QVector<quint16>& b) { b[ModuleTables::WordAddress] = 0; }));
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    QSignalSpy messages(f.view.get(), &ModuleView::addMessage);
    BrowserItem* address = f.itemOf(module->property("Адрес MODBUS"));
    // The warning names the address and the search range 1…247, the same range ModuleSearch
    // accepts.
    const QString zero =
        QStringLiteral("Адрес 0: модуль с этим адресом не будет найден поиском (1…247)");
    QCOMPARE(address->property()->attribute("warning").toString(), zero);
    QCOMPARE(f.index(address, 1).data(Qt::ToolTipRole).toString(), zero);

    // An address outside the search range is still accepted, but warned about.
    QVERIFY(f.edit(address, "300"));
    QCOMPARE(module->value("Адрес MODBUS").toInt(), 300);
    const QString far =
        QStringLiteral("Адрес 300: модуль с этим адресом не будет найден поиском (1…247)");
    // The warning is announced through addMessage exactly once, for the one edit that moved
    // outside the range.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), far);
    QCOMPARE(address->property()->attribute("warning").toString(), far);

    // 247 is the last searchable address: the warning goes away and no message is added.
    QVERIFY(f.edit(address, "247"));
    QCOMPARE(messages.size(), 1);
    QVERIFY(address->property()->attribute("warning").toString().isEmpty());
}

void TestModuleView::tmpSignalCodes()
{
    Module* module = moduleFrom(tablesWith(sixBoards));
    Property* p = parameter(module, 5, 1, "Тип сигнала");
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    BrowserItem* item = f.itemOf(p);
    QStringList texts;
    // The TMP list offers every code from 4 to 22, in code order.
    for (int code = 4; code <= 22; ++code)
        texts << typeSignalName(code);
    QCOMPARE(item->property()->attribute("enumNames").toStringList(), texts);

    // Every entry, from the last back to the first, as a user picks it.
    QVector<int> codes;
    // Picked from the last entry back to the first, so every pick differs from the value before
    // and is a real change.
    for (int position = 18; position >= 0; --position) {
        QVERIFY(f.edit(item, "pick " + QString::number(position)));
        codes << p->value().toInt();
    }
    QVector<int> expected;
    for (int code = 22; code >= 4; --code)
        expected << code;
    // Position p gives code p + 4.
    QCOMPARE(codes, expected);
}

void TestModuleView::editSurvivesRebuild()
{
    Module* module = moduleFrom(tablesWith({SubmoduleAI}));
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    QVERIFY(f.edit(f.item("Модуль/Параметры модуля/Параметры связи/IP-адрес"), "10.1.2.3"));
    Property* lower = parameter(module, 0, 0, "Нижний предел");
    QVERIFY(f.edit(f.itemOf(lower), "-5"));

    // Adding a board rebuilds the tree from the model.
    ModalWatcher watcher([](QWidget* dialog) {
        // Entry 3 of the slot box is slot D, the first free slot after A.
        dialog->findChild<QComboBox*>("comboBox")->setCurrentIndex(3);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // The dialog is modal, so the watcher has to answer it before addSubmodule returns.
    f.view->addSubmodule(SubmoduleDO4);
    QCOMPARE(watcher.titles, QStringList{"Выберите слот субмодуля"});
    QVERIFY(f.item("Модуль/Субмодуль DO4 (Слот D)"));

    // Items are looked up again, since the rebuild replaced the old ones.
    BrowserItem* ip = f.item("Модуль/Параметры модуля/Параметры связи/IP-адрес");
    QCOMPARE(ip->property()->value(), QVariant("10.1.2.3"));
    QCOMPARE(f.background(ip), QColor(Qt::cyan));
    QCOMPARE(f.itemOf(lower)->property()->value(), QVariant(-5.0));
    QCOMPARE(f.background(f.itemOf(lower)), QColor(Qt::cyan));
    QVERIFY(module->isChanged());
    QVERIFY(f.view->isModified());
    // The latest announcement still says the module can be saved.
    QCOMPARE(f.saves.last().first(), QVariant(true));
}

void TestModuleView::editAfterSaveAnnouncesAgain()
{
    Module* module = moduleFrom(tablesWith({SubmoduleAI}));
    Fixture f(ModuleView::Offline, module);
    QVERIFY(f.show());
    BrowserItem* address = f.item("Модуль/Параметры модуля/Параметры связи/Адрес MODBUS");
    QVERIFY(f.edit(address, "5"));
    QCOMPARE(f.saves.size(), 1);

    // What the main window does on saving: clear the marks, recolour, disable saving.
    module->setChanged(false);
    // After a save the main window clears the marks and has the colours redone.
    f.view->refreshColors();
    QCOMPARE(f.background(address), QColor(Qt::color0));

    // A later edit must announce enableSave again, even though it was already announced once.
    QVERIFY(f.edit(address, "6"));
    QCOMPARE(module->value("Адрес MODBUS"), QVariant(6));
    // One announcement per edit: two in all.
    QCOMPARE(f.saves.size(), 2);
    QCOMPARE(f.saves.last().first(), QVariant(true));
    QCOMPARE(f.background(address), QColor(Qt::cyan));
}

void TestModuleView::editColoursTheEditedItem()
{
    Module* module = moduleFrom(tablesWith({SubmoduleAI}));
    Fixture f(ModuleView::Offline, module);
    BrowserItem* type = f.item("Модуль/Параметры модуля/Тип модуля");
    BrowserItem* address = f.item("Модуль/Параметры модуля/Параметры связи/Адрес MODBUS");
    // An editor left by clicking another row commits after that row became current.
    f.browser->setCurrentItem(type);
    // Committed while another row is current, as when an editor is left by clicking elsewhere.
    QVERIFY(address->property()->setValue(9));
    QCOMPARE(module->value("Адрес MODBUS"), QVariant(9));
    // The edited item turns cyan and the current item stays color0.
    QCOMPARE(f.background(address), QColor(Qt::cyan));
    QCOMPARE(f.background(type), QColor(Qt::color0));
}

void TestModuleView::contextMenu_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("menu");

    const QString group = "Модуль/Субмодуль DI (Слот B)";
    // Only an offline view with a board group current offers deletion.
    QTest::newRow("offline, board")
        << int(ModuleView::Offline) << group << QStringList{"Удалить субмодуль"};
    // Online, boards cannot be removed, so the menu is empty.
    QTest::newRow("online, board")
        << (ModuleView::Online | ModuleView::TcpLink) << group << QStringList{};
    // Channel groups and the error flags have no menu entries either.
    QTest::newRow("offline, channel")
        << int(ModuleView::Offline) << group + "/Дискретный вход 1 " << QStringList{};
    QTest::newRow("offline, errors")
        << int(ModuleView::Offline) << "Модуль/Параметры модуля/Признаки имеющихся ошибок"
        << QStringList{};
}

void TestModuleView::contextMenu()
{
    QFETCH(int, flags);
    QFETCH(QString, current);
    QFETCH(QStringList, menu);

    Module* module = moduleFrom(tablesWith({SubmoduleAI, SubmoduleDI}));
    Fixture f(flags, module);
    QVERIFY(f.show());
    // The menu applies to the current item, since the event itself carries only a position.
    f.browser->setCurrentItem(f.item(current));
    // :: selects the free helper function, which the test slot of the same name hides.
    QCOMPARE(::contextMenu(f.browser, true), menu);

    QStringList boards = f.childNames("Модуль");
    // When deletion was offered, triggering it removed the DI board and announced a save.
    if (!menu.isEmpty()) {
        boards.removeAll("Субмодуль DI (Слот B)");
        QCOMPARE(module->submodules().size(), 1);
        QCOMPARE(f.saves.last().first(), QVariant(true));
    } else {
        QCOMPARE(module->submodules().size(), 2);
    }
    QCOMPARE(f.childNames("Модуль"), boards);
}

void TestModuleView::helpTexts_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("text");

    // The value for the address is a number instead of a text, which the view does not use as
    // help.
    const QByteArray texts = R"({"Тип модуля": "Тип", "Group": "Плата", "Тип сигнала": "Сигнал",
        "Watchdog reset": "Сброс", "Адрес MODBUS": 5, "Задержка ответа, мс": "Задержка"})";
    const QString params = "Модуль/Параметры модуля/";
    QTest::newRow("parameter") << texts << params + "Тип модуля"
                               << "Тип";
    // A board group's help is found under "Group", the name of the parameter it is linked to.
    QTest::newRow("board group") << texts << "Модуль/Субмодуль AI (Слот A)"
                                 << "Плата";
    QTest::newRow("channel parameter")
        << texts << "Модуль/Субмодуль AI (Слот A)/Аналоговый вход 2 /Тип сигнала"
        << "Сигнал";
    // An error flag's help is found under the flag's own text.
    QTest::newRow("error flag") << texts << params + "Признаки имеющихся ошибок/Watchdog reset"
                                << "Сброс";
    // A channel group has no linked parameter and so no help.
    QTest::newRow("channel group") << texts << "Модуль/Субмодуль AI (Слот A)/Аналоговый вход 2 "
                                   << "";
    QTest::newRow("not in the file") << texts << params + "Версия ПО"
                                     << "";
    // A number's range follows its text, and stands alone without one.
    QTest::newRow("not a text") << texts << params + "Параметры связи/Адрес MODBUS"
                                << "Допустимые значения: 0…65535";
    // A number's help is its text followed by a line with the editor's range.
    QTest::newRow("number") << texts << params + "Параметры связи/Задержка ответа, мс"
                            << "Задержка\nДопустимые значения: 0…65535";
    // Without the file, or with a file that does not parse, the help is empty.
    QTest::newRow("no file") << QByteArray() << params + "Тип модуля"
                             << "";
    QTest::newRow("malformed file")
        << QByteArray(R"({"Тип модуля": "Тип",)") << params + "Тип модуля"
        << "";
}

void TestModuleView::helpTexts()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, current);
    QFETCH(QString, text);

    // The file is written into a temporary folder made current, so the real current folder is not
    // touched.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // The view looks for information.json in the current folder.
    QVERIFY(QDir::setCurrent(dir.path()));
    // An empty file row writes nothing, which covers the case of no file.
    if (!file.isEmpty()) {
        QFile json("information.json");
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(file);
    }

    Fixture f(ModuleView::Offline, moduleFrom(tablesWith({SubmoduleAI})));
    // Drops whatever the view announced while it was being built, so only the help for the chosen
    // item counts.
    f.help.clear();
    f.browser->setCurrentItem(f.item(current));
    // Restored only after the item has become current, since the help text can be read as late as
    // that.
    QDir::setCurrent(previous);
    QCOMPARE(f.help.size(), 1);
    QCOMPARE(f.help.first().first().toString(), text);
}

void TestModuleView::helpTextsInstalled()
{
    // Started from the menu, the current folder is the user's: the texts come from the
    // package's share folder beside the program's; a file in the current folder still wins.
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/lurs");
    // The share folder sits next to the program's folder; the program's own folder is not used.
    QVERIFY(QDir().mkpath(installed));
    // Removed when the test function returns, even after a failed check.
    const auto removeInstalled = qScopeGuard([&] { QDir(installed).removeRecursively(); });
    QFile json(installed + QStringLiteral("/information.json"));
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(R"({"Тип модуля": "Тип из пакета"})");
    json.close();

    const QString previous = QDir::currentPath();
    // A failing check returns early, and the guard still restores the current folder.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString parameter = QStringLiteral("Модуль/Параметры модуля/Тип модуля");
    {
        // The first view lives in an inner scope, so it is gone before the local file is written.
        Fixture f(ModuleView::Offline, moduleFrom(tablesWith({SubmoduleAI})));
        f.help.clear();
        f.browser->setCurrentItem(f.item(parameter));
        QCOMPARE(f.help.size(), 1);
        QCOMPARE(f.help.first().first().toString(), QStringLiteral("Тип из пакета"));
    }
    // A file in the current folder takes precedence over the installed one.
    QFile local(QStringLiteral("information.json"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(R"({"Тип модуля": "Тип рядом"})");
    local.close();
    // A new view, so the help texts are read again with the local file in place.
    Fixture f(ModuleView::Offline, moduleFrom(tablesWith({SubmoduleAI})));
    f.help.clear();
    f.browser->setCurrentItem(f.item(parameter));
    QCOMPARE(f.help.size(), 1);
    QCOMPARE(f.help.first().first().toString(), QStringLiteral("Тип рядом"));
}

void TestModuleView::addSubmodule_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("group"); // empty: nothing added

    // Cancel after choosing a slot adds nothing.
    QTest::newRow("cancel") << int(SubmoduleDI6) << "pick 1 cancel"
                            << "";
    // OK without a slot chosen adds nothing either.
    QTest::newRow("no slot chosen") << int(SubmoduleDI6) << "ok"
                                    << "";
    QTest::newRow("slot B") << int(SubmoduleDI6) << "pick 1 ok"
                            << "Субмодуль DI6 (Слот B)";
    QTest::newRow("TMP4 in F") << int(SubmoduleTMP4) << "pick 5 ok"
                               << "Субмодуль TMP4 (Слот F)";
    // An unknown board type is refused even after a slot and OK.
    QTest::newRow("unknown type") << 12 << "pick 1 ok"
                                  << "";
}

void TestModuleView::addSubmodule()
{
    QFETCH(int, type);
    QFETCH(QString, action);
    QFETCH(QString, group);

    Module* module = moduleFrom(tablesWith({SubmoduleAI}));
    Fixture f(ModuleView::Offline, module);
    const QStringList before = f.childNames("Модуль");
    // Each step of the row's action is applied in order within the one dialog.
    ModalWatcher watcher([action](QWidget* dialog) {
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        const QStringList steps = action.split(' ');
        for (int i = 0; i < steps.size(); ++i) {
            // pick is followed by the index to choose in the slot box.
            if (steps.at(i) == "pick")
                dialog->findChild<QComboBox*>("comboBox")->setCurrentIndex(steps.at(++i).toInt());
            else if (steps.at(i) == "ok")
                buttons->button(QDialogButtonBox::Ok)->click();
            else
                buttons->button(QDialogButtonBox::Cancel)->click();
        }
    });
    f.view->addSubmodule(type);
    // The slot dialog opens once, even when nothing is added in the end.
    QCOMPARE(watcher.titles, QStringList{"Выберите слот субмодуля"});

    // Nothing added means no new group and no save announced.
    if (group.isEmpty()) {
        QCOMPARE(module->submodules().size(), 1);
        QCOMPARE(f.childNames("Модуль"), before);
        QCOMPARE(f.saves.size(), 0);
        return;
    }
    QCOMPARE(module->submodules().size(), 2);
    QCOMPARE(f.childNames("Модуль"), before + QStringList{group});
    QCOMPARE(f.saves.size(), 1);
    QCOMPARE(f.saves.first().first(), QVariant(true));
    // The new board's channels follow the existing ones in their numbering.
    const Submodule* added = module->submodules().last();
    // Every board added here brings at least four channels.
    QVERIFY(added->channels().size() >= 4);
    if (type == SubmoduleTMP4) {
        // The AI board in slot A takes global numbers 0 to 3, so a TMP4 board's first input is 4.
        QCOMPARE(added->channels().first()->globalNumber(), 4);
        // A new thermometer input holds the first code its list offers, a code it knows.
        QCOMPARE(added->channels().first()->value("Тип сигнала"), QVariant(4));
        // The default code is not an edit, so the new board is not marked changed.
        QVERIFY(!added->isChanged());
    } else {
        // A debounce setting without a list of choices is left as the board made it.
        QCOMPARE(added->channels().at(2)->value("Антидребезг"), QVariant(false));
        // Adding a board does not mark the module itself as changed, although the save signal is
        // sent.
        QVERIFY(!module->isChanged());
    }
}

void TestModuleView::deleteSubmodule_data()
{
    QTest::addColumn<QString>("current"); // empty: nothing current
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QStringList>("boards"); // left afterwards

    const QStringList all = {"Субмодуль AI (Слот A)", "Субмодуль DI (Слот B)",
                             "Субмодуль ENI2 (Слот C)"};
    // With no current item nothing happens, not even a warning.
    QTest::newRow("nothing current") << "" << false << all;
    // With a board group current, that board is removed.
    QTest::newRow("board") << "Модуль/Субмодуль DI (Слот B)" << false
                           << QStringList{all.at(0), all.at(2)};
    // A board without channels is still a board.
    QTest::newRow("board without channels")
        << "Модуль/Субмодуль ENI2 (Слот C)" << false << QStringList(all.mid(0, 2));
    // Any item that is not a board group gives the warning box and removes nothing.
    QTest::newRow("channel group")
        << "Модуль/Субмодуль AI (Слот A)/Аналоговый вход 1 " << true << all;
    QTest::newRow("parameter") << "Модуль/Субмодуль AI (Слот A)/Аналоговый вход 1 /Множитель"
                               << true << all;
    QTest::newRow("module group") << "Модуль/Параметры модуля" << true << all;
    QTest::newRow("error flags") << "Модуль/Параметры модуля/Признаки имеющихся ошибок" << true
                                 << all;
}

void TestModuleView::deleteSubmodule()
{
    QFETCH(QString, current);
    QFETCH(bool, warned);
    QFETCH(QStringList, boards);

    Module* module = moduleFrom(tablesWith({SubmoduleAI, SubmoduleDI, SubmoduleENI2}));
    Fixture f(ModuleView::Offline, module);
    if (!current.isEmpty()) {
        QVERIFY(f.item(current));
        // The item must exist before it can be made current; a mistyped path would fail here.
        f.browser->setCurrentItem(f.item(current));
    }
    // The warning box is modal; the watcher records it and then rejects it.
    ModalWatcher watcher;
    f.view->deleteSubmodule();

    // The warning has its own title and the text asking to choose a submodule.
    QCOMPARE(watcher.titles, warned ? QStringList{"Внимание"} : QStringList{});
    QCOMPARE(watcher.texts,
             warned ? QStringList{"Выберите субмодуль для удаления!"} : QStringList{});
    QCOMPARE(f.childNames("Модуль"), QStringList{"Параметры модуля"} + boards);
    QCOMPARE(module->submodules().size(), boards.size());
    // A save is announced only when a board was removed.
    QCOMPARE(f.saves.size(), boards.size() < 3 ? 1 : 0);
}

void TestModuleView::ownership_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("deleted");

    // An Offline view owns its module and deletes it along with itself.
    QTest::newRow("own module") << int(ModuleView::Offline) << true;
    // With ModuleNotOwned the module belongs to the main window and outlives the view.
    QTest::newRow("main window's module")
        << (ModuleView::Online | ModuleView::SerialLink | ModuleView::ModuleNotOwned) << false;
}

void TestModuleView::ownership()
{
    QFETCH(int, flags);
    QFETCH(bool, deleted);

    // The module is built with one board so that deleting it frees a submodule as well.
    auto* module = new Module(ModuleLurs, nullptr);
    module->createSubmodule(SubmoduleAIO);
    // The guard turns null if the view deleted the module.
    QPointer<QObject> guard(module);
    QPointer<ModuleView> view = new ModuleView(flags, module);
    view->show();
    view->close(); // deletes itself
    QTRY_VERIFY(view.isNull());
    // Whether the module outlived the view depends only on ownership.
    QCOMPARE(guard.isNull(), deleted);
    // Frees the module when the view left it; when the view already deleted it, the guard is null
    // and deleting null does nothing.
    delete guard.data();
}

// QTEST_MAIN creates a QApplication, which widgets need, unlike the guiless and appless mains of
// the other tests.
QTEST_MAIN(TestModuleView)
#include "tst_moduleview.moc"
