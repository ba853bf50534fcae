/*
 * Checks ModuleSearch, the scan of a range of Modbus addresses, against a simulated server reached
 * over a pseudo-terminal (RTU) or a loopback TCP port. Each test fills a Link with simulated
 * modules and faults, hands its client to a ModuleSearch, and lets Events turn every signal into a
 * short line. The lines are then compared with the expected sequence: one report and one progress
 * step per address in ascending order, then a single end. Other cases cover refusals to start, the
 * pause before each probe, a search ended early, the longer version read, stalled and dropped
 * links, and the keep-alive poll. The server's log, through blockReads, shows which addresses
 * actually received a read of a given number of words.
 */
#include "exchange/modulesearch.h"
#include "exchange/requestqueue.h"
#include "model/enums.h"
#include "support/simlink.h"

#include <QElapsedTimer>
#include <QModbusTcpClient>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The simulator behind a pseudo-terminal pair or a loopback port, and a client of ours with a
// short time-out and no retry, so that silent addresses cost little.
class Link : public SimLink
{
public:
    // Chooses the simulator's transport: TCP when tcp is set, RTU otherwise.
    explicit Link(bool tcp) : SimLink(tcp ? Tcp : Rtu) {}
    bool open() { return SimLink::open({100, 0}); }
};

// Everything the search reports, in order, as short lines; texts and blocks kept aside.
class Events : public QObject
{
public:
    // Each search signal is connected to a lambda that appends one line through add. Failure
    // signals also hand add their text, so texts gathers the failure messages in the order they
    // arrived.
    explicit Events(ModuleSearch* search)
    {
        connect(search, &ModuleSearch::moduleFound, this,
                [this](int index, const QVector<quint16>& block) {
                    // The line names the address held in the returned block at WordAddress, not
                    // the address that was probed; answeredAddress relies on this to see 5
                    // reported for a probe of 2.
                    add(QStringLiteral("found %1").arg(block.value(ModuleTables::WordAddress)));
                    indices << index;
                    blocks << block;
                });
        connect(search, &ModuleSearch::probeFailed, this, [this](int address, const QString& t) {
            add(QStringLiteral("failed %1").arg(address), t);
        });
        connect(search, &ModuleSearch::progress, this, [this](int done, int total) {
            add(QStringLiteral("progress %1/%2").arg(done).arg(total));
        });
        connect(search, &ModuleSearch::finished, this, [this](bool found) {
            add(found ? QStringLiteral("finished found") : QStringLiteral("finished empty"));
        });
        connect(search, &ModuleSearch::requestFailed, this,
                [this](const QString& t) { add(QStringLiteral("requestFailed"), t); });
        connect(search, &ModuleSearch::connectionClosed, this,
                [this](const QString& t) { add(QStringLiteral("connectionClosed"), t); });
        connect(search, &ModuleSearch::versionRead, this,
                [this](int index, const QVector<quint16>& block) {
                    add(QStringLiteral("version %1").arg(index));
                    // Version blocks go into the same list as found blocks, so a test reads the
                    // block of the latest version read with blocks.last().
                    blocks << block;
                });
        connect(search, &ModuleSearch::versionFailed, this, [this](int address, const QString& t) {
            add(QStringLiteral("versionFailed %1").arg(address), t);
        });
    }

    // A search ends with a "finished" line and a version read with "version" or "versionFailed",
    // which also starts with "version", so one check serves both kinds of wait.
    bool ended() const
    {
        return !lines.isEmpty() && (lines.last().startsWith(QLatin1String("finished")) ||
                                    lines.last().startsWith(QLatin1String("version")));
    }

    QStringList lines;
    QStringList texts;
    QList<int> indices;
    QVector<QVector<quint16>> blocks;
    // One-shot hook, run from inside the first "found" report while the search is still emitting,
    // so a test can act in the middle of a search.
    std::function<void()> onFirstFound;

private:
    // A null text (the default) adds nothing to texts; an empty but non-null text would still be
    // stored.
    void add(const QString& line, const QString& text = QString())
    {
        lines << line;
        if (!text.isNull())
            texts << text;
        if (line.startsWith(QLatin1String("found")) && onFirstFound) {
            // The hook is copied and cleared before it runs, so if act causes another "found"
            // report through a nested emission, the hook does not run a second time.
            const auto act = onFirstFound;
            onFirstFound = nullptr;
            act();
        }
    }
};

} // namespace

