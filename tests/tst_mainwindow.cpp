/*
 * Drives MainWindow end to end, both offline and against a module simulated by SimLink over TCP or
 * RTU. ModalAnswerer answers message boxes and records them, and TreeEditor types into the
 * property tree as a user would. Online builds a window, waits for its first read to produce one
 * view, and then clears the server log so each test's request list starts with its own actions.
 * The tests check which actions are enabled, the exact Modbus requests a write sends, where each
 * failure is reported (box, status bar or output pane), and that edits keep their changed mark
 * until the module acknowledges a write. quietHandler, installed once in initTestCase, filters
 * noise and records warnings so tests can require that none reached stderr.
 */
#include "config/jsonfile.h"
#include "exchange/exchangelog.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "support/treeeditor.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/uilog.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <memory>

// Lets SimLink::Transport serve as a data column and be read with QFETCH.
Q_DECLARE_METATYPE(SimLink::Transport)

namespace {

// Properties are found by their displayed names, so these strings must match the model's names
// exactly.
const QString pwmName = QStringLiteral("Значение ШИМ");
const QString successText = QStringLiteral("Конфигурация успешно записана!");

// Set once in initTestCase; quietHandler passes every message it keeps on to it.
QtMessageHandler previousHandler = nullptr;
// Warnings that reached stderr, for the tests that say none may.
QStringList warningsLogged;

// Parameters log when they are freed and the offscreen platform when it cannot do something:
// that would bury what the tests report.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug messages starting with '~' are dropped before anything else is checked.
    if (type == QtDebugMsg && message.startsWith(QLatin1Char('~')))
        return;
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.startsWith(QLatin1String("This plugin does not support")))
        return;
    // Only messages that got past the filters above, at warning level or higher, are recorded.
    if (type != QtDebugMsg && type != QtInfoMsg)
        warningsLogged << message;
    previousHandler(type, context, message);
}

// Returns the first board whose slot property equals slot, or nullptr if there is none.
Submodule* boardInSlot(Module* module, int slot)
{
    for (Submodule* board : module->submodules()) {
        if (board->value(QStringLiteral("Слот субмодуля")).toInt() == slot)
            return board;
    }
    return nullptr;
}

// The PWM value of the first output of the six-output board in slot D.
Property* pwmOfFirstOutput(ModuleView* view)
{
    // Null at every step (no view, no module, no board in slot 3, or a board with no channels)
    // yields nullptr, so editPwm fails cleanly instead of dereferencing.
    Submodule* board = view && view->module() ? boardInSlot(view->module(), 3) : nullptr;
    return board && !board->channels().isEmpty() ? board->channels().first()->property(pwmName)
                                                 : nullptr;
}

// Compact JSON text lets two modules be compared by content in a single QCOMPARE that shows the
// difference.
QString moduleJson(Module* module)
{
    return QString::fromUtf8(QJsonDocument(module->toJson()).toJson(QJsonDocument::Compact));
}

// A configuration file with these boards, as this program saves it; moduleType replaces the
// module type when it is not empty.
bool writeConfiguration(const QString& path, const QVector<int>& boards,
                        const QString& moduleType = QString())
{
    // The same module address, boards and version that Online::start uses by default, read the way
    // a read from the device would be.
    const SimModule source(1, boards, 22);
    Module module(ModuleLurs, nullptr);
    module.readFromTables(source.configuration());
    QJsonObject root = module.toJson();
    // value() hands back a copy, so the nested module object is changed and then inserted back
    // into root.
    if (!moduleType.isEmpty()) {
        QJsonObject block = root.value(QStringLiteral("module")).toObject();
        block.insert(QStringLiteral("DEV_TYPE"), moduleType);
        root.insert(QStringLiteral("module"), block);
    }
    return JsonFile::write(root, path);
}

// Shared by the _data functions so each of those tests runs once over TCP and once over RTU.
void addTransports()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::newRow("tcp") << SimLink::Tcp;
    QTest::newRow("rtu") << SimLink::Rtu;
}

// An online main window on a simulated module; it reads the module when first shown.
struct Online
{
    explicit Online(SimLink::Transport transport) : link(transport) {}

