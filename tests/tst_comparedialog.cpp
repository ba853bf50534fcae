/*
 * Checks the configuration compare dialog against lurs-cli and against the views it edits. Helper
 * functions build configurations slot by slot, save them as JSON, run the command-line tool, and
 * flatten the dialog's CompareModel into the same " | "-joined lines the tool prints, so both
 * outputs can be compared as string lists. Each test builds two sides (views, a file, or a
 * simulated module reached through SimLink) and runs a comparison. It then selects rows by
 * parameter name, presses the take buttons, and checks which side changed and how the rows shrink.
 * The file-based tests all write into one temporary directory that lives as long as the test
 * object.
 */
#include "config/configdiff.h"
#include "config/configfile.h"
#include "config/jsonfile.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/modelplaces.h"
#include "support/onlinewindow.h"
#include "support/simlink.h"
#include "support/treeeditor.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/comparedialog.h"
#include "ui/comparemodel.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using ModuleEdit = std::function<void(Module*)>;
// Registered so that a std::function editing a module can be a QTest data column; an empty
// function means no edit, which agreesWithCommandLine checks before calling it.
Q_DECLARE_METATYPE(ModuleEdit)

namespace {

// These are parameter names exactly as the model stores them. parameter() and the compare rows
// match on these strings, so every lookup below depends on them staying identical.
const QString delayName = QStringLiteral("Задержка ответа, мс");
const QString signalName = QStringLiteral("Тип сигнала");
const QString upperName = QStringLiteral("Верхний предел");
const QString pwmName = QStringLiteral("Значение ШИМ");

// A new configuration with these slot codes (0: empty slot), as the window builds one.
std::unique_ptr<Module> newModule(const QVector<int>& boards = SimLink::sixBoards)
{
    // The module starts without boards. Each nonzero code becomes a board whose slot property is
    // its index in the vector, so a code at index 5 appears as slot F in the compare rows.
    auto module = std::make_unique<Module>(ModuleLurs, nullptr);
    for (int slot = 0; slot < boards.size(); ++slot) {
        // Code 0 leaves the slot empty, which is how the data rows build a configuration with a
        // board on one side only.
        if (boards.at(slot) == 0)
            continue;
        Submodule* board = module->createSubmodule(boards.at(slot));
        board->setValue(QStringLiteral("Слот субмодуля"), slot);
    }
    return module;
}

bool save(Module* module, const QString& path)
{
    // Returns false when the JSON could not be written; callers wrap it in QVERIFY.
    return JsonFile::write(module->toJson(), path);
}

// The rows shown, as lurs-cli prints a difference.
QStringList shownRows(const CompareModel* model)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        // Each row has one cell per column in column order, so a row reads slot | channel | name |
        // left | right. Only the rows the model currently shows are listed, so the
        // differences-only filter changes the result.
        for (int c = 0; c < CompareModel::ColumnCount; ++c)
            cells << model->index(r, c).data().toString();
        out << cells.join(QStringLiteral(" | "));
    }
    return out;
}

// Holds the result of one lurs-cli run. code stays -1 if the process did not finish within the
// wait and becomes -2 if it crashed; out holds standard output only.
struct Run
{
    int code = -1;
    QString out;
};

Run cli(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(LURS_CLI), arguments);
    Run r;
    // Waits up to 60 s. On timeout the output is not read and the caller sees code -1.
    if (!process.waitForFinished(60000))
        return r;
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    return r;
}

QPushButton* button(const QWidget* dialog, const QString& text)
{
    // Returns the first push button whose text matches exactly, or nullptr when none does.
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void selectRowsNamed(CompareDialog* dialog, const QStringList& names)
{
    QTableView* table = dialog->table();
    // Clearing first makes the selection exactly the named rows. Matching is by name alone, so one
    // name selects every row that carries it, such as the signal type of two channels on one
    // board.
    table->clearSelection();
    for (int r = 0; r < dialog->model()->rowCount(); ++r) {
        // Whole rows are selected through the table's selection model, which is what the take
        // buttons react to, as the enabled checks in the tests show.
        if (names.contains(dialog->model()->row(r).name))
            table->selectionModel()->select(dialog->model()->index(r, 0),
                                            QItemSelectionModel::Select |
                                                QItemSelectionModel::Rows);
    }
}

} // namespace

