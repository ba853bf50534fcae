/*
 * Checks that edits in a module view go onto its undo stack and come back exactly. stateOf
 * flattens every value and change mark of a module into lines, so a test snapshots it before an
 * edit and compares it after each undo and redo. Offline builds a shown module view from the
 * simulator's configuration with no link. Online starts a simulated RTU link and a main window, so
 * that writes, the undo and redo actions and their shortcuts can be checked against what the
 * simulated module receives. SlotAnswer and ModalAnswerer answer the dialogs that edits and writes
 * open, which would otherwise block the test.
 */
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "sim/simmodule.h"
#include "support/modalanswerer.h"
#include "support/modelplaces.h"
#include "support/simlink.h"
#include "support/treeeditor.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeView>
#include <QUndoStack>
#include <QtTest>

#include <memory>

namespace {

const QString slotName = QStringLiteral("Слот субмодуля");
const QString pwmName = QStringLiteral("Значение ШИМ");

// Set once in initTestCase from the return of qInstallMessageHandler; quietHandler forwards every
// message it does not drop to this handler.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Drops debug messages that start with a tilde, and messages of any level that mention
    // propagateSizeHints; everything else goes on to the handler that was in place before, so
    // warnings and failures still print.
    if (type == QtDebugMsg && message.startsWith(QLatin1Char('~')))
        return;
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    previousHandler(type, context, message);
}

// Every value and every mark of the model, node by node, boards in slot order.
QStringList stateOf(const Device* node, const QString& where = QStringLiteral("M"))
{
    // Each property gives one line, path/name=value, with " *" appended when it is marked changed;
    // a property of the first child device of the board in slot 3 appears as
    // M/slot3/0/<name>=<value>.
    QStringList lines;
    for (const Property* p : node->properties())
        lines << QStringLiteral("%1/%2=%3%4")
                     .arg(where, p->name(), p->value().toString(),
                          p->isChanged() ? QStringLiteral(" *") : QString());
    QList<Device*> children = node->childDevices();
    // A module lists its boards from submodules() instead of its child devices. Each board is
    // labelled by its slot value rather than its position, so a board that is removed and put back
    // is found under the same path.
    if (auto* module = dynamic_cast<const Module*>(node)) {
        children.clear();
        for (Submodule* board : module->submodules())
            children << board;
    }
    for (int i = 0; i < children.size(); ++i) {
        QString child = where + QLatin1Char('/') + QString::number(i);
        if (auto* board = dynamic_cast<const Submodule*>(children.at(i)))
            child = where + QStringLiteral("/slot") + board->value(slotName).toString();
        lines += stateOf(children.at(i), child);
    }
    return lines;
}

// Answers the slot dialog with slot F.
struct SlotAnswer
{
    // Polls every 10 ms because the dialog is modal and runs its own event loop, in which the
    // timer keeps firing; ticks that find no modal widget or no combo box named comboBox do
    // nothing, so the object can be made before the dialog opens.
    SlotAnswer()
    {
        QObject::connect(&timer, &QTimer::timeout, [] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* combo = modal ? modal->findChild<QComboBox*>("comboBox") : nullptr;
            if (!combo)
                return;
            // Index 5 is slot F when A is 0, just as slot 3 is shown as slot D elsewhere in this
            // file.
            combo->setCurrentIndex(5);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        timer.start(10);
    }
    // Keeps firing until the object is destroyed, so it must live for as long as the dialog it
    // answers.
    QTimer timer;
};

// A module view of the simulator's six boards, offline, shown.
struct Offline : TreeEditor
{
    // The tree editor starts without a browser because the browser only exists once the view is
    // built; it is looked up and stored after the view is made.
    Offline() : TreeEditor(nullptr)
    {
        auto* module = new Module(ModuleLurs, nullptr);
        module->readFromTables(SimModule(1, SimLink::sixBoards, 22).configuration());
        view.reset(new ModuleView(ModuleView::Offline, module));
        // Keeps closing from deleting the view, which the unique_ptr owns and deletes.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        browser = view->findChild<TreePropertyBrowser*>();
        view->resize(800, 600);
        view->show();
    }
    Module* module() const { return view->module(); }
    QUndoStack* stack() const { return view->undoStack(); }
    // The text the tree shows in column 1 for the property's item, as opposed to the value the
    // model holds.
    QString shown(const Property* p) const { return index(itemOf(p), 1).data().toString(); }