    // Fails if the server cannot start or if the first read does not produce one view within 5 s.
    // The spy is made before show, so a close during the first read would still be counted. The
    // log is cleared last, so requests() holds only what the test itself causes.
    bool start(int version = 22, const QVector<int>& boards = SimLink::sixBoards)
    {
        if (!link.start(1, boards, version))
            return false;
        window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                link.client());
        closed = std::make_unique<QSignalSpy>(window.data(), &MainWindow::closed);
        window->show();
        if (!QTest::qWaitFor([this] { return window->views().size() == 1; }, 5000))
            return false;
        link.server.clearLog();
        return true;
    }

    // window is a QPointer, so once a test has deleted the window this deletes nothing.
    ~Online() { delete window; }

    // The accessors below assume a view exists, which start() has waited for.
    ModuleView* view() const { return window->activeView(); }
    TreeEditor tree() const { return TreeEditor(view()->findChild<TreePropertyBrowser*>()); }
    QString output() const { return window->findChild<QPlainTextEdit*>("textEdit")->toPlainText(); }
    QString status() const { return window->statusBar()->currentMessage(); }
    // Idle means the sequencer has no exchange under way.
    bool idle() const { return !window->sequencer()->isBusy(); }

    // Types a new PWM value for the first output into the tree, as a user does.
    bool editPwm(const QString& text)
    {
        Property* pwm = pwmOfFirstOutput(view());
        TreeEditor editor = tree();
        BrowserItem* item = editor.itemOf(pwm);
        // True only when the item is found, the edit is taken, and the property then holds the
        // text. While editing is locked this returns false, which editWriteAndReadBack relies on.
        return item && editor.edit(item, text) && pwm->value().toString() == text;
    }

    SimLink link;
    QPointer<MainWindow> window;
    std::unique_ptr<QSignalSpy> closed;
};

// Looks the action up by object name; returns nullptr if there is none.
QAction* action(MainWindow* window, const char* name)
{
    return window->findChild<QAction*>(QLatin1String(name));
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void quietByDefault();
    void offlineWindow();
    void createNewCancelled();
    void firstReadBuildsView_data() { addTransports(); }
    void firstReadBuildsView();
    void editWriteAndReadBack_data() { addTransports(); }
    void editWriteAndReadBack();
    void writeEndings_data();
    void writeEndings();
    void exceptionWarns();
    void failedWriteKeepsEdits();
    void abortedReplyShowsNoBox();
    void lostLinkDuringRead();
    void moduleStopsAnsweringMidRead();
    void watchdogEndsStuckWrite();
    void resetReadsAgain();
    void changedOnlyAfterResetWritesAll();
    void saveFailureKeepsMarks();
    void saveAndOpenOffline();
    void openOnline_data();
    void openOnline();
    void openWithWarnings_data();
    void openWithWarnings();
    void closedMidSequence_data();
    void closedMidSequence();
    void closeAsksAboutUnsavedEdits();

private:
    // Lives for the whole test case so the settings path set in initTestCase stays valid.
    QTemporaryDir m_settings;
};

void TestMainWindow::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietHandler);
    // Never the user's own settings.
    QVERIFY(m_settings.isValid());
    // Points user-scope settings at the temporary folder for every test that follows.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
}

void TestMainWindow::quietByDefault()
{
    // Debug output from both categories is off unless filter rules turn it on.
    QVERIFY(!lcUi().isDebugEnabled());
    QVERIFY(!lcExchange().isDebugEnabled());
}

void TestMainWindow::offlineWindow()
{
    MainWindow window;
    ModalAnswerer answerer; // accepts the module-type dialog
    QVERIFY(window.createNew());
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Выберите тип модуля"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Окно конфигурации модуля"));
    QCOMPARE(window.views().size(), 1);
    // Offline, the view title has nothing after the module name but its trailing space: no link
    // and no file name.
    QCOMPARE(window.findChild<QMdiArea*>()->subWindowList().first()->windowTitle(),
             QStringLiteral("ОРНИКС ЛУРС-12 "));
    // Offline: boards can be added, nothing talks to a module.
    for (const char* name : {"actionAIO", "actionAI", "actionTMP4", "actionDI_6", "actionDO_6",
                             "actionDelSubmodule", "actionNew", "actionOpen", "actionSaveAs"})
        QVERIFY2(action(&window, name)->isEnabled(), name);
    // Everything that talks to a module is disabled while offline.
    for (const char* name : {"actionRead", "actionWrite", "actionWriteEditable",
                             "actionResetConfig", "actionVerification"})
        QVERIFY2(!action(&window, name)->isEnabled(), name);
    QVERIFY(window.findChild<QProgressBar*>("progressBar")->isHidden());
    QVERIFY(window.findChild<QDockWidget*>("dockWidget_2")->isHidden());

    // Without a view, adding a board says so in the output pane.
    window.findChild<QMdiArea*>()->closeAllSubWindows();
    QTRY_COMPARE(window.views().size(), 0);
    // The expected debug message must be declared before it is emitted, and the category is
    // enabled only around the one call that emits it.
    QTest::ignoreMessage(QtDebugMsg, "<MainWindow::mapped> Модуль не найден");
    QLoggingCategory::setFilterRules(QStringLiteral("lurs.ui.debug=true"));
    window.addSubmodule(SubmoduleAI);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(window.findChild<QPlainTextEdit*>("textEdit")->toPlainText(),
             QStringLiteral("Модуль не найден"));
    // With no view left, the board actions are disabled after the attempt.
    QVERIFY(!action(&window, "actionAIO")->isEnabled());
}

