/*
 * Tests the Sequencer against a simulated Modbus module reached over TCP or RTU. A SimLink starts
 * the module and client, and a Sequencer is built from its client, flags, server address and found
 * tables. Each test starts a read, write or reset and waits for the ended signal. It then checks
 * three things: the request log (function code, register and either a count after "+" or a hex
 * value after "=", with "!N" marking an exception), what the simulated module holds, and the text
 * of any failed signal. Faults such as exceptions, late or cut replies, silence and restarts are
 * armed on the server before the sequence starts.
 */
#include "exchange/sequencer.h"
#include "support/simlink.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Lets SimLink::Transport be stored as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(SimLink::Transport)

namespace {

// Collects every outcome signal of one Sequencer, so a test can check counts and arguments after
// ended fires. The spies must exist before the sequence starts, or early emissions are lost.
struct Run
{
    // Each spy is attached here; a Run therefore only sees signals emitted after it was built.
    explicit Run(Sequencer* s)
        : failed(s, &Sequencer::failed), ended(s, &Sequencer::ended),
          readFinished(s, &Sequencer::readFinished), writeFinished(s, &Sequencer::writeFinished),
          messages(s, &Sequencer::message)
    {
    }
    // Arguments read by the helpers below: 0 the failure text, 1 whether it counts as a warning, 2
    // the detail text.
    QSignalSpy failed;
    // Argument 0 is the operation that ended and argument 1 whether it succeeded.
    QSignalSpy ended;
    QSignalSpy readFinished;
    QSignalSpy writeFinished;
    QSignalSpy messages;

    // Looks only at the last failure, so a test that ran several sequences on one Run sees the
    // latest one; with no failure it gives an empty string.
    QString failText() const
    {
        return failed.isEmpty() ? QString() : failed.last().at(0).toString();
    }
    // False both when nothing failed and when the last failure was not flagged as a warning.
    bool warned() const { return !failed.isEmpty() && failed.last().at(1).toBool(); }
    QString detail() const { return failed.isEmpty() ? QString() : failed.last().at(2).toString(); }
};

// Reads done against a connected link; the sequencer then knows what the module holds.
std::unique_ptr<Sequencer> readSequencer(SimLink& link)
{
    // Built from the same link data as every other test, so a later write compares against tables
    // the sequencer has actually read.
    auto seq = std::make_unique<Sequencer>(link.client(), link.connectionFlags(),
                                           link.serverAddress(), link.foundTables());
    QSignalSpy done(seq.get(), &Sequencer::ended);
    // Any of three outcomes yields nullptr, and callers QVERIFY on it: the read is refused, ended
    // does not arrive in 5 s, or it ends unsuccessfully.
    if (!seq->readAll() || !done.wait(5000) || !done.last().at(1).toBool())
        return nullptr;
    // Drops the read traffic, so a later requests() comparison lists only what the test's own
    // operation sent.
    link.server.clearLog();
    return seq;
}

// Shared data function: runs the test once per transport, under the row names "tcp" and "rtu".
void addTransports()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::newRow("tcp") << SimLink::Tcp;
    QTest::newRow("rtu") << SimLink::Rtu;
}

// Works on its own copy and returns it, so a call can be nested inside a setter; the index must
// lie inside the vector.
QVector<quint16> with(QVector<quint16> words, int index, quint16 value)
{
    words[index] = value;
    return words;
}

// A module on loopback TCP with a short time-out, so that a lost reply costs 300 ms.
bool startQuick(SimLink& link)
{
    SimLink::Options options;
    options.timeoutMs = 150;
    // With one retry, each lost reply costs two tries of 150 ms, the 300 ms the comment above
    // speaks of.
    options.retries = 1;
    return link.server.addModule(1, SimLink::sixBoards) && link.open(options);
}

// The tables of PWM values 11, 12 and 13 for the first three outputs.
ModuleTables withPwm(ModuleTables tables)
{
    // All three values differ from the simulated module's initial zeros, so a changed-only write
    // must send registers 1300, 1301 and 1302, as "6:1300=B", "6:1301=C" and "6:1302=D".
    QVector<quint16> pwm = tables.pwmDOTable();
    pwm[0] = 11;
    pwm[1] = 12;
    pwm[2] = 13;
    tables.setPwmDOTable(pwm);
    return tables;
}

// Expected tail of a failure text whenever the closing write of 0 to register 2023 could not be
// confirmed; the tests compare failText against it.
const QString flagNote = QStringLiteral(
    "Флаг записи EEPROM (регистр 2023) может остаться включенным: всё, что теперь запишут в "
    "модуль, в том числе при калибровке, будет сохранено в EEPROM. Выключите флаг (0 в регистр "
    "2023) или перезапустите модуль.");

} // namespace

// Each slot with a matching _data slot is run once per data row; slots without one run once over
// TCP.
class TestSequencer : public QObject
{
    Q_OBJECT

private slots:
    void readAll_data() { addTransports(); }
    void readAll();
    void readFaults_data();
    void readFaults();
    void changedOnlyWrite_data();
    void changedOnlyWrite();
    void nothingChangedSendsNothing();
    void fullWrite_data() { addTransports(); }
    void fullWrite();
    void reconnectAfterWrite_data();
    void reconnectAfterWrite();
    void failedWriteKeepsWhatWasAcknowledged_data() { addTransports(); }
    void failedWriteKeepsWhatWasAcknowledged();
    void resetReadsAgain();
    void resetLeavesModuleUnknown_data();
    void resetLeavesModuleUnknown();
    void restartDuringWrite_data() { addTransports(); }
    void restartDuringWrite();
    void lostWriteReplyIsSentAgain();
    void flagOffAfterFailure_data();
    void flagOffAfterFailure();
    void abortedReplyIsNoWarning();
    void moduleStopsAnswering_data() { addTransports(); }
    void moduleStopsAnswering();
    void watchdog_data();
    void watchdog();
    void keepAliveOnlyWhenIdle();
    void destroyedMidSequence_data();
    void destroyedMidSequence();
};

