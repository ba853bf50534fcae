#include "exchange/livepoller.h"
#include "exchange/requestqueue.h"
#include "exchange/sequencer.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/calibration/calibratedialog.h"
#include "ui/calibration/calibrationitem.h"
#include "ui/calibration/calibrationmodel.h"
#include "ui/calibration/trendplot.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QModbusReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <qwt_plot_curve.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

    // Runs action once, the moment the module has acted on a single write of value to the
    // register and before its reply is on its way: that write is on the line.
    void onWrite(int address, int value, const std::function<void()>& action)
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(&link.server, &SimServer::requestServed, [=] {
            const SimServer::LogEntry e = link.server.log().constLast();
            if (e.function != 6 || e.address != address ||
                e.values != QVector<quint16>{quint16(value)})
                return;
            QObject::disconnect(*connection);
            action();
        });
    }

    quint16 holding(int address) const
    {
        return link.module()->value(SimModule::HoldingRegisters, address);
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
    void initTestCase()
    {
        qRegisterMetaType<Property*>("Property*");
        qRegisterMetaType<LivePoller::WriteResult>();
    }
    void treeShowsAnalogBoards();
    void groupedRuns();
    void liveValuesChangeOnScreen();
    void signalTypeWrittenAtOnceAndPutBack();
    void untouchedValuesAreNotWrittenBack();
    void twoRegisterEditIsRefusedVisibly();
    void exceptionShowsInLinkState();
    void silentModuleShowsAndPollingResumes();
    void lostLinkClosesAndRestoresClientSettings();
    void closeWaitsUntilValuesAreBack_data();
    void closeWaitsUntilValuesAreBack();
    void writeResultFromReply_data();
    void writeResultFromReply();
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
    // Each run is read with the function the register map names for its table (coils 1,
    // discrete inputs 2, holding registers 3, input registers 4).
    QStringList expected;
    QSet<int> functions;
    for (const LivePoller::Run& run : poller.runs()) {
        const int function = registerTableNumber(run.properties.first()->registerType());
        functions << function;
        expected << QStringLiteral("%1:%2+%3").arg(function).arg(run.start).arg(run.count);
    }
    QCOMPARE(functions, QSet<int>({1, 2, 3, 4}));
    QStringList sent = b.link.requests();
    std::sort(expected.begin(), expected.end());
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, expected);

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
    QVERIFY2(b.dialog->linkText().contains(". Модуль по адресу 1 отклонил запрос: исключение "
                                           "Modbus 2 (недопустимый адрес данных)"),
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
    QVERIFY2(b.dialog->linkText().contains(". Модуль по адресу 1 не ответил за 50 мс, попыток: 2."),
             qPrintable(b.dialog->linkText()));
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

namespace {

// How the close meets the module in closeWaitsUntilValuesAreBack.
enum CloseCase
{
    EditOnLine, // closed while the edit's write is on the line
    UndoOnLine, // the same, with the edit taken back behind it
    UndoLost,   // the edit taken back while the module heard nothing: the undo's reply lost
    Refused,    // the write-back answered with an exception
    ReplyLost,  // the write-back's reply later than the time-out
    Stalled,    // the write-back's reply never finishes: the queue gives up on it
    LinkLost    // the link lost while the write-back is on the line
};

int anotherCode(const Property* signal)
{
    for (int code : signal->enumNames().keys())
        if (code != signal->value().toInt())
            return code;
    return -1;
}

} // namespace

void TestCalibrateDialog::closeWaitsUntilValuesAreBack_data()
{
    QTest::addColumn<int>("closeCase");
    QTest::addColumn<int>("exception");
    QTest::addColumn<bool>("escape"); // Esc instead of "Выход"
    // The module's register holds the value from before the edit once the dialog is done.
    QTest::addColumn<bool>("putBack");
    // What the closing warning says the module holds: "edit" for the edited value; empty when
    // there is no warning.
    QTest::addColumn<QString>("held");

    const QString unknown = QStringLiteral("неизвестно");
    QTest::newRow("edit on the line") << int(EditOnLine) << 0 << false << true << QString();
    QTest::newRow("edit and its undo on the line, Esc")
        << int(UndoOnLine) << 0 << true << true << QString();
    QTest::newRow("undo's reply lost") << int(UndoLost) << 0 << false << true << QString();
    QTest::newRow("write-back refused") << int(Refused) << 2 << false << false << "edit";
    QTest::newRow("write-back refused, busy, Esc") << int(Refused) << 6 << true << false << "edit";
    QTest::newRow("write-back failed in the module")
        << int(Refused) << 4 << false << false << unknown;
    QTest::newRow("write-back's reply lost, Esc") << int(ReplyLost) << 0 << true << true << unknown;
    QTest::newRow("write-back never answered") << int(Stalled) << 0 << false << true << unknown;
    QTest::newRow("link lost during the close") << int(LinkLost) << 0 << false << true << unknown;
}

void TestCalibrateDialog::closeWaitsUntilValuesAreBack()
{
    QFETCH(int, closeCase);
    QFETCH(int, exception);
    QFETCH(bool, escape);
    QFETCH(bool, putBack);
    QFETCH(QString, held);

    Bench b;
    QVERIFY(b.start());
    // Two signal types are edited: the first goes back without trouble, the second meets the case.
    Property* first = b.channel(0, 0)->property(signalName);
    Property* signal = b.channel(0, 1)->property(signalName);
    const int firstBefore = first->value().toInt();
    const int before = signal->value().toInt();
    const int address = signal->address();
    const int code = anotherCode(signal);
    QVERIFY(code >= 0);
    QCOMPARE(b.holding(address), quint16(before));

    b.open();
    // A loaded machine must not turn an acknowledgement into a time-out.
    b.link.client()->setTimeout(300);
    QVERIFY(b.passes(1));
    Calibration::Model* model = b.dialog->model();
    QSignalSpy reported(b.dialog->poller(), &LivePoller::writeFinished);
    const QModelIndex firstCell = b.cell(0, 0, Calibration::Model::SignalColumn);
    model->setData(firstCell, anotherCode(first), Qt::EditRole);
    QTRY_COMPARE(reported.size(), 1);
    if (closeCase == EditOnLine || closeCase == UndoOnLine) {
        // Taken back too: the write on the line is all the close has to wait for.
        model->setData(firstCell, firstBefore, Qt::EditRole);
        QTRY_COMPARE(reported.size(), 2);
    }
    b.link.server.clearLog();

    QSignalSpy finished(b.dialog.data(), &QDialog::finished);
    int atFinish = -1; // the module's register the moment the dialog is done
    connect(b.dialog.data(), &QDialog::finished, [&] { atFinish = b.holding(address); });
    const auto close = [&] {
        if (escape)
            QTest::keyClick(b.dialog.data(), Qt::Key_Escape);
        else
            b.dialog->exitButton()->click();
    };
    const QModelIndex cell = b.cell(0, 1, Calibration::Model::SignalColumn);
    switch (closeCase) {
    case EditOnLine:
    case UndoOnLine:
        b.onWrite(address, code, close);
        model->setData(cell, code, Qt::EditRole);
        if (closeCase == UndoOnLine)
            model->setData(cell, before, Qt::EditRole);
        break;
    case UndoLost:
        model->setData(cell, code, Qt::EditRole);
        QTRY_COMPARE(reported.size(), 2);
        // Between two passes: the undo goes out first, not behind reads that time out.
        QVERIFY(b.passes(1));
        b.link.server.setSilent(1, true);
        model->setData(cell, before, Qt::EditRole);
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 3, 20000);
        QCOMPARE(reported.last().at(2).value<LivePoller::WriteResult>(), LivePoller::MaybeWritten);
        QCOMPARE(b.holding(address), quint16(code));
        b.link.server.setSilent(1, false);
        close();
        break;
    default:
        model->setData(cell, code, Qt::EditRole);
        QTRY_COMPARE(reported.size(), 2);
        QCOMPARE(b.holding(address), quint16(code));
        if (closeCase == Refused)
            b.link.server.setException(address, exception);
        else if (closeCase == ReplyLost)
            b.link.server.setLateReply(address, 1000);
        else if (closeCase == Stalled)
            b.link.server.setTruncatedReply(address);
        else
            b.onWrite(address, before, [&] { b.link.disconnectClient(); });
        close();
    }
    QVERIFY(finished.size() == 1 || finished.wait(10000));
    QCOMPARE(finished.size(), 1);

    // Done only once the module holds what the dialog says it does.
    QCOMPARE(atFinish, putBack ? before : code);
    QCOMPARE(b.holding(first->address()), quint16(firstBefore));
    const QString warning = b.dialog->closingWarning();
    if (held.isEmpty()) {
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
    } else {
        const QString line = QStringLiteral("слот A, Аналоговый вход 2: Тип сигнала — в модуле: ") +
                             (held == "edit" ? typeSignalName(code) : held);
        QVERIFY2(warning.contains(line), qPrintable(warning));
        QVERIFY2(!warning.contains("Аналоговый вход 1:"), qPrintable(warning));
    }
    QCOMPARE(warning.startsWith("Связь с модулем потеряна"), closeCase == LinkLost);
    QCOMPARE(b.dialog->result(),
             int(closeCase == LinkLost ? QDialog::Rejected : QDialog::Accepted));
    if (closeCase == EditOnLine || closeCase == UndoOnLine) {
        QStringList writes = b.writes();
        writes.removeDuplicates(); // a retry after a time-out
        const QString s = QStringLiteral("6:%1=%2").arg(address);
        // The edit, then the old value once: an undo on its way is the write-back.
        QCOMPARE(writes, QStringList({s.arg(code), s.arg(before)}));
    }
    QCOMPARE(signal->value().toInt(), before);
    QVERIFY(!signal->isChanged());
}

