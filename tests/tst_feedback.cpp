/*
 * Drives the program's windows against a simulated module over RTU or loopback TCP and checks the
 * feedback the user gets: the status bar after an address search, the status and message boxes
 * after a write, the return to the start window once a TCP write ends, the start window's state
 * after a TCP window is closed, and the calibration dialog's linked columns. The helpers find
 * widgets by object name, collect the message boxes that ModalAnswerer recorded, and TcpStart
 * takes a start window from connect through search to an opened MainWindow. initTestCase must run
 * first, because quietHandler forwards to the handler it saves and the settings file has to be
 * gone before any window reads it.
 */
#include "exchange/sequencer.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/appsettings.h"
#include "ui/calibration/calibratedialog.h"
#include "ui/calibration/calibrationmodel.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/startwindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QModbusClient>
#include <QModbusDataUnit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Lets SimLink::Transport go into QVariant, so QTest data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(SimLink::Transport)

namespace {

// The prefix of the success status: writeStatus finds the status by it and cuts its length plus
// one space off to get the part the box detail must start with.
const QString successText = QStringLiteral("Конфигурация успешно записана!");

// Set in initTestCase; quietHandler calls it without a null check, so the handler must be
// installed through qInstallMessageHandler, never called directly beforehand.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Drops only three kinds of noise: size-hint warnings, "This plugin does not support"
    // warnings, and debug lines starting with '~'. Every other message goes on to the saved
    // handler.
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.startsWith(QLatin1String("This plugin does not support")) ||
        (type == QtDebugMsg && message.startsWith(QLatin1Char('~'))))
        return;
    previousHandler(type, context, message);
}

// A missing widget ends the whole run through qFatal instead of returning null, so a renamed
// object name stops the test at once rather than at a later null dereference.
template <class T> T* child(QWidget* window, const char* name)
{
    T* w = window->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

QPushButton* button(QWidget* window, const char* name)
{
    return child<QPushButton>(window, name);
}

// The PWM value of the first output of the six-output board in slot D.
Property* firstPwm(Module* module)
{
    // Slots are numbered from 0, so 3 is slot D. Returns null when no board sits there, and
    // callers dereference the result, so the module must carry a board in that slot.
    for (Submodule* board : module->submodules()) {
        if (board->value(QStringLiteral("Слот субмодуля")).toInt() == 3)
            return board->channels().first()->property(QStringLiteral("Значение ШИМ"));
    }
    return nullptr;
}

// The value registers a write sent, keys and the EEPROM flag left out.
int valueWrites(const QStringList& requests)
{
    // Counts only Modbus function 5 and 6 requests, skipping registers 2016 and 2023. For example
    // {"6:2016=…", "6:600=40", "3:600"} gives 1. A request logged under any other function code is
    // not counted.
    int count = 0;
    for (const QString& r : requests) {
        const bool write = r.startsWith(QLatin1String("5:")) || r.startsWith(QLatin1String("6:"));
        if (write && !r.startsWith(QLatin1String("6:2016=")) &&
            !r.startsWith(QLatin1String("6:2023=")))
            ++count;
    }
    return count;
}

MainWindow* visibleMainWindow()
{
    // Hidden windows are skipped, so a MainWindow that was closed but still exists is not
    // returned.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (auto* main = qobject_cast<MainWindow*>(w); main && main->isVisible())
            return main;
    }
    return nullptr;
}

// A start window on a simulated module over loopback TCP.
struct TcpStart
{
    TcpStart() { server.setTickInterval(0); }

    // Connects, lets the search list the module and opens it; null when any step failed.
    MainWindow* openModule(int version, const QVector<int>& boards)
    {
        server.addModule(1, boards, version);
        // Port 0 lets the system pick a free port; tcpPort() then reports the one chosen, and the
        // start window is preset with it.
        if (!server.listenTcp(0) ||
            !start.presetEthernet(QStringLiteral("127.0.0.1"), server.tcpPort()))
            return nullptr;
        start.show();
        button(&start, "btnConnect")->click();
        // The search must list exactly one row, the module added above, within 5 s; otherwise the
        // rig gives null.
        if (!QTest::qWaitFor([this] { return table->rowCount() == 1; }, 5000))
            return nullptr;
        button(&start, "btnOnline")->click();
        MainWindow* main = nullptr;
        // A visible window alone is not enough: it must also hold one view, that is, the module
        // read has produced its view.
        const bool read = QTest::qWaitFor(
            [&] {
                main = visibleMainWindow();
                return main && main->views().size() == 1;
            },
            5000);
        return read ? main : nullptr;
    }

    SimServer server;
    StartWindow start;
    // Members are initialised in declaration order, so start is already built when findChild runs
    // here.
    QTableWidget* table = child<QTableWidget>(&start, "tableWidget");
};