class TestCompareDialog : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithCommandLine_data();
    void agreesWithCommandLine();
    void onlyDifferencesFilter();
    void takeValuesIntoViews();
    void doubleClickShowsParameter();
    void viewClosedMeanwhile();
    void moduleReadFresh();
    void lockedDuringWrite();
    void failedWriteKeepsMarks();

private:
    // Shared by all test functions and removed with the test object. Each test uses its own file
    // names inside it, while agreesWithCommandLine rewrites first.json and second.json for every
    // data row.
    QTemporaryDir m_dir;
};

void TestCompareDialog::agreesWithCommandLine_data()
{
    QTest::addColumn<ModuleEdit>("edit");
    QTest::addColumn<QVector<int>>("boards"); // of the second configuration
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // rows that differ, as both show them

    // Rows give the slot letter, a 1-based channel number, the name and the left value as the
    // reference shows it. parameter(m, 0, 1, ...) appears as "A | 2", and a -1/-1 module parameter
    // as "- | -".
    const QVector<int> six = SimLink::sixBoards;
    const QString ai = typeSubmoduleName(SubmoduleAI);
    // What the first configuration holds, as both show it.
    const auto reference = newModule();
    const auto shown = [&reference](int slot, int channel, const QString& name) {
        return parameter(reference.get(), slot, channel, name)->valueName();
    };
    // The enum's names give the right-hand text of the list-entry row; asserting that 99 is not
    // among them makes the unknown-code row meaningful.
    const QMap<int, QString> signalNames =
        parameter(reference.get(), 0, 1, signalName)->enumNames();
    QVERIFY(!signalNames.contains(99));

    // Identical configurations give exit code 0 and no rows. Differences give exit code 1, and
    // boards that do not match give exit code 2.
    QTest::newRow("same") << ModuleEdit() << six << 0 << QStringList();
    QTest::newRow("module parameter")
        << ModuleEdit([](Module* m) { m->setValue(delayName, 25); }) << six << 1
        << QStringList{"- | - | " + delayName + " | " + shown(-1, -1, delayName) + " | 25"};
    QTest::newRow("list entry and limit")
        << ModuleEdit([](Module* m) {
               Property* signal = parameter(m, 0, 1, signalName);
               // The right value is shown by its entry name, signalNames.last(), while the limit
               // is shown as 12.5.
               signal->setValue(signal->enumNames().lastKey());
               parameter(m, 1, 0, upperName)->setValue(12.5);
           })
        << six << 1
        << QStringList{"A | 2 | " + signalName + " | " + shown(0, 1, signalName) + " | " +
                           signalNames.last(),
                       "B | 1 | " + upperName + " | " + shown(1, 0, upperName) + " | 12.5"};
    // 99 has no name, so both tools print it with the unknown-value wording followed by the code.
    QTest::newRow("code the program does not know")
        << ModuleEdit([](Module* m) { parameter(m, 0, 0, signalName)->setValue(99); }) << six << 1
        << QStringList{"A | 1 | " + signalName + " | " + shown(0, 0, signalName) +
                       " | Неизвестное значение: 99"};
    // lurs-cli refuses boards that differ; the dialog shows the slot as one row.
    QTest::newRow("board on one side only")
        << ModuleEdit()
        << QVector<int>{SubmoduleAI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, 0} << 2
        << QStringList{"F | - | Субмодуль | " + typeSubmoduleName(SubmoduleDI6) + " | нет"};
    // Slot A holds AI in the reference and DO6 here, so a single board row shows both type names
    // and no channel row of that slot is listed.
    QTest::newRow("other board in a slot")
        << ModuleEdit() << QVector<int>{SubmoduleDO6, SubmoduleAIO,  SubmoduleDI,
                                        SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6}
        << 2 << QStringList{"A | - | Субмодуль | " + ai + " | " + typeSubmoduleName(SubmoduleDO6)};
}

