#include "exchange/livepoller.h"
#include "exchange/sequencer.h"
#include "model/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "model/submodule.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/calibratedialog.h"
#include "ui/calibrationitem.h"
#include "ui/calibrationmodel.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/trendplot.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <qwt_plot_curve.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const QString unitsName = QStringLiteral("Значение канала в ед. изм.");
const QString rawName = QStringLiteral("Значение канала");
const QString signalName = QStringLiteral("Тип сигнала");

// A six-board simulated module over TCP, the module read from it, the sequencer whose queue the
// main window shares with calibration mode, and the dialog on top.
struct Bench
{
    explicit Bench(SimLink::Transport transport = SimLink::Tcp) : link(transport) {}

    bool start()
    {
        if (!link.start(1))
            return false;
        module = std::make_unique<Module>(ModuleLurs, nullptr);
        module->readFromTables(link.moduleImage());
        sequencer = std::make_unique<Sequencer>(link.client(), link.connectionFlags(),
                                                link.serverAddress(), link.moduleImage());
        return true;
    }

    CalibrateDialog* open()
    {
        dialog = new CalibrateDialog(module.get(), sequencer->queue(), 1);
        dialog->show();
        return dialog;
    }

    // Waits for n more passes of the dialog's poller.
    bool passes(int n, int timeoutMs = 8000)
    {
        QSignalSpy spy(dialog->poller(), &LivePoller::passFinished);
        return QTest::qWaitFor([&] { return spy.size() >= n; }, timeoutMs);
    }

    Channel* channel(int slot, int index) const
    {
        for (Submodule* board : module->submodules())
            if (board->value(QStringLiteral("Слот субмодуля")).toInt() == slot)
                return board->channels().value(index);
        return nullptr;
    }

    QModelIndex cell(int board, int row, int column) const
    {
        Calibration::Model* m = dialog->model();
        return m->index(row, column, m->index(board, 0));
    }

    QStringList writes() const
    {
        QStringList out;
        for (const QString& r : link.requests())
            if (r.startsWith(QLatin1String("5:")) || r.startsWith(QLatin1String("6:")) ||
                r.startsWith(QLatin1String("15:")) || r.startsWith(QLatin1String("16:")))
                out << r;
        return out;
    }

    // Closes as the user does and waits until the dialog is done.
    bool exit()
    {
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        dialog->exitButton()->click();
        return finished.size() == 1 || finished.wait(5000);
    }

    ~Bench() { delete dialog; }

    SimLink link;
    std::unique_ptr<Module> module;
    std::unique_ptr<Sequencer> sequencer;
    QPointer<CalibrateDialog> dialog;
};

float inputFloat(SimModule* module, int address)
{
    const quint32 bits = quint32(module->value(SimModule::InputRegisters, address)) |
                         (quint32(module->value(SimModule::InputRegisters, address + 1)) << 16);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

class TestCalibrateDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<Property*>("Property*"); }
    void treeShowsAnalogBoards();
    void groupedRuns();
    void liveValuesChangeOnScreen();
    void signalTypeWrittenAtOnceAndPutBack();
    void untouchedValuesAreNotWrittenBack();
    void twoRegisterEditIsRefusedVisibly();
    void exceptionShowsInLinkState();
    void silentModuleShowsAndPollingResumes();
    void lostLinkClosesAndRestoresClientSettings();
    void replyAfterDialogIsGone();
    void mainWindowOpensItModally();
};

