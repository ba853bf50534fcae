// The commissioning journal: its file, and the records lurs-cli and the main window leave in it.

#include "app/cli/clioptions.h"
#include "app/cli/clirunner.h"
#include "app/launchoptions.h"
#include "config/journal.h"
#include "model/enums.h"
#include "model/programversion.h"
#include "sim/simserver.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/journalwindow.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QVector<int> twoBoards = {SubmoduleAI, SubmoduleDO4};

// Result of one in-process lurs-cli run: the exit code and everything printed to stdout and
// stderr. The code stays -1 when parsing stopped before a run or when the done signal never came.
struct CliRun
{
    int code = -1;
    QString out;
    QString err;
};

// lurs-cli's runner in this process, beside the simulated modules it talks to.
CliRun runCli(QStringList arguments)
{
    // The parser takes argv-style input, so a program name goes first and the command is the first
    // real argument.
    arguments.prepend(QStringLiteral("lurs-cli"));
    CliOptions options;
    CliRun r;
    // Any parse result other than Run returns before a runner exists. Only the error text is
    // filled in, and code stays -1, so a test comparing against 0 fails.
    if (options.parse(arguments) != CliOptions::Run) {
        r.err = options.errorText();
        return r;
    }
    // The streams write straight into the result strings. The flushes before returning push any
    // buffered text into them.
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    CliRunner runner(options, &out, &err);
    // The spy must exist before start() so that it catches done. wait() spins the event loop,
    // which lets the runner's exchange with the simulated modules proceed, for up to 30 seconds.
    QSignalSpy done(&runner, &CliRunner::done);
    runner.start();
    // The first argument of done is the exit code. On timeout it is not read and code keeps -1.
    if (done.wait(30000))
        r.code = done.first().at(0).toInt();
    out.flush();
    err.flush();
    return r;
}

QStringList tcpLink(const SimServer& server)
{
    return {"--tcp", QStringLiteral("127.0.0.1:%1").arg(server.tcpPort())};
}

// The value writes the module took (keys and the EEPROM flag left out), in the order it took
// them: exactly what it acknowledged, since a silent module acts on nothing.
QVector<SimServer::LogEntry> takenEntries(const SimServer& server)
{
    // Read requests carry no values and refused requests carry an exception, so both drop out
    // here. What remains is the sequence of writes the module actually applied.
    QVector<SimServer::LogEntry> out;
    for (const SimServer::LogEntry& e : server.log()) {
        if (!e.values.isEmpty() && !e.exception && e.address != SimModule::CommandRegister &&
            e.address != SimModule::EepromFlagRegister)
            out << e;
    }
    return out;
}

// The same as "register=value".
QStringList takenWrites(const SimServer& server)
{
    // Only the first value of each write is kept. For example, writing 17 to register 400 gives
    // "400=17".
    QStringList out;
    for (const SimServer::LogEntry& e : takenEntries(server))
        out << QStringLiteral("%1=%2").arg(e.address).arg(e.values.first());
    return out;
}

// The module stops answering once it has taken `writes` value writes.
QMetaObject::Connection silenceAfterWrites(SimServer* server, int writes, QObject* context)
{
    // Runs after every request the simulator serves. The check is for equality, so it fires on the
    // request that brings the taken writes to exactly `writes`. Module 1 then goes silent and the
    // next write gets no answer. The returned connection lets a caller undo this later.
    return QObject::connect(server, &SimServer::requestServed, context, [server, writes] {
        if (takenWrites(*server).size() == writes)
            server->setSilent(1, true);
    });
}

// A record's registers as "register=after"; wrong: those whose "before" is not what `module`
// held (the table from the module's log entry for the same write).
QStringList recordWrites(const QJsonObject& record, const SimModule& module,
                         const SimServer& server, QStringList* wrong)
{
    // Pairs the i-th register of the record with the i-th taken write, so it relies on the record
    // listing registers in the order they were written. Registers past the end of the log are
    // still listed but not checked.
    QStringList out;
    const QJsonArray registers = record.value("registers").toArray();
    const QVector<SimServer::LogEntry> taken = takenEntries(server);
    for (int i = 0; i < registers.size(); ++i) {
        const QJsonObject r = registers.at(i).toObject();
        const int address = r.value("register").toInt();
        out << QStringLiteral("%1=%2").arg(address).arg(r.value("after").toInt());
        if (i >= taken.size())
            continue;
        // Modbus function 5 writes a single coil, so that register's old value is looked up among
        // coils and every other one among holding registers.
        const bool coil = taken.at(i).function == 5;
        // `module` is a snapshot taken before the write, so `held` is the pre-write value. For
        // example, if the snapshot holds 18 at register 400 but the record says before 16, `wrong`
        // gets "400: before 16, module held 18".
        const int held =
            module.value(coil ? SimModule::Coils : SimModule::HoldingRegisters, address);
        if (held != r.value("before").toInt())
            *wrong << QStringLiteral("%1: before %2, module held %3")
                          .arg(address)
                          .arg(r.value("before").toInt())
                          .arg(held);
    }
    return out;
}