void TestMainWindow::createNewCancelled()
{
    MainWindow window;
    // createNew runs its dialog modally, so this timer fires inside that dialog's loop and rejects
    // whatever modal dialog is active.
    QTimer::singleShot(50, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    QVERIFY(!window.createNew());
    QCOMPARE(window.views().size(), 0);
}

void TestMainWindow::firstReadBuildsView()
{
    QFETCH(SimLink::Transport, transport);
    Online online(transport);
    QVERIFY(online.start());
    MainWindow* w = online.window;

    // Built from the simulator's own image, so the view must hold exactly what the module holds.
    Module expected(ModuleLurs, nullptr);
    expected.readFromTables(online.link.moduleImage());
    QCOMPARE(moduleJson(online.view()->module()), moduleJson(&expected));
    // The first read's module becomes the reference that openOnline later checks files against.
    QCOMPARE(w->referenceModule(), online.view()->module());
    // The link, then what tells this read from others (checked in tst_filesviews).
    QVERIFY(w->findChild<QMdiArea*>()->subWindowList().first()->windowTitle().startsWith(
        QStringLiteral("ОРНИКС ЛУРС-12 ") + online.link.linkName()));
    QVERIFY(online.output().contains(QStringLiteral("TypeResponse:rT1600")));
    QVERIFY(w->findChild<QProgressBar*>("progressBar")->isHidden());
    // Online, the boards are the module's: none can be added or removed.
    for (QAction* a : w->findChild<QToolBar*>("toolBar")->actions())
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    // Reading and writing changed values are both enabled once online.
    QVERIFY(action(w, "actionRead")->isEnabled());
    QVERIFY(action(w, "actionWriteEditable")->isEnabled());
}

void TestMainWindow::editWriteAndReadBack()
{
    QFETCH(SimLink::Transport, transport);
    Online online(transport);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    // The write preview is answered separately: it is recorded in apart, not seen, so seen keeps
    // only the other boxes.
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    QVERIFY(online.editPwm(QStringLiteral("40")));
    Property* pwm = pwmOfFirstOutput(online.view());
    QVERIFY(pwm->isChanged());

    // Over TCP long enough for the window to grey out; the edit below is tried before the first
    // reply can arrive in any case.
    if (transport == SimLink::Tcp)
        online.link.server.setReplyDelay(100);
    action(online.window, "actionWriteEditable")->trigger();
    // The preview is shown and answered inside trigger(), before any request is sent.
    QCOMPARE(answerer.apart.size(), 1); // the preview, answered before anything is sent
    // The marks stay until the module has acknowledged the write, and nothing can be edited.
    QVERIFY(pwm->isChanged());
    // While the write runs the tree refuses edits, so the value stays 40.
    QVERIFY(!online.editPwm(QStringLiteral("55")));
    QCOMPARE(pwm->value().toString(), QStringLiteral("40"));
    // A write that takes a while greys the window out too.
    if (transport == SimLink::Tcp)
        QTRY_VERIFY(!online.window->findChild<QMdiArea*>()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 5000);
    // Entries read as Modbus function, register and value or count, in hexadecimal: 28 is the 40
    // just typed. Register 2023 is set to 1 first and back to 0 last, with one read of it in
    // between, and only the one edited register is written.
    QCOMPARE(online.link.requests(),
             QStringList({"6:2023=1", "6:2016=3C71", "6:1300=28", "3:2023+1", "6:2023=0"}));
    QCOMPARE(online.link.module()->holding(1300), quint16(40));
    QVERIFY(!pwm->isChanged());

    if (transport == SimLink::Tcp) {
        // Every completed write over TCP ends with the box, and the user reconnects.
        QTRY_COMPARE_WITH_TIMEOUT(online.closed->size(), 1, 3000);
        QCOMPARE(answerer.texts(), QStringList({successText}));
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
        return;
    }
    // Over RTU the window stays, and the status bar reports one register written.
    QVERIFY2(online.status().startsWith(successText + QStringLiteral(" Записано регистров: 1 ")),
             qPrintable(online.status()));
    QVERIFY(online.window->findChild<QMdiArea*>()->isEnabled());

    // Reading again shows what the module now holds.
    online.link.server.clearLog();
    action(online.window, "actionRead")->trigger();
    // The read opens a second view instead of replacing the first.
    QTRY_COMPARE_WITH_TIMEOUT(online.window->views().size(), 2, 5000);
    QCOMPARE(pwmOfFirstOutput(online.window->views().last())->value().toInt(), 40);
    // A read of this six-board module takes 10 requests.
    QCOMPARE(online.link.requests().size(), 10);
    QVERIFY(answerer.seen.isEmpty());
}

void TestMainWindow::writeEndings_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("closes");
    // Whether a finished write closes the window depends on both the transport and the parameter:
    // on RTU an address change closes it and a response delay does not, while on TCP the response
    // delay closes it too.
    QTest::newRow("rtu address") << SimLink::Rtu << "Адрес MODBUS"
                                 << "7" << true;
    QTest::newRow("rtu response delay") << SimLink::Rtu << "Задержка ответа, мс"
                                        << "25" << false;
    QTest::newRow("tcp response delay") << SimLink::Tcp << "Задержка ответа, мс"
                                        << "25" << true;
}

