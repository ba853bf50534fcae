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
    if (!server.addModule(serverAddress, boards, version))
        return false;
    if (m_transport == Tcp) {
        if (!server.listenTcp(0))
            return false;
        auto* client = new QModbusTcpClient;
        if (auto* socket = client->findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
        client->setConnectionParameter(QModbusDevice::NetworkAddressParameter,
                                       QStringLiteral("127.0.0.1"));
        client->setConnectionParameter(QModbusDevice::NetworkPortParameter, server.tcpPort());
        client->setTimeout(500);
        client->setNumberOfRetries(3);
        m_client.reset(client);
    } else {
        if (!pty.start() || !server.openRtu(pty.serverEnd()))
            return false;
        auto* client = new QModbusRtuSerialMaster;
        client->setConnectionParameter(QModbusDevice::SerialPortNameParameter, pty.clientEnd());
        client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 115200);
        client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
        client->setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
        client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter,
                                       QSerialPort::OneStop);
        client->setTimeout(100);
        client->setNumberOfRetries(1);
        m_client.reset(client);
    }
    if (!m_client->connectDevice())
        return false;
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
    return 2 | (m_transport == Tcp ? 8 : 4);
}

QString SimLink::linkName() const
{
    return m_transport == Tcp ? QStringLiteral("127.0.0.1") : pty.clientEnd();
}

ModuleTables SimLink::foundTables() const
{
    ModuleTables t;
    t.setModuleTable(module()->moduleBlock());
    return t;
}

ModuleTables SimLink::moduleImage() const
{
    return imageOf(*module());
}

ModuleTables SimLink::imageOf(const SimModule& module)
{
    const SimModule* m = &module;
    ModuleTables t;
    t.setModuleTable(m->moduleBlock().mid(0, ModuleTables::ModuleBlockSize));
    const auto words = [m](SimModule::Table table, int start, int count) {
        QVector<quint16> out;
        for (int i = 0; i < count; ++i)
            out.append(m->value(table, start + i));
        return out;
    };
    const int ai = t.countAI(), ao = t.countAO(), di = t.countDI(), dO = t.countDO();
    const auto H = SimModule::HoldingRegisters;
    t.setAntibounceDITable(words(H, 300, (di + 15) / 16));
    t.setFlagsAITable(words(H, 400, 2 * ai));
    t.setLimitsAITable(words(H, 800, 4 * ai));
    t.setTypesValueAITable(words(H, 1200, ai));
    t.setFlagsAOTable(words(H, 600, 2 * ao));
    t.setLimitsAOTable(words(H, 1000, 4 * ao));
    t.setBlockValuesDOTable(words(SimModule::Coils, 1000, dO));
    t.setPwmDOTable(words(H, 1300, dO));
    t.setTypesValueAOTable(words(H, 1400, ao));
    t.setBlockValuesAOTable(words(H, 1600, 2 * ao));
    return t;
}

QStringList SimLink::requests(bool withKeepAlive) const
{
    QStringList out;
    const auto log = server.log();
    for (const auto& e : log) {
        QString line = QString::number(e.function) + QLatin1Char(':') + QString::number(e.address);
        if (e.values.isEmpty())
            line += QLatin1Char('+') + QString::number(e.count);
        else
            line += QLatin1Char('=') + QString::number(e.values.value(0), 16).toUpper();
        if (e.exception)
            line += QStringLiteral(" !") + QString::number(e.exception);
        if (!withKeepAlive && line == QLatin1String("3:2000+1"))
            continue;
        out << line;
    }
    return out;
}
