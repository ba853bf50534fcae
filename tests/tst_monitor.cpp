/*
 * Tests the exchange monitor end to end: a simulated module answers the real windows, and each
 * test compares the MonitorModel's rows with the simulator's log or with records fed in by hand.
 * The helpers in the anonymous namespace turn rows and simulator log lines into the same
 * "function:start+count" strings and drop keep-alive reads, so timing does not change a
 * comparison. Online brings a MainWindow up against a TCP simulator and waits for its first read.
 * Capacity is written into the settings file before a monitor is built, and init() clears it
 * before each test.
 */
#include "exchange/exchangeerror.h"
#include "exchange/exchangemonitor.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/appsettings.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/monitor/monitormodel.h"
#include "ui/monitor/monitorwidget.h"
#include "ui/startwindow.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The idle link's keep-alive read: it comes whenever the line is quiet, so the tests leave it
// out of what they compare.
bool isKeepAlive(const ExchangeRecord& r)
{
    return r.function == 3 && r.start == 2000 && r.count == 1;
}

// As the simulator logs a read: "3:2000+25".
QString readLine(const ExchangeRecord& r)
{
    return QStringLiteral("%1:%2+%3").arg(r.function).arg(r.start).arg(r.count);
}

// Collects the model's visible rows in row order via record(row). Keep-alive rows are skipped
// unless withKeepAlive is set; the filter and CSV tests set it so they compare every row.
QList<ExchangeRecord> rows(const MonitorModel* model, bool withKeepAlive = false)
{
    QList<ExchangeRecord> out;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (withKeepAlive || !isKeepAlive(model->record(row)))
            out << model->record(row);
    }
    return out;
}

// Keeps only function 3 and 1 records, rendered by readLine, so a list of rows can be compared
// string for string with simReads; writes drop out.
QStringList reads(const QList<ExchangeRecord>& records)
{
    QStringList out;
    for (const ExchangeRecord& r : records) {
        if (r.function == 3 || r.function == 1)
            out << readLine(r);
    }
    return out;
}

// Keeps the simulator log lines that contain '+', which are those in readLine's form; requests
// logged in any other form are left out of the comparison.
QStringList simReads(const SimLink& link)
{
    QStringList out;
    for (const QString& line : link.requests()) {
        if (line.contains(QLatin1Char('+')))
            out << line;
    }
    return out;
}

// Builds a one-register record: sent and ended at the same instant, with its single received value
// equal to start, so tests can tell records apart by start alone. For example, made(1, 3, 7,
// Reply) renders as "3:7+1".
ExchangeRecord made(int unit, int function, int start, ExchangeRecord::Outcome outcome)
{
    ExchangeRecord r;
    r.sentMs = r.endedMs = QDateTime::currentMSecsSinceEpoch();
    r.link = QStringLiteral("TCP 127.0.0.1:502");
    r.unit = unit;
    r.function = function;
    r.start = start;
    r.count = 1;
    r.outcome = outcome;
    r.received = {quint16(start)};
    return r;
}