// Keeps the QMessageBox entries only, so a file dialog the answerer also saw is not counted as a
// box.
QStringList boxTexts(const ModalAnswerer& answerer)
{
    QStringList out;
    for (const ModalAnswerer::Seen& s : answerer.seen) {
        if (s.className == QLatin1String("QMessageBox"))
            out << s.text;
    }
    return out;
}

} // namespace

class TestFeedback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchStatus_data();
    void searchStatus();
    void writeStatus_data();
    void writeStatus();
    void tcpWriteReturnsToStartWindow_data();
    void tcpWriteReturnsToStartWindow();
    void closedOverTcpListsNothingStale();
    void calibrationOutputFollows_data();
    void calibrationOutputFollows();
};

void TestFeedback::initTestCase()
{
    previousHandler = qInstallMessageHandler(quietHandler);
    // Registered at run time so ModuleTables values can travel through queued connections and
    // signal spies.
    qRegisterMetaType<ModuleTables>();
    // The start window remembers its fields: every run starts from the defaults.
    QFile::remove(AppSettings::fileName());
}

void TestFeedback::searchStatus_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // When true, the user's disconnect is simulated as soon as the first row appears.
    QTest::addColumn<bool>("stopAtFirstRow");
    // %link stands for the link the search used.
    QTest::addColumn<QString>("status");
    // Empty means no box may appear; otherwise it is the exact detail text of the single box.
    QTest::addColumn<QString>("boxDetail");

    // Modules at 2 and 3, range 1–5: addresses 1, 4 and 5 stay silent, yet the status reports 2
    // found over the whole range.
    QTest::newRow("found, silent addresses after")
        << SimLink::Rtu << QList<int>{2, 3} << 1 << 5 << false
        << "^Найдено модулей: 2 \\(%link, адреса 1–5\\)$" << QString();
    // presetEthernet takes no range, so first and last are unused here; a single address is
    // written "адрес 1".
    QTest::newRow("found over tcp") << SimLink::Tcp << QList<int>{1} << 1 << 1 << false
                                    << "^Найдено модулей: 1 \\(%link, адрес 1\\)$" << QString();
    // The module at 9 lies outside 4–6, so nothing answers; the status names address 6, the last
    // one probed, and one box gives the checked range.
    QTest::newRow("nothing in the range")
        << SimLink::Rtu << QList<int>{9} << 4 << 6 << false
        << "^Модули не найдены \\(%link, адреса 4–6\\)\\. Последний ответ: Ошибка запроса по "
           "адресу 6 .*"
        << "Проверено: %link, адреса 4–6.";
    // The stop may land before or after the second probe, so either 1 or 2 checked addresses are
    // accepted.
    QTest::newRow("stopped by the user")
        << SimLink::Rtu << QList<int>{1} << 1 << 30 << true
        << "^Поиск остановлен: проверено адресов [12] из 30 \\(%link, адреса 1–30\\), найдено "
           "модулей: 1$"
        << QString();
}

void TestFeedback::searchStatus()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(QList<int>, modules);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, stopAtFirstRow);
    QFETCH(QString, status);
    QFETCH(QString, boxDetail);

    SimServer server;
    server.setTickInterval(0);
    for (int address : modules)
        server.addModule(address, {SubmoduleAI});
    // Built in every row but only started for RTU.
    PtyPair pty;
    StartWindow window;
    window.show();
    QString link;
    if (transport == SimLink::Tcp) {
        QVERIFY(server.listenTcp(0));
        QVERIFY(window.presetEthernet(QStringLiteral("127.0.0.1"), server.tcpPort()));
        link = QStringLiteral("127.0.0.1:%1").arg(server.tcpPort());
    } else {
        QVERIFY(pty.start());
        QVERIFY(server.openRtu(pty.serverEnd()));
        QVERIFY(window.presetSerial(pty.clientEnd(), 115200, first, last));
        // The link is spelt exactly as the status and box show it, then put in place of %link.
        link = QStringLiteral("порт %1, 115200 бод").arg(pty.clientEnd());
    }
    auto* table = child<QTableWidget>(&window, "tableWidget");
    if (stopAtFirstRow) {
        // Each probe takes a while: the user's disconnect meets the search under way.
        server.setReplyDelay(30);
        QObject::connect(table->model(), &QAbstractItemModel::rowsInserted, &window, [&] {
            // Deferred to the event loop so the click happens after the row insertion has been
            // handled; the state check stops a later row or an ended search from clicking again.
            QTimer::singleShot(0, &window, [&] {
                if (window.client()->state() == QModbusDevice::ConnectedState)
                    button(&window, "btnConnect")->click();
            });
        });
    }
    // Created before the click so a box raised during the search is recorded.
    ModalAnswerer answerer;
    button(&window, "btnConnect")->click();

    const QRegularExpression expected(
        QString(status).replace(QStringLiteral("%link"), QRegularExpression::escape(link)));
    QVERIFY(expected.isValid());
    // Both must hold at once: the progress bar hidden and the final status, so an earlier status
    // shown while still searching cannot pass.
    QTRY_VERIFY_WITH_TIMEOUT(!child<QProgressBar>(&window, "progressBar")->isVisible() &&
                                 expected.match(window.statusBar()->currentMessage()).hasMatch(),
                             10000);
    if (boxDetail.isEmpty()) {
        QCOMPARE(answerer.seen.size(), 0);
    } else {
        // The box may come after the status, hence the wait.
        QTRY_COMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].detail,
                 QString(boxDetail).replace(QStringLiteral("%link"), link));
    }
}

