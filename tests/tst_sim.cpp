/*
 * Drives the Modbus simulator end to end through Qt's own TCP and RTU clients, raw TCP sockets and
 * a raw serial port on a pseudo-terminal. It checks the register map, the write-key handshake,
 * saving and restarts, injected faults and RTU line timing. TcpLink and RtuLink each own a
 * SimServer and a Qt client. Their read and write calls go through readVia and writeVia into
 * await, which waits for the reply and copies its error, exception code and values into a Result.
 * Tests add modules to the server, open a link or port, then compare replies with the server's log
 * and the module's registers. Raw-frame tests build RTU frames with rtuFrame, which appends the
 * server's own CRC.
 */
#include "exchange/replyerror.h"
#include "model/enums.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QElapsedTimer>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpSocket>
#include <QtTest>

#include <cstring>

namespace {

using RT = QModbusDataUnit::RegisterType;

// Outcome of one request as the Qt client saw it. The defaults describe a request that never
// produced a reply object: not finished, UnknownError, exception 0 and no values.
struct Result
{
    bool finished = false;
    QModbusDevice::Error error = QModbusDevice::UnknownError;
    // Modbus exception code, filled only for ProtocolError replies; tests compare it with 0 to
    // mean "no exception".
    int exception = 0;
    QVector<quint16> values;
};

// A null reply, where the client refused to send, returns the default Result. Otherwise the reply
// is awaited for up to five seconds and its state is copied. The reply is released with
// deleteLater, so a caller must not use it after this returns. A reply still unfinished after the
// wait comes back with finished false and whatever error it holds at that moment.
Result await(QModbusReply* reply)
{
    Result r;
    if (!reply)
        return r;
    // The spy is made only for an unfinished reply: a finished one has already emitted its signal,
    // so waiting on it would always run the full five seconds.
    if (!reply->isFinished()) {
        QSignalSpy spy(reply, &QModbusReply::finished);
        spy.wait(5000);
    }
    r.finished = reply->isFinished();
    r.error = reply->error();
    if (r.error == QModbusDevice::ProtocolError)
        r.exception = replyExceptionCode(reply); // Qt's own exceptionCode() trips UBSan
    // For write replies these are the values the client reports for the write; faultForgetWrite
    // compares them with what it wrote.
    r.values = reply->result().values();
    reply->deleteLater();
    return r;
}

// Shared by TCP and RTU tests, so one helper serves both kinds of client; count is narrowed to
// quint16 for the data unit.
Result readVia(QModbusClient& client, int unit, RT type, int address, int count)
{
    return await(client.sendReadRequest(QModbusDataUnit(type, address, quint16(count)), unit));
}

// The client picks the function from the number of values: logRecordsRequests sees function 6 for
// one holding value and 16 for two.
Result writeVia(QModbusClient& client, int unit, RT type, int address,
                const QVector<quint16>& values)
{
    return await(client.sendWriteRequest(QModbusDataUnit(type, address, values), unit));
}

// A server on a free loopback port and a Qt client connected to it.
struct TcpLink
{
    SimServer server;
    QModbusTcpClient client;

    // Returns true only once the client reaches ConnectedState within five seconds. timeoutMs is
    // the client's per-request timeout; tests that expect TimeoutError pass a short one, such as
    // 200, so each expected timeout costs little.
    bool open(int timeoutMs = 1000)
    {
        // Tests that need live values to move call SimModule::tick() on a module themselves, as
        // analogLiveValue does.
        server.setTickInterval(0);
        if (!server.listenTcp())
            return false;
        client.setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                      QStringLiteral("127.0.0.1"));
        client.setConnectionParameter(QModbusDevice::NetworkPortParameter, server.tcpPort());
        client.setTimeout(timeoutMs);
        // No retries: a lost or spoiled reply must surface as one error, not be hidden by a resend
        // that the server would answer and log a second time. faultOfOneReply relies on the log
        // holding a single entry.
        client.setNumberOfRetries(0);
        // The client's socket is its child object; bypassing any system proxy keeps the loopback
        // connection direct. The guard covers a client without such a child.
        if (auto* socket = client.findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
        // The return value is not checked here; success is judged only by the state wait below.
        client.connectDevice();
        return QTest::qWaitFor([this] { return client.state() == QModbusDevice::ConnectedState; },
                               5000);
    }
    Result read(int unit, RT type, int address, int count)
    {
        return readVia(client, unit, type, address, count);
    }
    Result write(int unit, RT type, int address, const QVector<quint16>& values)
    {
        return writeVia(client, unit, type, address, values);
    }
};

// A server on one end of a pseudo-terminal pair and a Qt RTU master on the other.
struct RtuLink
{
    // Declared first, so the pty is constructed before the server and client and destroyed after
    // them, outliving the ports opened on its two ends.
    PtyPair pty;
    SimServer server;
    QModbusRtuSerialMaster client;
    // Reason for the last failed open step; it stays empty when only the final wait for
    // ConnectedState timed out.
    QString error;

    // Server and client get the same baud rate and parity, and the client always uses 8 data bits
    // and one stop bit. Each failing step stores its reason in error and returns false. The 150 ms
    // default keeps the many expected RTU timeouts cheap.
    bool open(int baudRate = 115200, QSerialPort::Parity parity = QSerialPort::NoParity,
              int timeoutMs = 150)
    {
        server.setTickInterval(0);
        if (!pty.start()) {
            error = pty.errorString();
            return false;
        }
        if (!server.openRtu(pty.serverEnd(), baudRate, parity)) {
            error = server.errorString();
            return false;
        }
        client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, pty.clientEnd());
        client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, baudRate);
        client.setConnectionParameter(QModbusDevice::SerialParityParameter, parity);
        client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, 8);
        client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
        // lineTimingRtu passes 1000 here, because a timed exchange at 9600 baud takes tens of
        // milliseconds.
        client.setTimeout(timeoutMs);
        client.setNumberOfRetries(0);
        if (!client.connectDevice()) {
            error = client.errorString();
            return false;
        }
        return QTest::qWaitFor([this] { return client.state() == QModbusDevice::ConnectedState; },
                               5000);
    }
    Result read(int unit, RT type, int address, int count)
    {
        return readVia(client, unit, type, address, count);
    }
    Result write(int unit, RT type, int address, const QVector<quint16>& values)
    {
        return writeVia(client, unit, type, address, values);
    }
};

// unitAndPdu is the unit id plus the PDU, without a CRC. The CRC is appended low byte first, then
// high byte, as RTU frames carry it, so the result is always two bytes longer than the input.
QByteArray rtuFrame(const QByteArray& unitAndPdu)
{
    const quint16 crc = SimServer::crc16(unitAndPdu);
    return unitAndPdu + char(crc & 0xFF) + char(crc >> 8);
}

// Rebuilds a 32-bit float from two registers, low word first, as the module stores its FLOAT32
// live values.
float toFloat(quint16 low, quint16 high)
{
    const quint32 bits = quint32(low) | (quint32(high) << 16);
    float f;
    // memcpy copies the bit pattern without the aliasing trouble of a pointer cast.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Six board slots, the last two empty (0). Rows such as the AO signal type at 1401 and the coil at
// 1000 in handshake_data need these boards to have analog and discrete outputs.
const QVector<int> mixedBoards = {SubmoduleAI, SubmoduleAIO, SubmoduleDO4, SubmoduleDI, 0, 0};

// One Modbus request of a handshake sequence; no values means a one-register read.
struct Step
{
    RT type;
    int address;
    QVector<quint16> values;
};

} // namespace

// Lets QTest columns carry a whole request sequence as one cell.
Q_DECLARE_METATYPE(QVector<Step>)

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void tcpModuleBlock_data();
    void tcpModuleBlock();
    void rtuSharedLine();
    void rtuFraming();
    void tcpFraming();
    void handshake_data();
    void handshake();
    void rebootAndFactoryReset();
    void savedAcrossRestart_data();
    void savedAcrossRestart();
    void outsideMap_data();
    void outsideMap();
    void analogLiveValue_data();
    void analogLiveValue();
    void discreteLiveValues();
    void logRecordsRequests();
    void faultSilent();
    void faultDelay();
    void faultException();
    void faultDrop();
    void faultShortReply();
    void faultSilentAfter_data();
    void faultSilentAfter();
    void faultTruncatedTcp();
    void faultTruncatedRtu();
    void faultOfOneReply_data();
    void faultOfOneReply();
    void faultRebootAfter_data();
    void faultRebootAfter();
    void faultForgetWrite_data();
    void faultForgetWrite();
    void lineTimingFormulas_data();
    void lineTimingFormulas();
    void lineTimingRtu();
    void lineTimingKeepsOrder();
    void ptyWithoutSocat();
};