// Each private slot is a Qt Test function; a slot with a _data companion runs once per row that
// the companion adds.
class TestModuleSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void search_data();
    void search();
    void probesArePaced();
    void refusesToStart_data();
    void refusesToStart();
    void notSent();
    void endedEarly_data();
    void endedEarly();
    void versionRead_data();
    void versionRead();
    void versionReadEndsSearch();
    void stall_data();
    void stall();
    void linkDropped_data();
    void linkDropped();
    void answeredAddress_data();
    void answeredAddress();
    void keepAlive();
};

void TestModuleSearch::initTestCase()
{
    // Runs once, before any test function, so every later queued signal or spy can carry the types
    // it registers.
    registerMetaTypes();
}

void TestModuleSearch::search_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failText"); // a pattern every failure text matches

    // The text a timed-out probe gives, with the timeout, attempt count and address left open as
    // \d+, so one pattern serves every silent address of a row.
    const QString timeout =
        QStringLiteral("\\(code: 0x5\\)\\. Модуль по адресу \\d+ не ответил за \\d+ мс, попыток: "
                       "\\d+\\. Проверьте адрес модуля, .+\\.$");
    // Modules at 2 and 3 in the range 1..4: addresses 1 and 4 have no module and must fail with
    // the timeout text.
    QTest::newRow("rtu range with gaps")
        << false << 1 << 4 << QList<int>{2, 3} << QString() << timeout;
    // The server answers register 2000 with Modbus exception 2, so the single module is reported
    // as a failure, not as found.
    QTest::newRow("rtu exception reply")
        << false << 1 << 1 << QList<int>{1} << "exception"
        << "\\(Mobus exception: 0x2\\)\\. Модуль по адресу 1 отклонил запрос: исключение Modbus 2 "
           "\\(недопустимый адрес данных\\): .+$";
    // The server returns 22 registers where the probe asks for 23; each of the two modules is then
    // a failure, with a text that begins with the incomplete-reply prefix.
    QTest::newRow("rtu short blocks") << false << 2 << 3 << QList<int>{2, 3} << "short"
                                      << ": 22 из 23 регистров$";
    // Only address 5 is probed, so the modules at 4 and 6 must receive no read at all.
    QTest::newRow("rtu one address, found")
        << false << 5 << 5 << QList<int>{4, 5, 6} << QString() << timeout;
    QTest::newRow("tcp module at 1") << true << 1 << 1 << QList<int>{1} << QString() << timeout;
    // The module exists but stays silent over TCP, so it fails with the timeout text, and the
    // server log shows no read served for it.
    QTest::newRow("tcp silent module") << true << 1 << 1 << QList<int>{1} << "silent" << timeout;
}

