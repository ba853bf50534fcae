#pragma once

#include "exchange/exchangeerror.h"
#include "exchange/request.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

class Property;
class QModbusClient;
class QModbusReply;
class RequestQueue;

// Keeps the register-bound properties of a module up to date from the running module, and
// writes single live values into it. Reads go through a shared RequestQueue, each contiguous run
// of bound registers of one table in one request, so a whole module is refreshed in a few short
// transactions. A pass never overlaps the previous one: the next starts an interval after the
// last reply of the one before.
//
// Stored values bypass the properties' signals: a poll never looks like an edit.
class LivePoller : public QObject
{
    Q_OBJECT

public:
    enum Timing
    {
        PauseMs = 50,     // quiet time before every request
        IntervalMs = 500, // from the end of one pass to the start of the next
        MaxRunRegisters = 125
    };

    // One read request of a pass.
    struct Run
    {
        int registerType = 0; // QModbusDataUnit::RegisterType
        int start = 0;
        int count = 0;
        QList<QPointer<Property>> properties; // null once a property is destroyed
    };

    explicit LivePoller(RequestQueue* queue, QObject* parent = nullptr);
    ~LivePoller() override;

    void setServerAddress(int address) { m_serverAddress = address; }
    int serverAddress() const { return m_serverAddress; }

    // The properties to poll; those without a register are ignored. Not owned: a property
    // destroyed while polled is dropped, never touched.
    void setProperties(const QList<Property*>& properties);
    const QList<Run>& runs() const { return m_runs; }
    int requestsPerPass() const { return m_runs.size(); }

    // Polls now and then every intervalMs after each pass.
    void start(int intervalMs = IntervalMs);
    // No new pass; requests already queued are answered unseen.
    void stop();
    bool isRunning() const { return m_running; }
    bool isPassActive() const { return m_outstanding > 0; }

    // Starts a pass unless one is under way; false when none was started.
    bool pollOnce();

    // What became of a write, as far as the module's register is concerned.
    enum WriteResult
    {
        Written,     // the module echoed the value
        NotWritten,  // the module kept its value: it refused the write, or it was never sent
        MaybeWritten // the reply was lost or garbled: the module may or may not have taken it
    };
    Q_ENUM(WriteResult)

    // Sends the property's value to its register (single 16-bit word or coil) and returns the
    // write's id, which writeFinished() reports once. 0, with nothing sent, for values of two
    // registers and for tables the module cannot write.
    int write(Property* property);
    static bool isWritable(const Property* property);
    // The word a write of value to the property's register sends.
    static quint16 wordFor(const Property* property, const QVariant& value);
    // A write of the property is on its way; polls leave its value alone meanwhile.
    bool isWriting(const Property* property) const;
    // The Qt table of a property's register type.
    static int tableOf(const Property* property);

    QDateTime lastGoodRead() const { return m_lastGoodRead; }
    QString lastError() const { return m_lastError; }

    // The client's time-out long enough for the longest reply of a pass on its line, at least
    // minimumMs.
    int timeoutFor(const QModbusClient* client, int minimumMs) const;

    // "Ошибка запроса ..." for a reply that finished with an error.
    static QString replyErrorText(const QModbusReply* reply);

signals:
    void passStarted();
    // ok: every request of the pass was answered with values.
    void passFinished(bool ok);
    // Some properties got new values.
    void valuesUpdated();
    // These properties were just read from the module, changed or not.
    void stored(const QList<Property*>& properties);
    // A request failed: its error, the server address and the registers asked.
    void linkError(const QString& text);
    // property is null once it was destroyed; error is empty for Written.
    void writeFinished(int id, Property* property, LivePoller::WriteResult result,
                       const QString& error);

private:
    void onReplied(const Request& request, QModbusReply* reply);
    void onNotSent(const Request& request, const QString& errorString);
    void onStalled(const Request& request);
    void onTick();
    void readDone(bool ok);
    // error, where it happened, then what it means.
    void fail(const Request& request, const QString& error, const QString& sentence);
    QString replySentence(const Request& request, const QModbusReply* reply) const;
    ExchangeError::Context context(const Request& request) const;
    QModbusClient* client() const;
    void store(const Request& request, const QVector<quint16>& values);
    QString where(const Request& request) const;
    void finishWrite(const Request& request, WriteResult result, const QString& error);
    // Reports every write still outstanding: the queue will never report them.
    void dropWrites(WriteResult result, const QString& error);

    QPointer<RequestQueue> m_queue;
    int m_serverAddress = 0;
    QList<Run> m_runs;
    // Writes not yet reported, by id. A poll must not overwrite a value on its way to the module.
    QMap<int, QPointer<Property>> m_writing;
    QTimer m_timer;
    bool m_running = false;
    int m_outstanding = 0; // reads of the current pass not yet reported
    bool m_passOk = true;
    QDateTime m_lastGoodRead;
    QString m_lastError;
};