// Reads the module block twice: 23 words from a module reporting version 21, and 25 words from
// version 22, so that word 24 can show the jumper.
void TestSim::tcpModuleBlock_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("jumper");

    QTest::newRow("probe, 23 words") << 23 << 21 << false;
    QTest::newRow("version check, 25 words") << 25 << 22 << true;
}

void TestSim::tcpModuleBlock()
{
    QFETCH(int, count);
    QFETCH(int, version);
    QFETCH(bool, jumper);

    TcpLink link;
    const QVector<int> boards = {SubmoduleTMP4, 0,           SubmoduleDO6, SubmoduleDI6,
                                 SubmoduleENI2, SubmoduleAIO};
    // The slot list includes an empty slot (0) in second place, so the block must report it as 0
    // in order.
    link.server.addModule(3, boards, version)->setJumper(jumper);
    link.server.addModule(4, {SubmoduleAI}); // routing must pick the module by unit id
    QVERIFY(link.open());

    // Unit 3 is asked, so a reply built from module 4 would fail the unit-id word and board checks
    // below.
    const Result r = link.read(3, RT::HoldingRegisters, 2000, count);
    QCOMPARE(r.error, QModbusDevice::NoError);
    QCOMPARE(r.values.size(), count);
    QCOMPARE(r.values.at(0), quint16(ModuleLurs));
    QCOMPARE(r.values.at(2), quint16(version));
    // Word 5 holds the module's unit id; rtuSharedLine checks the same word for units 1 and 5.
    QCOMPARE(r.values.at(5), quint16(3));
    // Words 17 to 22 list the six slots in order.
    for (int s = 0; s < 6; ++s)
        QCOMPARE(r.values.at(17 + s), quint16(boards.at(s)));
    if (count == 25)
        QCOMPARE(r.values.at(24), quint16(jumper ? 1 : 0));
    // The whole reply must also equal the module's own block, which covers the words not checked
    // one by one.
    QCOMPARE(r.values, link.server.module(3)->moduleBlock().mid(0, count));
}

// Two modules on one serial line, with the client built by hand on the pty's client end. It checks
// unit routing, silence for an absent unit, multi-register framing, and that a write key belongs
// to one module only.
void TestSim::rtuSharedLine()
{
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    SimServer server;
    server.setTickInterval(0);
    server.addModule(1, {SubmoduleAI, SubmoduleDI});
    SimModule* second = server.addModule(5, {SubmoduleDO4, SubmoduleTMP});
    // openRtu is called here with only the port; the client is set to 115200 8N1 to talk to it.
    QVERIFY2(server.openRtu(pty.serverEnd()), qPrintable(server.errorString()));

    QModbusRtuSerialMaster client;
    client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, pty.clientEnd());
    client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 115200);
    client.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, 8);
    client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    client.setTimeout(150);
    client.setNumberOfRetries(0);
    QVERIFY(client.connectDevice());
    QTRY_COMPARE(client.state(), QModbusDevice::ConnectedState);

    // Unit 1 reports its own address in word 5 and its two boards in words 17 and 18.
    const Result first = readVia(client, 1, RT::HoldingRegisters, 2000, 23);
    QCOMPARE(first.error, QModbusDevice::NoError);
    QCOMPARE(first.values.at(5), quint16(1));
    QCOMPARE(first.values.mid(17, 2), (QVector<quint16>{SubmoduleAI, SubmoduleDI}));

    const Result fifth = readVia(client, 5, RT::HoldingRegisters, 2000, 25);
    QCOMPARE(fifth.error, QModbusDevice::NoError);
    QCOMPARE(fifth.values.at(5), quint16(5));
    QCOMPARE(fifth.values.mid(17, 2), (QVector<quint16>{SubmoduleDO4, SubmoduleTMP}));

    // Unit 9 has no module. On a serial line the server stays silent and the client times out
    // after 150 ms, whereas over TCP tcpFraming gets exception 0x0B for an absent unit.
    QCOMPARE(readVia(client, 9, RT::HoldingRegisters, 2000, 23).error, QModbusDevice::TimeoutError);

    // Multi-register writes (FC16, FC15) are framed by their byte count.
    QCOMPARE(writeVia(client, 5, RT::HoldingRegisters, 2016, {0x3C71}).error,
             QModbusDevice::NoError);
    // Key, FC16 to 1300..1303, key again, then FC15 to coils 1000..1002 with 1, 0, 1. Each
    // multiple write uses up its own key, and the checks below read the last register and coils
    // that these frames carried.
    QCOMPARE(writeVia(client, 5, RT::HoldingRegisters, 1300, {1, 2, 3, 4}).error,
             QModbusDevice::NoError);
    QCOMPARE(writeVia(client, 5, RT::HoldingRegisters, 2016, {0x3C71}).error,
             QModbusDevice::NoError);
    QCOMPARE(writeVia(client, 5, RT::Coils, 1000, {1, 0, 1}).error, QModbusDevice::NoError);
    QCOMPARE(second->holding(1303), quint16(4));
    QCOMPARE(second->value(SimModule::Coils, 1002), quint16(1));
    QCOMPARE(second->value(SimModule::Coils, 1001), quint16(0));

    // The answer to a key for module 5 must not open module 1.
    QCOMPARE(writeVia(client, 5, RT::HoldingRegisters, 2016, {0x3C71}).error,
             QModbusDevice::NoError);
    // Unit 1 never got a key, so its write at 400 is refused with exception 1 even though module 5
    // holds an unused one.
    const Result other = writeVia(client, 1, RT::HoldingRegisters, 400, {0x0050});
    QCOMPARE(other.error, QModbusDevice::ProtocolError);
    QCOMPARE(other.exception, 1);
}

// Talks raw bytes to the RTU server to test how it finds frame boundaries in a byte stream:
// garbage, a bad CRC, frames for other units, unknown functions and frames split in two.
void TestSim::rtuFraming()
{
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    SimServer server;
    server.addModule(1, {SubmoduleAI});
    QVERIFY(server.openRtu(pty.serverEnd()));

    QSerialPort port(pty.clientEnd());
    QVERIFY(port.open(QIODevice::ReadWrite));
    // Input already pending is read away first, so late bytes of an earlier exchange are not
    // counted. With expected 0 it waits a fixed 150 ms and returns whatever came. Otherwise it
    // waits for the expected count, then 20 ms more so extra bytes would show up in the
    // comparison.
    const auto exchange = [&](const QByteArray& bytes, int expected) {
        port.readAll();
        port.write(bytes);
        port.flush();
        if (expected == 0) {
            QTest::qWait(150);
            return port.readAll();
        }
        // The caller compares the bytes; waiting longer only shows that nothing more follows.
        (void)QTest::qWaitFor([&] { return port.bytesAvailable() >= expected; }, 2000);
        QTest::qWait(20);
        return port.readAll();
    };

    // A read of one holding register at 2000 (0x07d0) from unit 1, and the reply frame with its
    // byte count and one word.
    const QByteArray request = rtuFrame(QByteArray::fromHex("010307d00001"));
    const QByteArray reply = rtuFrame(QByteArray::fromHex("0103020001"));

    // Leading garbage: an impossible address, then a start that never completes.
    QCOMPARE(exchange(QByteArray::fromHex("ff0013") + request, reply.size()), reply);

    // Flips bit 0x40 of the last byte, a CRC byte, so the CRC no longer matches. The server must
    // answer nothing, and the intact request right after must still be answered, showing the bad
    // frame left no stuck bytes behind.
    QByteArray damaged = request;
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x40);
    QCOMPARE(exchange(damaged, 0), QByteArray());
    QCOMPARE(exchange(request, reply.size()), reply);

    // Another device's address: parsed and skipped, the next frame still answered.
    QCOMPARE(exchange(rtuFrame(QByteArray::fromHex("090307d00001")) + request, reply.size()),
             reply);

    // Unknown function: exception 1.
    const QByteArray unknown = rtuFrame(QByteArray::fromHex("0111"));
    // The reply carries the function with its top bit set (0x11 becomes 0x91) and code 1: unit,
    // function, code and CRC make five bytes.
    QCOMPARE(exchange(unknown, 5), rtuFrame(QByteArray::fromHex("019101")));

    // A frame arriving in two pieces, cut before its byte count.
    const QByteArray keyWrite = rtuFrame(QByteArray::fromHex("010607e03c71"));
    // The key write is answered by an echo equal to the request, and it opens the next write.
    QCOMPARE(exchange(keyWrite, keyWrite.size()), keyWrite);
    // FC16 writing two registers at 800 (0x0320) with byte count 4. The first five bytes end just
    // before the byte count, so the server cannot know the frame length yet. It must hold the
    // piece until the rest arrives 5 ms later, then send the 8-byte reply.
    const QByteArray limits = rtuFrame(QByteArray::fromHex("0110032000020400004120"));
    port.write(limits.left(5));
    port.flush();
    QTest::qWait(5);
    QCOMPARE(exchange(limits.mid(5), 8), rtuFrame(QByteArray::fromHex("011003200002")));
    // Register 801 took the second word of the frame, so the joined frame was parsed at the right
    // offsets.
    QCOMPARE(server.module(1)->holding(801), quint16(0x4120));
}