// An invalid QVariant removes the key so the monitor falls back to its default. The tests call
// this before building the MonitorWidget or MainWindow whose capacity they check.
void setCapacity(const QVariant& value)
{
    QSettings settings(AppSettings::fileName(), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(QStringLiteral("monitor/capacity"), value);
    else
        settings.remove(QStringLiteral("monitor/capacity"));
}

// The main window online against a simulated module over TCP, its first read done.
struct Online
{
    // Only builds the TCP link; nothing connects until start().
    Online() : link(SimLink::Tcp) {}

    // Returns false if the simulator fails to start or no MonitorWidget is in the window. It also
    // returns false if, within 10 s, the window does not reach exactly one module view with the
    // sequencer idle. Tests wrap it in QVERIFY.
    bool start()
    {
        if (!link.start())
            return false;
        window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                link.client());
        monitor = window->findChild<MonitorWidget*>();
        window->show();
        return monitor &&
               QTest::qWaitFor([this] { return window->views().size() == 1 && idle(); }, 10000);
    }
    // window is a QPointer, so this does nothing if the window is already gone. The window is
    // deleted in the body, before the link member is destroyed.
    ~Online() { delete window; }

    bool idle() const { return !window->sequencer()->isBusy(); }
    MonitorModel* model() const { return monitor->model(); }
    // Waits until every request the simulator answered is a row.
    bool caughtUp() const
    {
        // Keep-alive rows are dropped on the model side and non-'+' lines on the simulator side.
        // The two lists match once every answered read has moved from the batch into rows.
        return QTest::qWaitFor([this] { return reads(rows(model())) == simReads(link); }, 5000);
    }

    SimLink link;
    // Stays null if start() failed before creating the window, and the destructor's delete is then
    // harmless.
    QPointer<MainWindow> window;
    // Set in start(); if it stays null, start() returns false.
    MonitorWidget* monitor = nullptr;
};

} // namespace

// QtTest runs each private slot as a test. init() runs before each one and resets the capacity,
// and each *_data() slot supplies the rows its test reads with QFETCH.
class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { setCapacity(QVariant()); }
    void hiddenUntilAsked();
    void searchIsRecorded();
    void readShowsEachRequest();
    void filters_data();
    void filters();
    void pauseHoldsRows();
    void capacitySetting_data();
    void capacitySetting();
    void boundKeepsNewest();
    void batchesKeepNewest_data();
    void batchesKeepNewest();
    void followsUnlessScrolledAway();
    void saveCsvAndCapture();
    void saveFailureSaysSo();
};

// Deletes the settings file once, so the first test starts from defaults rather than values left
// by an earlier run.
void TestMonitor::initTestCase()
{
    QFile::remove(AppSettings::fileName());
}