void TestMainWindow::writeEndings()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(QString, parameter);
    QFETCH(QString, input);
    QFETCH(bool, closes);
    Online online(transport);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    Property* p = online.view()->module()->property(parameter);
    TreeEditor tree = online.tree();
    QVERIFY(tree.edit(tree.itemOf(p), input));
    QCOMPARE(p->value().toString(), input);

    online.window->writeEditableToDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 5000);
    // A write of these module parameters logs 3C75 at register 2016, where a PWM write logs 3C71.
    QVERIFY(online.link.requests().contains(QStringLiteral("6:2016=3C75")));
    if (closes) {
        QTRY_COMPARE_WITH_TIMEOUT(online.closed->size(), 1, 3000);
        QCOMPARE(answerer.texts(), QStringList({successText}));
    } else {
        // The wait is longer than a second, so a close that comes some time after the write would
        // have been seen.
        QTest::qWait(1300);
        QCOMPARE(online.closed->size(), 0);
        QVERIFY(answerer.seen.isEmpty());
        QVERIFY(online.window->isVisible());
    }
}

void TestMainWindow::exceptionWarns()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    QVERIFY(online.editPwm(QStringLiteral("40")));
    // The server answers writes to register 1300 with Modbus exception 2, which the box below
    // explains.
    online.link.server.setException(1300, 2);
    online.window->writeEditableToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 5000);
    const QString text = answerer.seen.first().text;
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QVERIFY2(text.startsWith(QStringLiteral("Ошибка запроса wT1300: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(Mobus exception: 0x2) — значения ШИМ дискретных "
                                          "выходов, регистры 1300–")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Модуль по адресу 1 отклонил запрос: исключение Modbus 2 "
                                          "(недопустимый адрес данных): у модуля нет этих "
                                          "регистров. Проверьте, что платы в модуле те же, что в "
                                          "конфигурации, и версию прошивки.\n\nЗапись "
                                          "остановлена на блоке wT1300, регистр 1300")),
             qPrintable(text));
    QVERIFY(online.status().startsWith(QStringLiteral("Ошибка запроса wT1300: ")));
    QVERIFY(online.output().contains(QStringLiteral("(Mobus exception: 0x2)")));
    // The window stays, usable, with the edit and its mark.
    QTest::qWait(1200);
    QCOMPARE(online.closed->size(), 0);
    QVERIFY(online.window->findChild<QMdiArea*>()->isEnabled());
    QVERIFY(pwmOfFirstOutput(online.view())->isChanged());
    // The refused write left the register at 0.
    QCOMPARE(online.link.module()->holding(1300), quint16(0));
}

void TestMainWindow::failedWriteKeepsEdits()
{
    Online online(SimLink::Tcp);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    Submodule* board = boardInSlot(online.view()->module(), 3);
    TreeEditor tree = online.tree();
    // Writes 10, 11 and 12 into the first three outputs, which sit at registers 1300 to 1302.
    for (int c = 0; c < 3; ++c)
        QVERIFY(tree.edit(tree.itemOf(board->channels().at(c)->property(pwmName)),
                          QString::number(10 + c)));
    // Exception 4 on 1301, so the write stops after 1300 has already taken its value.
    online.link.server.setException(1301, 4);
    online.window->writeEditableToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 5000);
    QVERIFY(answerer.seen.first().text.contains(QStringLiteral("записан частично")));
    QCOMPARE(online.link.module()->holding(1300), quint16(10));
    QCOMPARE(online.link.module()->holding(1301), quint16(0));
    // All three keep their mark, including the one whose register did take the value.
    for (int c = 0; c < 3; ++c)
        QVERIFY(board->channels().at(c)->property(pwmName)->isChanged());

    // The same command again sends what is missing and then completes.
    QTRY_VERIFY(online.idle()); // once the EEPROM flag is off again
    // Even a failed write ends by setting register 2023 back to 0.
    QCOMPARE(online.link.requests().last(), QStringLiteral("6:2023=0"));
    online.link.server.clearFaults();
    online.link.server.clearLog();
    online.window->writeEditableToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(online.closed->size(), 1, 5000);
    // The retry sends only 1301 (B, which is 11) and 1302 (C, which is 12), each preceded by the
    // 2016 command; 1300 already holds 10 and is not sent again.
    QCOMPARE(online.link.requests(),
             QStringList({"6:2023=1", "6:2016=3C71", "6:1301=B", "6:2016=3C71", "6:1302=C",
                          "3:2023+1", "6:2023=0"}));
    QCOMPARE(answerer.texts().last(), successText);
}

void TestMainWindow::abortedReplyShowsNoBox()
{
    Online online(SimLink::Tcp);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    // The delay keeps the first reply pending long enough to drop the client under it.
    online.link.server.setReplyDelay(300);
    online.window->readFromDevice();
    QTRY_COMPARE(online.link.requests().size(), 1);
    online.link.disconnectClient();
    QTRY_VERIFY(online.idle());
    QTest::qWait(100);
    QVERIFY(answerer.seen.isEmpty());
    // An aborted reply is reported only in the status bar and the output pane, with no box.
    QVERIFY2(online.status().contains(QStringLiteral("(code: 0x7) — время антидребезга "
                                                     "дискретных входов, регистр")) &&
                 online.status().contains(QStringLiteral(". Связь с модулем (127.0.0.1:")),
             qPrintable(online.status()));
    QVERIFY(online.output().contains(QStringLiteral("Ошибка запроса rT300: ")));
    // The failed read leaves the old view and adds none.
    QCOMPARE(online.window->views().size(), 1);
}