// Raw MBAP frames over a plain socket: several requests per segment, one request over two
// segments, and frames that are dropped or answered with an exception.
void TestSim::tcpFraming()
{
    SimServer server;
    server.addModule(1, {SubmoduleAI});
    QVERIFY(server.listenTcp());
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, server.tcpPort());
    QVERIFY(socket.waitForConnected(3000));
    // Waits up to two seconds for the expected count, then 20 ms more so surplus bytes would
    // appear in the comparison.
    const auto receive = [&](int expected) {
        (void)QTest::qWaitFor([&] { return socket.bytesAvailable() >= expected; }, 2000);
        QTest::qWait(20);
        return socket.readAll();
    };

    // Two requests in one segment, each answered under its own transaction id.
    socket.write(QByteArray::fromHex("000700000006010307d00001"
                                     "000800000006010307d20001"));
    // Each reply is 11 bytes: the seven-byte header with unit id, then function, byte count and
    // one word. Each reply keeps its request's transaction id, 7 and 8.
    QCOMPARE(receive(22), QByteArray::fromHex("0007000000050103020001"
                                              "0008000000050103020016"));

    // A request split across segments.
    socket.write(QByteArray::fromHex("00090000"));
    socket.flush();
    QTest::qWait(20);
    socket.write(QByteArray::fromHex("0006010307d00001"));
    QCOMPARE(receive(11), QByteArray::fromHex("0009000000050103020001"));

    // Not Modbus (protocol id 1): ignored; an unknown function; a unit nobody has.
    socket.write(QByteArray::fromHex("000a00010006010307d00001"
                                     "000b000000020111"
                                     "000c00000006630307d00001"));
    // Two nine-byte replies, 18 bytes in all. The frame with protocol id 1 gets nothing, the
    // unknown function 0x11 gets code 1, and unit 0x63, which no module has, gets function 0x83
    // with code 0x0B.
    QCOMPARE(receive(18), QByteArray::fromHex("000b00000003019101"
                                              "000c0000000363830b"));
}

// Each row is a request sequence on one module with mixedBoards, the exception expected from its
// last step, and one register read afterwards with the value it must hold.
void TestSim::handshake_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<int>("exception"); // of the last step
    QTest::addColumn<RT>("checkType");
    QTest::addColumn<int>("checkAddress");
    QTest::addColumn<quint16>("expected");

    const RT H = RT::HoldingRegisters;
    const RT C = RT::Coils;
    const Step parameterKey{H, 2016, {0x3C71}};
    const Step moduleKey{H, 2016, {0x3C75}};

    // Without a key, parameter 400 refuses the write with exception 1 and keeps 0x10.
    QTest::newRow("no key") << QVector<Step>{{H, 400, {0x0050}}} << 1 << H << 400 << quint16(0x10);
    QTest::newRow("parameter key")
        << QVector<Step>{parameterKey, {H, 400, {0x0050}}} << 0 << H << 400 << quint16(0x50);
    // Each key opens only its own area: the module key opens 2005 but not parameter 400, and the
    // parameter key opens 400 but not 2004, which keeps 30.
    QTest::newRow("module key to 2005")
        << QVector<Step>{moduleKey, {H, 2005, {7}}} << 0 << H << 2005 << quint16(7);
    QTest::newRow("module key for a parameter")
        << QVector<Step>{moduleKey, {H, 400, {0x0050}}} << 1 << H << 400 << quint16(0x10);
    QTest::newRow("parameter key for the module block")
        << QVector<Step>{parameterKey, {H, 2004, {20}}} << 1 << H << 2004 << quint16(30);
    // A key write with a value that opens nothing leaves 1300 locked.
    QTest::newRow("wrong key value")
        << QVector<Step>{{H, 2016, {0x3C72}}, {H, 1300, {5}}} << 1 << H << 1300 << quint16(0);
    // Any write uses up the key, even one to 1200 that needs none, while a read in between leaves
    // it in place.
    QTest::newRow("key consumed by one write")
        << QVector<Step>{parameterKey, {H, 1300, {5}}, {H, 1301, {6}}} << 1 << H << 1301
        << quint16(0);
    QTest::newRow("key consumed by a plain write")
        << QVector<Step>{parameterKey, {H, 1200, {2}}, {H, 1300, {6}}} << 1 << H << 1300
        << quint16(0);
    QTest::newRow("read between key and write")
        << QVector<Step>{parameterKey, {H, 2000, {}}, {H, 1300, {5}}} << 0 << H << 1300
        << quint16(5);
    // One FC16 block under one key lands whole, so a key covers a multi-register write and not
    // only its first word.
    QTest::newRow("block write under one key")
        << QVector<Step>{parameterKey, {H, 800, {0, 0x3F80, 0, 0x4348}}} << 0 << H << 803
        << quint16(0x4348);
    // Signal types at 1200 and 1401 take writes without any key.
    QTest::newRow("plain AI signal type")
        << QVector<Step>{{H, 1200, {0}}} << 0 << H << 1200 << quint16(0);
    QTest::newRow("plain AO signal type")
        << QVector<Step>{{H, 1401, {3}}} << 0 << H << 1401 << quint16(3);
    // Coils are locked like parameters: exception 1 without a key, and both single and multiple
    // coil writes pass with one.
    QTest::newRow("coil without key")
        << QVector<Step>{{C, 1000, {1}}} << 1 << C << 1000 << quint16(0);
    QTest::newRow("coil with key")
        << QVector<Step>{parameterKey, {C, 1000, {1}}} << 0 << C << 1000 << quint16(1);
    QTest::newRow("coils with key")
        << QVector<Step>{parameterKey, {C, 1000, {1, 0, 1, 1}}} << 0 << C << 1003 << quint16(1);
    // Register 2023 takes 1 without a key, but 2 is refused with exception 3 and the register
    // stays 0.
    QTest::newRow("EEPROM flag") << QVector<Step>{{H, 2023, {1}}} << 0 << H << 2023 << quint16(1);
    QTest::newRow("EEPROM flag 2") << QVector<Step>{{H, 2023, {2}}} << 3 << H << 2023 << quint16(0);
    // An unrecognised value at 2016 is refused with exception 3 rather than acting as a key.
    QTest::newRow("unknown command")
        << QVector<Step>{{H, 2016, {0x1234}}} << 3 << H << 2016 << quint16(0);
    // 2017 is the first board word, which reports SubmoduleAI for mixedBoards. Even under the
    // module key, a write there gets exception 2.
    QTest::newRow("key does not open a read-only word")
        << QVector<Step>{moduleKey, {H, 2017, {5}}} << 2 << H << 2017 << quint16(SubmoduleAI);
}