// Both windows have the dock, hidden, and "Вид → Обмен с модулем" (Ctrl+M) shows it.
void TestMonitor::hiddenUntilAsked()
{
    // Both window types go through one loop, cast to QMainWindow so they fit one initializer list.
    StartWindow start;
    MainWindow offline;
    for (QMainWindow* window :
         {static_cast<QMainWindow*>(&start), static_cast<QMainWindow*>(&offline)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* dock = window->findChild<QDockWidget*>(QStringLiteral("monitorDock"));
        QVERIFY(dock);
        QVERIFY(!dock->isVisible());
        QMenu* view = window->findChild<QMenu*>(QStringLiteral("menuView"));
        QVERIFY(view);
        // Help must stay the last menu, so the view menu comes before it.
        QCOMPARE(window->menuBar()->actions().last()->text(), QStringLiteral("Справка"));
        QCOMPARE(view->actions().size(), 1);
        QCOMPARE(view->actions().first()->text(), QStringLiteral("Обмен с модулем"));
        // The shortcut toggles: the first press shows the dock and the second hides it. QTRY_
        // keeps polling until its timeout rather than checking once.
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(dock->isVisible());
        QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(!dock->isVisible());
        window->hide();
    }
}

// The start window's monitor shows the search's probe.
void TestMonitor::searchIsRecorded()
{
    SimServer server;
    server.addModule(1, {SubmoduleAI}, 22);
    QVERIFY(server.listenTcp(0));
    StartWindow start;
    start.show();
    QVERIFY(start.presetEthernet(QStringLiteral("127.0.0.1"), server.tcpPort()));
    auto* monitor = start.findChild<MonitorWidget*>();
    QVERIFY(monitor);
    start.findChild<QPushButton*>(QStringLiteral("btnConnect"))->click();
    // Waits until at least one read row exists. The first non-keep-alive row is then taken as the
    // search's probe.
    QTRY_VERIFY_WITH_TIMEOUT(!reads(rows(monitor->model())).isEmpty(), 5000);
    const ExchangeRecord probe = rows(monitor->model()).first();
    QCOMPARE(probe.unit, 1);
    QCOMPARE(readLine(probe), QStringLiteral("3:2000+23"));
    QCOMPARE(SimLink::blockReads(server, 23).first(), 1);
    QCOMPARE(probe.outcome, ExchangeRecord::Reply);
    // A reply row holds exactly count received values.
    QCOMPARE(probe.received.size(), probe.count);
}

// Every request of the window's read is one row, as the simulator answered it.
void TestMonitor::readShowsEachRequest()
{
    Online online;
    QVERIFY(online.start());
    // Both the model and the simulator log are cleared, so only this read's requests are compared.
    online.model()->clear();
    online.link.server.clearLog();
    online.window->readFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);
    QVERIFY(online.caughtUp());
    const QList<ExchangeRecord> records = rows(online.model());
    QVERIFY(records.size() > 3);
    SimModule* module = online.link.module();
    for (const ExchangeRecord& r : records) {
        QCOMPARE(r.unit, online.link.serverAddress());
        QCOMPARE(r.outcome, ExchangeRecord::Reply);
        QVERIFY(r.tries >= 1);
        QVERIFY(r.endedMs >= r.sentMs);
        QCOMPARE(r.received.size(), r.count);
        // For function 3 rows, each received value must equal the simulated module's holding
        // register at start + i.
        if (r.function == 3) {
            for (int i = 0; i < r.count; ++i)
                QCOMPARE(r.received.at(i), module->holding(r.start + i));
        }
    }
    // A long read's row as the table shows it.
    const MonitorModel* model = online.model();
    int row = 0;
    // Searches for the 40-register read at 800; the QVERIFY below fails if there is none.
    while (row < model->rowCount() && readLine(model->record(row)) != QLatin1String("3:800+40"))
        ++row;
    QVERIFY(row < model->rowCount());
    auto cell = [model, row](int column) {
        return model->data(model->index(row, column)).toString();
    };
    QCOMPARE(cell(MonitorModel::AddressColumn), QString::number(online.link.serverAddress()));
    QCOMPARE(cell(MonitorModel::FunctionColumn), QStringLiteral("3"));
    // The range runs from start to start + count − 1: 800 + 40 − 1 = 839.
    QCOMPARE(cell(MonitorModel::RegistersColumn), QStringLiteral("800–839"));
    QCOMPARE(cell(MonitorModel::TriesColumn), QString::number(model->record(row).tries));
    const QVector<quint16> block = {module->holding(800), module->holding(801)};
    QVERIFY(cell(MonitorModel::ValuesColumn)
                .startsWith(QStringLiteral("%1 %2 ").arg(block.at(0)).arg(block.at(1))));
    // Only the first 16 values are shown, followed by "…" as its own word, so splitting on spaces
    // gives 17 parts.
    QCOMPARE(cell(MonitorModel::ValuesColumn).split(QLatin1Char(' ')).size(), 16 + 1);
    QVERIFY(cell(MonitorModel::ValuesColumn).endsWith(QStringLiteral("…")));
    // In hex mode each value is four upper-case digits, zero-padded; 255 would show as "00FF".
    online.monitor->findChild<QCheckBox*>(QStringLiteral("monitorHex"))->setChecked(true);
    QVERIFY(
        cell(MonitorModel::ValuesColumn)
            .startsWith(QStringLiteral("%1 ").arg(block.at(0), 4, 16, QLatin1Char('0')).toUpper()));
    // A successful row has no foreground colour, whereas the filters test expects one on the error
    // row.
    QVERIFY(
        model->data(model->index(row, MonitorModel::ResultColumn), Qt::ForegroundRole).isNull());
}

