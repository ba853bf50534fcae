/*
 * Carries out one parsed command, writes its results to the out and err streams, and ends with a
 * single done(exitCode) signal. start queues the work. Files are loaded first, and journal, a
 * two-file diff and a report from a file alone finish without connecting; everything else opens a
 * Modbus TCP or RTU client. Once connected, scan drives a ModuleSearch, while read, diff, write
 * and report run one ModuleJob per address in turn. Each job's result is journaled, printed and
 * kept for the summary, the optional --report file and the exit code. m_finished lets finish act
 * once, and m_interrupted stops the address walk after the current module.
 */
#include "app/cli/clirunner.h"

#include "config/configfile.h"
#include "config/csvtext.h"
#include "config/fileerror.h"
#include "exchange/exchangeerror.h"
#include "exchange/journalrecord.h"
#include "exchange/modulesearch.h"
#include "exchange/sequencer.h"
#include "model/enums.h"
#include "model/module.h"
#include "report/modulereport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// One "letter=type" pair per slot, with a zero code shown as "-"; QVector::value gives 0 for words
// past the end of a short block.
QString boardsText(const QVector<quint16>& block)
{
    QStringList parts;
    for (int s = 0; s < ModuleTables::SlotCount; ++s) {
        const int code = block.value(ModuleTables::WordFirstSlot + s);
        parts << slotLetter(s) + QLatin1Char('=') +
                     (code ? typeSubmoduleName(code) : QStringLiteral("-"));
    }
    return parts.join(QLatin1Char(' '));
}

QString versionText(const QVector<quint16>& block)
{
    // The word holds tenths, so 23 prints as "2.3".
    return QString::number(block.value(ModuleTables::WordVersion) / 10.0, 'f', 1);
}

// address: the one the module answered at; its block's address word is "ownAddress".
QJsonObject moduleJson(int address, const QVector<quint16>& block)
{
    QJsonObject boards;
    for (int s = 0; s < ModuleTables::SlotCount; ++s) {
        const int code = block.value(ModuleTables::WordFirstSlot + s);
        boards.insert(slotLetter(s), code ? typeSubmoduleName(code) : QString());
    }
    QJsonObject o{{"address", address},
                  {"ownAddress", int(block.value(ModuleTables::WordAddress))},
                  {"type", typeModuleName(block.value(ModuleTables::WordType))},
                  {"version", versionText(block)},
                  {"boards", boards}};
    // The note is added only when addressNote returns text for this address and block.
    const QString note = ModuleSearch::addressNote(address, block);
    if (!note.isEmpty())
        o.insert(QStringLiteral("note"), note);
    return o;
}

QJsonArray differencesJson(const QVector<ConfigDiff::Difference>& differences)
{
    QJsonArray out;
    for (const auto& d : differences)
        out.append(QJsonObject{{"slot", d.slot},
                               {"channel", d.channel},
                               {"parameter", d.name},
                               {"first", d.first},
                               {"second", d.second}});
    return out;
}

QString writtenText(const Request& r)
{
    // Only the unit's first value is shown: a coil as 0 or 1, a register as stored.
    const bool coil = r.unit.registerType() == QModbusDataUnit::Coils;
    const quint16 v = r.unit.value(0);
    return QStringLiteral("%1 регистр %2 = %3")
        .arg(typeResponseName(r.type))
        .arg(r.unit.startAddress())
        .arg(coil ? QString::number(v ? 1 : 0) : QString::number(v));
}

// "2-4, 7" from a sorted list of addresses.
QString ranges(QList<int> addresses)
{
    // The list is sorted first, and then each run of consecutive addresses collapses, so 7, 2, 4,
    // 3 give "2-4, 7".
    std::sort(addresses.begin(), addresses.end());
    QStringList parts;
    for (int i = 0; i < addresses.size();) {
        int j = i;
        while (j + 1 < addresses.size() && addresses.at(j + 1) == addresses.at(j) + 1)
            ++j;
        parts << (i == j ? QString::number(addresses.at(i))
                         : QStringLiteral("%1-%2").arg(addresses.at(i)).arg(addresses.at(j)));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

CliRunner::CliRunner(const CliOptions& options, QTextStream* out, QTextStream* err, QObject* parent)
    : QObject(parent), m_options(options), m_out(out), m_err(err),
      m_journal(options.journal.isEmpty() ? Journal::defaultPath() : options.journal)
{
    // Fires once if the link neither connects nor reports a connection error within the interval
    // set in connectLink. The handlers in connectLink also use "timer still active" to tell the
    // first connection attempt from later events.
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        *m_err << QStringLiteral("Не удалось подключиться: нет ответа за %1 мс")
                      .arg(m_connectTimer.interval())
               << '\n';
        finish(CliOptions::ExitExchange);
    });
}

CliRunner::~CliRunner()
{
    // The job and the search were given the client, so they go before the client is disconnected.
    delete m_job;
    m_search.reset();
    if (m_client)
        m_client->disconnectDevice();
}

