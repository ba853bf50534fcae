/*
 * Pairs a SimServer with a Qt Modbus client over loopback TCP or the pty pair, so a test can start
 * a module, connect to it and read back what the server logged. start() adds the module and then
 * opens the link. The other members reach the module and the log through the server. The tick is
 * frozen at construction, so live values change only when a test steps them.
 */
#include "support/simlink.h"

#include "model/enums.h"

#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTest>

const QVector<int> SimLink::sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                         SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

const SimLink::Options SimLink::startWindowRtu = {100, 1};

SimLink::SimLink(Transport transport) : m_transport(transport)
{
    server.setTickInterval(0);
}

SimLink::~SimLink()
{
    if (m_client)
        m_client->disconnectDevice();
}

bool SimLink::start(int serverAddress, const QVector<int>& boards, int version)
{
    m_serverAddress = serverAddress;
    // The module must exist before the link opens. A taken or out-of-range address fails here, and
    // nothing is opened.
    return server.addModule(serverAddress, boards, version) && open();
}

bool SimLink::open()
{
    return open(Options());
}

bool SimLink::open(const Options& options)
{
    const bool tcp = m_transport == Tcp;
    if (tcp) {
        // Port 0 lets the server pick a free port, which tcpPort() reads back below.
        if (!server.listenTcp(0))
            return false;
        auto* client = new QModbusTcpClient;
        // No proxy, so a system proxy setting cannot redirect the loopback connection.
        if (auto* socket = client->findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
        client->setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                       QStringLiteral("127.0.0.1"));
        client->setConnectionParameter(QModbusDevice::NetworkPortParameter, server.tcpPort());
        m_client.reset(client);
    } else {
        if (!pty.start() || !server.openRtu(pty.serverEnd()))
            return false;
        auto* client = new QModbusRtuSerialMaster;
        client->setConnectionParameter(QModbusDevice::SerialPortNameParameter, pty.clientEnd());
        // These match openRtu()'s defaults (115200, 8N1), the settings the server's line timing
        // uses.
        client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 115200);
        client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
        client->setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
        client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter,
                                       QSerialPort::OneStop);
        m_client.reset(client);
    }
    // A negative option keeps the transport's default: 500 ms and 3 retries over TCP, 1000 ms and
    // 1 retry over RTU.
    m_client->setTimeout(options.timeoutMs >= 0 ? options.timeoutMs : (tcp ? 500 : 1000));
    m_client->setNumberOfRetries(options.retries >= 0 ? options.retries : (tcp ? 3 : 1));
    if (!m_client->connectDevice())
        return false;
    // connectDevice() only starts the connection. This waits up to 5 s for the connected state and
    // fails if it does not come.
    return QTest::qWaitFor([this] { return m_client->state() == QModbusDevice::ConnectedState; },
                           5000);
}

void SimLink::disconnectClient()
{
    if (m_client)
        m_client->disconnectDevice();
}

SimModule* SimLink::module() const
{
    return server.module(m_serverAddress);
}

int SimLink::connectionFlags() const
{
    // TCP gives 10 (2|8), RTU gives 6 (2|4).
    return 2 | (m_transport == Tcp ? 8 : 4);
}

QString SimLink::linkName() const
{
    return m_transport == Tcp ? QStringLiteral("127.0.0.1") : pty.clientEnd();
}

ModuleTables SimLink::foundTables() const
{
    ModuleTables t;
    // Only the module table is filled in. Every other table stays empty.
    t.setModuleTable(module()->moduleBlock());
    return t;
}

ModuleTables SimLink::moduleImage() const
{
    return module()->configuration();
}

bool SimLink::sameConfiguration(const ModuleTables& a, const ModuleTables& b)
{
    // The module tables are compared only at positions 4 through 15 (mid(4, 12)). Everything
    // outside that span is ignored, while every other table must match as a whole.
    return a.moduleTable().mid(4, 12) == b.moduleTable().mid(4, 12) &&
           a.antibounceDITable() == b.antibounceDITable() && a.flagsAITable() == b.flagsAITable() &&
           a.limitsAITable() == b.limitsAITable() &&
           a.typesValueAITable() == b.typesValueAITable() && a.flagsAOTable() == b.flagsAOTable() &&
           a.limitsAOTable() == b.limitsAOTable() &&
           a.blockValuesDOTable() == b.blockValuesDOTable() && a.pwmDOTable() == b.pwmDOTable() &&
           a.typesValueAOTable() == b.typesValueAOTable() &&
           a.blockValuesAOTable() == b.blockValuesAOTable();
}

QList<int> SimLink::blockReads(const SimServer& server, int count)
{
    QList<int> out;
    const auto log = server.log();
    for (const auto& e : log) {
        // Collects FC03 reads at 2000 of exactly count words and returns the server address of
        // each, in log order, with duplicates kept.
        if (e.function == 3 && e.address == 2000 && e.count == count)
            out << e.serverAddress;
    }
    return out;
}

QStringList SimLink::requests(bool withKeepAlive) const
{
    QStringList out;
    const auto log = server.log();
    for (const auto& e : log) {
        // A line is function:address, then +count for a read or =first value in upper-case hex for
        // a write, then " !code" on an exception. For example, an FC06 of 0x1A at 2005 gives
        // "6:2005=1A".
        QString line = QString::number(e.function) + QLatin1Char(':') + QString::number(e.address);
        if (e.values.isEmpty())
            line += QLatin1Char('+') + QString::number(e.count);
        else
            line += QLatin1Char('=') + QString::number(e.values.value(0), 16).toUpper();
        if (e.exception)
            line += QStringLiteral(" !") + QString::number(e.exception);
        // Only the exact one-word read at 2000 is dropped. The same read answered with an
        // exception gains " !n" and is kept.
        if (!withKeepAlive && line == QLatin1String("3:2000+1"))
            continue;
        out << line;
    }
    return out;
}
