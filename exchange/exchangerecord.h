#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// One request put on the line and how it ended, as the request queue saw it.
struct ExchangeRecord
{
    enum Outcome
    {
        Reply,
        Exception,
        TimeOut,
        BadReply,
        LinkLost,
        NotSent
    };

    qint64 sentMs = 0, endedMs = 0; // QDateTime::currentMSecsSinceEpoch()
    QString link;                   // "TCP 127.0.0.1:1502" / "RTU /dev/pts/3 19200 8N1"
    int unit = 0, function = 0, start = 0, count = 0;
    QVector<quint16> sent, received; // register words or coil states (0/1)
    Outcome outcome = Reply;
    int exceptionCode = 0;
    // What the client made, retries included: see RequestQueue for how exact it is.
    int tries = 1;
    // The reply's PDU as the client received it (function code first); empty without a reply.
    QByteArray replyPdu;
};

Q_DECLARE_METATYPE(ExchangeRecord)