// Parsed records in file order. Skipped lines are dropped.
QList<QJsonObject> records(const QString& path)
{
    QList<QJsonObject> out;
    for (const Journal::Entry& e : Journal::read(path).entries)
        out << e.record;
    return out;
}

// Plants prepared journal contents. Returns false when the file can't be opened or when fewer
// bytes were written than given.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

// Each slot runs after init(), so every test starts with its own empty journal in a new temporary
// folder.
class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void appendAndRead();
    void damagedLines_data();
    void damagedLines();
    void unwritable_data();
    void unwritable();
    void cliWriteWithUnwritableJournal();
    void failedWriteRecordsAcknowledged_data();
    void failedWriteRecordsAcknowledged();
    void journalOptions_data();
    void journalOptions();
    void cliJournalFilters_data();
    void cliJournalFilters();
    void mainWindowRecords();
    void journalWindow();

private:
    // Replaced in every init(). The previous folder and its files are removed when the old pointer
    // is released.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("journal.jsonl");
    // Routes the default journal to the temporary file. appendAndRead checks that defaultPath()
    // honours this. CLI runs and main windows without --journal therefore write here.
    qputenv("LURS_JOURNAL", m_path.toLocal8Bit());
}

void TestJournal::appendAndRead()
{
    QCOMPARE(Journal::defaultPath(), m_path);
    Journal journal(m_path);
    QString warning;
    // append reports success through its return value. The warning text stays empty when nothing
    // went wrong.
    QVERIFY(journal.append(QJsonObject{{"action", "read"}, {"address", 3}}, &warning));
    QVERIFY(journal.append(QJsonObject{{"action", "write"}, {"address", 5}}, &warning));
    QCOMPARE(warning, QString());

    const Journal::Contents contents = Journal::read(m_path);
    QCOMPARE(contents.skipped, QStringList());
    QCOMPARE(contents.entries.size(), 2);
    // Entry line numbers count from 1.
    QCOMPARE(contents.entries.at(1).line, 2);
    const QJsonObject second = contents.entries.at(1).record;
    QCOMPARE(second.value("action").toString(), QStringLiteral("write"));
    // append adds the program name, the program version and a time stamp to the fields it was
    // given.
    QCOMPARE(second.value("program").toString(), QCoreApplication::applicationName());
    QCOMPARE(second.value("programVersion").toString(), programVersion());
    const QDateTime time = Journal::timeOf(second);
    QVERIFY(time.isValid());
    // The record was written moments ago, so its time stamp must be within a minute of now.
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTime())) < 60);

    // Newest first; the filters leave out what they should.
    QList<Journal::Entry> all = Journal::select(contents.entries, 0, QDateTime());
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.first().record.value("address").toInt(), 5);
    QCOMPARE(Journal::select(contents.entries, 3, QDateTime()).size(), 1);
    // A limit one hour after the record's own time leaves out both records.
    QCOMPARE(Journal::select(contents.entries, 0, time.addSecs(3600)).size(), 0);
}

void TestJournal::damagedLines_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("warns");
    // Each expected note is only a prefix. The check below requires it to be followed by a colon.
    QTest::addColumn<QStringList>("skippedLines"); // after one append
    const QByteArray good = "{\"action\":\"read\",\"address\":1}\n";
    // This last line has no newline and is incomplete. The appended record must still land on a
    // line of its own, because the read below expects both new records to parse.
    QTest::newRow("last line cut short")
        << good + "{\"action\":\"wri" << true << QStringList{"строка 2"};
    QTest::newRow("last line not JSON") << good + "garbage\n" << true << QStringList{"строка 2"};
    QTest::newRow("last line an array") << good + "[1,2]\n" << true << QStringList{"строка 2"};
    // The damaged line is not the last one, so append does not warn. Reading still skips that line
    // and reports it.
    QTest::newRow("damaged line inside")
        << good + "{oops\n" + good << false << QStringList{"строка 2"};
    // Blank lines are neither counted as entries nor reported as skipped.
    QTest::newRow("blank lines") << "\n" + good + "\n" << false << QStringList();
}

