/*
 * Tests TreePropertyBrowser against a small model of a module view: a Module with a DI board that
 * has channels, an ENI2 board that has none, and a BrowserPropertyManager tree whose items are
 * linked to model Property objects. Each test builds its own Fixture and drives the browser
 * through its public calls, such as link, setCurrentItem, colorize, collapseBelow and a
 * synthesized context-menu event, then checks what comes out. A QAbstractItemModelTester watches
 * the tree view's model for each fixture's whole lifetime. Debug logging for lurs categories is
 * switched on first so that the destructor's log line can be expected.
 */
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/browserpropertymanager.h"
#include "ui/browser/treepropertybrowser.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {
// A module with one board and the tree the module view makes of it, in miniature.
struct Fixture
{
    // Members are built in declaration order and destroyed in reverse. The boards and Property
    // objects therefore exist before anything links to them, and the browser and manager are gone
    // before the module and properties they point at.
    std::unique_ptr<Module> module{new Module(ModuleLurs, nullptr)};
    Submodule* board = module->createSubmodule(SubmoduleDI);
    Submodule* emptyBoard = module->createSubmodule(SubmoduleENI2); // a board without channels
    Property group{"Group", board, 0};
    Property emptyGroup{"Group", emptyBoard, 0};
    Property flag{errorFlagName(0), module.get(), 0};
    BrowserPropertyManager manager;
    TreePropertyBrowser browser;
    // Declared after browser, so it attaches once the view's model exists and is destroyed before
    // it. Any model inconsistency during a test is reported as a QtTest failure.
    QAbstractItemModelTester tester{browser.treeView()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest};

    BrowserProperty* top = manager.addProperty(BrowserProperty::Group, "Модуль");
    BrowserProperty* params = manager.addProperty(BrowserProperty::Group, "Параметры модуля");
    BrowserProperty* type = manager.addProperty(BrowserProperty::String, "Тип модуля");
    BrowserProperty* errors =
        manager.addProperty(BrowserProperty::Group, "Признаки имеющихся ошибок");
    BrowserProperty* flagItem = manager.addProperty(BrowserProperty::String, errorFlagName(0));
    BrowserProperty* boardGroup = manager.addProperty(BrowserProperty::Group, "Субмодуль DI");
    BrowserProperty* emptyBoardGroup =
        manager.addProperty(BrowserProperty::Group, "Субмодуль ENI2");
    BrowserProperty* channelGroup = manager.addProperty(BrowserProperty::Group, "Канал 1 ");
    BrowserProperty* parameter = manager.addProperty(BrowserProperty::Int, "parameter");
    // Filled in by the constructor with the first property of the DI board's first channel, once
    // the board's channels can be read.
    Property* channelProperty = nullptr;

    // flags goes straight to the browser; contextMenu passes other values to change what the menu
    // offers.
    explicit Fixture(int flags = 1) : browser(flags)
    {
        board->setValue("Слот субмодуля", 1);
        Channel* channel = board->channels().first();
        channelProperty = channel->properties().first();

        top->addSubProperty(params);
        params->addSubProperty(type);
        params->addSubProperty(errors);
        errors->addSubProperty(flagItem);
        top->addSubProperty(boardGroup);
        boardGroup->addSubProperty(channelGroup);
        top->addSubProperty(emptyBoardGroup);
        channelGroup->addSubProperty(parameter);

        // Only value items and board groups are linked. top, params and channelGroup stay
        // unlinked, which the help-name and colour tests depend on.
        browser.link(type, module->property("Тип модуля"));
        browser.link(errors, module->property("Признаки имеющихся ошибок"));
        browser.link(flagItem, &flag);
        browser.link(boardGroup, &group);
        browser.link(emptyBoardGroup, &emptyGroup);
        browser.link(parameter, channelProperty);
        // The whole tree is added through top, so each descendant gets a BrowserItem that item()
        // can look up afterwards.
        browser.setTopItem(browser.addProperty(top));
        browser.resize(400, 400);
    }

    BrowserItem* item(BrowserProperty* p) { return browser.item(p); }
};

// Sends a context-menu request to the tree and returns the texts of the menu it opened, after
// triggering its first action (or closing it when trigger is false).
QStringList contextMenu(TreePropertyBrowser& browser, bool trigger)
{
    QStringList texts;
    QTimer timer;
    // Runs while the popup's event loop is active: it records each action as "text|shortcut",
    // optionally triggers the first one, then closes the menu so sendEvent can return.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            texts << action->text() + "|" + action->shortcut().toString();
        if (trigger && !menu->actions().isEmpty())
            menu->actions().first()->trigger();
        menu->close();
    });
    // The timer can only fire while the event is being handled. If no menu opens during sendEvent,
    // the timer dies with this function and the list comes back empty.
    timer.start(10);
    QWidget* viewport = browser.treeView()->viewport();
    const QPoint pos(10, 10);
    // The same fixed viewport point is used in every data row; only the current item differs
    // between rows.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
    return texts;
}
} // namespace

class TestTreePropertyBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void links();
    void linksOfFreedItemsAreDropped();
    void helpNameOfCurrentItem();
    void colorize();
    void collapseBelow();
    void contextMenu_data();
    void contextMenu();
    void destructionIsLogged();
};

void TestTreePropertyBrowser::initTestCase()
{
    // Without this rule debug output is filtered out, and the message expected in
    // destructionIsLogged would never arrive, which fails that test.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
}

void TestTreePropertyBrowser::links()
{
    Fixture f;
    QCOMPARE(f.browser.linkedProperty(f.type), f.module->property("Тип модуля"));
    // An unlinked group and a null key both give nullptr rather than failing.
    QCOMPARE(f.browser.linkedProperty(f.top), nullptr);
    QCOMPARE(f.browser.linkedProperty(nullptr), nullptr);
    // Linking an already linked item replaces its target instead of adding a second link.
    f.browser.link(f.type, f.module->property("Версия ПО"));
    QCOMPARE(f.browser.linkedProperty(f.type), f.module->property("Версия ПО"));
    QCOMPARE(f.browser.topItem(), f.item(f.top));
    // A browser with no top item set reports nullptr.
    QCOMPARE(TreePropertyBrowser(1).topItem(), nullptr);
}

void TestTreePropertyBrowser::linksOfFreedItemsAreDropped()
{
    Fixture f;
    BrowserPropertyManager other;
    BrowserProperty* kept = other.addProperty(BrowserProperty::Int, "kept");
    f.browser.link(kept, f.channelProperty);
    BrowserProperty* freed = f.type;

    // Frees every item the fixture's manager made. The link to kept, which is owned by another
    // manager, must survive this.
    f.manager.clear();
    QVERIFY(f.browser.topLevelItems().isEmpty());
    // Only the key's value is looked up: the freed item is not touched.
    QCOMPARE(f.browser.linkedProperty(freed), nullptr);
    QCOMPARE(f.browser.linkedProperty(kept), f.channelProperty);

    // Items made after the clear start unlinked and can be linked again.
    BrowserProperty* fresh = f.manager.addProperty(BrowserProperty::Group, "Модуль");
    // A new item may reuse a freed address, so a stale entry would show up here as a wrong link.
    QCOMPARE(f.browser.linkedProperty(fresh), nullptr);
    f.browser.link(fresh, &f.group);
    QCOMPARE(f.browser.linkedProperty(fresh), &f.group);
}

void TestTreePropertyBrowser::helpNameOfCurrentItem()
{
    Fixture f;
    QSignalSpy spy(&f.browser, &TreePropertyBrowser::getInfoProperty);
    // Unlinked groups give an empty name. Linked items give the linked Property's name, e.g.
    // boardGroup gives "Group" from the fixture's group property.
    const QList<QPair<BrowserProperty*, QString>> cases{
        {f.channelGroup, ""},           {f.boardGroup, "Group"},
        {f.type, "Тип модуля"},         {f.params, ""},
        {f.flagItem, errorFlagName(0)}, {f.parameter, f.channelProperty->name()},
    };
    for (const auto& c : cases) {
        f.browser.setCurrentItem(f.item(c.first));
        QCOMPARE(spy.last().at(0).toString(), c.second);
    }
    // Exactly one getInfoProperty emission per change of current item.
    QCOMPARE(spy.size(), cases.size());
    // Clearing the current item still emits once, with an empty string.
    f.browser.setCurrentItem(nullptr);
    QCOMPARE(spy.size(), cases.size() + 1);
    QCOMPARE(spy.last().at(0).toString(), QString());
}

