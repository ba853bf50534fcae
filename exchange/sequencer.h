#pragma once

#include "exchange/request.h"
#include "exchange/requestqueue.h"
#include "model/moduletables.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

class QModbusClient;
class QModbusReply;
class QModbusRtuSerialMaster;

// Reads a module's parameter blocks into its register tables and writes tables back, every
// register inside the module's write-enable handshake; resets and reboots the module. Speaks only
// through signals, so a window or a command-line program can drive it.
//
// The tables hold what the module is known to hold: a write updates them register by register
// as the module acknowledges, so after a write that failed half-way a changed-only write sends
// exactly what is still missing. What is not known is kept beside them as unknown registers: a
// write whose reply was lost (the module may have taken it), the registers of a write the module
// restarted in (RAM only until written again), everything after a reset until it is read. A
// changed-only write sends those whatever the tables say; reading their block makes them known,
// except the registers of a restarted write: a read sees the module's RAM, not what it saved.
//
// On firmware above 2.1 a write switches the EEPROM flag on first, reads it back at the end (a
// module that restarted meanwhile has lost it, and with it the saving of what came after) and
// switches it off. A write that fails after switching it on switches it off again whenever the
// module still answers, and says so when it cannot.
class Sequencer : public QObject
{
    Q_OBJECT

public:
    enum Operation
    {
        None = -1,
        Resetting = ResetConfig,
        Rebooting = RebootModule,
        Writing = 31,
        Reading = 32,
        SettingEepromFlag = EepromWriteFlag
    };
    Q_ENUM(Operation)

    // Bits of the connection flags that change the exchange.
    enum LinkFlag
    {
        TcpLink = 8,
        ExtraDelay = 16
    };

    enum Register
    {
        CommandRegister = 2016,
        EepromFlagRegister = 2023,
        ModuleBlockStart = 2000,
        ModuleWriteStart = 2004, // words 4..15 of the module block are writable
        ModuleWriteWords = 12
    };
    enum Command : quint16
    {
        KeyParameters = 0x3C71,
        KeyModuleBlock = 0x3C75,
        CommandResetConfig = 0x3C74,
        CommandReboot = 0x6E31
    };

    enum Timing
    {
        ReadPauseMs = 50,
        SlowWritePauseMs = 100, // extra delay, and firmware 2.1 and older
        TcpWritePauseMs = 10,
        KeepAliveMs = 1000 // a TCP link with nothing to say reads one register this often
    };

    // What a write would send, and about how long it takes.
    struct WritePlan
    {
        QList<Request> requests; // the whole sequence: keys and the EEPROM flag too
        QList<Request> writes;   // of those, the block registers, in the order they go out
        int estimateMs = 0;      // pauses plus, on RTU, the wire time of every frame
    };

    // serverAddress: the address the module answered at, which every request goes to; the
    // address word of its block takes effect only when the module restarts.
    // tables: at least the module block (version and boards come from it).
    Sequencer(QModbusClient* client, int connectionFlags, int serverAddress,
              const ModuleTables& tables, QObject* parent = nullptr);
    ~Sequencer() override;

    QModbusClient* client() const { return m_queue.client(); }
    int serverAddress() const { return m_serverAddress; }
    int softwareVersion() const { return m_softwareVersion; }
    int connectionFlags() const { return m_connectionFlags; }
    ModuleTables tables() const { return m_tables; }
    ModuleTables baselineTables() const { return m_baseline; }
    // False for a register whose content in the module is not known (see above).
    bool isKnown(TypeResponse writeType, int address) const;
    Operation operation() const { return m_operation; }
    bool isBusy() const { return m_operation != None; }
    RequestQueue* queue() { return &m_queue; }

    // Start a sequence. False when nothing was started: no client, another sequence under way,
    // or (for writes) nothing to send.
    // withModuleBlock: the module block too (it is read after a reset anyway).
    bool readAll(bool withModuleBlock = false);
    bool writeAll(const ModuleTables& packed);
    bool writeChanged(const ModuleTables& packed);
    // What writeAll() (editedOnly false) or writeChanged() would send now; sends nothing.
    WritePlan planWrite(const ModuleTables& packed, bool editedOnly) const;
    bool resetConfig();
    bool rebootModule();
    bool enableEeprom(bool flag);
    // Stops the sequence under way; nothing more is reported for it.
    void abort();
    // Stops the sequence under way once the request on the line has been answered, and reports
    // it as failed with `text`; a write leaves the module with the EEPROM flag off, as a failed
    // write does. Nothing more is sent for it.
    void cancel(const QString& text);

    // The registers (value writes, not keys or the EEPROM flag) the module acknowledged during
    // the last write, in the order they were sent; the tables hold exactly these new values.
    QList<Request> acknowledged() const { return m_acknowledged; }
    // The request the last failed sequence stopped at (serverAddress 0 if none failed yet).
    Request failedRequest() const { return m_failedRequest; }
    // The word tables hold for the register a block write addresses (0 or 1 for a coil); -1
    // for a request that addresses no block register.
    static int registerValue(const ModuleTables& tables, const Request& write);
    // tables with word in the register a block write addresses (a coil takes 0 or 1).
    static ModuleTables withRegister(const ModuleTables& tables, const Request& write,
                                     quint16 word);
    // "Модуль 3, блок wT1300, регистр 1301: <text>": a failure with the place it happened.
    static QString failureLine(const Request& request, const QString& text);

    // Building blocks: append one block's requests to the sequence being built.
    void read(TypeResponse type);
    void write(TypeResponse type);

