/*
 * Runs a search for modules over one RequestQueue and turns the queue's signals into this class's
 * signals. start() queues one block read per address, each after a short pause, and replies come
 * back through onReplied, onNotSent and onStalled. Each module found appends its tables to
 * m_modules and its address to m_addresses at the same index. Every stop() bumps m_run. After each
 * emit, a handler compares its saved copy of m_run and a QPointer to itself, so a slot that stops,
 * restarts or deletes the search ends the handler early. readVersion() uses the same queue for one
 * longer read, tracked by m_versionIndex.
 */
#include "exchange/modulesearch.h"

#include "exchange/exchangeerror.h"
#include "exchange/exchangelog.h"
#include "exchange/replyerror.h"

#include <QModbusClient>
#include <QModbusReply>
#include <QPointer>

namespace {

// Holding registers from BlockRegister onward, words of them. A one-word read covers register 2000
// alone.
QModbusDataUnit blockRead(int words)
{
    return QModbusDataUnit(QModbusDataUnit::HoldingRegisters, ModuleSearch::BlockRegister, words);
}

// "блок параметров модуля, регистры 2000–2022": where a read of the block failed.
QString blockPlace(int words)
{
    return QStringLiteral("блок параметров модуля, регистры %1–%2")
        .arg(int(ModuleSearch::BlockRegister))
        .arg(ModuleSearch::BlockRegister + words - 1);
}

// The sentence names the address and register range, adds Qt's text only when qtStrings is set,
// and is then passed to ExchangeError::follow along with what forReply makes of the reply in this
// client's context.
QString replyErrorText(const QModbusReply* reply, const QModbusClient* client, int serverAddress,
                       int words, bool qtStrings)
{
    QString text = QStringLiteral("Ошибка запроса по адресу %1 (%2)")
                       .arg(serverAddress)
                       .arg(blockPlace(words));
    if (qtStrings)
        text += QStringLiteral(": ") + ExchangeError::qtReplyText(reply);
    return ExchangeError::follow(
        text, ExchangeError::forReply(reply, ExchangeError::contextOf(client, serverAddress)));
}

// "Read error: " and Qt's text (or, without Qt's strings, that nothing was sent), then what it
// means.
QString notSentText(const QString& errorString, const QModbusClient* client, bool qtStrings,
                    const QString& where = QString())
{
    // where is appended to both wordings, so callers without a request (the keep-alive lambda)
    // pass nothing and get the bare sentence.
    const QString text = qtStrings ? QStringLiteral("Read error: ") + errorString + where
                                   : QStringLiteral("Запрос не отправлен") + where;
    return ExchangeError::follow(text, ExchangeError::forNotSent(client));
}

} // namespace

ModuleSearch::ModuleSearch(QObject* parent) : QObject(parent), m_queue(this)
{
    // The queue is a member parented to this, so its connections end with this object.
    connect(&m_queue, &RequestQueue::replied, this, &ModuleSearch::onReplied);
    connect(&m_queue, &RequestQueue::notSent, this, &ModuleSearch::onNotSent);
    connect(&m_queue, &RequestQueue::stalled, this, &ModuleSearch::onStalled);
    // A failed keep-alive read only reports: it leaves the search, the version read and their
    // counters as they are.
    connect(&m_queue, &RequestQueue::keepAliveFailed, this, [this](const QString& error) {
        const QString text = notSentText(error, client(), m_qtStrings);
        qCDebug(lcExchange).noquote() << text;
        emit requestFailed(text);
    });
}

ModuleSearch::~ModuleSearch() = default;

void ModuleSearch::setClient(QModbusClient* client)
{
    // Stopping before the swap means nothing queued for the old client is sent, and nothing still
    // pending is reported later.
    stop();
    stopKeepAlive();
    // Drops the old client's state-change connection, so closing it after replacement no longer
    // reaches onClosed().
    if (QModbusClient* old = m_queue.client())
        disconnect(old, nullptr, this, nullptr);
    m_queue.setClient(client);
    if (!client)
        return;
    connect(client, &QModbusDevice::stateChanged, this, [this](QModbusDevice::State state) {
        // Closing aborts the replies still open: they are no answers of a module.
        if (state == QModbusDevice::ClosingState || state == QModbusDevice::UnconnectedState)
            onClosed();
    });
}

QString ModuleSearch::addressNote(int serverAddress, const QVector<quint16>& block)
{
    // value() gives 0 past the end, so the size check is what keeps a short block from producing a
    // note. Probed at 5 with an address word of 12, the note names 5 and 12.
    const int own = block.value(ModuleTables::WordAddress);
    if (block.size() <= ModuleTables::WordAddress || own == serverAddress)
        return QString();
    return QStringLiteral("модуль отвечает по адресу %1, в его настройках адрес %2: он вступит в "
                          "силу после перезапуска")
        .arg(serverAddress)
        .arg(own);
}