void TestCalibrateDialog::treeShowsAnalogBoards()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start(1));
    Module module(ModuleLurs, nullptr);
    module.readFromTables(link.moduleImage());
    Calibration::Model model(&module);

    QCOMPARE(model.columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    QCOMPARE(headers, QStringList({"Имя", "Тип сигнала", "Значение", "Значение в ед. изм."}));

    // AI, AIO and TMP4 of the six boards; DI, DO6 and DI6 are left out.
    QStringList boards;
    for (int b = 0; b < model.rowCount(); ++b)
        boards << model.index(b, 0).data().toString();
    QCOMPARE(boards, QStringList({"Субмодуль AI (cлот A)", "Субмодуль AIO (cлот B)",
                                  "Субмодуль TMP4 (cлот E)"}));
    const QModelIndex aio = model.index(1, 0);
    QCOMPARE(model.rowCount(aio), 4);
    QCOMPARE(model.index(0, 0, aio).data().toString(), QString("Аналоговый вход 1"));
    QCOMPARE(model.index(2, 0, aio).data().toString(), QString("Аналоговый выход 1"));

    // A code the list does not know is named as such; the edit role keeps the code.
    Property* signal = model.property(model.index(0, 1, model.index(0, 0)));
    QVERIFY(signal);
    signal->setValue(77);
    QCOMPARE(model.index(0, 1, model.index(0, 0)).data().toString(),
             QString("Неизвестное значение: 77"));
    QCOMPARE(model.index(0, 1, model.index(0, 0)).data(Qt::EditRole).toInt(), 77);

    // Inputs are read-only; outputs and signal types are editable; board rows are not.
    QVERIFY(!(model.flags(model.index(0, 3, model.index(0, 0))) & Qt::ItemIsEditable));
    QVERIFY(model.flags(model.index(0, 1, model.index(0, 0))) & Qt::ItemIsEditable);
    QVERIFY(model.flags(model.index(2, 2, aio)) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(aio) & Qt::ItemIsEditable));

    // No analog boards: an empty tree.
    Module digital(ModuleLurs, nullptr);
    QVERIFY(link.start(2, {SubmoduleDI, SubmoduleDO6}));
    ModuleTables tables = link.moduleImage();
    digital.readFromTables(tables);
    Calibration::Model empty(&digital);
    QCOMPARE(empty.rowCount(), 0);
}

void TestCalibrateDialog::groupedRuns()
{
    Bench b;
    QVERIFY(b.start());
    QList<Property*> bound;
    for (Submodule* board : b.module->submodules())
        for (Channel* c : board->channels())
            for (Property* p : c->properties())
                if (p->address() >= 0)
                    bound << p;

    LivePoller poller(b.sequencer->queue());
    poller.setServerAddress(1);
    poller.setProperties(bound);
    // Every bound register is in exactly one run; runs stay within a table and 125 registers.
    int covered = 0;
    for (const LivePoller::Run& run : poller.runs()) {
        QVERIFY(run.count <= LivePoller::MaxRunRegisters);
        for (Property* p : run.properties) {
            QCOMPARE(LivePoller::tableOf(p), run.registerType);
            QVERIFY(p->address() >= run.start);
            const bool bits = run.registerType == QModbusDataUnit::Coils ||
                              run.registerType == QModbusDataUnit::DiscreteInputs;
            QVERIFY(p->address() + (bits ? 1 : p->registerCount()) <= run.start + run.count);
            ++covered;
        }
    }
    QCOMPARE(covered, bound.size());
    QVERIFY2(poller.requestsPerPass() <= 12, qPrintable(QString::number(poller.requestsPerPass())));
    qInfo("six boards: %d bound properties, %d requests per pass", int(bound.size()),
          poller.requestsPerPass());

    // One pass sends exactly those requests and no more until the interval has passed.
    b.link.server.clearLog();
    QSignalSpy finished(&poller, &LivePoller::passFinished);
    QVERIFY(poller.pollOnce());
    QVERIFY(!poller.pollOnce()); // never two passes at once
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    QCOMPARE(b.link.requests().size(), poller.requestsPerPass());

    // A run longer than a request may carry is split.
    Module wide(ModuleLurs, nullptr);
    QList<Property*> many;
    for (int i = 0; i < 130; ++i) {
        wide.setValue(QStringLiteral("p%1").arg(i), 0);
        Property* p = wide.property(QStringLiteral("p%1").arg(i));
        p->setType(DataUInt16);
        p->setRegisterType(3); // input registers
        p->setAddress(100 + i);
        many << p;
    }
    poller.setProperties(many);
    QCOMPARE(poller.requestsPerPass(), 2);
    QCOMPARE(poller.runs().at(0).count, 125);
    QCOMPARE(poller.runs().at(1).start, 225);
}

