#pragma once

#include "model/enums.h"

#include <QModbusDataUnit>

// One pending Modbus transaction, held by value in the queue that sends it.
struct Request
{
    QModbusDataUnit unit; // values stay zero for reads
    TypeResponse type = FindModule;
    int serverAddress = 0;
    bool write = false;
    // Quiet time before it is sent, counted from the end of the previous transaction.
    int pauseMs = 0;
    // Who asked, when several users share one queue; null for the sequencer's own requests.
    const void* owner = nullptr;
    // The owner's own number for the request, to tell apart requests that look alike.
    int id = 0;
};
