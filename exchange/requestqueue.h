#pragma once

#include "exchange/exchangerecord.h"
#include "exchange/request.h"

#include <QList>
#include <QModbusClient>
#include <QModbusReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

// Sends requests to a Modbus client strictly one at a time, each after its own pause, and
// reports every one of them once: answered (with or without an error), not sent, or stalled.
// The only place that knows pacing and the watchdog; its users enqueue and listen.
//
// A reply that never finishes (Qt's client can leave one open after serial errors or a frame
// cut short) is caught by the watchdog: the queue stops and reports stalled().
class RequestQueue : public QObject
{
    Q_OBJECT

public:
    explicit RequestQueue(QObject* parent = nullptr);
    ~RequestQueue() override;

    // Not owned; may be replaced or destroyed at any time.
    void setClient(QModbusClient* client);
    QModbusClient* client() const { return m_client; }

    void enqueue(const Request& request);
    // Starts sending what is queued; does nothing while a request is under way.
    void start();
    // Drops what has not been sent. A reply still pending is left to finish unseen.
    void stop();
    // The line has been quiet for longer than a pause already (a request just timed out): the
    // next request goes out without waiting its pause.
    void skipPause() { m_pauseDone = true; }

    bool isBusy() const { return m_inFlight || m_pauseTimer.isActive() || m_sending; }
    // A request of the queue (not the keep-alive read) is out and unanswered.
    bool hasReplyPending() const { return m_inFlight && !m_keepAliveInFlight; }
    int queued() const { return m_queue.size(); }

    // While the queue is idle, request goes out every intervalMs to keep the link in use; its
    // answer is nobody's business and is not reported. 0 switches it off.
    void setKeepAlive(const Request& request, int intervalMs);
    int keepAliveInterval() const { return m_keepAliveMs; }

    // How long one request may stay unanswered: 0 (the default) derives it from the client's
    // time-out and retries, plus a second.
    void setWatchdog(int ms) { m_watchdogMs = ms; }
    int watchdogFor(const QModbusClient* client) const;

signals:
    // The reply is finished; it is deleted after the signal. A handler may stop() the queue.
    void replied(const Request& request, QModbusReply* reply);
    // The client gave no reply object (not connected, or gone).
    void notSent(const Request& request, const QString& errorString);
    // The watchdog ran out waiting for this request; the queue has stopped.
    void stalled(const Request& request);
    // The queue ran empty: every request has been reported.
    void drained();
    // The keep-alive request could not be sent.
    void keepAliveFailed(const QString& errorString);

private:
    // Sends what is due, in a loop rather than by recursion: many requests can fail at once.
    void scheduleNext();
    void sendNext();
    void sendKeepAlive();
    void onFinished(QModbusReply* reply);
    void onWatchdog();
    void detachInFlight();
    // The record of an exchange, while someone listens: begun when the request goes out,
    // reported to ExchangeMonitor when it ends.
    void beginRecord(const Request& request);
    void reportNotSent();
    void watchRecord(QModbusReply* reply);
    void reportStalled();

    QPointer<QModbusClient> m_client;
    QList<Request> m_queue;
    Request m_current;
    QPointer<QModbusReply> m_inFlight;
    QList<QPointer<QModbusReply>> m_detached;
    QTimer m_pauseTimer;
    QTimer m_watchdog;
    int m_watchdogMs = 0;
    Request m_keepAlive;
    QTimer m_keepAliveTimer;
    int m_keepAliveMs = 0;
    bool m_keepAliveInFlight = false;
    bool m_pauseDone = false; // the head of the queue has had its pause
    bool m_active = false;    // something was sent since the queue last ran empty
    bool m_sending = false;   // inside scheduleNext(): a handler's start() must not recurse
    ExchangeRecord m_record;  // of the request in flight, when m_recording
    bool m_recording = false;
};
