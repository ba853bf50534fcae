#pragma once

#include "model/enums.h"

#include <QModbusDataUnit>

// One pending Modbus transaction; owned by the queue that holds it.
struct Request
{
    QModbusDataUnit unit; // values stay zero for reads
    TypeResponse type = FindModule;
    int serverAddress = 0;
};