void TestMainWindow::lostLinkDuringRead()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    online.window->readFromDevice();
    online.link.disconnectClient(); // during the pause before the first request
    QTRY_VERIFY(online.idle());
    // This failure is reported in the status bar, and no box is shown.
    QVERIFY2(online.status().startsWith(QStringLiteral("Read error: ")),
             qPrintable(online.status()));
    QVERIFY(answerer.seen.isEmpty());
    QCOMPARE(online.window->views().size(), 1);
    QVERIFY(online.window->findChild<QMdiArea*>()->isEnabled());
}

void TestMainWindow::moduleStopsAnsweringMidRead()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    // The server stops answering part way through the read; the box then names the block where it
    // stopped.
    online.link.server.setSilentAfter(1, 4);
    action(online.window, "actionRead")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 3000);
    QVERIFY2(answerer.seen.first().text.startsWith(QStringLiteral("Ошибка запроса rT600AO: ")),
             qPrintable(answerer.seen.first().text));
    QVERIFY2(answerer.seen.first().text.contains(
                 QStringLiteral("(code: 0x5) — параметры аналоговых выходов, регистры 600–")) &&
                 answerer.seen.first().text.contains(
                     QStringLiteral(". Модуль по адресу 1 не ответил за ")),
             qPrintable(answerer.seen.first().text));
    // After the failure the sequencer stops and no new view is built.
    QTRY_VERIFY(online.idle());
    QCOMPARE(online.window->views().size(), 1);
    QVERIFY(online.window->findChild<QProgressBar*>("progressBar")->isHidden());
}

void TestMainWindow::watchdogEndsStuckWrite()
{
    Online online(SimLink::Tcp);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    QVERIFY(online.editPwm(QStringLiteral("40")));
    // The short watchdog ends the exchange that the truncated reply to 1300 never completes.
    online.window->sequencer()->queue()->setWatchdog(500);
    online.link.server.setTruncatedReply(1300);
    online.window->writeEditableToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 3000);
    const QString text = answerer.seen.first().text;
    QVERIFY2(text.startsWith(QStringLiteral("Ошибка запроса wT1300: модуль 1 не ответил")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Модуль может быть записан частично")));
    // A usable window, with the edit still marked for the next attempt.
    QVERIFY(online.window->findChild<QMdiArea*>()->isEnabled());
    QVERIFY(pwmOfFirstOutput(online.view())->isChanged());
    QCOMPARE(online.closed->size(), 0);
}

void TestMainWindow::resetReadsAgain()
{
    Online online(SimLink::Tcp);
    QVERIFY(online.start());
    online.link.module()->setHolding(1300, 9);
    // Answers the reset confirmation with No; nothing may be sent.
    ModalAnswerer answerer(QStringLiteral("&No"));
    online.window->resetConfig(); // the user changes his mind
    QCOMPARE(answerer.seen.size(), 1);
    QTest::qWait(100);
    QVERIFY(online.link.server.log().isEmpty());

    answerer.setButton(QStringLiteral("&Yes"));
    online.window->resetConfig();
    // The reset takes 12 requests in all, and the reset command comes first.
    QTRY_VERIFY_WITH_TIMEOUT(online.link.requests().size() == 12 && online.idle(), 5000);
    QCOMPARE(online.link.requests().first(), QStringLiteral("6:2016=3C74"));
    // The old view is removed and the read after the reset brings a new one, so the count is back
    // to 1.
    QTRY_COMPARE(online.window->views().size(), 1); // the old view went, a new one came
    QCOMPARE(pwmOfFirstOutput(online.view())->value().toInt(), 0);
    QCOMPARE(online.link.module()->holding(1300), quint16(0));
}

void TestMainWindow::changedOnlyAfterResetWritesAll()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    // Yes answers the reset confirmation; the preview is answered separately.
    ModalAnswerer answerer(QStringLiteral("&Yes"));
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("module.lrcf"));
    QVERIFY(online.editPwm(QStringLiteral("40")));
    online.window->writeEditableToDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.status().startsWith(successText), 5000);
    // The saved file holds the PWM value of 40 that the module has just taken.
    QVERIFY(online.window->saveToFile(path));

    // The module takes the reset, then does not answer the read that follows.
    online.link.server.setSilentAfter(1, 1);
    online.window->resetConfig();
    // The two boxes are the reset confirmation and then the error from the failed read.
    QTRY_VERIFY_WITH_TIMEOUT(online.idle() && answerer.seen.size() == 2, 5000);
    QVERIFY2(answerer.seen.last().text.startsWith(QStringLiteral("Ошибка запроса rT2000: ")),
             qPrintable(answerer.seen.last().text));
    // The reset removed the old view and the failed read built none, so no view is left.
    QCOMPARE(online.window->views().size(), 0);
    // The reset cleared the stored value of register 1300.
    QCOMPARE(online.link.module()->saved(SimModule::HoldingRegisters, 1300), quint16(0));

    // What the module held before the reset, opened again and written "changed only".
    online.link.server.clearFaults();
    online.link.server.clearLog();
    // The file is still checked against the reference taken from the first read.
    QVERIFY(online.window->openFile(path));
    action(online.window, "actionWriteEditable")->trigger();
    const QString notice = QStringLiteral("Что хранит модуль после сброса конфигурации, не "
                                          "известно (он не считан): записываются все параметры, "
                                          "как в окне.");
    QVERIFY2(online.output().contains(notice), qPrintable(online.status()));
    // The output dock is shown so the notice about writing everything is seen.
    QVERIFY(online.window->findChild<QDockWidget*>("dockWidget_2")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);
    QCOMPARE(online.link.module()->saved(SimModule::HoldingRegisters, 1300), quint16(40));
    // Well over 200 requests: every parameter is written, not only the edited one.
    QVERIFY(online.link.requests().size() > 200);
    // The module's address and port words were written too: the user connects again.
    QTRY_COMPARE_WITH_TIMEOUT(online.closed->size(), 1, 3000);
    QCOMPARE(answerer.texts().last(), successText);
}

