#include "exchange/requestqueue.h"

#include "exchange/exchangelog.h"
#include "exchange/exchangemonitor.h"
#include "exchange/replyerror.h"

#include <QDateTime>
#include <QModbusClient>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QSerialPort>

namespace {

QString linkText(const QModbusClient* client)
{
    if (qobject_cast<const QModbusRtuSerialMaster*>(client)) {
        const auto parameter = [client](QModbusDevice::ConnectionParameter p) {
            return client->connectionParameter(p).toInt();
        };
        const int parity = parameter(QModbusDevice::SerialParityParameter);
        const int stop = parameter(QModbusDevice::SerialStopBitsParameter);
        const QChar parityLetter = parity == QSerialPort::EvenParity    ? QLatin1Char('E')
                                   : parity == QSerialPort::OddParity   ? QLatin1Char('O')
                                   : parity == QSerialPort::SpaceParity ? QLatin1Char('S')
                                   : parity == QSerialPort::MarkParity  ? QLatin1Char('M')
                                                                        : QLatin1Char('N');
        return QStringLiteral("RTU %1 %2 %3%4%5")
            .arg(client->connectionParameter(QModbusDevice::SerialPortNameParameter).toString())
            .arg(parameter(QModbusDevice::SerialBaudRateParameter))
            .arg(parameter(QModbusDevice::SerialDataBitsParameter))
            .arg(parityLetter)
            .arg(stop == QSerialPort::OneAndHalfStop ? QStringLiteral("1.5")
                                                     : QString::number(stop));
    }
    return QStringLiteral("TCP %1:%2")
        .arg(client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString())
        .arg(client->connectionParameter(QModbusDevice::NetworkPortParameter).toInt());
}

// The function the client puts on the line for this data unit.
int functionCode(const Request& request)
{
    const bool single = request.unit.valueCount() == 1;
    switch (request.unit.registerType()) {
    case QModbusDataUnit::Coils:
        return request.write ? (single ? 5 : 15) : 1;
    case QModbusDataUnit::DiscreteInputs:
        return 2;
    case QModbusDataUnit::InputRegisters:
        return 4;
    default:
        return request.write ? (single ? 6 : 16) : 3;
    }
}

// Qt's client sends a request again after each time-out and tells nobody; what can be known is
// the time the exchange took. Every unanswered try cost a whole time-out, so a reply after
// elapsed ms came on try 1 + elapsed / timeout. Exact while replies come well within the
// time-out; one that comes within a few milliseconds after a time-out (scheduling delays on a
// loaded machine) counts one try too many. A time-out reported by the client took every try.
void finishRecord(ExchangeRecord* record, const QModbusReply* reply, int timeoutMs, int retries)
{
    record->endedMs = QDateTime::currentMSecsSinceEpoch();
    const int most = qMax(0, retries) + 1;
    const qint64 elapsed = record->endedMs - record->sentMs;
    record->tries = timeoutMs > 0 ? int(qMin<qint64>(most, 1 + elapsed / timeoutMs)) : 1;
    const QModbusResponse raw = reply->rawResult();
    switch (reply->error()) {
    case QModbusDevice::NoError:
        record->outcome = ExchangeRecord::Reply;
        break;
    case QModbusDevice::ProtocolError:
        record->exceptionCode = replyExceptionCode(reply);
        record->outcome =
            record->exceptionCode == 0xFF ? ExchangeRecord::BadReply : ExchangeRecord::Exception;
        break;
    case QModbusDevice::TimeoutError:
        record->outcome = ExchangeRecord::TimeOut;
        record->tries = most;
        break;
    case QModbusDevice::ConnectionError:
    case QModbusDevice::ReplyAbortedError:
    case QModbusDevice::ReadError:
    case QModbusDevice::WriteError:
        record->outcome = ExchangeRecord::LinkLost;
        break;
    default:
        record->outcome = ExchangeRecord::BadReply;
    }
    const bool answered = record->outcome == ExchangeRecord::Reply ||
                          record->outcome == ExchangeRecord::Exception ||
                          record->outcome == ExchangeRecord::BadReply;
    if (!answered || raw.data().isEmpty())
        return;
    const int code =
        record->outcome == ExchangeRecord::Exception ? (record->function | 0x80) : record->function;
    record->replyPdu = char(code) + raw.data();
    if (record->function <= 4 && record->outcome != ExchangeRecord::Exception) {
        record->received = reply->result().values();
        // The client takes a read reply of the wrong length as it is.
        if (record->received.size() != record->count)
            record->outcome = ExchangeRecord::BadReply;
    }
}

} // namespace