    // Messages quote Qt's own error strings before their sentence (the windows do); lurs-cli
    // speaks Russian only.
    void setQtStringsShown(bool shown) { m_qtStrings = shown; }

    // Quiet time before each write request, by link and firmware.
    int writePause() const;

    // "Ошибка запроса ..." for a reply that finished with an error, followed by what it means
    // and where: "... — параметры аналоговых входов, регистры 400–419. Модуль по адресу 1 ...".
    QString replyErrorText(const Request& request, const QModbusReply* reply) const;
    // "параметры аналоговых входов, регистры 400–419": the block a request belongs to.
    QString blockPlace(const Request& request) const;

signals:
    void started(Sequencer::Operation operation, int requests);
    void progress(int done, int total);
    // One line for the application-output pane.
    void message(const QString& line);
    // Something the user should read although nothing failed (a changed-only write that sends
    // registers whose content is not known).
    void notice(const QString& text);
    // A failure: text for the status bar and the output pane; warn when the user must be told
    // in a box (not for a reply aborted by a disconnect). detail adds what it means for the
    // module; it is empty unless a write stopped half-way.
    void failed(const QString& text, bool warn, const QString& detail);
    void readFinished(const ModuleTables& tables);
    // Every register was acknowledged. reconnect: the link or the module's address or port
    // settings changed, so the user has to connect again.
    void writeFinished(bool reconnect);
    // The sequence is over, whatever its outcome; ok when it completed.
    void ended(Sequencer::Operation operation, bool ok);

private:
    bool startWrite(const ModuleTables& packed, bool editedOnly);
    bool run(Operation operation);
    void onReplied(const Request& request, QModbusReply* reply);
    void onNotSent(const Request& request, const QString& errorString);
    void onStalled(const Request& request);
    void onDrained();
    // mayHaveActed: the request may have reached the module and been acted on, but no usable
    // reply came back. index: the request's place in the sequence, -1 for the one answered last.
    void fail(const Request& request, const QString& text, bool warn, bool mayHaveActed,
              int index = -1);
    void cancelNow();
    // After a failed write that may have left the EEPROM flag on: read it, and switch it off.
    void startCleanup();
    void onCleanupReplied(const Request& request, QModbusReply* reply);
    void cleanupFailed(const QString& line);
    // The flag read back as 0 although the module had switched it on.
    void restartNoticed(const Request& request);
    // Counts every register of this write as unknown (when the module restarted is not known)
    // and returns the text that says so.
    QString forgetWriteOfRestart();
    void report();
    // text, the block the request belongs to, and sentence.
    QString explained(const QString& text, const Request& request, const QString& sentence) const;
    // A reply that came but does not fit the request: what is wrong with it.
    QString badReplyText(const Request& request, const QString& what) const;
    QString notSentText(const QString& prefix, const Request& request,
                        const QString& errorString) const;
    void finish(bool ok);
    QString partialWriteText(int index) const;
    Request flagRead(int pauseMs) const;
    static quint32 registerKey(TypeResponse writeType, int address);
    // Every register a write can address, by the channel counts of the tables.
    QSet<quint32> allRegisters() const;
    // "wT1300 1300–1302 (значения ШИМ дискретных выходов); wT2000 2004 (блок параметров модуля)"
    static QString registerList(const QSet<quint32>& keys);
    QString unknownNotice() const;
    void forget(const Request& write);
    bool storeRead(const Request& request, const QVector<quint16>& values, QString* error);
    void storeWritten(const Request& request);
    // The requests of a write of packed over what the tables hold.
    QList<Request> writeRequests(const ModuleTables& packed, bool editedOnly,
                                 bool* parametersChanged) const;
    void appendWrite(QList<Request>* out, TypeResponse type, const ModuleTables& target,
                     const ModuleTables& baselineTables, bool editedOnly,
                     bool* parametersChanged) const;
    // One transaction on the line: both frames with their silences.
    static double lineTimeMs(const QModbusRtuSerialMaster* rtu, const Request& request);
    Request singleWrite(QModbusDataUnit::RegisterType registerType, int address, quint16 value,
                        TypeResponse type, int pauseMs) const;
    bool runCommand(int address, quint16 value, TypeResponse type, Operation operation);

    RequestQueue m_queue;
    int m_connectionFlags;
    int m_serverAddress;
    int m_softwareVersion;
    ModuleTables m_tables;   // what the module holds, as far as we know
    ModuleTables m_baseline; // m_tables as they were when the last write began
    ModuleTables m_target;   // what the write under way is putting in place
    QList<Request> m_requests;
    int m_done = 0;
    int m_run = 0; // counts sequences, to tell whether one ended while starting
    Operation m_operation = None;
    bool m_parametersChanged = false;
    bool m_readModuleBlock = false; // the next read includes the module block (after a reset)
    bool m_eepromFlagSet = false;   // the module took the flag on, and no flag off was sent since
    bool m_cleaningUp = false;      // a failed write is switching the flag off again
    QSet<quint32> m_unknown;        // registers whose content is not known, by registerKey()
    // Of those, the ones written while the module had restarted: they are in its RAM, not saved,
    // and a read (which sees the RAM) cannot tell; only a write of them makes them known.
    QSet<quint32> m_unsaved;
    // The failure being reported once the flag is off again.
    QString m_failText;
    bool m_failWarn = false;
    int m_failIndex = -1;
    QStringList m_notes; // what the failure means for the module, appended to its text
    bool m_restarted = false;
    QString m_cancelText; // a cancel() waits for the request on the line
    QList<Request> m_acknowledged;
    Request m_failedRequest;
    bool m_qtStrings = true;
};