// A full read must issue one request per table in a fixed order and report tables equal to the
// module image, with one message and one progress step per request.
void TestSequencer::readAll()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.start());
    // Values the factory image does not have, so a block read into the wrong table shows.
    link.module()->setHolding(1300, 7);
    // Register 1301 is pwmDOTable index 1, so the value 9 is checked below to catch a block
    // landing in the wrong table.
    link.module()->setHolding(1301, 9);
    link.module()->setHolding(300, 0x0004);
    link.module()->setHolding(1200, SignalCurrent4_20);

    Sequencer seq(link.client(), link.connectionFlags(), link.serverAddress(), link.foundTables());
    Run run(&seq);
    QSignalSpy progress(&seq, &Sequencer::progress);
    QVERIFY(seq.readAll());
    QVERIFY(seq.isBusy());
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.failed.size(), 0);
    QCOMPARE(run.readFinished.size(), 1);
    QCOMPARE(seq.operation(), Sequencer::None);

    const ModuleTables got = run.readFinished.first().at(0).value<ModuleTables>();
    const ModuleTables want = link.moduleImage();
    QCOMPARE(got.antibounceDITable(), want.antibounceDITable());
    QCOMPARE(got.flagsAITable(), want.flagsAITable());
    QCOMPARE(got.limitsAITable(), want.limitsAITable());
    QCOMPARE(got.typesValueAITable(), want.typesValueAITable());
    QCOMPARE(got.flagsAOTable(), want.flagsAOTable());
    QCOMPARE(got.limitsAOTable(), want.limitsAOTable());
    QCOMPARE(got.blockValuesDOTable(), want.blockValuesDOTable());
    QCOMPARE(got.pwmDOTable(), want.pwmDOTable());
    QCOMPARE(got.typesValueAOTable(), want.typesValueAOTable());
    QCOMPARE(got.blockValuesAOTable(), want.blockValuesAOTable());
    QCOMPARE(got.pwmDOTable().value(1), quint16(9));

    // Six boards: AI 4+2+4 (TMP4) = 10, AO 2, DI 4+6 = 10, DO 6.
    QCOMPARE(link.requests(),
             QStringList({"3:300+1", "3:400+20", "3:800+40", "3:1200+10", "3:600+4", "3:1000+8",
                          "1:1000+6", "3:1300+6", "3:1400+2", "3:1600+4"}));
    // One message per request; the first names the response type and the table of the first read.
    QCOMPARE(run.messages.size(), 10);
    QCOMPARE(run.messages.first().at(0).toString(), QStringLiteral("TypeResponse:rT300"));
    // Progress arguments are done and total: 10 of 10 after the ten reads above.
    QCOMPARE(progress.last().at(0).toInt(), 10);
    QCOMPARE(progress.last().at(1).toInt(), 10);
}

// Both fault kinds hit the third read, of registers 800–839, and both must stop the read with the
// same shaped message.
void TestSequencer::readFaults_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<QString>("fault");
    // Anchored with ^ and $, so the regular expression has to cover the whole failure text, not
    // just a part of it.
    QTest::addColumn<QString>("pattern"); // the whole failure text
    QTest::addColumn<int>("readsAnswered");

    const QString exception =
        QStringLiteral("^Ошибка запроса rT800: .+ \\(Mobus exception: 0x2\\) — пределы шкалы "
                       "аналоговых входов, регистры 800–839\\. Модуль по адресу 1 отклонил "
                       "запрос: исключение Modbus 2 \\(недопустимый адрес данных\\): .+$");
    const QString shortReply =
        QStringLiteral("^Ошибка запроса rT800: модуль вернул 5 значений вместо 40 — пределы шкалы "
                       "аналоговых входов, регистры 800–839\\. Модуль по адресу 1 прислал "
                       "ответ, который не подходит к запросу .+$");
    // Reads of 300, 400 and 800 reach the log, and the failing one is logged too; nothing after it
    // is sent.
    QTest::newRow("tcp exception") << SimLink::Tcp << "exception" << exception << 3;
    QTest::newRow("rtu exception") << SimLink::Rtu << "exception" << exception << 3;
    QTest::newRow("tcp short reply") << SimLink::Tcp << "short" << shortReply << 3;
    QTest::newRow("rtu short reply") << SimLink::Rtu << "short" << shortReply << 3;
}

