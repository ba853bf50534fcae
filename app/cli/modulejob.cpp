/*
 * Drives one command on one module through the event loop. A ModuleSearch probes the single
 * address for its module block, then a Sequencer built from that block reads every table. onRead
 * then saves the configuration as JSON, keeps the tables for a report, compares them with the
 * file, or packs the file and starts a write. A successful write is followed by a full read-back,
 * checked against each acknowledged register. m_cancelled, m_failure and m_finished are shared by
 * every step, and done() is the single exit: it records the outcome once and queues finished.
 */
#include "app/cli/modulejob.h"

#include "config/configfile.h"
#include "config/jsonfile.h"
#include "exchange/modulesearch.h"
#include "exchange/sequencer.h"
#include "model/enums.h"
#include "model/module.h"

#include <QModbusClient>
#include <QPointer>

#include <algorithm>

namespace {

// The module block words that decide where and how the module is reached.
const int connectionWords[] = {ModuleTables::WordAddress, ModuleTables::WordPort,
                               ModuleTables::WordIp1,     ModuleTables::WordIp2,
                               ModuleTables::WordMask1,   ModuleTables::WordMask2,
                               ModuleTables::WordGate1,   ModuleTables::WordGate2};

} // namespace

// Failed, like any value not named here, falls to the generic error text.
QString ModuleResult::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Ok:
        return QStringLiteral("ok");
    case Different:
        return QStringLiteral("различия");
    case BadFile:
        return QStringLiteral("файл не подходит");
    case Interrupted:
        return QStringLiteral("прервано");
    default:
        return QStringLiteral("ошибка");
    }
}

ModuleJob::ModuleJob(QModbusClient* client, int connectionFlags, int address, QObject* parent)
    : QObject(parent), m_client(client), m_connectionFlags(connectionFlags)
{
    m_result.address = address;
}

ModuleJob::~ModuleJob() = default;

void ModuleJob::start(Kind kind)
{
    m_kind = kind;
    // A fresh search for each start. The failure texts from its signals land in m_failure, so
    // onProbed reports the last one.
    m_search = std::make_unique<ModuleSearch>();
    m_search->setQtStringsShown(false);
    m_search->setClient(m_client);
    connect(m_search.get(), &ModuleSearch::probeFailed, this,
            [this](int, const QString& text) { m_failure = text; });
    connect(m_search.get(), &ModuleSearch::requestFailed, this,
            [this](const QString& text) { m_failure = text; });
    connect(m_search.get(), &ModuleSearch::connectionClosed, this,
            [this](const QString& text) { m_failure = text; });
    connect(m_search.get(), &ModuleSearch::moduleFound, this,
            [this](int, const QVector<quint16>& block) { m_result.block = block; });
    // Queued, so onProbed runs from the event loop rather than inside the search's own emission.
    connect(m_search.get(), &ModuleSearch::finished, this, &ModuleJob::onProbed,
            Qt::QueuedConnection);
    emit progress(0, 1, QStringLiteral("поиск"));
    // The first and last address of the search are both the job's address, so only that one server
    // is probed.
    if (!m_search->start(m_result.address, m_result.address))
        done(ModuleResult::Failed, QStringLiteral("Нет подключения к модулю"));
}

void ModuleJob::cancel()
{
    // A second cancel, or one after done(), does nothing.
    if (m_finished || m_cancelled)
        return;
    m_cancelled = true;
    // While the sequencer is exchanging, the cancel goes through it and the outcome arrives later
    // through ended(). Otherwise the job is idle between steps and ends here at once.
    if (m_sequencer && m_sequencer->isBusy()) {
        m_sequencer->cancel(QStringLiteral("Прервано пользователем"));
    } else {
        if (m_search)
            m_search->stop();
        done(ModuleResult::Interrupted, QStringLiteral("Прервано пользователем"));
    }
}