RequestQueue::RequestQueue(QObject* parent) : QObject(parent)
{
    m_pauseTimer.setSingleShot(true);
    m_pauseTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pauseTimer, &QTimer::timeout, this, [this] {
        m_pauseDone = true;
        scheduleNext();
    });
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &RequestQueue::onWatchdog);
    m_keepAliveTimer.setSingleShot(true);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &RequestQueue::sendKeepAlive);
}

RequestQueue::~RequestQueue()
{
    detachInFlight();
}

void RequestQueue::setClient(QModbusClient* client)
{
    m_client = client;
}

void RequestQueue::enqueue(const Request& request)
{
    m_queue.append(request);
}

void RequestQueue::setKeepAlive(const Request& request, int intervalMs)
{
    m_keepAlive = request;
    m_keepAliveMs = qMax(0, intervalMs);
    if (m_keepAliveMs > 0 && !isBusy() && m_queue.isEmpty())
        m_keepAliveTimer.start(m_keepAliveMs);
    else
        m_keepAliveTimer.stop();
}

void RequestQueue::sendKeepAlive()
{
    // Only an idle link needs it: anything under way keeps the link in use already.
    if (m_keepAliveMs <= 0 || isBusy() || !m_queue.isEmpty() || !m_client)
        return;
    beginRecord(m_keepAlive);
    QModbusReply* reply = m_client->sendReadRequest(m_keepAlive.unit, m_keepAlive.serverAddress);
    if (!reply) {
        reportNotSent();
        const QString error = m_client->errorString();
        m_keepAliveTimer.start(m_keepAliveMs);
        emit keepAliveFailed(error);
        return;
    }
    watchRecord(reply);
    if (reply->isFinished()) {
        reply->deleteLater();
        m_keepAliveTimer.start(m_keepAliveMs);
        return;
    }
    m_inFlight = reply;
    m_keepAliveInFlight = true;
    connect(reply, &QModbusReply::finished, this, [this, reply] { onFinished(reply); });
    connect(reply, &QModbusReply::finished, reply, &QObject::deleteLater);
    m_watchdog.start(watchdogFor(m_client));
}

void RequestQueue::start()
{
    scheduleNext();
}

void RequestQueue::stop()
{
    m_queue.clear();
    m_pauseTimer.stop();
    m_pauseDone = false;
    if (!m_keepAliveInFlight) {
        // A keep-alive read on its way is the queue's own: what comes next waits for it.
        m_watchdog.stop();
        detachInFlight();
    }
    m_active = false;
    if (m_keepAliveMs > 0 && !m_inFlight)
        m_keepAliveTimer.start(m_keepAliveMs);
}

int RequestQueue::watchdogFor(const QModbusClient* client) const
{
    if (m_watchdogMs > 0)
        return m_watchdogMs;
    if (!client)
        return 1000;
    // A reply left open by an earlier stop() may still hold the line: allow for it too.
    int open = 0;
    for (const QPointer<QModbusReply>& reply : m_detached) {
        if (reply && !reply->isFinished())
            ++open;
    }
    const int oneRequest = client->timeout() * (qMax(0, client->numberOfRetries()) + 1) + 1000;
    return oneRequest * (open + 1);
}

void RequestQueue::scheduleNext()
{
    if (m_sending)
        return; // the loop below is already running further up the stack
    m_sending = true;
    const QPointer<RequestQueue> self(this);
    while (!m_inFlight && !m_pauseTimer.isActive()) {
        if (m_queue.isEmpty()) {
            m_sending = false;
            m_pauseDone = false;
            if (m_keepAliveMs > 0)
                m_keepAliveTimer.start(m_keepAliveMs);
            if (m_active) {
                m_active = false;
                emit drained();
            }
            return;
        }
        const int pause = m_queue.first().pauseMs;
        if (pause > 0 && !m_pauseDone) {
            m_pauseTimer.start(pause);
            break;
        }
        m_pauseDone = false;
        sendNext();
        if (!self)
            return; // a handler destroyed the queue
    }
    m_sending = false;
}

