#pragma once

#include "exchange/exchangerecord.h"

#include <QFile>
#include <QString>

// Streams exchange records into a pcapng capture that network analysers open as Modbus/TCP:
// every exchange is a request and its reply between two fixed loopback endpoints, server port
// 502, the transaction id counting up and the unit id the module's address; RTU exchanges look
// the same. An exchange without a reply has only its request. The link and the outcome go into
// each request's packet comment. Every record is flushed as it is written.
class CaptureWriter
{
public:
    CaptureWriter() = default;
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Creates or truncates the file and writes its header; false with errorString() if not.
    bool open(const QString& path);
    // false once writing failed; the error stays in errorString().
    bool write(const ExchangeRecord& record);
    void close();
    QString errorString() const { return m_error; }

    // The same, into memory: the file's header, then one record's blocks.
    static QByteArray header();
    QByteArray blocks(const ExchangeRecord& record);

private:
    QFile m_file;
    QString m_error;
    quint16 m_transaction = 0;
    quint32 m_clientSeq = 1;
    quint32 m_serverSeq = 1;
    quint16 m_ipId = 0;
};