void CliRunner::start()
{
    m_clock.start();
    // Queued, so nothing runs until the event loop does, after the caller has connected to done.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Both files of a two-file diff must load before anything else runs; a failed load
            // ends with code 2 and no connection.
            if (m_options.command == CliOptions::Diff || m_options.command == CliOptions::Write) {
                // Nothing is connected for a file that cannot be used as it stands.
                if (!loadFile(m_options.files.first(), &m_file) ||
                    (m_options.files.size() == 2 && !loadFile(m_options.files.at(1), &m_second))) {
                    finish(CliOptions::ExitBadInput);
                    return;
                }
            }
            if (m_options.command == CliOptions::ReportCommand) {
                if (!m_options.files.isEmpty() && !loadFile(m_options.files.first(), &m_file)) {
                    finish(CliOptions::ExitBadInput);
                    return;
                }
                // A report with a file but no link is written from the file alone.
                if (m_options.link == CliOptions::NoLink) {
                    writeModuleReport(nullptr);
                    return;
                }
            }
            if (m_options.command == CliOptions::JournalCommand) {
                printJournal();
                return;
            }
            if (m_options.command == CliOptions::Diff && m_options.files.size() == 2) {
                diffFiles();
                return;
            }
            // With several addresses -o names a folder, created here so that a failure costs no
            // exchange with any module.
            if (m_options.command == CliOptions::Read && m_options.addresses.size() > 1) {
                QDir dir(m_options.output);
                if (!dir.exists() && !QDir().mkpath(m_options.output)) {
                    *m_err << QStringLiteral("Не удалось создать папку %1").arg(m_options.output)
                           << '\n';
                    finish(CliOptions::ExitBadInput);
                    return;
                }
            }
            // When connectLink returns false it has already printed its reason.
            if (!connectLink())
                finish(CliOptions::ExitExchange);
        },
        Qt::QueuedConnection);
}

bool CliRunner::loadFile(const QString& path, std::unique_ptr<Module>* module)
{
    QString error;
    // A null result means the load failed and error holds the reason.
    module->reset(ConfigFile::load(path, &error));
    if (!*module) {
        *m_err << error << '\n';
        return false;
    }
    const QStringList warnings = (*module)->warnings();
    if (warnings.isEmpty())
        return true;
    // Without --accept-file-warnings every warning goes to stderr with a line saying what was not
    // done; start then ends with code 2.
    if (!m_options.acceptFileWarnings) {
        for (const QString& w : warnings)
            *m_err << w << '\n';
        *m_err << QStringLiteral("Файл %1 загружен с предупреждениями (%2): %3. Исправьте файл "
                                 "или укажите --accept-file-warnings, чтобы использовать его в "
                                 "том виде, в каком он загружен.")
                      .arg(path)
                      .arg(warnings.size())
                      .arg(m_options.command == CliOptions::Write
                               ? QStringLiteral("в модуль ничего не записано")
                           : m_options.command == CliOptions::ReportCommand
                               ? QStringLiteral("отчет не записан")
                               : QStringLiteral("сравнение не выполнено"))
               << '\n';
        return false;
    }
    // Accepted warnings are kept for the JSON outputs and echoed on stdout only in text mode.
    m_fileWarnings += warnings;
    if (!m_options.json) {
        *m_out << QStringLiteral("Файл %1 загружен с предупреждениями (приняты "
                                 "--accept-file-warnings):")
                      .arg(path)
               << '\n';
        for (const QString& w : warnings)
            *m_out << w << '\n';
        m_out->flush();
    }
    return true;
}

bool CliRunner::connectLink()
{
    if (m_options.link == CliOptions::Tcp) {
        auto* client = new QModbusTcpClient;
        // If the client's socket is found among its children, it connects directly, bypassing any
        // system proxy.
        if (auto* socket = client->findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
        client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, m_options.host);
        client->setConnectionParameter(QModbusDevice::NetworkPortParameter, m_options.port);
        m_client.reset(client);
        // m_flags is handed to every ModuleJob; the TCP branch adds Sequencer::TcpLink.
        m_flags = 2 | Sequencer::TcpLink;
    } else {
        auto* client = new QModbusRtuSerialMaster;
        client->setConnectionParameter(QModbusDevice::SerialPortNameParameter,
                                       m_options.serialPort);
        client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, m_options.baudRate);
        client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
        client->setConnectionParameter(QModbusDevice::SerialParityParameter, m_options.parity);
        client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, m_options.stopBits);
        m_client.reset(client);
        m_flags = 2 | 4;
    }
    // The time-out and retries apply to every request of this client, in scans and jobs alike.
    m_client->setTimeout(m_options.timeoutMs);
    m_client->setNumberOfRetries(m_options.retries);
    // Acts only while the connect timer runs and stops it, so onConnected is called once; state
    // changes from reconnects in nextModule are ignored.
    connect(m_client.get(), &QModbusDevice::stateChanged, this, [this](QModbusDevice::State s) {
        if (s == QModbusDevice::ConnectedState && m_connectTimer.isActive()) {
            m_connectTimer.stop();
            onConnected();
        }
    });
    connect(m_client.get(), &QModbusDevice::errorOccurred, this, [this](QModbusDevice::Error e) {
        // Likewise, only a connection error during the first attempt ends the run here.
        if (e == QModbusDevice::ConnectionError && m_connectTimer.isActive()) {
            m_connectTimer.stop();
            *m_err << connectionErrorText() << '\n';
            finish(CliOptions::ExitExchange);
        }
    });
    // At least 3 s, or twice the reply time-out: 500 ms gives 3000 ms, 2000 ms gives 4000 ms.
    m_connectTimer.start(qMax(3000, m_options.timeoutMs * 2));
    if (!m_client->connectDevice()) {
        // A serial port that does not open has already said so through errorOccurred.
        if (m_connectTimer.isActive()) {
            m_connectTimer.stop();
            *m_err << connectionErrorText() << '\n';
        }
        return false;
    }
    // A client already connected when connectDevice returns is handled here: the timer is stopped
    // so the state handler ignores it, and onConnected is queued.
    if (m_client->state() == QModbusDevice::ConnectedState && m_connectTimer.isActive()) {
        m_connectTimer.stop();
        QMetaObject::invokeMethod(this, &CliRunner::onConnected, Qt::QueuedConnection);
    }
    return true;
}

