// Every exchange against every fault the simulated module can inject: each sequence must end
// within its bound, name the module and the block in its error, report nothing as done that was
// not, and a write must list exactly the registers the module acknowledged.

#include "exchange/livepoller.h"
#include "exchange/modulesearch.h"
#include "exchange/requestqueue.h"
#include "exchange/sequencer.h"
#include "model/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "model/submodule.h"
#include "support/simlink.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const int moduleAddress = 2;
// Small, so a whole write stays short: AI 2, AO 2, DO 4, no DI.
const QVector<int> boards = {SubmoduleAIO, SubmoduleDO4, 0, 0, 0, 0};
const int tcpTimeoutMs = 150;
const int rebootDownMs = 100; // shorter than one try: the client's retry finds it up again

// What a failure text says went wrong.
QString classify(const QString& text)
{
    const QRegularExpression exception(QStringLiteral("Mobus exception: 0x([0-9A-Fa-f]+)"));
    const QRegularExpressionMatch m = exception.match(text);
    if (m.hasMatch())
        return m.captured(1) == QLatin1String("FF") || m.captured(1) == QLatin1String("ff")
                   ? QStringLiteral("bad reply")
                   : QStringLiteral("exception ") + m.captured(1);
    if (text.contains(QLatin1String("(code: 0x5)")))
        return QStringLiteral("time-out");
    if (text.contains(QLatin1String("(code: 0x3)")) ||
        text.contains(QLatin1String("(code: 0x7)")) ||
        text.startsWith(QLatin1String("Read error")) ||
        text.startsWith(QLatin1String("Write error")))
        return QStringLiteral("disconnect");
    if (text.contains(QLatin1String("(code: 0x8)")))
        return QStringLiteral("bad reply");
    if (text.contains(QStringLiteral("не ответил")))
        return QStringLiteral("watchdog");
    if (text.contains(QStringLiteral("вместо")) || text.contains(QStringLiteral("Неполный")))
        return QStringLiteral("short reply");
    return QStringLiteral("bad reply: ") + text;
}

struct Cell
{
    QString outcome = QStringLiteral("ok");
    QString error;          // as the user would read it
    bool namesPlace = true; // the error names the module's address and the block
    bool claimedSuccess = false;
    QList<int> acknowledged; // writes: registers the sequencer says the module took
    bool ended = false;
};

QList<Property*> boundProperties(Device* device)
{
    QList<Property*> out;
    for (Property* p : device->properties()) {
        if (p->address() >= 0)
            out << p;
    }
    for (Device* child : device->childDevices())
        out += boundProperties(child);
    return out;
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void matrix_data();
    void matrix();
};

void TestFaultMatrix::matrix_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");

    const QStringList sequences = {"scan", "read", "write all", "write changed", "reset", "poll"};
    // The outcome of each fault, where a sequence does not change it.
    const QList<QPair<QString, QString>> faults = {
        {"silent", "time-out"},         {"late reply", "time-out"},
        {"exception 1", "exception 1"}, {"exception 2", "exception 2"},
        {"exception 3", "exception 3"}, {"exception 4", "exception 4"},
        {"exception 6", "exception 6"}, {"short reply", "short reply"},
        {"bad crc", "time-out"},        {"other address", "time-out"},
        {"tcp drop", "disconnect"},     {"reboot", "exception 1"},
    };
    QHash<QString, QString> special = {
        // A short echo of a single write is no valid reply for Qt.
        {"write all/short reply", "bad reply"},
        {"write changed/short reply", "bad reply"},
        {"reset/short reply", "bad reply"},
        // A reboot loses the probe or a read; the retry finds the module up again.
        {"scan/reboot", "ok"},
        {"read/reboot", "ok"},
        {"poll/reboot", "ok"},
        // The reset command needs no key: the retry after the reboot does it.
        {"reset/reboot", "ok"},
    };
    for (const QString& s : sequences) {
        for (const auto& f : faults) {
            const QString key = s + QLatin1Char('/') + f.first;
            QTest::newRow(qPrintable(key)) << s << f.first << special.value(key, f.second);
        }
    }
}

