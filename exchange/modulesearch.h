#pragma once

#include "exchange/request.h"
#include "exchange/requestqueue.h"
#include "model/moduletables.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class QModbusClient;
class QModbusReply;

// Finds modules behind one Modbus client: probes a range of server addresses for the module
// block, one request at a time, and keeps the block of every module that answered. Before a
// module is configured it reads the longer block that carries the XS4 jumper word; over TCP it
// can keep the connection busy with a short read every second.
//
// Speaks only through signals with plain data, so a window or a command-line program can drive
// it. Replies that arrive after stop(), after the client was replaced or once it is no longer
// connected are not reported. A disconnect of the client ends the search, a pending version
// read and keep-alive; a search or version read it cut short reports connectionClosed() and
// then ends as usual.
//
// A module answers at the address it was probed at until it restarts, whatever the address
// word of its block says: serverAddress() is where to reach it.
class ModuleSearch : public QObject
{
    Q_OBJECT

public:
    enum Setting
    {
        BlockRegister = 2000,
        ProbeWords = ModuleTables::ModuleBlockSize,
        VersionWords = ModuleTables::WordJumper + 1,
        FirstAddress = 1,
        LastAddress = 247,
        ProbePauseMs = 5,
        KeepAliveMs = 1000
    };
    // Why an address gave no module.
    enum ProbeFault
    {
        NoAnswer,  // time-out (also a reply whose CRC or address was wrong: Qt drops it)
        Refused,   // a Modbus exception; code carries it
        BadReply,  // any other error of the reply; code carries the QModbusDevice::Error
        ShortReply // fewer words than the module block has; code carries how many
    };
    Q_ENUM(ProbeFault)

    explicit ModuleSearch(QObject* parent = nullptr);
    ~ModuleSearch() override;

    // Not owned. Setting another one stops the search, a pending version read and keep-alive.
    // Watched: once it is closing or unconnected, everything under way stops.
    void setClient(QModbusClient* client);
    QModbusClient* client() const { return m_queue.client(); }
    // Failure texts quote Qt's own error strings before their sentence (the windows do);
    // lurs-cli speaks Russian only.
    void setQtStringsShown(bool shown) { m_qtStrings = shown; }

    // Forgets what was found and probes first..last in ascending order. False, with nothing
    // sent, without a client or when the range is reversed or leaves 1..247.
    bool start(int first, int last);
    // Drops the probes not yet sent and a pending version read; reports nothing more of them.
    void stop();
    bool isRunning() const { return m_total > 0; }

    // Modules that answered, in the order of their addresses' probes.
    const QVector<ModuleTables>& modules() const { return m_modules; }
    // The address module index answered at; 0 for an index out of range.
    int serverAddress(int index) const { return m_addresses.value(index); }
    // The line that says a module answers at another address than its block's address word
    // holds; empty when they agree.
    static QString addressNote(int serverAddress, const QVector<quint16>& block);
    // Stops as stop() does and forgets the modules.
    void clear();

    // Firmware 2.2 and later report the XS4 jumper in word 24: reads the longer block of found
    // module `index` from the address it answered at. Ends a search still under way. On success
    // the module's block is replaced by the longer one. False, with nothing sent, without a
    // client or for an index out of range.
    bool readVersion(int index);
    bool isVersionPending() const { return m_versionIndex >= 0; }

    // A read of one register at 2000 of that address after every second without other traffic,
    // until stopKeepAlive().
    void startKeepAlive(int serverAddress = 1);
    void stopKeepAlive();
    bool isKeepAliveActive() const { return m_queue.keepAliveInterval() > 0; }

signals:
    // A module answered with a whole block; index is its place in modules().
    void moduleFound(int index, const QVector<quint16>& block);
    // An address gave no usable answer: an error reply, a time-out or too short a block.
    // fault is a ProbeFault; code as that explains.
    void probeFailed(int serverAddress, const QString& text, int fault, int code);
    // After every probe reported: done of total addresses.
    void progress(int done, int total);
    // The last address of the range has been reported (not sent after stop()).
    void finished(bool found);
    // The exchange itself went wrong: a request could not be sent, or a reply never came (then
    // the search and a pending version read end, and finished() or versionFailed() follows).
    void requestFailed(const QString& text);
    // The client closed while a search or a version read was under way: finished() or
    // versionFailed() follows.
    void connectionClosed(const QString& text);
    // The longer block of module index, now its block in modules().
    void versionRead(int index, const QVector<quint16>& block);
    void versionFailed(int serverAddress, const QString& text);

private:
    void onReplied(const Request& request, QModbusReply* reply);
    void onNotSent(const Request& request, const QString& errorString);
    void onStalled(const Request& request);
    void onClosed();
    void onProbeReply(const Request& request, QModbusReply* reply);
    void onVersionReply(QModbusReply* reply);
    // One probe less to wait for; the last one ends the search.
    void probeDone();
    bool isConnected() const;
    bool isVersionRead(const Request& request) const;

    RequestQueue m_queue;
    QVector<ModuleTables> m_modules;
    QVector<int> m_addresses; // the address each module answered at
    int m_first = 0;          // address of the running search's first probe
    int m_total = 0;          // addresses of the running search; 0 when none runs
    int m_done = 0;
    int m_versionIndex = -1;
    int m_versionAddress = 0;
    int m_run = 0; // changes whenever what is under way is dropped
    bool m_qtStrings = true;
};
