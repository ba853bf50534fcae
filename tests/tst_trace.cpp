// The record of every exchange, the capture files analysers open, and the traces of lurs-cli and
// the simulator, all against the simulated module.

#include "exchange/capturewriter.h"
#include "exchange/exchangemonitor.h"
#include "exchange/requestqueue.h"
#include "exchange/tracecsv.h"
#include "support/cliprocess.h"
#include "support/cliprocess.h"
#include "support/simlink.h"

#include <QModbusTcpClient>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

using Values = QVector<quint16>;

// Holding registers 0 and 1 are the AIO board's outputs: plain words anyone may write.
const int OutputRegister = 0;

// What one ExchangeRecord must hold after a single request. tries is also the number of requests
// the simulated server must have heard, and replyPdu is compared as hex so a mismatch prints
// readably.
struct Expected
{
    int function;
    int start;
    int count;
    Values sent;
    Values received;
    ExchangeRecord::Outcome outcome;
    int exceptionCode;
    int tries;
    QByteArray replyPdu;
};

// Each int is cut to a char, so test data can spell bytes above 0x7F such as 0x83 without casts;
// values outside 0..255 would wrap.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

} // namespace

// Expected and Request must be declared metatypes so QTest::addColumn, QFETCH and QVariant can
// carry them; Request is also registered at run time in initTestCase().
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(Request)

namespace {

// spy.at(i) is the argument list of the i-th emission, and the record is its first argument; i
// must be below spy.count().
ExchangeRecord recordAt(const QSignalSpy& spy, int i)
{
    return qvariant_cast<ExchangeRecord>(spy.at(i).at(0));
}

// Sends the requests through a queue of its own and waits until each has been reported.
bool runQueue(QModbusClient* client, const QVector<Request>& requests, int watchdogMs = 0)
{
    // A fresh queue for each call, so no state from an earlier test carries over. A watchdog of 0
    // is passed through as it is; only the truncated-reply case in records() sets one.
    RequestQueue queue;
    queue.setClient(client);
    queue.setWatchdog(watchdogMs);
    QSignalSpy drained(&queue, &RequestQueue::drained);
    QSignalSpy stalled(&queue, &RequestQueue::stalled);
    for (const Request& r : requests)
        queue.enqueue(r);
    queue.start();
    // Either signal ends the wait, so a stalled queue also returns true, and the caller's record
    // counts must catch it. False comes only when neither signal arrives within 20 s.
    return QTest::qWaitFor([&] { return !drained.isEmpty() || !stalled.isEmpty(); }, 20000);
}

// Reads only holding registers. unit defaults to 1, the module address most tests add to the
// server.
Request readRequest(int start, int count, int unit = 1)
{
    Request r;
    r.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, start, quint16(count));
    r.serverAddress = unit;
    return r;
}

// The number of values sets the register count, so {0xBEEF} makes a one-register write and {7, 8}
// a two-register one.
Request writeRequest(int start, const Values& values, int unit = 1)
{
    Request r;
    r.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, start, values);
    r.serverAddress = unit;
    r.write = true;
    return r;
}

using Run = CliProcess::Result;

// Each run of lurs-cli gets 60 s before CliProcess gives up on it.
Run runProgram(const QString& program, const QStringList& arguments)
{
    return CliProcess::run(program, arguments, 60000);
}

// The lines of a trace CSV after its header, each without its line end.
QStringList csvLines(const QString& path)
{
    // Errors come back as a one-element list holding a message rather than failing here, so the
    // caller's comparison shows the message in its mismatch output.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot open ") + path};
    QByteArray data = file.readAll();
    // The three bytes are the UTF-8 byte-order mark, which the trace must start with; mid(3) then
    // drops it.
    if (!data.startsWith("\xEF\xBB\xBF"))
        return {QStringLiteral("no byte-order mark")};
    // Lines must end in CRLF. For example, "H\r\nA\r\n" splits into "H", "A" and "", so the header
    // is taken first and the trailing empty element proves the last line was ended.
    QStringList lines = QString::fromUtf8(data.mid(3)).split(QStringLiteral("\r\n"));
    if (lines.isEmpty() || lines.takeFirst() != TraceCsv::headerLine().trimmed())
        return {QStringLiteral("no header")};
    if (lines.isEmpty() || !lines.takeLast().isEmpty())
        return {QStringLiteral("last line not ended")};
    return lines;
}