void TestJournal::damagedLines()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, warns);
    QFETCH(QStringList, skippedLines);
    QVERIFY(writeText(m_path, before));
    // This count is 1 in every row except "damaged line inside", which has two good lines.
    const int goodBefore = Journal::read(m_path).entries.size();

    Journal journal(m_path);
    QString warning;
    QVERIFY(journal.append(QJsonObject{{"action", "write"}, {"address", 9}}, &warning));
    // Only a damaged last line makes the first append warn.
    QCOMPARE(!warning.isEmpty(), warns);
    QVERIFY(journal.append(QJsonObject{{"action", "write"}, {"address", 10}}, &warning));
    // append resets the out-parameter, so an empty string here means the second append on the same
    // Journal stayed quiet.
    QCOMPARE(warning, QString()); // once

    const Journal::Contents contents = Journal::read(m_path);
    QCOMPARE(contents.entries.size(), goodBefore + 2);
    QCOMPARE(contents.entries.at(goodBefore).record.value("address").toInt(), 9);
    QCOMPARE(contents.skipped.size(), skippedLines.size());
    for (int i = 0; i < skippedLines.size(); ++i)
        QVERIFY2(contents.skipped.at(i).startsWith(skippedLines.at(i) + QLatin1Char(':')),
                 qPrintable(contents.skipped.at(i)));
}

void TestJournal::unwritable_data()
{
    QTest::addColumn<QString>("path");
    // On Linux, /dev/full opens fine but every write to it fails for lack of space.
    QTest::newRow("no space") << QStringLiteral("/dev/full");
    // The other two rows name a path that is a folder and a path whose parent is a regular file.
    QTest::newRow("a folder") << QStringLiteral("FOLDER");
    QTest::newRow("under a file") << QStringLiteral("FILE/journal.jsonl");
}

void TestJournal::unwritable()
{
    QFETCH(QString, path);
    QVERIFY(QDir(m_dir->path()).mkdir("FOLDER"));
    QVERIFY(writeText(m_dir->filePath("FILE"), "x"));
    // Relative rows resolve inside the temporary folder. An absolute path is used as it is.
    if (!path.startsWith(QLatin1Char('/')))
        path = m_dir->filePath(path);
    Journal journal(path);
    QString warning;
    // The failure warns on the first call only. The second call still returns false, but leaves
    // the warning empty.
    QVERIFY(!journal.append(QJsonObject{{"action", "write"}}, &warning));
    QVERIFY2(warning.contains(QStringLiteral("не записан")), qPrintable(warning));
    QVERIFY(!journal.append(QJsonObject{{"action", "write"}}, &warning));
    QCOMPARE(warning, QString());
}

void TestJournal::cliWriteWithUnwritableJournal()
{
    SimServer server;
    server.setTickInterval(0);
    // Two modules, so one write command covers addresses 1 and 2 below.
    server.addModule(1, twoBoards);
    server.addModule(2, twoBoards);
    QVERIFY(server.listenTcp(0));
    const QString file = m_dir->filePath("module.lrcf");
    // Saves the module configuration to a file for the write to send. This read is journaled at
    // m_path.
    CliRun read = runCli(QStringList{"read", "-o", file} + tcpLink(server));
    QCOMPARE(read.code, 0);
    // Clearing the log makes takenWrites count only what the next command sends.
    server.clearLog();

    const CliRun write = runCli(
        QStringList{"write", file, "--address", "1,2", "--journal", "/dev/full"} + tcpLink(server));
    QCOMPARE(write.code, int(CliOptions::ExitOk));
    // One journal warning for the whole run, even though two modules are written. Each module
    // still reports a successful verification read.
    QCOMPARE(write.err.count(QStringLiteral("Журнал наладки /dev/full не записан")), 1);
    QCOMPARE(write.out.count(QStringLiteral("проверка чтением: все записанные регистры совпадают")),
             2);
    // The modules really took the values even though the journal failed.
    QVERIFY(!takenWrites(server).isEmpty());
    // The read went to the journal LURS_JOURNAL names; the write's option pointed elsewhere.
    QCOMPARE(records(m_path).size(), 1);
}