// Steps without values are one-register reads, the others writes. Only the last step's exception
// is checked, so earlier steps may fail as part of the setup.
void TestSim::handshake()
{
    QFETCH(QVector<Step>, steps);
    QFETCH(int, exception);
    QFETCH(RT, checkType);
    QFETCH(int, checkAddress);
    QFETCH(quint16, expected);

    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());

    Result last;
    for (const Step& step : qAsConst(steps)) {
        last = step.values.isEmpty() ? link.read(1, step.type, step.address, 1)
                                     : link.write(1, step.type, step.address, step.values);
        // Every step must complete, or the following steps would overlap with it.
        QVERIFY(last.finished);
    }
    QCOMPARE(last.exception, exception);
    QCOMPARE(last.error, exception ? QModbusDevice::ProtocolError : QModbusDevice::NoError);

    // The check read must itself succeed, so a refused write is told apart from a register that
    // cannot be read.
    const Result check = link.read(1, checkType, checkAddress, 1);
    QCOMPARE(check.error, QModbusDevice::NoError);
    QCOMPARE(check.values, QVector<quint16>{expected});
}

// Sets the flag at 2023, writes a parameter, a signal type, an AO live value and a new address 9,
// then reboots and factory-resets. Checks what each restart keeps.
void TestSim::rebootAndFactoryReset()
{
    TcpLink link;
    SimModule* module = link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    const RT H = RT::HoldingRegisters;

    QCOMPARE(link.write(1, H, 2023, {1}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, H, 2016, {0x3C71}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, H, 804, {0x1234}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, H, 1200, {3}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, H, 0, {0, 0x4120}).error, QModbusDevice::NoError); // AO live value
    QCOMPARE(link.write(1, H, 2016, {0x3C75}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, H, 2005, {9}).error, QModbusDevice::NoError);
    // Reading 2005 back gives 9 while the unit id in use is still 1.
    QCOMPARE(link.read(1, H, 2005, 1).values, QVector<quint16>{9}); // still answers at 1

    // Reboot: answered, saved configuration kept, live state reset, the new address in force.
    QCOMPARE(link.write(1, H, 2016, {0x6E31}).error, QModbusDevice::NoError);
    // After the reboot unit 1 is gone, so TCP answers with exception 0x0B, as for any unit without
    // a module.
    QCOMPARE(link.read(1, H, 2000, 1).exception, 0x0B);
    // 804 and 1200 were written with the flag on and survive the reboot. The live AO value and the
    // flag itself come back as 0.
    QCOMPARE(link.read(9, H, 804, 1).values, QVector<quint16>{0x1234});
    QCOMPARE(link.read(9, H, 1200, 1).values, QVector<quint16>{3});
    QCOMPARE(link.read(9, H, 0, 2).values, (QVector<quint16>{0, 0}));
    QCOMPARE(link.read(9, H, 2023, 1).values, QVector<quint16>{0});

    // Factory reset: every register as on a new module (the address word too, in force after
    // the next reboot).
    QCOMPARE(link.write(9, H, 2016, {0x3C74}).error, QModbusDevice::NoError);
    // The factory reset leaves the address in use at 9; only the stored address word goes back to
    // factory.
    QCOMPARE(module->serverAddress(), 9);
    const SimModule fresh(1, mixedBoards);
    // Every address 0..10999 in both tables must match a module built fresh with the same boards,
    // in whether it exists, in its saved value and in its live value.
    for (int a = 0; a < 11000; ++a) {
        for (auto table : {SimModule::HoldingRegisters, SimModule::Coils}) {
            QCOMPARE(module->contains(table, a), fresh.contains(table, a));
            QCOMPARE(module->saved(table, a), fresh.saved(table, a)); // saved at once
            // QFAIL with a message names the register and table, which a bare QCOMPARE in this
            // double loop would not.
            if (module->value(table, a) != fresh.value(table, a))
                QFAIL(qPrintable(QStringLiteral("register %1 of table %2 is %3, factory %4")
                                     .arg(a)
                                     .arg(table)
                                     .arg(module->value(table, a))
                                     .arg(fresh.value(table, a))));
        }
    }
}

// Each row writes its steps, then restarts the module both ways; afterRestart is what the
// looked-at register must hold then, and saved must already equal it before the restart.
void TestSim::savedAcrossRestart_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<int>("address"); // holding register looked at
    QTest::addColumn<quint16>("written");
    QTest::addColumn<quint16>("afterRestart");

    const RT H = RT::HoldingRegisters;
    const Step key{H, 2016, {0x3C71}};
    const Step flagOn{H, 2023, {1}};
    const Step flagOff{H, 2023, {0}};
    const Step pwm{H, 1300, {5}};
    const Step signalType{H, 1200, {3}}; // as calibration mode sets it: no key
    // Taken from a fresh module built with the default version, so rows expecting "nothing saved"
    // follow the factory map rather than a fixed number.
    const quint16 factoryType = SimModule(1, mixedBoards).holding(1200);

    // Version 22: a keyed write is saved only if 2023 was on when it was made, and switching the
    // flag on afterwards saves nothing. Unkeyed writes follow the flag too.
    QTest::newRow("2.2 flag off: RAM only")
        << 22 << QVector<Step>{key, pwm} << 1300 << quint16(5) << quint16(0);
    QTest::newRow("2.2 flag on: saved")
        << 22 << QVector<Step>{flagOn, key, pwm, flagOff} << 1300 << quint16(5) << quint16(5);
    QTest::newRow("2.2 flag on afterwards saves nothing")
        << 22 << QVector<Step>{key, pwm, flagOn} << 1300 << quint16(5) << quint16(0);
    QTest::newRow("2.2 unkeyed, flag off")
        << 22 << QVector<Step>{signalType} << 1200 << quint16(3) << factoryType;
    QTest::newRow("2.2 unkeyed, flag on")
        << 22 << QVector<Step>{flagOn, signalType} << 1200 << quint16(3) << quint16(3);
    // Version 21: keyed writes are saved at once and unkeyed ones never; 2023 has no effect on
    // saving.
    QTest::newRow("2.1 keyed: saved at once")
        << 21 << QVector<Step>{key, pwm} << 1300 << quint16(5) << quint16(5);
    QTest::newRow("2.1 unkeyed: RAM only")
        << 21 << QVector<Step>{signalType} << 1200 << quint16(3) << factoryType;
    QTest::newRow("2.1 has no flag")
        << 21 << QVector<Step>{flagOn, signalType} << 1200 << quint16(3) << factoryType;
    // A factory reset written after a saved 5 leaves 1300 at 0 both live and saved.
    QTest::newRow("factory reset is saved")
        << 22 << QVector<Step>{flagOn, key, pwm, flagOff, {H, 2016, {0x3C74}}} << 1300 << quint16(0)
        << quint16(0);
}

// Each restart kind gets a fresh server and module, so the power row does not inherit state from
// the reboot row.
void TestSim::savedAcrossRestart()
{
    QFETCH(int, version);
    QFETCH(QVector<Step>, steps);
    QFETCH(int, address);
    QFETCH(quint16, written);
    QFETCH(quint16, afterRestart);
    const RT H = RT::HoldingRegisters;

    for (const QString& restart : {QStringLiteral("reboot command"), QStringLiteral("power")}) {
        TcpLink link;
        SimModule* module = link.server.addModule(1, mixedBoards, version);
        QVERIFY(link.open());
        for (const Step& step : qAsConst(steps))
            QCOMPARE(link.write(1, step.type, step.address, step.values).error,
                     QModbusDevice::NoError);
        QCOMPARE(link.read(1, H, address, 1).values, QVector<quint16>{written});
        // The saved value is checked before the restart, so saving must happen at write time, not
        // during the restart.
        QCOMPARE(module->saved(SimModule::HoldingRegisters, address), afterRestart);

        if (restart == QLatin1String("power"))
            link.server.powerCycle(1, 0);
        else
            QCOMPARE(link.write(1, H, 2016, {0x6E31}).error, QModbusDevice::NoError);
        // The message names the restart kind, telling which of the two runs failed.
        QVERIFY2(link.read(1, H, address, 1).values == QVector<quint16>{afterRestart},
                 qPrintable(restart));
        // The flag at 2023 always reads 0 after either kind of restart.
        QCOMPARE(link.read(1, H, 2023, 1).values, QVector<quint16>{0});
        // After the restart the live PWM table equals the saved one, so the configuration in use
        // came from the saved copy.
        QCOMPARE(module->savedConfiguration().pwmDOTable(), module->configuration().pwmDOTable());
    }
}