void TestMainWindow::saveFailureKeepsMarks()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    QVERIFY(online.editPwm(QStringLiteral("33")));
    // Save is enabled while there are unsaved edits.
    QAction* save = action(online.window, "actionSave");
    QVERIFY(save->isEnabled());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing/folder/module.lrcf"));
    ModalAnswerer answerer;
    warningsLogged.clear();
    QVERIFY(!online.window->saveToFile(path));
    QCOMPARE(warningsLogged, QStringList()); // the box says it, in Russian
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QVERIFY2(answerer.seen.first().text.startsWith(
                 QStringLiteral("Не удалось сохранить конфигурацию в файл ") + path + ": "),
             qPrintable(answerer.seen.first().text));
    // The prefix plus ": " is 43 characters, so anything longer than the path plus 45 carries a
    // reason of at least three characters.
    QVERIFY(answerer.seen.first().text.size() > path.size() + 45); // the reason follows
    QVERIFY(save->isEnabled());
    QVERIFY(pwmOfFirstOutput(online.view())->isChanged());
    // A failed save keeps Save enabled, the mark on the edit, and the view without a file name.
    QVERIFY(online.view()->fileName().isEmpty());
}

void TestMainWindow::saveAndOpenOffline()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("offline.lrcf"));
    QString saved;
    {
        MainWindow window;
        ModalAnswerer answerer;
        QVERIFY(window.createNew());
        ModuleView* view = window.activeView();
        // The added board goes into slot 2. markSaved then clears the marks, so the view starts
        // the save unchanged.
        Submodule* board = view->module()->createSubmodule(SubmoduleDO4);
        board->setValue(QStringLiteral("Слот субмодуля"), 2);
        view->markSaved();
        QVERIFY(window.saveToFile(path));
        QCOMPARE(window.findChild<QMdiArea*>()->subWindowList().first()->windowTitle(),
                 QStringLiteral("ОРНИКС ЛУРС-12  offline.lrcf"));
        // Save is disabled once the file is written.
        QVERIFY(!action(&window, "actionSave")->isEnabled());
        // Captured before the window and its module are destroyed at the end of this block.
        saved = moduleJson(view->module());
    }
    MainWindow window;
    QVERIFY(window.openFile(path));
    QCOMPARE(window.views().size(), 1);
    QCOMPARE(window.activeView()->fileName(), path);
    QCOMPARE(window.findChild<QMdiArea*>()->subWindowList().first()->windowTitle(),
             QStringLiteral("ОРНИКС ЛУРС-12 offline.lrcf"));
    QCOMPARE(moduleJson(window.activeView()->module()), saved);

    // What cannot be read, or is not a configuration, opens nothing and says why.
    QFile notJson(dir.filePath(QStringLiteral("notes.lrcf")));
    QVERIFY(notJson.open(QIODevice::WriteOnly));
    notJson.write("not a configuration");
    notJson.close();
    QFile other(dir.filePath(QStringLiteral("other.lrcf")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("{\"name\": \"something else\"}");
    other.close();
    ModalAnswerer answerer;
    warningsLogged.clear();
    // Three failures in turn: no file at all, text that is not JSON, and JSON that is not a
    // configuration.
    QVERIFY(!window.openFile(dir.filePath(QStringLiteral("absent.lrcf"))));
    QVERIFY(!window.openFile(notJson.fileName()));
    QVERIFY(!window.openFile(other.fileName()));
    QCOMPARE(window.views().size(), 1);
    QCOMPARE(answerer.seen.size(), 3);
    // Said once, in Russian, naming the file and why; nothing in English beside it on stderr.
    const QString opening = QStringLiteral("Не удалось открыть файл ");
    // The prefix must appear exactly once, so the reason added after the path does not repeat it.
    QVERIFY2(answerer.seen.at(0).text.startsWith(opening + dir.filePath("absent.lrcf") + ": ") &&
                 answerer.seen.at(0).text.count(opening.trimmed()) == 1,
             qPrintable(answerer.seen.at(0).text));
    QVERIFY(answerer.seen.at(1).text.startsWith(opening));
    QCOMPARE(answerer.seen.at(1).text.count(opening.trimmed()), 1);
    QCOMPARE(warningsLogged, QStringList());
    // For a JSON file that is not a configuration, the text names the file and nothing follows it.
    QCOMPARE(
        answerer.seen.at(2).text,
        QStringLiteral("Файл %1 не является файлом конфигурации модуля").arg(other.fileName()));
}

void TestMainWindow::openOnline_data()
{
    QTest::addColumn<QVector<int>>("boards");
    QTest::addColumn<QString>("moduleType");
    QTest::addColumn<QString>("expected");
    const QString mismatch = QStringLiteral("Не верная конфигурация загружаемого модуля. Ошибка: ");
    QTest::newRow("same boards") << SimLink::sixBoards << QString()
                                 << QStringLiteral("Конфигурация успешно загружена");
    // Only the module type in the file differs from what the simulator reports.
    QTest::newRow("another module type")
        << SimLink::sixBoards << QStringLiteral("2") << mismatch + "разные типы модулей";
    // Three boards against the module's six.
    QTest::newRow("fewer boards") << QVector<int>({SubmoduleAI, SubmoduleAIO, SubmoduleDI})
                                  << QString() << mismatch + "разное кол-во субмодулей";
    QTest::newRow("first board differs")
        << QVector<int>(
               {SubmoduleDI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6})
        << QString() << mismatch + "разные типы субмодулей";
    QTest::newRow("second board differs")
        << QVector<int>(
               {SubmoduleAI, SubmoduleAI, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6})
        << QString() << mismatch + "разные типы субмодулей";
}

void TestMainWindow::openOnline()
{
    QFETCH(QVector<int>, boards);
    QFETCH(QString, moduleType);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("module.lrcf"));
    QVERIFY(writeConfiguration(path, boards, moduleType));

    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    MainWindow window(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                      link.client());
    ModalAnswerer answerer;
    // Before the first read there is nothing to verify against.
    QVERIFY(!window.openFile(path));
    QCOMPARE(answerer.texts(),
             QStringList({QStringLiteral("Не возможно сверить конфигурацию, создайте модуль и "
                                         "повторите загрузку")}));
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 1, 5000);

    // Only a file with the same six boards and no replaced type is accepted.
    const bool same = boards == SimLink::sixBoards && moduleType.isEmpty();
    QCOMPARE(window.openFile(path), same);
    QCOMPARE(answerer.texts().last(), expected);
    // An accepted file opens as a second view next to the one the read built.
    QCOMPARE(window.views().size(), same ? 2 : 1);
    if (same)
        QCOMPARE(window.activeView()->fileName(), path);
}