void TestCompareDialog::agreesWithCommandLine()
{
    QFETCH(ModuleEdit, edit);
    QFETCH(QVector<int>, boards);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    // Both files are rewritten for each data row; the left file is always the six-board reference.
    const QString first = m_dir.filePath(QStringLiteral("first.json"));
    const QString second = m_dir.filePath(QStringLiteral("second.json"));
    QVERIFY(save(newModule().get(), first));
    auto other = newModule(boards);
    // An empty ModuleEdit is skipped, leaving the two configurations equal apart from their
    // boards.
    if (edit)
        edit(other.get());
    QVERIFY(save(other.get(), second));

    // Lines without " | " (headers, messages) are dropped below, so only the difference rows
    // lurs-cli prints are compared.
    const Run run =
        cli({QStringLiteral("diff"), first, second, QStringLiteral("--accept-file-warnings")});
    QCOMPARE(run.code, exitCode);
    QStringList printed;
    for (const QString& line : run.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral(" | ")))
            printed << line;
    }
    // Boards that do not match: lurs-cli says so and compares nothing.
    QCOMPARE(printed, exitCode == 2 ? QStringList() : expected);

    // The view of the first file against the second file, and against a view of it.
    QString error;
    // Each view gets a configuration loaded from its file; the error text is not checked here.
    auto* view = new ModuleView(ModuleView::Offline, ConfigFile::load(first, &error));
    auto* otherView = new ModuleView(ModuleView::Offline, ConfigFile::load(second, &error));
    // The owners are declared before the dialog, so the dialog is destroyed first and never
    // outlives the views it refers to.
    std::unique_ptr<ModuleView> owner(view), otherOwner(otherView);
    CompareDialog dialog(view);
    // The tester watches the model through both comparisons and fails the test on inconsistent row
    // or index changes.
    QAbstractItemModelTester tester(dialog.model());
    QVERIFY(dialog.compareWithFile(second));
    QCOMPARE(shownRows(dialog.model()), expected);
    // Comparing with a view of the second file must give the same rows as comparing with the file.
    // differenceCount includes board rows, e.g. 1 in the board-only cases.
    QVERIFY(dialog.compareWithView(otherView));
    QCOMPARE(shownRows(dialog.model()), expected);
    QCOMPARE(dialog.model()->differenceCount(), expected.size());
}

void TestCompareDialog::onlyDifferencesFilter()
{
    auto left = newModule();
    auto right = newModule();
    // A single difference, in slot D channel 3, so the filtered model holds one row "D | 3 | ... |
    // 0 | 40".
    parameter(right.get(), 3, 2, pwmName)->setValue(40);
    ModuleView view(ModuleView::Offline, left.release());
    ModuleView other(ModuleView::Offline, right.release());
    CompareDialog dialog(&view);
    // addView only lists the view as a source in the dialog; the comparison itself is started
    // directly below.
    dialog.addView(&other, QStringLiteral("second"));
    QAbstractItemModelTester tester(dialog.model());
    QVERIFY(dialog.compareWithView(&other));
    CompareModel* model = dialog.model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(shownRows(model).first(), "D | 3 | " + pwmName + " | 0 | 40");

    // The first checkbox found in the dialog is taken as the differences-only filter, which starts
    // checked.
    auto* filter = dialog.findChild<QCheckBox*>();
    QVERIFY(filter && filter->isChecked());
    filter->setChecked(false);
    // Every parameter of the configuration, the one that differs among them.
    QCOMPARE(model->rowCount(), ConfigDiff::rows(ConfigDiff::tablesOf(view.module()),
                                                 ConfigDiff::tablesOf(other.module()))
                                    .size());
    // More than 100 rows shows that the unfiltered model lists the whole configuration, not just
    // the differences.
    QVERIFY(model->rowCount() > 100);
    int differing = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        // DiffersRole must agree, row by row, with comparing the left and right display texts, and
        // exactly one row may differ.
        const bool differs = model->index(r, 0).data(CompareModel::DiffersRole).toBool();
        differing += differs;
        QCOMPARE(differs, model->index(r, CompareModel::LeftColumn).data() !=
                              model->index(r, CompareModel::RightColumn).data());
    }
    QCOMPARE(differing, 1);
    // Turning the filter back on must return to the single differing row.
    filter->setChecked(true);
    QCOMPARE(model->rowCount(), 1);
}