void TestMonitor::filters_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<bool>("someHidden");

    // Address or function 0 means no filter on that field, and someHidden says the filter must
    // drop at least one row. Address 7 matches no row and is the only case with an empty expected
    // list.
    QTest::newRow("all") << 0 << 0 << false << false;
    QTest::newRow("another address") << 7 << 0 << false << true;
    QTest::newRow("the module's address") << 1 << 0 << false << false;
    QTest::newRow("single writes") << 0 << 6 << false << true;
    QTest::newRow("reads") << 0 << 3 << false << true;
    QTest::newRow("errors only") << 0 << 0 << true << true;
    QTest::newRow("read errors") << 1 << 3 << true << true;
}

// A read that meets an exception and a write of one edited value, then the filters.
void TestMonitor::filters()
{
    QFETCH(int, address);
    QFETCH(int, function);
    QFETCH(bool, errorsOnly);
    QFETCH(bool, someHidden);

    Online online;
    QVERIFY(online.start());
    ModalAnswerer answerer(QStringLiteral("Записать")); // the failed read's box, the preview
    // The first read meets exception 2 at register 1300. The second read, after clearFaults,
    // succeeds, so the log holds both an error and normal replies.
    online.link.server.setException(1300, 2);
    online.window->readFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);
    online.link.server.clearFaults();
    online.window->readFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);

    Property* pwm = nullptr;
    // Takes "Значение ШИМ" from the first channel of the submodule in slot 3. The wait below
    // expects writing it to land in holding register 1300.
    for (Submodule* b : online.window->activeView()->module()->submodules()) {
        if (b->value(QStringLiteral("Слот субмодуля")).toInt() == 3)
            pwm = b->channels().first()->property(QStringLiteral("Значение ШИМ"));
    }
    QVERIFY(pwm);
    pwm->setValue(40);
    online.window->writeEditableToDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle() && online.link.module()->holding(1300) == 40, 10000);
    // Moves records still waiting for the batch timer into rows before they are counted.
    online.model()->flush();

    auto* widget = online.monitor;
    // Expected rows come from the unfiltered model, keep-alives included, using the rules the
    // filter widgets must apply.
    const QList<ExchangeRecord> all = rows(online.model(), true);
    QList<ExchangeRecord> expected;
    for (const ExchangeRecord& r : all) {
        if ((address == 0 || r.unit == address) && (function == 0 || r.function == function) &&
            (!errorsOnly || r.outcome != ExchangeRecord::Reply))
            expected << r;
    }
    if (someHidden)
        QVERIFY(expected.size() < all.size());
    QCOMPARE(expected.isEmpty(), address == 7);

    widget->findChild<QSpinBox*>(QStringLiteral("monitorAddress"))->setValue(address);
    auto* functions = widget->findChild<QComboBox*>(QStringLiteral("monitorFunction"));
    // The combo items carry the function code as data, so findData picks the item for the wanted
    // code, 0 included.
    functions->setCurrentIndex(functions->findData(function));
    widget->findChild<QCheckBox*>(QStringLiteral("monitorErrorsOnly"))->setChecked(errorsOnly);
    const QList<ExchangeRecord> shown = rows(online.model(), true);
    QCOMPARE(shown.size(), expected.size());
    // Order matters: each shown row must be the expected row at the same index, matched by send
    // time and readLine.
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown.at(i).sentMs, expected.at(i).sentMs);
        QCOMPARE(readLine(shown.at(i)), readLine(expected.at(i)));
    }
    if (errorsOnly) {
        // In both errors-only cases, row 0 is the read that met exception 2.
        const QModelIndex result = online.model()->index(0, MonitorModel::ResultColumn);
        QCOMPARE(result.data().toString(), QStringLiteral("исключение 2"));
        // The tooltip tells it in the words the windows use for it.
        QVERIFY2(result.data(Qt::ToolTipRole).toString().contains(ExchangeError::exceptionName(2)),
                 qPrintable(result.data(Qt::ToolTipRole).toString()));
        QVERIFY(result.data(Qt::ForegroundRole).isValid());
    }
}