    std::unique_ptr<ModuleView> view;
};

// An online main window over RTU (a write over TCP ends with the window closing).
struct Online
{
    Online() : link(SimLink::Rtu) {}
    bool start()
    {
        // Returns false if the link does not start or if no view appears within 10 seconds; the
        // caller verifies the result.
        if (!link.start())
            return false;
        window.reset(new MainWindow(link.connectionFlags(), link.serverAddress(),
                                    link.foundTables(), link.client()));
        window->show();
        if (!QTest::qWaitFor([this] { return window->views().size() == 1; }, 10000))
            return false;
        // The log is cleared after the initial read, so later request lists hold only what the
        // test itself caused.
        link.server.clearLog();
        return true;
    }
    ModuleView* view() const { return window->activeView(); }
    // Slot 3 is the board shown as slot D.
    Property* pwm(int channel) const { return parameter(view()->module(), 3, channel, pwmName); }
    TreeEditor tree() const { return TreeEditor(view()->findChild<TreePropertyBrowser*>()); }
    bool edit(Property* p, const QString& text)
    {
        TreeEditor editor = tree();
        BrowserItem* item = editor.itemOf(p);
        // Succeeds only when the tree accepted the text and the model now holds exactly that text.
        return item && editor.edit(item, text) && p->value().toString() == text;
    }
    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    // Writes the changed parameters and returns the value writes the module answered.
    QStringList writeChanged()
    {
        link.server.clearLog();
        action("actionWriteEditable")->trigger();
        // The sentinel line makes any comparison against expected writes fail if the sequencer is
        // still busy after 10 seconds.
        if (!QTest::qWaitFor([this] { return !window->sequencer()->isBusy(); }, 10000))
            return {QStringLiteral("still busy")};
        QStringList writes;
        // Keeps only requests that begin with 6: and leaves out those to 2016 and 2023, so the
        // result lists just the parameter values.
        for (const QString& r : link.requests()) {
            if (r.startsWith(QLatin1String("6:")) && !r.startsWith(QLatin1String("6:2016=")) &&
                !r.startsWith(QLatin1String("6:2023=")))
                writes << r;
        }
        return writes;
    }

    SimLink link;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for the whole run; previousHandler keeps the handler it replaces.
    void initTestCase() { previousHandler = qInstallMessageHandler(quietHandler); }
    void valueEdit_data();
    void valueEdit();
    void boardRemovalAndAddition();
    void applyEditsIsOneEdit();
    void writesFollowUndo();
    void menuFollowsActiveView();
};

void TestUndo::valueEdit_data()
{
    // slot and channel pick the parameter, with -1 in both for a parameter of the module itself;
    // input is the text typed into the tree.
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input");
    QTest::newRow("number") << 3 << 1 << pwmName << "40";
    QTest::newRow("fraction") << 0 << 2 << "Верхний предел"
                              << "12.5";
    QTest::newRow("list") << 0 << 1 << "Тип сигнала"
                          << "pick 2";
    // The speed feeds the port word, the address text its two words.
    QTest::newRow("speed") << -1 << -1 << "Скорость, бит/с"
                           << "pick 3";
    QTest::newRow("address") << -1 << -1 << "IP-адрес"
                             << "10.1.2.3";
}

void TestUndo::valueEdit()
{
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QString, input);
    Offline f;
    Property* p = parameter(f.module(), slot, channel, name);
    QVERIFY(p);
    const QStringList before = stateOf(f.module());
    const QString shownBefore = f.shown(p);
    // One edit through the tree must change the snapshot and push exactly one command, whose text
    // starts with the parameter name and " = ".
    QVERIFY(f.edit(f.itemOf(p), input));
    const QStringList edited = stateOf(f.module());
    const QString shownEdited = f.shown(p);
    QVERIFY(edited != before);
    QCOMPARE(f.stack()->count(), 1);
    QVERIFY(f.stack()->undoText().startsWith(name + QStringLiteral(" = ")));