void TestModuleSearch::search()
{
    QFETCH(bool, tcp);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QList<int>, modules);
    QFETCH(QString, fault);
    QFETCH(QString, failText);

    Link link(tcp);
    // Each module gets three slot entries with an empty middle slot; the AI board gives the four
    // analog inputs checked through countAI below.
    for (int address : modules)
        link.server.addModule(address, {SubmoduleAI, 0, SubmoduleDO4}, 22);
    // The exception and the short reply are set for register 2000 as a whole, so they affect every
    // module that is probed.
    if (fault == QLatin1String("exception"))
        link.server.setException(2000, 2);
    else if (fault == QLatin1String("short"))
        link.server.setShortReply(2000, 22);
    else if (fault == QLatin1String("silent"))
        link.server.setSilent(modules.first(), true);
    QVERIFY(link.open());

    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    QVERIFY(search.start(first, last));
    QVERIFY(search.isRunning());
    // Reports must be queued, not emitted from inside start(); a report emitted there would reach
    // a caller before start() even returned.
    QVERIFY(events.lines.isEmpty()); // nothing from inside start()
    // Silent addresses each cost a full timeout, so the wait is generous for ranges with gaps.
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 5000);

    // One report per address in ascending order, each followed by the progress, then the end.
    const int total = last - first + 1;
    // Built the way the search must report. For example, range 1..4 with modules {2, 3} and no
    // fault gives: failed 1, progress 1/4, found 2, progress 2/4, found 3, progress 3/4, failed 4,
    // progress 4/4, finished found.
    QStringList expected;
    QList<int> found;
    for (int address = first; address <= last; ++address) {
        // With any fault set, no address counts as found, because every fault row damages every
        // reply or silences the only module.
        const bool answers = fault.isEmpty() && modules.contains(address);
        if (answers)
            found << address;
        expected << QStringLiteral("%1 %2").arg(answers ? "found" : "failed").arg(address)
                 << QStringLiteral("progress %1/%2").arg(address - first + 1).arg(total);
    }
    expected << (found.isEmpty() ? "finished empty" : "finished found");
    // Waits a little longer so that any report arriving after the end would show up in the
    // comparison.
    QTest::qWait(50); // nothing may follow the end
    QCOMPARE(events.lines, expected);
    QVERIFY(!search.isRunning());

    QCOMPARE(search.modules().size(), found.size());
    for (int i = 0; i < found.size(); ++i) {
        QCOMPARE(events.indices.value(i), i);
        // The probe reads the first 23 words of the module's block (registers 2000–2022), so only
        // that slice is expected in the report and in the stored table.
        const QVector<quint16> block = link.server.module(found[i])->moduleBlock().mid(0, 23);
        QCOMPARE(events.blocks.value(i), block);
        QCOMPARE(search.modules().at(i).moduleTable(), block);
        QCOMPARE(search.modules().at(i).countAI(), 4);
    }
    // Every failure text must match the row's pattern, and begin with the incomplete-reply prefix
    // when the reply was short, otherwise with the request-error prefix.
    for (const QString& text : qAsConst(events.texts)) {
        QVERIFY2(QRegularExpression(failText).match(text).hasMatch(), qPrintable(text));
        QVERIFY2(text.startsWith(fault == QLatin1String("short")
                                     ? QStringLiteral("Неполный ответ модуля по адресу ")
                                     : QStringLiteral("Ошибка запроса по адресу ")),
                 qPrintable(text));
    }
    // Failures name their own address and the block.
    for (int i = 0, t = 0; i < events.lines.size(); ++i) {
        // t walks texts in step with the "failed" lines; in these rows only failures carry a text,
        // so the nth failure owns the nth text.
        if (events.lines[i].startsWith(QLatin1String("failed"))) {
            const QString text = events.texts.value(t++);
            QVERIFY2(text.contains(QStringLiteral("по адресу %1 (блок параметров модуля, регистры "
                                                  "2000–2022): ")
                                       .arg(events.lines[i].section(' ', 1))),
                     qPrintable(text));
        }
    }

    // A read is logged for an address only when a module there served it: empty addresses and the
    // silent module are left out.
    QList<int> answered;
    for (int address = first; address <= last; ++address) {
        if (modules.contains(address) && fault != QLatin1String("silent"))
            answered << address;
    }
    // Each answered address is read with exactly one 23-word request, in ascending order; no
    // retries appear because the link is opened without retry.
    QCOMPARE(link.blockReads(23), answered);
}

void TestModuleSearch::probesArePaced()
{
    // Six answering modules, so the six "found" times give one first delay and five gaps to
    // measure.
    Link link(false);
    for (int address = 1; address <= 6; ++address)
        link.server.addModule(address, {SubmoduleDI});
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    QElapsedTimer clock;
    QVector<qint64> at;
    // nsecsElapsed gives the finest reading the clock has, so a gap just under the pause cannot be
    // rounded up to pass.
    connect(&search, &ModuleSearch::moduleFound, this, [&] { at << clock.nsecsElapsed(); });
    QSignalSpy finished(&search, &ModuleSearch::finished);
    clock.start();
    QVERIFY(search.start(1, 6));
    QVERIFY(finished.wait(3000));
    QCOMPARE(at.size(), 6);
    // A transaction on a pseudo-terminal takes about 2 ms: the rest is the pause before a probe.
    const qint64 pauseNs = qint64(ModuleSearch::ProbePauseMs) * 1000000;
    // The pause also comes before the first probe, so even the first module is found no earlier
    // than one pause after start().
    QVERIFY2(at[0] >= pauseNs, qPrintable(QString::number(at[0])));
    for (int i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= pauseNs, qPrintable(QString::number(at[i] - at[i - 1])));
}