void TestFaultMatrix::matrix()
{
    QFETCH(QString, sequence);
    QFETCH(QString, fault);
    QFETCH(QString, expected);

    // TCP where RTU adds nothing; a wrong CRC or address is a matter of the serial line.
    const bool rtu = fault == QLatin1String("bad crc") || fault == QLatin1String("other address");
    SimLink link(rtu ? SimLink::Rtu : SimLink::Tcp);
    QVERIFY(link.server.addModule(moduleAddress, boards));
    // Over RTU these faults end in the client's time-out: the start window's.
    SimLink::Options options = SimLink::startWindowRtu;
    if (!rtu) {
        options.timeoutMs = tcpTimeoutMs;
        options.retries = 1;
    }
    QVERIFY(link.open(options));
    QModbusClient* client = link.client();
    ModuleTables found;
    found.setModuleTable(link.server.module(moduleAddress)->moduleBlock());

    // The register each sequence is hurt at, and after how many requests a fault that counts
    // them strikes.
    const bool scan = sequence == QLatin1String("scan");
    const bool poll = sequence == QLatin1String("poll");
    const bool writeAll = sequence == QLatin1String("write all");
    const bool writeChanged = sequence == QLatin1String("write changed");
    const bool reset = sequence == QLatin1String("reset");
    int target = scan ? 2000 : writeAll ? 801 : writeChanged ? 1301 : reset ? 2016 : 800;
    int rebootAfter = writeAll || writeChanged ? 4 : sequence == QLatin1String("read") ? 1 : 0;
    int dropAfter = writeAll ? 5 : writeChanged ? 3 : sequence == QLatin1String("read") ? 2 : 1;
    QString block = scan           ? QStringLiteral("2000")
                    : writeAll     ? QStringLiteral("wT800")
                    : writeChanged ? QStringLiteral("wT1300")
                    : reset        ? QStringLiteral("ResetConfig")
                                   : QStringLiteral("rT800");

    // Writes start from what a read found, as the window's do.
    std::unique_ptr<Sequencer> seq;
    if (!scan && !poll) {
        seq = std::make_unique<Sequencer>(client, link.connectionFlags(), found);
        if (writeAll || writeChanged) {
            QSignalSpy read(seq.get(), &Sequencer::ended);
            QVERIFY(seq->readAll());
            QVERIFY(read.wait(5000));
            QVERIFY(read.last().at(1).toBool());
        }
    }
    if (fault == QLatin1String("tcp drop") && seq) {
        // The count starts with a fresh connection.
        link.disconnectClient();
        QTRY_COMPARE(client->state(), QModbusDevice::UnconnectedState);
        QVERIFY(client->connectDevice());
        QTRY_COMPARE(client->state(), QModbusDevice::ConnectedState);
    }

    RequestQueue pollQueue;
    std::unique_ptr<Module> liveModule;
    std::unique_ptr<LivePoller> poller;
    if (poll) {
        pollQueue.setClient(client);
        liveModule = std::make_unique<Module>(found.moduleTable().value(0), nullptr);
        liveModule->readFromTables(link.server.module(moduleAddress)->configuration());
        poller = std::make_unique<LivePoller>(&pollQueue);
        poller->setServerAddress(moduleAddress);
        poller->setProperties(boundProperties(liveModule.get()));
        QVERIFY(poller->requestsPerPass() > 0);
        const LivePoller::Run& run = poller->runs().first();
        target = run.start;
        block = QStringLiteral("%1–%2").arg(run.start).arg(run.start + run.count - 1);
        dropAfter = 0; // the first read of the pass is answered, then the link is gone
    }
    link.server.clearLog();

    SimServer& server = link.server;
    if (fault == QLatin1String("silent"))
        server.setSilent(moduleAddress, true);
    else if (fault == QLatin1String("late reply"))
        server.setLateReply(target, 3 * (rtu ? 100 : tcpTimeoutMs));
    else if (fault.startsWith(QLatin1String("exception")))
        server.setException(target, fault.section(QLatin1Char(' '), 1).toInt());
    else if (fault == QLatin1String("short reply"))
        server.setShortReply(target, 1);
    else if (fault == QLatin1String("bad crc"))
        server.setBadCrc(target);
    else if (fault == QLatin1String("other address"))
        server.setWrongAddress(target);
    else if (fault == QLatin1String("tcp drop"))
        server.setDropAfter(qMax(1, dropAfter));
    else if (fault == QLatin1String("reboot"))
        server.setRebootAfter(moduleAddress, rebootAfter, rebootDownMs);

    RequestQueue probe;
    const int watchdog = probe.watchdogFor(client);
    // A pass of the poll reports every one of its reads: each may wait out the client.
    const int perTry = rtu ? 100 : tcpTimeoutMs;
    const int nominal = scan       ? 1500
                        : writeAll ? 3000
                        : poll     ? poller->requestsPerPass() * (LivePoller::PauseMs + 2 * perTry)
                                   : 1000;
    const int bound = nominal + watchdog;
    Cell cell;
    QElapsedTimer clock;
    clock.start();

    if (scan) {
        ModuleSearch search;
        search.setClient(client);
        QSignalSpy finished(&search, &ModuleSearch::finished);
        QSignalSpy failed(&search, &ModuleSearch::probeFailed);
        QSignalSpy notSent(&search, &ModuleSearch::requestFailed);
        QVERIFY(search.start(1, 3));
        // A dropped connection ends the search without a report: its user sees the client go.
        cell.ended = QTest::qWaitFor(
            [&] {
                return !finished.isEmpty() ||
                       (!search.isRunning() && client->state() == QModbusDevice::UnconnectedState);
            },
            bound + 1000);
        if (finished.isEmpty() && client->state() == QModbusDevice::UnconnectedState) {
            cell.outcome = QStringLiteral("disconnect");
            cell.error = QStringLiteral("соединение закрыто модулем");
        }
        for (const auto& f : qAsConst(failed)) {
            if (f.at(0).toInt() != moduleAddress)
                continue;
            const int kind = f.at(2).toInt();
            const int code = f.at(3).toInt();
            cell.error = f.at(1).toString();
            cell.outcome = kind == ModuleSearch::NoAnswer ? QStringLiteral("time-out")
                           : kind == ModuleSearch::Refused
                               ? QStringLiteral("exception %1").arg(code)
                           : kind == ModuleSearch::ShortReply ? QStringLiteral("short reply")
                           : (code == QModbusDevice::ConnectionError ||
                              code == QModbusDevice::ReplyAbortedError)
                               ? QStringLiteral("disconnect")
                               : QStringLiteral("bad reply");
            // The probe reads the module block: its error names the address.
            cell.namesPlace =
                cell.error.contains(QStringLiteral("по адресу %1").arg(moduleAddress));
        }
        for (const ModuleTables& m : search.modules())
            cell.claimedSuccess |=
                m.moduleTable().value(ModuleTables::WordAddress) == moduleAddress;
        if (cell.error.isEmpty() && !notSent.isEmpty()) {
            cell.error = notSent.first().at(0).toString();
            cell.outcome = classify(cell.error);
            cell.namesPlace = true; // nothing was sent to the module, so no block to name
        }
        if (!cell.claimedSuccess && cell.error.isEmpty())
            cell.outcome = QStringLiteral("not found");
    } else if (poll) {
        QSignalSpy pass(poller.get(), &LivePoller::passFinished);
        QSignalSpy linkError(poller.get(), &LivePoller::linkError);
        QVERIFY(poller->pollOnce());
        cell.ended = pass.wait(bound + 1000);
        cell.claimedSuccess = cell.ended && pass.last().at(0).toBool();
        if (!linkError.isEmpty()) {
            cell.error = linkError.first().at(0).toString();
            cell.outcome = classify(cell.error);
            cell.namesPlace = cell.error.contains(QStringLiteral("модуль %1").arg(moduleAddress)) &&
                              cell.error.contains(block);
        }
    } else {
        QSignalSpy ended(seq.get(), &Sequencer::ended);
        QSignalSpy readDone(seq.get(), &Sequencer::readFinished);
        QSignalSpy writeDone(seq.get(), &Sequencer::writeFinished);
        QSignalSpy failed(seq.get(), &Sequencer::failed);
        ModuleTables packed = seq->tables();
        if (writeAll || writeChanged) {
            QVector<quint16> pwm = packed.pwmDOTable();
            pwm[0] = 11;
            pwm[1] = 12;
            pwm[2] = 13;
            packed.setPwmDOTable(pwm);
        }
        const bool started = writeAll       ? seq->writeAll(packed)
                             : writeChanged ? seq->writeChanged(packed)
                             : reset        ? seq->resetConfig()
                                            : seq->readAll();
        QVERIFY(started);
        // A reset goes on with a read of the whole module.
        cell.ended =
            QTest::qWaitFor([&] { return !seq->isBusy() && !ended.isEmpty(); }, bound + 1000);
        const bool ok = !ended.isEmpty() && ended.last().at(1).toBool() && failed.isEmpty();
        cell.claimedSuccess =
            ok && (writeAll || writeChanged ? writeDone.size() == 1 : readDone.size() == 1);
        if (!ok && !failed.isEmpty()) {
            const QString text = failed.first().at(0).toString();
            cell.error = Sequencer::failureLine(seq->failedRequest(), text);
            cell.outcome = classify(text);
            cell.namesPlace =
                cell.error.startsWith(QStringLiteral("Модуль %1, ").arg(moduleAddress)) &&
                cell.error.contains(typeResponseName(seq->failedRequest().type));
        }
        if (!ok && failed.isEmpty())
            cell.outcome = QStringLiteral("failed without a text");
        for (const Request& r : seq->acknowledged())
            cell.acknowledged << r.unit.startAddress();

        if (writeAll || writeChanged) {
            // Exactly what the module acknowledged, as the log of the module shows it.
            QList<int> took;
            for (const SimServer::LogEntry& e : server.log()) {
                if (!e.exception && !e.values.isEmpty() && e.address != 2016 && e.address != 2023)
                    took << e.address;
            }
            if (fault == QLatin1String("bad crc") || fault == QLatin1String("other address") ||
                fault == QLatin1String("late reply") || fault == QLatin1String("short reply")) {
                // The module took the register but its answer was lost: not acknowledged.
                QVERIFY(took.contains(target));
                took.removeAll(target);
            }
            QCOMPARE(cell.acknowledged, took);
            // The tables hold what the module holds for every acknowledged register.
            const ModuleTables held = link.server.module(moduleAddress)->configuration();
            for (const Request& r : seq->acknowledged())
                QCOMPARE(Sequencer::registerValue(seq->tables(), r),
                         Sequencer::registerValue(held, r));
        }
    }
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(cell.ended, qPrintable(QStringLiteral("no end after %1 ms").arg(elapsed)));
    QVERIFY2(elapsed < bound,
             qPrintable(QStringLiteral("%1 ms, bound %2").arg(elapsed).arg(bound)));
    qInfo().noquote() << sequence << "/" << fault << "->" << cell.outcome << "in" << elapsed
                      << "ms;" << cell.error;
    QCOMPARE(cell.outcome, expected);
    if (expected == QLatin1String("ok")) {
        QVERIFY(cell.claimedSuccess);
    } else {
        QVERIFY2(!cell.claimedSuccess, "a failed sequence was reported as done");
        QVERIFY2(cell.namesPlace, qPrintable(cell.error));
    }
    // A fault at one register leaves everything before it acknowledged, nothing after.
    const bool atRegister = fault != QLatin1String("silent") &&
                            fault != QLatin1String("tcp drop") && fault != QLatin1String("reboot");
    if (writeAll && atRegister)
        QCOMPARE(cell.acknowledged, QList<int>({400, 401, 402, 403, 800}));
    if (writeAll && fault == QLatin1String("tcp drop"))
        QCOMPARE(cell.acknowledged, QList<int>({400, 401}));
    if (writeAll && fault == QLatin1String("reboot"))
        QCOMPARE(cell.acknowledged, QList<int>({400}));
    if (writeChanged && fault != QLatin1String("silent"))
        QCOMPARE(cell.acknowledged, QList<int>({1300}));
    if ((writeAll || writeChanged) && fault == QLatin1String("silent"))
        QVERIFY(cell.acknowledged.isEmpty());
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
