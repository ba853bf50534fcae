/*
 * Checks the dialog that previews a write to the module: its rows, the registers it plans, its
 * estimate of the time a write takes, and the checkbox that turns the preview off for changed-only
 * writes. Each test starts a simulated link with an Online fixture and sets properties directly.
 * It then either builds a WritePreviewDialog from the sequencer and the packed tables, or starts a
 * write through the main window and lets ModalAnswerer or a timer press a dialog button. logLine
 * formats planned writes the way the simulator logs them, so they compare line by line with
 * blockWrites.
 */
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/writepreviewdialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

// Lets the transport be a QTest data column.
Q_DECLARE_METATYPE(SimLink::Transport)

namespace {

// The dialog class and the button texts that the answerers look for.
const QString previewClass = QStringLiteral("WritePreviewDialog");
const QString writeButton = QStringLiteral("Записать");
const QString cancelButton = QStringLiteral("Отмена");

Property* moduleProperty(ModuleView* view, const QString& name)
{
    return view->module()->property(name);
}

// The PWM value of the first output of the six-output board in slot D.
Property* firstPwm(ModuleView* view)
{
    // Returns null when no board has slot value 3.
    for (Submodule* board : view->module()->submodules()) {
        if (board->value(QStringLiteral("Слот субмодуля")).toInt() == 3)
            return board->channels().first()->property(QStringLiteral("Значение ШИМ"));
    }
    return nullptr;
}

// "6:1300=28": as the simulator logs a single write.
QString logLine(const Request& write)
{
    // Function 5 is for coils, with the value as 1 or 0; otherwise it is 6 with the raw register
    // value. The value is printed in uppercase hexadecimal, so 40 becomes 28 and 12 becomes C.
    const int function = write.unit.registerType() == QModbusDataUnit::Coils ? 5 : 6;
    const int value = function == 5 ? (write.unit.value(0) ? 1 : 0) : write.unit.value(0);
    return QStringLiteral("%1:%2=%3")
        .arg(function)
        .arg(write.unit.startAddress())
        .arg(QString::number(value, 16).toUpper());
}

QStringList logLines(const QList<Request>& writes)
{
    QStringList out;
    for (const Request& w : writes)
        out << logLine(w);
    return out;
}

// The writes the simulator took, without the write keys and the EEPROM flag.
QStringList blockWrites(const SimLink& link)
{
    QStringList out;
    for (const QString& line : link.requests()) {
        // Only lines that start with 5: or 6: count, and those to 2016 and 2023 are dropped.
        const bool write =
            line.startsWith(QLatin1String("5:")) || line.startsWith(QLatin1String("6:"));
        if (write && !line.startsWith(QLatin1String("6:2016=")) &&
            !line.startsWith(QLatin1String("6:2023=")))
            out << line;
    }
    return out;
}

struct Online
{
    explicit Online(SimLink::Transport transport) : link(transport) {}

    bool start()
    {
        if (!link.start())
            return false;
        // The window is held by a QPointer, which reads null if the window is deleted elsewhere;
        // the destructor then deletes nothing.
        window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                link.client());
        window->show();
        // The link must come up and one view appear within 5 seconds; the log is then cleared, so
        // later request lists hold only the test's own writes.
        if (!QTest::qWaitFor([this] { return window->views().size() == 1; }, 5000))
            return false;
        link.server.clearLog();
        return true;
    }
    ~Online() { delete window; }

    ModuleView* view() const { return window->activeView(); }
    bool idle() const { return !window->sequencer()->isBusy(); }
    // Packs the view's model into the tables the sequencer holds, which is what a write would
    // send.
    ModuleTables packed() const
    {
        return view()->module()->writeToTables(window->sequencer()->tables());
    }
    QString status() const { return window->statusBar()->currentMessage(); }

    SimLink link;
    QPointer<MainWindow> window;
};

} // namespace

class TestWritePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs before each test because skipChangedOnly turns the preference off and stores it, while
    // the other tests expect changed-only writes to be previewed.
    void init() { WritePreviewDialog::setPreviewsChangedWrites(true); }
    void rowsAndRegisters_data();
    void rowsAndRegisters();
    void linkSettingsWarn();
    void estimate_data();
    void estimate();
    void unknownRegisters();
    void cancelSendsNothing_data();
    void cancelSendsNothing();
    void skipChangedOnly();