void TestCompareDialog::takeValuesIntoViews()
{
    auto left = newModule();
    auto right = newModule();
    // The right side gets five differences: a signal list entry, the unknown code 99, a limit, a
    // PWM value and the version parameter.
    Property* signal = parameter(right.get(), 0, 0, signalName);
    signal->setValue(signal->enumNames().lastKey());
    parameter(right.get(), 0, 1, signalName)->setValue(99); // a code the program does not know
    parameter(right.get(), 1, 0, upperName)->setValue(12.5);
    parameter(right.get(), 3, 0, pwmName)->setValue(40);
    parameter(right.get(), -1, -1, QStringLiteral("Версия ПО"))->setValue(3.1);
    ModuleView view(ModuleView::Offline, left.release());
    ModuleView other(ModuleView::Offline, right.release());
    // Marking both views saved makes isModified false, so any later modification comes from the
    // take buttons.
    view.markSaved();
    other.markSaved();
    // The views are shown so that their property trees exist for the background checks below.
    view.show();
    other.show();
    CompareDialog dialog(&view);
    QVERIFY(dialog.compareWithView(&other));
    QCOMPARE(dialog.model()->rowCount(), 5);

    QVERIFY(!button(&dialog, "Взять справа")->isEnabled()); // nothing selected

    // The two signal types and the limit go left; the version is no edit.
    selectRowsNamed(&dialog, {signalName, upperName, QStringLiteral("Версия ПО")});
    // The selection covers four rows: both signal rows, the limit and the version.
    QVERIFY(button(&dialog, "Взять справа")->isEnabled());
    QVERIFY(!view.isModified());
    // Taking from the right copies the right values into the left view. The version row is
    // selected but stays unchanged, and the status text names it.
    button(&dialog, "Взять справа")->click();
    Module* m = view.module();
    QCOMPARE(parameter(m, 0, 0, signalName)->value(),
             parameter(other.module(), 0, 0, signalName)->value());
    QCOMPARE(parameter(m, 0, 1, signalName)->value().toInt(), 99);
    QCOMPARE(parameter(m, 1, 0, upperName)->value().toDouble(), 12.5);
    QVERIFY(parameter(m, -1, -1, QStringLiteral("Версия ПО"))->value().toDouble() != 3.1);
    QVERIFY(view.isModified());
    // Every taken value is marked changed in the model and shown with the cyan edit background in
    // the view's tree.
    TreeEditor tree(view.findChild<TreePropertyBrowser*>());
    for (Property* p : {parameter(m, 0, 0, signalName), parameter(m, 0, 1, signalName),
                        parameter(m, 1, 0, upperName)}) {
        QVERIFY(p->isChanged());
        BrowserItem* item = tree.itemOf(p);
        QVERIFY(item);
        QCOMPARE(tree.background(item), QColor(Qt::cyan));
    }
    // The tree shows what the model now holds, the unknown code as its own entry.
    QVERIFY(tree.itemOf(parameter(m, 0, 1, signalName))->property()->showsUnknownEntry());
    QCOMPARE(tree.itemOf(parameter(m, 1, 0, upperName))->property()->value().toDouble(), 12.5);
    // The PWM row was not selected, so the left PWM carries no change mark.
    QVERIFY(!parameter(m, 3, 0, pwmName)->isChanged());
    QVERIFY(dialog.statusText().contains(QStringLiteral("Версия ПО")));
    // What was taken no longer differs; the rest does.
    QCOMPARE(dialog.model()->rowCount(), 2);

    // The other way: the left PWM goes into the right view.
    QVERIFY(!other.isModified());
    // Taking from the left writes the left PWM, 0, into the right view and marks it there, not in
    // the left view; only the version row remains.
    selectRowsNamed(&dialog, {pwmName});
    QVERIFY(button(&dialog, "Взять слева")->isEnabled());
    button(&dialog, "Взять слева")->click();
    QCOMPARE(parameter(other.module(), 3, 0, pwmName)->value().toInt(), 0);
    QVERIFY(parameter(other.module(), 3, 0, pwmName)->isChanged());
    QVERIFY(!parameter(m, 3, 0, pwmName)->isChanged());
    QVERIFY(other.isModified());
    QCOMPARE(dialog.model()->rowCount(), 1);

    // A file is only shown: nothing is taken into it.
    const QString path = m_dir.filePath(QStringLiteral("take.json"));
    // The right side becomes a saved file. With a file on the right, taking from the left stays
    // disabled even with a row selected.
    QVERIFY(save(other.module(), path));
    QVERIFY(dialog.compareWithFile(path));
    selectRowsNamed(&dialog, {QStringLiteral("Версия ПО")});
    QVERIFY(!button(&dialog, "Взять слева")->isEnabled());
}

