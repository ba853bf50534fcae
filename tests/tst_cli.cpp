// lurs-cli as a user runs it: the real program against the simulated modules.

#include "config/configdiff.h"
#include "config/configfile.h"
#include "model/enums.h"
#include "model/module.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the program while this process keeps serving the simulated modules.
Run cli(const QStringList& arguments, int timeoutMs = 20000)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess process;
    process.start(QStringLiteral(LURS_CLI), arguments);
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    Run r;
    if (!process.waitForStarted(5000) || !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// Register writes the module took, keys and the EEPROM flag left out: "address=value".
QStringList writes(const SimServer& server)
{
    QStringList out;
    for (const SimServer::LogEntry& e : server.log()) {
        if (!e.values.isEmpty() && !e.exception && e.address != 2016 && e.address != 2023)
            out << QStringLiteral("%1:%2=%3").arg(e.function).arg(e.address).arg(e.values.first());
    }
    return out;
}

QJsonObject fileRoot(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool saveRoot(const QJsonObject& root, const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(root).toJson()) > 0;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void sixBoardModule();
    void rtuLine();
};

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
}

void TestCli::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, text);
    const Run r = cli(arguments);
    QCOMPARE(r.code, code);
    QVERIFY2((r.out + r.err).contains(text), qPrintable(r.out + r.err));
}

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
    r = cli({"read", "--tcp", tcp, "-o", file});
    QCOMPARE(r.code, 0);
    QString error;
    std::unique_ptr<Module> loaded(ConfigFile::load(file, &error));
    QVERIFY2(loaded, qPrintable(error));
    Module fromModule(module->configuration().moduleTable().value(0), nullptr);
    fromModule.readFromTables(module->configuration());
    QCOMPARE(loaded->toJson(), fromModule.toJson());
    QVERIFY(ConfigFile::verify(&fromModule, loaded.get()).isEmpty());

    // An edited file: diff lists exactly the edits, write sends exactly them.
    QJsonObject root = fileRoot(file);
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
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts).filter(" | ");
    QCOMPARE(lines,
             QStringList({"- | - | Задержка ответа, мс | 9 | 5", "D | 2 | Значение ШИМ | 42 | 0"}));
    r = cli({"diff", file, edited});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).filter(" | ").size(), 2);
    QCOMPARE(cli({"diff", file, file}).code, 0);

    server.clearLog();
    r = cli({"write", edited, "--changed-only", "--tcp", tcp, "--json"});
    QCOMPARE(r.code, 0);
    QCOMPARE(writes(server), QStringList({"6:1301=42", "6:2007=9"}));
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonObject result = report.value("modules").toArray().at(0).toObject();
    QCOMPARE(result.value("result").toString(), QStringLiteral("ok"));
    QCOMPARE(result.value("registersWritten").toInt(), 2);
    QVERIFY(result.value("readBackMismatches").toArray().isEmpty());
    QCOMPARE(module->holding(1301), quint16(42));
    QCOMPARE(module->holding(1300), quint16(7));
    QCOMPARE(cli({"diff", edited, "--tcp", tcp}).code, 0);

    // A file of other boards is refused with the window's text, and nothing is written.
    QJsonObject fewer = root;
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
    QVERIFY(writes(server).isEmpty());
}

void TestCli::rtuLine()
{
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    SimServer server;
    server.setTickInterval(0);
    const QVector<int> boards = {SubmoduleAIO, SubmoduleDO4, 0, 0, 0, 0};
    server.addModule(1, boards);
    server.addModule(3, boards);
    QVERIFY(server.openRtu(pty.serverEnd()));
    const QStringList line = {"--rtu", pty.clientEnd(), "--baud", "115200"};

    Run r = cli(QStringList{"scan", "--from", "1", "--to", "4"} + line);
    QCOMPARE(r.code, 0);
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
    QVERIFY(saveRoot(root, file));
    const QString csv = dir.filePath(QStringLiteral("report.csv"));
    server.clearLog();
    r = cli(QStringList{"write", file, "--changed-only", "--address", "1-3", "--report", csv} +
            line);
    QCOMPARE(r.code, 3);
    QVERIFY2(r.out.contains(QStringLiteral("Успешно: 2, с ошибками или различиями: 1")),
             qPrintable(r.out));
    QFile report(csv);
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows.at(1).startsWith(QStringLiteral("1,ok,1,0,")));
    QVERIFY2(rows.at(2).startsWith(QStringLiteral("2,ошибка,0,0,")), qPrintable(rows.at(2)));
    QVERIFY(rows.at(3).startsWith(QStringLiteral("3,ok,1,0,")));
    QCOMPARE(server.module(1)->holding(2007), quint16(12));
    QCOMPARE(server.module(3)->holding(2007), quint16(12));
    // The file came from module 1: module 3 keeps its own address all the same.
    QCOMPARE(server.module(3)->holding(2005), quint16(3));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
