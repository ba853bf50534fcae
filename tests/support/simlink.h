#pragma once

#include "model/moduletables.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QModbusClient>
#include <QString>
#include <QVector>

#include <memory>

// A simulated module and a connected client of ours: over loopback TCP, or over a
// pseudo-terminal pair (RTU) at 115200 baud, with the start window's time-outs and retries.
class SimLink
{
public:
    enum Transport
    {
        Tcp,
        Rtu
    };

    static const QVector<int> sixBoards; // AI, AIO, DI, DO6, TMP4, DI6

    explicit SimLink(Transport transport);
    ~SimLink();

    bool start(int serverAddress = 1, const QVector<int>& boards = sixBoards, int version = 22);
    void disconnectClient();

    Transport transport() const { return m_transport; }
    QModbusClient* client() const { return m_client.get(); }
    SimModule* module() const;
    // Online bits of the start window: 2 and 4 (RTU) or 8 (TCP).
    int connectionFlags() const;
    // What the view title ends with: the IP address or the port name.
    QString linkName() const;

    // The found module as the start window hands it over: the module block alone.
    ModuleTables foundTables() const;
    // Everything a complete read gives, taken straight from the module's registers.
    ModuleTables moduleImage() const;
    static ModuleTables imageOf(const SimModule& module);

    // Requests the module answered since the last clearLog(), as "fc:address=value" for writes
    // and "fc:address+count" for reads; the keep-alive reads of an idle TCP link ("3:2000+1")
    // only when asked for.
    QStringList requests(bool withKeepAlive = false) const;

    SimServer server;
    PtyPair pty;

private:
    Transport m_transport;
    std::unique_ptr<QModbusClient> m_client;
    int m_serverAddress = 1;
};