void TestFeedback::writeStatus_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<bool>("editedOnly");
    QTest::newRow("rtu, all") << SimLink::Rtu << false;
    QTest::newRow("rtu, changed") << SimLink::Rtu << true;
    QTest::newRow("tcp, all") << SimLink::Tcp << false;
    QTest::newRow("tcp, changed") << SimLink::Tcp << true;
}

void TestFeedback::writeStatus()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(bool, editedOnly);
    SimLink link(transport);
    QVERIFY(link.start(3));
    MainWindow window(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                      link.client());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 1, 5000);
    // One edited value, so a changed-only write must send exactly one value register.
    firstPwm(window.activeView()->module())->setValue(40);

    QStringList statuses;
    // Every status is collected, because a later message may replace the success one in the bar
    // before the check runs.
    connect(window.statusBar(), &QStatusBar::messageChanged, this,
            [&](const QString& text) { statuses << text; });
    // The default answer closes the success box without saving; the preview dialog is answered on
    // its own with the write button.
    ModalAnswerer answerer(QStringLiteral("Закрыть без сохранения"));
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    // Clears the server log so requests() holds only this write.
    link.server.clearLog();
    if (editedOnly)
        window.writeEditableToDevice();
    else
        window.writeToDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!statuses.filter(successText).isEmpty(), 10000);

    const QString status = statuses.filter(successText).first();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Конфигурация успешно записана! Записано регистров: "
                                          "(\\d+) в модуль ОРНИКС7105\\.12 ЛУРС \\(адрес 3\\) за "
                                          "(\\d+ мс|\\d+,\\d с)\\.$"))
            .match(status);
    QVERIFY2(match.hasMatch(), qPrintable(status));
    const int sent = valueWrites(link.requests());
    // The count in the status must equal the value writes the server actually received.
    QCOMPARE(match.captured(1).toInt(), sent);
    QVERIFY(editedOnly ? sent == 1 : sent > 1);
    if (transport == SimLink::Tcp) {
        // The window closes after every write over TCP; the box says the same.
        QSignalSpy closed(&window, &MainWindow::closed);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
    }
    for (const ModalAnswerer::Seen& s : answerer.seen) {
        QCOMPARE(s.icon, int(QMessageBox::Information));
        // The detail starts with the status minus the prefix and its space, e.g. "Записано
        // регистров: 1 в модуль …".
        QVERIFY2(s.detail.startsWith(status.mid(successText.size() + 1)), qPrintable(s.detail));
    }
}

void TestFeedback::tcpWriteReturnsToStartWindow_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("not saved") << false;
    QTest::newRow("saved first") << true;
}