void TestModuleSearch::refusesToStart_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // start() requires a client and a range within 1..247 with first not after last; each row
    // breaks exactly one of these.
    QTest::newRow("no client") << false << 1 << 1;
    QTest::newRow("reversed") << true << 5 << 3;
    QTest::newRow("address 0") << true << 0 << 3;
    QTest::newRow("past 247") << true << 240 << 248;
}

void TestModuleSearch::refusesToStart()
{
    QFETCH(bool, withClient);
    QFETCH(int, first);
    QFETCH(int, last);
    Link link(false);
    for (int address = 1; address <= 5; ++address)
        link.server.addModule(address, {SubmoduleAI});
    QVERIFY(link.open());
    ModuleSearch search;
    if (withClient)
        search.setClient(link.client());
    Events events(&search);
    // A refused start returns false, so callers can tell it from a search that started and found
    // nothing.
    QVERIFY(!search.start(first, last));
    QVERIFY(!search.isRunning());
    QTest::qWait(100);
    QCOMPARE(events.lines, QStringList());
    // An empty server log shows that not a single request was sent before the refusal.
    QVERIFY(link.server.log().isEmpty());
}

void TestModuleSearch::notSent()
{
    // A client that was never connected makes every send fail at once, which exercises the path
    // where no reply ever exists.
    QModbusTcpClient never; // never connected: the client gives no reply objects
    ModuleSearch search;
    search.setClient(&never);
    Events events(&search);
    QVERIFY(search.start(1, 2));
    QTRY_VERIFY(events.ended());
    // A request that could not be sent is reported as requestFailed instead of "failed N", but
    // progress still advances, so the search runs through both addresses and ends empty.
    QCOMPARE(events.lines, (QStringList{"requestFailed", "progress 1/2", "requestFailed",
                                        "progress 2/2", "finished empty"}));
    for (const QString& text : qAsConst(events.texts))
        QVERIFY2(text.startsWith(QStringLiteral("Read error: ")) &&
                     text.contains(QStringLiteral("блок параметров модуля, регистры 2000–2022). "
                                                  "Нет подключения к модулю: запрос не "
                                                  "отправлен.")),
                 qPrintable(text));
}

void TestModuleSearch::endedEarly_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");
    // Stop, clear and dropping the client end the search in silence: no progress for address 1 and
    // no "finished" line after the first report.
    QTest::newRow("stop") << "stop" << QStringList{"found 1"};
    QTest::newRow("clear") << "clear" << QStringList{"found 1"};
    QTest::newRow("other client") << "setClient" << QStringList{"found 1"};
    // The aborted reply must not count, but the end is reported.
    QTest::newRow("disconnect alone")
        << "disconnect" << QStringList{"found 1", "connectionClosed", "finished found"};
}

void TestModuleSearch::endedEarly()
{
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    Link link(false);
    for (int address = 1; address <= 8; ++address)
        link.server.addModule(address, {SubmoduleAI});
    // Each reply is held back 40 ms, so the probe of address 2 is still in flight, or next to go,
    // when the hook acts.
    link.server.setReplyDelay(40);
    QVERIFY(link.open());
    // A timeout well above the 40 ms delay, so slow replies do not turn into failures.
    link.client()->setTimeout(1000);

    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    // Act as the first module is reported: the probe of address 2 is then under way, or next.
    events.onFirstFound = [&] {
        if (how == QLatin1String("stop"))
            search.stop();
        else if (how == QLatin1String("clear"))
            search.clear();
        else if (how == QLatin1String("setClient"))
            search.setClient(nullptr);
        else
            link.client()->disconnectDevice();
    };
    QVERIFY(search.start(1, 8));
    QTRY_VERIFY_WITH_TIMEOUT(!events.lines.isEmpty(), 3000);
    // At 40 ms per reply plus the probe pause, a search still running would report more addresses
    // within 300 ms.
    QTest::qWait(300); // several probe cycles: a search still running would have gone on
    QCOMPARE(events.lines, expected);
    if (how == QLatin1String("disconnect"))
        QCOMPARE(events.texts.last(), QStringLiteral("Соединение закрыто: чтение по адресу 1 "
                                                     "не выполнено (блок параметров модуля, "
                                                     "регистры 2000–2022)"));
    QVERIFY(!search.isRunning());
    // At most address 1 and address 2 (possibly already sent) were read; a third read would mean
    // the search went on.
    QVERIFY2(link.blockReads(23).size() <= 2,
             qPrintable(QString::number(link.blockReads(23).size())));
    // clear() also drops the module already found; the other ways keep it.
    QCOMPARE(search.modules().size(), how == QLatin1String("clear") ? 0 : 1);

    // A new search starts afresh.
    if (how == QLatin1String("disconnect"))
        QVERIFY(link.client()->connectDevice());
    if (how == QLatin1String("setClient"))
        search.setClient(link.client());
    QTRY_COMPARE(link.client()->state(), QModbusDevice::ConnectedState);
    events.lines.clear();
    // The new search has to report completely again, and its two modules replace the earlier list
    // instead of adding to it.
    QVERIFY(search.start(3, 4));
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    QCOMPARE(events.lines,
             (QStringList{"found 3", "progress 1/2", "found 4", "progress 2/2", "finished found"}));
    QCOMPARE(search.modules().size(), 2);
}