void TestCalibrateDialog::writeResultFromReply_data()
{
    QTest::addColumn<int>("table"); // the model's numbering: 1 coils, 4 holding registers
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("echoAddress"); // -1: no echo
    QTest::addColumn<int>("echoValue");
    QTest::addColumn<int>("result");

    const int none = QModbusDevice::NoError;
    const int protocol = QModbusDevice::ProtocolError;
    QTest::newRow("echo as sent") << 4 << none << 0 << 1201 << 2 << int(LivePoller::Written);
    QTest::newRow("echo of another value")
        << 4 << none << 0 << 1201 << 3 << int(LivePoller::MaybeWritten);
    QTest::newRow("echo of another register")
        << 4 << none << 0 << 1202 << 2 << int(LivePoller::MaybeWritten);
    QTest::newRow("no echo") << 4 << none << 0 << -1 << 0 << int(LivePoller::MaybeWritten);
    QTest::newRow("coil on") << 1 << none << 0 << 1201 << 0xFF00 << int(LivePoller::Written);
    QTest::newRow("coil echoed off")
        << 1 << none << 0 << 1201 << 0 << int(LivePoller::MaybeWritten);
    QTest::newRow("illegal address")
        << 4 << protocol << 2 << -1 << 0 << int(LivePoller::NotWritten);
    QTest::newRow("busy") << 4 << protocol << 6 << -1 << 0 << int(LivePoller::NotWritten);
    QTest::newRow("device failure")
        << 4 << protocol << 4 << -1 << 0 << int(LivePoller::MaybeWritten);
    QTest::newRow("time-out") << 4 << int(QModbusDevice::TimeoutError) << 0 << -1 << 0
                              << int(LivePoller::MaybeWritten);
}