void TestCalibrateDialog::liveValuesChangeOnScreen()
{
    Bench b;
    QVERIFY(b.start());
    b.link.server.setTickInterval(100);
    Channel* ai = b.channel(0, 0);
    Property* units = ai->property(unitsName);
    QCOMPARE(ai->value(QStringLiteral("Формат данных")).toInt(), 1); // FLOAT32
    QCOMPARE(units->type(), int(DataFloat32));

    b.link.server.clearLog();
    b.open();
    QVERIFY(b.passes(1));
    // The float at input registers 0 and 1 is read in one request with its neighbours.
    const QStringList reads = b.link.requests();
    QVERIFY2(std::any_of(reads.cbegin(), reads.cend(),
                         [](const QString& r) {
                             return r.startsWith(QLatin1String("4:0+")) && r.mid(4).toInt() >= 2;
                         }),
             qPrintable(reads.join(' ')));

    const QModelIndex cell = b.cell(0, 0, Calibration::Model::UnitsColumn);
    const float first = cell.data().toFloat();
    QVERIFY(qAbs(first - qRound(first)) > 1e-6 || first != 0.0f);
    QVERIFY(b.passes(1));
    // What the cell shows is what the module holds, as a float, and it moves.
    QTRY_VERIFY_WITH_TIMEOUT(cell.data().toFloat() != first, 5000);
    // Held still, the module's float and the cell agree to the bit.
    b.link.server.setTickInterval(0);
    QVERIFY(b.passes(2));
    QCOMPARE(cell.data().toFloat(), inputFloat(b.link.module(), 0));
    b.link.server.setTickInterval(100);

    // The trend of the selected channel has followed the polls.
    TrendPlot* trend = b.dialog->trend();
    QCOMPARE(trend->channel(), static_cast<const void*>(ai));
    QTRY_VERIFY(trend->unitsCurve()->dataSize() >= 2);
    QVERIFY(trend->history(ai).size() >= 2);
    QVERIFY(trend->axisTitle(QwtPlot::xBottom).text().contains("Время"));

    // Paused, the plot holds still while samples keep coming.
    b.dialog->pauseButton()->click();
    QVERIFY(trend->isPaused());
    const size_t shown = trend->unitsCurve()->dataSize();
    const int recorded = trend->history(ai).size();
    QVERIFY(b.passes(2));
    QCOMPARE(trend->unitsCurve()->dataSize(), shown);
    QVERIFY(trend->history(ai).size() > recorded);
    b.dialog->pauseButton()->click();
    QVERIFY(trend->unitsCurve()->dataSize() > shown);

    QVERIFY(b.dialog->linkText().startsWith("Связь есть"));
}

void TestCalibrateDialog::signalTypeWrittenAtOnceAndPutBack()
{
    Bench b;
    QVERIFY(b.start());
    Property* signal = b.channel(0, 1)->property(signalName);
    const int before = signal->value().toInt();
    const int address = signal->address();
    QCOMPARE(b.link.module()->value(SimModule::HoldingRegisters, address), quint16(before));
    int code = -1;
    for (int c : signal->enumNames().keys())
        if (c != before)
            code = c;
    QVERIFY(code >= 0);

    b.open();
    QVERIFY(b.passes(1));
    b.link.server.clearLog();
    // Picked in the combo box, as a user does: it goes out at once.
    const QModelIndex cell = b.cell(0, 1, Calibration::Model::SignalColumn);
    b.dialog->treeView()->setCurrentIndex(cell); // opens the editor
    auto* combo = b.dialog->treeView()->findChild<QComboBox*>();
    QVERIFY(combo);
    combo->setCurrentIndex(combo->findData(code));
    QTRY_COMPARE(b.link.module()->value(SimModule::HoldingRegisters, address), quint16(code));
    QCOMPARE(b.writes(), QStringList({QStringLiteral("6:%1=%2").arg(address).arg(code)}));
    QTRY_VERIFY(b.dialog->messageText().startsWith("Записано в модуль"));
    QCOMPARE(cell.data().toString(), typeSignalName(code));

    // Closing writes the earlier code back and leaves the model as it was.
    b.link.server.clearLog();
    QVERIFY(b.exit());
    QCOMPARE(b.dialog->result(), int(QDialog::Accepted));
    QCOMPARE(b.link.module()->value(SimModule::HoldingRegisters, address), quint16(before));
    QCOMPARE(b.writes(), QStringList({QStringLiteral("6:%1=%2").arg(address).arg(before)}));
    QVERIFY(b.dialog->closingWarning().isEmpty());
    QCOMPARE(signal->value().toInt(), before);
    QVERIFY(!signal->isChanged());
}

