#pragma once

#include "exchange/exchangerecord.h"
#include "sim/simmodule.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSerialPort>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

// Serves simulated modules over Modbus TCP (loopback only) and Modbus RTU on a serial device,
// with its own framing so that several modules can share one line and faults can be injected.
class SimServer : public QObject
{
    Q_OBJECT

public:
    explicit SimServer(QObject* parent = nullptr);
    ~SimServer() override;

    // Owned by the server; nullptr when the address is outside 1..247 or already taken.
    SimModule* addModule(int serverAddress, const QVector<int>& boards, int version = 22);
    SimModule* module(int serverAddress) const;
    QVector<SimModule*> modules() const;

    bool listenTcp(quint16 port = 0); // 127.0.0.1 only; 0 = any free port
    // Any loopback address; others are refused.
    bool listenTcp(const QHostAddress& address, quint16 port);
    quint16 tcpPort() const;
    QHostAddress tcpAddress() const;
    bool openRtu(const QString& device, int baudRate = 115200,
                 QSerialPort::Parity parity = QSerialPort::NoParity,
                 QSerialPort::StopBits stopBits = QSerialPort::OneStop);
    void close();
    QString errorString() const;

    // Period of the live-value steps; 0 freezes them (tests step modules themselves).
    void setTickInterval(int ms);

    // One entry per request acted on (answered, also with an exception, or with its reply lost to
    // a fault). values: the words or coil states (0/1) written; empty for reads. address is -1
    // when the request could not be parsed.
    struct LogEntry
    {
        int serverAddress;
        int function;
        int address;
        int count;
        QVector<quint16> values;
        int exception;
    };
    QVector<LogEntry> log() const;
    void clearLog();

    // Fault injection.
    void setSilent(int serverAddress, bool silent);            // no answer, no effect
    void setReplyDelay(int ms);                                // every reply, without blocking
    void setException(int registerAddress, int exceptionCode); // any request covering it; 0 = off
    void setDropAfter(int requests); // TCP: close a connection once it has been answered N times
    // FC03/FC04 reads starting there get `words` words; single writes (FC05/FC06) there get an
    // echo two bytes short.
    void setShortReply(int startAddress, int words);
    // The module answers the next `requests` requests, then is silent as with setSilent();
    // a negative count cancels the countdown.
    void setSilentAfter(int serverAddress, int requests);
    // The module answers the next `requests` requests, then restarts instead of acting on the
    // next one (SimModule::reboot(): the saved configuration comes back, key and EEPROM flag are
    // lost) and hears nothing for downMs. A negative count cancels.
    void setRebootAfter(int serverAddress, int requests, int downMs);
    // The same, but the power fails once the module has acted on that next request, before its
    // reply goes out.
    void setPowerCycleAfter(int serverAddress, int requests, int downMs);
    // The module's power goes off and on now: it restarts and hears nothing for downMs.
    void powerCycle(int serverAddress, int downMs);
    // Requests starting at that register are acted on and logged, but their reply is cut short:
    // over TCP after the 7-byte header, with the connection left open and nothing more sent on
    // it; over RTU after a few bytes. Either way the client never gets a whole frame.
    void setTruncatedReply(int startAddress);
    // Faults of the reply to requests starting at that register (-1 switches one off). The
    // request is acted on and logged as usual.
    void setBadCrc(int startAddress);            // RTU: the CRC of the reply is wrong
    void setWrongAddress(int startAddress);      // the reply carries the next server address
    void setLateReply(int startAddress, int ms); // that reply alone comes ms late
    // Writes starting at that register are answered as taken (key and all) but the module keeps
    // the value it had: a module that acknowledges a write and does not keep it.
    void setForgetWrite(int startAddress);
    void clearFaults();

    // RTU replies held back as long as the exchange would take on a real line at the port's
    // settings: request on the wire, t3.5, reply on the wire. A pseudo-terminal is instant.
    void setLineTiming(bool on);
    bool lineTiming() const;

