// Files, view titles, the close prompt and the number editors, as a user meets them.
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "support/treeeditor.h"
#include "ui/appsettings.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/rigestersmapwindow.h"
#include "ui/startwindow.h"

#include <QAbstractSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

// Lets SimLink::Transport be a QTest data column.
Q_DECLARE_METATYPE(SimLink::Transport)

namespace {

// What the file dialog showed when it was answered.
struct FileDialogSeen
{
    // The file dialog's window title when it was answered.
    QString title;
    // The absolute path of the folder the dialog opened in.
    QString folder;
};

// Answers the next file dialog by choosing name in the folder it opened in (an empty name
// cancels it).
void answerFileDialog(const QString& name, FileDialogSeen* seen)
{
    // The dialog runs modally and blocks its caller, so a timer firing every 10 ms inside the
    // dialog's own event loop answers it. The timer has no parent and deletes itself once it has
    // answered.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, seen] {
        // Ticks do nothing until a visible QFileDialog is the active modal widget.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        // Recorded before answering, so the test can check where the dialog opened even when it is
        // cancelled.
        seen->title = dialog->windowTitle();
        seen->folder = dialog->directory().absolutePath();
        // An empty name cancels, which makes saveAs() return false.
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        // As typed: selectFile() leaves a focused name field as it is.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!field) {
            dialog->reject();
            return;
        }
        field->setText(name);
        // Invoked through the meta-object, as if the user had pressed the accept button.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    timer->start();
}

QString subTitle(MainWindow* window, int index = 0)
{
    // value() gives null for an index past the end, and the result is dereferenced, so that
    // sub-window must exist.
    return window->findChild<QMdiArea*>()->subWindowList().value(index)->windowTitle();
}

// A module with an analog and a six-output board, in an offline view that owns it.
ModuleView* offlineView()
{
    // Slot 0 is A and slot 3 is D, matching the paths used in numberOutOfRangeRefused.
    auto* module = new Module(ModuleLurs, nullptr);
    module->createSubmodule(SubmoduleAI)->setValue(QStringLiteral("Слот субмодуля"), 0);
    module->createSubmodule(SubmoduleDO6)->setValue(QStringLiteral("Слот субмодуля"), 3);
    auto* view = new ModuleView(ModuleView::Offline, module);
    // Marked saved so a fresh view starts without unkept edits; a refused edit must leave it that
    // way.
    view->markSaved();
    return view;
}

} // namespace

class TestFilesViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveAsAddsSuffix_data();
    void saveAsAddsSuffix();
    void readTitlesTellModulesApart_data();
    void readTitlesTellModulesApart();
    void closePrompt_data();
    void closePrompt();
    void closeAfterWriteDoesNotAsk();
    void numberOutOfRangeRefused_data();
    void numberOutOfRangeRefused();
    void rangeShown();
    void moduleMenuHasToolbarCommands();
    void registerMapCloses();
    void rangeButtonSaysWhatItDoes();

private:
    // Lives as long as the test object, so HOME points at an existing folder in every test.
    QTemporaryDir m_home;
};

void TestFilesViews::initTestCase()
{
    // The dialogs fall back to the documents folder: this one, never the user's.
    QVERIFY(m_home.isValid());
    // Set before any dialog opens, so the documents folder resolves inside the temporary home; the
    // folder is created because the dialog falls back to it.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Documents")));
}

void TestFilesViews::saveAsAddsSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // A bare name gets .lrcf; an existing .lrcf is not doubled; another suffix is kept as typed.
    QTest::newRow("bare name") << "настройка"
                               << "настройка.lrcf";
    QTest::newRow("with the suffix") << "готовый.lrcf"
                                     << "готовый.lrcf";
    QTest::newRow("another suffix") << "копия.json"
                                    << "копия.json";
}

