/*
 * Keeps one process-wide monitor object whose recorded() signal passes each reported
 * ExchangeRecord to whatever is connected.
 */
#include "exchange/exchangemonitor.h"

#include <QMetaMethod>

ExchangeMonitor::ExchangeMonitor()
{
    // Registering the type lets ExchangeRecord travel through queued connections.
    qRegisterMetaType<ExchangeRecord>();
}

ExchangeMonitor* ExchangeMonitor::instance()
{
    static ExchangeMonitor monitor;
    return &monitor;
}

bool ExchangeMonitor::isListened() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&ExchangeMonitor::recorded);
    return isSignalConnected(signal);
}

void ExchangeMonitor::report(const ExchangeRecord& record)
{
    emit recorded(record);
}