void TestJournal::failedWriteRecordsAcknowledged_data()
{
    // Number of value writes module 1 acknowledges before it falls silent.
    QTest::addColumn<int>("writes");
    QTest::addColumn<bool>("valuesChange"); // some register gets a new value before the fault
    // The loop below changes only holding registers. The first-register row expects no register in
    // the record to show a change, while the 14-write row expects at least one.
    QTest::newRow("after the first register") << 1 << false;
    QTest::newRow("half-way") << 14 << true;
}

void TestJournal::failedWriteRecordsAcknowledged()
{
    QFETCH(int, writes);
    QFETCH(bool, valuesChange);
    SimServer server;
    server.setTickInterval(0);
    server.addModule(1, twoBoards);
    QVERIFY(server.listenTcp(0));
    const QString file = m_dir->filePath("module.lrcf");
    QCOMPARE(runCli(QStringList{"read", "-o", file} + tcpLink(server)).code, 0);
    // A first write shows which registers a write sends; changing them in the module makes
    // each value before the next write differ from the one after it.
    server.clearLog();
    // This first write, on the unchanged module, shows in the log which registers a write sends
    // and in what order.
    QCOMPARE(runCli(QStringList{"write", file} + tcpLink(server)).code, 0);
    for (const SimServer::LogEntry& e : takenEntries(server)) {
        if (e.function != 5) // coils keep theirs
            server.module(1)->setHolding(e.address, e.values.first() + 1);
    }
    // Copy of the module before the failing write, for recordWrites to check the "before" values
    // against.
    const SimModule before = *server.module(1);
    server.clearLog();
    // The server is local, so this connection goes away with it at the end of the test.
    silenceAfterWrites(&server, writes, this);

    const CliRun run =
        runCli(QStringList{"write", file, "--timeout", "200", "--retries", "0"} + tcpLink(server));
    QCOMPARE(run.code, int(CliOptions::ExitExchange));
    const QList<QJsonObject> all = records(m_path);
    // Three records: the first read, the successful write and the failed write.
    QCOMPARE(all.size(), 3);
    const QJsonObject record = all.last();
    QCOMPARE(record.value("action").toString(), QStringLiteral("write"));
    QCOMPARE(record.value("outcome").toString(), QStringLiteral("failed"));
    QVERIFY2(record.value("error").toString().startsWith(QStringLiteral("Модуль 1, блок")),
             qPrintable(record.value("error").toString()));
    QCOMPARE(record.value("address").toInt(), 1);
    QCOMPARE(record.value("file").toString(), QFileInfo(file).absoluteFilePath());
    QVERIFY(record.value("link").toString().startsWith(QStringLiteral("TCP 127.0.0.1:")));
    QStringList wrong;
    // The record lists exactly the writes the module acknowledged: the unanswered one is not in
    // it.
    QCOMPARE(recordWrites(record, before, server, &wrong), takenWrites(server));
    QCOMPARE(takenWrites(server).size(), writes);
    QCOMPARE(wrong, QStringList());
    int changed = 0;
    for (const QJsonValue& v : record.value("registers").toArray())
        changed += v.toObject().value("before") != v.toObject().value("after") ? 1 : 0;
    QCOMPARE(changed > 0, valuesChange);
}

void TestJournal::journalOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("cli"); // lurs-cli, else the configurator
    QTest::addColumn<QString>("journal");
    // An empty error text means the arguments must be accepted.
    QTest::addColumn<QString>("error"); // start of the error text; empty: accepted
    QTest::newRow("cli write --journal")
        << QStringList{"write", "f.lrcf", "--tcp", "127.0.0.1", "--journal", "/x/j.jsonl"} << true
        << "/x/j.jsonl" << QString();
    // The journal command refuses connection options.
    QTest::newRow("cli journal with a link") << QStringList{"journal", "--tcp", "127.0.0.1"} << true
                                             << QString() << "journal: подключение не нужно";
    QTest::newRow("cli --since not a date")
        << QStringList{"journal", "--since", "вчера"} << true << QString() << "--since: дата";
    QTest::newRow("cli --since on read")
        << QStringList{"read", "-o", "f", "--tcp", "127.0.0.1", "--since", "2026-01-01"} << true
        << QString() << "--since относится только к journal";
    QTest::newRow("configurator --journal")
        << QStringList{"--journal", "/x/j.jsonl"} << false << "/x/j.jsonl" << QString();
    QTest::newRow("configurator --journal twice")
        << QStringList{"--journal", "a", "--journal", "b"} << false << QString()
        << "--journal is given more than once";
}