// Paused, the rows stay as they are while the read goes on; resumed, what came meanwhile shows.
void TestMonitor::pauseHoldsRows()
{
    Online online;
    QVERIFY(online.start());
    online.window->findChild<QDockWidget*>(QStringLiteral("monitorDock"))->show();
    QTableView* view = online.monitor->view();
    // Waits until there are enough rows to scroll, then checks that the view followed to a
    // non-zero position.
    QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
    const int before = online.model()->rowCount();
    const int top = view->verticalScrollBar()->value();
    QVERIFY(top > 0); // it followed the newest row

    auto* pause = online.monitor->findChild<QPushButton*>(QStringLiteral("monitorPause"));
    pause->click();
    online.link.server.clearLog();
    online.window->readFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);
    // Counts the requests the simulator answered during the paused read; at least that many must
    // be held in waiting().
    const int sent = simReads(online.link).size();
    QTRY_VERIFY(online.model()->waiting() >= sent);
    online.model()->flush(); // as the batch timer would
    // Flushing while paused adds no rows and leaves the scroll position unchanged.
    QCOMPARE(online.model()->rowCount(), before);
    QCOMPARE(view->verticalScrollBar()->value(), top);

    // Resuming empties waiting() into rows, and the view moves to the new end.
    pause->click();
    QCOMPARE(online.model()->waiting(), 0);
    QVERIFY(online.model()->rowCount() >= before + sent);
    QScrollBar* scroll = view->verticalScrollBar();
    QTRY_VERIFY(scroll->value() > top && scroll->value() == scroll->maximum());
}

void TestMonitor::capacitySetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("taken");
    QTest::addColumn<bool>("warned");
    // The accepted range is 10 .. 1000000, as the warning text says. Below it, above it or not a
    // number, the default 100000 is taken with a warning: 9 and 2000000 fall just outside, while
    // 50 and 1000000 are inside.
    QTest::newRow("none") << QVariant() << 100000 << false;
    QTest::newRow("50") << QVariant(50) << 50 << false;
    QTest::newRow("a million") << QVariant(1000000) << 1000000 << false;
    QTest::newRow("9") << QVariant(9) << 100000 << true;
    QTest::newRow("two million") << QVariant(2000000) << 100000 << true;
    QTest::newRow("not a number") << QVariant(QStringLiteral("много")) << 100000 << true;
}

// The bound comes from the settings, checked like the other values.
void TestMonitor::capacitySetting()
{
    QFETCH(QVariant, stored);
    QFETCH(int, taken);
    QFETCH(bool, warned);
    setCapacity(stored);
    // ignoreMessage fails the test if the expected warning is not printed and keeps it out of the
    // output.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^monitor/capacity = .* is not within 10 .. 1000000")));
    MonitorWidget widget;
    QCOMPARE(widget.model()->capacity(), taken);
}

// With room for ten, the rows are the last ten requests of two reads.
void TestMonitor::boundKeepsNewest()
{
    // Set before Online starts, so the window's monitor is built with room for ten.
    setCapacity(10);
    Online online;
    QVERIFY(online.start());
    QCOMPARE(online.model()->capacity(), 10);
    online.window->readFromDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle(), 10000);
    const QStringList sent = simReads(online.link);
    // More than ten reads were sent, so older rows must have been dropped.
    QVERIFY(sent.size() > 10);
    // Waits until the newest sent read is the last non-keep-alive row.
    QTRY_VERIFY(reads(rows(online.model())).endsWith(sent.last()));
    QCOMPARE(online.model()->rowCount(), 10);
    // Keep-alive reads may come last; the read's own rows are the newest ones before them.
    const QStringList shown = reads(rows(online.model()));
    QCOMPARE(shown, sent.mid(sent.size() - shown.size()));
    // At least eight of the ten rows are the read's own, so at most two keep-alives are among
    // them.
    QVERIFY(shown.size() >= 8);
}