void TestModuleSearch::versionRead_data()
{
    QTest::addColumn<bool>("jumper");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failText"); // empty: the read succeeds
    QTest::newRow("no jumper") << false << QString() << QString();
    QTest::newRow("jumper fitted") << true << QString() << QString();
    // The server cuts the 25-word version read to 23 words; the read fails and names the block as
    // registers 2000–2024.
    QTest::newRow("short block") << true << "short"
                                 << "Модуль по адресу 3 вернул 23 из 25 регистров (блок "
                                    "параметров модуля, регистры 2000–2024): состояние "
                                    "перемычки XS4 неизвестно, конфигурирование отменено";
    // The exception is set for register 2024, which only the 25-word read covers, so the earlier
    // 23-word probes are unaffected.
    QTest::newRow("exception") << false << "exception"
                               << "(Mobus exception: 0x2). Модуль по адресу 3 отклонил запрос: "
                                  "исключение Modbus 2 (недопустимый адрес данных): у модуля нет "
                                  "этих регистров.";
}

void TestModuleSearch::versionRead()
{
    QFETCH(bool, jumper);
    QFETCH(QString, fault);
    QFETCH(QString, failText);

    Link link(false);
    link.server.addModule(2, {SubmoduleAI});
    // The module at 3 becomes index 1 of the search results, after the module at 2.
    link.server.addModule(3, {SubmoduleDI, SubmoduleDO6})->setJumper(jumper);
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    QVERIFY(search.start(2, 3));
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    const QVector<quint16> probed = search.modules().at(1).moduleTable();
    // Faults are set only after the search, so both probes have already succeeded.
    if (fault == QLatin1String("short"))
        link.server.setShortReply(2000, 23);
    else if (fault == QLatin1String("exception"))
        link.server.setException(2024, 2); // only the longer read covers word 24

    // Only indices 0 and 1 exist, so 2 and -1 are refused at once, with no request and no report.
    QVERIFY(!search.readVersion(2));
    QVERIFY(!search.readVersion(-1));
    events.lines.clear();
    // Reads 25 words from the address of module index 1, that is from 3.
    QVERIFY(search.readVersion(1));
    QVERIFY(search.isVersionPending());
    QTRY_VERIFY_WITH_TIMEOUT(!events.lines.isEmpty(), 3000);
    QTest::qWait(50);
    QVERIFY(!search.isVersionPending());
    // A single 25-word read was sent, to address 3 only; the module at 2 was not touched.
    QCOMPARE(link.blockReads(25), QList<int>{3});
    QCOMPARE(search.modules().size(), 2);
    // The other module keeps its 23-word probe table.
    QCOMPARE(search.modules().at(0).moduleTable().size(), 23);
    // On success the full 25-word block replaces the stored table, and the jumper word and the DO6
    // board's six outputs are read from it.
    if (failText.isEmpty()) {
        QCOMPARE(events.lines, QStringList{"version 1"});
        const QVector<quint16> block = events.blocks.last();
        QCOMPARE(block, link.server.module(3)->moduleBlock());
        QCOMPARE(int(block.value(ModuleTables::WordJumper)), jumper ? 1 : 0);
        QCOMPARE(search.modules().at(1).moduleTable(), block);
        QCOMPARE(search.modules().at(1).countDO(), 6);
    } else {
        // A failed read names the address, not the index, and leaves the probed table as it was.
        QCOMPARE(events.lines, QStringList{"versionFailed 3"});
        QVERIFY2(events.texts.last().contains(failText), qPrintable(events.texts.last()));
        QCOMPARE(search.modules().at(1).moduleTable(), probed);
    }
}

