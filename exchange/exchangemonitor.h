#pragma once

#include "exchange/exchangerecord.h"

#include <QObject>

// Hears of every exchange of this process: each RequestQueue reports here, whoever shows or
// saves them connects to recorded(). Lives in the main thread.
class ExchangeMonitor : public QObject
{
    Q_OBJECT

public:
    static ExchangeMonitor* instance();

    // Someone is connected to recorded(); the queues build no record otherwise.
    bool isListened() const;
    void report(const ExchangeRecord& record);

signals:
    void recorded(const ExchangeRecord& record);

private:
    ExchangeMonitor();
};