void ModuleJob::onProbed(bool found)
{
    if (m_finished)
        return;
    // found alone is not enough: the module block must also have arrived through moduleFound, or
    // the module counts as absent.
    if (!found || m_result.block.isEmpty()) {
        done(ModuleResult::Failed,
             m_failure.isEmpty() ? QStringLiteral("Модуль не ответил") : m_failure);
        return;
    }
    // A cancel made during the probe takes effect only here, once the probe has ended.
    if (m_cancelled) {
        done(ModuleResult::Interrupted, QStringLiteral("Прервано пользователем"));
        return;
    }
    ModuleTables tables;
    tables.setModuleTable(m_result.block);
    m_sequencer =
        std::make_unique<Sequencer>(m_client, m_connectionFlags, m_result.address, tables);
    Sequencer* seq = m_sequencer.get();
    seq->setQtStringsShown(false);
    // The label is "запись" only while a write job's sequencer is writing. The first read and the
    // read-back of a write job both show "чтение".
    connect(seq, &Sequencer::progress, this, [this](int done, int total) {
        emit progress(done, total,
                      m_kind == WriteJob && m_sequencer->operation() == Sequencer::Writing
                          ? QStringLiteral("запись")
                          : QStringLiteral("чтение"));
    });
    connect(seq, &Sequencer::failed, this, [this](const QString& text) {
        m_failure = Sequencer::failureLine(m_sequencer->failedRequest(), text);
    });
    // The same signal serves the first read and the read-back. m_readingBack, set in onWritten,
    // tells them apart.
    connect(seq, &Sequencer::readFinished, this, [this](const ModuleTables& t) {
        if (m_readingBack)
            onReadBack(t);
        else
            onRead(t);
    });
    connect(seq, &Sequencer::writeFinished, this, &ModuleJob::onWritten);
    connect(seq, &Sequencer::ended, this,
            [this](Sequencer::Operation operation, bool ok) { onEnded(int(operation), ok); });
    if (!seq->readAll())
        done(ModuleResult::Failed, QStringLiteral("Нет подключения к модулю"));
}

void ModuleJob::onRead(const ModuleTables& tables)
{
    if (m_kind == ReportJob) {
        m_result.tables = tables;
        done(ModuleResult::Ok);
        return;
    }
    const QPointer<ModuleJob> self(this);
    // The module type comes from the block's WordType word. value() gives 0 if the block is
    // shorter.
    Module reference(tables.moduleTable().value(ModuleTables::WordType), nullptr);
    reference.readFromTables(tables);

    if (m_kind == ReadJob) {
        JsonFile::Outcome outcome;
        if (!JsonFile::write(reference.toJson(), m_output, &outcome)) {
            done(ModuleResult::BadFile, QStringLiteral("Не удалось сохранить конфигурацию в "
                                                       "файл %1: %2")
                                            .arg(m_output, outcome.message));
            return;
        }
        m_result.file = m_output;
        done(ModuleResult::Ok);
        return;
    }

    // An empty text means the file fits the module. Any other text is the reason it does not, and
    // the job ends as BadFile before anything is written.
    const QString mismatch = ConfigFile::verify(&reference, m_file);
    if (!mismatch.isEmpty()) {
        done(ModuleResult::BadFile, mismatch);
        return;
    }
    m_before = tables;
    m_packed = m_file->writeToTables(tables);
    // Unless connection settings are wanted, the packed block's connection words take the module's
    // own values, so neither the diff nor the write changes them. E.g. a file with address 7
    // against a module at 3 keeps 3.
    if (!m_writeConnectionSettings) {
        QVector<quint16> block = m_packed.moduleTable();
        const QVector<quint16> own = tables.moduleTable();
        for (int word : connectionWords)
            block[word] = own.value(word);
        m_packed.setModuleTable(block);
    }
    if (m_kind == DiffJob) {
        m_result.differences = ConfigDiff::compare(m_packed, tables);
        done(m_result.differences.isEmpty() ? ModuleResult::Ok : ModuleResult::Different);
        return;
    }
    if (m_cancelled) {
        done(ModuleResult::Interrupted, QStringLiteral("Прервано пользователем"));
        return;
    }
    // The read has ended() still to come: start the write once it has.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_finished)
                return;
            const bool started = m_changedOnly ? m_sequencer->writeChanged(m_packed)
                                               : m_sequencer->writeAll(m_packed);
            if (!started) {
                // Nothing differs from the module: there is nothing to write or check.
                done(ModuleResult::Ok);
            }
        },
        Qt::QueuedConnection);
}