private:
    // Removed with the test object; any settings file written during the run lands in it.
    QTemporaryDir m_settings;
};

void TestWritePreview::initTestCase()
{
    QVERIFY(m_settings.isValid());
    // The configurator's settings file lives under it.
    qputenv("XDG_CONFIG_HOME", m_settings.path().toUtf8());
}

void TestWritePreview::rowsAndRegisters_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<bool>("editedOnly");
    QTest::newRow("changed, rtu") << SimLink::Rtu << true;
    QTest::newRow("all, rtu") << SimLink::Rtu << false;
    QTest::newRow("changed, tcp") << SimLink::Tcp << true;
    QTest::newRow("all, tcp") << SimLink::Tcp << false;
}

// The rows name what changes, as the tree does; the registers the preview counts are exactly the
// ones the module then receives.
void TestWritePreview::rowsAndRegisters()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(bool, editedOnly);
    Online online(transport);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(previewClass, writeButton);
    // Two edits: the PWM to 40, and the module's response delay raised by 2 from the value shown
    // as held. valueName is read as a number, so it must be numeric text.
    firstPwm(online.view())->setValue(40);
    Property* delayValue = moduleProperty(online.view(), QStringLiteral("Задержка ответа, мс"));
    const QString heldDelay = delayValue->valueName();
    delayValue->setValue(heldDelay.toInt() + 2);

    // Built directly rather than through a write, so its rows and plan can be read; the module row
    // comes first, with - for slot and channel.
    WritePreviewDialog preview(*online.window->sequencer(), online.packed(), editedOnly);
    QCOMPARE(preview.rows().size(), 2);
    const WritePreviewDialog::Row& delay = preview.rows().at(0);
    QCOMPARE(QStringList({delay.slot, delay.channel, delay.name, delay.held, delay.target}),
             QStringList({"-", "-", "Задержка ответа, мс", heldDelay,
                          QString::number(heldDelay.toInt() + 2)}));
    const WritePreviewDialog::Row& pwm = preview.rows().at(1);
    QCOMPARE(QStringList({pwm.slot, pwm.channel, pwm.name, pwm.held, pwm.target}),
             QStringList({"D", "1", "Значение ШИМ", "0", "40"}));
    QVERIFY(!delay.link && !pwm.link);
    // A changed-only write plans exactly the two edited registers, with the delay in uppercase
    // hexadecimal: a held delay of 10 would give 6:2007=C. A write of everything plans well over
    // 100 registers.
    const QStringList planned = logLines(preview.plan().writes);
    if (editedOnly)
        QCOMPARE(
            planned,
            QStringList({"6:1300=28",
                         QStringLiteral("6:2007=%1").arg(heldDelay.toInt() + 2, 0, 16).toUpper()}));
    else
        QVERIFY2(planned.size() > 100, qPrintable(QString::number(planned.size())));
    // The summary label must state the same count as the plan.
    const QString summary = preview.findChild<QLabel*>("summary")->text();
    QVERIFY2(summary.contains(QStringLiteral("Регистров к записи: %1,").arg(planned.size())),
             qPrintable(summary));

    (editedOnly ? online.window->writeEditableToDevice() : online.window->writeToDevice());
    // The real write opens exactly one preview, titled by the kind of write.
    QCOMPARE(answerer.apart.size(), 1);
    QCOMPARE(answerer.apart.first().title, editedOnly
                                               ? QStringLiteral("Записать измененные параметры")
                                               : QStringLiteral("Записать параметры"));
    // The window may be gone after a TCP write, so a null window also ends the wait; the simulator
    // must then have received exactly the planned writes, in order.
    QTRY_VERIFY_WITH_TIMEOUT(!online.window || online.idle(), 15000);
    QCOMPARE(blockWrites(online.link), planned);
}