    // Two rounds show that undo and redo can be repeated, each restoring the values, the change
    // marks, the shown text and the background: cyan for a changed item, color0 for an unchanged
    // one.
    for (int round = 0; round < 2; ++round) {
        f.stack()->undo();
        QCOMPARE(stateOf(f.module()), before);
        QCOMPARE(f.shown(p), shownBefore);
        QCOMPARE(f.background(f.itemOf(p)), QColor(Qt::color0));
        f.stack()->redo();
        QCOMPARE(stateOf(f.module()), edited);
        QCOMPARE(f.shown(p), shownEdited);
        QCOMPARE(f.background(f.itemOf(p)), QColor(Qt::cyan));
    }
    // Putting values into the items is no new edit.
    QCOMPARE(f.stack()->count(), 1);
    // The view stays modified while the redone edit is in place.
    QVERIFY(f.view->isModified());
}

void TestUndo::boardRemovalAndAddition()
{
    Offline f;
    // An edit on the board first: it comes back with the board, marked.
    Property* pwm = parameter(f.module(), 3, 0, pwmName);
    QVERIFY(f.edit(f.itemOf(pwm), "40"));
    // The tables the fixture read serve as the base for packing, so that the packed tables from
    // before the removal can be compared with those after each undo.
    const ModuleTables base = SimModule(1, SimLink::sixBoards, 22).configuration();
    const QStringList before = stateOf(f.module());
    const ModuleTables tablesBefore = f.module()->writeToTables(base);
    QCOMPARE(stateOf(f.module()), before); // packing leaves the marks alone

    // Removing the board pushes one command named after the board and its slot.
    f.browser->removeSubmodule(boardInSlot(f.module(), 3));
    QVERIFY(!boardInSlot(f.module(), 3));
    QCOMPARE(f.stack()->undoText(), QStringLiteral("Удаление: Субмодуль DO6 (слот D)"));
    const QStringList removed = stateOf(f.module());

    // Each undo must bring back the board with the earlier PWM edit and its cyan mark, packing to
    // the same tables; each redo removes the board and its tree item again.
    for (int round = 0; round < 2; ++round) {
        f.stack()->undo();
        QCOMPARE(stateOf(f.module()), before);
        QVERIFY(SimLink::sameConfiguration(f.module()->writeToTables(base), tablesBefore));
        Property* back = parameter(f.module(), 3, 0, pwmName);
        QVERIFY(back);
        QCOMPARE(f.background(f.itemOf(back)), QColor(Qt::cyan));
        QVERIFY(f.item("Модуль/Субмодуль DO6 (Слот D)"));
        f.stack()->redo();
        QCOMPARE(stateOf(f.module()), removed);
        QVERIFY(!f.item("Модуль/Субмодуль DO6 (Слот D)"));
    }
    // The edit made before the removal still undoes, on the board made again.
    f.stack()->undo();
    f.stack()->undo();
    QCOMPARE(parameter(f.module(), 3, 0, pwmName)->value().toInt(), 0);
    QVERIFY(!f.module()->isChanged());

    // Adding into the emptied slot F after removing its board.
    f.browser->removeSubmodule(boardInSlot(f.module(), 5));
    const QStringList empty = stateOf(f.module());
    // Made before addSubmodule, whose slot dialog blocks until the timer answers it with slot F.
    SlotAnswer answer;
    f.view->addSubmodule(SubmoduleDO4);
    QVERIFY(boardInSlot(f.module(), 5));
    QCOMPARE(f.stack()->undoText(), QStringLiteral("Добавление: Субмодуль DO4 (слот F)"));
    const QStringList added = stateOf(f.module());
    // Undo and redo of the addition must reproduce the snapshots with the slot empty and then
    // filled.
    f.stack()->undo();
    QCOMPARE(stateOf(f.module()), empty);
    f.stack()->redo();
    QCOMPARE(stateOf(f.module()), added);
    QVERIFY(f.item("Модуль/Субмодуль DO4 (Слот F)"));
}

