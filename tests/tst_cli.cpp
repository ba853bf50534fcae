// lurs-cli as a user runs it: the real program against the simulated modules.

#include "config/configdiff.h"
#include "config/configfile.h"
#include "model/enums.h"
#include "model/module.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"
#include "support/cliprocess.h"
#include "support/filejson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Runs the command-line program as a separate process against simulated modules that this test
// process hosts, over a loopback TCP port or a pseudo-terminal pair. It checks exit codes, text on
// stdout and stderr, the files the program writes, and the registers the modules end up holding.
// Most tests build a configuration file from a module's own tables, edit its JSON, then run scan,
// read, diff or write against it. The server's request log is the shared evidence: tests clear it
// before a command, then inspect the writes it took or the address each request went to. Across
// the tests, exit code 0 means success, 1 means differences were found, 2 means bad usage or a
// refused file, and 3 means a connection or per-module failure.
const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

using Run = CliProcess::Result;

// Runs the program while this process keeps serving the simulated modules.
Run cli(const QStringList& arguments, int timeoutMs = 20000)
{
    // LURS_CLI is a string macro fixed at compile time; every test waits at most 20 s per run
    // unless it passes its own timeout.
    return CliProcess::run(QStringLiteral(LURS_CLI), arguments, timeoutMs);
}

// Register writes the module took, keys and the EEPROM flag left out: "address=value".
QStringList writes(const SimServer& server)
{
    QStringList out;
    for (const SimServer::LogEntry& e : server.log()) {
        // Skips entries without values, entries that raised an exception, and registers 2016 and
        // 2023. Only the first value is kept, so a multi-register write shows as its starting
        // register alone. For example, a function 6 write of 42 to 1301 becomes "6:1301=42".
        if (!e.values.isEmpty() && !e.exception && e.address != 2016 && e.address != 2023)
            out << QStringLiteral("%1:%2=%3").arg(e.function).arg(e.address).arg(e.values.first());
    }
    return out;
}

// The result of open is not checked. An unreadable file reads as empty bytes, which parse to a
// null document and so to an empty object.
QJsonObject fileRoot(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

// True only when the file opened and more than zero bytes went out. WriteOnly truncates, so this
// can overwrite a file in place, as rtuLine does.
bool saveRoot(const QJsonObject& root, const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(root).toJson()) > 0;
}

// Warnings of a file as the program loads it: what the command must print, verbatim.
QStringList loadWarnings(const QString& path)
{
    // On a failed load, the list holds just the load error, so callers compare one kind of text in
    // both cases.
    QString error;
    // The loaded Module is owned here and freed on return; only its warnings leave the function.
    std::unique_ptr<Module> m(ConfigFile::load(path, &error));
    return m ? m->warnings() : QStringList{error};
}

// The simulated modules of one test, on a loopback port or on a pseudo-terminal line.
struct Line
{
    // Nothing listens yet: open() must succeed before link() or saveFile() is used.
    explicit Line(bool rtu) : rtu(rtu) { server.setTickInterval(0); }
    bool open()
    {
        // Port 0 lets the system pick a free port, which link() then reads back. In RTU mode, a
        // pty that fails to start stops the server from opening at all.
        if (!rtu)
            return server.listenTcp(0);
        return pty.start() && server.openRtu(pty.serverEnd());
    }
    QStringList link() const
    {
        return rtu ? QStringList{"--rtu", pty.clientEnd()}
                   : QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(server.tcpPort())};
    }
    // What the module at `address` holds, as file `name` of the test's folder, edited by `edit`;
    // its path, or an empty one when it could not be written.
    QString saveFile(int address, const QString& name,
                     const std::function<void(QJsonObject&)>& edit = nullptr)
    {
        // A module must already exist at `address`. The file is built from that module's own
        // tables, so before any edit it matches the module exactly.
        const ModuleTables image = server.module(address)->configuration();
        Module module(image.moduleTable().value(ModuleTables::WordType), nullptr);
        module.readFromTables(image);
        QJsonObject root = module.toJson();
        if (edit)
            edit(root);
        // Files live in this Line's temporary folder and are removed with it at the end of the
        // test.
        const QString path = dir.filePath(name);
        // Tests check for the empty path before running a command, so a failed save stops the test
        // instead of feeding the program a missing file.
        return saveRoot(root, path) ? path : QString();
    }
    // Chooses between the pty end and the TCP port in both open() and link().
    bool rtu;
    SimServer server;
    PtyPair pty;
    QTemporaryDir dir;
};

