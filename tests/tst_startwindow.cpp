/*
 * Drives the module-search start window end to end against a simulated Modbus server, reached
 * through a pseudo-terminal pair (RTU) or a loopback TCP port. Each test builds a fresh Rig, which
 * owns the simulator, the terminal pair and a shown StartWindow, then fills fields and presses
 * buttons by object name. Results are read from the result table, the status bar, the error label,
 * the dialogs recorded by ModalAnswerer and the arguments of mainWindowRequested (flags, module
 * tables and, in answeredAddress, the answering address). init deletes the settings file before
 * every test and data row, so remembered fields never carry over. The simulator's request log,
 * read through probes(), shows which addresses a search really reached.
 */
#include "model/module.h"
#include "model/moduletables.h"
#include "model/programversion.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/appsettings.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/startwindow.h"
#include "ui/tablewidget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QModbusClient>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>

#include <memory>

namespace {

// Set in initTestCase before any message can arrive; quietHandler forwards every message it does
// not drop to this handler, so the test library still sees and checks them.
QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns on every shown layout; the noise hides what matters.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only messages containing this text are dropped; warnings, debug lines and failures all pass
    // through.
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    previousHandler(type, context, message);
}

// Exact text of the "no devices" warning. The 35 spaces between the two sentences are part of the
// comparison in unansweredSingleProbe and shortProbeReply, so the count must match what the window
// builds.
const QString noDevicesText =
    QStringLiteral("Устройства не обнаружены. Проверьте подключение и повторите поиск.") +
    QString(35, QLatin1Char(' ')) +
    QStringLiteral(
        "Для более подробного поиска включите дополнительную задержку в параметрах порта.");

// A start window with the simulator behind a pseudo-terminal pair or a loopback TCP port.
class Rig
{
public:
    // The window is shown at once: searching() relies on isVisible of the progress bar, which
    // stays false for every child of a hidden window.
    Rig() { window.show(); }

    // Finds a child by type and objectName. A missing or mistyped name aborts the whole run
    // through qFatal instead of failing one check, so a renamed form widget shows up at once.
    template <class T> T* get(const char* name)
    {
        T* w = window.findChild<T*>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

    // The pair must be started before the server opens its end, and the client end's name exists
    // only after start(). Failures print the error and return false so callers can QVERIFY them.
    // Only the port name is filled; baud rate and the other serial fields keep whatever the form
    // holds.
    bool startRtu()
    {
        if (!pty.start()) {
            qWarning() << pty.errorString();
            return false;
        }
        if (!server.openRtu(pty.serverEnd())) {
            qWarning() << server.errorString();
            return false;
        }
        get<QComboBox>("boxPortName")->setEditText(pty.clientEnd());
        return true;
    }

    // Port 0 lets the system choose a free port, and tcpPort() then gives the real one. Index 1 is
    // the Ethernet tab; switching to it also replaces the client with a TCP one (formDefaults), so
    // this happens before the fields are filled.
    bool startTcp()
    {
        if (!server.listenTcp(0))
            return false;
        get<QTabWidget>("tabWidget")->setCurrentIndex(1);
        get<QLineEdit>("leIp")->setText(QStringLiteral("127.0.0.1"));
        get<QLineEdit>("lePort")->setText(QString::number(server.tcpPort()));
        return true;
    }

    // A negative last sets only the first address and leaves the range end untouched, which
    // searches a single address. Otherwise the end field is revealed first, because btnHide reads
    // "+" while it is hidden and each click toggles it. Example: setRange(2, 5) clicks "+", then
    // sets 2 and 5.
    void setRange(int first, int last)
    {
        get<QSpinBox>("leStartSlave")->setValue(first);
        if (last < 0)
            return;
        if (get<QPushButton>("btnHide")->text() == QLatin1String("+"))
            get<QPushButton>("btnHide")->click();
        get<QSpinBox>("leLastSlave")->setValue(last);
    }

    void connectButton() { get<QPushButton>("btnConnect")->click(); }
    // A missing client counts as not connected; only a client in ConnectedState counts.
    bool connected() const
    {
        return window.client() && window.client()->state() == QModbusDevice::ConnectedState;
    }
    // A search counts as running exactly while the progress bar is visible.
    bool searching() { return get<QProgressBar>("progressBar")->isVisible(); }

    int rows() { return get<QTableWidget>("tableWidget")->rowCount(); }
    // Table cells hold QLabel cell widgets, not items. The placeholder text makes a missing label
    // fail as a readable mismatch instead of dereferencing null.
    QString cell(int row, int column)
    {
        auto* label =
            qobject_cast<QLabel*>(get<QTableWidget>("tableWidget")->cellWidget(row, column));
        return label ? label->text() : QStringLiteral("<no label>");
    }
    // Column 0 of each row in table order, which is the module address of each found row.
    QStringList column0()
    {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, 0);
        return out;
    }

    // Server addresses of the module-block reads the simulator answered, in order.
    QList<int> probes(int count = 23) const { return SimLink::blockReads(server, count); }

    // Members are destroyed in reverse order, so the window and its client go first and the
    // simulator's ends of the link last.
    SimServer server;
    PtyPair pty;
    StartWindow window;
};

} // namespace

// QTest calls initTestCase once, init before each test function and each data row, and each slot
// with a _data twin once per row that twin adds.
class TestStartWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void formDefaults();
    void images();
    void aboutDialog();
    void offline();
    void tcpSearchListsModuleAtOne();
    void rtuRangeFindsOnlyModulesInRange();
    void unansweredSingleProbe_data();
    void unansweredSingleProbe();
    void timeouts_data();
    void timeouts();
    void handOver_data();
    void handOver();
    void onlineStopsSearch_data();
    void onlineStopsSearch();
    void handOverOnce_data();
    void handOverOnce();
    void reversedRangeSendsNothing();
    void onlineWithoutSelection();
    void shortProbeReply_data();
    void shortProbeReply();
    void unknownBoardCodes();
    void shortVersionReply();
    void versionReadError();
    void lateReplyIgnored_data();
    void lateReplyIgnored();
    void connectFailures_data();
    void connectFailures();
    void returnFromMainWindow();
    void linkDropped_data();
    void linkDropped();
    void answeredAddress();
    void presets_data();
    void presets();
    void presetThenConnect_data();
    void presetThenConnect();
};

void TestStartWindow::initTestCase()
{
    // Without this rule the window's debug lines would not be emitted, and ignoreMessage in
    // formDefaults would report an unmet expectation.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
    // Keeps the previous handler so that quietHandler can chain to it.
    previousHandler = qInstallMessageHandler(quietHandler);
    // ModuleTables travels as a signal argument; registering it lets QSignalSpy store it in a
    // QVariant, from which tests take it with value<ModuleTables>().
    qRegisterMetaType<ModuleTables>();
}

// The window remembers its fields: every test starts from the defaults.
void TestStartWindow::init()
{
    // init runs before every data row as well, so rows of one test cannot see each other's saved
    // fields.
    QFile::remove(AppSettings::fileName());
}