void TestJournal::journalOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, cli);
    QFETCH(QString, journal);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("program"));
    QString text;
    QString path;
    bool ok = false;
    if (cli) {
        CliOptions options;
        ok = options.parse(arguments) == CliOptions::Run;
        text = options.errorText();
        path = options.journal;
    } else {
        LaunchOptions options;
        ok = options.parse(arguments) == LaunchOptions::Run;
        text = options.errorText();
        path = options.journal();
    }
    QCOMPARE(ok, error.isEmpty());
    QVERIFY2(text.startsWith(error), qPrintable(text));
    // The path is compared only when parsing succeeded. Otherwise the value is compared with
    // itself, which always passes.
    QCOMPARE(path, ok ? journal : path);
}

void TestJournal::cliJournalFilters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("addresses"); // of the records printed, in order
    // The file holds records for addresses 1, 2 and 3, each at local noon on a later day. The
    // second line of the file is not JSON.
    QTest::newRow("all, newest first") << QStringList() << QList<int>{3, 2, 1};
    QTest::newRow("one address") << QStringList{"--address", "2"} << QList<int>{2};
    QTest::newRow("two addresses") << QStringList{"--address", "1,3"} << QList<int>{3, 1};
    QTest::newRow("since a date") << QStringList{"--since", "2026-02-01"} << QList<int>{3, 2};
    // On the second record's day, 13:00 is after its noon, so only address 3 remains.
    QTest::newRow("since a time") << QStringList{"--since", "2026-02-01T13:00"} << QList<int>{3};
    // From the second record's day on, address 1 has no records.
    QTest::newRow("both") << QStringList{"--since", "2026-02-01", "--address", "1"} << QList<int>{};
}

void TestJournal::cliJournalFilters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, addresses);
    // Builds one compact JSON record line, with a trailing newline, that carries the given time
    // string.
    const auto line = [](int address, const char* time) {
        return QJsonDocument(QJsonObject{{"action", "write"},
                                         {"address", address},
                                         {"time", QLatin1String(time)},
                                         {"outcome", "done"},
                                         {"registers", QJsonArray{}}})
                   .toJson(QJsonDocument::Compact) +
               '\n';
    };
    const QDateTime noon1(QDate(2026, 1, 15), QTime(12, 0));
    const QDateTime noon2(QDate(2026, 2, 1), QTime(12, 0));
    const QDateTime noon3(QDate(2026, 3, 1), QTime(12, 0));
    // Times are stored as UTC strings, while the --since values in the rows are local. The rows
    // therefore hold in any time zone.
    const auto utc = [](const QDateTime& local) {
        return local.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    };
    QVERIFY(writeText(m_path, line(1, utc(noon1).constData()) + "not json\n" +
                                  line(2, utc(noon2).constData()) +
                                  line(3, utc(noon3).constData())));

    const CliRun json = runCli(QStringList{"journal", "--json"} + arguments);
    QCOMPARE(json.code, 0);
    // --json prints one object holding a "records" array and a "skipped" array.
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QList<int> got;
    for (const QJsonValue& v : root.value("records").toArray())
        got << v.toObject().value("address").toInt();
    QCOMPARE(got, addresses);
    QCOMPARE(root.value("skipped").toArray().size(), 1);
    QVERIFY2(json.err.contains(QStringLiteral("строка 2")), qPrintable(json.err));

    // The text form prints the same records, one line each.
    const CliRun text = runCli(QStringList{"journal"} + arguments);
    QCOMPARE(text.code, 0);
    got.clear();
    // In the text form, each record line carries "| адрес N |". The regex collects the addresses
    // in printed order.
    QRegularExpression address(QStringLiteral("\\| адрес (\\d+) \\|"));
    auto it = address.globalMatch(text.out);
    while (it.hasNext())
        got << it.next().captured(1).toInt();
    QCOMPARE(got, addresses);
}