// An AIO board and a DO4 board, with the remaining four slots 0. Board index 1 is the DO4, so
// "1/1" PWM is register 1301 and shows in a diff as "B | 2".
const QVector<int> twoBoards = {SubmoduleAIO, SubmoduleDO4, 0, 0, 0, 0};

} // namespace

// Qt Test slots: each name_data fills a table, and its partner runs once per row, reading columns
// with QFETCH.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void sixBoardModule();
    void rtuLine();
    void refusedFiles_data();
    void refusedFiles();
    void acceptedWarnings();
    void connectionSettings();
    void answeredAddress_data();
    void answeredAddress();
    void readBack_data();
    void readBack();
    void quietOutput_data();
    void quietOutput();
};

// Port 1 on loopback is expected to refuse connections, giving exit code 3. The usage errors all
// expect 2, and the tcp/rtu conflict is checked in both argument orders.
void TestCli::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Коды завершения";
    QTest::newRow("command help") << QStringList{"write", "--help"} << 0 << "--changed-only";
    QTest::newRow("no command") << QStringList{"--tcp", "127.0.0.1"} << 2 << "не указана команда";
    QTest::newRow("no link") << QStringList{"scan"} << 2 << "укажите подключение";
    QTest::newRow("bad address") << QStringList{"read",      "-o",        "x",  "--tcp",
                                                "127.0.0.1", "--address", "0-3"}
                                 << 2 << "--address";
    QTest::newRow("missing file") << QStringList{"write", "/nonexistent.lrcf", "--tcp",
                                                 "127.0.0.1:1"}
                                  << 2 << "Не удалось открыть файл";
    QTest::newRow("refused connection")
        << QStringList{"scan", "--tcp", "127.0.0.1:1", "--to", "1"} << 3 << "подключ";
    QTest::newRow("tcp and rtu") << QStringList{"scan", "--tcp", "127.0.0.1:1", "--rtu",
                                                "/dev/null"}
                                 << 2 << "--tcp и --rtu исключают друг друга";
    QTest::newRow("rtu and tcp") << QStringList{"scan", "--rtu", "/dev/null", "--tcp",
                                                "127.0.0.1:1"}
                                 << 2 << "--tcp и --rtu исключают друг друга";
    QTest::newRow("connection settings to several modules")
        << QStringList{"write",
                       "x.lrcf",
                       "--tcp",
                       "127.0.0.1:1",
                       "--address",
                       "1,2",
                       "--write-connection-settings"}
        << 2 << "--write-connection-settings: только с одним адресом";
    QTest::newRow("accepting warnings of no file")
        << QStringList{"read", "-o", "x", "--tcp", "127.0.0.1:1", "--accept-file-warnings"} << 2
        << "--accept-file-warnings относится только к write, diff и report";
}

// The expected text may appear on either stream, so both are searched together, and both are
// printed when it is missing.
void TestCli::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, text);
    const Run r = cli(arguments);
    QCOMPARE(r.code, code);
    QVERIFY2((r.out + r.err).contains(text), qPrintable(r.out + r.err));
}