// Pins the fresh form: title and size, tab names, client class per tab, combo contents with item
// data, both default buttons, the range toggle and the IP validator.
void TestStartWindow::formDefaults()
{
    Rig rig;
    StartWindow& w = rig.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Окно поиска модулей"));
    QCOMPARE(w.size(), QSize(946, 732));
    QCOMPARE(rig.get<QTabWidget>("tabWidget")->currentIndex(), 0);
    QCOMPARE(rig.get<QTabWidget>("tabWidget")->tabText(0), QStringLiteral("Последовательный порт"));
    QCOMPARE(rig.get<QTabWidget>("tabWidget")->tabText(1), QStringLiteral("Ethernet"));
    QVERIFY(qobject_cast<QModbusClient*>(w.client()));
    // Tab 0 starts with the serial RTU client before anything is connected.
    QCOMPARE(w.client()->metaObject()->className(), "QModbusRtuSerialMaster");
    QVERIFY(rig.get<QComboBox>("boxPortName")->isEditable());

    auto* baud = rig.get<QComboBox>("baudRateBox");
    // Eight rates, ordered so that index 3 holds 9600; timeouts_data depends on this order from
    // 1200 to 115200.
    QCOMPARE(baud->count(), 8);
    QCOMPARE(baud->currentText(), QStringLiteral("115200"));
    QCOMPARE(baud->itemData(3).toInt(), 9600);
    auto* parity = rig.get<QComboBox>("parityBox");
    // Text and item data are both pinned for each index of the parity box.
    const QList<QPair<QString, int>> parities = {
        {"Нет", 0}, {"Чет", 2}, {"Нечет", 3}, {"Mark", 5}, {"Space", 4}};
    QCOMPARE(parity->count(), parities.size());
    for (int i = 0; i < parities.size(); ++i) {
        QCOMPARE(parity->itemText(i), parities[i].first);
        QCOMPARE(parity->itemData(i).toInt(), parities[i].second);
    }
    auto* stops = rig.get<QComboBox>("stopBitsBox");
    QCOMPARE(stops->itemText(1), QStringLiteral("1.5"));
    QCOMPARE(stops->itemData(1).toInt(), 3);
    QCOMPARE(stops->itemData(2).toInt(), 2);

    // The check box names its state; "По умолчанию" restores every serial default.
    auto* check = rig.get<QCheckBox>("checkBox");
    QCOMPARE(check->text(), QStringLiteral("Выкл"));
    check->click();
    QCOMPARE(check->text(), QStringLiteral("Вкл"));
    // Moves each serial field away from its default so the default button's effect on each one can
    // be seen.
    baud->setCurrentIndex(0);
    parity->setCurrentIndex(3);
    stops->setCurrentIndex(2);
    rig.get<QPushButton>("btnDefault")->click();
    QCOMPARE(baud->currentText(), QStringLiteral("115200"));
    QCOMPARE(parity->currentIndex(), 0);
    QCOMPARE(stops->currentIndex(), 0);
    QVERIFY(!check->isChecked());
    QCOMPARE(check->text(), QStringLiteral("Выкл"));

    auto* hide = rig.get<QPushButton>("btnHide");
    auto* last = rig.get<QSpinBox>("leLastSlave");
    QCOMPARE(hide->text(), QStringLiteral("+"));
    QVERIFY(last->isHidden());
    // 247 is both the default range end and the highest value the end field accepts; the start
    // field accepts nothing below 1.
    QCOMPARE(last->value(), 247);
    QCOMPARE(last->maximum(), 247);
    QCOMPARE(rig.get<QSpinBox>("leStartSlave")->minimum(), 1);
    hide->click();
    QCOMPARE(hide->text(), QStringLiteral("-"));
    QVERIFY(!last->isHidden());
    hide->click();
    QVERIFY(last->isHidden());
    // The expectation stays pending until the function returns; the rig is destroyed at the
    // closing brace, which emits the line and meets it.
    QTest::ignoreMessage(QtDebugMsg, "~TableWidget()"); // when the rig goes

    auto* ip = rig.get<QLineEdit>("leIp");
    QCOMPARE(ip->text(), QStringLiteral("192.168.1.99"));
    QCOMPARE(rig.get<QLineEdit>("lePort")->text(), QStringLiteral("502"));
    // validate takes the cursor position by reference, so one variable serves every call.
    int pos = 0;
    // The boundary octets 0 and 255 are accepted. Below, an octet above 255, a fifth octet and a
    // letter must each be Invalid outright, not Intermediate.
    for (const char* good : {"0.0.0.0", "255.255.255.255", "10.2.249.1"}) {
        QString s = QLatin1String(good);
        QCOMPARE(ip->validator()->validate(s, pos), QValidator::Acceptable);
    }
    for (const char* bad : {"256.1.1.1", "1.2.3.4.5", "1.2.3.a"}) {
        QString s = QLatin1String(bad);
        QCOMPARE(ip->validator()->validate(s, pos), QValidator::Invalid);
    }
    ip->setText(QStringLiteral("127.0.0.1"));
    rig.get<QLineEdit>("lePort")->setText(QStringLiteral("1502"));
    rig.get<QPushButton>("btnDefaultEthernet")->click();
    QCOMPARE(ip->text(), QStringLiteral("192.168.1.99"));
    QCOMPARE(rig.get<QLineEdit>("lePort")->text(), QStringLiteral("502"));

    auto* online = rig.get<QPushButton>("btnOnline");
    // Online configuration stays disabled until a search has listed a module.
    QVERIFY(!online->isEnabled());
    QCOMPARE(online->text(), QStringLiteral("Конфигурирование \n модуля"));
    QCOMPARE(rig.get<QPushButton>("btnOffline")->text(),
             QStringLiteral("Создать конфигурацию\nоффлайн"));
    QVERIFY(rig.get<QProgressBar>("progressBar")->isHidden());
    auto* table = rig.get<QTableWidget>("tableWidget");
    QCOMPARE(table->columnCount(), 4);
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Кол-во субмодулей"));
    // Whole rows are selected, one at a time, so a selection always names a single module for
    // hand-over.
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);

    // Switching tabs replaces the client by one of the other transport.
    rig.get<QTabWidget>("tabWidget")->setCurrentIndex(1);
    // Each tab change replaces the client with one of the other transport's class.
    QCOMPARE(w.client()->metaObject()->className(), "QModbusTcpClient");
    rig.get<QTabWidget>("tabWidget")->setCurrentIndex(0);
    QCOMPARE(w.client()->metaObject()->className(), "QModbusRtuSerialMaster");
}

void TestStartWindow::images()
{
    Rig rig; // the window registers the images
    QVERIFY(!rig.window.windowIcon().isNull());
    // The resource path resolves only after the window exists and has registered the images.
    QCOMPARE(QPixmap(QStringLiteral(":/images/img/logo1.png")).isNull(), false);
    QVERIFY(!rig.get<QLabel>("label")->pixmap(Qt::ReturnByValue).isNull());
    for (const char* name : {"Add_File.ico", "Open.ico", "Save_2.ico", "Save_as_2.ico",
                             "Upload_full.ico", "Download.ico", "Upload_partial.ico"}) {
        const QIcon icon(QStringLiteral(":/images/img/") + QLatin1String(name));
        QVERIFY2(!icon.pixmap(32, 32).isNull(), name);
        // value(0) yields an empty QSize when no size exists, so an icon without a 32×32 first
        // size fails here instead of crashing.
        QCOMPARE(icon.availableSizes().value(0), QSize(32, 32));
    }
}