// The columns of a CSV line that both ends of a line see alike: address to values.
QString exchangeColumns(const QString& line)
{
    // Takes the zero-based fields 3 to 8 with their separators between them. Column 2, which holds
    // the link, and column 9, the outcome, are left out and compared on their own in
    // simulatorTrace().
    return line.section(QLatin1Char(';'), 3, 8);
}

// tshark's fields of every frame, one line per frame, "-" for a field the frame lacks.
QStringList tsharkFields(const QString& capture, const QStringList& fields, QString* error)
{
    // The checksum checks make ip.checksum.status and tcp.checksum.status report on each frame.
    // With "|" as the separator, "," as the aggregator and every occurrence kept, a field with
    // several values, such as two register values, becomes "4660,22136" within one column.
    QStringList arguments = {"-r", capture,
                             "-o", "ip.check_checksum:TRUE",
                             "-o", "tcp.check_checksum:TRUE",
                             "-T", "fields",
                             "-E", "separator=|",
                             "-E", "aggregator=,",
                             "-E", "occurrence=a"};
    for (const QString& f : fields)
        arguments << "-e" << f;
    QProcess tshark;
    // Preferences of its own (a user's could turn the Modbus dissector off or move its port).
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    tshark.setProcessEnvironment(env);
    tshark.start(QStringLiteral("tshark"), arguments);
    // On a time-out or a non-zero exit, stderr goes into *error and the list is empty; callers
    // check for emptiness and print error.
    if (!tshark.waitForFinished(60000) || tshark.exitCode() != 0) {
        *error = QString::fromUtf8(tshark.readAllStandardError());
        return {};
    }
    QStringList lines = QString::fromUtf8(tshark.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The output's final newline leaves one empty element, which is dropped so the line count
    // equals the frame count.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Empty fields become "-" so every column stays visible in comparisons: "1||3" turns into
    // "1|-|3".
    for (QString& l : lines) {
        QStringList parts = l.split(QLatin1Char('|'));
        for (QString& p : parts) {
            if (p.isEmpty())
                p = QStringLiteral("-");
        }
        l = parts.join(QLatin1Char('|'));
    }
    return lines;
}

} // namespace

// Each slot builds its own SimLink or simulator process, so no server state is shared between
// tests.
class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void records_data();
    void records();
    void detachedReplyRecorded();
    void notSent();
    void capture_data();
    void capture();
    void cliTrace_data();
    void cliTrace();
    void cliTraceAfterInterrupt();
    void cliTraceUnwritable();
    void cliVerbose();
    void simulatorTrace();
};

void TestTrace::initTestCase()
{
    // QSignalSpy can only store signal arguments whose types are registered. ExitStatus is needed
    // for the finished spy in cliTraceAfterInterrupt().
    qRegisterMetaType<ExchangeRecord>();
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<Request>();
}