// Register 1300 is set to 7 so the later --changed-only write can be shown to leave an unedited
// register alone.
void TestCli::sixBoardModule()
{
    QTemporaryDir dir;
    SimServer server;
    server.setTickInterval(0);
    SimModule* module = server.addModule(1, sixBoards);
    module->setHolding(1300, 7);
    QVERIFY(server.listenTcp(0));
    const QString tcp = QStringLiteral("127.0.0.1:%1").arg(server.tcpPort());

    Run r = cli({"scan", "--tcp", tcp, "--from", "1", "--to", "1"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("Адрес 1: ")) &&
                 r.out.contains(QStringLiteral("A=AI B=AIO C=DI D=DO6 E=TMP4 F=DI6")),
             qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("Найдено модулей: 1 из 1")));

    // read: the file the window opens holds what the module holds.
    const QString file = dir.filePath(QStringLiteral("module.lrcf"));
    // read takes the whole configuration from module 1 into the file.
    r = cli({"read", "--tcp", tcp, "-o", file});
    QCOMPARE(r.code, 0);
    QString error;
    std::unique_ptr<Module> loaded(ConfigFile::load(file, &error));
    QVERIFY2(loaded, qPrintable(error));
    // Builds the expected module straight from the simulator's tables and compares it with the
    // loaded file, both as JSON and through ConfigFile::verify.
    Module fromModule(module->configuration().moduleTable().value(0), nullptr);
    fromModule.readFromTables(module->configuration());
    QCOMPARE(loaded->toJson(), fromModule.toJson());
    QVERIFY(ConfigFile::verify(&fromModule, loaded.get()).isEmpty());

    // An edited file: diff lists exactly the edits, write sends exactly them.
    QJsonObject root = fileRoot(file);
    // QJsonObject and QJsonArray are values, so each edited level is reinserted into its parent.
    // Here, board index 3 (DO6) and channel index 1 get PWM 42.
    QJsonObject mod = root.value("module").toObject();
    mod.insert("RESP_DELAY", "9");
    root.insert("module", mod);
    QJsonArray boards = root.value("submodules").toArray();
    QJsonObject doBoard = boards.at(3).toObject();
    QJsonArray channels = doBoard.value("channels").toArray();
    QJsonObject first = channels.at(1).toObject();
    first.insert("PWM", "42");
    channels.replace(1, first);
    doBoard.insert("channels", channels);
    boards.replace(3, doBoard);
    root.insert("submodules", boards);
    const QString edited = dir.filePath(QStringLiteral("edited.lrcf"));
    QVERIFY(saveRoot(root, edited));

    r = cli({"diff", edited, "--tcp", tcp});
    QCOMPARE(r.code, 1);
    // Only rows containing " | " are kept: the table rows, read as board, channel, name, file
    // value, module value. Channel index 1 shows as 2, and the module's delay of 5 stands against
    // the file's 9.
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts).filter(" | ");
    QCOMPARE(lines,
             QStringList({"- | - | Задержка ответа, мс | 9 | 5", "D | 2 | Значение ШИМ | 42 | 0"}));
    // Two files compare without a connection and give the same two differences; a file compared
    // with itself gives exit code 0.
    r = cli({"diff", file, edited});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).filter(" | ").size(), 2);
    QCOMPARE(cli({"diff", file, file}).code, 0);

    server.clearLog();
    r = cli({"write", edited, "--changed-only", "--tcp", tcp, "--json"});
    QCOMPARE(r.code, 0);
    // Exactly two single-register writes (function 6) go out, PWM at 1301 first and then the delay
    // at 2007. With --json, stdout is a JSON report whose modules array carries the per-module
    // result.
    QCOMPARE(writes(server), QStringList({"6:1301=42", "6:2007=9"}));
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonObject result = report.value("modules").toArray().at(0).toObject();
    QCOMPARE(result.value("result").toString(), QStringLiteral("ok"));
    QCOMPARE(result.value("registersWritten").toInt(), 2);
    QVERIFY(result.value("readBackMismatches").toArray().isEmpty());
    QCOMPARE(module->holding(1301), quint16(42));
    QCOMPARE(module->holding(1300), quint16(7));
    // Once written, the module matches the edited file, so a new diff finds nothing.
    QCOMPARE(cli({"diff", edited, "--tcp", tcp}).code, 0);

    // A file of other boards is refused with the window's text, and nothing is written.
    QJsonObject fewer = root;
    // Keeping only the first board makes the board count differ from the module's six.
    QJsonArray oneBoard;
    oneBoard.append(boards.at(0));
    fewer.insert("submodules", oneBoard);
    const QString other = dir.filePath(QStringLiteral("other.lrcf"));
    QVERIFY(saveRoot(fewer, other));
    server.clearLog();
    r = cli({"write", other, "--tcp", tcp});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(QStringLiteral("Не верная конфигурация загружаемого модуля. Ошибка: "
                                           "разное кол-во субмодулей")),
             qPrintable(r.err));
    // The refusal comes before any write, although reads of the module may still appear in the
    // log.
    QVERIFY(writes(server).isEmpty());
}