void TestTreePropertyBrowser::colorize()
{
    Fixture f;
    // Marks only the module-type property as changed; the error-flag property linked to errors
    // stays unchanged.
    f.module->property("Тип модуля")->setChanged(true);
    f.channelProperty->setChanged(true);
    f.browser.setBackgroundColor(f.item(f.channelGroup), Qt::yellow);

    f.browser.colorize(f.browser.topItem());
    QCOMPARE(f.browser.backgroundColor(f.item(f.type)), QColor(Qt::cyan));
    QCOMPARE(f.browser.backgroundColor(f.item(f.parameter)), QColor(Qt::cyan));
    // Linked but unchanged items get Qt::color0 rather than keeping their old background.
    QCOMPARE(f.browser.backgroundColor(f.item(f.errors)), QColor(Qt::color0));
    QCOMPARE(f.browser.backgroundColor(f.item(f.flagItem)), QColor(Qt::color0));
    QCOMPARE(f.browser.backgroundColor(f.item(f.boardGroup)), QColor(Qt::color0));
    // Groups without a link keep their own background.
    QCOMPARE(f.browser.backgroundColor(f.item(f.top)), QColor());
    QCOMPARE(f.browser.backgroundColor(f.item(f.params)), QColor());
    QCOMPARE(f.browser.backgroundColor(f.item(f.channelGroup)), QColor(Qt::yellow));

    // After a save clears the marks, colouring again turns them back.
    f.module->setChanged(false);
    // Together with module->setChanged(false) above, this clears both marks, so the next colorize
    // turns both items back to color0.
    f.channelProperty->setChanged(false);
    f.browser.colorize(f.browser.topItem());
    QCOMPARE(f.browser.backgroundColor(f.item(f.type)), QColor(Qt::color0));
    QCOMPARE(f.browser.backgroundColor(f.item(f.parameter)), QColor(Qt::color0));
    // Called with null only to show that it returns; nothing is checked.
    f.browser.colorize(nullptr);
}

void TestTreePropertyBrowser::collapseBelow()
{
    Fixture f;
    // Every group starts expanded once the fixture has built the tree.
    for (BrowserProperty* p : {f.top, f.params, f.errors, f.boardGroup, f.channelGroup})
        QVERIFY(f.browser.isExpanded(f.item(p)));
    // Collapses every descendant group but leaves the given item itself expanded.
    f.browser.collapseBelow(f.browser.topItem());
    QVERIFY(f.browser.isExpanded(f.item(f.top)));
    for (BrowserProperty* p : {f.params, f.errors, f.boardGroup, f.channelGroup})
        QVERIFY2(!f.browser.isExpanded(f.item(p)), qPrintable(p->name()));
}

void TestTreePropertyBrowser::contextMenu_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("menu");

    // Bits 1, 2 and 4 stand for the offline, online and serial-link states named in each row. Only
    // a board group in an offline state should get a menu.
    QTest::newRow("offline, board group") << 1 << "board" << true;
    QTest::newRow("offline, board without channels") << 1 << "empty board" << true;
    QTest::newRow("offline, serial link, board group") << (1 | 4) << "board" << true;
    QTest::newRow("online, board group") << (2 | 4) << "board" << false;
    QTest::newRow("offline, parameter") << 1 << "parameter" << false;
    QTest::newRow("offline, channel group") << 1 << "channel" << false;
    QTest::newRow("offline, module parameters") << 1 << "params" << false;
    QTest::newRow("offline, error flags") << 1 << "errors" << false;
    // An empty key is missing from the map, so items.value gives nullptr and no item is current.
    QTest::newRow("offline, no current item") << 1 << "" << false;
}

void TestTreePropertyBrowser::contextMenu()
{
    QFETCH(int, flags);
    QFETCH(QString, current);
    QFETCH(bool, menu);

    Fixture f(flags);
    f.browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.browser));
    const QMap<QString, BrowserProperty*> items{
        {"board", f.boardGroup},     {"parameter", f.parameter}, {"empty board", f.emptyBoardGroup},
        {"channel", f.channelGroup}, {"params", f.params},       {"errors", f.errors}};
    f.browser.setCurrentItem(f.item(items.value(current)));
    QList<Submodule*> removed;
    // Collects every submodule the browser asks to remove, to check which board the menu acts on.
    connect(&f.browser, &TreePropertyBrowser::removeSubmodule, this,
            [&removed](Submodule* s) { removed << s; });

    const QStringList texts = ::contextMenu(f.browser, true);
    // When shown, the menu has exactly one action, with no shortcut.
    QCOMPARE(texts, menu ? QStringList{"Удалить субмодуль|"} : QStringList());
    // The removal request must name the board behind the current group, including the board that
    // has no channels.
    Submodule* board = current == "empty board" ? f.emptyBoard : f.board;
    QCOMPARE(removed, menu ? QList<Submodule*>{board} : QList<Submodule*>());

    // Closing the menu without choosing deletes nothing.
    if (menu) {
        // Closing the menu without triggering anything still shows the single action but adds no
        // removal.
        QCOMPARE(::contextMenu(f.browser, false).size(), 1);
        QCOMPARE(removed.size(), 1);
    }
}

void TestTreePropertyBrowser::destructionIsLogged()
{
    auto* browser = new TreePropertyBrowser(1);
    // Registered before the delete; the test fails if the destructor does not log exactly this
    // line.
    QTest::ignoreMessage(QtDebugMsg, "~TreePropertyBrowser()");
    delete browser;
}

QTEST_MAIN(TestTreePropertyBrowser)
#include "tst_treepropertybrowser.moc"