void TestFeedback::tcpWriteReturnsToStartWindow()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("written.lrcf"));

    TcpStart rig;
    StartWindow& start = rig.start;
    QTableWidget* table = rig.table;
    // Version 22 with SimLink::sixBoards gives a module that has the board in slot D that firstPwm
    // needs.
    MainWindow* main = rig.openModule(22, SimLink::sixBoards);
    QVERIFY(main);
    firstPwm(main->activeView()->module())->setValue(40);

    ModalAnswerer answerer(save ? QStringLiteral("Сохранить в файл…")
                                : QStringLiteral("Закрыть без сохранения"));
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    if (save)
        answerer.setFileName(path);
    main->writeEditableToDevice();
    // The write over TCP must close the main window and bring the start window back.
    QTRY_VERIFY_WITH_TIMEOUT(start.isVisible() && !visibleMainWindow(), 10000);

    // One box: the success, with what was written and the offer to save it.
    QCOMPARE(boxTexts(answerer), QStringList{successText});
    const ModalAnswerer::Seen box = answerer.seen.first();
    QCOMPARE(box.title, QStringLiteral("Внимание"));
    QCOMPARE(box.icon, int(QMessageBox::Information));
    QVERIFY2(box.detail.contains(QStringLiteral("Записано регистров: 1 ")), qPrintable(box.detail));
    // The box comes before the choice, so it says "not saved to a file" in both rows.
    QVERIFY2(box.detail.contains(QStringLiteral("не сохранена в файл")), qPrintable(box.detail));
    QCOMPARE(answerer.seen.size(), save ? 2 : 1);
    QCOMPARE(QFile::exists(path), save);
    if (save) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved file must hold the edited value 40, written quoted.
        QVERIFY(file.readAll().contains("\"40\""));
    }

    // Back on the same link, the module listed and selected: one click opens it again.
    QTRY_VERIFY_WITH_TIMEOUT(start.client() &&
                                 start.client()->state() == QModbusDevice::ConnectedState &&
                                 table->rowCount() == 1,
                             5000);
    // The selection may be applied after the rows appear, hence the wait.
    QTRY_COMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 0);
    QSignalSpy requested(&start, &StartWindow::mainWindowRequested);
    button(&start, "btnOnline")->click();
    QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, 5000);
    // The third signal argument must be 1, the address the rig added the module at.
    QCOMPARE(requested[0][2].toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(visibleMainWindow(), 5000);
}

void TestFeedback::closedOverTcpListsNothingStale()
{
    TcpStart rig;
    StartWindow& start = rig.start;
    // Version 21 with one analog board; no six-output board is needed here.
    MainWindow* main = rig.openModule(21, {SubmoduleAI});
    QVERIFY(main);

    // Closed by the user while a request is still in the socket's buffer (a keep-alive read can
    // be): the old link's close then ends only later. The fresh client is not connected, so
    // nothing may be opened from the list until a search fills it again.
    QVERIFY(start.client()->sendReadRequest(
        QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 2000, 1), 1));
    QVERIFY(main->close());
    QVERIFY(start.isVisible());
    // The start window's client right after the close is an unconnected one, with an empty list, a
    // disabled open button and the connect label back.
    QCOMPARE(start.client()->state(), QModbusDevice::UnconnectedState);
    QCOMPARE(rig.table->rowCount(), 0);
    QVERIFY(!button(&start, "btnOnline")->isEnabled());
    QCOMPARE(button(&start, "btnConnect")->text(), QStringLiteral("Подключиться"));
}

void TestFeedback::calibrationOutputFollows_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("otherColumn");
    QTest::addColumn<double>("shown");
    // Limits 0..100: 10000 in raw units is the top of the range.
    QTest::newRow("raw value, float32 units") << 1 << int(Calibration::Model::ValueColumn) << 5000
                                              << int(Calibration::Model::UnitsColumn) << 50.0;
    QTest::newRow("units, int16") << 0 << int(Calibration::Model::UnitsColumn) << 25
                                  << int(Calibration::Model::ValueColumn) << 2500.0;
}

void TestFeedback::calibrationOutputFollows()
{
    QFETCH(int, format);
    QFETCH(int, column);
    QFETCH(int, written);
    QFETCH(int, otherColumn);
    QFETCH(double, shown);

    SimLink link(SimLink::Tcp);
    QVERIFY(link.start(1));
    // Flags word of the first analog output: data format in bits 4..5, multiplier x1.
    link.module()->setHolding(600, quint16(format << 4));
    Module module(ModuleLurs, nullptr);
    // The module is read from the link's image before the dialog exists, so the model has its
    // rows.
    module.readFromTables(link.moduleImage());
    Sequencer sequencer(link.client(), link.connectionFlags(), link.serverAddress(),
                        link.moduleImage());
    CalibrateDialog dialog(&module, sequencer.queue(), link.serverAddress());
    dialog.show();

    // The combined board is the second analog one; its first output is its third channel.
    Calibration::Model* model = dialog.model();
    // Row 1 at top level is the second analog board; row 2 under it is that board's third channel.
    const QModelIndex board = model->index(1, 0);
    const QModelIndex edited = model->index(2, column, board);
    const QModelIndex other = model->index(2, otherColumn, board);
    // After the first good poll the other column shows the device's value, which starts at 0.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.poller()->lastGoodRead().isValid(), 5000);
    QCOMPARE(other.data().toDouble(), 0.0);

    QVERIFY(model->setData(edited, written, Qt::EditRole));
    // The other column changes only after the written value has made the round trip, hence the 5 s
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(other.data().toDouble(), shown, 5000);
    QCOMPARE(edited.data().toDouble(), double(written));
    // Nothing is left unwritten, so closing gives no warning.
    QVERIFY(dialog.closingWarning().isEmpty());
}

QTEST_MAIN(TestFeedback)
#include "tst_feedback.moc"