void TestCli::rtuLine()
{
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    SimServer server;
    server.setTickInterval(0);
    // Two identical modules at addresses 1 and 3 leave 2 and 4 silent within a scan of 1–4.
    const QVector<int> boards = {SubmoduleAIO, SubmoduleDO4, 0, 0, 0, 0};
    server.addModule(1, boards);
    server.addModule(3, boards);
    QVERIFY(server.openRtu(pty.serverEnd()));
    const QStringList line = {"--rtu", pty.clientEnd(), "--baud", "115200"};

    Run r = cli(QStringList{"scan", "--from", "1", "--to", "4"} + line);
    QCOMPARE(r.code, 0);
    // Exactly two found-module lines start with "Адрес N: ", one for each simulated module.
    QCOMPARE(r.out.split('\n').filter(QRegularExpression("^Адрес \\d+: ")).size(), 2);
    QVERIFY(r.out.contains(QStringLiteral("Адрес 1: ")) &&
            r.out.contains(QStringLiteral("Адрес 3: ")));
    QVERIFY2(r.out.contains(QStringLiteral("Нет ответа: 2, 4")), qPrintable(r.out));

    // Three addresses, the middle one silent: two written, one failed, and the batch says so.
    const QString file = dir.filePath(QStringLiteral("one.lrcf"));
    QCOMPARE(cli(QStringList{"read", "-o", file} + line).code, 0);
    QJsonObject root = fileRoot(file);
    QJsonObject mod = root.value("module").toObject();
    mod.insert("RESP_DELAY", "12");
    root.insert("module", mod);
    // Only the delay differs from module 1, so each answering module gets one register written.
    QVERIFY(saveRoot(root, file));
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    server.clearLog();
    r = cli(QStringList{"write", file, "--changed-only", "--address", "1-3", "--report", csv} +
            line);
    // One silent address out of three makes the batch end with code 3, while the other two are
    // still written.
    QCOMPARE(r.code, 3);
    QVERIFY2(r.out.contains(QStringLiteral("Успешно: 2, с ошибками или различиями: 1")),
             qPrintable(r.out));
    QFile report(csv);
    QVERIFY(report.open(QIODevice::ReadOnly));
    // The program's one CSV convention: a byte-order mark, ';' between fields, CR LF.
    const QByteArray bytes = report.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList rows =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0), QStringLiteral("address;result;registers_written;differences;error"));
    QVERIFY(rows.at(1).startsWith(QStringLiteral("1;ok;1;0;")));
    // Address 2 never answered, so it reports the error result with no writes and no differences.
    QVERIFY2(rows.at(2).startsWith(QStringLiteral("2;ошибка;0;0;")), qPrintable(rows.at(2)));
    QVERIFY(rows.at(3).startsWith(QStringLiteral("3;ok;1;0;")));
    QCOMPARE(server.module(1)->holding(2007), quint16(12));
    QCOMPARE(server.module(3)->holding(2007), quint16(12));
    // The file came from module 1: module 3 keeps its own address all the same.
    QCOMPARE(server.module(3)->holding(2005), quint16(3));
}