void TestCompareDialog::doubleClickShowsParameter()
{
    auto right = newModule();
    // A single difference at slot E channel 3, which the double-click must reveal in the left
    // view's tree.
    parameter(right.get(), 4, 2, upperName)->setValue(80.0);
    ModuleView view(ModuleView::Offline, newModule().release());
    ModuleView other(ModuleView::Offline, right.release());
    view.show();
    CompareDialog dialog(&view);
    QVERIFY(dialog.compareWithView(&other));
    QCOMPARE(dialog.model()->rowCount(), 1);
    auto* browser = view.findChild<TreePropertyBrowser*>();
    Property* target = parameter(view.module(), 4, 2, upperName);
    // First makes sure the target is not already current, so the check after the double-click
    // proves something.
    QVERIFY(!browser->currentItem() ||
            browser->linkedProperty(browser->currentItem()->property()) != target);
    // Emitting the table's doubleClicked signal on the name cell drives the dialog's handler
    // without mouse events.
    emit dialog.table()->doubleClicked(dialog.model()->index(0, CompareModel::NameColumn));
    QVERIFY(browser->currentItem());
    QCOMPARE(browser->linkedProperty(browser->currentItem()->property()), target);
    // Every ancestor of the now-current item must be expanded, so the parameter is visible.
    for (BrowserItem* up = browser->currentItem()->parent(); up; up = up->parent())
        QVERIFY(browser->isExpanded(up));
}

void TestCompareDialog::viewClosedMeanwhile()
{
    auto right = newModule();
    parameter(right.get(), 3, 0, pwmName)->setValue(40);
    ModuleView view(ModuleView::Offline, newModule().release());
    // Allocated on the heap so it can be deleted while the dialog still lists it as a source.
    auto* other = new ModuleView(ModuleView::Offline, right.release());
    CompareDialog dialog(&view);
    dialog.addView(other, QStringLiteral("second"));
    auto* sources = dialog.findChild<QComboBox*>();
    // Choosing the "second" source and clicking the compare button runs the comparison through the
    // dialog's own controls.
    sources->setCurrentIndex(sources->findText(QStringLiteral("second")));
    QPushButton* compare = button(&dialog, QStringLiteral("Сравнить"));
    QPushButton* takeLeft = button(&dialog, QStringLiteral("Взять слева"));
    compare->click();
    QCOMPARE(dialog.model()->rowCount(), 1);
    selectRowsNamed(&dialog, {pwmName});
    QVERIFY(takeLeft->isEnabled());

    // The other window goes while the dialog still offers and shows it.
    delete other;
    // Taking after the view is gone changes nothing in the left view, empties the rows and reports
    // that the compared window was closed. A new compare keeps the same message.
    takeLeft->click();
    QVERIFY(!parameter(view.module(), 3, 0, pwmName)->isChanged());
    QCOMPARE(dialog.model()->rowCount(), 0);
    QCOMPARE(dialog.statusText(), QStringLiteral("Окно для сравнения закрыто"));
    compare->click();
    QCOMPARE(dialog.statusText(), QStringLiteral("Окно для сравнения закрыто"));
}