void TestUndo::applyEditsIsOneEdit()
{
    Offline f;
    Module* m = f.module();
    // Three parameters of this module: a board channel, a channel of slot 0 and the module's IP
    // address.
    Property* pwm = parameter(m, 3, 0, pwmName);
    Property* type = parameter(m, 0, 1, "Тип сигнала");
    Property* ip = parameter(m, -1, -1, "IP-адрес");
    const QStringList before = stateOf(m);
    // A parameter of another module is not this view's to change.
    Module other(ModuleLurs, nullptr);
    other.readFromTables(SimModule(1, SimLink::sixBoards, 22).configuration());
    Property* foreign = parameter(&other, 3, 0, pwmName);

    // One call applies all the pairs as a single command, named by its first argument; the pair
    // whose property belongs to the other module is left out.
    f.view->applyEdits(QStringLiteral("Взять справа"),
                       {{pwm, 55}, {type, 2}, {ip, QStringLiteral("10.0.0.9")}, {foreign, 77}});
    QCOMPARE(f.stack()->count(), 1);
    QCOMPARE(f.stack()->undoText(), QStringLiteral("Взять справа"));
    QCOMPARE(pwm->value().toInt(), 55);
    QCOMPARE(type->value().toInt(), 2);
    QCOMPARE(m->value("IP-1").toInt(), 10 * 256);
    QCOMPARE(m->value("IP-2").toInt(), 9);
    QCOMPARE(foreign->value().toInt(), 0);
    for (Property* p : {pwm, type, ip}) {
        QVERIFY(p->isChanged());
        QCOMPARE(f.background(f.itemOf(p)), QColor(Qt::cyan));
    }
    QCOMPARE(f.shown(pwm), QStringLiteral("55"));
    QCOMPARE(f.shown(ip), QStringLiteral("10.0.0.9"));
    const QStringList applied = stateOf(m);

    f.stack()->undo();
    QCOMPARE(stateOf(m), before);
    // After the undo, the address item again shows the address text the model holds.
    QCOMPARE(f.shown(ip), parameter(m, -1, -1, "IP-адрес")->value().toString());
    f.stack()->redo();
    QCOMPARE(stateOf(m), applied);

    // Nothing of this view: no edit.
    f.view->applyEdits(QStringLiteral("Ничего"), {{foreign, 1}});
    QCOMPARE(f.stack()->count(), 1);
}

void TestUndo::writesFollowUndo()
{
    Online online;
    QVERIFY(online.start());
    // Answers each write preview with Записать, so writes go ahead without anyone pressing a
    // button.
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    QUndoStack* stack = online.view()->undoStack();
    Property* first = online.pwm(0);
    Property* second = online.pwm(1);
    // Three commands: first to 40, then second to 50 and then to 60. The two undos leave only the
    // first edit in place, so the write sends only register 1300 with 40, logged as 28 in
    // hexadecimal.
    QVERIFY(online.edit(first, "40"));
    QVERIFY(online.edit(second, "50"));
    QVERIFY(online.edit(second, "60"));
    stack->undo();
    stack->undo();
    QVERIFY(!second->isChanged());
    QCOMPARE(online.writeChanged(), QStringList{"6:1300=28"});
    // The write marks the stack clean where it stands and clears the change mark, since the model
    // now matches the module.
    QVERIFY(stack->isClean());
    QVERIFY(!first->isChanged());

    // Past the write the value differs from the module again; redone, it is what it holds.
    stack->undo();
    // Undoing past the write gives 0 while the module still holds 40, so the item is marked
    // changed and shown in cyan again.
    QCOMPARE(first->value().toInt(), 0);
    QVERIFY(first->isChanged());
    QCOMPARE(online.tree().background(online.tree().itemOf(first)), QColor(Qt::cyan));
    stack->redo();
    QVERIFY(!first->isChanged());
    // Redone, 40 matches the module and nothing is sent; undone again, 0 is written to register
    // 1300, and the simulated module holds 0.
    QCOMPARE(online.writeChanged(), QStringList());
    stack->undo();
    QCOMPARE(online.writeChanged(), QStringList{"6:1300=0"});
    QCOMPARE(online.link.module()->holding(1300), quint16(0));

    // A board taken out and put back: the write is as if it had never gone.
    stack->redo(); // 40 again, not written
    // Editing second now drops the redo of its earlier edits: the stack becomes first at 40,
    // second at 70, then the board removal.
    QVERIFY(online.edit(second, "70"));
    TreePropertyBrowser* browser = online.view()->findChild<TreePropertyBrowser*>();
    browser->removeSubmodule(boardInSlot(online.view()->module(), 3));
    // Undoing the removal brings the board back with both edits, which still differ from the
    // module, so both registers are written: 40 and 70, logged as 28 and 46.
    stack->undo();
    QCOMPARE(online.writeChanged(), QStringList({"6:1300=28", "6:1301=46"}));
    QCOMPARE(online.link.module()->holding(1301), quint16(70));
}