bool ModuleSearch::start(int first, int last)
{
    // The range is checked before clear(), so a rejected call keeps the modules found earlier.
    if (!client() || first < FirstAddress || last > LastAddress || first > last)
        return false;
    clear();
    m_first = first;
    // For example, 1..247 gives 247 probes; this count is what probeDone() compares against.
    m_total = last - first + 1;
    for (int address = first; address <= last; ++address) {
        Request probe;
        probe.unit = blockRead(ProbeWords);
        // Only the last address gets FindModuleLast; onReplied handles both types the same way.
        probe.type = address == last ? FindModuleLast : FindModule;
        probe.serverAddress = address;
        probe.pauseMs = ProbePauseMs;
        m_queue.enqueue(probe);
    }
    // Every probe waits its pause first, so nothing is reported from inside start().
    m_queue.start();
    return true;
}

void ModuleSearch::stop()
{
    m_queue.stop();
    m_total = 0;
    m_done = 0;
    m_versionIndex = -1;
    // Any handler holding the old m_run now sees a different value and stops reporting. m_total =
    // 0 makes isRunning() false.
    ++m_run;
}

void ModuleSearch::clear()
{
    stop();
    m_modules.clear();
    m_addresses.clear();
}

bool ModuleSearch::readVersion(int index)
{
    if (!client() || index < 0 || index >= m_modules.size())
        return false;
    // The address is read before stop(), which keeps modules and addresses but ends any search
    // still under way.
    const int address = m_addresses.at(index);
    stop();
    m_versionIndex = index;
    m_versionAddress = address;
    Request request;
    request.unit = blockRead(VersionWords);
    request.type = rT2000;
    request.serverAddress = address;
    m_queue.enqueue(request);
    m_queue.start();
    return true;
}

void ModuleSearch::startKeepAlive(int serverAddress)
{
    // Only keeps the connection in use: the answer itself does not matter.
    Request request;
    // One word at 2000 with type rT2000. Its count is what isVersionRead() uses to tell it apart
    // from a version read.
    request.unit = blockRead(1);
    request.type = rT2000;
    request.serverAddress = serverAddress;
    m_queue.setKeepAlive(request, KeepAliveMs);
}

void ModuleSearch::stopKeepAlive()
{
    // An interval of 0 makes the queue stop its keep-alive timer; the empty request is never sent.
    m_queue.setKeepAlive(Request(), 0);
}

bool ModuleSearch::isConnected() const
{
    const QModbusClient* c = client();
    return c && c->state() == QModbusDevice::ConnectedState;
}

bool ModuleSearch::isVersionRead(const Request& request) const
{
    return request.type == rT2000 && request.unit.valueCount() == uint(VersionWords);
}

void ModuleSearch::onReplied(const Request& request, QModbusReply* reply)
{
    // Qt ends open replies with errors while a connection closes, so these are taken as the close
    // and not as module answers.
    if (!isConnected()) {
        // A disconnect is under way: its aborted replies are no answers of the module.
        onClosed();
        return;
    }
    if (request.type == FindModule || request.type == FindModuleLast)
        onProbeReply(request, reply);
    else if (isVersionRead(request))
        onVersionReply(reply);
}

void ModuleSearch::onProbeReply(const Request& request, QModbusReply* reply)
{
    // A probe reply that arrives after stop() is dropped here.
    if (!isRunning())
        return;
    // Slots of the signals below may stop, restart or delete the search; self and run detect that
    // before probeDone().
    const QPointer<ModuleSearch> self(this);
    const int run = m_run;
    const int address = request.serverAddress;
    if (reply->error() != QModbusDevice::NoError) {
        const QString text = replyErrorText(reply, client(), address, ProbeWords, m_qtStrings);
        qCDebug(lcExchange).noquote() << text;
        const QModbusDevice::Error error = reply->error();
        // The pause lets the line go quiet after a reply; after a time-out it has been quiet for
        // the whole time-out.
        if (error == QModbusDevice::TimeoutError)
            m_queue.skipPause();
        if (error == QModbusDevice::ProtocolError)
            emit probeFailed(address, text, Refused, replyExceptionCode(reply));
        else if (error == QModbusDevice::TimeoutError)
            emit probeFailed(address, text, NoAnswer, int(error));
        else
            emit probeFailed(address, text, BadReply, int(error));
    } else {
        const QVector<quint16> block = reply->result().values();
        // ProbeWords is the block size the code expects; a shorter block is reported with its word
        // count as the code.
        if (block.size() < ProbeWords) {
            // The client does not check the count; a short block would be read past its end.
            const QString text = QStringLiteral("Неполный ответ модуля по адресу %1 (%2): %3 из "
                                                "%4 регистров")
                                     .arg(address)
                                     .arg(blockPlace(ProbeWords))
                                     .arg(block.size())
                                     .arg(int(ProbeWords));
            qCDebug(lcExchange).noquote() << text;
            emit probeFailed(address, text, ShortReply, block.size());
        } else {
            ModuleTables tables;
            tables.setModuleTable(block);
            m_modules.append(tables);
            m_addresses.append(address);
            // The index is the module's new last place, matching its entry in m_addresses.
            emit moduleFound(m_modules.size() - 1, block);
        }
    }
    if (self && run == m_run)
        probeDone();
}

