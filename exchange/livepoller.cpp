/*
 * Polls a module's register-bound properties through a shared RequestQueue and writes single
 * values back to it. setProperties() groups the properties into runs, one read request each.
 * pollOnce() queues every run with this poller as owner and counts them in m_outstanding. The
 * queue's replied, notSent and stalled signals reach onReplied, onNotSent and onStalled, which
 * ignore other owners' requests. Each reported read calls readDone(); at zero the pass ends with
 * passFinished and the single-shot timer is rearmed. Writes carry an id held in m_writing until
 * finishWrite() or dropWrites() removes and reports it, so a later report for the same id is
 * ignored.
 */
#include "exchange/livepoller.h"

#include "exchange/exchangeerror.h"
#include "exchange/exchangelog.h"
#include "exchange/replyerror.h"
#include "exchange/requestqueue.h"
#include "model/enums.h"
#include "model/property.h"

#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QVariant>

#include <algorithm>
#include <cstring>

namespace {

// Two bound registers further apart than this are read in separate requests. A gap of one is
// the unused high word of a channel's two-word slot when its value is 16 bits wide.
constexpr int MaxGap = 1;

// Takes Qt's table numbering; any other value gives the generic "регистры".
QString tableName(int registerType)
{
    switch (registerType) {
    case QModbusDataUnit::Coils:
        return QStringLiteral("катушки");
    case QModbusDataUnit::DiscreteInputs:
        return QStringLiteral("дискретные входы");
    case QModbusDataUnit::InputRegisters:
        return QStringLiteral("входные регистры");
    case QModbusDataUnit::HoldingRegisters:
        return QStringLiteral("регистры хранения");
    default:
        return QStringLiteral("регистры");
    }
}

// Unique in the process: a poller made where one with writes still queued was destroyed must
// not take their replies for its own.
int lastWriteId = 0;

// Takes Qt's RegisterType values, not the model's numbering.
bool isBits(int registerType)
{
    return registerType == QModbusDataUnit::Coils ||
           registerType == QModbusDataUnit::DiscreteInputs;
}

// The model numbers the bit tables as their Modbus read functions do (1 coils, 2 discrete
// inputs) and the word tables as Qt does (3 input, 4 holding registers, whose read functions are
// 04 and 03: the register map shows those). Qt numbers the bit tables the other way round
// (1 discrete inputs, 2 coils).
QModbusDataUnit::RegisterType unitType(int registerType)
{
    // A value outside 1–4 gives Invalid, which setProperties() and isWritable() treat as unbound.
    switch (registerType) {
    case 1:
        return QModbusDataUnit::Coils;
    case 2:
        return QModbusDataUnit::DiscreteInputs;
    case 3:
        return QModbusDataUnit::InputRegisters;
    case 4:
        return QModbusDataUnit::HoldingRegisters;
    default:
        return QModbusDataUnit::Invalid;
    }
}

} // namespace

LivePoller::LivePoller(RequestQueue* queue, QObject* parent) : QObject(parent), m_queue(queue)
{
    // Single-shot: the timer fires only when something rearms it after a pass, so passes cannot
    // overlap.
    m_timer.setSingleShot(true);
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &LivePoller::onTick);
    // Without a queue nothing is ever sent: pollOnce() and write() return early.
    if (queue) {
        connect(queue, &RequestQueue::replied, this, &LivePoller::onReplied);
        connect(queue, &RequestQueue::notSent, this, &LivePoller::onNotSent);
        connect(queue, &RequestQueue::stalled, this, &LivePoller::onStalled);
        // Everything the queue was given is reported by now; a write that was not has been
        // dropped by someone's stop(), perhaps on the line.
        connect(queue, &RequestQueue::drained, this, [this] {
            // Writes are dropped only when the queue is idle and empty, so a drained signal with
            // work still pending changes nothing.
            if (m_queue && !m_queue->isBusy() && m_queue->queued() == 0)
                dropWrites(MaybeWritten, QStringLiteral("Ошибка запроса: запрос снят с очереди"));
        });
        // m_queue is a QPointer and is already null here, so later polls and writes return early.
        connect(queue, &QObject::destroyed, this, [this] {
            dropWrites(MaybeWritten, QStringLiteral("Ошибка запроса: очередь запросов закрыта"));
        });
    }
}

LivePoller::~LivePoller() = default;