void TestUndo::menuFollowsActiveView()
{
    Online online;
    QVERIFY(online.start());
    // Both actions belong to the main window and follow the undo stack of whichever view is
    // active.
    QAction* undo = online.action("actionUndo");
    QAction* redo = online.action("actionRedo");
    QVERIFY(undo && redo);
    QCOMPARE(undo->text(), QStringLiteral("Отменить"));
    QVERIFY(!undo->isEnabled());

    ModuleView* first = online.view();
    QVERIFY(online.edit(online.pwm(0), "40"));
    const QString edit =
        QStringLiteral("Значение ШИМ = 40 (Субмодуль DO6 (слот D), Дискретный выход 1)");
    // With an edit to undo, the action text quotes the command's text; with none, it is the bare
    // word and the action is disabled.
    QCOMPARE(undo->text(), QStringLiteral("Отменить «%1»").arg(edit));
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QCOMPARE(online.pwm(0)->value().toInt(), 0);
    QCOMPARE(undo->text(), QStringLiteral("Отменить"));
    QCOMPARE(redo->text(), QStringLiteral("Повторить «%1»").arg(edit));
    redo->trigger();
    QCOMPARE(online.pwm(0)->value().toInt(), 40);

    // The keys, with the tree in focus.
    online.window->activateWindow();
    // Shortcuts reach the tree only in the active window, so the test waits for it before sending
    // keys.
    QVERIFY(QTest::qWaitForWindowActive(online.window.get()));
    QWidget* tree = first->findChild<QTreeView*>();
    tree->setFocus();
    const struct
    {
        const char* keys;
        int value;
    } keys[] = {{"Ctrl+Z", 0}, {"Ctrl+Y", 40}, {"Ctrl+Z", 0}, {"Ctrl+Shift+Z", 40}};
    for (const auto& k : keys) {
        QTest::keySequence(tree, QKeySequence(QString::fromLatin1(k.keys)));
        QVERIFY2(online.pwm(0)->value().toInt() == k.value, k.keys);
    }

    // Nothing moves while a write is sending the model.
    online.link.server.setReplyDelay(100);
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    online.action("actionWriteEditable")->trigger();
    QVERIFY(online.window->sequencer()->isBusy());
    undo->trigger();
    QCOMPARE(online.pwm(0)->value().toInt(), 40);
    QTRY_VERIFY_WITH_TIMEOUT(!online.window->sequencer()->isBusy(), 10000);
    QVERIFY(!online.pwm(0)->isChanged());
    // Back to no delay, so the read below is not slowed.
    online.link.server.setReplyDelay(0);

    // A read opens a second view: the menu is its, empty, until the first is current again.
    online.action("actionRead")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(online.window->views().size(), 2, 10000);
    // Waits for the read to finish before checking the menu of the new view.
    QTRY_VERIFY(online.window->sequencer()->operation() == Sequencer::None);
    QVERIFY(online.view() != first);
    QCOMPARE(undo->text(), QStringLiteral("Отменить"));
    QVERIFY(!undo->isEnabled());
    auto* area = online.window->findChild<QMdiArea*>();
    // The view is the widget of an MDI subwindow; making that subwindow active makes the first
    // view current again and brings back its undo text.
    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    QCOMPARE(online.view(), first);
    QCOMPARE(undo->text(), QStringLiteral("Отменить «%1»").arg(edit));
}

QTEST_MAIN(TestUndo)
#include "tst_undo.moc"