void TestCalibrateDialog::writeResultFromReply()
{
    QFETCH(int, table);
    QFETCH(int, error);
    QFETCH(int, exception);
    QFETCH(int, echoAddress);
    QFETCH(int, echoValue);
    QFETCH(int, result);

    Module module(ModuleLurs, nullptr);
    module.setValue(QStringLiteral("p"), 2);
    Property* p = module.property(QStringLiteral("p"));
    p->setType(table == 1 ? DataBool : DataUInt16);
    p->setRegisterType(table);
    p->setAddress(1201);

    RequestQueue queue;
    LivePoller poller(&queue);
    poller.setServerAddress(1);
    QSignalSpy reported(&poller, &LivePoller::writeFinished);
    const int id = poller.write(p);
    QVERIFY(id > 0);
    QVERIFY(poller.isWriting(p));
    queue.stop(); // unsent: the reply below is the only report

    // The queue's report of the write, with the reply as the module gave it.
    Request request;
    const auto qtTable = QModbusDataUnit::RegisterType(LivePoller::tableOf(p));
    request.unit = QModbusDataUnit(qtTable, 1201, QVector<quint16>{LivePoller::wordFor(p, 2)});
    request.type = CalibrationWrite;
    request.serverAddress = 1;
    request.write = true;
    request.owner = &poller;
    request.id = id;
    QModbusReply reply(QModbusReply::Common, 1);
    if (echoAddress >= 0)
        reply.setResult(
            QModbusDataUnit(qtTable, echoAddress, QVector<quint16>{quint16(echoValue)}));
    if (exception)
        reply.setRawResult(QModbusExceptionResponse(QModbusPdu::WriteSingleRegister,
                                                    QModbusPdu::ExceptionCode(exception)));
    if (error != QModbusDevice::NoError)
        reply.setError(QModbusDevice::Error(error), QStringLiteral("error"));
    reply.setFinished(true);
    emit queue.replied(request, &reply);

    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().at(0).toInt(), id);
    QCOMPARE(reported.first().at(1).value<Property*>(), p);
    QCOMPARE(int(reported.first().at(2).value<LivePoller::WriteResult>()), result);
    QCOMPARE(reported.first().at(3).toString().isEmpty(), result == LivePoller::Written);
    QVERIFY(!poller.isWriting(p));
    // Reported once: the same reply again is not another write.
    emit queue.replied(request, &reply);
    QCOMPARE(reported.size(), 1);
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