void TestJournal::mainWindowRecords()
{
    SimLink link(SimLink::Rtu);
    QVERIFY(link.start(1, twoBoards));
    // The window takes over the link's connection state, so its start-up read goes to the
    // simulated module.
    auto* window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                  link.client());
    QScopedPointer<MainWindow> owner(window);
    window->show();
    // One module view appears once the start-up read is done. That read is then journaled as the
    // first record.
    QTRY_COMPARE_WITH_TIMEOUT(window->views().size(), 1, 10000);
    QTRY_COMPARE(records(m_path).size(), 1);
    QCOMPARE(records(m_path).first().value("action").toString(), QStringLiteral("read"));
    QCOMPARE(records(m_path).first().value("outcome").toString(), QStringLiteral("done"));

    // The write is on disk by the time the window says it is done.
    const SimModule before = *link.module();
    link.server.clearLog();
    int recordsWhenDone = -1;
    // Counts the records at the moment success is shown. A count of 2 proves the write record was
    // already on disk.
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Конфигурация успешно записана!")))
            recordsWhenDone = records(m_path).size();
    });
    ModalAnswerer preview;
    // Presses "Записать" in the WritePreviewDialog that writeToDevice opens.
    preview.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    window->writeToDevice();
    QTRY_COMPARE_WITH_TIMEOUT(recordsWhenDone, 2, 10000);
    QJsonObject write = records(m_path).last();
    QCOMPARE(write.value("action").toString(), QStringLiteral("write"));
    QCOMPARE(write.value("outcome").toString(), QStringLiteral("done"));
    QCOMPARE(write.value("address").toInt(), 1);
    QVERIFY(write.value("link").toString().startsWith(QStringLiteral("RTU ")));
    QStringList wrong;
    QCOMPARE(recordWrites(write, before, link.server, &wrong), takenWrites(link.server));
    QCOMPARE(wrong, QStringList());

    // A write the module stops answering in: what it took before, and the failure line.
    QTRY_VERIFY(!window->sequencer()->isBusy());
    const SimModule beforeFailed = *link.module();
    link.server.clearLog();
    // Module 1 falls silent after three acknowledged writes. The connection is kept so it can be
    // dropped before the reset.
    const auto silencing = silenceAfterWrites(&link.server, 3, this);
    ModalAnswerer answerer;
    answerer.answerApart(QStringLiteral("WritePreviewDialog"), QStringLiteral("Записать"));
    window->writeToDevice();
    // The longer timeout leaves room for the unanswered request to time out before the failure is
    // journaled.
    QTRY_COMPARE_WITH_TIMEOUT(records(m_path).size(), 3, 20000);
    write = records(m_path).last();
    QCOMPARE(write.value("outcome").toString(), QStringLiteral("failed"));
    QVERIFY(!write.value("error").toString().isEmpty());
    QCOMPARE(recordWrites(write, beforeFailed, link.server, &wrong), takenWrites(link.server));
    QCOMPARE(takenWrites(link.server).size(), 3);
    QCOMPARE(wrong, QStringList());

    // A reset, then the read that follows it.
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 10000);
    // The log still holds three writes, so while connected the handler would silence the module
    // again on the very next served request.
    disconnect(silencing);
    link.server.setSilent(1, false);
    // Answers the reset confirmation.
    answerer.setButton(QStringLiteral("&Yes"));
    window->resetConfig();
    // The reset and the read that follows it become records 4 and 5.
    QTRY_COMPARE_WITH_TIMEOUT(records(m_path).size(), 5, 10000);
    QCOMPARE(records(m_path).at(3).value("action").toString(), QStringLiteral("reset"));
    QCOMPARE(records(m_path).at(3).value("outcome").toString(), QStringLiteral("done"));
    QCOMPARE(records(m_path).at(4).value("action").toString(), QStringLiteral("read"));

    // "Журнал наладки…" shows this window's journal.
    QAction* open = window->findChild<QAction*>(QStringLiteral("actionJournal"));
    QVERIFY(open && open->isEnabled());
    // The action opens a JournalWindow as a child of the main window, holding all five records.
    open->trigger();
    auto* journal = window->findChild<JournalWindow*>();
    QVERIFY(journal && journal->isVisible());
    QCOMPARE(journal->table()->rowCount(), 5);
}