// A new Modbus address or port setting is on a row of its own, in the warning colour.
void TestWritePreview::linkSettingsWarn()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    moduleProperty(online.view(), QStringLiteral("Адрес MODBUS"))->setValue(9);
    Property* speed = moduleProperty(online.view(), QStringLiteral("Скорость, бит/с"));
    // Toggles between 4 and 5, so the speed changes whatever it was.
    speed->setValue(speed->value().toInt() == 4 ? 5 : 4);
    online.view()->module()->updatePortWord(); // as the tree does after an edit of the speed
    firstPwm(online.view())->setValue(40);

    // The three link rows are flagged, in this order, and the PWM row is not.
    WritePreviewDialog preview(*online.window->sequencer(), online.packed(), true);
    QStringList warned;
    QStringList plain;
    for (const WritePreviewDialog::Row& row : preview.rows())
        (row.link ? warned : plain) << row.name;
    QCOMPARE(warned, QStringList({"Адрес MODBUS", "Настройка последовательного порта RS-485",
                                  "Скорость, бит/с"}));
    QCOMPARE(plain, QStringList({"Значение ШИМ"}));
    const auto* table = preview.findChild<QTableWidget*>("rows");
    // The table has four rows, one per preview row, and column 2 holds the name; every cell of a
    // flagged row has the warning colour, and no cell of any other row does.
    QCOMPARE(table->rowCount(), 4);
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool warn = warned.contains(table->item(r, 2)->text());
        for (int c = 0; c < table->columnCount(); ++c) {
            QCOMPARE(table->item(r, c)->background().color() == WritePreviewDialog::warningColor(),
                     warn);
        }
    }
}

void TestWritePreview::estimate_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<int>("ms");
    // Pauses plus line time: the floors the benchmarks measure a full write against (2280 ms of
    // pauses over TCP, 1119.5 ms of frames and silences over RTU at 115200 8N1).
    QTest::newRow("tcp") << SimLink::Tcp << 2280 + 69;
    QTest::newRow("rtu") << SimLink::Rtu << 1120;
}

void TestWritePreview::estimate()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(int, ms);
    Online online(transport);
    QVERIFY(online.start());
    // A full write with nothing changed plans 229 requests, with an estimate that must be within 1
    // ms of the expected floor.
    const Sequencer::WritePlan plan = online.window->sequencer()->planWrite(online.packed(), false);
    QCOMPARE(plan.requests.size(), 229);
    QVERIFY2(qAbs(plan.estimateMs - ms) <= 1, qPrintable(QString::number(plan.estimateMs)));
    // Nothing changed: a changed-only write has nothing to send.
    QVERIFY(online.window->sequencer()->planWrite(online.packed(), true).requests.isEmpty());
}

// A register whose reply was lost may hold either value: its row says so.
void TestWritePreview::unknownRegisters()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    answerer.answerApart(previewClass, writeButton);
    firstPwm(online.view())->setValue(40);
    // The simulator cuts off its reply to register 1300. The wait ends once the sequencer is idle
    // and the answerer has seen a dialog.
    online.link.server.setTruncatedReply(1300);
    online.window->writeEditableToDevice();
    QTRY_VERIFY_WITH_TIMEOUT(online.idle() && !answerer.seen.isEmpty(), 10000);
    // Faults are cleared so the second write goes through, and the log is cleared so only that
    // write's requests are compared.
    online.link.server.clearFaults();
    QVERIFY(!online.window->sequencer()->isKnown(wT1300, 1300));
    online.link.server.clearLog();

    // The row shows the held value as не известно, and 1300 is planned again with 40.
    WritePreviewDialog preview(*online.window->sequencer(), online.packed(), true);
    QCOMPARE(preview.rows().size(), 1);
    QCOMPARE(preview.rows().first().name, QStringLiteral("Значение ШИМ"));
    QCOMPARE(preview.rows().first().held, QStringLiteral("не известно"));
    QCOMPARE(preview.rows().first().target, QStringLiteral("40"));
    QCOMPARE(logLines(preview.plan().writes), QStringList({"6:1300=28"}));
    online.window->writeEditableToDevice();
    // The second write must report success in the status bar and send just that register.
    QTRY_VERIFY_WITH_TIMEOUT(online.idle() && online.status().contains("успешно"), 10000);
    QCOMPARE(blockWrites(online.link), QStringList({"6:1300=28"}));
}

void TestWritePreview::cancelSendsNothing_data()
{
    QTest::addColumn<bool>("editedOnly");
    QTest::newRow("changed") << true;
    QTest::newRow("all") << false;
}