void ModuleSearch::probeDone()
{
    const QPointer<ModuleSearch> self(this);
    const int run = m_run;
    // With total 3, the third call gets done = 3, resets the counters, emits progress(3, 3) and
    // then finished(). Because the reset comes before the emits, a slot sees isRunning() false and
    // may call start().
    const int done = ++m_done;
    const int total = m_total;
    if (done >= total) {
        m_total = 0;
        m_done = 0;
    }
    emit progress(done, total);
    // If a progress() slot started or stopped a search, m_run has moved and the old run's
    // finished() is not emitted.
    if (done >= total && self && run == m_run)
        emit finished(!m_modules.isEmpty());
}

void ModuleSearch::onVersionReply(QModbusReply* reply)
{
    const int index = m_versionIndex;
    const int address = m_versionAddress;
    // Cleared before the emits, so a slot can call readVersion() again at once.
    m_versionIndex = -1;
    // An index of -1 means no version read was pending (stop() cleared it); the reply is ignored.
    if (index < 0 || index >= m_modules.size())
        return;

    if (reply->error() != QModbusDevice::NoError) {
        const QString text = replyErrorText(reply, client(), address, VersionWords, m_qtStrings);
        qCDebug(lcExchange).noquote() << text;
        emit versionFailed(address, text);
        return;
    }
    const QVector<quint16> block = reply->result().values();
    if (block.size() < VersionWords) {
        // Without word 24 the jumper state is unknown: configuring could go wrong unnoticed.
        const QString text =
            QStringLiteral("Модуль по адресу %1 вернул %2 из %3 регистров (%4): состояние "
                           "перемычки XS4 неизвестно, конфигурирование отменено")
                .arg(address)
                .arg(block.size())
                .arg(int(VersionWords))
                .arg(blockPlace(VersionWords));
        qCDebug(lcExchange).noquote() << text;
        emit versionFailed(address, text);
        return;
    }
    // The longer block replaces the stored one; m_addresses stays as it was.
    m_modules[index].setModuleTable(block);
    emit versionRead(index, block);
}

void ModuleSearch::onNotSent(const Request& request, const QString& errorString)
{
    const QString text = notSentText(errorString, client(), m_qtStrings,
                                     QStringLiteral(" (адрес %1, %2)")
                                         .arg(request.serverAddress)
                                         .arg(blockPlace(request.unit.valueCount())));
    qCDebug(lcExchange).noquote() << text;
    if (isVersionRead(request)) {
        // A version request that failed to send after stop() or clear() is not reported.
        if (m_versionIndex < 0)
            return;
        m_versionIndex = -1;
        emit versionFailed(request.serverAddress, text);
    } else if (isRunning()) {
        const QPointer<ModuleSearch> self(this);
        const int run = m_run;
        emit requestFailed(text);
        if (self && run == m_run)
            probeDone();
    }
}

void ModuleSearch::onStalled(const Request& request)
{
    // The queue has stopped: nothing behind this request will be sent.
    const QString text = QStringLiteral("Модуль по адресу %1 не ответил (%2), обмен остановлен. "
                                        "Отключитесь и подключитесь снова.")
                             .arg(request.serverAddress)
                             .arg(blockPlace(request.unit.valueCount()));
    qCDebug(lcExchange).noquote() << text;
    // Saved before stop(), which clears all three.
    const bool searching = isRunning();
    const bool versionPending = isVersionPending();
    const int versionAddress = m_versionAddress;
    stop();
    // Read after stop(), so the check below compares against the run that stop() began.
    const int run = m_run;
    const QPointer<ModuleSearch> self(this);

    emit requestFailed(text);
    if (!self || run != m_run)
        return;
    if (versionPending) {
        emit versionFailed(versionAddress, text);
        if (!self || run != m_run)
            return;
    }
    if (searching)
        emit finished(!m_modules.isEmpty());
}

void ModuleSearch::onClosed()
{
    const bool searching = isRunning();
    const bool versionPending = isVersionPending();
    // Probes go out one at a time in ascending order: the one after those reported was next.
    const int probeAddress = m_first + m_done;
    const int versionAddress = m_versionAddress;
    stop();
    stopKeepAlive();
    // With nothing under way, a close only stops the queue and the keep-alive, and reports
    // nothing.
    if (!searching && !versionPending)
        return;
    const QString text = QStringLiteral("Соединение закрыто: чтение по адресу %1 не выполнено (%2)")
                             .arg(searching ? probeAddress : versionAddress)
                             .arg(blockPlace(searching ? ProbeWords : VersionWords));
    qCDebug(lcExchange).noquote() << text;
    const int run = m_run;
    const QPointer<ModuleSearch> self(this);
    emit connectionClosed(text);
    if (!self || run != m_run)
        return;
    // readVersion() and start() each stop the other, so at most one of the two is under way here.
    if (versionPending)
        emit versionFailed(versionAddress, text);
    else
        emit finished(!m_modules.isEmpty());
}