void RequestQueue::sendNext()
{
    m_keepAliveTimer.stop();
    m_current = m_queue.takeFirst();
    m_active = true;
    const Request request = m_current;
    if (!m_client) {
        emit notSent(request, tr("Нет подключения к модулю"));
        return;
    }
    beginRecord(request);
    QModbusReply* reply = request.write
                              ? m_client->sendWriteRequest(request.unit, request.serverAddress)
                              : m_client->sendReadRequest(request.unit, request.serverAddress);
    if (!reply) {
        reportNotSent();
        emit notSent(request, m_client->errorString());
        return;
    }
    watchRecord(reply);
    if (reply->isFinished()) {
        // Broadcasts and refusals come back at once.
        reply->deleteLater();
        emit replied(request, reply);
        return;
    }
    m_inFlight = reply;
    connect(reply, &QModbusReply::finished, this, [this, reply] { onFinished(reply); });
    connect(reply, &QModbusReply::finished, reply, &QObject::deleteLater);
    m_watchdog.start(watchdogFor(m_client));
}

void RequestQueue::onFinished(QModbusReply* reply)
{
    if (reply != m_inFlight)
        return;
    m_inFlight = nullptr;
    m_recording = false; // reported by its own connection
    m_watchdog.stop();
    if (m_keepAliveInFlight) {
        m_keepAliveInFlight = false;
        if (reply->error() != QModbusDevice::NoError)
            qCDebug(lcExchange).noquote() << "keep-alive:" << reply->errorString();
        scheduleNext();
        return;
    }
    const QPointer<RequestQueue> self(this);
    emit replied(m_current, reply);
    if (self)
        scheduleNext();
}

void RequestQueue::onWatchdog()
{
    if (!m_inFlight)
        return;
    reportStalled();
    if (m_keepAliveInFlight) {
        qCDebug(lcExchange) << "no reply to the keep-alive read";
        m_keepAliveInFlight = false;
        detachInFlight();
        scheduleNext();
        return;
    }
    const Request request = m_current;
    qCDebug(lcExchange) << "no reply for" << typeResponseName(request.type) << "at"
                        << request.unit.startAddress() << "from" << request.serverAddress;
    stop();
    emit stalled(request);
}

void RequestQueue::detachInFlight()
{
    if (!m_inFlight)
        return;
    // The reply deletes itself once it finishes; nothing of ours may run then.
    disconnect(m_inFlight, nullptr, this, nullptr);
    m_recording = false; // its record comes when it finishes
    m_detached.removeAll(nullptr);
    m_detached.append(m_inFlight);
    m_inFlight = nullptr;
}

void RequestQueue::beginRecord(const Request& request)
{
    m_recording = ExchangeMonitor::instance()->isListened();
    if (!m_recording)
        return;
    ExchangeRecord& r = m_record;
    r = ExchangeRecord();
    r.sentMs = QDateTime::currentMSecsSinceEpoch();
    r.link = linkText(m_client);
    r.unit = request.serverAddress;
    r.function = functionCode(request);
    r.start = int(request.unit.startAddress());
    r.count = int(request.unit.valueCount());
    if (request.write)
        r.sent = request.unit.values();
}

void RequestQueue::reportNotSent()
{
    if (!m_recording)
        return;
    m_recording = false;
    m_record.endedMs = QDateTime::currentMSecsSinceEpoch();
    m_record.outcome = ExchangeRecord::NotSent;
    m_record.tries = 0;
    ExchangeMonitor::instance()->report(m_record);
}

void RequestQueue::watchRecord(QModbusReply* reply)
{
    if (!m_recording)
        return;
    const int timeoutMs = m_client->timeout();
    const int retries = m_client->numberOfRetries();
    if (reply->isFinished()) {
        if (reply->error() != QModbusDevice::NoError) {
            // Refused by the client before it reached the line.
            reportNotSent();
            return;
        }
        m_recording = false;
        finishRecord(&m_record, reply, timeoutMs, retries);
        ExchangeMonitor::instance()->report(m_record);
        return;
    }
    // Reported by the reply itself, so that one detached by stop() still has its record.
    ExchangeMonitor* monitor = ExchangeMonitor::instance();
    connect(reply, &QModbusReply::finished, monitor,
            [monitor, reply, record = m_record, timeoutMs, retries]() mutable {
                finishRecord(&record, reply, timeoutMs, retries);
                monitor->report(record);
            });
}

void RequestQueue::reportStalled()
{
    if (!m_recording || !m_inFlight)
        return;
    m_recording = false;
    disconnect(m_inFlight, nullptr, ExchangeMonitor::instance(), nullptr);
    m_record.endedMs = QDateTime::currentMSecsSinceEpoch();
    m_record.outcome = ExchangeRecord::TimeOut;
    // The client never said what became of it (over TCP, a reply cut short after its header
    // stops its retries): one try is what is known.
    m_record.tries = 1;
    ExchangeMonitor::instance()->report(m_record);
}