void TestSequencer::readFaults()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(QString, fault);
    QFETCH(QString, pattern);
    QFETCH(int, readsAnswered);
    SimLink link(transport);
    QVERIFY(link.start());
    // "exception" makes the server answer register 800 with Modbus exception 2; any other value
    // makes it return 5 words instead of 40.
    if (fault == QLatin1String("exception"))
        link.server.setException(800, 2);
    else
        link.server.setShortReply(800, 5);

    Sequencer seq(link.client(), link.connectionFlags(), link.serverAddress(), link.foundTables());
    Run run(&seq);
    QVERIFY(seq.readAll());
    QVERIFY(run.ended.wait(5000));
    QVERIFY2(QRegularExpression(pattern).match(run.failText()).hasMatch(),
             qPrintable(run.failText()));
    QVERIFY(run.warned());
    QVERIFY(run.detail().isEmpty());
    QCOMPARE(run.readFinished.size(), 0); // no view from a partial read
    QCOMPARE(run.ended.last().at(1).toBool(), false);
    // The rest of the sequence is not sent.
    QTest::qWait(150);
    // Checked after a pause, so a request sent late after the failure would still be counted.
    QCOMPARE(link.requests().size(), readsAnswered);
    QVERIFY(!seq.isBusy());
}

// The module version decides whether register 2023 is switched on around the write, read back and
// switched off again: version 22 gets it, version 21 does not.
void TestSequencer::changedOnlyWrite_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("expected");
    // Each register write is preceded by a write of 3C71 to 2016; 55 goes out as hex 37.
    const QStringList withFlag = {"6:2023=1", "6:2016=3C71", "6:1300=37", "3:2023+1", "6:2023=0"};
    const QStringList withoutFlag = {"6:2016=3C71", "6:1300=37"};
    QTest::newRow("tcp 2.2") << SimLink::Tcp << 22 << withFlag;
    QTest::newRow("rtu 2.2") << SimLink::Rtu << 22 << withFlag;
    QTest::newRow("tcp 2.1") << SimLink::Tcp << 21 << withoutFlag;
    QTest::newRow("rtu 2.1") << SimLink::Rtu << 21 << withoutFlag;
}

// Changing one PWM value after a full read must send only that register, plus the key and, on
// version 22, the flag steps.
void TestSequencer::changedOnlyWrite()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(int, version);
    QFETCH(QStringList, expected);
    SimLink link(transport);
    QVERIFY(link.start(1, SimLink::sixBoards, version));
    auto seq = readSequencer(link);
    QVERIFY(seq);

    ModuleTables packed = seq->tables();
    // pwmDOTable index 0 is register 1300.
    packed.setPwmDOTable(with(packed.pwmDOTable(), 0, 55));
    Run run(seq.get());
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.failed.size(), 0);
    QCOMPARE(link.requests(), expected);
    QCOMPARE(link.module()->holding(1300), quint16(55));
    QCOMPARE(run.writeFinished.size(), 1);
    // The first argument of writeFinished is true here only over TCP; compare reconnectAfterWrite,
    // where it follows the reconnect column.
    QCOMPARE(run.writeFinished.first().at(0).toBool(), transport == SimLink::Tcp);
    QCOMPARE(seq->tables().pwmDOTable().value(0), quint16(55));
    // After the write, tables() holds the new value 55 while baselineTables() still holds the 0
    // that was read.
    QCOMPARE(seq->baselineTables().pwmDOTable().value(0), quint16(0));
}

// writeChanged with tables equal to what was read must refuse to start: it returns false, emits no
// started and sends nothing.
void TestSequencer::nothingChangedSendsNothing()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);
    QSignalSpy started(seq.get(), &Sequencer::started);
    // The idle pause then makes sure no request slipped out later.
    QVERIFY(!seq->writeChanged(seq->tables()));
    QVERIFY(!seq->isBusy());
    QTest::qWait(100);
    QCOMPARE(started.size(), 0);
    QVERIFY(link.server.log().isEmpty());
}

// writeAll must send every register of every table, each behind its own key write, and wrap the
// run in the EEPROM flag steps.
void TestSequencer::fullWrite()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.start());
    // 1300 is written back with the same value 3, and the check below makes sure a full write does
    // not overwrite it with anything else.
    link.module()->setHolding(1300, 3);
    auto seq = readSequencer(link);
    QVERIFY(seq);

    ModuleTables packed = seq->tables();
    packed.setBlockValuesDOTable(with(packed.blockValuesDOTable(), 1, 1));
    Run run(seq.get());
    QVERIFY(seq->writeAll(packed));
    QVERIFY(run.ended.wait(10000));
    QCOMPARE(run.failed.size(), 0);

    const ModuleTables t = seq->tables();
    // Number of value writes expected: all words of the ten tables plus the written part of the
    // module block, ModuleBlockSize less 11.
    const int n = ModuleTables::ModuleBlockSize - 11 + t.antibounceDITable().size() +
                  t.flagsAITable().size() + t.limitsAITable().size() +
                  t.typesValueAITable().size() + t.flagsAOTable().size() +
                  t.limitsAOTable().size() + t.blockValuesDOTable().size() + t.pwmDOTable().size() +
                  t.typesValueAOTable().size() + t.blockValuesAOTable().size();
    const QStringList sent = link.requests();
    // Each value takes two requests (key, value), giving 2n, plus three: flag on first, then read
    // back and flag off last.
    QCOMPARE(sent.size(), 2 * n + 3); // plus the EEPROM flag on, read back and off
    QCOMPARE(sent.first(), QStringLiteral("6:2023=1"));
    QCOMPARE(sent.mid(sent.size() - 2), QStringList({"3:2023+1", "6:2023=0"}));
    // Steps through the key and value pairs between the leading flag write and the trailing two
    // requests.
    for (int i = 1; i + 2 < sent.size(); i += 2) {
        // A value aimed at a register 20xx in the module block needs the key 3C75; every other
        // register takes 3C71.
        const bool moduleWord = sent.at(i + 1).startsWith(QLatin1String("6:20"));
        QCOMPARE(sent.at(i),
                 moduleWord ? QStringLiteral("6:2016=3C75") : QStringLiteral("6:2016=3C71"));
        QVERIFY2(!sent.at(i + 1).contains(QLatin1Char('!')), qPrintable(sent.at(i + 1)));
    }
    // A coil goes out as FC05 0xFF00 (the module refuses any other "on" value).
    QVERIFY(sent.contains(QStringLiteral("5:1001=1")));
    QVERIFY(sent.contains(QStringLiteral("5:1000=0")));
    QCOMPARE(link.module()->value(SimModule::Coils, 1001), quint16(1));
    QCOMPARE(link.module()->holding(1300), quint16(3));
    QVERIFY(sent.contains(QStringLiteral("6:2004=1E"))); // module block from word 4
}