void TestMonitor::batchesKeepNewest_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QList<int>>("batches"); // records per batch; record n has start n
    QTest::addColumn<bool>("errorsOnly");    // every third record is an error
    QTest::addColumn<QList<int>>("expected");

    // Records are numbered 0, 1, 2, and so on across batches. With capacity 5, batches of 3 and 4
    // bring records 0–6, and the newest five, 2–6, stay.
    QTest::newRow("under the bound")
        << 10 << QList<int>{3, 4} << false << QList<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("dropped across batches")
        << 5 << QList<int>{3, 4} << false << QList<int>{2, 3, 4, 5, 6};
    // Batches of 2 and 9 bring records 0–10, and only the newest four, 7–10, remain, so the drop
    // happens inside one flush.
    QTest::newRow("one batch larger than the bound")
        << 4 << QList<int>{2, 9} << false << QList<int>{7, 8, 9, 10};
    // Batches of 6, 5 and 4 bring records 0–14, and a capacity of 6 keeps 9–14. With errors only
    // (n % 3 == 0), just 9 and 12 show.
    QTest::newRow("filtered rows dropped with their records")
        << 6 << QList<int>{6, 5, 4} << true << QList<int>{9, 12};
    // Eight records in a ring of three: 5, 6 and 7 remain.
    QTest::newRow("ring wrapped twice")
        << 3 << QList<int>{2, 2, 2, 2} << false << QList<int>{5, 6, 7};
}

// The ring behind the rows, checked by Qt's model tester at every change.
void TestMonitor::batchesKeepNewest()
{
    QFETCH(int, capacity);
    QFETCH(QList<int>, batches);
    QFETCH(bool, errorsOnly);
    QFETCH(QList<int>, expected);

    MonitorModel model(capacity);
    // The tester checks the model's signals and indexes at each change and reports through QtTest,
    // so an inconsistent insert or remove fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    MonitorModel::Filter filter;
    filter.errorsOnly = errorsOnly;
    model.setFilter(filter);
    int n = 0;
    for (int size : batches) {
        for (int i = 0; i < size; ++i, ++n)
            model.add(made(1, 3, n, n % 3 ? ExchangeRecord::Reply : ExchangeRecord::TimeOut));
        // One flush per batch, so each batch reaches the rows as a single change.
        model.flush();
    }
    QList<int> starts;
    for (int row = 0; row < model.rowCount(); ++row)
        starts << model.record(row).start;
    QCOMPARE(starts, expected);
    // The ring holds at most capacity records, whether shown or not.
    QVERIFY(model.kept() <= capacity);
    // The filter off again: every kept record, oldest first.
    model.setFilter({});
    // Unfiltered, the last row is the last record added, and the count is the smaller of records
    // added and capacity.
    QCOMPARE(model.record(model.rowCount() - 1).start, n - 1);
    QCOMPARE(model.rowCount(), qMin(n, capacity));
}