    static quint16 crc16(const QByteArray& data);
    // Characters are 1 start + 8 data + parity (0/1) + stop bits: 10 bits at 8N1, 11 at 8E1 or
    // 8N2. The benchmark floors in the notes assume 11 throughout.
    static double wireTimeMs(int bytes, int baudRate, QSerialPort::Parity parity,
                             QSerialPort::StopBits stopBits);
    // Modbus RTU t3.5: 3.5 characters up to 19200 baud, 1.75 ms above.
    static double silentIntervalMs(int baudRate, QSerialPort::Parity parity,
                                   QSerialPort::StopBits stopBits);

signals:
    void requestServed();
    // Every request frame taken off the line, with what went back: the client's columns seen
    // from the server (sent: values written to it, received: values it read out). Built only
    // while connected. endedMs is when the reply was due to leave, its delays included; an
    // unanswered request is a TimeOut.
    void exchanged(const ExchangeRecord& record);

private:
    struct Connection
    {
        QByteArray buffer;
        int served = 0;
        bool closing = false;
        bool stalled = false; // a reply was cut short: the stream can carry nothing more
    };
    struct TimedReply
    {
        qint64 dueNs;
        QByteArray adu;
    };

    QByteArray process(int unit, const QByteArray& pdu, bool tcp, bool* answer);
    QByteArray respond(int unit, const QByteArray& pdu, bool tcp, bool* answer);
    ExchangeRecord recordOf(int unit, const QByteArray& pdu, const LogEntry* entry,
                            const QByteArray& reply, bool tcp) const;
    void onNewConnection();
    void onTcpReadyRead(QTcpSocket* socket);
    void onSerialReadyRead();
    void parseRtu(bool flush);
    void sendLater(const std::function<void()>& send, int extraMs = 0);
    // The reply's own delay on top of the server-wide one.
    int lateMs(const QByteArray& pdu) const;

    bool hits(const QByteArray& pdu, int startAddress) const;
    void sendRtu(const QByteArray& adu, int extraMs = 0);
    void flushTimedReplies();
    double wireTimeMs(int bytes) const; // at the settings the port was opened with
    static qint64 lineNs(double ms);

    std::vector<std::unique_ptr<SimModule>> m_modules;
    QTcpServer* m_tcpServer = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
    QSerialPort* m_serial = nullptr;
    QString m_rtuDevice;
    QByteArray m_rtuBuffer;
    qint64 m_rtuBufferStartNs = 0; // when the first byte now in m_rtuBuffer arrived
    qint64 m_rtuRequestEndNs = 0;  // when the last request was off the line
    qint64 m_rtuReplyEndNs = 0;    // when the last timed reply is off the line
    QTimer m_rtuSilence;
    int m_baudRate = 115200;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    bool m_lineTiming = false;
    QElapsedTimer m_clock;
    QTimer m_lineTimer;
    QVector<TimedReply> m_timedReplies;
    QTimer m_ticker;
    QString m_errorString;
    QVector<LogEntry> m_log;

    QSet<int> m_silent;
    int m_replyDelay = 0;
    QHash<int, int> m_exceptions;
    int m_dropAfter = 0;
    int m_shortStart = -1;
    int m_shortWords = 0;
    QHash<int, int> m_answersLeft;
    int m_truncatedStart = -1;
    struct Reboot
    {
        int answersLeft;
        int downMs;
    };
    QHash<int, Reboot> m_reboots;
    QHash<int, Reboot> m_powerCycles;
    // Counts one request against a restart fault; true when the module restarts on it.
    bool restartsNow(QHash<int, Reboot>* faults, int unit, SimModule* module);
    void restart(int unit, SimModule* module, int downMs);
    QHash<int, qint64> m_downUntilNs; // rebooted modules, deaf until then
    int m_badCrcStart = -1;
    int m_wrongAddressStart = -1;
    int m_lateStart = -1;
    int m_lateMs = 0;
    int m_forgetStart = -1;
};