void TestModuleSearch::versionReadEndsSearch()
{
    Link link(false);
    for (int address = 1; address <= 8; ++address)
        link.server.addModule(address, {SubmoduleAI});
    link.server.setReplyDelay(40);
    QVERIFY(link.open());
    link.client()->setTimeout(1000);
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    // Starting a version read from inside the first report ends the search: no progress, no
    // "finished", and no further probes.
    events.onFirstFound = [&] { QVERIFY(search.readVersion(0)); };
    QVERIFY(search.start(1, 8));
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    QTest::qWait(200);
    QCOMPARE(events.lines, (QStringList{"found 1", "version 0"}));
    QVERIFY(!search.isRunning());
    // A second probe may already have been sent when the version read starts; the single 25-word
    // read goes to the module at 1.
    QVERIFY(link.blockReads(23).size() <= 2);
    QCOMPARE(link.blockReads(25), QList<int>{1});
}

void TestModuleSearch::stall_data()
{
    QTest::addColumn<bool>("versionRead");
    QTest::newRow("probe") << false;
    QTest::newRow("version read") << true;
}

void TestModuleSearch::stall()
{
    QFETCH(bool, versionRead);
    // Over TCP a reply cut after its header never finishes: only the watchdog ends the wait.
    Link link(true);
    link.server.addModule(1, {SubmoduleAI});
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    QStringList expected;
    if (versionRead) {
        QVERIFY(search.start(1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
        events.lines.clear();
        // Set after the search, so only the version read meets the truncated reply while the probe
        // was answered in full.
        link.server.setTruncatedReply(2000);
        QVERIFY(search.readVersion(0));
        // The watchdog first reports a failed request, then the version read itself fails.
        expected = QStringList{"requestFailed", "versionFailed 1"};
    } else {
        // Set before the search, so the only probe gets a header with no body and can end only
        // through the watchdog.
        link.server.setTruncatedReply(2000);
        QVERIFY(search.start(1, 1));
        expected = QStringList{"requestFailed", "finished empty"};
    }
    // Allows time for the watchdog to expire before the two lines arrive.
    QTRY_COMPARE_WITH_TIMEOUT(events.lines.size(), 2, 4000);
    QCOMPARE(events.lines, expected);
    // The watchdog's text is the same as a timeout's: the module at address 1 did not answer.
    QVERIFY(events.texts.first().startsWith(QStringLiteral("Модуль по адресу 1 не ответил")));
    QVERIFY(!search.isRunning());
    QVERIFY(!search.isVersionPending());
}

void TestModuleSearch::linkDropped_data()
{
    QTest::addColumn<int>("last");     // the search probes 1..last
    QTest::addColumn<int>("dropAt");   // the server closes the link on this address's read
    QTest::addColumn<bool>("version"); // of the longer block, after the search
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("text");
    QTest::newRow("probe") << 1 << 1 << false << QStringList{"connectionClosed", "finished empty"}
                           << "Соединение закрыто: чтение по адресу 1 не выполнено (блок "
                              "параметров модуля, регистры 2000–2022)";
    QTest::newRow("second probe")
        << 3 << 2 << false
        << QStringList{"found 1", "progress 1/3", "connectionClosed", "finished found"}
        << "Соединение закрыто: чтение по адресу 2 не выполнено (блок параметров модуля, "
           "регистры 2000–2022)";
    QTest::newRow("version read") << 1 << 1 << true
                                  << QStringList{"connectionClosed", "versionFailed 1"}
                                  << "Соединение закрыто: чтение по адресу 1 не выполнено (блок "
                                     "параметров модуля, регистры 2000–2024)";
}

void TestModuleSearch::linkDropped()
{
    QFETCH(int, last);
    QFETCH(int, dropAt);
    QFETCH(bool, version);
    QFETCH(QStringList, expected);
    QFETCH(QString, text);
    Link link(true);
    link.server.addModule(1, {SubmoduleAI});
    link.server.addModule(2, {SubmoduleAI});
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    if (version) {
        QVERIFY(search.start(1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
        events.lines.clear();
    }
    // The request reaches the module, and the link goes with no answer.
    const int words = version ? ModuleSearch::VersionWords : ModuleSearch::ProbeWords;
    // Closes the server right after it served the matching read, so the request reaches the module
    // while the client never gets the reply.
    connect(&link.server, &SimServer::requestServed, this, [&] {
        const SimServer::LogEntry e = link.server.log().last();
        if (e.serverAddress == dropAt && e.address == 2000 && e.count == words)
            link.server.close();
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(version ? search.readVersion(0) : search.start(1, last));
    // Nothing is left running to end it later: the report comes with the close.
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    // The report must arrive sooner than the watchdog limit for this client; a default
    // RequestQueue is built only to ask for that limit.
    QVERIFY2(clock.elapsed() < RequestQueue().watchdogFor(link.client()),
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(events.lines, expected);
    QCOMPARE(events.texts.last(), text);
    QVERIFY(!search.isRunning());
    QVERIFY(!search.isVersionPending());
}

void TestModuleSearch::answeredAddress_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("rtu") << false;
    QTest::newRow("tcp") << true;
}

void TestModuleSearch::answeredAddress()
{
    QFETCH(bool, tcp);
    // Module 2 holds a new address, 5, not yet in force; another module answers at 5.
    Link link(tcp);
    // Holding register 2005 lies inside the probed block, so the block from address 2 reports 5 in
    // its address word.
    link.server.addModule(2, {SubmoduleAI}, 22)->setHolding(2005, 5);
    link.server.addModule(5, {SubmoduleDO4}, 22);
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    QVERIFY(search.start(2, 2));
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    QCOMPARE(events.lines, (QStringList{"found 5", "progress 1/1", "finished found"}));
    // serverAddress gives the address actually probed for a result index, and 0 for an index with
    // no result.
    QCOMPARE(search.serverAddress(0), 2);
    QCOMPARE(search.serverAddress(1), 0);
    // The note appears only when the probed address differs from the one in the block; with both
    // equal to 5 the note is empty.
    QCOMPARE(ModuleSearch::addressNote(2, search.modules().at(0).moduleTable()),
             QStringLiteral("модуль отвечает по адресу 2, в его настройках адрес 5: он вступит в "
                            "силу после перезапуска"));
    QCOMPARE(ModuleSearch::addressNote(5, search.modules().at(0).moduleTable()), QString());

    // The longer block comes from the module that answered, not from the one at 5.
    events.lines.clear();
    // The version read goes to the address that answered the probe, 2, not to the module that
    // really sits at 5.
    QVERIFY(search.readVersion(0));
    QTRY_VERIFY_WITH_TIMEOUT(events.ended(), 3000);
    QCOMPARE(events.lines.last(), QStringLiteral("version 0"));
    QCOMPARE(link.blockReads(25), QList<int>{2});
    QCOMPARE(search.modules().at(0).countAI(), 4);
}

void TestModuleSearch::keepAlive()
{
    Link link(true);
    link.server.addModule(1, {SubmoduleAI});
    // The module rejects the poll with an exception, and that must not show up as any report.
    link.server.setException(2000, 2); // its errors are nobody's business
    QVERIFY(link.open());
    ModuleSearch search;
    search.setClient(link.client());
    Events events(&search);
    QElapsedTimer clock;
    QVector<qint64> servedAt;
    connect(&link.server, &SimServer::requestServed, this, [&] { servedAt << clock.elapsed(); });
    clock.start();
    // Polls address 1 with one-word reads at about one-second intervals, with no search running.
    search.startKeepAlive(1);
    QVERIFY(search.isKeepAliveActive());
    // Two polls need a little over two periods, so 2600 ms leaves room for slack.
    QTRY_COMPARE_WITH_TIMEOUT(servedAt.size(), 2, 2600);
    QCOMPARE(link.blockReads(1), (QList<int>{1, 1}));
    // The first poll comes one period after the start, not at once, and the next one period later.
    QVERIFY2(servedAt[0] >= 900 && servedAt[1] - servedAt[0] >= 900,
             qPrintable(QStringLiteral("%1 %2").arg(servedAt[0]).arg(servedAt[1])));
    search.stopKeepAlive();
    // Longer than one period, so a poll still scheduled after stopKeepAlive would have been
    // served.
    QTest::qWait(1200);
    QCOMPARE(servedAt.size(), 2);
    QCOMPARE(events.lines, QStringList());
}

QTEST_GUILESS_MAIN(TestModuleSearch)
#include "tst_modulesearch.moc"