// timeoutMs goes to link.open(). A positive value is paired with 1 in its second field and -1 is
// paired with -1. Only the positive cases expect two tries.
void TestTrace::records_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Request>("request");
    QTest::addColumn<Expected>("expected");
    QTest::addColumn<int>("timeoutMs");

    // Every case in the loop runs once over TCP and once over RTU, named by the link.
    for (const bool tcp : {true, false}) {
        const char* link = tcp ? "tcp" : "rtu";
        // records() puts 0x1234 and 0x5678 into the two output registers, so a plain read must
        // return both.
        QTest::addRow("%s read", link) << tcp << QString() << readRequest(OutputRegister, 2)
                                       << Expected{3,
                                                   0,
                                                   2,
                                                   {},
                                                   {0x1234, 0x5678},
                                                   ExchangeRecord::Reply,
                                                   0,
                                                   1,
                                                   bytes({3, 4, 0x12, 0x34, 0x56, 0x78})}
                                       << -1;
        // A one-value write is expected as function 6 and two values as function 16, with no
        // values received in either case.
        QTest::addRow("%s single write", link)
            << tcp << QString() << writeRequest(OutputRegister, {0xBEEF})
            << Expected{6,        0,  1,
                        {0xBEEF}, {}, ExchangeRecord::Reply,
                        0,        1,  bytes({6, 0, 0, 0xBE, 0xEF})}
            << -1;
        QTest::addRow("%s multiple write", link)
            << tcp << QString() << writeRequest(OutputRegister, {7, 8})
            << Expected{16, 0, 2, {7, 8}, {}, ExchangeRecord::Reply, 0, 1, bytes({16, 0, 0, 0, 2})}
            << -1;
        // The exception is set on OutputRegister + 1, which the two-register read covers, so the
        // whole read fails with code 2 and carries no values.
        QTest::addRow("%s exception", link)
            << tcp << QStringLiteral("exception") << readRequest(OutputRegister, 2)
            << Expected{3, 0, 2, {}, {}, ExchangeRecord::Exception, 2, 1, bytes({0x83, 2})} << -1;
        // The server answers with one word where two were asked for; the record keeps the word it
        // did get and marks the outcome BadReply.
        QTest::addRow("%s short read", link)
            << tcp << QStringLiteral("short") << readRequest(OutputRegister, 2)
            << Expected{3,  0,        2,
                        {}, {0x1234}, ExchangeRecord::BadReply,
                        0,  1,        bytes({3, 2, 0x12, 0x34})}
            << -1;
        // Every try of the client went unanswered.
        QTest::addRow("%s time-out", link)
            << tcp << QStringLiteral("silent") << readRequest(OutputRegister, 2)
            << Expected{3, 0, 2, {}, {}, ExchangeRecord::TimeOut, 0, 2, {}} << 150;
    }
    // The reply stops after its header and the client waits for the rest: the queue's watchdog
    // ends it.
    QTest::addRow("tcp truncated reply")
        << true << QStringLiteral("truncated") << readRequest(OutputRegister, 2)
        << Expected{3, 0, 2, {}, {}, ExchangeRecord::TimeOut, 0, 1, {}} << 150;
    // The first reply comes after the first time-out, while the client's second try waits:
    // the client took it as the answer to that one.
    QTest::addRow("rtu late reply")
        << false << QStringLiteral("late") << readRequest(OutputRegister, 2)
        << Expected{3,
                    0,
                    2,
                    {},
                    {0x1234, 0x5678},
                    ExchangeRecord::Reply,
                    0,
                    2,
                    bytes({3, 4, 0x12, 0x34, 0x56, 0x78})}
        << 400;
}