void TestMainWindow::openWithWarnings_data()
{
    QTest::addColumn<bool>("online");
    QTest::newRow("offline") << false;
    QTest::newRow("online") << true;
}

void TestMainWindow::openWithWarnings()
{
    QFETCH(bool, online);
    // A file of the six boards as this program saves it, edited by hand: a response delay no
    // register holds, and a signal type this program does not know.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("module.lrcf"));
    {
        const SimModule source(1, SimLink::sixBoards, 22);
        Module module(ModuleLurs, nullptr);
        module.readFromTables(source.configuration());
        // Saved as any value is: its text.
        module.setValue(QStringLiteral("Задержка ответа, мс"), 70000);
        // Signal type 9 on the first board's second channel is a code the program does not know.
        module.submodules().first()->channels().at(1)->setValue(QStringLiteral("Тип сигнала"), 9);
        const QJsonObject root = module.toJson();
        QVERIFY(JsonFile::write(root, path));
    }

    std::unique_ptr<SimLink> link;
    std::unique_ptr<MainWindow> window;
    if (online) {
        link = std::make_unique<SimLink>(SimLink::Tcp);
        QVERIFY(link->start());
        window = std::make_unique<MainWindow>(link->connectionFlags(), link->serverAddress(),
                                              link->foundTables(), link->client());
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(window->views().size(), 1, 5000);
    } else {
        window = std::make_unique<MainWindow>();
        window->show();
    }
    // The window must be exposed before the file is opened, so the view and its tree exist to be
    // checked.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    ModalAnswerer answerer;
    QVERIFY(window->openFile(path));
    const QString delayLine = QStringLiteral("Модуль: Задержка ответа, мс — в файле «70000», не "
                                             "целое 0…65535; не загружено, оставлено 0");
    const QString signalLine =
        QStringLiteral("Субмодуль AI (слот A), Аналоговый вход 2: Тип сигнала — в файле «9», код "
                       "программе неизвестен; оставлено как есть");
    // One box lists both problems, one a line, with the module line before the board line.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QCOMPARE(answerer.seen.first().text,
             QStringLiteral("Конфигурация загружена с предупреждениями:\n") + delayLine +
                 QLatin1Char('\n') + signalLine);

    // The refused value is marked in the warning colour, the kept code in its own.
    ModuleView* view = window->activeView();
    QCOMPARE(view->fileName(), path);
    TreeEditor tree(view->findChild<TreePropertyBrowser*>());
    Property* delay = view->module()->property(QStringLiteral("Задержка ответа, мс"));
    Property* signal = view->module()->submodules().first()->channels().at(1)->property(
        QStringLiteral("Тип сигнала"));
    // Column 1 holds the value.
    const QModelIndex delayValue = tree.index(tree.itemOf(delay), 1);
    QCOMPARE(delayValue.data(Qt::ForegroundRole).value<QBrush>().color(),
             BrowserModel::warningColor());
    QCOMPARE(delayValue.data(Qt::ToolTipRole).toString(), delayLine);
    const QModelIndex signalValue = tree.index(tree.itemOf(signal), 1);
    QCOMPARE(signalValue.data().toString(), QStringLiteral("Неизвестное значение: 9"));
    QCOMPARE(signalValue.data(Qt::ForegroundRole).value<QBrush>().color(),
             BrowserModel::unknownValueColor());
    // Loading a file with warnings does not mark the module as changed.
    QVERIFY(!view->module()->isChanged());

    // The mark goes once the user has set the value.
    QVERIFY(tree.edit(tree.itemOf(delay), QStringLiteral("25")));
    QCOMPARE(delay->value().toInt(), 25);
    // Once the user sets the value, its warning colour and tooltip go, and the cyan background of
    // an edited value takes their place.
    QVERIFY(!delayValue.data(Qt::ForegroundRole).isValid());
    QVERIFY(delayValue.data(Qt::ToolTipRole).toString().isEmpty());
    QCOMPARE(tree.background(tree.itemOf(delay)), QColor(Qt::cyan));
    // The edit raises no further box.
    QCOMPARE(answerer.seen.size(), 1);
}