void LivePoller::setProperties(const QList<Property*>& properties)
{
    // Runs are rebuilt from scratch; replies to requests of the old layout no longer match any run
    // in store().
    m_runs.clear();

    QList<Property*> bound;
    for (Property* p : properties) {
        // Null, unbound (address below 0) and unknown-table properties are skipped, and so is a
        // property given twice.
        if (!p || p->address() < 0 || unitType(p->registerType()) == QModbusDataUnit::Invalid ||
            bound.contains(p))
            continue;
        bound << p;
    }
    // Orders by Qt table, then address; the stable sort keeps the input order of properties at the
    // same address.
    std::stable_sort(bound.begin(), bound.end(), [](const Property* a, const Property* b) {
        if (unitType(a->registerType()) != unitType(b->registerType()))
            return unitType(a->registerType()) < unitType(b->registerType());
        return a->address() < b->address();
    });

    for (Property* p : qAsConst(bound)) {
        const int type = unitType(p->registerType());
        // A bit table is read one bit per property, whatever its register count.
        const int count = isBits(type) ? 1 : p->registerCount();
        const int end = p->address() + count; // one past the last register
        if (!m_runs.isEmpty()) {
            Run& run = m_runs.last();
            const int runEnd = run.start + run.count;
            // Merges when the table matches, the property starts at most one register past the
            // run's end and the run stays within 125. Example: a run at 100 of 2 registers ends at
            // 102; a property at 103 of 1 joins it (103 <= 103), giving count 4. A property at 106
            // after a run ending at 104 starts a new run.
            if (run.registerType == type && p->address() <= runEnd + MaxGap &&
                std::max(runEnd, end) - run.start <= MaxRunRegisters) {
                run.count = std::max(runEnd, end) - run.start;
                run.properties << p;
                continue;
            }
        }
        Run run;
        run.registerType = type;
        run.start = p->address();
        run.count = count;
        run.properties << p;
        m_runs << run;
    }
}

void LivePoller::start(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    m_running = true;
    // When no pass could start (no queue, a pass under way, or no runs), the timer is armed to try
    // again.
    if (!pollOnce())
        m_timer.start();
}

void LivePoller::stop()
{
    m_running = false;
    m_timer.stop();
    // Whatever is still queued is answered unseen.
    m_outstanding = 0;
}

bool LivePoller::pollOnce()
{
    // A pass runs only with a queue, with runs, and when the previous one is fully reported.
    if (!m_queue || m_outstanding > 0 || m_runs.isEmpty())
        return false;
    m_passOk = true;
    // Set before passStarted and before enqueuing, so isPassActive() is already true for handlers
    // and for any report.
    m_outstanding = m_runs.size();
    emit passStarted();
    for (const Run& run : qAsConst(m_runs)) {
        Request request;
        request.unit = QModbusDataUnit(QModbusDataUnit::RegisterType(run.registerType), run.start,
                                       quint16(run.count));
        request.type = CalibrationRead;
        request.serverAddress = m_serverAddress;
        request.pauseMs = PauseMs;
        request.owner = this;
        m_queue->enqueue(request);
    }
    // The queue is started once, after all runs of the pass are queued.
    m_queue->start();
    return true;
}

int LivePoller::tableOf(const Property* property)
{
    return property ? unitType(property->registerType()) : QModbusDataUnit::Invalid;
}

bool LivePoller::isWritable(const Property* property)
{
    // Only single-register values in holding registers or coils can be written; 32-bit values and
    // read-only tables give false.
    if (!property || property->address() < 0 || property->registerCount() != 1)
        return false;
    const auto type = unitType(property->registerType());
    return type == QModbusDataUnit::HoldingRegisters || type == QModbusDataUnit::Coils;
}

quint16 LivePoller::wordFor(const Property* property, const QVariant& value)
{
    const int raw = value.toInt();
    // A coil sends 1 for any nonzero value; a word keeps the low 16 bits, so -1 is sent as 0xFFFF.
    return tableOf(property) == QModbusDataUnit::Coils ? quint16(raw != 0) : quint16(raw);
}

bool LivePoller::isWriting(const Property* property) const
{
    // Entries whose property was destroyed hold null and never match a live property.
    for (const QPointer<Property>& p : m_writing)
        if (p == property)
            return true;
    return false;
}