void TestCli::refusedFiles_data()
{
    // Each row builds an edited file from module 1 and expects the command to exit with code 2
    // without showing a diff.
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QString>("command"); // diff or write
    QTest::addColumn<bool>("twoFiles");   // diff FILE FILE2: the second is the edited one
    QTest::addColumn<QString>("where");   // "module", "board/channel" or "boards" (one less)
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text"); // on stderr; empty: every warning of the file

    // 70000 does not fit a 16-bit register; in "0/0", the board and channel indices come before
    // the slash.
    QTest::newRow("write, delay out of range") << false << "write" << false << "module"
                                               << "RESP_DELAY"
                                               << "70000" << QString();
    QTest::newRow("write, unknown signal type") << true << "write" << false << "0/0"
                                                << "SIGNAL_TYPE"
                                                << "9" << QString();
    QTest::newRow("diff, delay out of range") << true << "diff" << false << "module"
                                              << "RESP_DELAY"
                                              << "70000" << QString();
    QTest::newRow("diff of files, one with a warning") << false << "diff" << true << "0/1"
                                                       << "SIGNAL_TYPE"
                                                       << "9" << QString();
    // The board-count refusal gives no load warnings; it comes from comparing the file with the
    // module or with the other file.
    const QString boards = QStringLiteral("Не верная конфигурация загружаемого модуля");
    QTest::newRow("diff, other boards, tcp")
        << false << "diff" << false << "boards" << QString() << QString() << boards;
    QTest::newRow("diff, other boards, rtu")
        << true << "diff" << false << "boards" << QString() << QString() << boards;
    QTest::newRow("diff of files, other boards")
        << false << "diff" << true << "boards" << QString() << QString() << boards;
    QTest::newRow("write, other boards")
        << true << "write" << false << "boards" << QString() << QString() << boards;
}

void TestCli::refusedFiles()
{
    QFETCH(bool, rtu);
    QFETCH(QString, command);
    QFETCH(bool, twoFiles);
    QFETCH(QString, where);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, text);

    // Every row uses the two-board module at address 1, on TCP or on the pty line.
    Line line(rtu);
    line.server.addModule(1, twoBoards);
    QVERIFY(line.open());
    const QString original = line.saveFile(1, "module.lrcf");
    const QString edited = line.saveFile(1, "edited.lrcf", [&](QJsonObject& root) {
        if (where == QLatin1String("boards")) {
            QJsonArray boards = root.value("submodules").toArray();
            boards.removeLast();
            root.insert("submodules", boards);
        } else {
            setFileValue(root, where, key, value);
        }
    });
    QVERIFY(!original.isEmpty() && !edited.isEmpty());
    const QStringList warnings = loadWarnings(edited);
    // A file carries load warnings exactly in the rows that expect warning output rather than the
    // refusal text.
    QCOMPARE(warnings.isEmpty(), !text.isEmpty());

    // With two files, the command runs without connection arguments and compares the untouched
    // file against the edited one.
    const Run r = cli(twoFiles ? QStringList{command, original, edited}
                               : QStringList{command, edited} + line.link());
    QCOMPARE(r.code, 2);
    if (text.isEmpty()) {
        // Each warning on a line of its own, and not even a connection for them.
        const QStringList lines = r.err.split('\n');
        for (const QString& w : warnings)
            QVERIFY2(lines.contains(w), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("--accept-file-warnings")));
        // A file with warnings is refused before the connection is opened, so the log holds not
        // even a read.
        QVERIFY(line.server.log().isEmpty());
    } else {
        QVERIFY2(r.err.contains(text), qPrintable(r.err));
        // A board mismatch is found only after reading the module, so only writes must be absent.
        QVERIFY(writes(line.server).isEmpty());
    }
    // Neither the difference table nor the difference count may be printed on any refused path.
    QVERIFY2(!r.out.contains(QStringLiteral("Различий")) && !r.out.contains(" | "),
             qPrintable(r.out));
}