QString CliRunner::connectionErrorText() const
{
    return QStringLiteral("Ошибка подключения: ") + ExchangeError::forDevice(m_client.get());
}

void CliRunner::onConnected()
{
    // A queued onConnected can still arrive after finish, for example once Ctrl-C has ended the
    // run.
    if (m_finished)
        return;
    if (m_options.command == CliOptions::Scan)
        runScan();
    else
        nextModule();
}

void CliRunner::runScan()
{
    m_search = std::make_unique<ModuleSearch>();
    m_search->setQtStringsShown(false);
    m_search->setClient(m_client.get());
    struct Failure
    {
        int address;
        int fault;
        int code;
        QString text;
    };
    // Shared pointers because the lambdas below outlive runScan, and the finished handler must see
    // what the others collected.
    auto failures = std::make_shared<QList<Failure>>();
    auto found = std::make_shared<QList<QPair<int, QVector<quint16>>>>();
    auto closed = std::make_shared<bool>(false);
    connect(m_search.get(), &ModuleSearch::moduleFound, this,
            [this, found](int index, const QVector<quint16>& block) {
                // The signal carries an index, which serverAddress turns into the Modbus address.
                const int address = m_search->serverAddress(index);
                found->append({address, block});
                // In text mode each module prints as soon as it is found; JSON output waits for
                // the end.
                if (!m_options.json) {
                    clearProgress();
                    *m_out << moduleLine(address, block) << '\n';
                    m_out->flush();
                }
            });
    connect(m_search.get(), &ModuleSearch::probeFailed, this,
            [failures](int address, const QString& text, int fault, int code) {
                failures->append({address, fault, code, text});
            });
    connect(m_search.get(), &ModuleSearch::requestFailed, this, [this](const QString& text) {
        clearProgress();
        *m_err << text << '\n';
    });
    // The search ends with what it found so far; the scan did not cover its range.
    connect(m_search.get(), &ModuleSearch::connectionClosed, this,
            [this, closed](const QString& text) {
                *closed = true;
                clearProgress();
                *m_err << text << '\n';
            });
    connect(m_search.get(), &ModuleSearch::progress, this,
            [this](int done, int total) { drawProgress(done, total, QStringLiteral("поиск")); });
    // Queued, so the final report runs from the event loop and not inside the search's own signal
    // emission.
    connect(
        m_search.get(), &ModuleSearch::finished, this,
        [this, failures, found, closed](bool) {
            clearProgress();
            // The time counts from start(), so it includes the connection.
            const double seconds = m_clock.elapsed() / 1000.0;
            const int total = m_options.to - m_options.from + 1;
            // Addresses the search never reached (it was stopped) count as not answered.
            QMap<int, QList<int>> silent;  // by fault kind
            QMap<int, QList<int>> refused; // by exception code
            QStringList other;
            QJsonArray failed;
            for (const Failure& f : qAsConst(*failures)) {
                QString reason;
                switch (f.fault) {
                // Every no-answer address goes under key 0 of silent, while refusals are grouped
                // by exception code, so each code gets its own line of address ranges.
                case ModuleSearch::NoAnswer:
                    silent[0].append(f.address);
                    reason = QStringLiteral("no answer");
                    break;
                case ModuleSearch::Refused:
                    refused[f.code].append(f.address);
                    reason = QStringLiteral("exception");
                    break;
                // For a short reply code holds the number of words received, printed against
                // ModuleSearch::ProbeWords.
                case ModuleSearch::ShortReply:
                    other << QStringLiteral("%1 короткий ответ (%2 из %3 регистров)")
                                 .arg(f.address)
                                 .arg(f.code)
                                 .arg(int(ModuleSearch::ProbeWords));
                    reason = QStringLiteral("short reply");
                    break;
                default:
                    other << QStringLiteral("%1 неверный ответ: %2").arg(f.address).arg(f.text);
                    reason = QStringLiteral("bad reply");
                    break;
                }
                // JSON lists every failure with its reason, code and text, whatever its kind.
                failed.append(QJsonObject{{"address", f.address},
                                          {"reason", reason},
                                          {"code", f.code},
                                          {"text", f.text}});
            }
            if (m_options.json) {
                QJsonArray modules;
                for (const auto& module : qAsConst(*found))
                    modules.append(moduleJson(module.first, module.second));
                const QJsonObject root{{"command", "scan"},
                                       {"from", m_options.from},
                                       {"to", m_options.to},
                                       {"modules", modules},
                                       {"failed", failed},
                                       {"seconds", seconds},
                                       {"interrupted", m_interrupted},
                                       {"connectionClosed", *closed}};
                *m_out << QJsonDocument(root).toJson(QJsonDocument::Indented);
            } else {
                if (!silent.isEmpty())
                    *m_out << QStringLiteral("Нет ответа: ") << ranges(silent.value(0)) << '\n';
                for (auto it = refused.constBegin(); it != refused.constEnd(); ++it)
                    *m_out << QStringLiteral("Исключение Modbus 0x%1 (%2): ")
                                  .arg(QString::number(it.key(), 16).toUpper(),
                                       ExchangeError::exceptionName(it.key()))
                           << ranges(it.value()) << '\n';
                for (const QString& line : qAsConst(other))
                    *m_out << QStringLiteral("Ошибка ответа: ") << line << '\n';
                if (m_interrupted)
                    *m_out << QStringLiteral("Поиск прерван пользователем\n");
                *m_out << QStringLiteral("Найдено модулей: %1 из %2 адресов (%3-%4) за %5 с")
                              .arg(found->size())
                              .arg(total)
                              .arg(m_options.from)
                              .arg(m_options.to)
                              .arg(QString::number(seconds, 'f', 2))
                       << '\n';
            }
            // The scan ends with code 0 only when at least one module answered and the search was
            // neither interrupted nor cut off by a closed connection.
            finish(found->isEmpty() || m_interrupted || *closed ? CliOptions::ExitExchange
                                                                : CliOptions::ExitOk);
        },
        Qt::QueuedConnection);
    // A search that cannot start ends the run with code 3, and its finished handler never runs.
    if (!m_search->start(m_options.from, m_options.to)) {
        *m_err << QStringLiteral("Поиск не начат: нет подключения") << '\n';
        finish(CliOptions::ExitExchange);
    }
}