int LivePoller::write(Property* property)
{
    if (!m_queue || !isWritable(property))
        return 0;
    Request request;
    request.unit = QModbusDataUnit(unitType(property->registerType()), property->address(), 1);
    request.unit.setValue(0, wordFor(property, property->value()));
    request.type = CalibrationWrite;
    request.serverAddress = m_serverAddress;
    request.write = true;
    request.pauseMs = PauseMs;
    request.owner = this;
    // The id is taken from the process-wide counter, so it never repeats within the process.
    request.id = ++lastWriteId;
    // Registered before enqueuing, so the entry already exists when the queue reports the request.
    m_writing.insert(request.id, property);
    m_queue->enqueue(request);
    m_queue->start();
    return request.id;
}

void LivePoller::finishWrite(const Request& request, WriteResult result, const QString& error)
{
    const auto it = m_writing.find(request.id);
    // The id may already be gone after dropWrites(); such a write is not reported twice.
    if (it == m_writing.end())
        return; // already reported as dropped
    Property* property = it.value();
    m_writing.erase(it);
    if (result == Written) {
        qCDebug(lcExchange) << "write success";
    } else {
        // Only failures replace m_lastError; a successful write leaves the last read error as it
        // was.
        m_lastError = error;
        qCDebug(lcExchange).noquote() << error;
    }
    emit writeFinished(request.id, property, result, error);
}

void LivePoller::dropWrites(WriteResult result, const QString& error)
{
    // A handler may write again: those are not dropped.
    const QMap<int, QPointer<Property>> dropped = m_writing;
    // The map is cleared before any signal, so a write started from a writeFinished handler stays
    // pending and is not in the dropped copy.
    m_writing.clear();
    for (auto it = dropped.cbegin(); it != dropped.cend(); ++it) {
        qCDebug(lcExchange).noquote() << error << "(write" << it.key() << ")";
        emit writeFinished(it.key(), it.value(), result, error);
    }
}

void LivePoller::onTick()
{
    if (!m_running)
        return;
    // The queue is idle and empty, but reads of this pass are still counted: they will never be
    // reported, so the pass is abandoned without passFinished and a new one is started.
    if (m_outstanding > 0 && m_queue && !m_queue->isBusy() && m_queue->queued() == 0) {
        // Someone stopped the shared queue under our pass: its requests will never be reported.
        m_outstanding = 0;
        m_passOk = false;
    }
    if (!pollOnce())
        m_timer.start();
}

void LivePoller::onReplied(const Request& request, QModbusReply* reply)
{
    if (request.owner != this)
        return;
    // Writes are handled whether or not a read pass is counted, so stop() does not hide their
    // outcomes.
    if (request.write) {
        WriteResult result = Written;
        QString error;
        QString sentence;
        if (reply->error() == QModbusDevice::ProtocolError) {
            // Only these exceptions say the module did not act on the request; a device
            // failure (4) or a write acknowledged for later (5) may have changed the register.
            const int code = replyExceptionCode(reply);
            // Example: exception 2 gives NotWritten; exception 4 gives MaybeWritten.
            result = code == 1 || code == 2 || code == 3 || code == 6 ? NotWritten : MaybeWritten;
            error = replyErrorText(reply);
            sentence = replySentence(request, reply);
        } else if (reply->error() != QModbusDevice::NoError) {
            // A time-out or lost link may come after the module took the write, so the outcome is
            // uncertain.
            result = MaybeWritten;
            error = replyErrorText(reply);
            sentence = replySentence(request, reply);
        } else {
            // Qt does not compare the echo of a single write with what was sent.
            const QModbusDataUnit echo = reply->result();
            const bool coil = request.unit.registerType() == QModbusDataUnit::Coils;
            const quint16 sent = request.unit.value(0);
            const quint16 echoed = echo.value(0);
            if (echo.valueCount() < 1 || echo.startAddress() != request.unit.startAddress() ||
                (coil ? (echoed != 0) != (sent != 0) : echoed != sent)) {
                result = MaybeWritten;
                error = QStringLiteral("Ошибка запроса: модуль подтвердил регистр %1 = %2 вместо "
                                       "%3 = %4")
                            .arg(echo.startAddress())
                            .arg(echoed)
                            .arg(request.unit.startAddress())
                            .arg(sent);
                sentence = ExchangeError::sentence(ExchangeError::BadReply, context(request));
            }
        }
        finishWrite(request, result,
                    error.isEmpty() ? error
                                    : ExchangeError::follow(error + where(request), sentence));
        return;
    }
    if (m_outstanding == 0)
        return; // a pass given up on
    if (reply->error() != QModbusDevice::NoError) {
        fail(request, replyErrorText(reply), replySentence(request, reply));
        return;
    }
    const QVector<quint16> values = reply->result().values();
    // Fewer values than asked fail the request; extra values are accepted, and store() reads only
    // the offsets it needs.
    if (values.size() < int(request.unit.valueCount())) {
        fail(request,
             QStringLiteral("Ошибка запроса: модуль вернул %1 значений вместо %2")
                 .arg(values.size())
                 .arg(request.unit.valueCount()),
             ExchangeError::sentence(ExchangeError::BadReply, context(request)));
        return;
    }
    store(request, values);
    // readDone() runs even when store() finds no matching run, so the pass count still reaches
    // zero.
    readDone(true);
}