// Over RTU only writes to the address or port word require a reconnect; over TCP any write does.
void TestSequencer::reconnectAfterWrite_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("rtu other module word")
        << SimLink::Rtu << int(ModuleTables::WordBlockTimeout) << 50 << false;
    QTest::newRow("rtu address") << SimLink::Rtu << int(ModuleTables::WordAddress) << 7 << true;
    QTest::newRow("rtu port word") << SimLink::Rtu << int(ModuleTables::WordPort) << 9 << true;
    QTest::newRow("tcp any write")
        << SimLink::Tcp << int(ModuleTables::WordBlockTimeout) << 50 << true;
}

// writeChanged of one module-block word must report the expected reconnect flag and store the
// value in register 2000 plus the word.
void TestSequencer::reconnectAfterWrite()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(int, word);
    QFETCH(int, value);
    QFETCH(bool, reconnect);
    SimLink link(transport);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);

    ModuleTables packed = seq->tables();
    packed.setModuleTable(with(packed.moduleTable(), word, quint16(value)));
    Run run(seq.get());
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.writeFinished.size(), 1);
    QCOMPARE(run.writeFinished.first().at(0).toBool(), reconnect);
    QCOMPARE(link.module()->holding(2000 + word), quint16(value));
    // Module-block words always use the 3C75 key.
    QVERIFY(link.requests().contains(QStringLiteral("6:2016=3C75")));

    // A full write compares with what the module held before it, too.
    if (transport == SimLink::Rtu && word == ModuleTables::WordAddress) {
        // Changing the address again and writing everything must still report a reconnect, because
        // the new value differs from what the module held.
        packed.setModuleTable(with(packed.moduleTable(), word, quint16(value + 1)));
        QVERIFY(seq->writeAll(packed));
        QVERIFY(run.ended.wait(10000));
        QCOMPARE(run.writeFinished.last().at(0).toBool(), true);
    }
}

// When a write is refused halfway through, the sequencer must keep the registers the module
// acknowledged and resend only the rest on the next try.
void TestSequencer::failedWriteKeepsWhatWasAcknowledged()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);

    ModuleTables packed = seq->tables();
    QVector<quint16> pwm = packed.pwmDOTable();
    pwm[0] = 11;
    pwm[1] = 12;
    pwm[2] = 13;
    packed.setPwmDOTable(pwm);
    // Register 1301, the second PWM value, answers with exception 4; 1300 is acknowledged before
    // it.
    link.server.setException(1301, 4);

    Run run(seq.get());
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.writeFinished.size(), 0);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Ошибка запроса wT1300: .+ \\(Mobus exception: 0x4\\) — "
                                          "значения ШИМ дискретных выходов, регистры 1300–1305\\. "
                                          "Модуль по адресу 1 отклонил запрос: исключение Modbus "
                                          "4 \\(сбой устройства\\): [^\\n]+$"))
            .match(run.failText())
            .hasMatch(),
        qPrintable(run.failText()));
    QVERIFY(run.warned());
    QVERIFY2(run.detail().contains(QStringLiteral("wT1300, регистр 1301")),
             qPrintable(run.detail()));
    QVERIFY(run.detail().contains(QStringLiteral("записан частично")));
    // Nothing after the failed register, except switching the EEPROM flag off again.
    QTRY_COMPARE(link.requests(), QStringList({"6:2023=1", "6:2016=3C71", "6:1300=B", "6:2016=3C71",
                                               "6:1301=C !4", "3:2023+1", "6:2023=0"}));
    // Only 1300 reached the module, and 1302 was never sent.
    QCOMPARE(link.module()->holding(1300), quint16(11));
    QCOMPARE(link.module()->holding(1302), quint16(0));
    // Tables record 11 for the acknowledged register and keep the old zeros for the failed one and
    // the one after it.
    QCOMPARE(seq->tables().pwmDOTable().mid(0, 3), QVector<quint16>({11, 0, 0}));

    // Trying again sends exactly what is missing.
    link.server.clearFaults();
    link.server.clearLog();
    // Same target tables: 1300 now already equals 11, so only 1301 and 1302 go out.
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.writeFinished.size(), 1);
    QCOMPARE(link.requests(), QStringList({"6:2023=1", "6:2016=3C71", "6:1301=C", "6:2016=3C71",
                                           "6:1302=D", "3:2023+1", "6:2023=0"}));
}