void TestStartWindow::aboutDialog()
{
    Rig rig;
    // Created before the trigger: the check right after trigger() expects the dialog already seen
    // and closed.
    ModalAnswerer answerer;
    rig.get<QAction>("actionAboutProgram")->trigger();
    QCOMPARE(answerer.seen.size(), 1);
    const ModalAnswerer::Seen& about = answerer.seen.first();
    QCOMPARE(about.className, QStringLiteral("Dialog"));
    QCOMPARE(about.title, QStringLiteral("О программе"));
    const QStringList lines = about.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("Конфигуратор ЛУРС"));
    QCOMPARE(lines.value(1), QString());
    QVERIFY(lines.value(2).startsWith(QStringLiteral("Разработчик: ")));
    QCOMPARE(lines.value(4), QStringLiteral("Версия программы: ") + programVersion());
    QCOMPARE(lines.value(5), QStringLiteral("Дата выпуска: 09.2024"));
    QVERIFY(lines.value(7).startsWith(QStringLiteral("Сайт производителя: ")));
    QVERIFY(lines.value(8).startsWith(QStringLiteral("ЛУРС-12: ")));
    QCOMPARE(lines.value(9), QStringLiteral("Руководство: Руководство по эксплуатации"));
}

void TestStartWindow::offline()
{
    Rig rig;
    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    {
        // A cancelled module-type dialog leaves no window behind.
        QTimer::singleShot(50, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        rig.get<QPushButton>("btnOffline")->click();
    }
    // The cancelled attempt still emits the signal once, yet leaves no MainWindow and keeps the
    // start window shown.
    QCOMPARE(spy.size(), 1);
    QVERIFY(rig.window.isVisible());
    QVERIFY(!rig.window.findChild<MainWindow*>());

    ModalAnswerer answerer; // accepts the module type
    rig.get<QPushButton>("btnOffline")->click();
    QCOMPARE(spy.size(), 2);
    // An offline hand-over carries flags 1 and an empty module table.
    QCOMPARE(spy[1][0].toInt(), 1);
    QVERIFY(spy[1][1].value<ModuleTables>().moduleTable().isEmpty());
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Выберите тип модуля"));
    QVERIFY(!rig.window.isVisible());
    MainWindow* main = nullptr;
    // The configuration window is top-level, not a child of the start window, so it is looked up
    // among top-level widgets; only a visible one counts.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MainWindow*>(w); m && m->isVisible())
            main = m;
    }
    QVERIFY(main);
    QCOMPARE(main->connectionFlags(), 1);
    QCOMPARE(main->views().size(), 1);
    QVERIFY(main->isMaximized());

    // Closing it brings the start window back; the closed window goes.
    QPointer<MainWindow> closing(main);
    // close() returns true when the window accepted closing.
    QVERIFY(main->close());
    QVERIFY(rig.window.isVisible());
    // The QPointer turns null once the window is deleted; deletion comes later from the event
    // loop, hence the wait.
    QTRY_VERIFY(!closing);
}

void TestStartWindow::tcpSearchListsModuleAtOne()
{
    Rig rig;
    // Zeros are empty slots: six slots with three codes give the submodule count 3 checked below,
    // and version 22 appears as "2.2".
    rig.server.addModule(1, {SubmoduleAI, SubmoduleAIO, 0, SubmoduleENI2, 0, 0}, 22);
    rig.server.addModule(5, {SubmoduleAI}, 22);
    QVERIFY(rig.startTcp());
    // The range is therefore ignored: the module at 5 is never asked, and only the module at 1 is
    // listed.
    rig.setRange(5, 9); // TCP always asks address 1
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    QCOMPARE(rig.cell(0, 0), QStringLiteral("1"));
    QCOMPARE(rig.cell(0, 1), QStringLiteral("ОРНИКС7105.12 ЛУРС"));
    QCOMPARE(rig.cell(0, 2), QStringLiteral("2.2"));
    QCOMPARE(rig.cell(0, 3), QStringLiteral("3"));
    // probes() counts block reads of 23 registers; exactly one reached the simulator, at address
    // 1.
    QCOMPARE(rig.probes(), QList<int>{1});
    // Over TCP the client is given 500 ms and three retries, whatever the serial fields hold.
    QCOMPARE(rig.window.client()->timeout(), 500);
    QCOMPARE(rig.window.client()->numberOfRetries(), 3);
    QVERIFY(rig.get<QPushButton>("btnOnline")->isEnabled());
    QCOMPARE(rig.get<QPushButton>("btnConnect")->text(), QStringLiteral("Отключиться"));
    // The tabs are locked while connected, so the transport cannot change under a session.
    QVERIFY(!rig.get<QTabWidget>("tabWidget")->isEnabled());

    // Keep-alive: one register at 2000 of address 1, about once a second.
    QTRY_VERIFY_WITH_TIMEOUT(rig.probes(1).size() >= 1, 2500);
    QCOMPARE(rig.probes(1).first(), 1);

    // A second press disconnects, empties the table and returns every control to its idle state.
    rig.connectButton();
    QTRY_VERIFY(!rig.connected());
    QCOMPARE(rig.rows(), 0);
    QCOMPARE(rig.get<QPushButton>("btnConnect")->text(), QStringLiteral("Подключиться"));
    QVERIFY(!rig.get<QPushButton>("btnOnline")->isEnabled());
    QVERIFY(rig.get<QTabWidget>("tabWidget")->isEnabled());
}

void TestStartWindow::rtuRangeFindsOnlyModulesInRange()
{
    Rig rig;
    // Module 7 lies outside the 2–5 range; addresses 4 and 5 hold no module.
    for (int address : {2, 3, 7})
        rig.server.addModule(address, {SubmoduleDI, SubmoduleDO4}, 21);
    QVERIFY(rig.startRtu());
    rig.setRange(2, 5);
    rig.connectButton();
    // Over the terminal pair the client is connected as soon as the button returns.
    QVERIFY(rig.connected());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.searching(), 3000);
    QCOMPARE(rig.column0(), (QStringList{"2", "3"}));
    QCOMPARE(rig.cell(1, 2), QStringLiteral("2.1"));
    QCOMPARE(rig.cell(1, 3), QStringLiteral("2"));
    // Only reads the simulator answered are listed, so the unanswered probes of 4 and 5 leave no
    // entries, and 7 is never asked.
    QCOMPARE(rig.probes(), (QList<int>{2, 3}));
    QVERIFY(rig.connected()); // modules were found: no disconnect
}