void TestCli::acceptedWarnings()
{
    Line line(false);
    line.server.addModule(1, twoBoards);
    QVERIFY(line.open());
    // Three edits, of which only the delay and the signal type raise warnings; the PWM value of 42
    // is valid.
    const QString file = line.saveFile(1, "module.lrcf", [](QJsonObject& root) {
        setFileValue(root, "module", "RESP_DELAY", "70000");
        setFileValue(root, "0/0", "SIGNAL_TYPE", "9");
        setFileValue(root, "1/1", "PWM", "42");
    });
    QVERIFY(!file.isEmpty());
    const QStringList warnings = loadWarnings(file);
    QCOMPARE(warnings.size(), 2);

    const Run r =
        cli(QStringList{"write", file, "--changed-only", "--accept-file-warnings"} + line.link());
    QCOMPARE(r.code, 0);
    // Every warning is listed before anything is written.
    const QStringList lines = r.out.split('\n');
    // indexOf with a regular expression matches whole lines, so this finds the first line that
    // reports a written register.
    const int firstWrite = lines.indexOf(QRegularExpression("  записан .*"));
    QVERIFY2(firstWrite > 0, qPrintable(r.out));
    for (const QString& w : warnings) {
        const int at = lines.indexOf(w);
        QVERIFY2(at >= 0 && at < firstWrite, qPrintable(r.out));
    }
    // With the warnings accepted, the write goes ahead and the valid PWM edit reaches the module.
    QCOMPARE(line.server.module(1)->holding(1301), quint16(42));
}

void TestCli::connectionSettings()
{
    Line line(false);
    line.server.addModule(1, twoBoards);
    SimModule* module = line.server.addModule(3, twoBoards);
    QVERIFY(line.open());
    // A file of module 1, on its way to module 3, with network settings of its own.
    const QString file = line.saveFile(1, "module.lrcf", [](QJsonObject& root) {
        setFileValue(root, "module", "IP_2", "356");
        setFileValue(root, "module", "PORT_CFG", "74");
        setFileValue(root, "1/1", "PWM", "42");
    });
    QVERIFY(!file.isEmpty());
    // A snapshot of module 3's block, compared word by word after the plain write to show the
    // settings were left untouched.
    const QVector<quint16> before = module->moduleBlock();
    const QStringList to3 = QStringList{"--address", "3"} + line.link();

    // The address picks the module; the module keeps its own connection settings.
    Run r = cli(QStringList{"diff", file} + to3);
    QCOMPARE(r.code, 1);
    // Without the flag, the changed network values do not count as differences; only the PWM edit
    // does.
    QCOMPARE(r.out.split('\n').filter(" | "), QStringList{"B | 2 | Значение ШИМ | 42 | 0"});
    r = cli(QStringList{"write", file} + to3);
    QCOMPARE(r.code, 0);
    QCOMPARE(module->holding(1301), quint16(42));
    for (int word : {5, 6, 10, 11, 12, 13, 14, 15})
        QCOMPARE(module->moduleBlock().at(word), before.at(word));
    QVERIFY2(!r.out.contains(QStringLiteral("настройка связи")), qPrintable(r.out));
    QCOMPARE(cli(QStringList{"diff", file} + to3).code, 0);

    // Asked for, they are compared and written, and each change is said with both values.
    r = cli(QStringList{"diff", file, "--write-connection-settings"} + to3);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.out.contains(QStringLiteral("- | - | Адрес MODBUS | 1 | 3")), qPrintable(r.out));
    line.server.clearLog();
    r = cli(QStringList{"write", file, "--changed-only", "--write-connection-settings"} + to3);
    QCOMPARE(r.code, 0);
    // After this write, module 3 holds the file's address, port and IP values, and reports each
    // change with its old and new value.
    QCOMPARE(module->holding(2005), quint16(1));
    QCOMPARE(module->holding(2006), quint16(74));
    QCOMPARE(module->holding(2011), quint16(356));
    const QStringList lines = r.out.split('\n');
    for (const QString& change :
         {QStringLiteral("Модуль 3: изменена настройка связи «Адрес MODBUS»: было 3, стало 1"),
          QStringLiteral("Модуль 3: изменена настройка связи «IP-адрес»: было 192.168.1.99, "
                         "стало 192.168.1.100")})
        QVERIFY2(lines.contains(change), qPrintable(r.out));
    // The serial port setting change is reported exactly once.
    QVERIFY2(
        lines.filter(QStringLiteral("«Настройка последовательного порта RS-485»: было ")).size() ==
            1,
        qPrintable(r.out));
    // Every request went to address 3 even though the module's own address changes during the
    // write.
    for (const SimServer::LogEntry& e : line.server.log())
        QCOMPARE(e.serverAddress, 3);
}