void ModuleJob::onWritten()
{
    // These are recorded before the cancel check, so even an interrupted result shows what was
    // acknowledged and the tables from before the write.
    m_result.written = m_sequencer->acknowledged();
    m_result.baseline = m_sequencer->baselineTables();
    noteConnectionChanges();
    if (m_cancelled) {
        done(ModuleResult::Interrupted, QStringLiteral("Прервано пользователем"));
        return;
    }
    m_readingBack = true;
    // Queued, so the read-back starts from the event loop after the sequencer has returned from
    // emitting writeFinished.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The module block too: its settings were written like any other register.
            if (!m_finished && !m_sequencer->readAll(true))
                done(ModuleResult::Failed, QStringLiteral("Нет подключения к модулю"));
        },
        Qt::QueuedConnection);
}

void ModuleJob::onReadBack(const ModuleTables& tables)
{
    // Each acknowledged register is looked up in both the packed tables and the read-back. A
    // differing value adds one line naming the block, the register, both values and its place.
    for (const Request& r : qAsConst(m_result.written)) {
        const int want = Sequencer::registerValue(m_packed, r);
        const int got = Sequencer::registerValue(tables, r);
        if (want != got) {
            m_result.mismatches << QStringLiteral(
                                       "блок %1, регистр %2: записано %3, считано %4 — %5")
                                       .arg(typeResponseName(r.type))
                                       .arg(r.unit.startAddress())
                                       .arg(want)
                                       .arg(got)
                                       .arg(m_sequencer->blockPlace(r));
        }
    }
    done(m_result.mismatches.isEmpty() ? ModuleResult::Ok : ModuleResult::Different);
}

// Successful ends are handled by the finish signals. Only a failed or cancelled end acts here, and
// only if done() has not run yet.
void ModuleJob::onEnded(int operation, bool ok)
{
    if (ok || m_finished)
        return;
    // A failed write still reports the registers acknowledged before it stopped, and any
    // connection settings they changed.
    if (operation == Sequencer::Writing) {
        m_result.written = m_sequencer->acknowledged();
        m_result.baseline = m_sequencer->baselineTables();
        noteConnectionChanges();
    }
    const QString text = m_failure.isEmpty() ? QStringLiteral("Обмен прерван") : m_failure;
    // A cancelled sequence ends with ok false but counts as Interrupted, not Failed.
    done(m_cancelled ? ModuleResult::Interrupted : ModuleResult::Failed, text);
}

void ModuleJob::noteConnectionChanges()
{
    QVector<quint16> block = m_before.moduleTable();
    bool touched = false;
    for (const Request& r : qAsConst(m_result.written)) {
        // The register's offset from the module block start gives its word in the block. Only
        // wT2000 requests on a connection word are applied, e.g. a request at ModuleBlockStart +
        // WordPort sets the port word to its first value.
        const int word = r.unit.startAddress() - Sequencer::ModuleBlockStart;
        if (r.type == wT2000 && std::find(std::begin(connectionWords), std::end(connectionWords),
                                          word) != std::end(connectionWords)) {
            block[word] = r.unit.value(0);
            touched = true;
        }
    }
    if (!touched)
        return;
    ModuleTables after = m_before;
    after.setModuleTable(block);
    // The two tables differ only in the connection words the write touched, so nothing else can
    // appear as a change.
    m_result.connectionChanges = ConfigDiff::compare(m_before, after);
}

void ModuleJob::done(ModuleResult::Outcome outcome, const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_result.outcome = outcome;
    m_result.error = error;
    // Resets the sequencer queue's keep-alive to an empty request with 0 before the job reports.
    if (m_sequencer)
        m_sequencer->queue()->setKeepAlive(Request(), 0);
    // Reported from the event loop: the sequencer that called us is still on the stack.
    QMetaObject::invokeMethod(this, &ModuleJob::finished, Qt::QueuedConnection);
}