void TestTrace::records()
{
    QFETCH(bool, tcp);
    QFETCH(QString, fault);
    QFETCH(Request, request);
    QFETCH(Expected, expected);
    QFETCH(int, timeoutMs);

    // Unit 1 carries the boards named by SimLink::sixBoards; every request in the table is
    // addressed to it.
    SimLink link(tcp ? SimLink::Tcp : SimLink::Rtu);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    QVERIFY(link.open({timeoutMs, timeoutMs > 0 ? 1 : -1}));
    link.module()->setHolding(OutputRegister, 0x1234);
    link.module()->setHolding(OutputRegister + 1, 0x5678);
    // An empty fault sets nothing on the server.
    if (fault == QLatin1String("exception"))
        link.server.setException(OutputRegister + 1, 2);
    else if (fault == QLatin1String("short"))
        link.server.setShortReply(OutputRegister, 1);
    else if (fault == QLatin1String("silent"))
        link.server.setSilent(1, true);
    else if (fault == QLatin1String("truncated"))
        link.server.setTruncatedReply(OutputRegister);
    else if (fault == QLatin1String("late"))
        link.server.setLateReply(OutputRegister, timeoutMs + timeoutMs / 2);

    // The monitor is process-wide, so the spy is attached just before the queue runs. A count of 1
    // means one record per request, however many tries it took.
    QSignalSpy spy(ExchangeMonitor::instance(), &ExchangeMonitor::recorded);
    QSignalSpy heard(&link.server, &SimServer::exchanged);
    // The two clock readings bound the record's timestamps below.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // The 600 ms watchdog applies only to the truncated reply; every other case runs without one.
    QVERIFY(runQueue(link.client(), {request}, fault == QLatin1String("truncated") ? 600 : 0));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(spy.count(), 1);
    const ExchangeRecord r = recordAt(spy, 0);

    // The link text names the address and port for TCP, or the client end of the pty with fixed
    // line settings for RTU.
    QCOMPARE(r.link, tcp ? QStringLiteral("TCP 127.0.0.1:%1").arg(link.server.tcpPort())
                         : QStringLiteral("RTU %1 115200 8N1").arg(link.pty.clientEnd()));
    QCOMPARE(r.unit, 1);
    QCOMPARE(r.function, expected.function);
    QCOMPARE(r.start, expected.start);
    QCOMPARE(r.count, expected.count);
    QCOMPARE(r.sent, expected.sent);
    QCOMPARE(r.received, expected.received);
    QCOMPARE(r.outcome, expected.outcome);
    QCOMPARE(r.exceptionCode, expected.exceptionCode);
    QCOMPARE(r.tries, expected.tries);
    QCOMPARE(r.replyPdu.toHex(), expected.replyPdu.toHex());
    // The order sent, then ended, within the window the test measured.
    QVERIFY(before <= r.sentMs && r.sentMs <= r.endedMs && r.endedMs <= after);
    // Only multi-try cases must have lasted at least one client time-out.
    if (expected.tries > 1)
        QVERIFY2(r.endedMs - r.sentMs >= timeoutMs,
                 qPrintable(QString::number(r.endedMs - r.sentMs)));
    // The tries are the requests the module heard; the function is the one it got.
    QCOMPARE(heard.count(), expected.tries);
    QCOMPARE(qvariant_cast<ExchangeRecord>(heard.at(0).at(0)).function, expected.function);
}

// The 100 ms reply delay keeps the first request in flight when stop() is called right after
// start().
void TestTrace::detachedReplyRecorded()
{
    // A reply left to finish after stop() was still on the line: it has its record too.
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    link.server.setReplyDelay(100);
    QSignalSpy spy(ExchangeMonitor::instance(), &ExchangeMonitor::recorded);
    RequestQueue queue;
    queue.setClient(link.client());
    queue.enqueue(readRequest(OutputRegister, 1));
    queue.enqueue(readRequest(OutputRegister, 2));
    queue.start();
    // Confirms the first request is on the line before stop(), or the test would prove nothing
    // about a detached reply.
    QVERIFY(queue.hasReplyPending());
    queue.stop();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    const ExchangeRecord r = recordAt(spy, 0);
    QCOMPARE(r.outcome, ExchangeRecord::Reply);
    // A count of 1 identifies the record as the first request's, not the second's.
    QCOMPARE(r.count, 1);
    // The request dropped from the queue never went out.
    QTest::qWait(0);
    QCOMPARE(spy.count(), 1);
}

// The client is disconnected before the queue runs, so the write cannot go out. It must still
// produce exactly one NotSent record with its values, and the capture writer makes no blocks for
// it.
void TestTrace::notSent()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    link.disconnectClient();
    QTRY_COMPARE(link.client()->state(), QModbusDevice::UnconnectedState);
    QSignalSpy spy(ExchangeMonitor::instance(), &ExchangeMonitor::recorded);
    QVERIFY(runQueue(link.client(), {writeRequest(OutputRegister, {5})}));
    QCOMPARE(spy.count(), 1);
    const ExchangeRecord r = recordAt(spy, 0);
    QCOMPARE(r.outcome, ExchangeRecord::NotSent);
    QCOMPARE(r.sent, Values{5});
    QCOMPARE(TraceCsv::outcomeText(r), QStringLiteral("не отправлен"));
    QVERIFY(CaptureWriter().blocks(r).isEmpty());
}