void TestCompareDialog::moduleReadFresh()
{
    // A simulated module over TCP. onlineWindow returns a window already connected to it, holding
    // one view of what it read.
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    const std::unique_ptr<MainWindow> owner = onlineWindow(link);
    QVERIFY(owner);
    MainWindow* window = owner.get();
    ModuleView* view = window->activeView();

    // Someone else changed the first output's PWM since the window read the module.
    link.module()->setHolding(1300, 40);
    QCOMPARE(parameter(view->module(), 3, 0, pwmName)->value().toInt(), 0);
    // Clearing the request log makes the checks below see only the traffic of the comparison.
    link.server.clearLog();

    QAction* action = window->findChild<QAction*>(QStringLiteral("actionCompare"));
    QVERIFY(action);
    // The compare action is found by object name and must carry the Ctrl+D shortcut; triggering it
    // creates the dialog as a child of the window.
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    action->trigger();
    auto* dialog = window->findChild<CompareDialog*>();
    QVERIFY(dialog);
    auto* sources = dialog->findChild<QComboBox*>();
    // The default source re-reads the module instead of using what the window already holds.
    QCOMPARE(sources->currentText(), QStringLiteral("Модуль (прочитать заново)"));
    button(dialog, QStringLiteral("Сравнить"))->click();
    // The read runs asynchronously; totalCount becomes nonzero once rows exist, within 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->model()->totalCount() > 0, 10000);
    QCOMPARE(shownRows(dialog->model()), QStringList{"D | 1 | " + pwmName + " | 0 | 40"});

    // A read and nothing else: no new view, nothing written, the view untouched.
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 5000);
    QCOMPARE(window->views().size(), 1);
    // Every request logged since the clear must start with one of the four prefixes the test
    // accepts as reads. There must be at least one, so both a write and an empty log fail.
    for (const QString& r : link.requests())
        QVERIFY2(r.startsWith(QLatin1String("3:")) || r.startsWith(QLatin1String("1:")) ||
                     r.startsWith(QLatin1String("2:")) || r.startsWith(QLatin1String("4:")),
                 qPrintable(r));
    QVERIFY(!link.requests().isEmpty());
    QCOMPARE(parameter(view->module(), 3, 0, pwmName)->value().toInt(), 0);
    QVERIFY(!view->isModified());
    // What the module is known to hold is what it was read to hold.
    QCOMPARE(window->sequencer()->tables().pwmDOTable().value(0), quint16(40));

    // A read the user asks for afterwards opens its view as before.
    window->findChild<QAction*>(QStringLiteral("actionRead"))->trigger();
    // Two views now exist, the original and the one the read opened; the dialog stays bound to the
    // original, as the checks on view below show.
    QTRY_COMPARE_WITH_TIMEOUT(window->views().size(), 2, 5000);

    // Taking the module's value makes an edit that a changed-only write sends.
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 5000);
    // Comparing against the sequencer's tables uses the 40 stored by the compare read. Taking from
    // the right therefore sets the view's PWM to 40, marks it changed and leaves no differing row.
    dialog->compareWithModule(window->sequencer()->tables());
    selectRowsNamed(dialog, {pwmName});
    dialog->takeRight();
    QCOMPARE(parameter(view->module(), 3, 0, pwmName)->value().toInt(), 40);
    QVERIFY(parameter(view->module(), 3, 0, pwmName)->isChanged());
    QCOMPARE(dialog->model()->rowCount(), 0);
}