void TestCli::answeredAddress_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::newRow("rtu line") << true;
    QTest::newRow("tcp") << false;
}

void TestCli::answeredAddress()
{
    QFETCH(bool, rtu);
    // Module 1 holds the new address 3, not in force until it restarts; module 3 is on the line.
    Line line(rtu);
    SimModule* first = line.server.addModule(1, twoBoards);
    SimModule* other = line.server.addModule(3, twoBoards);
    other->setHolding(1301, 7);
    QVERIFY(line.open());
    const QString file = line.saveFile(
        1, "module.lrcf", [](QJsonObject& root) { setFileValue(root, "1/1", "PWM", "42"); });
    QVERIFY(!file.isEmpty());
    // Set after the file is saved, so the file still holds address 1 while the module holds 3 yet
    // answers at 1.
    first->setHolding(2005, 3);
    const QString note = QStringLiteral("модуль отвечает по адресу 1, в его настройках адрес 3: он "
                                        "вступит в силу после перезапуска");

    Run r = cli(QStringList{"scan", "--from", "1", "--to", "3"} + line.link());
    QCOMPARE(r.code, 0);
    QStringList lines = r.out.split('\n');
    const int at1 = lines.indexOf(QRegularExpression("Адрес 1: .*"));
    // The note must be the line right after the "Адрес 1:" line, indented two spaces. It appears
    // only once, so module 3 does not get it.
    QVERIFY2(at1 >= 0 && lines.value(at1 + 1) == QStringLiteral("  ") + note, qPrintable(r.out));
    QCOMPARE(lines.filter(note).size(), 1);

    const QStringList to1 = QStringList{"--address", "1"} + line.link();
    line.server.clearLog();
    r = cli(QStringList{"diff", file} + to1);
    QCOMPARE(r.code, 1);
    // The address mismatch is not a difference: only the PWM row is listed, and the note appears
    // here too.
    QCOMPARE(r.out.split('\n').filter(" | "), QStringList{"B | 2 | Значение ШИМ | 42 | 0"});
    QVERIFY2(r.out.split('\n').contains(QStringLiteral("  ") + note), qPrintable(r.out));
    r = cli(QStringList{"write", file, "--changed-only"} + to1);
    QCOMPARE(r.code, 0);
    // Only module 1 takes the write: module 3 keeps its 7, and the pending address 3 stays as it
    // was without --write-connection-settings.
    QCOMPARE(first->holding(1301), quint16(42));
    QCOMPARE(other->holding(1301), quint16(7));
    QCOMPARE(first->holding(2005), quint16(3));
    for (const SimServer::LogEntry& e : line.server.log())
        QCOMPARE(e.serverAddress, 1);
}

void TestCli::readBack_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("key");
    // A forget value of -1 makes every write stick; the mismatch column holds the text expected
    // after the read-back prefix.
    QTest::addColumn<int>("forget"); // the register the module acknowledges and does not keep
    QTest::addColumn<QString>("mismatch");
    QTest::newRow("kept") << "module"
                          << "RESP_DELAY" << -1 << QString();
    // The delay read back is 5, the module's value before the write, since the module dropped the
    // write of 9 to 2007.
    QTest::newRow("module block") << "module"
                                  << "RESP_DELAY" << 2007
                                  << "блок wT2000, регистр 2007: записано 9, считано 5 — блок "
                                     "параметров модуля, регистры 2000–2022";
    QTest::newRow("parameter block")
        << "1/1"
        << "PWM" << 1301
        << "блок wT1300, регистр 1301: записано 9, считано 0 — значения ШИМ дискретных выходов, "
           "регистры 1300–1303";
}

