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

    // The client's settings; the defaults are the start window's at 115200 baud, except that
    // RTU waits a second: a loaded machine can hold this process past 100 ms, and the client
    // then sends the request again. Tests of time-outs ask for startWindowRtu.
    struct Options
    {
        int timeoutMs = -1; // -1: 500 over TCP, 1000 over RTU
        int retries = -1;   // -1: 3 over TCP, 1 over RTU
    };
    static const Options startWindowRtu; // 100 ms, one retry

    explicit SimLink(Transport transport);
    ~SimLink();

    // Adds one module and connects.
    bool start(int serverAddress = 1, const QVector<int>& boards = sixBoards, int version = 22);
    // Connects to the modules added to the server so far.
    bool open();
    bool open(const Options& options);
    void disconnectClient();

    Transport transport() const { return m_transport; }
    QModbusClient* client() const { return m_client.get(); }
    SimModule* module() const;
    // The address the module added by start() answers at.
    int serverAddress() const { return m_serverAddress; }
    // Online bits of the start window: 2 and 4 (RTU) or 8 (TCP).
    int connectionFlags() const;
    // What the view title ends with: the IP address or the port name.
    QString linkName() const;

    // The found module as the start window hands it over: the module block alone.
    ModuleTables foundTables() const;
    // Everything a complete read gives, taken straight from the module's registers.
    ModuleTables moduleImage() const;

    // Every block a write can change holds the same words in a and b (module block: words 4..15).
    static bool sameConfiguration(const ModuleTables& a, const ModuleTables& b);

    // Requests the module answered since the last clearLog(), as "fc:address=value" for writes
    // and "fc:address+count" for reads; the keep-alive reads of an idle TCP link ("3:2000+1")
    // only when asked for.
    QStringList requests(bool withKeepAlive = false) const;
    // Server addresses of the reads of `count` words at 2000 the server answered, in order.
    QList<int> blockReads(int count) const { return blockReads(server, count); }
    static QList<int> blockReads(const SimServer& server, int count);

    SimServer server;
    PtyPair pty;

private:
    Transport m_transport;
    std::unique_ptr<QModbusClient> m_client;
    int m_serverAddress = 1;
};