void TestTrace::capture_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

// Address 7 holds the module; address 8 is only made silent, so its read goes unanswered after the
// 200 ms time-out.
void TestTrace::capture()
{
    QFETCH(bool, tcp);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");

    SimLink link(tcp ? SimLink::Tcp : SimLink::Rtu);
    QVERIFY(link.server.addModule(7, SimLink::sixBoards));
    QVERIFY(link.open({200, 0}));
    link.server.setException(1300, 2);
    link.server.setSilent(8, true);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exchange.pcapng"));
    CaptureWriter writer;
    QVERIFY2(writer.open(path), qPrintable(writer.errorString()));
    QVector<ExchangeRecord> records;
    // Connecting through a local context object ties the connection's lifetime to this scope, so
    // the lambda, which captures records and writer by reference, is disconnected before they are
    // destroyed.
    QObject context;
    connect(ExchangeMonitor::instance(), &ExchangeMonitor::recorded, &context,
            [&](const ExchangeRecord& r) {
                records.append(r);
                // A failed QVERIFY here returns only from the lambda, but QTest still marks the
                // test failed.
                QVERIFY(writer.write(r));
            });
    QVERIFY(runQueue(link.client(),
                     {writeRequest(OutputRegister, {0x1234, 0x5678}, 7),
                      readRequest(OutputRegister, 2, 7), writeRequest(OutputRegister, {42}, 7),
                      readRequest(1300, 1, 7), readRequest(OutputRegister, 1, 8)}));
    // Closed before tshark reads the file.
    writer.close();
    QCOMPARE(records.size(), 5);

    QString error;
    const QStringList frames = tsharkFields(
        path,
        {"frame.time_epoch", "ip.src", "tcp.srcport", "tcp.dstport", "ip.checksum.status",
         "tcp.checksum.status", "tcp.analysis.flags", "mbtcp.trans_id", "mbtcp.unit_id",
         "modbus.func_code", "modbus.reference_num", "modbus.word_cnt", "modbus.regval_uint16",
         "modbus.data", "modbus.exception_code"},
        &error);
    QVERIFY2(!frames.isEmpty(), qPrintable(error));
    // The handshake, then each exchange; the silent address has its request alone.
    const QStringList expected = {
        "127.0.0.1|50200|502|1|1|-|-|-|-|-|-|-|-|-",
        "127.0.0.2|502|50200|1|1|-|-|-|-|-|-|-|-|-",
        "127.0.0.1|50200|502|1|1|-|-|-|-|-|-|-|-|-",
        "127.0.0.1|50200|502|1|1|-|1|7|16|0|2|4660,22136|-|-",
        "127.0.0.2|502|50200|1|1|-|1|7|16|0|2|-|-|-",
        "127.0.0.1|50200|502|1|1|-|2|7|3|0|2|-|-|-",
        "127.0.0.2|502|50200|1|1|-|2|7|3|-|-|4660,22136|-|-",
        "127.0.0.1|50200|502|1|1|-|3|7|6|0|-|-|002a|-",
        "127.0.0.2|502|50200|1|1|-|3|7|6|0|-|-|002a|-",
        "127.0.0.1|50200|502|1|1|-|4|7|3|1300|1|-|-|-",
        "127.0.0.2|502|50200|1|1|-|4|7|3|-|-|-|-|2",
        "127.0.0.1|50200|502|1|1|-|5|8|3|0|1|-|-|-",
    };
    QStringList seen;
    // Drops field 0, the timestamp, which varies from run to run and is checked on its own below.
    for (const QString& f : frames)
        seen << f.section(QLatin1Char('|'), 1);
    QCOMPARE(seen, expected);

    // Timestamps are the record's, to the millisecond.
    const auto time = [&](int frame) {
        return qint64(
            std::llround(frames.at(frame).section(QLatin1Char('|'), 0, 0).toDouble() * 1000));
    };
    // After the three handshake frames, frames 5 and 6 are the read's request and reply (record
    // 1), and frame 11 is the silent read's request (record 4).
    QCOMPARE(time(5), records.at(1).sentMs);
    QCOMPARE(time(6), records.at(1).endedMs);
    QCOMPARE(time(11), records.at(4).sentMs);

    // The link and the outcome travel in the request's comment.
    const QStringList comments = tsharkFields(path, {"frame.comment"}, &error);
    // tsharkFields gives one line per frame, so the indexes match those of frames.
    QCOMPARE(comments.size(), frames.size());
    // The comment joins the record's link, the outcome text and the number of tries with "; ".
    QCOMPARE(comments.at(11), QStringLiteral("%1; тайм-аут; попыток 1").arg(records.at(4).link));
    QVERIFY(comments.at(11).startsWith(tcp ? "TCP 127.0.0.1:" : "RTU "));
}