void TestStartWindow::unansweredSingleProbe_data()
{
    QTest::addColumn<bool>("exception");
    QTest::addColumn<QString>("statusEnd"); // what the status bar shows after the block
    // The status text ends differently for a silent module (a time-out) and for a module that
    // answers with an exception.
    QTest::newRow("silent address")
        << false << QStringLiteral("(code: 0x5). Модуль по адресу 4 не ответил за ");
    QTest::newRow("exception reply") << true
                                     << QStringLiteral("(Mobus exception: 0x2). Модуль по адресу 4 "
                                                       "отклонил запрос: исключение Modbus 2 "
                                                       "(недопустимый адрес данных)");
}

// Searches one address whose module gives nothing: either it stays silent or it answers the
// parameter block with exception 2. The window warns, disconnects and leaves the details in the
// status bar.
void TestStartWindow::unansweredSingleProbe()
{
    QFETCH(bool, exception);
    QFETCH(QString, statusEnd);
    Rig rig;
    rig.server.addModule(4, {SubmoduleAI});
    rig.server.addModule(5, {SubmoduleAI}); // inside the hidden range end: mode 0 must not reach it
    if (exception)
        rig.server.setException(2000, 2);
    else
        rig.server.setSilent(4, true);
    QVERIFY(rig.startRtu());
    rig.setRange(4, -1);
    rig.get<QSpinBox>("leLastSlave")->setValue(6); // hidden range end plays no part
    ModalAnswerer answerer;
    rig.connectButton();
    // The warning comes first; the disconnect follows, hence the separate wait.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 3000);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Внимание"));
    QCOMPARE(answerer.seen[0].text, noDevicesText);
    QTRY_VERIFY(!rig.connected());
    QCOMPARE(rig.window.client()->state(), QModbusDevice::UnconnectedState);
    QCOMPARE(rig.rows(), 0);
    // What was searched, then why the last address gave nothing.
    const QString status = rig.window.statusBar()->currentMessage();
    // The status names port, baud rate (default 115200) and address, then the failed request:
    // registers 2000–2022, the 23-register parameter block.
    QVERIFY2(status.startsWith(QStringLiteral("Модули не найдены (порт %1, 115200 бод, адрес 4). "
                                              "Последний ответ: Ошибка запроса по адресу 4 (блок "
                                              "параметров модуля, регистры 2000–2022): ")
                                   .arg(rig.pty.clientEnd())),
             qPrintable(status));
    QVERIFY2(status.contains(statusEnd), qPrintable(status));
    // The error label stays empty; the search result goes to the status bar only.
    QCOMPARE(rig.get<QLabel>("labelError")->text(), QString());
    // A silent module answers nothing and leaves no entry; an exception reply is logged as an
    // answered block read of address 4.
    QCOMPARE(rig.probes(), exception ? QList<int>{4} : QList<int>{});
}

void TestStartWindow::timeouts_data()
{
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<bool>("extraDelay");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("retries");
    // Plain rows use a time-out of (8 − index) × 100 ms with one retry: 1200 baud (index 0) gives
    // 800 ms, 9600 (index 3) 500 ms, 115200 (index 7) 100 ms. The extra delay gives 1000 ms and
    // three retries at every speed.
    const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("%d", rates[i]) << i << false << (8 - i) * 100 << 1;
    QTest::newRow("1200 extra delay") << 0 << true << 1000 << 3;
    QTest::newRow("9600 extra delay") << 3 << true << 1000 << 3;
    QTest::newRow("115200 extra delay") << 7 << true << 1000 << 3;
}

void TestStartWindow::timeouts()
{
    QFETCH(int, baudIndex);
    QFETCH(bool, extraDelay);
    QFETCH(int, timeout);
    QFETCH(int, retries);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI});
    QVERIFY(rig.startRtu());
    rig.get<QComboBox>("baudRateBox")->setCurrentIndex(baudIndex);
    if (extraDelay)
        rig.get<QCheckBox>("checkBox")->click();
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    QCOMPARE(rig.window.client()->timeout(), timeout);
    QCOMPARE(rig.window.client()->numberOfRetries(), retries);
    // The rate given to the client must be the combo's item data, not the text shown.
    QCOMPARE(
        rig.window.client()->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt(),
        rig.get<QComboBox>("baudRateBox")->currentData().toInt());
}

void TestStartWindow::handOver_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("extraDelay");
    QTest::addColumn<bool>("jumper");
    QTest::addColumn<QString>("answer");
    // The rows show the bits: RTU gives 2|4, TCP gives 2|8, and the extra delay adds 16. The
    // jumper dialog appears only for version 22 and above; the answer "Отмена" stops the
    // hand-over, and the flag column is 0.
    QTest::addColumn<int>("flags"); // 0: nothing handed over

    QTest::newRow("rtu 2.1") << false << 21 << false << false << QString() << (2 | 4);
    QTest::newRow("rtu 2.1 extra delay")
        << false << 21 << true << false << QString() << (2 | 4 | 16);
    QTest::newRow("rtu 2.1 jumper not asked")
        << false << 21 << false << true << QString() << (2 | 4);
    QTest::newRow("rtu 2.2 no jumper") << false << 22 << false << false << QString() << (2 | 4);
    QTest::newRow("rtu 2.2 jumper removed")
        << false << 22 << false << true << QStringLiteral("Перемычка снята") << (2 | 4);
    QTest::newRow("rtu 2.2 jumper cancelled")
        << false << 22 << false << true << QStringLiteral("Отмена") << 0;
    QTest::newRow("tcp 2.1") << true << 21 << false << false << QString() << (2 | 8);
    QTest::newRow("tcp 2.2 jumper removed")
        << true << 22 << false << true << QStringLiteral("Перемычка снята") << (2 | 8);
}

void TestStartWindow::handOver()
{
    QFETCH(bool, tcp);
    QFETCH(int, version);
    QFETCH(bool, extraDelay);
    QFETCH(bool, jumper);
    QFETCH(QString, answer);
    QFETCH(int, flags);

    Rig rig;
    // The zero in the middle is an empty slot, so the module has two submodules.
    rig.server.addModule(1, {SubmoduleAI, 0, SubmoduleDO6}, version)->setJumper(jumper);
    QVERIFY(tcp ? rig.startTcp() : rig.startRtu());
    if (extraDelay)
        rig.get<QCheckBox>("checkBox")->click();
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    ModalAnswerer answerer(answer);
    rig.get<QPushButton>("btnOnline")->click();
    // Version 22 and above get a 25-register read before hand-over; a 2.1 module is handed the 23
    // words from its search.
    const bool versionRead = version >= 22;
    const bool asked = versionRead && jumper;
    if (asked) {
        // The jumper warning appears only when that read reports the jumper; its text is compared
        // exactly.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 3000);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Внимание"));
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Снимите перемычку XS4 перед конфигурацие модуля"));
    }
    if (flags) {
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 3000);
        QCOMPARE(spy[0][0].toInt(), flags);
        const ModuleTables tables = spy[0][1].value<ModuleTables>();
        // The hand-over carries 25 words after a version read, else 23. Address word 1, two
        // submodules (the zero slot does not count), 4 AI and 6 DO channels.
        QCOMPARE(tables.moduleTable().size(), versionRead ? 25 : 23);
        QCOMPARE(int(tables.moduleTable().at(ModuleTables::WordAddress)), 1);
        QCOMPARE(tables.countSubmodules, 2);
        QCOMPARE(tables.countAI(), 4);
        QCOMPARE(tables.countDO(), 6);
        // The configuration window takes over, and the start window steps aside.
        auto* main = rig.window.findChild<MainWindow*>();
        QVERIFY(!main); // a top-level window of its own, not a child
        QTRY_VERIFY(!rig.window.isVisible());
    } else {
        QTest::qWait(200);
        QCOMPARE(spy.size(), 0);
    }
    // probes(25) counts the 25-register version reads: one for version 22, none for 2.1.
    QCOMPARE(rig.probes(25), versionRead ? QList<int>{1} : QList<int>{});
    if (!asked)
        QCOMPARE(answerer.seen.size(), 0);
    // Neither a cancelled nor a finished hand-over clears the list or the connection.
    QCOMPARE(rig.rows(), 1);
    QVERIFY(rig.connected());
}