void CliRunner::nextModule()
{
    if (m_finished)
        return;
    // Reached after the last address, or after Ctrl-C, which lets the current module finish but
    // starts no further one.
    if (m_next >= m_options.addresses.size() || m_interrupted) {
        printSummary();
        return;
    }
    // m_next counts the addresses already started and moves past this one.
    const int address = m_options.addresses.at(m_next++);
    if (m_client->state() != QModbusDevice::ConnectedState) {
        // A TCP connection the module dropped: the next module gets a fresh one.
        m_client->connectDevice();
    }
    // Each address gets its own job with the same client, flags and loaded file; the runner is its
    // parent.
    m_job = new ModuleJob(m_client.get(), m_flags, address, this);
    m_job->setFile(m_file.get());
    m_job->setChangedOnly(m_options.changedOnly);
    m_job->setWriteConnectionSettings(m_options.writeConnectionSettings);
    if (m_options.command == CliOptions::Read) {
        // One address writes -o as given; several write into the folder, so address 12 becomes
        // "module-12.lrcf" there.
        m_job->setOutput(
            m_options.addresses.size() > 1
                ? QDir(m_options.output).filePath(QStringLiteral("module-%1.lrcf").arg(address))
                : m_options.output);
    }
    connect(m_job, &ModuleJob::progress, this,
            [this, address](int done, int total, const QString& what) {
                drawProgress(done, total, QStringLiteral("модуль %1: %2").arg(address).arg(what));
            });
    connect(m_job, &ModuleJob::finished, this, &CliRunner::onModuleFinished);
    // Scan and journal never reach this method, so any command other than read, diff or report
    // runs a write job.
    const ModuleJob::Kind kind = m_options.command == CliOptions::Read   ? ModuleJob::ReadJob
                                 : m_options.command == CliOptions::Diff ? ModuleJob::DiffJob
                                 : m_options.command == CliOptions::ReportCommand
                                     ? ModuleJob::ReportJob
                                     : ModuleJob::WriteJob;
    const auto run = [this, kind] {
        // m_job is tested again because the job may have been cleared before a delayed run.
        if (m_job)
            m_job->start(kind);
    };
    // While a reconnect is in progress the job waits for the first state other than connecting;
    // the connection disconnects itself so the job starts once.
    if (m_client->state() == QModbusDevice::ConnectingState) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(m_client.get(), &QModbusDevice::stateChanged, this,
                        [this, run, once](QModbusDevice::State s) {
                            if (s == QModbusDevice::ConnectingState)
                                return;
                            disconnect(*once);
                            run();
                        });
    } else {
        run();
    }
}