// The file name chooses the trace format. Address 9 is made silent in cliTrace(), so reading it
// ends with code 3.
void TestTrace::cliTrace_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::newRow("csv read") << "trace.csv" << QStringList{"read", "-o", "module.lrcf"} << 0;
    QTest::newRow("csv of a failed read")
        << "trace.txt" << QStringList{"read", "-o", "module.lrcf", "--address", "9"} << 3;
    QTest::newRow("capture of a scan")
        << "trace.pcapng" << QStringList{"scan", "--from", "1", "--to", "1"} << 0;
    QTest::newRow("capture of a failed read")
        << "trace.PCAP" << QStringList{"read", "-o", "module.lrcf", "--address", "9"} << 3;
}

void TestTrace::cliTrace()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    // Any name not ending in "csv" or "txt" is treated as a capture, "trace.PCAP" included; the
    // check is case-sensitive.
    const bool capture =
        !file.endsWith(QLatin1String("csv")) && !file.endsWith(QLatin1String("txt"));
    if (capture && QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed (scripts/install-deps.sh installs it)");

    SimLink link(SimLink::Tcp);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    // Port 0 lets the system pick a free port, which tcpPort() then reports.
    QVERIFY(link.server.listenTcp(0));
    link.server.setSilent(9, true);
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    // The output file is placed in the temporary directory so the run leaves nothing behind.
    for (QString& a : arguments) {
        if (a == QLatin1String("module.lrcf"))
            a = dir.filePath(a);
    }
    const Run run = runProgram(
        QStringLiteral(LURS_CLI),
        arguments + QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(link.server.tcpPort()),
                                "--timeout", "200", "--retries", "1", "--trace", path});
    QCOMPARE(run.code, code);

    // Every request the module heard is in the trace, in order; a silent address's time-outs
    // too.
    QStringList heard;
    // The server log, in the same "function|address|count" shape as the traced lines built below.
    for (const SimServer::LogEntry& e : link.server.log())
        heard << QStringLiteral("%1|%2|%3").arg(e.function).arg(e.address).arg(e.count);
    QStringList traced;
    if (capture) {
        QString error;
        const QStringList frames =
            tsharkFields(path,
                         {"tcp.srcport", "mbtcp.unit_id", "modbus.func_code",
                          "modbus.reference_num", "modbus.word_cnt", "modbus.exception_code"},
                         &error);
        // More than the three handshake frames, or the capture holds no exchange at all.
        QVERIFY2(frames.size() > 3, qPrintable(error));
        int timeOuts = 0;
        for (const QString& f : frames) {
            const QStringList c = f.split(QLatin1Char('|'));
            // Keeps only frames from port 50200, which are the requests in capture()'s expected
            // list, and drops those without a function code, such as the handshake.
            if (c.at(0) != QLatin1String("50200") || c.at(2) == QLatin1String("-"))
                continue;
            // Address 9's requests are counted apart and left out of the comparison with the log;
            // each record yields one request frame whatever its tries.
            if (c.at(1) == QLatin1String("9")) {
                ++timeOuts;
                continue;
            }
            traced << QStringLiteral("%1|%2|%3").arg(c.at(2), c.at(3), c.at(4));
        }
        // Exactly one time-out record when the read of address 9 failed, and none otherwise.
        QCOMPARE(timeOuts, code == 3 ? 1 : 0);
    } else {
        int timeOuts = 0;
        for (const QString& l : csvLines(path)) {
            const QStringList c = l.split(QLatin1Char(';'));
            // Every line has as many ';'-separated columns as the header.
            QCOMPARE(c.size(), TraceCsv::header().size());
            // Column 9 is the outcome, 3 the address and 10 the tries; "--retries 1" gives 2
            // tries.
            if (c.at(9) == QStringLiteral("тайм-аут")) {
                QCOMPARE(c.at(3), QStringLiteral("9"));
                QCOMPARE(c.at(10), QStringLiteral("2"));
                ++timeOuts;
                continue;
            }
            // Columns 4 to 6 are function, start and count, matching the log's shape.
            traced << QStringLiteral("%1|%2|%3").arg(c.at(4), c.at(5), c.at(6));
        }
        QCOMPARE(timeOuts, code == 3 ? 1 : 0);
    }
    QCOMPARE(traced, heard);
}