void TestFilesViews::saveAsAddsSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir;
    MainWindow window;
    {
        // Scoped so it answers only the module-type dialog and is gone before the file dialogs
        // come.
        ModalAnswerer answerer; // the module-type dialog
        QVERIFY(window.createNew());
    }
    // Removes every remembered folder, so the first dialog must fall back to the documents folder.
    QSettings(AppSettings::fileName(), QSettings::IniFormat).remove(QStringLiteral("folders"));

    // Nothing remembered: the user's documents, not the folder the program runs in.
    FileDialogSeen seen;
    answerFileDialog(QString(), &seen);
    // Cancelled: saveAs() returns false and nothing is written.
    QVERIFY(!window.saveAs());
    QCOMPARE(seen.title, QStringLiteral("Сохранить конфигурацию как"));
    QCOMPARE(seen.folder, QDir(m_home.path()).filePath(QStringLiteral("Documents")));
    QVERIFY(seen.folder != QDir::currentPath());

    // The remembered value is a file path; the dialog must open in its folder, dir itself.
    AppSettings().setLastFolder(QStringLiteral("save"), dir.filePath(QStringLiteral("last.lrcf")));
    answerFileDialog(typed, &seen);
    QVERIFY(window.saveAs());
    QCOMPARE(seen.folder, QDir(dir.path()).absolutePath());
    QVERIFY(QFileInfo::exists(dir.filePath(written)));
    // Exactly one file, so a doubled or second suffix would fail here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QCOMPARE(window.activeView()->fileName(), dir.filePath(written));
    QVERIFY(subTitle(&window).endsWith(written));
}

void TestFilesViews::readTitlesTellModulesApart_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::newRow("rtu") << SimLink::Rtu;
    QTest::newRow("tcp") << SimLink::Tcp;
}

void TestFilesViews::readTitlesTellModulesApart()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.start(7));
    MainWindow window(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                      link.client());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 1, 10000);
    // The first read must be finished before readFromDevice starts the second one.
    QTRY_VERIFY(!window.sequencer()->isBusy());
    window.readFromDevice();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 2, 10000);

    QString place = link.linkName();
    // Over TCP the title's place carries the port as well.
    if (transport == SimLink::Tcp)
        place += QStringLiteral(":%1").arg(link.server.tcpPort());
    const QRegularExpression form(
        QStringLiteral("^ОРНИКС ЛУРС-12 %1, адрес 7, прочитан \\d\\d:\\d\\d:\\d\\d( \\(\\d+\\))?$")
            .arg(QRegularExpression::escape(place)));
    const QString first = subTitle(&window, 0);
    const QString second = subTitle(&window, 1);
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
}

void TestFilesViews::closePrompt_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("fileName"); // the view's file, in the test's folder
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::newRow("cancel") << "Отмена"
                            << "view.lrcf" << false << false;
    QTest::newRow("don't save") << "Не сохранять"
                                << "view.lrcf" << true << false;
    QTest::newRow("save") << "Сохранить"
                          << "view.lrcf" << true << true;
    // The subfolder does not exist, so saving fails, the window stays and a second box reports the
    // failure.
    QTest::newRow("save fails") << "Сохранить"
                                << "missing/view.lrcf" << false << false;
}

void TestFilesViews::closePrompt()
{
    QFETCH(QString, answer);
    QFETCH(QString, fileName);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    MainWindow window;
    {
        ModalAnswerer answerer;
        QVERIFY(window.createNew());
    }
    ModuleView* view = window.activeView();
    // With a file name already set, the save answer writes to path without any file dialog.
    view->setFileName(path);
    TreeEditor tree(view->findChild<TreePropertyBrowser*>());
    QVERIFY(tree.edit(tree.item(QStringLiteral("Модуль/Параметры модуля/Параметры связи/"
                                               "Задержка ответа, мс")),
                      QStringLiteral("25")));
    QVERIFY(view->hasUnkeptEdits());

    ModalAnswerer answerer(answer);
    QMdiSubWindow* sub = window.findChild<QMdiArea*>()->subWindowList().first();
    // Read before closing, since the sub-window may be gone afterwards.
    const QString title = sub->windowTitle();
    QCOMPARE(sub->close(), closes);
    QVERIFY(!answerer.seen.isEmpty());
    QCOMPARE(answerer.seen.first().text,
             QStringLiteral("Изменения в окне «%1» не сохранены ни в файле, ни в модуле. "
                            "Сохранить их в файл?")
                 .arg(title.trimmed()));
    QCOMPARE(window.views().size(), closes ? 0 : 1);
    QCOMPARE(QFileInfo::exists(path), saved);
    if (fileName.contains(QLatin1Char('/'))) // the failure was said, not passed over
        QCOMPARE(answerer.seen.size(), 2);
}