void TestMainWindow::closedMidSequence_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("read pause") << "read pause";
    QTest::newRow("read reply pending") << "read reply";
    QTest::newRow("module disconnected in a pause") << "disconnect";
}

void TestMainWindow::closedMidSequence()
{
    QFETCH(QString, when);
    Online online(SimLink::Tcp);
    QVERIFY(online.start());
    // The reply delay keeps the close from landing until the first request is waiting for its
    // answer.
    if (when == QLatin1String("read reply"))
        online.link.server.setReplyDelay(200);
    online.window->readFromDevice();
    if (when == QLatin1String("read reply"))
        QTRY_COMPARE(online.link.requests().size(), 1);
    else
        QTest::qWait(20);
    // The client is dropped during a pause between requests, just before the close.
    if (when == QLatin1String("disconnect")) {
        online.link.disconnectClient();
        QTest::qWait(10);
    }
    // As the start window does once the window has closed.
    online.window->close();
    // closed is emitted within close() itself.
    QCOMPARE(online.closed->size(), 1);
    // The QPointer becomes null once the deferred delete runs, which the next line waits for.
    online.window->deleteLater();
    QTRY_VERIFY(!online.window);
    // Gives pending replies and timers time to fire after the window is gone; the test fails only
    // if one of them crashes.
    QTest::qWait(300); // replies and timers that were under way come and go
}

void TestMainWindow::closeAsksAboutUnsavedEdits()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    QVERIFY(online.editPwm(QStringLiteral("21")));
    // Answers the unsaved-edits question with Отмена (Cancel), so the close is refused.
    ModalAnswerer answerer(QStringLiteral("Отмена"));
    QVERIFY(!online.window->close());
    QCOMPARE(online.closed->size(), 0);
    QCOMPARE(answerer.seen.size(), 1);
    const QString title =
        online.window->findChild<QMdiArea*>()->subWindowList().first()->windowTitle();
    QCOMPARE(answerer.seen.first().text,
             QStringLiteral("Изменения в окне «%1» не сохранены ни в файле, ни в модуле. "
                            "Сохранить их в файл?")
                 .arg(title));
    // Closing the view alone asks the same.
    QMdiSubWindow* sub = online.window->findChild<QMdiArea*>()->subWindowList().first();
    // Closing only the subwindow asks the same question and is refused the same way.
    QVERIFY(!sub->close());
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(online.window->views().size(), 1);

    // Answering Не сохранять (Don't save) lets the close go ahead and emit closed.
    answerer.setButton(QStringLiteral("Не сохранять"));
    QVERIFY(online.window->close());
    QCOMPARE(online.closed->size(), 1);
}

// The full QApplication is needed here, since this file creates windows.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