void CliRunner::onModuleFinished()
{
    // m_job is cleared first, so interrupt() no longer cancels a finished job and a second call
    // here returns early.
    ModuleJob* job = m_job;
    m_job = nullptr;
    if (!job)
        return;
    const ModuleResult r = job->result();
    // Deleted later because the job is the sender of the signal being handled.
    job->deleteLater();
    clearProgress();
    m_results.append(r);
    // A report reads one module and then writes the report instead of the per-module lines.
    if (m_options.command == CliOptions::ReportCommand) {
        onReportRead(r);
        return;
    }
    // On disk before anything reports the write as done.
    record(r);
    printModule(r);
    nextModule();
}

QString CliRunner::moduleLine(int address, const QVector<quint16>& block) const
{
    QString line = QStringLiteral("Адрес %1: %2, версия ПО %3, платы: %4")
                       .arg(address)
                       .arg(typeModuleName(block.value(ModuleTables::WordType)), versionText(block),
                            boardsText(block));
    const QString note = ModuleSearch::addressNote(address, block);
    if (!note.isEmpty())
        line += QStringLiteral("\n  ") + note;
    return line;
}

void CliRunner::printDifferences(const QVector<ConfigDiff::Difference>& differences)
{
    // -q drops the per-difference lines; the count lines in printModule still appear.
    if (m_options.quiet)
        return;
    // Columns: slot, channel, parameter, first value, second value, separated by " | ".
    for (const auto& d : differences)
        *m_out << d.slot << " | " << d.channel << " | " << d.name << " | " << d.first << " | "
               << d.second << '\n';
}

void CliRunner::printModule(const ModuleResult& r)
{
    // In JSON mode nothing is printed per module: the object goes to m_json, and printSummary
    // prints all objects at the end.
    if (m_options.json) {
        QJsonArray written;
        for (const Request& w : r.written) {
            const quint16 v = w.unit.value(0);
            // A coil is given as 0 or 1, a register as its value.
            written.append(QJsonObject{
                {"block", typeResponseName(w.type)},
                {"register", w.unit.startAddress()},
                {"value", w.unit.registerType() == QModbusDataUnit::Coils ? (v ? 1 : 0) : v}});
        }
        QJsonObject o{{"address", r.address},
                      {"result", ModuleResult::outcomeName(r.outcome)},
                      {"registersWritten", r.written.size()},
                      {"differences", differencesJson(r.differences)},
                      {"error", r.error}};
        // The module object appears only when the module's block was read.
        if (!r.block.isEmpty())
            o.insert(QStringLiteral("module"), moduleJson(r.address, r.block));
        // The written registers, read-back mismatches and connection changes appear only for
        // write.
        if (m_options.command == CliOptions::Write) {
            o.insert(QStringLiteral("written"), written);
            o.insert(QStringLiteral("readBackMismatches"),
                     QJsonArray::fromStringList(r.mismatches));
            QJsonArray changes;
            for (const auto& c : r.connectionChanges)
                changes.append(
                    QJsonObject{{"parameter", c.name}, {"old", c.first}, {"new", c.second}});
            o.insert(QStringLiteral("connectionChanges"), changes);
        }
        if (!r.file.isEmpty())
            o.insert(QStringLiteral("file"), r.file);
        m_json.append(o);
        return;
    }

    QTextStream& out = *m_out;
    const QString head = QStringLiteral("Модуль %1: ").arg(r.address);
    // The module line is skipped with -q or when no block was read.
    if (!r.block.isEmpty() && !m_options.quiet)
        out << moduleLine(r.address, r.block) << '\n';
    switch (m_options.command) {
    case CliOptions::Read:
        if (r.outcome == ModuleResult::Ok)
            out << head << QStringLiteral("конфигурация считана в ") << r.file << '\n';
        break;
    case CliOptions::Diff:
        printDifferences(r.differences);
        // Ok means no differences; otherwise the count is printed only when there are differences,
        // so a failed read shows only its error below.
        if (r.outcome == ModuleResult::Ok)
            out << head << QStringLiteral("различий нет") << '\n';
        else if (!r.differences.isEmpty())
            out << head << QStringLiteral("различий: %1").arg(r.differences.size()) << '\n';
        break;
    case CliOptions::Write:
        if (!m_options.quiet) {
            for (const Request& w : r.written)
                out << QStringLiteral("  записан ") << writtenText(w) << '\n';
        }
        // The count is printed whenever something may have reached the module: success, a
        // read-back difference, any register written, or an interrupted write. A write that failed
        // before writing anything shows only its error.
        if (r.outcome == ModuleResult::Ok || r.outcome == ModuleResult::Different ||
            !r.written.isEmpty() || r.outcome == ModuleResult::Interrupted)
            out << head << QStringLiteral("записано регистров: %1").arg(r.written.size()) << '\n';
        // Each changed connection setting gets its own line with the old and new value.
        for (const auto& c : r.connectionChanges)
            out << head
                << QStringLiteral("изменена настройка связи «%1»: было %2, стало %3")
                       .arg(c.name, c.first, c.second)
                << '\n';
        if (r.outcome == ModuleResult::Ok)
            out << head
                << (r.written.isEmpty()
                        ? QStringLiteral("модуль уже содержит эту конфигурацию")
                        : QStringLiteral("проверка чтением: все записанные регистры совпадают"))
                << '\n';
        for (const QString& m : r.mismatches)
            out << head << QStringLiteral("проверка чтением: ") << m << '\n';
        break;
    default:
        break;
    }
    // An error with outcome Different belongs to the result and goes to stdout; every other error
    // goes to stderr.
    if (!r.error.isEmpty())
        (r.outcome == ModuleResult::Different ? out : *m_err) << head << r.error << '\n';
    out.flush();
    m_err->flush();
}