void TestCalibrateDialog::untouchedValuesAreNotWrittenBack()
{
    Bench b;
    QVERIFY(b.start());
    // The module's output holds another value than the model read: polling shows it, and closing
    // must not push the model's stale value into a running output nobody touched.
    Channel* ao = b.channel(1, 2);
    QCOMPARE(ao->value(QStringLiteral("Тип канала")).toInt(), int(ChannelAO));
    Property* raw = ao->property(rawName);
    QVERIFY(raw->isEditable());
    const QVariant modelValue = raw->value();
    b.link.module()->setHolding(raw->address(), 1234);

    b.open();
    QVERIFY(b.passes(1));
    QCOMPARE(b.cell(1, 2, Calibration::Model::ValueColumn).data().toInt(), 1234);
    b.link.server.clearLog();
    QVERIFY(b.exit());
    QCOMPARE(b.writes(), QStringList());
    QCOMPARE(b.link.module()->value(SimModule::HoldingRegisters, raw->address()), quint16(1234));
    // The model is as before the dialog: its value, no change mark.
    QCOMPARE(raw->value(), modelValue);
    QVERIFY(!raw->isChanged());
}

void TestCalibrateDialog::twoRegisterEditIsRefusedVisibly()
{
    Bench b;
    QVERIFY(b.start());
    Channel* ao = b.channel(1, 2);
    Property* units = ao->property(unitsName);
    QCOMPARE(units->type(), int(DataFloat32));
    QVERIFY(units->isEditable());

    b.open();
    QVERIFY(b.passes(1));
    const QModelIndex cell = b.cell(1, 2, Calibration::Model::UnitsColumn);
    const QVariant live = cell.data();
    b.link.server.clearLog();
    b.dialog->treeView()->setCurrentIndex(cell); // opens the editor
    auto* spin = b.dialog->treeView()->findChild<QDoubleSpinBox*>();
    QVERIFY(spin);
    spin->setValue(42.5);
    emit b.dialog->treeView()->itemDelegate()->commitData(spin);

    QVERIFY(b.dialog->messageText().contains("не может быть записано"));
    QVERIFY(b.dialog->messageText().contains("Float32"));
    QCOMPARE(cell.data(), live);
    QVERIFY(b.passes(1));
    QCOMPARE(b.writes(), QStringList());
    QVERIFY(b.exit());
    QCOMPARE(b.writes(), QStringList());
}

void TestCalibrateDialog::exceptionShowsInLinkState()
{
    Bench b;
    QVERIFY(b.start());
    b.link.server.setException(12, 2); // a temperature input's value, in no other table
    b.open();
    QTRY_VERIFY_WITH_TIMEOUT(b.dialog->linkText().contains("(Mobus exception: 0x2)"), 5000);
    QVERIFY2(b.dialog->linkText().contains("модуль 1, входные регистры 0–"),
             qPrintable(b.dialog->linkText()));
    // Polling goes on.
    QVERIFY(b.passes(2));

    b.link.server.setException(12, 0);
    QTRY_VERIFY_WITH_TIMEOUT(b.dialog->linkText().startsWith("Связь есть"), 5000);
}

void TestCalibrateDialog::silentModuleShowsAndPollingResumes()
{
    Bench b;
    QVERIFY(b.start());
    b.open();
    QVERIFY(b.passes(1));
    b.link.server.setSilent(1, true);
    QTRY_VERIFY_WITH_TIMEOUT(b.dialog->linkText().startsWith("Ошибка связи"), 5000);
    QVERIFY2(b.dialog->linkText().contains("(code: 0x5)"), qPrintable(b.dialog->linkText()));
    QVERIFY(b.dialog->linkText().contains("Последнее успешное чтение: "));
    QVERIFY(!b.dialog->linkText().contains("ещё не было"));

    b.link.server.setSilent(1, false);
    QTRY_VERIFY_WITH_TIMEOUT(b.dialog->linkText().startsWith("Связь есть"), 8000);
}