void TestStartWindow::onlineStopsSearch_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("version");
    QTest::newRow("button, 2.1") << false << 21;
    QTest::newRow("button, 2.2") << false << 22;
    QTest::newRow("double click, 2.1") << true << 21;
}

void TestStartWindow::onlineStopsSearch()
{
    QFETCH(bool, doubleClick);
    QFETCH(int, version);
    Rig rig;
    for (int address = 1; address <= 8; ++address)
        rig.server.addModule(address, {SubmoduleAI}, version);
    // Each reply waits 40 ms, making the eight-address search slow enough to act on after its
    // first row.
    rig.server.setReplyDelay(40);
    QVERIFY(rig.startRtu());
    rig.setRange(1, 8);
    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    auto* table = rig.get<QTableWidget>("tableWidget");
    // Act as soon as the first row is in: the probe of address 2 is then on the line.
    bool acted = false;
    // The acted flag limits this to the first insertion. The window as context drops the
    // connection when the rig goes.
    QObject::connect(table->model(), &QAbstractItemModel::rowsInserted, &rig.window, [&] {
        if (acted)
            return;
        acted = true;
        // Deferred to the event loop, so the click runs after the row insertion has returned
        // rather than inside the model's signal.
        QTimer::singleShot(0, &rig.window, [&] {
            if (doubleClick) {
                // Double-clicks the centre of row 0, column 1.
                const QPoint inRow0 = table->visualRect(table->model()->index(0, 1)).center();
                QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, inRow0);
            } else {
                rig.get<QPushButton>("btnOnline")->click();
            }
        });
    });
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 3000);
    QTest::qWait(300); // several probe cycles: a search still running would have gone on
    const QList<int> probed = rig.probes();
    // The probe of address 2 may already be on the line, so one or two reads are allowed; a third
    // would mean the search went on.
    QVERIFY2(probed == QList<int>{1} || probed == (QList<int>{1, 2}),
             qPrintable(QString::number(probed.size())));
    QVERIFY(!rig.searching());
    // The module handed over is the one at address 1, the first row.
    QCOMPARE(int(spy[0][1].value<ModuleTables>().moduleTable().at(ModuleTables::WordAddress)), 1);
}

void TestStartWindow::handOverOnce_data()
{
    // The second attempt is a repeated online press, a table double-click, or the offline button.
    QTest::addColumn<QString>("again");
    QTest::newRow("second press") << "btnOnline";
    QTest::newRow("double click") << "table";
    QTest::newRow("offline") << "btnOffline";
}

void TestStartWindow::handOverOnce()
{
    QFETCH(QString, again);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 22);
    QVERIFY(rig.startRtu());
    rig.get<QCheckBox>("checkBox")->click(); // 1000 ms: the delay is no time-out
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    // From here the 25-register read takes a while, so the second attempt lands while the first
    // read is pending.
    rig.server.setReplyDelay(60); // the longer block is on its way for a while

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    ModalAnswerer answerer; // would accept the module type of an offline window
    rig.get<QPushButton>("btnOnline")->click();
    // True right after the click: the version read is under way.
    QVERIFY(rig.window.isHandingOver());
    // The controls show the read and take no second hand-over.
    QVERIFY(!rig.get<QPushButton>("btnOnline")->isEnabled());
    QVERIFY(!rig.get<QPushButton>("btnOffline")->isEnabled());
    QVERIFY(!rig.get<QTableWidget>("tableWidget")->isEnabled());
    QCOMPARE(rig.get<QLabel>("labelError")->text(), QStringLiteral("Чтение параметров модуля..."));
    // Reached here even so: a disabled widget's slot called all the same.
    if (again == "table")
        emit rig.get<TableWidget>("tableWidget")->itemClick();
    else
        QVERIFY(QMetaObject::invokeMethod(&rig.window, qPrintable("on_" + again + "_clicked")));

    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 3000);
    // RTU 2|4 plus 16 from the extra delay set above.
    QCOMPARE(spy[0][0].toInt(), 2 | 4 | 16); // 16: the long time-out
    // Leaves time for a duplicate emission or a stray offline dialog to appear.
    QTest::qWait(400);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(rig.probes(25), QList<int>{1});
    // Exactly one visible configuration window, whatever the second attempt was.
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += qobject_cast<MainWindow*>(w) && w->isVisible() ? 1 : 0;
    QCOMPARE(windows, 1);
    QVERIFY(!rig.window.isHandingOver());
}

void TestStartWindow::reversedRangeSendsNothing()
{
    Rig rig;
    for (int address = 3; address <= 5; ++address)
        rig.server.addModule(address, {SubmoduleAI});
    QVERIFY(rig.startRtu());
    // A start of 5 with an end of 3 is a reversed range.
    rig.setRange(5, 3);
    rig.connectButton();
    QVERIFY(rig.connected());
    QTest::qWait(300);
    // The line opens, but no request is ever sent, and no search starts; the error label explains
    // why.
    QVERIFY(rig.server.log().isEmpty());
    QCOMPARE(rig.rows(), 0);
    QVERIFY(!rig.searching());
    QVERIFY(!rig.get<QLabel>("labelError")->text().isEmpty());
}

void TestStartWindow::onlineWithoutSelection()
{
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 21);
    QVERIFY(rig.startRtu());
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    // With the row found but unselected, online configuration has no module to use.
    rig.get<QTableWidget>("tableWidget")->clearSelection();

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    ModalAnswerer answerer;
    rig.get<QPushButton>("btnOnline")->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Внимание"));
    // The compared text keeps its trailing space.
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Для подключения выберите модуль из списка "));
    QCOMPARE(spy.size(), 0);
}

void TestStartWindow::shortProbeReply_data()
{
    QTest::addColumn<int>("words");
    QTest::newRow("10 words") << 10;
    QTest::newRow("22 words") << 22;
    QTest::newRow("none") << 0;
}

