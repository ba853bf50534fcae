#include "exchange/requestqueue.h"

#include "exchange/exchangelog.h"

#include <QModbusClient>
#include <QModbusReply>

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
    QModbusReply* reply = m_client->sendReadRequest(m_keepAlive.unit, m_keepAlive.serverAddress);
    if (!reply) {
        const QString error = m_client->errorString();
        m_keepAliveTimer.start(m_keepAliveMs);
        emit keepAliveFailed(error);
        return;
    }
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
    QModbusReply* reply = request.write
                              ? m_client->sendWriteRequest(request.unit, request.serverAddress)
                              : m_client->sendReadRequest(request.unit, request.serverAddress);
    if (!reply) {
        emit notSent(request, m_client->errorString());
        return;
    }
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
    m_detached.removeAll(nullptr);
    m_detached.append(m_inFlight);
    m_inFlight = nullptr;
}