void TestCli::readBack()
{
    QFETCH(QString, where);
    QFETCH(QString, key);
    QFETCH(int, forget);
    QFETCH(QString, mismatch);
    Line line(false);
    line.server.addModule(1, twoBoards);
    QVERIFY(line.open());
    const QString file = line.saveFile(1, "module.lrcf",
                                       [&](QJsonObject& root) { setFileValue(root, where, key, "9"); });
    QVERIFY(!file.isEmpty());
    // From here on, the server acknowledges writes to `forget` but keeps the old value, so only
    // the read-back check can catch the loss.
    line.server.setForgetWrite(forget);

    const Run r = cli(QStringList{"write", file, "--changed-only"} + line.link());
    const QString good = QStringLiteral("Модуль 1: проверка чтением: все записанные регистры "
                                        "совпадают");
    // With every write kept, the success line is printed and the exit code is 0.
    if (mismatch.isEmpty()) {
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.split('\n').contains(good), qPrintable(r.out));
        return;
    }
    // A read-back mismatch alone makes the run end with code 3, and the success line must then be
    // missing.
    QCOMPARE(r.code, 3);
    QVERIFY2(r.out.split('\n').contains(QStringLiteral("Модуль 1: проверка чтением: ") + mismatch),
             qPrintable(r.out));
    QVERIFY(!r.out.contains(good));
}

void TestCli::quietOutput_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("each register") << false;
    QTest::newRow("-q") << true;
}

void TestCli::quietOutput()
{
    QFETCH(bool, quiet);
    Line line(false);
    line.server.addModule(1, twoBoards);
    line.server.addModule(2, twoBoards);
    QVERIFY(line.open());
    const QString file = line.saveFile(1, "module.lrcf");
    QVERIFY(!file.isEmpty());
    // Address 3 does not answer: its failure is reported either way.
    const Run r = cli(QStringList{"write", file, "--address", "1-3", "--retries", "0"} +
                      (quiet ? QStringList{"-q"} : QStringList()) + line.link());
    QCOMPARE(r.code, 3);
    const QString all = r.out + r.err;
    const int registerLines = r.out.count(
        QRegularExpression(QStringLiteral("^  записан "), QRegularExpression::MultilineOption));
    const int moduleLines = r.out.count(
        QRegularExpression(QStringLiteral("^Адрес \\d: "), QRegularExpression::MultilineOption));
    if (quiet) {
        QCOMPARE(registerLines, 0);
        QCOMPARE(moduleLines, 0);
    } else {
        // Two full writes print well over 40 register lines, and one "Адрес N:" line for each
        // module that answered.
        QVERIFY2(registerLines > 40, qPrintable(r.out)); // a full write, twice
        QCOMPARE(moduleLines, 2);
    }
    // These summary lines, and the failure for address 3 on stderr, must appear whether or not -q
    // is given.
    QVERIFY2(r.out.contains(QStringLiteral("Модуль 1: записано регистров: ")), qPrintable(all));
    QVERIFY2(r.err.contains(QStringLiteral("Модуль 3: ")), qPrintable(all));
    QVERIFY2(r.out.contains(QStringLiteral("Успешно: 2, с ошибками или различиями: 1")),
             qPrintable(all));
    // The summary table row for address 3 shows 0 registers written, 0 differences and a non-empty
    // error.
    QVERIFY2(QRegularExpression(QStringLiteral("^3 \\| \\S+ \\| 0 \\| 0 \\| .+"),
                                QRegularExpression::MultilineOption)
                 .match(r.out)
                 .hasMatch(),
             qPrintable(all));
}

// Creates a QCoreApplication with no GUI and runs each slot in turn.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