void TestStartWindow::shortProbeReply()
{
    QFETCH(int, words);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI});
    rig.server.addModule(2, {SubmoduleAI});
    // A parameter-block reply with fewer than 23 words (10, 22 or none) counts as no module: both
    // addresses answered, yet nothing is listed and the window disconnects.
    rig.server.setShortReply(2000, words);
    QVERIFY(rig.startRtu());
    rig.setRange(1, 2);
    ModalAnswerer answerer;
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), 1, 3000);
    QCOMPARE(answerer.seen[0].text, noDevicesText);
    QCOMPARE(rig.probes(), (QList<int>{1, 2}));
    QCOMPARE(rig.rows(), 0);
    QVERIFY(!rig.connected());
}

void TestStartWindow::unknownBoardCodes()
{
    Rig rig;
    // 12 and 0xFFFF are codes the window does not know; with the two known codes they make four
    // submodules, while the zeros are empty slots.
    rig.server.addModule(1, {SubmoduleAI, 12, 0, 0xFFFF, 0, SubmoduleDI}, 21);
    QVERIFY(rig.startRtu());
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    QCOMPARE(rig.cell(0, 3), QStringLiteral("4"));

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    rig.get<QPushButton>("btnOnline")->click();
    // Version 21 needs no read, so the signal is emitted before click() returns.
    QCOMPARE(spy.size(), 1);
    const ModuleTables tables = spy[0][1].value<ModuleTables>();
    QCOMPARE(tables.countSubmodules, 4);
    QCOMPARE(tables.countAI(), 4);
    QCOMPARE(tables.countDI(), 4);
    // The unknown codes add to no channel count; only the known AI and DI do.
    QCOMPARE(tables.countAO() + tables.countDO(), 0);
}

void TestStartWindow::shortVersionReply()
{
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 22)->setJumper(true);
    QVERIFY(rig.startRtu());
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    // Set after the search, so only the later 25-register read comes back short.
    rig.server.setShortReply(2000, 23); // the jumper word is missing from the 25-register read

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    // The answer is ready to confirm the jumper, but no dialog may appear: the short reply ends
    // the hand-over with an error mentioning XS4 in the label.
    ModalAnswerer answerer(QStringLiteral("Перемычка снята"));
    rig.get<QPushButton>("btnOnline")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.probes(25).size(), 1, 3000);
    QTRY_VERIFY(rig.get<QLabel>("labelError")->text().contains(QStringLiteral("XS4")));
    QTest::qWait(100);
    QCOMPARE(spy.size(), 0);
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(rig.rows(), 1);
}

void TestStartWindow::versionReadError()
{
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 22);
    // The 23-register search read ends at 2022, so the search still succeeds.
    rig.server.setException(2024, 2); // only the 25-register read covers word 24
    QVERIFY(rig.startRtu());
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    rig.get<QPushButton>("btnOnline")->click();
    auto* error = rig.get<QLabel>("labelError");
    // The read under way is shown until the error replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(error->text().startsWith(QStringLiteral(
                                 "Ошибка запроса по адресу 1 (блок параметров модуля, регистры "
                                 "2000–2024): ")),
                             3000);
    QVERIFY2(error->text().contains(QStringLiteral("(Mobus exception: 0x2). Модуль по адресу 1 "
                                                   "отклонил запрос: исключение Modbus 2")),
             qPrintable(error->text()));
    QCOMPARE(spy.size(), 0);
    // The user may try again.
    QVERIFY(!rig.window.isHandingOver());
    // Both hand-over buttons are enabled again after the failed read.
    QVERIFY(rig.get<QPushButton>("btnOnline")->isEnabled());
    QVERIFY(rig.get<QPushButton>("btnOffline")->isEnabled());
}

void TestStartWindow::lateReplyIgnored_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("byTab"); // the client is replaced instead of disconnected
    QTest::newRow("rtu, disconnect") << false << false;
    QTest::newRow("rtu, tab change") << false << true;
    QTest::newRow("tcp, disconnect") << true << false;
    QTest::newRow("tcp, tab change") << true << true;
}

void TestStartWindow::lateReplyIgnored()
{
    QFETCH(bool, tcp);
    QFETCH(bool, byTab);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI});
    // Replies come 250 ms late. Over RTU the extra delay raises the time-out to 1000 ms; over TCP
    // it is already 500 ms.
    rig.server.setReplyDelay(250);
    QVERIFY(tcp ? rig.startTcp() : rig.startRtu());
    if (!tcp)
        rig.get<QCheckBox>("checkBox")->click(); // 1000 ms: the delay is no time-out
    QSignalSpy served(&rig.server, &SimServer::requestServed);
    ModalAnswerer answerer;
    rig.connectButton();
    // Once the server has taken the probe, its reply is still pending.
    QTRY_COMPARE_WITH_TIMEOUT(served.size(), 1, 3000); // the probe is in the server's hands
    QModbusClient* before = rig.window.client();
    // The other tab replaces the client; otherwise the button disconnects the current one.
    if (byTab)
        rig.get<QTabWidget>("tabWidget")->setCurrentIndex(tcp ? 0 : 1);
    else
        rig.connectButton();
    // Waits until the old client has been replaced or has reached UnconnectedState.
    QTRY_VERIFY(!before || rig.window.client() != before ||
                before->state() == QModbusDevice::UnconnectedState);
    // 450 ms runs past the delayed reply, which would have arrived by now.
    QTest::qWait(450); // past the delayed reply
    QCOMPARE(rig.rows(), 0);
    QCOMPARE(answerer.seen.size(), 0); // an aborted last probe must not claim "no devices"
    QVERIFY(!rig.get<QPushButton>("btnOnline")->isEnabled());
    // Either way a client remains: after a tab change it is the other transport's, unconnected.
    QVERIFY(rig.window.client());
    QCOMPARE(rig.window.client()->state(), QModbusDevice::UnconnectedState);
}

void TestStartWindow::connectFailures_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("target");   // device, or ip:port
    // %1 = the client's error string, %2 = the port the client was pointed at
    QTest::addColumn<QString>("expected");
    const QString failed = QStringLiteral("Ошибка подключения: %1. Порт /nonexistent/ttyLURS не "
                                          "найден. Проверьте, что адаптер подключён, и выберите "
                                          "порт из списка.");
    const QString invalid = QStringLiteral("Ошибка подключения: неверный IP адрес или порт");
    QTest::newRow("missing serial device")
        << false << QStringLiteral("/nonexistent/ttyLURS") << failed;
    QTest::newRow("half-typed address") << true << QStringLiteral("127.0.0.:502") << invalid;
    QTest::newRow("port out of range") << true << QStringLiteral("127.0.0.1:70000") << invalid;
    QTest::newRow("empty port") << true << QStringLiteral("127.0.0.1:") << invalid;
    // "free" is replaced by a port that was just bound and closed again, so that a connect to it
    // is refused.
    QTest::newRow("refused port") << true << QStringLiteral("127.0.0.1:free")
                                  << QStringLiteral("%1 Подключение к 127.0.0.1:%2 отклонено: по "
                                                    "этому адресу никто не принимает "
                                                    "подключения. Проверьте IP-адрес и порт "
                                                    "(обычно 502) и что модуль включён.");
}