void CliRunner::record(const ModuleResult& r)
{
    // Only read and write are journaled; diff and report leave the journal alone.
    const bool write = m_options.command == CliOptions::Write;
    if (!write && m_options.command != CliOptions::Read)
        return;
    QJsonObject record =
        JournalRecord::make(write ? JournalRecord::Write : JournalRecord::Read,
                            JournalRecord::linkText(m_client.get()), r.address, r.block);
    if (write) {
        // The written file is stored with its absolute path, so the record still names it when
        // read from another directory.
        record.insert(QStringLiteral("file"),
                      QFileInfo(m_options.files.first()).absoluteFilePath());
        // The written requests are stored with r.baseline from the same result.
        JournalRecord::setRegisters(&record, r.written, r.baseline);
        if (!r.mismatches.isEmpty())
            record.insert(QStringLiteral("readBackMismatches"),
                          QJsonArray::fromStringList(r.mismatches));
    } else if (!r.file.isEmpty()) {
        record.insert(QStringLiteral("file"), QFileInfo(r.file).absoluteFilePath());
    }
    QString error = r.error;
    // With no error text, the read-back mismatches joined by "; " become the record's error.
    if (error.isEmpty() && !r.mismatches.isEmpty())
        error = QStringLiteral("проверка чтением: ") + r.mismatches.join(QStringLiteral("; "));
    // Only outcome Ok is recorded as success.
    JournalRecord::setOutcome(&record, r.outcome == ModuleResult::Ok, error);
    QString warning;
    // A failed append only prints a warning; the exit code does not change.
    m_journal.append(record, &warning);
    if (!warning.isEmpty()) {
        *m_err << warning << '\n';
        m_err->flush();
    }
}

void CliRunner::printJournal()
{
    const Journal::Contents contents = Journal::read(m_journal.path());
    if (!contents.error.isEmpty()) {
        *m_err << contents.error << '\n';
        // An unreadable journal ends with code 2 before anything is printed.
        finish(CliOptions::ExitBadInput);
        return;
    }
    // Damaged lines are reported on stderr and do not stop the listing.
    for (const QString& s : contents.skipped)
        *m_err << QStringLiteral("Журнал %1, пропущена %2")
                      .arg(QDir::toNativeSeparators(m_journal.path()), s)
               << '\n';
    QList<Journal::Entry> entries = Journal::select(contents.entries, 0, m_options.since);
    // Filtered only when --address was given, because addresses holds {1} by default and would
    // otherwise hide every other address.
    if (m_options.addressGiven) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [this](const Journal::Entry& e) {
                                         return !m_options.addresses.contains(
                                             e.record.value(QStringLiteral("address")).toInt());
                                     }),
                      entries.end());
    }
    if (m_options.json) {
        QJsonArray records;
        for (const Journal::Entry& e : qAsConst(entries))
            records.append(e.record);
        *m_out << QJsonDocument(
                      QJsonObject{{"command", "journal"},
                                  {"journal", m_journal.path()},
                                  {"records", records},
                                  {"skipped", QJsonArray::fromStringList(contents.skipped)}})
                      .toJson(QJsonDocument::Indented);
    } else {
        for (const Journal::Entry& e : qAsConst(entries))
            *m_out << JournalRecord::summary(e.record) << '\n';
        if (entries.isEmpty())
            *m_out << QStringLiteral("Записей нет") << '\n';
    }
    // Code 0 once the journal was read, even when no record matches.
    finish(CliOptions::ExitOk);
}

void CliRunner::onReportRead(const ModuleResult& r)
{
    if (!r.block.isEmpty() && !m_options.quiet)
        *m_out << moduleLine(r.address, r.block) << '\n';
    // Only a fully read module gets a report.
    if (r.outcome == ModuleResult::Ok) {
        writeModuleReport(&r);
        return;
    }
    // A module read in part is no module's configuration: nothing is written, not even over an
    // older report.
    *m_err << QStringLiteral("Модуль %1: отчет не записан, модуль не считан целиком: %2")
                  .arg(r.address)
                  .arg(r.error)
           << '\n';
    // A partial read ends with code 3 and leaves any existing report file untouched.
    finish(CliOptions::ExitExchange);
}

