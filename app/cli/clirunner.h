#pragma once

#include "app/cli/clioptions.h"
#include "app/cli/modulejob.h"
#include "config/journal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QTextStream>
#include <QTimer>

#include <memory>

class Module;
class ModuleSearch;
class QModbusClient;

// Runs one command of lurs-cli: connects, goes through the modules one after the other
// (continuing past one that fails), prints what happened and ends with the exit status.
class CliRunner : public QObject
{
    Q_OBJECT

public:
    // out: results (text or JSON); err: errors and the progress bar.
    CliRunner(const CliOptions& options, QTextStream* out, QTextStream* err,
              QObject* parent = nullptr);
    ~CliRunner() override;

    // Draws a progress bar on err (only when it is a terminal).
    void setProgressBar(bool on) { m_progressBar = on; }
    // Starts; done() follows, never from inside start().
    void start();
    // Ctrl-C: stops between requests and finishes with what was done.
    void interrupt();
    const QList<ModuleResult>& results() const { return m_results; }

signals:
    void done(int exitCode);

private:
    void finish(int exitCode);
    bool connectLink();
    // Why the link could not be made, in Russian only.
    QString connectionErrorText() const;
    void onConnected();
    void runScan();
    void nextModule();
    void onModuleFinished();
    void printModule(const ModuleResult& r);
    void printSummary();
    bool writeReport(QString* error) const;
    void drawProgress(int done, int total, const QString& what);
    void clearProgress();
    int exitCodeOf(const QList<ModuleResult>& results) const;
    void diffFiles();
    // Loads a file to write or compare: false, with the reason on err, when it cannot be used
    // as it stands (it cannot be read, or it loads with warnings that were not accepted).
    bool loadFile(const QString& path, std::unique_ptr<Module>* module);
    // address: the one the module answered at.
    QString moduleLine(int address, const QVector<quint16>& block) const;
    void printDifferences(const QVector<ConfigDiff::Difference>& differences);
    // Appends the module's read or write to the journal; a journal that cannot be written
    // gets one line on err and stops nothing.
    void record(const ModuleResult& r);
    void printJournal();
    // report: writes the report of the module read (r), or of the file alone (r null).
    void writeModuleReport(const ModuleResult* r);
    void onReportRead(const ModuleResult& r);

    CliOptions m_options;
    QTextStream* m_out;
    QTextStream* m_err;
    bool m_progressBar = false;
    bool m_progressShown = false;
    bool m_interrupted = false;
    bool m_finished = false;
    int m_flags = 0;
    int m_next = 0; // index into the addresses still to do
    std::unique_ptr<QModbusClient> m_client;
    std::unique_ptr<Module> m_file;
    std::unique_ptr<Module> m_second; // diff FILE FILE2
    QStringList m_fileWarnings;       // accepted with --accept-file-warnings
    std::unique_ptr<ModuleSearch> m_search;
    ModuleJob* m_job = nullptr;
    QList<ModuleResult> m_results;
    QJsonArray m_json;
    QElapsedTimer m_clock;
    QTimer m_connectTimer;
    Journal m_journal;
};