// A configuration reset must be followed by a fresh read that reports factory values, replacing
// what was read before.
void TestSequencer::resetReadsAgain()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    link.module()->setHolding(1300, 9);
    // Both the PWM table and the module block get non-factory values, so the check after the reset
    // shows the reread covered both.
    link.module()->setHolding(2004, 77);
    auto seq = readSequencer(link);
    QVERIFY(seq);
    QCOMPARE(seq->tables().pwmDOTable().value(0), quint16(9));

    Run run(seq.get());
    QVERIFY(seq->resetConfig());
    QTRY_COMPARE_WITH_TIMEOUT(run.readFinished.size(), 1, 5000);
    QCOMPARE(run.failed.size(), 0);
    const QStringList sent = link.requests();
    // The reset itself is a write of 3C74 to 2016; the read that follows starts with the 23
    // module-block words.
    QCOMPARE(sent.value(0), QStringLiteral("6:2016=3C74"));
    QCOMPARE(sent.value(1), QStringLiteral("3:2000+23")); // the module block is factory too
    // One reset write and eleven reads: the module block plus the ten tables of readAll.
    QCOMPARE(sent.size(), 12);
    const ModuleTables t = run.readFinished.first().at(0).value<ModuleTables>();
    QCOMPARE(t.pwmDOTable().value(0), quint16(0));
    // 30 comes back although 77 was stored in register 2004 before the reset.
    QCOMPARE(t.moduleTable().value(ModuleTables::WordBlockTimeout), quint16(30));
    QCOMPARE(run.ended.first().at(0).value<Sequencer::Operation>(), Sequencer::Resetting);
}

void TestSequencer::resetLeavesModuleUnknown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read after the reset fails") << "read";
    QTest::newRow("reply to the reset lost") << "reset";
}

// If the read after a reset fails, the sequencer must stop trusting its old tables and write every
// parameter on the next changed-only write.
void TestSequencer::resetLeavesModuleUnknown()
{
    QFETCH(QString, fault);
    SimLink link(SimLink::Tcp);
    QVERIFY(startQuick(link));
    link.module()->setHolding(1300, 9);
    link.module()->setHolding(2009, 25); // response delay
    auto seq = readSequencer(link);
    QVERIFY(seq);
    const ModuleTables before = seq->tables();

    Run run(seq.get());
    if (fault == QLatin1String("read"))
        link.server.setSilentAfter(1, 1); // takes the reset, then hears nothing
    else
        link.server.setLateReply(2016, 450); // takes the reset, its reply comes too late
    QVERIFY(seq->resetConfig());
    // Waits for both the end of the operation and a failure, whichever fault was armed.
    QTRY_VERIFY_WITH_TIMEOUT(!seq->isBusy() && !run.failed.isEmpty(), 5000);
    QCOMPARE(run.readFinished.size(), 0);
    // The reset already took effect in EEPROM, so the saved 1300 is 0 even though the old tables
    // say 9.
    QCOMPARE(link.module()->saved(SimModule::HoldingRegisters, 1300), quint16(0));

    // The window still shows what the module held before; a changed-only write of it must not
    // take the old tables for what the module holds.
    link.server.clearFaults();
    link.server.clearLog();
    QSignalSpy notice(seq.get(), SIGNAL(notice(QString)));
    // The old tables, identical to what was read before the reset, would send nothing if they
    // still counted as the module's state.
    QVERIFY(seq->writeChanged(before));
    QVERIFY(run.writeFinished.wait(10000));
    QCOMPARE(notice.size(), 1);
    QCOMPARE(notice.first().at(0).toString(),
             QStringLiteral("Что хранит модуль после сброса конфигурации, не известно (он не "
                            "считан): записываются все параметры, как в окне."));
    // Every parameter, 1300 and 2009 included, is back in the module's saved configuration.
    QVERIFY(SimLink::sameConfiguration(link.module()->savedConfiguration(), before));
    QVERIFY(link.requests().contains(QStringLiteral("6:1300=9")));
    // 25 goes out as hex 19.
    QVERIFY(link.requests().contains(QStringLiteral("6:2009=19")));
    QVERIFY(run.writeFinished.last().at(0).toBool()); // over TCP
}

// A module restart during a write clears the EEPROM flag: the sequencer has to report which
// registers went into RAM only and treat them as unsaved.
void TestSequencer::restartDuringWrite()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);
    // Three PWM changes, so the restart falls between two of them.
    const ModuleTables packed = withPwm(seq->tables());
    // Flag on, key, 1300; then it restarts instead of taking the next key. Up again before the
    // client tries once more, it takes the rest into RAM only: the flag went with the restart.
    link.server.setRebootAfter(1, 3, transport == SimLink::Tcp ? 100 : 40);

    Run run(seq.get());
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.writeFinished.size(), 0);
    // The read back of 2023 shows the flag off, so the text lists 1300–1302 to write again.
    QCOMPARE(run.failText(),
             QStringLiteral("Модуль 1 перезапустился во время записи (флаг записи EEPROM, регистр "
                            "2023, сброшен): записанное после перезапуска не сохранено. Записать "
                            "заново: wT1300 1300–1302 (значения ШИМ дискретных выходов)."));
    QVERIFY(run.warned());
    QCOMPARE(run.detail(), QStringLiteral("Изменения в окне сохранены; «Записать измененные "
                                          "параметры» запишет эти регистры снова."));
    // Ends with the read back of 2023 and no "6:2023=0", because the flag was found already off.
    QCOMPARE(link.requests(), QStringList({"6:2023=1", "6:2016=3C71", "6:1300=B", "6:2016=3C71",
                                           "6:1301=C", "6:2016=3C71", "6:1302=D", "3:2023+1"}));
    const SimModule* module = link.module();
    QCOMPARE(module->holding(1302), quint16(13));
    // 1302 is in RAM but not saved.
    QCOMPARE(module->saved(SimModule::HoldingRegisters, 1302), quint16(0));

    // A read sees the values in RAM: they still count as not saved.
    QVERIFY(seq->readAll());
    QVERIFY(run.ended.wait(5000));
    QVERIFY(run.ended.last().at(1).toBool());
    QCOMPARE(seq->tables().pwmDOTable().value(2), quint16(13));
    // The registers written after the restart stay unknown, so a changed-only write still sends
    // them.
    QVERIFY(!seq->isKnown(wT1300, 1302));

    // The same write again saves all three.
    link.server.clearLog();
    // Unchanged target tables: all three go out again because none counts as saved.
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QCOMPARE(run.writeFinished.size(), 1);
    QCOMPARE(link.requests(),
             QStringList({"6:2023=1", "6:2016=3C71", "6:1300=B", "6:2016=3C71", "6:1301=C",
                          "6:2016=3C71", "6:1302=D", "3:2023+1", "6:2023=0"}));
    QVERIFY(SimLink::sameConfiguration(module->savedConfiguration(), packed));
}