void LivePoller::onNotSent(const Request& request, const QString& errorString)
{
    if (request.owner != this)
        return;
    if (request.write) {
        // A request that was never sent cannot have changed the register.
        finishWrite(
            request, NotWritten,
            ExchangeError::follow(QStringLiteral("Write error: ") + errorString + where(request),
                                  ExchangeError::forNotSent(client())));
        return;
    }
    // A read is counted as failed only while a pass is under way; after stop() it is ignored.
    if (m_outstanding > 0)
        fail(request, QStringLiteral("Read error: ") + errorString,
             ExchangeError::forNotSent(client()));
}

void LivePoller::onStalled(const Request& request)
{
    const QString text =
        QStringLiteral("Ошибка запроса: модуль не ответил за %1 с")
            .arg(QString::number(m_queue ? m_queue->watchdogFor(m_queue->client()) / 1000.0 : 0,
                                 'g', 3));
    if (request.owner == this && request.write)
        finishWrite(request, MaybeWritten, text + where(request));
    // The queue has stopped and dropped the rest, whoever's request it was: never sent.
    dropWrites(NotWritten,
               QStringLiteral("Не отправлено: очередь остановлена, модуль не ответил на запрос") +
                   where(request));
    // A stall of someone else's request ends here unless a pass of ours is counted; otherwise the
    // pass ends as failed and the timer is rearmed.
    if (m_outstanding == 0 && request.owner != this)
        return;
    m_lastError = text + where(request);
    emit linkError(m_lastError);
    m_outstanding = 0;
    m_passOk = false;
    emit passFinished(false);
    if (m_running)
        m_timer.start();
}

QString LivePoller::replyErrorText(const QModbusReply* reply)
{
    const QString qt = ExchangeError::qtReplyText(reply, false);
    // The two prefixes differ only in the space before the colon.
    return reply->error() == QModbusDevice::ProtocolError ? QStringLiteral("Ошибка запроса : ") + qt
                                                          : QStringLiteral("Ошибка запроса: ") + qt;
}

QString LivePoller::replySentence(const Request& request, const QModbusReply* reply) const
{
    return ExchangeError::forReply(reply, context(request));
}

QModbusClient* LivePoller::client() const
{
    return m_queue ? m_queue->client() : nullptr;
}

ExchangeError::Context LivePoller::context(const Request& request) const
{
    return ExchangeError::contextOf(client(), request.serverAddress);
}

void LivePoller::fail(const Request& request, const QString& error, const QString& sentence)
{
    // The error with its location and meaning also becomes lastError().
    m_lastError = ExchangeError::follow(error + where(request), sentence);
    qCDebug(lcExchange).noquote() << m_lastError;
    emit linkError(m_lastError);
    readDone(false);
}

void LivePoller::readDone(bool ok)
{
    if (!ok)
        m_passOk = false;
    // Only the last report of a pass goes further; the count is then pinned at zero.
    if (--m_outstanding > 0)
        return;
    m_outstanding = 0;
    if (m_passOk) {
        m_lastGoodRead = QDateTime::currentDateTime();
        m_lastError.clear();
    }
    // Copied because a passFinished handler may start a new pass, which resets m_passOk.
    const bool passOk = m_passOk;
    // Rearmed before the signal, so a handler that calls stop() also cancels the next tick.
    if (m_running)
        m_timer.start();
    emit passFinished(passOk);
}