void CliRunner::writeModuleReport(const ModuleResult* r)
{
    // Empty when no configuration file was given.
    const QString config = m_options.files.value(0);
    std::unique_ptr<ModuleReport> report;
    // With a module, the report uses the read tables, and compares them with the file only when
    // one was loaded.
    if (r) {
        report = std::make_unique<ModuleReport>(r->tables);
        report->setModule(JournalRecord::linkText(m_client.get()), r->address);
        if (m_file)
            report->setComparison(m_file.get(), config);
    } else {
        // Without a module, the tables come from the file alone.
        report = std::make_unique<ModuleReport>(ConfigDiff::tablesOf(m_file.get()));
        report->setConfiguration(config);
    }
    QString error;
    if (!report->write(m_options.output, m_options.html ? ModuleReport::Html : ModuleReport::Pdf,
                       &error)) {
        *m_err << error << '\n';
        // A report that cannot be written ends with code 2.
        finish(CliOptions::ExitBadInput);
        return;
    }
    if (!m_options.quiet) {
        *m_out << QStringLiteral("Отчет записан в %1").arg(m_options.output);
        // The difference count is shown only when a module was compared with a file.
        if (r && m_file)
            *m_out << QStringLiteral(", различий с файлом: %1").arg(report->differenceCount());
        *m_out << '\n';
    }
    finish(CliOptions::ExitOk);
}

void CliRunner::printSummary()
{
    const int code = exitCodeOf(m_results);
    if (m_options.json) {
        // Indexed by Command, so the order must follow the enum from NoCommand to ReportCommand; a
        // new command needs a name here.
        static const char* names[] = {"", "scan", "read", "diff", "write", "journal", "report"};
        const QJsonObject root{{"command", names[m_options.command]},
                               {"modules", m_json},
                               {"fileWarnings", QJsonArray::fromStringList(m_fileWarnings)},
                               {"interrupted", m_interrupted},
                               {"exitCode", code}};
        *m_out << QJsonDocument(root).toJson(QJsonDocument::Indented);
    } else if (m_results.size() > 1 || m_interrupted) {
        // The table is printed only for several modules or after Ctrl-C; for a single module
        // printModule has already said everything.
        QTextStream& out = *m_out;
        out << '\n' << QStringLiteral("Адрес | Результат | Записано | Различий | Ошибка") << '\n';
        for (const ModuleResult& r : qAsConst(m_results))
            out << r.address << " | "
                << (r.outcome == ModuleResult::Ok ? QStringLiteral("успешно")
                                                  : ModuleResult::outcomeName(r.outcome))
                << " | " << r.written.size() << " | " << r.differences.size() + r.mismatches.size()
                << " | " << r.error << '\n';
        int good = 0;
        for (const ModuleResult& r : qAsConst(m_results))
            good += r.outcome == ModuleResult::Ok ? 1 : 0;
        out << QStringLiteral("Успешно: %1, с ошибками или различиями: %2")
                   .arg(good)
                   .arg(m_results.size() - good)
            << '\n';
        if (m_interrupted) {
            // Addresses never started: 10 given and 4 processed leave 6.
            const int skipped = m_options.addresses.size() - m_results.size();
            out << QStringLiteral("Прервано пользователем; не обработано модулей: %1").arg(skipped)
                << '\n';
        }
    }
    QString error;
    if (!m_options.report.isEmpty() && !writeReport(&error)) {
        *m_err << error << '\n';
        // A failed --report file raises the code to at least 2: 1 becomes 2, 3 stays 3.
        finish(qMax(code, int(CliOptions::ExitBadInput)));
        return;
    }
    finish(code);
}

bool CliRunner::writeReport(QString* error) const
{
    QByteArray data;
    // The suffix is tested case-insensitively, so "out.JSON" is written as JSON.
    if (m_options.report.endsWith(QLatin1String(".json"), Qt::CaseInsensitive)) {
        QJsonArray modules;
        // The differences field adds read-back mismatches to parameter differences, as in the
        // summary table.
        for (const ModuleResult& r : m_results)
            modules.append(QJsonObject{{"address", r.address},
                                       {"result", ModuleResult::outcomeName(r.outcome)},
                                       {"registersWritten", r.written.size()},
                                       {"differences", r.differences.size() + r.mismatches.size()},
                                       {"error", r.error}});
        data = QJsonDocument(modules).toJson(QJsonDocument::Indented);
    } else {
        QString text = CsvText::line({QStringLiteral("address"), QStringLiteral("result"),
                                      QStringLiteral("registers_written"),
                                      QStringLiteral("differences"), QStringLiteral("error")});
        for (const ModuleResult& r : m_results)
            text += CsvText::line({QString::number(r.address), ModuleResult::outcomeName(r.outcome),
                                   QString::number(r.written.size()),
                                   QString::number(r.differences.size() + r.mismatches.size()),
                                   r.error});
        data = CsvText::bytes(text);
    }
    QString reason;
    // CsvText::save writes the JSON bytes as well as the CSV ones.
    if (!CsvText::save(data, m_options.report, &reason)) {
        *error = QStringLiteral("Не удалось записать отчет %1: %2").arg(m_options.report, reason);
        return false;
    }
    return true;
}