void TestJournal::journalWindow()
{
    // Builds a failed write record with the given registers. The local time is stored as UTC.
    const auto line = [](int address, const QDateTime& local, const QJsonArray& registers) {
        return QJsonDocument(QJsonObject{{"action", "write"},
                                         {"address", address},
                                         {"time", local.toUTC().toString(Qt::ISODateWithMs)},
                                         {"outcome", "failed"},
                                         {"error", "Модуль 1, блок wT400, регистр 401: нет ответа"},
                                         {"registers", registers}})
                   .toJson(QJsonDocument::Compact) +
               '\n';
    };
    const QJsonArray two = {
        QJsonObject{{"block", "wT400"}, {"register", 400}, {"before", 16}, {"after", 17}},
        QJsonObject{{"block", "wT800"}, {"register", 803}, {"before", 0}, {"after", 9}}};
    const QDate day(2026, 3, 10);
    QVERIFY(writeText(m_path, line(1, QDateTime(day.addDays(-2), QTime(9, 0)), {}) + "{cut\n" +
                                  line(2, QDateTime(day, QTime(10, 0)), two) +
                                  line(1, QDateTime(day.addDays(1), QTime(11, 0)), {})));
    JournalWindow window(m_path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableWidget* table = window.table();
    // Column 2 of the table holds each record's address.
    const auto addresses = [table] {
        QStringList out;
        for (int row = 0; row < table->rowCount(); ++row)
            out << table->item(row, 2)->text();
        return out;
    };
    // Rows are newest first, so row 1 is the address-2 record of the day itself.
    QCOMPARE(addresses(), (QStringList{"1", "2", "1"}));
    // The time is shown in local time as "yyyy-MM-dd HH:mm:ss". Column 6 counts the record's
    // registers.
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("2026-03-10 10:00:00"));
    QCOMPARE(table->item(1, 6)->text(), QStringLiteral("2"));
    const QLabel* skipped = window.findChild<QLabel*>(QStringLiteral("skippedLines"));
    QVERIFY2(skipped->isVisible() && skipped->text().contains(QStringLiteral("строка 2")),
             qPrintable(skipped->text()));

    window.addressFilter()->setValue(1);
    QCOMPARE(addresses(), (QStringList{"1", "1"}));
    // The date only filters once its checkbox is on. It keeps records from that day onward, so
    // with address 1 only the next day's record stays.
    window.dateFilter()->setDate(day);
    window.dateFilterOn()->setChecked(true);
    QCOMPARE(addresses(), (QStringList{"1"}));
    // Address 0 drops the address filter. The date filter still keeps the day itself and the day
    // after, newest first.
    window.addressFilter()->setValue(0);
    QCOMPARE(addresses(), (QStringList{"1", "2"}));

    // A double-click on the record of address 2 lists its registers.
    const QRect cell = table->visualRect(table->model()->index(1, 0));
    // The single click selects the address-2 row, and the double click opens the "journalRecord"
    // dialog. Its columns are block, register, before and after.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QDialog* record = nullptr;
    QTRY_VERIFY((record = window.findChild<QDialog*>(QStringLiteral("journalRecord"))));
    auto* registers = record->findChild<QTableWidget*>();
    QCOMPARE(registers->rowCount(), 2);
    QCOMPARE(registers->item(1, 1)->text(), QStringLiteral("803"));
    QCOMPARE(registers->item(1, 2)->text(), QStringLiteral("0"));
    QCOMPARE(registers->item(1, 3)->text(), QStringLiteral("9"));

    // The export holds the rows shown, registers and failure line included.
    const QString csvPath = m_dir->filePath("journal.csv");
    QVERIFY(window.exportCsv(csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray bytes = csv.readAll();
    // The file starts with a UTF-8 byte order mark and uses CRLF line ends.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n", Qt::SkipEmptyParts);
    // A header plus the two rows the filters still show.
    QCOMPARE(lines.size(), 3);
    // Registers are joined as "block register: before -> after", separated by "; ". The error text
    // follows in the same row.
    QVERIFY2(lines.at(2).contains(QStringLiteral("wT400 400: 16 -> 17; wT800 803: 0 -> 9")),
             qPrintable(lines.at(2)));
    QVERIFY2(lines.at(2).contains(QStringLiteral("регистр 401: нет ответа")),
             qPrintable(lines.at(2)));

    ModalAnswerer answerer;
    // A failed export returns false and shows one message box, which the answerer records.
    QVERIFY(!window.exportCsv(m_dir->filePath("no-such-folder/journal.csv")));
    QTRY_COMPARE(answerer.seen.size(), 1);
    QVERIFY(answerer.seen.first().text.startsWith(QStringLiteral("Не удалось сохранить журнал")));
}

QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