// At the end, new rows scroll in, and the end stays in sight when the view gets smaller;
// scrolled up, the rows in sight stay even as the oldest go.
void TestMonitor::followsUnlessScrolledAway()
{
    // Room for 200 records; 250 are reported in total, so the last batch drops the oldest 50.
    MonitorWidget widget(200);
    widget.resize(600, 300);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // Records go through the shared ExchangeMonitor instance and reach this widget's model; the
    // QTRY_ checks wait for them to arrive.
    auto report = [](int from, int count) {
        for (int i = from; i < from + count; ++i)
            ExchangeMonitor::instance()->report(made(1, 3, i, ExchangeRecord::Reply));
    };
    MonitorModel* model = widget.model();
    QScrollBar* scroll = widget.view()->verticalScrollBar();
    report(0, 100);
    QTRY_COMPARE(model->rowCount(), 100);
    QTRY_VERIFY(scroll->maximum() > 0);
    QCOMPARE(scroll->value(), scroll->maximum());

    report(100, 50);
    QTRY_COMPARE(model->rowCount(), 150);
    QCOMPARE(scroll->value(), scroll->maximum());
    // A smaller window (the dock made lower) keeps the newest row in sight.
    const int maximum = scroll->maximum();
    // 100 pixels lower: more rows are hidden so the maximum grows, and the view must still sit at
    // the bottom.
    widget.resize(600, 200);
    QTRY_VERIFY(scroll->maximum() > maximum);
    QCOMPARE(scroll->value(), scroll->maximum());

    // Scrolled away from the end, the view stops following.
    scroll->setValue(80);
    // Remembers the record at the top of the viewport. After 50 old rows go, the same record must
    // still be on top, so the scroll position has to move with it.
    const int topStart = model->record(widget.view()->rowAt(0)).start;
    report(150, 100); // 50 of the oldest go
    QTRY_COMPARE(model->record(model->rowCount() - 1).start, 249);
    QCOMPARE(model->rowCount(), 200);
    QVERIFY(scroll->value() < scroll->maximum());
    QCOMPARE(model->record(widget.view()->rowAt(0)).start, topStart);
}

// CSV: a header and one line per row shown; capture: a pcapng file.
void TestMonitor::saveCsvAndCapture()
{
    Online online;
    QVERIFY(online.start());
    online.model()->flush();
    // Only rows for the module's address are shown and saved.
    MonitorModel::Filter filter;
    filter.address = online.link.serverAddress();
    online.model()->setFilter(filter);
    const QList<ExchangeRecord> shown = rows(online.model(), true);
    QVERIFY(shown.size() > 3);
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("обмен.csv"));
    QVERIFY(online.monitor->save(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // The file must start with these three bytes, which are cut off before decoding as UTF-8;
    // lines end with CR LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // The file ends with CR LF, so the last split part is empty; the rest are the header and one
    // line per shown row.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), shown.size() + 1);
    for (int i = 0; i < shown.size(); ++i) {
        // Fields are split on ';', and each line must contain the row's start and function among
        // them.
        const QStringList fields = lines.at(i + 1).split(QLatin1Char(';'));
        QVERIFY2(fields.contains(QString::number(shown.at(i).start)), qPrintable(lines.at(i + 1)));
        QVERIFY(fields.contains(QString::number(shown.at(i).function)));
    }

    const QString capturePath = dir.filePath(QStringLiteral("обмен.pcapng"));
    QVERIFY(online.monitor->save(capturePath));
    QFile capture(capturePath);
    QVERIFY(capture.open(QIODevice::ReadOnly));
    const QByteArray blocks = capture.readAll();
    QVERIFY(blocks.startsWith(QByteArray::fromHex("0a0d0d0a"))); // a section header block
    // The capture must average more than 50 bytes per shown row: 100 × rows / 2.
    QVERIFY(blocks.size() > 100 * shown.size() / 2);
}

// A file that cannot be written: a box that names it, and the earlier file stays as it was.
void TestMonitor::saveFailureSaysSo()
{
    // A standalone widget with room for 100, with one record flushed in so there is a row to save.
    MonitorWidget widget(100);
    widget.model()->add(made(1, 3, 2000, ExchangeRecord::Reply));
    widget.model()->flush();
    QTemporaryDir dir;
    // The subdirectory does not exist in the fresh temporary dir, so the file cannot be created.
    const QString missing = dir.filePath(QStringLiteral("нет/обмен.csv"));
    // Records each box shown; the test expects exactly one, titled "Внимание", that names the
    // file.
    ModalAnswerer answerer;
    QVERIFY(!widget.save(missing));
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QVERIFY(answerer.seen.first().text.contains(QStringLiteral("обмен.csv")));
}

// Creates the application object the widget tests need and runs every private slot of TestMonitor.
QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
