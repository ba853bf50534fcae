#pragma once

class QModbusReply;

// The exception code of a reply that failed with a Modbus protocol error, 0xFF when it carries
// none. Reads the payload byte, not QModbusPdu's function-code accessors: those load an enum
// value that Qt stores with the exception bit set, which is undefined behaviour.
int replyExceptionCode(const QModbusReply* reply);