QString LivePoller::where(const Request& request) const
{
    const int first = request.unit.startAddress();
    const int last = first + int(request.unit.valueCount()) - 1;
    // Example: server 3, holding registers from 100, 4 values gives " — модуль 3, регистры
    // хранения 100–103"; a single value shows just "100".
    return QStringLiteral(" — модуль %1, %2 %3")
        .arg(request.serverAddress)
        .arg(tableName(request.unit.registerType()))
        .arg(last > first ? QStringLiteral("%1–%2").arg(first).arg(last) : QString::number(first));
}

void LivePoller::store(const Request& request, const QVector<quint16>& values)
{
    const Run* run = nullptr;
    // A reply belongs to a run only if its table, start and count all match one current run.
    for (const Run& r : qAsConst(m_runs))
        if (r.registerType == request.unit.registerType() &&
            r.start == request.unit.startAddress() && r.count == int(request.unit.valueCount()))
            run = &r;
    if (!run)
        return; // the properties changed since the request went out

    // A handler of the signals below may change the runs.
    QList<Property*> properties;
    // Copied into plain pointers, skipping destroyed properties, before any signal can change
    // m_runs.
    for (const QPointer<Property>& p : run->properties)
        if (p)
            properties << p;
    const int start = run->start;
    const bool bits = isBits(run->registerType);
    bool updated = false;
    for (Property* p : properties) {
        // A value on its way to the module is not overwritten by a poll.
        if (isWriting(p))
            continue;
        const int offset = p->address() - start;
        const int count = bits ? 1 : p->registerCount();
        // Offset is measured from the run's start; a property outside the returned values is left
        // unchanged.
        if (offset < 0 || offset + count > values.size())
            continue;
        const quint32 word = values.at(offset);
        QVariant value;
        switch (p->type()) {
        case DataInt16:
            // The word is read as signed: 0xFFFF gives -1.
            value = int(qint16(quint16(word)));
            break;
        case DataUInt16:
            value = int(word);
            break;
        case DataInt32:
            // The register at the property's address is the low word and the next one the high
            // word: 0x0001 then 0x0002 give 0x00020001.
            value = int(qint32((quint32(values.at(offset + 1)) << 16) | word));
            break;
        case DataFloat32: {
            const quint32 bits = (quint32(values.at(offset + 1)) << 16) | word;
            float f;
            // The 32 bits are copied unchanged into the float, not converted as a number.
            std::memcpy(&f, &bits, sizeof f);
            value = f;
            break;
        }
        case DataBool:
            value = word != 0;
            break;
        case DataEnum:
            value = int(word);
            break;
        default:
            // Types not listed here are never set by a poll.
            continue;
        }
        if (p->value() == value)
            continue;
        // Signals are blocked so that a polled value never looks like an edit; the previous
        // blocking state is restored.
        const bool blocked = p->blockSignals(true);
        p->setValue(value);
        p->blockSignals(blocked);
        updated = true;
    }
    if (updated)
        emit valuesUpdated();
    // Emitted on every stored read, even when no value changed.
    emit stored(properties);
}

int LivePoller::timeoutFor(const QModbusClient* client, int minimumMs) const
{
    const auto* rtu = qobject_cast<const QModbusRtuSerialMaster*>(client);
    // A TCP client, or a serial one with no known speed, gets the minimum as given.
    if (!rtu)
        return minimumMs;
    const int baud = rtu->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt();
    if (baud <= 0)
        return minimumMs;
    int longest = 0;
    for (const Run& run : m_runs) {
        // Bit tables pack 8 per byte, so 10 coils take 2 bytes; words take 2 bytes each. Each run
        // adds 13 bytes of framing for the request and reply.
        const int data = isBits(run.registerType) ? (run.count + 7) / 8 : 2 * run.count;
        longest = std::max(longest, 8 + 5 + data); // request, then reply, in bytes
    }
    // 11 bits a character, and as much again for the module to answer.
    const int wireMs = (longest * 11 * 1000 + baud - 1) / baud;
    // Example: a run of 125 registers is 263 bytes; at 9600 baud that is ceil(2,893,000 / 9600) =
    // 302 ms, giving 2 × 302 + 20 = 624 ms unless minimumMs is larger. With no runs the result is
    // at least 20.
    return std::max(minimumMs, 2 * wireMs + 20);
}