void TestTrace::cliTraceAfterInterrupt()
{
    // Ctrl-C during a read: the program ends cleanly and its trace holds every request that
    // went out, each on a whole line.
    SimLink link(SimLink::Tcp);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    QVERIFY(link.server.listenTcp(0));
    // A 30 ms delay per reply keeps the read running long enough for the signal to arrive
    // mid-read.
    link.server.setReplyDelay(30);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    QProcess process;
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    process.start(QStringLiteral(LURS_CLI),
                  {"read", "-o", dir.filePath(QStringLiteral("m.lrcf")), "--tcp",
                   QStringLiteral("127.0.0.1:%1").arg(link.server.tcpPort()), "--trace", path});
    QVERIFY(process.waitForStarted(5000));
    // At least three requests heard, so the trace has lines to check.
    QVERIFY(QTest::qWaitFor([&] { return link.server.log().size() >= 3; }, 20000));
    // POSIX kill delivering SIGINT, the signal that Ctrl-C sends.
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The program must exit normally rather than die from the signal, with code 3.
    QCOMPARE(process.exitCode(), 3);

    const QStringList lines = csvLines(path);
    // One line per request the server logged. csvLines would have returned an error entry had the
    // last line been cut short.
    QCOMPARE(lines.size(), link.server.log().size());
    for (int i = 0; i < lines.size(); ++i) {
        const SimServer::LogEntry e = link.server.log().at(i);
        QCOMPARE(lines.at(i).section(QLatin1Char(';'), 4, 6),
                 QStringLiteral("%1;%2;%3").arg(e.function).arg(e.address).arg(e.count));
    }
}

void TestTrace::cliTraceUnwritable()
{
    // Nothing is sent when the trace cannot be written.
    SimLink link(SimLink::Tcp);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    QVERIFY(link.server.listenTcp(0));
    QTemporaryDir dir;
    // The "none" directory is never created, so neither the CSV nor the capture file can be
    // opened.
    for (const QString& name : {QStringLiteral("none/trace.csv"), QStringLiteral("none/t.pcap")}) {
        const Run run = runProgram(QStringLiteral(LURS_CLI),
                                   {"scan", "--to", "1", "--tcp",
                                    QStringLiteral("127.0.0.1:%1").arg(link.server.tcpPort()),
                                    "--trace", dir.filePath(name)});
        // Code 2, with stderr naming the trace path; the log check after the loop proves no
        // request went out in either run.
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.startsWith(QStringLiteral("lurs-cli: --trace ") + dir.filePath(name)),
                 qPrintable(run.err));
    }
    QVERIFY(link.server.log().isEmpty());
}