void TestWritePreview::cancelSendsNothing()
{
    QFETCH(bool, editedOnly);
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    ModalAnswerer answerer;
    // Every preview is cancelled here.
    answerer.answerApart(previewClass, cancelButton);
    firstPwm(online.view())->setValue(40);
    const ModuleTables before = online.window->sequencer()->tables();
    (editedOnly ? online.window->writeEditableToDevice() : online.window->writeToDevice());
    // One preview, then nothing: the sequencer is idle, the status says nothing was sent, nothing
    // is queued or received, and the sequencer's tables are as they were before the attempt.
    QCOMPARE(answerer.apart.size(), 1);
    QVERIFY(online.idle());
    QCOMPARE(online.status(), QStringLiteral("Запись отменена: в модуль ничего не отправлено"));
    // Nothing queued either: a write would have started before the dialog's answer returned.
    QCOMPARE(online.window->sequencer()->queue()->queued(), 0);
    QVERIFY(online.link.requests().isEmpty());
    QVERIFY(SimLink::sameConfiguration(online.window->sequencer()->tables(), before));
}

// The checkbox turns the preview off for changed-only writes, and it stays off until a preview
// of a write of everything, which is always shown, turns it on again. Only "Записать" keeps it.
void TestWritePreview::skipChangedOnly()
{
    Online online(SimLink::Rtu);
    QVERIFY(online.start());
    QVector<bool> shownTicked; // the checkbox as each preview opened
    bool tick = false;
    QString button = cancelButton;
    QTimer poll;
    // The timer fires every 10 ms while a dialog stays open, and the answered property makes it
    // act only once per dialog. It records the checkbox as shown, sets the box to tick and clicks
    // the button whose text is button.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<WritePreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").toBool())
            return;
        dialog->setProperty("answered", true);
        auto* box = dialog->findChild<QCheckBox*>("previewChanged");
        shownTicked << box->isChecked();
        box->setChecked(tick);
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
            if (b->text() == button)
                b->click();
        }
    });
    poll.start(10);
    int value = 40;
    // Each write sets the PWM to a new value, so a changed-only write always has something to
    // send; a write counts as done once the module holds that value, within 60 seconds.
    const auto write = [&](bool editedOnly) {
        firstPwm(online.view())->setValue(++value);
        (editedOnly ? online.window->writeEditableToDevice() : online.window->writeToDevice());
        // A write of everything over a loaded machine may take a while.
        return QTest::qWaitFor(
            [&] { return online.idle() && online.link.module()->holding(1300) == value; }, 60000);
    };

    // Value 41, cancelled: the preview is shown once, nothing is sent, and the preference stays on
    // although the box was unticked.
    firstPwm(online.view())->setValue(++value);
    online.window->writeEditableToDevice(); // cancelled, the box unticked: nothing changes
    QCOMPARE(shownTicked.size(), 1);
    QVERIFY(online.idle() && online.link.requests().isEmpty());
    QVERIFY(WritePreviewDialog::previewsChangedWrites());
    button = writeButton;
    // Value 42, with Записать and the box unticked: the write is previewed and the preference
    // turns off.
    QVERIFY(write(true));
    QCOMPARE(shownTicked, QVector<bool>({true, true}));
    QVERIFY(!WritePreviewDialog::previewsChangedWrites());
    // On disk, for the next run.
    QStringList stored;
    // Reads every file under the temporary settings directory; one of them must hold the
    // preference as changedParameters=false.
    for (QDirIterator it(m_settings.path(), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        stored << QString::fromUtf8(file.readAll());
    }
    QVERIFY2(stored.join('\n').contains("changedParameters=false"), qPrintable(stored.join('\n')));

    // With the preview off, the changed-only write goes ahead with no dialog, so the record stays
    // at two.
    QVERIFY(write(true));
    QCOMPARE(shownTicked.size(), 2);
    // A write of everything is previewed all the same; cancelled, the choice stays.
    button = cancelButton;
    tick = true;
    // The write of everything opens a preview showing the box unticked; ticking it and cancelling
    // leaves the preference off.
    online.window->writeToDevice();
    QCOMPARE(shownTicked, QVector<bool>({true, true, false}));
    QVERIFY(!WritePreviewDialog::previewsChangedWrites());
    button = writeButton;
    tick = false;
    // So the changed-only write after it still skips the preview.
    QVERIFY(write(true));
    QCOMPARE(shownTicked.size(), 3);
    tick = true;
    // A write of everything with the box ticked and Записать turns the preview on again, so the
    // last changed-only write is previewed with the box ticked.
    QVERIFY(write(false));
    QVERIFY(WritePreviewDialog::previewsChangedWrites());
    QVERIFY(write(true));
    QCOMPARE(shownTicked, QVector<bool>({true, true, false, false, true}));
}

QTEST_MAIN(TestWritePreview)
#include "tst_writepreview.moc"