void TestStartWindow::connectFailures()
{
    QFETCH(bool, tcp);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    Rig rig;
    QString port = target.section(QLatin1Char(':'), 1);
    if (tcp) {
        rig.get<QTabWidget>("tabWidget")->setCurrentIndex(1);
        if (port == QLatin1String("free")) {
            // The listener lives only inside this block, so its port is closed again before
            // connecting.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = QString::number(probe.serverPort());
        }
        rig.get<QLineEdit>("leIp")->setText(target.section(QLatin1Char(':'), 0, 0));
        rig.get<QLineEdit>("lePort")->setText(port);
    } else {
        rig.get<QComboBox>("boxPortName")->setEditText(target);
    }
    rig.connectButton();
    auto* error = rig.get<QLabel>("labelError");
    // Waits until the label holds a real message; the "Проверьте подключение" text is excluded so
    // the wait ends only at the final one.
    QTRY_VERIFY_WITH_TIMEOUT(
        !error->text().isEmpty() && error->text() != QStringLiteral("Проверьте подключение"), 3000);
    QTRY_COMPARE(rig.window.client()->state(), QModbusDevice::UnconnectedState);
    // Where the expected text has %1, the client's error string must be non-empty for that part to
    // mean anything.
    QVERIFY(!rig.window.client()->errorString().isEmpty() ||
            !expected.contains(QLatin1String("%1")));
    // %1 gets the client's error string and %2 the port the client was pointed at.
    QCOMPARE(error->text(), expected.arg(rig.window.client()->errorString(), port));
    QCOMPARE(rig.get<QPushButton>("btnConnect")->text(), QStringLiteral("Подключиться"));
}

void TestStartWindow::returnFromMainWindow()
{
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 21);
    QVERIFY(rig.startRtu());
    rig.get<QCheckBox>("checkBox")->click();
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    rig.get<QPushButton>("btnOnline")->click();
    QCOMPARE(spy.size(), 1);

    QPointer<QModbusClient> old = rig.window.client();
    // Hiding the window and calling the slot by name stands in for the configuration window
    // closing.
    rig.window.hide();
    QVERIFY(QMetaObject::invokeMethod(&rig.window, "onMainWindowClosed"));
    QVERIFY(rig.window.isVisible());
    // The window swaps in a new, unconnected client and clears the list; the old one is deleted
    // later.
    QVERIFY(rig.window.client() && rig.window.client() != old);
    QCOMPARE(rig.window.client()->state(), QModbusDevice::UnconnectedState);
    QCOMPARE(rig.rows(), 0);
    QTRY_VERIFY(!old); // the used client is deleted

    // The fresh client connects and searches again; the flags start over.
    rig.get<QCheckBox>("checkBox")->click(); // extra delay off
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    rig.get<QPushButton>("btnOnline")->click();
    QCOMPARE(spy.size(), 2);
    // 2|4 without 16, since the second click turned the extra delay off.
    QCOMPARE(spy[1][0].toInt(), 2 | 4);
}

void TestStartWindow::linkDropped_data()
{
    QTest::addColumn<bool>("versionRead");
    QTest::newRow("search") << false;
    QTest::newRow("version read") << true;
}

void TestStartWindow::linkDropped()
{
    QFETCH(bool, versionRead);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 22);
    QVERIFY(rig.startTcp());
    // The read reaches the module, and the link goes with no answer.
    const int words = versionRead ? 25 : 23;
    // The server closes right after it serves the block read at 2000 of the chosen size (23 words
    // in the search, 25 in the version read), so the window's request is left pending when the
    // link goes.
    QObject::connect(&rig.server, &SimServer::requestServed, &rig.window, [&] {
        const SimServer::LogEntry e = rig.server.log().last();
        if (e.address == 2000 && e.count == words)
            rig.server.close();
    });
    ModalAnswerer answerer;
    rig.connectButton();
    if (versionRead) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
        rig.get<QPushButton>("btnOnline")->click();
        QVERIFY(rig.window.isHandingOver());
    }
    // Timed from here, the drop must be noticed within 1500 ms; four tries of 500 ms each, the
    // time-out and retries set for TCP, would take longer.
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.client()->state(), QModbusDevice::UnconnectedState, 3000);
    QVERIFY(!rig.window.isHandingOver());
    QVERIFY(!rig.searching());
    QVERIFY2(clock.elapsed() < 500 + 1000, qPrintable(QString::number(clock.elapsed())));
    // The range end is 1999 + words: 2022 after the search read, 2024 after the version read.
    const QString text = QStringLiteral("Соединение закрыто: чтение по адресу 1 не выполнено (блок "
                                        "параметров модуля, регистры 2000–%1)")
                             .arg(1999 + words);
    QCOMPARE(rig.get<QLabel>("labelError")->text(), text);
    QCOMPARE(rig.window.statusBar()->currentMessage(), text);
    // Nothing claims the line was searched and empty.
    QTest::qWait(100);
    QCOMPARE(answerer.seen.size(), 0);
    // After the drop the controls are back to disconnected: connect button text reset, tabs
    // enabled.
    QCOMPARE(rig.get<QPushButton>("btnConnect")->text(), QStringLiteral("Подключиться"));
    QVERIFY(rig.get<QTabWidget>("tabWidget")->isEnabled());
}

void TestStartWindow::answeredAddress()
{
    // The module at 2 holds a new address, 5, not yet in force; another module answers at 5.
    Rig rig;
    // Holding register 2005 is set to 5, which the window reads back as the module's "Адрес
    // MODBUS" setting.
    rig.server.addModule(2, {SubmoduleAI, SubmoduleDO4}, 22)->setHolding(2005, 5);
    rig.server.addModule(5, {SubmoduleDI}, 22);
    QVERIFY(rig.startRtu());
    // Only address 2 is searched, so the module at 5 is never listed.
    rig.setRange(2, -1);
    rig.connectButton();
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), 1, 3000);
    QCOMPARE(rig.cell(0, 0), QStringLiteral("2"));

    QSignalSpy spy(&rig.window, &StartWindow::mainWindowRequested);
    // Cleared so that only requests from the hand-over on are checked.
    rig.server.clearLog();
    rig.get<QPushButton>("btnOnline")->click();
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 3000);
    // The third signal argument is the address the module answered at.
    QCOMPARE(spy[0][2].toInt(), 2);
    MainWindow* main = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MainWindow*>(w); m && m->isVisible())
            main = m;
    }
    QVERIFY(main);
    QCOMPARE(main->sequencer()->serverAddress(), 2);
    // The window's first read: every request of it, as the version read before, went to 2.
    QTRY_COMPARE_WITH_TIMEOUT(main->views().size(), 1, 5000);
    // More than two requests, every one sent to 2 and none to 5, where another module answers.
    QVERIFY(rig.server.log().size() > 2);
    for (const SimServer::LogEntry& e : rig.server.log())
        QCOMPARE(e.serverAddress, 2);
    // The view shows the stored setting 5, not the address in use.
    QCOMPARE(main->views().first()->module()->value(QStringLiteral("Адрес MODBUS")).toInt(), 5);

    const QString note = QStringLiteral("модуль отвечает по адресу 2, в его настройках адрес 5: "
                                        "он вступит в силу после перезапуска");
    auto* label = main->findChild<QLabel*>(QStringLiteral("addressNote"));
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), note);
    auto* pane = main->findChild<QPlainTextEdit*>(QStringLiteral("textEdit"));
    QVERIFY(pane && pane->isVisible());
    // The note appears in the label and as a whole line of the text pane.
    QVERIFY(pane->toPlainText().split('\n').contains(note));
}