void TestTrace::cliVerbose()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    QVERIFY(link.server.listenTcp(0));
    // Address 2 never answers, and with "--retries 0" it gives one time-out line.
    link.server.setSilent(2, true);
    const QString tcp = QStringLiteral("127.0.0.1:%1").arg(link.server.tcpPort());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.csv"));
    const Run run = runProgram(QStringLiteral(LURS_CLI),
                               {"scan", "--from", "1", "--to", "2", "--timeout", "200", "--retries",
                                "0", "--tcp", tcp, "-v", "--trace", path});
    QCOMPARE(run.code, 0);
    // stdout: the results alone; stderr: the header and one line per exchange, the trace's.
    QVERIFY2(!run.out.contains(QLatin1Char(';')) && run.out.contains(QStringLiteral("Адрес 1")),
             qPrintable(run.out));
    // Splitting on '\n' leaves an empty last element when stderr ends with a newline. Since
    // csvLines strips CRLF, stderr lines must end in '\n' alone, or a '\r' would break the
    // comparison.
    QStringList err = run.err.split(QLatin1Char('\n'));
    QCOMPARE(err.takeLast(), QString());
    QCOMPARE(err.takeFirst(), TraceCsv::headerLine().trimmed());
    QCOMPARE(err, csvLines(path));
    QVERIFY(err.size() >= 2);
    // Address 2, function 3: the silent scan's read, last and timed out.
    QVERIFY(err.last().contains(QStringLiteral(";2;3;")) && err.last().contains("тайм-аут"));
}

void TestTrace::simulatorTrace()
{
    // The simulator's trace and the client's, side by side: the same exchanges, line by line.
    QTemporaryDir dir;
    const QString simTrace = dir.filePath(QStringLiteral("sim.csv"));
    QProcess sim;
    // Port 0 lets the simulator choose its port; register 1300 answers with exception 2, and the
    // trace goes to simTrace.
    sim.start(QStringLiteral(LURS_SIM), {"--tcp", "127.0.0.1:0", "--boards", "AI,AIO,DI",
                                         "--exception", "1300:2", "--trace", simTrace});
    QVERIFY(sim.waitForStarted(5000));
    // The simulator's first stdout line names the address it listens on, and the port is the text
    // after ':'.
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const QString first = QString::fromUtf8(sim.readLine()).trimmed();
    QVERIFY2(first.startsWith(QLatin1String("TCP 127.0.0.1:")), qPrintable(first));
    const int port = first.section(QLatin1Char(':'), 1).toInt();

    QModbusTcpClient client;
    client.setConnectionParameter(QModbusDevice::NetworkAddressParameter, "127.0.0.1");
    client.setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    // A 1000 ms client time-out leaves ample time for the simulator to reply.
    client.setTimeout(1000);
    QVERIFY(client.connectDevice());
    QTRY_COMPARE(client.state(), QModbusDevice::ConnectedState);

    QStringList ours;
    QObject context;
    // The client's side, in the same CSV line form as the simulator writes, without the line end.
    connect(ExchangeMonitor::instance(), &ExchangeMonitor::recorded, &context,
            [&](const ExchangeRecord& r) { ours << TraceCsv::line(r).trimmed(); });
    // The third request reads 1300, so its line must carry the exception.
    QVERIFY(runQueue(&client,
                     {writeRequest(OutputRegister, {0x1234, 99}), readRequest(OutputRegister, 2),
                      readRequest(1300, 2), writeRequest(1, {5})}));
    client.disconnectDevice();
    // The simulator must handle terminate() and exit with code 0, having written its whole trace.
    sim.terminate();
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);

    const QStringList theirs = csvLines(simTrace);
    QCOMPARE(theirs.size(), ours.size());
    for (int i = 0; i < ours.size(); ++i) {
        // Columns 3 to 8 and the outcome must match; column 2 differs, since the simulator records
        // its own listening address.
        QCOMPARE(exchangeColumns(theirs.at(i)), exchangeColumns(ours.at(i)));
        QCOMPARE(theirs.at(i).section(QLatin1Char(';'), 9, 9),
                 ours.at(i).section(QLatin1Char(';'), 9, 9));
        QCOMPARE(theirs.at(i).section(QLatin1Char(';'), 2, 2),
                 QStringLiteral("TCP 127.0.0.1:%1").arg(port));
    }
    QVERIFY(theirs.at(2).contains(QStringLiteral("исключение 2")));
}

QTEST_GUILESS_MAIN(TestTrace)
#include "tst_trace.moc"