void TestCalibrateDialog::lostLinkClosesAndRestoresClientSettings()
{
    Bench b;
    QVERIFY(b.start());
    QModbusClient* client = b.link.client();
    const int timeout = client->timeout();
    const int retries = client->numberOfRetries();
    Property* signal = b.channel(0, 0)->property(signalName);
    const QVariant before = signal->value();

    b.open();
    QCOMPARE(client->timeout(), 50);
    QCOMPARE(client->numberOfRetries(), 1);
    QVERIFY(b.passes(1));
    b.dialog->model()->setData(b.cell(0, 0, Calibration::Model::SignalColumn),
                               (before.toInt() + 1) % 4, Qt::EditRole);
    QTRY_VERIFY(b.dialog->messageText().startsWith("Записано"));

    QSignalSpy finished(b.dialog.data(), &QDialog::finished);
    b.link.disconnectClient();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toInt(), int(QDialog::Rejected));
    const QString warning = b.dialog->closingWarning();
    QVERIFY(warning.startsWith("Связь с модулем потеряна"));
    QVERIFY2(warning.contains("слот A, Аналоговый вход 1: Тип сигнала"), qPrintable(warning));

    delete b.dialog;
    QCOMPARE(client->timeout(), timeout);
    QCOMPARE(client->numberOfRetries(), retries);
    QCOMPARE(signal->value(), before);
}

void TestCalibrateDialog::replyAfterDialogIsGone()
{
    Bench b;
    QVERIFY(b.start());
    b.link.server.setReplyDelay(20);
    b.link.server.clearLog();
    for (int i = 0; i < 3; ++i) {
        b.open();
        // Gone with a pass under way, then with a restore write queued behind it.
        if (i == 1) {
            QVERIFY(b.passes(1));
            b.dialog->model()->setData(b.cell(1, 2, Calibration::Model::ValueColumn), 77,
                                       Qt::EditRole);
        }
        QTest::qWait(i * 40);
        delete b.dialog;
    }
    QSignalSpy drained(b.sequencer->queue(), &RequestQueue::drained);
    QVERIFY(drained.wait(3000) || !b.sequencer->queue()->isBusy());
    // The edit and, after the dialog was gone, its restore went out.
    const int address = b.channel(1, 2)->property(rawName)->address();
    QTRY_VERIFY(b.writes().size() >= 2);
    QStringList writes = b.writes();
    writes.removeDuplicates(); // a reply later than the 50 ms time-out is asked for again
    QCOMPARE(writes, QStringList({QStringLiteral("6:%1=4D").arg(address),
                                  QStringLiteral("6:%1=0").arg(address)}));
    QCOMPARE(b.link.module()->value(SimModule::HoldingRegisters, address), quint16(0));
    QVERIFY(b.sequencer->readAll());
    QSignalSpy ended(b.sequencer.get(), &Sequencer::ended);
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.first().at(1).toBool(), true);
}

void TestCalibrateDialog::mainWindowOpensItModally()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start(1));
    MainWindow window(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                      link.client());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.views().size(), 1, 5000);
    QAction* calibrate = window.findChild<QAction*>("actionCalibrate");
    QVERIFY(calibrate->isEnabled());

    bool disabledMeanwhile = false;
    QTimer::singleShot(600, [&] {
        disabledMeanwhile = !window.isEnabled();
        if (auto* d = qobject_cast<CalibrateDialog*>(QApplication::activeModalWidget()))
            d->exitButton()->click();
    });
    calibrate->trigger();
    QVERIFY(disabledMeanwhile);
    QVERIFY(window.isEnabled());
    QCOMPARE(link.client()->timeout(), 500);
}

QTEST_MAIN(TestCalibrateDialog)
#include "tst_calibratedialog.moc"