void TestFilesViews::closeAfterWriteDoesNotAsk()
{
    SimLink link(SimLink::Rtu);
    QVERIFY(link.start());
    MainWindow window(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                      link.client());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 1, 10000);
    QTRY_VERIFY(!window.sequencer()->isBusy());
    ModuleView* view = window.activeView();
    TreeEditor tree(view->findChild<TreePropertyBrowser*>());
    Property* pwm = nullptr;
    for (Submodule* board : view->module()->submodules()) {
        // Found by board type rather than by slot, unlike in the other helpers.
        if (board->value(QStringLiteral("Тип субмодуля")).toInt() == SubmoduleDO6)
            pwm = board->channels().first()->property(QStringLiteral("Значение ШИМ"));
    }
    QVERIFY(pwm);
    // 33 lies within the output's 0…100, so it is taken.
    QVERIFY(tree.edit(tree.itemOf(pwm), QStringLiteral("33")));
    QVERIFY(view->hasUnkeptEdits());

    ModalAnswerer answerer(QStringLiteral("Записать"));
    QSignalSpy written(window.sequencer(), &Sequencer::writeFinished);
    window.writeEditableToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(written.size(), 1, 10000);
    QTRY_VERIFY(!window.sequencer()->isBusy());
    QVERIFY(!view->hasUnkeptEdits());
    // Boxes up to the end of the write; the write kept the edits, so closing must add none.
    const int boxes = answerer.seen.size() + answerer.apart.size();
    QVERIFY(window.close());
    QCOMPARE(answerer.seen.size() + answerer.apart.size(), boxes);
}

void TestFilesViews::numberOutOfRangeRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("range");
    const QString link = QStringLiteral("Параметры модуля/Параметры связи/");
    // The channel names end in a space before the slash, as the tree shows them.
    const QString output = QStringLiteral("Субмодуль DO6 (Слот D)/Дискретный выход 1 /");
    const QString input = QStringLiteral("Субмодуль AI (Слот A)/Аналоговый вход 1 /");
    // 99999 is above the 0…65535 of a 16-bit register.
    QTest::newRow("whole number above") << link + "Задержка ответа, мс"
                                        << "99999"
                                        << "0…65535";
    QTest::newRow("whole number below") << output + "Значение ШИМ"
                                        << "-5"
                                        << "0…100";
    QTest::newRow("decimal above") << link + "Таймаут включения блокировки, с"
                                   << "30"
                                   << "0…25.5";
    // The typed comma is also accepted as the decimal point.
    QTest::newRow("decimal below, comma") << input + "Нижний предел"
                                          << "-1000,5"
                                          << "-1000…1000";
}

void TestFilesViews::numberOutOfRangeRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, typed);
    QFETCH(QString, range);
    std::unique_ptr<ModuleView> view(offlineView());
    QSignalSpy messages(view.get(), &ModuleView::addMessage);
    TreeEditor tree(view->findChild<TreePropertyBrowser*>());
    BrowserItem* item = tree.item(QStringLiteral("Модуль/") + path);
    QVERIFY(item);
    // The refused edit must leave this value exactly as it was.
    const QVariant before = item->property()->value();

    ModalAnswerer answerer;
    QVERIFY(tree.edit(item, typed));
    // The last path segment is the property name the message quotes.
    const QString name = path.section(QLatin1Char('/'), -1);
    // The decimal editor shows a typed comma as the point.
    const QString shown = QString(typed).replace(QLatin1Char(','), QLatin1Char('.'));
    const QString text = QStringLiteral("Значение %1 не принято: «%2» принимает значения %3.")
                             .arg(shown, name, range);
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QCOMPARE(answerer.seen.first().text, text);
    // The same text is also sent once as a view message.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), text);
    QCOMPARE(item->property()->value(), before);
    QVERIFY(!view->hasUnkeptEdits());

    // A number inside the range is taken as typed, without a word.
    const QString inside =
        range.section(QStringLiteral("…"), 1).replace(QLatin1Char('.'), QLatin1Char(','));
    QVERIFY(tree.edit(item, inside));
    QCOMPARE(item->property()->value().toDouble(),
             QLocale::c().toDouble(QString(inside).replace(QLatin1Char(','), QLatin1Char('.'))));
    // Still only the first box: a value inside the range is taken silently.
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY(view->hasUnkeptEdits());
}

