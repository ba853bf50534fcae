#include "exchange/replyerror.h"

#include <QModbusReply>

int replyExceptionCode(const QModbusReply* reply)
{
    // An exception response is the function code with its top bit set and one byte: the code.
    const QByteArray data = reply->rawResult().data();
    return data.size() == 1 ? quint8(data.at(0)) : 0xFF;
}