// A write whose reply never arrives leaves that register unknown; a later write back to the value
// read must still be sent.
void TestSequencer::lostWriteReplyIsSentAgain()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(startQuick(link));
    auto seq = readSequencer(link);
    QVERIFY(seq);
    // The server takes 1301 but answers after 450 ms, past both 150 ms tries.
    const ModuleTables packed = withPwm(seq->tables());
    // The module takes 1301, but its answer (and the refusal of the retry) comes too late.
    link.server.setLateReply(1301, 450);

    Run run(seq.get());
    QVERIFY(seq->writeChanged(packed));
    QVERIFY(run.ended.wait(5000));
    QVERIFY2(run.failText().startsWith(QStringLiteral("Ошибка запроса wT1300: ")),
             qPrintable(run.failText()));
    // Code 0x5 with "попыток: 2": one try plus the single retry of startQuick.
    QVERIFY2(run.failText().contains(QStringLiteral(
                 "(code: 0x5) — значения ШИМ дискретных выходов, регистры 1300–1305. Модуль по "
                 "адресу 1 не ответил за 150 мс, попыток: 2. ")),
             qPrintable(run.failText()));
    QVERIFY2(run.failText().endsWith(QStringLiteral(
                 " Не известно, принял ли модуль регистр wT1300 1301: ответ не получен, регистр "
                 "считается неизвестным.")),
             qPrintable(run.failText()));
    // The module took the value even though the client saw no reply.
    QCOMPARE(link.module()->holding(1301), quint16(12));

    // The user sets it back as it was: the module must be told, although the tables say 0.
    link.server.clearFaults();
    link.server.clearLog();
    ModuleTables back = packed;
    // 1301 goes back to 0, the value the tables held before; without the unknown mark nothing
    // would be sent for it.
    back.setPwmDOTable(with(back.pwmDOTable(), 1, 0));
    QSignalSpy notice(seq.get(), SIGNAL(notice(QString)));
    // The notice naming the unknown register is emitted before writeChanged returns.
    QVERIFY(seq->writeChanged(back));
    QCOMPARE(notice.size(), 1);
    QCOMPARE(notice.first().at(0).toString(),
             QStringLiteral("Что хранит модуль в этих регистрах, не известно: они записываются, как "
                            "в окне: wT1300 1301 (значения ШИМ дискретных выходов)."));
    QVERIFY(run.writeFinished.wait(5000));
    // 1300 was acknowledged earlier and is skipped; 1301 is sent as 0 and 1302 as D.
    QCOMPARE(link.requests(), QStringList({"6:2023=1", "6:2016=3C71", "6:1301=0", "6:2016=3C71",
                                           "6:1302=D", "3:2023+1", "6:2023=0"}));
    QVERIFY(SimLink::sameConfiguration(link.module()->savedConfiguration(), back));
}

void TestSequencer::flagOffAfterFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("moduleAnswers");
    QTest::newRow("time-out, module still answering") << "late" << true;
    QTest::newRow("refused") << "exception" << true;
    QTest::newRow("module stops answering") << "silent" << false;
}

// After any failed write the sequencer must try to switch the EEPROM flag off, and add flagNote
// only when the module no longer answers.
void TestSequencer::flagOffAfterFailure()
{
    QFETCH(QString, fault);
    QFETCH(bool, moduleAnswers);
    SimLink link(SimLink::Tcp);
    QVERIFY(startQuick(link));
    auto seq = readSequencer(link);
    QVERIFY(seq);
    // "silent" lets the module answer three requests (flag on, key, 1300) and then hear nothing.
    if (fault == QLatin1String("late"))
        link.server.setLateReply(1301, 450);
    else if (fault == QLatin1String("exception"))
        link.server.setException(1301, 4);
    else
        link.server.setSilentAfter(1, 3); // flag on, key, 1300

    Run run(seq.get());
    QElapsedTimer clock;
    clock.start();
    // Each failure mode must finish within about two lost replies of 300 ms plus a second.
    QVERIFY(seq->writeChanged(withPwm(seq->tables())));
    QVERIFY(run.ended.wait(5000));
    // Each wait for a reply that does not come: two tries of 150 ms.
    QVERIFY(clock.elapsed() < 2 * 300 + 1000);
    QCOMPARE(run.ended.last().at(1).toBool(), false);
    // A module that still answers gets the flag switched off; a silent one keeps the 1 from the
    // start of the write.
    QCOMPARE(link.module()->holding(2023), quint16(moduleAnswers ? 0 : 1));
    QCOMPARE(run.failText().contains(flagNote), !moduleAnswers);
    // The read back and the flag off are the last two requests whenever the module still answers.
    if (moduleAnswers)
        QCOMPARE(link.requests().mid(link.requests().size() - 2),
                 QStringList({"3:2023+1", "6:2023=0"}));
    QVERIFY(run.warned());
}