void TestSim::outsideMap_data()
{
    QTest::addColumn<RT>("type");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("write");

    // Module with AI and DI boards: 4 analog inputs, 4 discrete inputs, no outputs.
    QTest::newRow("gap below 300") << RT::HoldingRegisters << 100 << 1 << false;
    QTest::newRow("past the module block") << RT::HoldingRegisters << 2024 << 2 << false;
    // The AI board gives four signal types at 1200..1203, so five from 1200 reaches the missing
    // 1204.
    QTest::newRow("one signal type too many") << RT::HoldingRegisters << 1200 << 5 << false;
    QTest::newRow("no analog outputs") << RT::HoldingRegisters << 1400 << 1 << false;
    // Four counters sit at 202..205; five reach 206. The discrete inputs likewise sit at 0..3, so
    // two from 3 reach 4.
    QTest::newRow("counters one past") << RT::InputRegisters << 202 << 5 << false;
    QTest::newRow("raw value one past") << RT::InputRegisters << 10008 << 1 << false;
    QTest::newRow("no discrete outputs") << RT::Coils << 1000 << 1 << false;
    QTest::newRow("discrete inputs one past") << RT::DiscreteInputs << 3 << 2 << false;
    QTest::newRow("write to a gap") << RT::HoldingRegisters << 150 << 1 << true;
    // 1203 exists but 1204 does not: the whole write must be refused, and the check of 1203
    // afterwards shows its first word was not stored either.
    QTest::newRow("write past the signal types") << RT::HoldingRegisters << 1203 << 2 << true;
}

// Every row must be refused with exception 2, whether it reads or writes.
void TestSim::outsideMap()
{
    QFETCH(RT, type);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(bool, write);

    TcpLink link;
    SimModule* module = link.server.addModule(1, {SubmoduleAI, SubmoduleDI});
    QVERIFY(link.open());
    const quint16 before = module->holding(1203);

    const Result r = write ? link.write(1, type, address, QVector<quint16>(count, 1))
                           : link.read(1, type, address, count);
    QCOMPARE(r.error, QModbusDevice::ProtocolError);
    QCOMPARE(r.exception, 2);
    QCOMPARE(module->holding(1203), before); // a refused block write changes nothing
}

// Bits 4-5 of the flags choose the format (1 FLOAT32, 2 INT32, else INT16) and bits 6-7 the scale
// index. For 0x00A0: (0xA0 >> 4) & 3 = 2 gives INT32, and (0xA0 >> 6) & 3 = 2 gives factor 100.
// For 0x0040 the format is INT16 and the factor 10.
void TestSim::analogLiveValue_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<quint16>("flags");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // Boards AI (channels 0..3, 0..100) and TMP4 (channels 4..7, -50..150).
    QTest::newRow("FLOAT32, factory") << 1 << quint16(0x0010) << 0.0 << 100.0;
    QTest::newRow("INT16 x10") << 2 << quint16(0x0040) << 0.0 << 100.0;
    QTest::newRow("INT32 x100, below zero") << 5 << quint16(0x00A0) << -50.0 << 150.0;
    QTest::newRow("INT16 x1, below zero") << 6 << quint16(0x0000) << -50.0 << 150.0;
}

void TestSim::analogLiveValue()
{
    QFETCH(int, channel);
    QFETCH(quint16, flags);
    QFETCH(double, low);
    QFETCH(double, high);

    TcpLink link;
    SimModule* module = link.server.addModule(1, {SubmoduleAI, SubmoduleTMP4});
    QVERIFY(link.open());
    // Each channel's flags sit at 400 + 2 * channel; channel 5 uses 410.
    module->setHolding(400 + 2 * channel, flags);
    // Index 0..3 picks 1, 10, 100 or 1000; the encoded value is divided by it below.
    const int factor = QVector<int>{1, 10, 100, 1000}.at((flags >> 6) & 3);

    QSet<int> seen;
    double minimum = high;
    for (int step = 0; step < 50; ++step) {
        module->tick();
        // The live value sits at input registers 2 * channel and the next one, low word first.
        const Result r = link.read(1, RT::InputRegisters, 2 * channel, 2);
        QCOMPARE(r.error, QModbusDevice::NoError);
        double value = 0;
        switch ((flags >> 4) & 3) {
        case 1:
            value = toFloat(r.values.at(0), r.values.at(1));
            break;
        case 2:
            value =
                double(qint32(quint32(r.values.at(0)) | (quint32(r.values.at(1)) << 16))) / factor;
            break;
        default:
            value = double(qint16(r.values.at(0))) / factor;
        }
        // A half-unit margin lets scaled integer formats, such as INT16 x1, round just past the
        // range ends.
        QVERIFY2(value >= low - 0.5 && value <= high + 0.5, qPrintable(QString::number(value)));
        seen.insert(qRound(value));
        minimum = qMin(minimum, value);
    }
    // Over 50 ticks, more than ten distinct whole values show the value is recomputed on each
    // tick, not fixed.
    QVERIFY2(seen.size() > 10, "the value should move with the ticks");
    // Reaching the lowest quarter of the range shows the sine covers the range rather than staying
    // near its middle.
    QVERIFY(minimum < low + (high - low) / 4); // the sine spans the range
}

// After 40 ticks, checks the DI counters, the DO PWM words and that a coil written by the master
// is not overwritten by later ticks.
void TestSim::discreteLiveValues()
{
    TcpLink link;
    SimModule* module = link.server.addModule(1, {SubmoduleDI, SubmoduleDO6});
    QVERIFY(link.open());
    for (int i = 0; i < 40; ++i)
        module->tick();

    // Four counters at 202..205, one per DI channel, must each have counted after the ticks.
    const Result counters = link.read(1, RT::InputRegisters, 202, 4);
    QCOMPARE(counters.error, QModbusDevice::NoError);
    for (quint16 c : counters.values)
        QVERIFY(c > 0);
    QCOMPARE(link.read(1, RT::DiscreteInputs, 0, 4).error, QModbusDevice::NoError);

    const Result pwm = link.read(1, RT::HoldingRegisters, 550, 4);
    QCOMPARE(pwm.error, QModbusDevice::NoError);
    // The first 32-bit PWM value, low word first, must lie in 500..999.
    const quint32 first = quint32(pwm.values.at(0)) | (quint32(pwm.values.at(1)) << 16);
    QVERIFY(first >= 500 && first < 1000);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 554, 1).exception, 2); // two registers only

    // An output written by the master keeps its state.
    const quint16 now = module->value(SimModule::Coils, 4);
    QCOMPARE(link.write(1, RT::Coils, 4, {quint16(!now)}).error, QModbusDevice::NoError);
    for (int i = 0; i < 20; ++i)
        module->tick();
    QCOMPARE(link.read(1, RT::Coils, 4, 1).values, QVector<quint16>{quint16(!now)});
}

// Four requests are sent. The last is refused because the FC16 to 800 used up the key, yet it is
// logged and signalled like the others.
void TestSim::logRecordsRequests()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    QSignalSpy served(&link.server, &SimServer::requestServed);

    link.write(1, RT::HoldingRegisters, 2016, {0x3C71});
    link.write(1, RT::HoldingRegisters, 800, {1, 2});
    link.read(1, RT::HoldingRegisters, 2000, 23);
    link.write(1, RT::HoldingRegisters, 1300, {7});

    const QVector<SimServer::LogEntry> log = link.server.log();
    // requestServed fires once per request, refused ones included.
    QCOMPARE(served.count(), 4);
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.at(0).function, 6);
    QCOMPARE(log.at(0).values, QVector<quint16>{0x3C71});
    QCOMPARE(log.at(1).serverAddress, 1);
    QCOMPARE(log.at(1).function, 16);
    QCOMPARE(log.at(1).address, 800);
    QCOMPARE(log.at(1).count, 2);
    QCOMPARE(log.at(1).values, (QVector<quint16>{1, 2}));
    QCOMPARE(log.at(1).exception, 0);
    QCOMPARE(log.at(2).function, 3);
    QCOMPARE(log.at(2).count, 23);
    // A read logs its address and count but no values.
    QVERIFY(log.at(2).values.isEmpty());
    QCOMPARE(log.at(3).exception, 1);

    link.server.clearLog();
    QVERIFY(link.server.log().isEmpty());
}