void TestCompareDialog::lockedDuringWrite()
{
    // Same setup over a simulated serial line; first and second are the first two PWM values of
    // slot D.
    SimLink link(SimLink::Rtu);
    QVERIFY(link.start());
    const std::unique_ptr<MainWindow> owner = onlineWindow(link);
    QVERIFY(owner);
    MainWindow* window = owner.get();
    ModuleView* view = window->activeView();
    Property* first = parameter(view->module(), 3, 0, pwmName);
    Property* second = parameter(view->module(), 3, 1, pwmName);

    // compare() opens the dialog for the active view; the test waits until it is shown before
    // clicking its buttons.
    CompareDialog* dialog = window->compare();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto right = newModule();
    parameter(right.get(), 3, 0, pwmName)->setValue(40);
    const QString path = m_dir.filePath(QStringLiteral("locked.json"));
    QVERIFY(save(right.get(), path));
    QVERIFY(dialog->compareWithFile(path));
    selectRowsNamed(dialog, {pwmName});
    QPushButton* takeRight = button(dialog, QStringLiteral("Взять справа"));
    QVERIFY(takeRight && takeRight->isEnabled());

    // A click while the write is under way is dropped: its marks would be cleared by the write's
    // end although the module never got the value.
    view->applyEdits(QStringLiteral("test"), {{second, 30}});
    // The answerer presses the write button of the preview dialog that the write action opens, so
    // the write starts without further input.
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    window->findChild<QAction*>(QStringLiteral("actionWriteEditable"))->trigger();
    // The sequencer is busy right after the trigger, so the following click falls inside the
    // write.
    QVERIFY(window->sequencer()->isBusy());
    QTest::mouseClick(takeRight, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 10000);
    // The write sent the other edit, 30, which reads back from register 1301. The first PWM stays
    // 0 and unmarked because the click during the write took nothing.
    QCOMPARE(link.module()->holding(1301), quint16(30));
    QCOMPARE(first->value().toInt(), 0);
    QVERIFY(!first->isChanged());

    // Once it has ended, the same click takes the value.
    QTRY_VERIFY(takeRight->isEnabled());
    // Once the button is enabled again, the same click copies 40 from the file and marks it
    // changed.
    QTest::mouseClick(takeRight, Qt::LeftButton);
    QCOMPARE(first->value().toInt(), 40);
    QVERIFY(first->isChanged());
}

// Values taken into a view are marked edits of the module's own parameters, of boards and of
// channels alike; a write that stops half-way leaves every mark of what was not written.
void TestCompareDialog::failedWriteKeepsMarks()
{
    // Three marked edits at three levels: the module's own delay, the signal type of slot A's
    // first channel and slot D's first PWM.
    SimLink link(SimLink::Rtu);
    QVERIFY(link.start());
    const std::unique_ptr<MainWindow> owner = onlineWindow(link);
    QVERIFY(owner);
    MainWindow* window = owner.get();
    ModuleView* view = window->activeView();
    Property* delay = parameter(view->module(), -1, -1, delayName);
    Property* signal = parameter(view->module(), 0, 0, signalName);
    Property* pwm = parameter(view->module(), 3, 0, pwmName);
    // The last entry must differ from the current value; otherwise the signal edit would not be a
    // change.
    const int otherSignal = signal->enumNames().lastKey();
    QVERIFY(otherSignal != signal->value().toInt());
    view->applyEdits(QStringLiteral("test"), {{delay, 25}, {signal, otherSignal}, {pwm, 40}});
    for (Property* p : {delay, signal, pwm})
        QVERIFY(p->isChanged());

    // The module refuses the PWM register: the write stops there.
    link.server.setException(1300, 2);
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    window->findChild<QAction*>(QStringLiteral("actionWriteEditable"))->trigger();
    // After the sequencer is idle, a non-empty seen list shows the answerer handled at least one
    // dialog; the refused register keeps its old value.
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 10000);
    QTRY_VERIFY(!answerer.seen.isEmpty());
    QVERIFY(link.module()->holding(1300) != 40);
    // All three edits must still be marked changed after the failed write; a property that lost
    // its mark is named in the failure message.
    for (Property* p : {delay, signal, pwm})
        QVERIFY2(p->isChanged(), qPrintable(p->name()));
}

// QTEST_MAIN creates a full application object, which the widgets and dialogs of these tests need.
QTEST_MAIN(TestCompareDialog)
#include "tst_comparedialog.moc"