// Losing the connection while a reply is on its way ends the read with a failure that is not
// flagged as a warning.
void TestSequencer::abortedReplyIsNoWarning()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    // The 300 ms delay leaves time to disconnect while the first reply is pending.
    link.server.setReplyDelay(300);
    Sequencer seq(link.client(), link.connectionFlags(), link.serverAddress(), link.foundTables());
    Run run(&seq);
    QVERIFY(seq.readAll());
    QTRY_COMPARE(link.requests().size(), 1); // the first read is on its way back
    // Dropping the client gives code 0x7 on the pending rT300 request.
    link.disconnectClient();
    QTRY_COMPARE(run.ended.size(), 1);
    QCOMPARE(run.failed.size(), 1);
    QVERIFY(!run.warned());
    QVERIFY2(run.failText().startsWith(QStringLiteral("Ошибка запроса rT300: ")),
             qPrintable(run.failText()));
    QVERIFY2(run.failText().contains(QStringLiteral("(code: 0x7) — время антидребезга дискретных "
                                                    "входов, регистр 300. Связь с модулем (")),
             qPrintable(run.failText()));
}

// A module that goes silent mid-read has to fail with the client's time-out and retry count,
// within the client's own time-out.
void TestSequencer::moduleStopsAnswering()
{
    QFETCH(SimLink::Transport, transport);
    SimLink link(transport);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    // RTU uses startWindowRtu options, TCP the defaults; the bounds below rely on both.
    QVERIFY(link.open(transport == SimLink::Rtu ? SimLink::startWindowRtu : SimLink::Options()));
    // Reads 300, 400 and 800 are answered, so the fourth, rT1200AI, fails.
    link.server.setSilentAfter(1, 3);
    Sequencer seq(link.client(), link.connectionFlags(), link.serverAddress(), link.foundTables());
    Run run(&seq);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(seq.readAll());
    // The client's own time-out and retries: 4 x 500 ms over TCP, 2 x 100 ms over RTU.
    QVERIFY(run.ended.wait(4000));
    // Upper bounds: 3000 ms over TCP, 1000 ms over RTU.
    QVERIFY(clock.elapsed() < (transport == SimLink::Tcp ? 3000 : 1000));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Ошибка запроса rT1200AI: .+ \\(code: 0x5\\) — типы "
                                          "сигналов аналоговых входов, регистры 1200–1209\\. "
                                          "Модуль по адресу 1 не ответил за (500|100) мс, "
                                          "попыток: (4|2)\\. [^\\n]+$"))
            .match(run.failText())
            .hasMatch(),
        qPrintable(run.failText()));
    QVERIFY(run.warned());
    QCOMPARE(run.readFinished.size(), 0);
}

void TestSequencer::watchdog_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("stuckAt");
    QTest::newRow("read") << false << 800;
    QTest::newRow("write") << true << 1301;
}

// A reply cut off after its header has to be ended by the queue watchdog instead of hanging the
// sequence.
void TestSequencer::watchdog()
{
    QFETCH(bool, write);
    QFETCH(int, stuckAt);
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);
    // Without a watchdog a reply cut short after its header would never finish.
    QCOMPARE(seq->queue()->watchdogFor(link.client()), 500 * 4 + 1000);
    // The watchdog is cut to 600 ms from the client default of 500 × 4 + 1000 = 3000 ms, so the
    // test finishes quickly.
    seq->queue()->setWatchdog(600);
    // Over the single TCP stream the cut reply blocks all later traffic.
    link.server.setTruncatedReply(stuckAt);

    Run run(seq.get());
    QElapsedTimer clock;
    clock.start();
    if (write) {
        ModuleTables packed = seq->tables();
        packed.setPwmDOTable(with(with(packed.pwmDOTable(), 0, 4), 1, 5));
        QVERIFY(seq->writeChanged(packed));
    } else {
        QVERIFY(seq->readAll());
    }
    // A write then tries to switch the EEPROM flag off, on a stream that carries nothing more.
    QVERIFY(run.ended.wait(4000));
    // A read waits out one watchdog period; a write waits two, the second for the flag off write
    // that gets no answer.
    QVERIFY(clock.elapsed() < (write ? 2 : 1) * 600 + 900);
    QCOMPARE(run.ended.last().at(1).toBool(), false);
    const QString type = write ? QStringLiteral("wT1300") : QStringLiteral("rT800");
    const QString block = write ? QStringLiteral("значения ШИМ дискретных выходов, регистры "
                                                 "1300–1305")
                                : QStringLiteral("пределы шкалы аналоговых входов, регистры "
                                                 "800–839");
    // The message shows the watchdog time in seconds, "0.6 с" for the 600 ms set above.
    const QString stall = QStringLiteral("Ошибка запроса %1: модуль 1 не ответил на запрос к "
                                         "регистру %2 за 0.6 с, обмен остановлен — %3. Проверьте "
                                         "связь с модулем; отключитесь и подключитесь снова.")
                              .arg(type)
                              .arg(stuckAt)
                              .arg(block);
    QVERIFY(run.warned());
    if (!write) {
        QCOMPARE(run.failText(), stall);
        QVERIFY(!seq->isBusy());
        return;
    }
    QCOMPARE(run.failText(),
             stall + QStringLiteral(" Не известно, принял ли модуль регистр wT1300 1301: ответ не "
                                    "получен, регистр считается неизвестным. Флаг записи EEPROM "
                                    "(регистр 2023) может остаться включенным: всё, что теперь "
                                    "запишут в модуль, в том числе при калибровке, будет "
                                    "сохранено в EEPROM. Выключите флаг (0 в регистр 2023) или "
                                    "перезапустите модуль."));
    // The flag off write never got through, so 2023 stays 1.
    QCOMPARE(link.module()->holding(2023), quint16(1)); // what the text warns of
    // Reports that one register, 1300, was written before the stall on 1301.
    QVERIFY2(run.detail().startsWith(QStringLiteral(
                 "Запись остановлена на блоке wT1300, регистр 1301: записано регистров: 1.")),
             qPrintable(run.detail()));
    QVERIFY(!seq->isBusy());
}