// A silenced module neither answers, nor logs, nor acts on the request; lifting the silence
// restores normal service.
void TestSim::faultSilent()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    // A 200 ms client timeout keeps the expected timeout short.
    QVERIFY(link.open(200));
    link.server.setSilent(1, true);
    QCOMPARE(link.write(1, RT::HoldingRegisters, 2023, {1}).error, QModbusDevice::TimeoutError);
    QVERIFY(link.server.log().isEmpty());
    QCOMPARE(link.server.module(1)->holding(2023), quint16(0)); // not acted on either
    link.server.setSilent(1, false);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
}

// A 200 ms reply delay must not block the server: the request is logged while the reply still
// waits.
void TestSim::faultDelay()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    // The client timeout of 2000 ms is well above the delay, so the reply arrives as a success.
    QVERIFY(link.open(2000));
    link.server.setReplyDelay(200);
    QElapsedTimer elapsed;
    elapsed.start();
    QModbusReply* reply =
        link.client.sendReadRequest(QModbusDataUnit(RT::HoldingRegisters, 2000, 23), 1);
    QVERIFY(reply);
    // The server keeps serving while a reply waits: no blocking sleep.
    QTRY_COMPARE(link.server.log().size(), 1);
    QVERIFY(!reply->isFinished());
    const Result r = await(reply);
    QCOMPARE(r.error, QModbusDevice::NoError);
    // A 10 ms margin below the delay allows for timer granularity.
    QVERIFY2(elapsed.elapsed() >= 190, qPrintable(QString::number(elapsed.elapsed())));
}

// An exception set on 2005 hits every request whose range includes 2005, reads and writes, until
// clearFaults.
void TestSim::faultException()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    link.server.setException(2005, 4);

    // Reading 23 words from 2000 covers 2000..2022, which includes 2005.
    const Result read = link.read(1, RT::HoldingRegisters, 2000, 23);
    QCOMPARE(read.error, QModbusDevice::ProtocolError);
    QCOMPARE(read.exception, 4);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2006, 1).error, QModbusDevice::NoError);

    link.write(1, RT::HoldingRegisters, 2016, {0x3C75});
    // The module key opens 2005, but the fault still answers with exception 4.
    QCOMPARE(link.write(1, RT::HoldingRegisters, 2005, {9}).exception, 4);
    link.server.clearFaults();
    // 2005 still holds 1, the unit id, so the faulted write was not acted on.
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2005, 1).values, QVector<quint16>{1});
}

// The connection stays up after the first reply and is closed after the second.
void TestSim::faultDrop()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    link.server.setDropAfter(2);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
    QCOMPARE(link.client.state(), QModbusDevice::ConnectedState);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
    QTRY_COMPARE(link.client.state(), QModbusDevice::UnconnectedState);
}

// The reply at 2000 carries 10 values instead of 23, while a request starting at 2001 is
// untouched.
void TestSim::faultShortReply()
{
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    link.server.setShortReply(2000, 10);
    const Result shortened = link.read(1, RT::HoldingRegisters, 2000, 23);
    QCOMPARE(shortened.error, QModbusDevice::NoError); // the client does not check the count
    QCOMPARE(shortened.values.size(), 10);
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2001, 22).values.size(), 22);
}

void TestSim::faultSilentAfter_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<int>("answered");

    QTest::newRow("TCP, three answers") << false << 3;
    QTest::newRow("RTU, three answers") << true << 3;
    QTest::newRow("TCP, silent at once") << false << 0;
}