void TestStartWindow::presets_data()
{
    QTest::addColumn<bool>("ethernet");
    QTest::addColumn<QString>("target"); // IP address or serial port
    QTest::addColumn<int>("number");     // TCP port or baud rate
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // A number of 0 leaves the baud rate as it is, a first of 0 keeps the start field, and an end
    // only counts when it is above the start. Rejected rows: part of an address, a host name,
    // ports 0 and 65536, the unlisted 9601, a reversed range, 248, an end without a start, and no
    // port.
    QTest::addColumn<bool>("accepted");

    QTest::newRow("ethernet") << true << "127.0.0.1" << 1502 << 0 << 0 << true;
    QTest::newRow("ethernet, highest port") << true << "10.0.0.7" << 65535 << 0 << 0 << true;
    QTest::newRow("ethernet, half an address") << true << "127.0.0" << 502 << 0 << 0 << false;
    QTest::newRow("ethernet, host name") << true << "localhost" << 502 << 0 << 0 << false;
    QTest::newRow("ethernet, port 0") << true << "127.0.0.1" << 0 << 0 << 0 << false;
    QTest::newRow("ethernet, port 65536") << true << "127.0.0.1" << 65536 << 0 << 0 << false;
    QTest::newRow("serial, speed and range") << false << "/tmp/lurs/ttyB" << 9600 << 1 << 5 << true;
    QTest::newRow("serial, one address") << false << "/dev/ttyS1" << 0 << 7 << 7 << true;
    QTest::newRow("serial, one address as first") << false << "/dev/ttyS1" << 0 << 9 << 0 << true;
    QTest::newRow("serial, port alone") << false << "/dev/ttyUSB0" << 0 << 0 << 0 << true;
    QTest::newRow("serial, whole range") << false << "COM3" << 1200 << 1 << 247 << true;
    QTest::newRow("serial, unlisted speed") << false << "/dev/ttyS1" << 9601 << 0 << 0 << false;
    QTest::newRow("serial, reversed range") << false << "/dev/ttyS1" << 0 << 5 << 1 << false;
    QTest::newRow("serial, address 248") << false << "/dev/ttyS1" << 0 << 1 << 248 << false;
    QTest::newRow("serial, end without start") << false << "/dev/ttyS1" << 0 << 0 << 5 << false;
    QTest::newRow("serial, no port") << false << QString() << 9600 << 0 << 0 << false;
}

void TestStartWindow::presets()
{
    QFETCH(bool, ethernet);
    QFETCH(QString, target);
    QFETCH(int, number);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, accepted);

    Rig rig;
    auto* tabs = rig.get<QTabWidget>("tabWidget");
    auto* ip = rig.get<QLineEdit>("leIp");
    auto* port = rig.get<QLineEdit>("lePort");
    auto* portName = rig.get<QComboBox>("boxPortName");
    auto* baud = rig.get<QComboBox>("baudRateBox");
    auto* start = rig.get<QSpinBox>("leStartSlave");
    auto* end = rig.get<QSpinBox>("leLastSlave");
    auto* hide = rig.get<QPushButton>("btnHide");
    // Start on the other tab with fields of its own, so that every change shows.
    tabs->setCurrentIndex(ethernet ? 0 : 1);
    portName->setEditText(QStringLiteral("before"));
    start->setValue(3);

    const bool taken = ethernet ? rig.window.presetEthernet(target, number)
                                : rig.window.presetSerial(target, number, first, last);
    QCOMPARE(taken, accepted);
    if (!accepted) {
        // A rejected preset changes nothing: tab, addresses, port name, baud rate, start and range
        // toggle all stay.
        QCOMPARE(tabs->currentIndex(), ethernet ? 0 : 1);
        QCOMPARE(ip->text(), QStringLiteral("192.168.1.99"));
        QCOMPARE(port->text(), QStringLiteral("502"));
        QCOMPARE(portName->currentText(), QStringLiteral("before"));
        QCOMPARE(baud->currentText(), QStringLiteral("115200"));
        QCOMPARE(start->value(), 3);
        QCOMPARE(hide->text(), QStringLiteral("+"));
        return;
    }
    QCOMPARE(rig.connected(), false); // filling in is all a preset does
    if (ethernet) {
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(rig.window.client()->metaObject()->className(), "QModbusTcpClient");
        QCOMPARE(ip->text(), target);
        QCOMPARE(port->text(), QString::number(number));
        return;
    }
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(rig.window.client()->metaObject()->className(), "QModbusRtuSerialMaster");
    QCOMPARE(portName->currentText(), target);
    // A number of 0 keeps 115200, and a first of 0 keeps the start at 3.
    QCOMPARE(baud->currentText(), number ? QString::number(number) : QStringLiteral("115200"));
    QCOMPARE(start->value(), first ? first : 3);
    // A range opens only when the end is above the start: 7..7 and 9..0 leave the end field
    // hidden.
    const bool range = last > first;
    QCOMPARE(hide->text(), range ? QStringLiteral("-") : QStringLiteral("+"));
    QCOMPARE(end->isHidden(), !range);
    if (range)
        QCOMPARE(end->value(), last);
}

void TestStartWindow::presetThenConnect_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu, range 4 to 5") << false;
}

void TestStartWindow::presetThenConnect()
{
    QFETCH(bool, tcp);
    Rig rig;
    rig.server.addModule(1, {SubmoduleAI}, 21);
    rig.server.addModule(5, {SubmoduleDO4, SubmoduleAI}, 21);
    if (tcp) {
        QVERIFY(rig.server.listenTcp(0));
        QVERIFY(rig.window.presetEthernet(QStringLiteral("127.0.0.1"), rig.server.tcpPort()));
    } else {
        QVERIFY(rig.pty.start());
        QVERIFY(rig.server.openRtu(rig.pty.serverEnd()));
        QVERIFY(rig.window.presetSerial(rig.pty.clientEnd(), 115200, 4, 5));
    }
    // The window is given time to act, yet no request may reach the server before connect is
    // pressed.
    QTest::qWait(50);
    QVERIFY(rig.server.log().isEmpty());
    rig.connectButton();
    QTRY_VERIFY_WITH_TIMEOUT(rig.connected() && !rig.searching(), 3000);
    // Over TCP the module at 1 answers; on the line the range leaves it out.
    QCOMPARE(rig.column0(), tcp ? QStringList{"1"} : QStringList{"5"});
    QCOMPARE(rig.probes(), tcp ? QList<int>{1} : QList<int>{5});
}

// Creates the application object and runs every slot; the moc include provides the Q_OBJECT code
// for this class.
QTEST_MAIN(TestStartWindow)
#include "tst_startwindow.moc"