// Over TCP the sequencer sends a read of 2000 while idle to keep the connection alive, and never
// sends one during a read or write.
void TestSequencer::keepAliveOnlyWhenIdle()
{
    for (SimLink::Transport transport : {SimLink::Tcp, SimLink::Rtu}) {
        SimLink link(transport);
        QVERIFY(link.start());
        Sequencer seq(link.client(), link.connectionFlags(), link.serverAddress(),
                      link.foundTables());
        // 1300 ms is long enough to see exactly one keep-alive read over TCP.
        QTest::qWait(1300);
        const QStringList idle =
            transport == SimLink::Tcp ? QStringList{"3:2000+1"} : QStringList{};
        QCOMPARE(link.requests(true), idle); // RTU needs none: no connection to lose
        if (transport == SimLink::Rtu)
            continue;
        link.server.clearLog();
        QSignalSpy ended(&seq, &Sequencer::ended);
        ModuleTables packed = link.moduleImage();
        QVERIFY(seq.readAll());
        QVERIFY(ended.wait(5000));
        // A read runs without any keep-alive.
        QVERIFY(!link.requests(true).contains(QStringLiteral("3:2000+1")));
        // A write that takes longer than the interval has none between a key and its value.
        packed.setPwmDOTable(with(packed.pwmDOTable(), 0, 1));
        link.server.setReplyDelay(300);
        link.server.clearLog();
        QVERIFY(seq.writeChanged(packed));
        QVERIFY(ended.wait(5000));
        // Five requests: flag on, key, value, read back, flag off; none is a keep-alive, even with
        // 300 ms per reply.
        QCOMPARE(link.requests(true).size(), 5);
        QVERIFY(!link.requests(true).contains(QStringLiteral("3:2000+1")));
        link.server.setReplyDelay(0);
        // Once replies are quick again and the sequencer is idle, keep-alive resumes within 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(link.requests(true).last(), QStringLiteral("3:2000+1"), 2000);
    }
}

void TestSequencer::destroyedMidSequence_data()
{
    QTest::addColumn<int>("replyDelay");
    QTest::addColumn<int>("destroyAfter");
    QTest::newRow("in a pause") << 0 << 20;
    QTest::newRow("reply pending") << 200 << 80;
    QTest::newRow("write reply pending") << 200 << -1;
}

// Destroying a Sequencer while it is pausing between requests or waiting for a reply must leave
// the shared client working for a new Sequencer.
void TestSequencer::destroyedMidSequence()
{
    QFETCH(int, replyDelay);
    QFETCH(int, destroyAfter);
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    auto seq = readSequencer(link);
    QVERIFY(seq);
    link.server.setReplyDelay(replyDelay);
    // -1 means destroy during a write as soon as its first request is logged; other values destroy
    // a read after that many ms.
    if (destroyAfter < 0) {
        ModuleTables packed = seq->tables();
        packed.setPwmDOTable(with(packed.pwmDOTable(), 0, 5));
        QVERIFY(seq->writeChanged(packed));
        QTRY_COMPARE(link.requests().size(), 1);
    } else {
        QVERIFY(seq->readAll());
        QTest::qWait(destroyAfter);
    }
    // The destruction has to happen while a sequence is still running.
    QVERIFY(seq->isBusy());
    seq.reset();
    QTest::qWait(replyDelay + 100); // the pending reply arrives with nobody listening

    // The client is still good for the next window.
    link.server.setReplyDelay(0);
    // A new Sequencer on the same client must finish a full read successfully.
    Sequencer again(link.client(), link.connectionFlags(), link.serverAddress(),
                    link.foundTables());
    QSignalSpy ended(&again, &Sequencer::ended);
    QVERIFY(again.readAll());
    QVERIFY(ended.wait(5000));
    QCOMPARE(ended.last().at(1).toBool(), true);
}

// Runs the test object without a GUI application, which is enough for the event loop the spies and
// timers use.
QTEST_GUILESS_MAIN(TestSequencer)
#include "tst_sequencer.moc"