// Module 1 answers a set number of requests and then stays silent. Module 2, asked between them,
// must go on answering, and only the answered requests may be logged.
void TestSim::faultSilentAfter()
{
    QFETCH(bool, rtu);
    QFETCH(int, answered);

    TcpLink tcp;
    RtuLink serial;
    // Both links are built but only one is opened. The failure message prints the RTU error, which
    // stays empty for TCP.
    SimServer& server = rtu ? serial.server : tcp.server;
    QModbusClient& client = rtu ? static_cast<QModbusClient&>(serial.client) : tcp.client;
    server.addModule(1, mixedBoards);
    server.addModule(2, mixedBoards);
    QVERIFY2(rtu ? serial.open() : tcp.open(200), qPrintable(serial.error));
    server.setSilentAfter(1, answered);

    // Module 2 in between: the count belongs to module 1 alone, and silence does not spread.
    for (int i = 0; i < answered + 2; ++i) {
        // Each request reads a different address, 2000 + i, so the log shows exactly which ones
        // were served.
        const Result r = readVia(client, 1, RT::HoldingRegisters, 2000 + i, 1);
        QCOMPARE(r.error, i < answered ? QModbusDevice::NoError : QModbusDevice::TimeoutError);
        QCOMPARE(readVia(client, 2, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
    }

    QVector<int> servedAt;
    for (const SimServer::LogEntry& entry : server.log()) {
        if (entry.serverAddress == 1)
            servedAt.append(entry.address);
    }
    QVector<int> expected;
    for (int i = 0; i < answered; ++i)
        expected.append(2000 + i);
    QCOMPARE(servedAt, expected);

    // clearFaults ends the silence: module 1 answers again.
    server.clearFaults();
    QCOMPARE(readVia(client, 1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
}

// Each row spoils only the reply to one write at 2023. error is the Qt error for that write,
// stored as int; the read after it must succeed either way.
void TestSim::faultOfOneReply_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error"); // of the faulted write; the next request is answered
    const int timeout = QModbusDevice::TimeoutError;
    // Qt drops a frame with a wrong CRC or server address and waits for the right one.
    QTest::newRow("RTU bad CRC") << true << "crc" << timeout;
    QTest::newRow("RTU other address") << true << "address" << timeout;
    // Qt's TCP client matches replies by transaction id alone: the unit id goes unchecked.
    QTest::newRow("TCP other address") << false << "address" << int(QModbusDevice::NoError);
    QTest::newRow("RTU late reply") << true << "late" << timeout;
    QTest::newRow("TCP late reply") << false << "late" << timeout;
    // The RTU master waits for the bytes still missing; the TCP client rejects the frame.
    QTest::newRow("RTU short echo") << true << "short" << timeout;
    QTest::newRow("TCP short echo") << false << "short" << int(QModbusDevice::UnknownError);
}

void TestSim::faultOfOneReply()
{
    QFETCH(bool, rtu);
    QFETCH(QString, fault);
    QFETCH(int, error);

    TcpLink tcp;
    RtuLink serial;
    SimServer& server = rtu ? serial.server : tcp.server;
    QModbusClient& client = rtu ? static_cast<QModbusClient&>(serial.client) : tcp.client;
    server.addModule(1, mixedBoards);
    // Both transports use a 150 ms timeout, shorter than the 400 ms late reply, so that reply
    // always misses its request.
    QVERIFY2(rtu ? serial.open(115200, QSerialPort::NoParity, 150) : tcp.open(150),
             qPrintable(serial.error));
    // Each fault is tied to 2023, the register the faulted write targets.
    if (fault == QLatin1String("crc"))
        server.setBadCrc(2023);
    else if (fault == QLatin1String("address"))
        server.setWrongAddress(2023);
    else if (fault == QLatin1String("late"))
        server.setLateReply(2023, 400);
    else
        server.setShortReply(2023, 0);

    const Result faulted = writeVia(client, 1, RT::HoldingRegisters, 2023, {1});
    QCOMPARE(int(faulted.error), error);
    // The request itself was acted on: only its reply is spoiled.
    QCOMPARE(server.module(1)->holding(2023), quint16(1));
    // One log entry: the spoiled reply is not followed by a retry.
    QCOMPARE(server.log().size(), 1);
    if (fault == QLatin1String("late"))
        QTest::qWait(400); // the late reply must not be taken for the next one's
    // Reads 2022..2023; value(1) is 2023, which must hold the 1 written above.
    const Result next = readVia(client, 1, RT::HoldingRegisters, 2022, 2);
    QCOMPARE(next.error, QModbusDevice::NoError);
    QCOMPARE(next.values.value(1), quint16(1));
}

// Reboot: the third request is never taken, so 1300 stays 0. Power loss: the module takes it and
// saves it under the flag, then restarts, so 1300 holds 5.
void TestSim::faultRebootAfter_data()
{
    QTest::addColumn<bool>("power");
    QTest::addColumn<quint16>("taken"); // what 1300 holds after the restart
    QTest::newRow("reboot instead of the request") << false << quint16(0);
    QTest::newRow("power lost after taking it") << true << quint16(5);
}

void TestSim::faultRebootAfter()
{
    QFETCH(bool, power);
    QFETCH(quint16, taken);
    RtuLink link;
    link.server.addModule(1, mixedBoards);
    link.server.addModule(2, mixedBoards);
    QVERIFY2(link.open(), qPrintable(link.error));
    // For module 1, the first two requests below are answered and the third meets the restart.
    if (power)
        link.server.setPowerCycleAfter(1, 2, 300);
    else
        link.server.setRebootAfter(1, 2, 300);

    QCOMPARE(link.write(1, RT::HoldingRegisters, 2023, {1}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, RT::HoldingRegisters, 2016, {0x3C71}).error, QModbusDevice::NoError);
    // No answer either way; flag and key are gone, and what it took was saved with the flag on.
    QCOMPARE(link.write(1, RT::HoldingRegisters, 1300, {5}).error, QModbusDevice::TimeoutError);
    QCOMPARE(link.server.module(1)->holding(1300), taken);
    QCOMPARE(link.server.module(1)->holding(2023), quint16(0));
    // The last log entry shows whether the third request was taken: 1300 for a power loss, the key
    // at 2016 for a reboot.
    QCOMPARE(link.server.log().last().address, power ? 1300 : 2016);
    // Module 2 on the same line keeps answering while module 1 restarts.
    QCOMPARE(link.read(2, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
    // QTRY_COMPARE retries the read until module 1 answers again after its restart.
    QTRY_COMPARE(link.read(1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::NoError);
    const Result refused = link.write(1, RT::HoldingRegisters, 1300, {6});
    QCOMPARE(refused.error, QModbusDevice::ProtocolError);
    QCOMPARE(refused.exception, 1); // no key since the restart
    // With a fresh key the same write is accepted, so the refusal came only from the lost key.
    QCOMPARE(link.write(1, RT::HoldingRegisters, 2016, {0x3C71}).error, QModbusDevice::NoError);
    QCOMPARE(link.write(1, RT::HoldingRegisters, 1300, {6}).error, QModbusDevice::NoError);
}

// One register from each locked area, each with the key that opens it.
void TestSim::faultForgetWrite_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("key");
    QTest::newRow("parameter block") << 1301 << 0x3C71;
    QTest::newRow("module block") << 2007 << 0x3C75;
}

// The module echoes and logs a write to the forgotten register but does not store it. The key is
// used up all the same, and the next register is stored as usual.
void TestSim::faultForgetWrite()
{
    QFETCH(int, address);
    QFETCH(int, key);
    TcpLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY(link.open());
    const quint16 before = link.server.module(1)->holding(address);
    link.server.setForgetWrite(address);

    QCOMPARE(link.write(1, RT::HoldingRegisters, 2016, {quint16(key)}).error,
             QModbusDevice::NoError);
    // before + 40 differs from what the register holds, so a stored write would be visible.
    const Result echo = link.write(1, RT::HoldingRegisters, address, {quint16(before + 40)});
    QCOMPARE(echo.error, QModbusDevice::NoError);
    QCOMPARE(echo.values, QVector<quint16>{quint16(before + 40)});
    QCOMPARE(link.server.log().last().values, QVector<quint16>{quint16(before + 40)});
    // The read-back still gives the old value.
    QCOMPARE(link.read(1, RT::HoldingRegisters, address, 1).values, QVector<quint16>{before});
    // The key went with it, as with a write the module kept.
    QCOMPARE(link.write(1, RT::HoldingRegisters, address, {quint16(before + 40)}).exception, 1);
    // The register next to it is kept as usual.
    QCOMPARE(link.write(1, RT::HoldingRegisters, 2016, {quint16(key)}).error,
             QModbusDevice::NoError);
    QCOMPARE(link.write(1, RT::HoldingRegisters, address + 1, {7}).error, QModbusDevice::NoError);
    QCOMPARE(link.server.module(1)->holding(address + 1), quint16(7));
}

// A truncated reply stops partway through and nothing more is sent on that connection. The Qt
// client then neither finishes the reply nor drops the connection until it is disconnected.
void TestSim::faultTruncatedTcp()
{
    const int timeoutMs = 200;
    TcpLink link;
    SimModule* module = link.server.addModule(1, mixedBoards);
    QVERIFY(link.open(timeoutMs));
    // Only a request starting at 2023 triggers the truncation.
    link.server.setTruncatedReply(2023);

    // Covering the register is not enough: the request must start there.
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2022, 2).error, QModbusDevice::NoError);

    QModbusReply* stuck = link.client.sendWriteRequest(
        QModbusDataUnit(RT::HoldingRegisters, 2023, QVector<quint16>{1}), 1);
    QVERIFY(stuck);
    // Three client timeouts pass; the reply stays unfinished and the connection stays up.
    QTest::qWait(3 * timeoutMs);
    QVERIFY(!stuck->isFinished());
    QCOMPARE(link.client.state(), QModbusDevice::ConnectedState);
    QCOMPARE(module->holding(2023), quint16(1)); // acted on before the reply broke off

    // Nothing more comes on that connection: a later reply would complete the broken frame.
    QCOMPARE(link.read(1, RT::HoldingRegisters, 2000, 1).error, QModbusDevice::TimeoutError);
    // The later read timed out, yet the first reply is still unfinished.
    QVERIFY(!stuck->isFinished());

    // Disconnecting ends the stuck reply with ReplyAbortedError.
    link.client.disconnectDevice();
    const Result aborted = await(stuck);
    QVERIFY(aborted.finished);
    QCOMPARE(aborted.error, QModbusDevice::ReplyAbortedError);
}

// A truncated RTU reply ends in a timeout. The next exchange must still parse, and the bytes sent
// must be a true prefix of the full reply.
void TestSim::faultTruncatedRtu()
{
    RtuLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY2(link.open(), qPrintable(link.error));
    link.server.setTruncatedReply(2000);

    QCOMPARE(link.read(1, RT::HoldingRegisters, 2000, 23).error, QModbusDevice::TimeoutError);
    // The request was logged once even though its reply broke off.
    QCOMPARE(link.server.log().size(), 1);
    // The broken bytes must not spoil the next exchange.
    const Result next = link.read(1, RT::HoldingRegisters, 2001, 22);
    QCOMPARE(next.error, QModbusDevice::NoError);
    // The next reply equals words 1 to 22 of the block, so no leftover bytes shifted it.
    QCOMPARE(next.values, link.server.module(1)->moduleBlock().mid(1, 22));

    // What went out is the start of the true reply, not silence and not garbage.
    link.client.disconnectDevice();
    // The Qt master is disconnected first so the raw port can take the pty's client end alone.
    QSerialPort port(link.pty.clientEnd());
    QVERIFY(port.open(QIODevice::ReadWrite));
    // A read of 23 (0x17) words at 2000; its full reply is 51 bytes: unit, function, byte count,
    // 46 data bytes and the CRC.
    const QByteArray request = rtuFrame(QByteArray::fromHex("010307d00017"));
    port.write(request);
    // Waits 150 ms with the fault active, then takes whatever arrived.
    QTest::qWait(150);
    const QByteArray cut = port.readAll();
    link.server.clearFaults();
    port.write(request);
    QVERIFY(QTest::qWaitFor([&] { return port.bytesAvailable() >= 51; }, 2000));
    const QByteArray whole = port.readAll();
    // The cut must be non-empty, shorter than the full reply and its start.
    QVERIFY2(!cut.isEmpty() && cut.size() < whole.size() && whole.startsWith(cut),
             qPrintable(cut.toHex() + " of " + whole.toHex()));
}

// Each row gives the request and reply sizes in bytes and the expected sum of both frame times
// plus two t3.5 intervals.
void TestSim::lineTimingFormulas_data()
{
    QTest::addColumn<int>("requestBytes");
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<QSerialPort::Parity>("parity");
    QTest::addColumn<QSerialPort::StopBits>("stopBits");
    QTest::addColumn<double>("expectedMs"); // both frames and two t3.5

    const auto E = QSerialPort::EvenParity;
    const auto N = QSerialPort::NoParity;
    const auto one = QSerialPort::OneStop;
    const auto two = QSerialPort::TwoStop;
    // The benchmark floors, 11-bit characters, to 0.1 ms.
    QTest::newRow("read 23, 9600 8E1") << 8 << 51 << 9600 << E << one << 75.6;
    QTest::newRow("read 23, 19200 8E1") << 8 << 51 << 19200 << E << one << 37.8;
    // Above 19200 each t3.5 is a fixed 1.75 ms: 59 × 11 / 115.2 = 5.63 ms plus 3.5 ms gives 9.1.
    QTest::newRow("read 23, 115200 8E1") << 8 << 51 << 115200 << E << one << 9.1;
    QTest::newRow("FC06, 9600 8E1") << 8 << 8 << 9600 << E << one << 26.4;
    QTest::newRow("FC06, 19200 8E1") << 8 << 8 << 19200 << E << one << 13.2;
    QTest::newRow("FC06, 115200 8E1") << 8 << 8 << 115200 << E << one << 5.0;
    QTest::newRow("exception, 9600 8E1") << 8 << 5 << 9600 << E << one << 22.9;
    QTest::newRow("exception, 19200 8E1") << 8 << 5 << 19200 << E << one << 11.5;
    QTest::newRow("exception, 115200 8E1") << 8 << 5 << 115200 << E << one << 4.7;
    // Other character sizes, and the fixed t3.5 just above 19200.
    QTest::newRow("FC06, 9600 8N2") << 8 << 8 << 9600 << N << two << 26.4;
    // 8N1 has 10-bit characters: 16 frame bytes and two t3.5 of 3.5 characters make 23 characters.
    QTest::newRow("FC06, 9600 8N1") << 8 << 8 << 9600 << N << one << (16 + 7) * 10 / 9.6;
    // 8N2, like 8E1, is 11 bits per character, so it equals the 8E1 row at 9600, while 38400 adds
    // the two fixed 1.75 ms intervals.
    QTest::newRow("FC06, 38400 8E1") << 8 << 8 << 38400 << E << one << 16 * 11 / 38.4 + 3.5;
}

// Adds both frame times and two silent intervals from the server's own helpers, and compares with
// the row.
void TestSim::lineTimingFormulas()
{
    QFETCH(int, requestBytes);
    QFETCH(int, replyBytes);
    QFETCH(int, baudRate);
    QFETCH(QSerialPort::Parity, parity);
    QFETCH(QSerialPort::StopBits, stopBits);
    QFETCH(double, expectedMs);

    const double ms = SimServer::wireTimeMs(requestBytes, baudRate, parity, stopBits) +
                      SimServer::wireTimeMs(replyBytes, baudRate, parity, stopBits) +
                      2 * SimServer::silentIntervalMs(baudRate, parity, stopBits);
    // A 0.05 ms tolerance covers the rows given to 0.1 ms.
    QVERIFY2(qAbs(ms - expectedMs) <= 0.05, qPrintable(QString::number(ms)));
}

// Times 20 FC06 writes at 9600 8E1, first without line timing and then with it, against the time
// the server must spend at least.
void TestSim::lineTimingRtu()
{
    const int baudRate = 9600;
    const auto parity = QSerialPort::EvenParity;
    const int writes = 20;
    RtuLink link;
    link.server.addModule(1, mixedBoards);
    QVERIFY2(link.open(baudRate, parity, 1000), qPrintable(link.error));

    // Returns -1 if any write fails, which the checks below catch; otherwise the elapsed
    // milliseconds.
    const auto run = [&] {
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < writes; ++i) {
            if (link.write(1, RT::HoldingRegisters, 2023, {1}).error != QModbusDevice::NoError)
                return -1.0;
        }
        return elapsed.nsecsElapsed() / 1e6;
    };
    // The sim's share of each FC06 exchange: request and echo on the wire, one t3.5.
    const double floorMs =
        writes * (SimServer::wireTimeMs(16, baudRate, parity, QSerialPort::OneStop) +
                  SimServer::silentIntervalMs(baudRate, parity, QSerialPort::OneStop));

    // floorMs here: each exchange is 16 × 11 / 9.6 = 18.33 ms on the wire plus a 4.01 ms t3.5, so
    // 22.35 ms × 20 ≈ 447 ms.
    const double offMs = run();
    QVERIFY(offMs >= 0);
    link.server.setLineTiming(true);
    const double onMs = run();
    QVERIFY(onMs >= 0);
    const QString times = QStringLiteral("off %1 ms, on %2 ms, floor %3 ms")
                              .arg(offMs, 0, 'f', 1)
                              .arg(onMs, 0, 'f', 1)
                              .arg(floorMs, 0, 'f', 1);
    qInfo().noquote() << times;
    // Without line timing the pty is far faster than the wire, so the run stays under the floor.
    QVERIFY2(offMs < floorMs, qPrintable(times));
    // With line timing the run can never beat the floor.
    QVERIFY2(onMs >= floorMs, qPrintable(times));
    // The client's own pauses and the pty cost come on top, as measured without line timing.
    QVERIFY2(onMs <= offMs + floorMs * 1.6, qPrintable(times));
}

// Sends a long and a short request together with line timing on, and checks the replies come back
// in request order and no sooner than one line allows.
void TestSim::lineTimingKeepsOrder()
{
    PtyPair pty;
    QVERIFY2(pty.start(), qPrintable(pty.errorString()));
    SimServer server;
    server.addModule(1, mixedBoards);
    // The server runs at 9600 baud.
    QVERIFY(server.openRtu(pty.serverEnd(), 9600));
    QSerialPort port(pty.clientEnd());
    QVERIFY(port.open(QIODevice::ReadWrite));

    // A long reply, then a short one: timed on their own, the short one would overtake.
    const QByteArray longRead = rtuFrame(QByteArray::fromHex("010307d00017"));
    const QByteArray shortRead = rtuFrame(QByteArray::fromHex("010307d00001"));
    QByteArray expected;
    // First pass, without line timing: collects both replies one at a time to learn the exact
    // bytes expected.
    for (const QByteArray& request : {longRead, shortRead}) {
        port.write(request);
        const int before = expected.size();
        (void)QTest::qWaitFor([&] { return port.bytesAvailable() > 0; }, 2000);
        QTest::qWait(30);
        expected += port.readAll();
        QVERIFY(expected.size() > before);
    }

    server.setLineTiming(true);
    // qWaitFor sleeps in steps that would stall the server too: wait in an event loop.
    QSignalSpy arrived(&port, &QIODevice::readyRead);
    QElapsedTimer elapsed;
    elapsed.start();
    // Both requests go out in one write, so the server sees them queued back to back.
    port.write(longRead + shortRead);
    // Stops once all expected bytes are in, or when two seconds pass without readyRead.
    while (port.bytesAvailable() < expected.size() && arrived.wait(2000)) {
    }
    const double ms = elapsed.nsecsElapsed() / 1e6;
    QCOMPARE(port.readAll(), expected);
    // One line: the first request, t3.5, then both replies one after the other.
    const double minimum =
        SimServer::wireTimeMs(longRead.size() + expected.size(), 9600, QSerialPort::NoParity,
                              QSerialPort::OneStop) +
        SimServer::silentIntervalMs(9600, QSerialPort::NoParity, QSerialPort::OneStop);
    // minimum: 8 + 58 bytes (51 + 7 of replies) × 10 bits at 9600 take 68.75 ms, plus one 3.65 ms
    // t3.5, about 72.4 ms.
    QVERIFY2(ms >= minimum, qPrintable(QStringLiteral("%1 ms < %2 ms").arg(ms).arg(minimum)));
}

// With PATH pointing nowhere, starting the pty pair must fail, and the error must name socat.
void TestSim::ptyWithoutSocat()
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    PtyPair pty;
    const bool started = pty.start(1000);
    // PATH is restored before any check, so a failing QVERIFY cannot leave it broken for later
    // tests.
    qputenv("PATH", path);
    QVERIFY(!started);
    QVERIFY2(pty.errorString().contains(QLatin1String("socat")), qPrintable(pty.errorString()));
}

// A console test main: sockets and serial ports run on QCoreApplication's event loop, with no GUI
// needed.
QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