void TestFilesViews::rangeShown()
{
    std::unique_ptr<ModuleView> view(offlineView());
    QSignalSpy help(view.get(), &ModuleView::addInfoProperty);
    TreeEditor tree(view->findChild<TreePropertyBrowser*>());
    BrowserItem* item =
        tree.item(QStringLiteral("Модуль/Параметры модуля/Параметры связи/Задержка ответа, мс"));
    QVERIFY(item);
    const QString line = QStringLiteral("Допустимые значения: 0…65535");
    // Opens the value editor; its tooltip must state the range.
    QWidget* editor = tree.clickValue(item);
    QVERIFY(editor);
    QCOMPARE(editor->toolTip(), line);
    // Selecting the item sends a help text that must contain the same range line.
    tree.browser->setCurrentItem(item);
    QVERIFY(!help.isEmpty());
    QVERIFY2(help.last().first().toString().contains(line),
             qPrintable(help.last().first().toString()));
    // A list has no range to show.
    BrowserItem* list = tree.item(QStringLiteral("Модуль/Субмодуль AI (Слот A)/Аналоговый вход "
                                                 "1 /Тип сигнала"));
    QVERIFY(list);
    tree.browser->setCurrentItem(list);
    QVERIFY(!help.last().first().toString().contains(QStringLiteral("Допустимые")));
}

void TestFilesViews::moduleMenuHasToolbarCommands()
{
    MainWindow window;
    // The module menu is "menu_2"; the actions of its submenus count as offered too.
    QMenu* menu = window.findChild<QMenu*>(QStringLiteral("menu_2"));
    QVERIFY(menu);
    QList<QAction*> offered = menu->actions();
    for (QAction* a : menu->actions()) {
        if (a->menu())
            offered += a->menu()->actions();
    }
    const QStringList bars = {QStringLiteral("mainToolBar"), QStringLiteral("toolBar")};
    for (const QString& bar : bars) {
        for (QAction* a : window.findChild<QToolBar*>(bar)->actions()) {
            if (a->isSeparator() || a->objectName() == QLatin1String("actionDI_4"))
                continue; // the same board as "DI (4 входа)", which the menu has
            if (a->menu() ||
                window.findChild<QMenu*>(QStringLiteral("menu"))->actions().contains(a))
                continue; // file commands are in "Файл"
            QVERIFY2(offered.contains(a), qPrintable(a->text()));
        }
    }
}

void TestFilesViews::registerMapCloses()
{
    std::unique_ptr<ModuleView> view(offlineView());
    // The map window is built from the view's module.
    RigestersMapWindow map(view->module());
    map.show();
    auto* close = map.findChild<QPushButton*>(QStringLiteral("btnClose"));
    QVERIFY(close);
    QCOMPARE(close->text(), QStringLiteral("Закрыть"));
    close->click();
    QVERIFY(!map.isVisible());
    // The close button rejects the dialog rather than accepting it.
    QCOMPARE(map.result(), int(QDialog::Rejected));
}

void TestFilesViews::rangeButtonSaysWhatItDoes()
{
    StartWindow window;
    auto* plus = window.findChild<QPushButton*>(QStringLiteral("btnHide"));
    QVERIFY(plus);
    // The button's starting state may come from saved settings, so it is brought to "+" first.
    if (plus->text() != QLatin1String("+"))
        plus->click();
    QCOMPARE(plus->text(), QStringLiteral("+"));
    QVERIFY2(plus->toolTip().contains(QStringLiteral("диапазон")), qPrintable(plus->toolTip()));
    plus->click();
    QCOMPARE(plus->text(), QStringLiteral("-"));
    QVERIFY(!plus->toolTip().isEmpty());
}

QTEST_MAIN(TestFilesViews)
#include "tst_filesviews.moc"