int CliRunner::exitCodeOf(const QList<ModuleResult>& results) const
{
    // The highest code of any result wins: one Different in a diff (1) plus one Failed (3) gives
    // 3.
    int code = CliOptions::ExitOk;
    for (const ModuleResult& r : results) {
        switch (r.outcome) {
        case ModuleResult::Failed:
        case ModuleResult::Interrupted:
            code = qMax(code, int(CliOptions::ExitExchange));
            break;
        case ModuleResult::BadFile:
            code = qMax(code, int(CliOptions::ExitBadInput));
            break;
        case ModuleResult::Different:
            // A read-back that does not match is a failed write, not a difference.
            code =
                qMax(code, int(m_options.command == CliOptions::Write ? CliOptions::ExitExchange
                                                                      : CliOptions::ExitDifferent));
            break;
        default:
            break;
        }
    }
    // An interruption alone gives 3, even when every processed module succeeded.
    if (m_interrupted)
        code = qMax(code, int(CliOptions::ExitExchange));
    return code;
}

void CliRunner::diffFiles()
{
    ModuleResult r;
    // verify returns text when the two files cannot be compared, and empty text when they can.
    const QString mismatch = ConfigFile::verify(m_file.get(), m_second.get());
    if (!mismatch.isEmpty()) {
        // BadFile makes exitCodeOf return 2, and no differences are listed.
        r.outcome = ModuleResult::BadFile;
        r.error = mismatch;
    } else {
        r.differences = ConfigDiff::compare(ConfigDiff::tablesOf(m_file.get()),
                                            ConfigDiff::tablesOf(m_second.get()));
        r.outcome = r.differences.isEmpty() ? ModuleResult::Ok : ModuleResult::Different;
    }
    if (m_options.json) {
        *m_out << QJsonDocument(
                      QJsonObject{{"command", "diff"},
                                  {"first", m_options.files.at(0)},
                                  {"second", m_options.files.at(1)},
                                  {"differences", differencesJson(r.differences)},
                                  {"fileWarnings", QJsonArray::fromStringList(m_fileWarnings)},
                                  {"error", r.error},
                                  {"exitCode", exitCodeOf({r})}})
                      .toJson(QJsonDocument::Indented);
    } else {
        printDifferences(r.differences);
        if (!r.error.isEmpty())
            *m_err << r.error << '\n';
        else
            *m_out << (r.differences.isEmpty()
                           ? QStringLiteral("Различий нет")
                           : QStringLiteral("Различий: %1").arg(r.differences.size()))
                   << '\n';
    }
    // Code 0 with no differences, 1 with differences, 2 when the files could not be compared.
    finish(exitCodeOf({r}));
}

void CliRunner::interrupt()
{
    // Ctrl-C after finish or a second Ctrl-C does nothing.
    if (m_finished || m_interrupted)
        return;
    m_interrupted = true;
    // The running job is asked to cancel. Its finished signal then goes through onModuleFinished
    // to nextModule, which sees m_interrupted and prints the summary.
    if (m_job)
        m_job->cancel();
    else if (m_search && m_search->isRunning()) {
        m_search->stop();
        // finished() is not reported after stop(): end the scan here.
        clearProgress();
        *m_out << QStringLiteral("Поиск прерван пользователем") << '\n';
        finish(CliOptions::ExitExchange);
    } else if (m_connectTimer.isActive()) {
        // Ctrl-C while still connecting ends the run with code 3.
        m_connectTimer.stop();
        finish(CliOptions::ExitExchange);
    }
}

void CliRunner::drawProgress(int done, int total, const QString& what)
{
    // Nothing is drawn unless m_progressBar is set, and a total of 0 would divide by zero.
    if (!m_progressBar || total <= 0)
        return;
    const int width = 30;
    // 10 done of 40 fills 10 × 30 / 40 = 7 of 30 cells, and qBound keeps an overrun within the
    // bar. '\r' returns to the start of the line, and ESC[K erases what a longer earlier line
    // left.
    const int filled = qBound(0, done * width / total, width);
    *m_err << '\r' << '[' << QString(filled, QLatin1Char('#'))
           << QString(width - filled, QLatin1Char('.')) << "] " << done << '/' << total << ' '
           << what << "\x1b[K";
    m_err->flush();
    // Lets clearProgress erase only when a bar is on screen, so output without a bar gets no erase
    // codes.
    m_progressShown = true;
}

void CliRunner::clearProgress()
{
    if (!m_progressShown)
        return;
    *m_err << "\r\x1b[K";
    m_err->flush();
    m_progressShown = false;
}

void CliRunner::finish(int exitCode)
{
    // Only the first call counts; later calls, for example from a queued handler, neither print
    // nor emit again.
    if (m_finished)
        return;
    m_finished = true;
    clearProgress();
    m_out->flush();
    m_err->flush();
    // done is emitted through the event loop, so the code that called finish returns before the
    // receiver acts on the exit code.
    QMetaObject::invokeMethod(
        this, [this, exitCode] { emit done(exitCode); }, Qt::QueuedConnection);
}
