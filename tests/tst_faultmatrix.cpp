// Every exchange against every fault the simulated module can inject: each sequence must end
// within its bound, name the module and the block in its error, report nothing as done that was
// not, and a write must list exactly the registers the module acknowledged, leave the EEPROM flag
// off wherever the module still answers (or say it may be on), and be completed by the next
// changed-only write so that the module saves what the view holds.

#include "app/cli/clioptions.h"
#include "app/cli/clirunner.h"
#include "config/jsonfile.h"
#include "exchange/livepoller.h"
#include "exchange/modulesearch.h"
#include "exchange/requestqueue.h"
#include "exchange/sequencer.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/simlink.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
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
    if (text.startsWith(QStringLiteral("Модуль")) &&
        text.contains(QStringLiteral("перезапустился")))
        return QStringLiteral("restart");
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
    void cliFirstReadDropped_data();
    void cliFirstReadDropped();
};

void TestFaultMatrix::matrix_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");

    const QStringList sequences = {"scan", "read", "write all", "write changed", "reset", "poll"};
    // The outcome of each fault, where a sequence does not change it.
    const QList<QPair<QString, QString>> faults = {
        {"silent", "time-out"},
        {"late reply", "time-out"},
        {"exception 1", "exception 1"},
        {"exception 2", "exception 2"},
        {"exception 3", "exception 3"},
        {"exception 4", "exception 4"},
        {"exception 6", "exception 6"},
        {"short reply", "short reply"},
        {"bad crc", "time-out"},
        {"other address", "time-out"},
        {"tcp drop", "disconnect"},
        {"reboot", "exception 1"},
        // Restarts between a key and its value, between two registers, and after taking a
        // request but before answering it.
        {"reboot between registers", "restart"},
        {"power cycle", "exception 1"},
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
        {"scan/power cycle", "ok"},
        {"read/power cycle", "ok"},
        {"poll/power cycle", "ok"},
        {"reset/power cycle", "ok"},
    };
    for (const QString& s : sequences) {
        for (const auto& f : faults) {
            // Only a write has registers to restart between; a full one would run to its end.
            if (f.first == QLatin1String("reboot between registers") && s != "write changed")
                continue;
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
    const bool write = writeAll || writeChanged;
    int rebootAfter = write ? 4 : sequence == QLatin1String("read") ? 1 : 0;
    if (fault == QLatin1String("reboot between registers"))
        rebootAfter = 3; // the key of the second register
    const bool restart = fault == QLatin1String("reboot") ||
                         fault == QLatin1String("power cycle") ||
                         fault == QLatin1String("reboot between registers");
    int dropAfter = writeAll ? 5 : writeChanged ? 3 : sequence == QLatin1String("read") ? 2 : 1;
    QString block = scan           ? QStringLiteral("2000")
                    : writeAll     ? QStringLiteral("wT800")
                    : writeChanged ? QStringLiteral("wT1300")
                    : reset        ? QStringLiteral("ResetConfig")
                                   : QStringLiteral("rT800");

    // Writes start from what a read found, as the window's do.
    std::unique_ptr<Sequencer> seq;
    if (!scan && !poll) {
        seq = std::make_unique<Sequencer>(client, link.connectionFlags(), moduleAddress, found);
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
    else if (fault == QLatin1String("reboot") || fault == QLatin1String("reboot between registers"))
        server.setRebootAfter(moduleAddress, rebootAfter, rebootDownMs);
    else if (fault == QLatin1String("power cycle"))
        server.setPowerCycleAfter(moduleAddress, rebootAfter, rebootDownMs);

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
    qint64 elapsed = -1;
    ModuleTables packed;
    int lostAt = -1; // a register the module took without its answer coming back

    if (scan) {
        ModuleSearch search;
        search.setClient(client);
        QSignalSpy finished(&search, &ModuleSearch::finished);
        QSignalSpy failed(&search, &ModuleSearch::probeFailed);
        QSignalSpy notSent(&search, &ModuleSearch::requestFailed);
        QSignalSpy closed(&search, &ModuleSearch::connectionClosed);
        QVERIFY(search.start(1, 3));
        cell.ended = finished.wait(bound + 1000);
        if (!closed.isEmpty()) {
            // Dropped after the reply to address 1: the probe of the module was never sent.
            cell.outcome = QStringLiteral("disconnect");
            cell.error = closed.first().at(0).toString();
            cell.namesPlace =
                cell.error.contains(QStringLiteral("по адресу %1").arg(moduleAddress)) &&
                cell.error.contains(QStringLiteral("блок параметров модуля"));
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
        packed = seq->tables();
        if (write) {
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
        elapsed = clock.elapsed();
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

        if (write) {
            // Exactly what the module acknowledged, as the log of the module shows it.
            QList<int> took;
            for (const SimServer::LogEntry& e : server.log()) {
                if (!e.exception && !e.values.isEmpty() && e.address != 2016 && e.address != 2023)
                    took << e.address;
            }
            // The module took a register but its answer was lost: not acknowledged, and not
            // known either.
            if (fault == QLatin1String("bad crc") || fault == QLatin1String("other address") ||
                fault == QLatin1String("late reply") || fault == QLatin1String("short reply"))
                lostAt = target;
            else if (fault == QLatin1String("power cycle"))
                lostAt = writeAll ? 401 : 1301; // the fifth request
            if (lostAt >= 0) {
                QVERIFY(took.contains(lostAt));
                took.removeAll(lostAt);
                QCOMPARE(seq->failedRequest().unit.startAddress(), lostAt);
                QVERIFY(!seq->isKnown(seq->failedRequest().type, lostAt));
            }
            if (lostAt >= 0 && !restart)
                QVERIFY2(cell.error.contains(QStringLiteral("Не известно, принял ли модуль регистр "
                                                            "%1 %2")
                                                 .arg(typeResponseName(seq->failedRequest().type))
                                                 .arg(lostAt)),
                         qPrintable(cell.error));
            QCOMPARE(cell.acknowledged, took);
            if (restart)
                QVERIFY2(cell.error.contains(QStringLiteral("перезапустился во время записи")),
                         qPrintable(cell.error));
            // The tables hold what the module keeps (its EEPROM) for every register known.
            const ModuleTables held = link.server.module(moduleAddress)->savedConfiguration();
            for (const Request& r : seq->acknowledged()) {
                if (seq->isKnown(r.type, r.unit.startAddress()))
                    QCOMPARE(Sequencer::registerValue(seq->tables(), r),
                             Sequencer::registerValue(held, r));
            }
            // The EEPROM flag is off wherever the module still answers; else the error says so.
            const bool reachable =
                fault != QLatin1String("silent") && fault != QLatin1String("tcp drop");
            if (reachable)
                QCOMPARE(link.server.module(moduleAddress)->holding(2023), quint16(0));
            QCOMPARE(cell.error.contains(QStringLiteral("может остаться включенным")), !reachable);
        }
    }
    if (elapsed < 0)
        elapsed = clock.elapsed();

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
    const bool atRegister =
        fault != QLatin1String("silent") && fault != QLatin1String("tcp drop") && !restart;
    if (writeAll && atRegister)
        QCOMPARE(cell.acknowledged, QList<int>({400, 401, 402, 403, 800}));
    if (writeAll && fault == QLatin1String("tcp drop"))
        QCOMPARE(cell.acknowledged, QList<int>({400, 401}));
    if (writeAll && (fault == QLatin1String("reboot") || fault == QLatin1String("power cycle")))
        QCOMPARE(cell.acknowledged, QList<int>({400}));
    if (writeChanged && fault == QLatin1String("reboot between registers"))
        QCOMPARE(cell.acknowledged, QList<int>({1300, 1301, 1302}));
    else if (writeChanged && fault != QLatin1String("silent"))
        QCOMPARE(cell.acknowledged, QList<int>({1300}));
    if (write && fault == QLatin1String("silent"))
        QVERIFY(cell.acknowledged.isEmpty());
    if (!write)
        return;

    // The user sets the register whose answer was lost back, and writes again.
    server.clearFaults();
    if (client->state() != QModbusDevice::ConnectedState) {
        QTRY_COMPARE(client->state(), QModbusDevice::UnconnectedState);
        QVERIFY(client->connectDevice());
        QTRY_COMPARE(client->state(), QModbusDevice::ConnectedState);
    }
    // (A full write leaves every register but the PWM values as they were.)
    ModuleTables back = packed;
    if (writeChanged && lostAt >= 0) {
        QVector<quint16> pwm = back.pwmDOTable();
        pwm[lostAt - 1300] = seq->baselineTables().pwmDOTable().value(lostAt - 1300);
        back.setPwmDOTable(pwm);
    }
    QSignalSpy again(seq.get(), &Sequencer::writeFinished);
    QVERIFY(seq->writeChanged(back));
    QVERIFY(again.wait(5000));
    QVERIFY(
        SimLink::sameConfiguration(link.server.module(moduleAddress)->savedConfiguration(), back));
}

void TestFaultMatrix::cliFirstReadDropped_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("addresses");
    for (const char* command : {"scan", "read", "diff", "write"})
        QTest::newRow(command) << command << QString::number(moduleAddress);
    for (const char* command : {"read", "diff", "write"})
        QTest::addRow("%s, two modules", command)
            << command << QStringLiteral("%1,%2").arg(moduleAddress).arg(moduleAddress + 1);
}

void TestFaultMatrix::cliFirstReadDropped()
{
    QFETCH(QString, command);
    QFETCH(QString, addresses);
    SimServer server;
    server.setTickInterval(0);
    server.addModule(moduleAddress, boards);
    server.addModule(moduleAddress + 1, boards);
    QVERIFY(server.listenTcp(0));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("module.lrcf"));
    const ModuleTables image = server.module(moduleAddress)->configuration();
    Module module(image.moduleTable().value(ModuleTables::WordType), nullptr);
    module.readFromTables(image);
    QVERIFY(JsonFile::write(module.toJson(), file));

    // The first read of the module block reaches the module, and the link goes with no answer.
    connect(&server, &SimServer::requestServed, this, [&] {
        const SimServer::LogEntry e = server.log().last();
        if (e.address == 2000 && e.count == ModuleTables::ModuleBlockSize)
            server.close();
    });
    QStringList arguments = {"lurs-cli", command};
    if (command == QLatin1String("diff") || command == QLatin1String("write"))
        arguments << file;
    if (command == QLatin1String("read"))
        arguments << "-o" << (addresses.contains(',') ? dir.path() : dir.filePath("read.lrcf"));
    if (command == QLatin1String("scan"))
        arguments << "--from" << addresses << "--to" << addresses;
    else
        arguments << "--address" << addresses;
    arguments << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(server.tcpPort()) << "--timeout"
              << QString::number(tcpTimeoutMs) << "--retries"
              << "1";
    CliOptions options;
    QCOMPARE(options.parse(arguments), CliOptions::Run);
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    CliRunner runner(options, &outStream, &errStream);
    QSignalSpy done(&runner, &CliRunner::done);

    // Connecting, then at most one watchdog (two tries and a second) for each module.
    const int modules = addresses.count(',') + 1;
    const int bound = 1000 + modules * (2 * tcpTimeoutMs + 1000);
    QElapsedTimer clock;
    clock.start();
    runner.start();
    const bool ended = done.wait(bound + 1000);
    const qint64 elapsed = clock.elapsed();
    qInfo().noquote() << command << addresses << "->" << (ended ? done.first().at(0).toInt() : -1)
                      << "in" << elapsed << "ms;" << err.trimmed();
    QVERIFY2(ended, qPrintable(QStringLiteral("no end after %1 ms").arg(elapsed)));
    QVERIFY2(elapsed < bound,
             qPrintable(QStringLiteral("%1 ms, bound %2").arg(elapsed).arg(bound)));
    QCOMPARE(done.first().at(0).toInt(), int(CliOptions::ExitExchange));
    QVERIFY2(err.contains(QStringLiteral("Соединение закрыто: чтение по адресу %1 не выполнено "
                                         "(блок параметров модуля, регистры 2000–2022)")
                              .arg(moduleAddress)),
             qPrintable(err));
    QVERIFY2(!out.contains(QStringLiteral("Адрес %1:").arg(moduleAddress)), qPrintable(out));
    QVERIFY(!QFile::exists(dir.filePath("read.lrcf")));
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
