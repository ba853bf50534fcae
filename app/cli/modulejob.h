#pragma once

#include "config/configdiff.h"
#include "exchange/request.h"
#include "model/moduletables.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Module;
class ModuleSearch;
class QModbusClient;
class Sequencer;

// What one module's command came to.
struct ModuleResult
{
    enum Outcome
    {
        Ok,
        Different,  // diff found differences, or a write's read-back does not match
        BadFile,    // the file does not fit the module's boards
        Failed,     // no module, or the exchange failed
        Interrupted // stopped by the user
    };

    int address = 0;
    Outcome outcome = Failed;
    QVector<quint16> block; // module block of the probe; empty when the module did not answer
    QList<Request> written; // registers the module acknowledged
    ModuleTables baseline;  // the module's tables when the write began (values before it)
    QStringList mismatches; // written registers whose read-back differs
    QVector<ConfigDiff::Difference> differences;
    // Connection settings (address, port, network) the write changed: first old, second new.
    QVector<ConfigDiff::Difference> connectionChanges;
    QString error;
    QString file; // read: where the configuration went
    ModuleTables tables; // report: the module as read

    static QString outcomeName(Outcome outcome);
};

// One command on one module, on a connected client shared with others: probes the address for
// its module block, reads the configuration, then saves it, compares it with a file, or writes
// the file and reads the module back, module block included, to check every acknowledged
// register. Every request goes to the probed address: a new address word takes effect only
// when the module restarts.
class ModuleJob : public QObject
{
    Q_OBJECT

public:
    enum Kind
    {
        ReadJob,
        DiffJob,
        WriteJob,
        ReportJob // reads the module whole and keeps its tables
    };

    ModuleJob(QModbusClient* client, int connectionFlags, int address, QObject* parent = nullptr);
    ~ModuleJob() override;

    // The configuration to compare or write; not owned, must outlive the job.
    void setFile(Module* file) { m_file = file; }
    void setChangedOnly(bool on) { m_changedOnly = on; }
    void setOutput(const QString& path) { m_output = path; }
    // Write (and compare) the file's address, port and network settings; otherwise the module
    // keeps its own.
    void setWriteConnectionSettings(bool on) { m_writeConnectionSettings = on; }

    void start(Kind kind);
    // Stops between requests; the result says what was already written.
    void cancel();
    const ModuleResult& result() const { return m_result; }

signals:
    void progress(int done, int total, const QString& what);
    void finished();

private:
    void onProbed(bool found);
    void onRead(const ModuleTables& tables);
    void onWritten();
    void onReadBack(const ModuleTables& tables);
    void onEnded(int operation, bool ok);
    // What the acknowledged writes did to the connection settings.
    void noteConnectionChanges();
    void done(ModuleResult::Outcome outcome, const QString& error = QString());

    QModbusClient* m_client;
    int m_connectionFlags;
    Kind m_kind = ReadJob;
    Module* m_file = nullptr;
    bool m_changedOnly = false;
    bool m_writeConnectionSettings = false;
    bool m_cancelled = false;
    bool m_finished = false;
    bool m_readingBack = false;
    QString m_output;
    QString m_failure;     // the sequencer's failure text, with its place
    ModuleTables m_before; // what the module held before the write
    ModuleTables m_packed;
    ModuleResult m_result;
    std::unique_ptr<ModuleSearch> m_search;
    std::unique_ptr<Sequencer> m_sequencer;
};
