/*
 * Turns exchange records into a pcapng capture in which each exchange appears as Modbus/TCP inside
 * hand-built IPv4 and TCP packets. header() makes the section and interface blocks. blocks() turns
 * one record into enhanced packet blocks: it builds the request and reply PDUs from the record,
 * wraps them in MBAP, then in TCP and IP with their checksums. The transaction id, both TCP
 * sequence numbers and the IP id live in the writer and carry over from record to record, so
 * records must go in the order they happened. open() zeroes the transaction id and both sequence
 * numbers and writes the header; after that, write() appends each record and flushes it.
 */
#include "exchange/capturewriter.h"

#include "exchange/tracecsv.h"

#include <QtEndian>

namespace {

// The configurator and the module, as the capture shows them.
const quint32 ClientIp = 0x7F000001; // 127.0.0.1
const quint32 ServerIp = 0x7F000002; // 127.0.0.2
const quint16 ClientPort = 50200;
// Server port 502 is what lets analysers decode the payload as Modbus/TCP; the client port only
// has to differ from it.
const quint16 ServerPort = 502;

const quint8 TcpSyn = 0x02;
const quint8 TcpPshAck = 0x18;
const quint8 TcpAck = 0x10;
const quint8 TcpSynAck = 0x12;

// Network byte order (big-endian) is used for the IP, TCP and Modbus fields, unlike le16 and le32,
// which serve the pcapng framing.
void put16(QByteArray* out, quint16 v)
{
    out->append(char(v >> 8)).append(char(v & 0xFF));
}

void put32(QByteArray* out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xFFFF));
}

// pcapng is written little-endian; its byte-order magic tells readers so.
void le16(QByteArray* out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out->append(b, 2);
}

void le32(QByteArray* out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out->append(b, 4);
}

// pcapng requires block bodies and option values to be aligned to 32 bits.
void pad4(QByteArray* out)
{
    while (out->size() % 4)
        out->append('\0');
}

// An option is its code, its unpadded length, then the value padded to four bytes. A 4-byte value
// gets no padding; a 1-byte value gets three zero bytes.
void option(QByteArray* out, quint16 code, const QByteArray& value)
{
    le16(out, code);
    le16(out, quint16(value.size()));
    out->append(value);
    pad4(out);
}

// The 12 counts the type word and the two length words, so a 20-byte body gives a length of 32.
// The body must already be 4-aligned.
QByteArray block(quint32 type, const QByteArray& body)
{
    QByteArray out;
    const quint32 length = quint32(body.size() + 12);
    le32(&out, type);
    le32(&out, length);
    out.append(body);
    le32(&out, length);
    return out;
}

// Computes the Internet ones'-complement sum over 16-bit big-endian words, taking an odd last byte
// as the high half and folding carries back in. For example, bytes 01 02 03 sum to 0x0102 + 0x0300
// = 0x0402, which gives 0xFBFD.
quint16 checksum(const QByteArray& data, quint32 sum = 0)
{
    for (int i = 0; i + 1 < data.size(); i += 2)
        sum += (quint8(data.at(i)) << 8) | quint8(data.at(i + 1));
    if (data.size() % 2)
        sum += quint8(data.at(data.size() - 1)) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

// Packs values least significant bit first, and any non-zero value counts as 1. For example,
// {1,0,1,1,0,0,0,0,1} gives two bytes, 0x0D and 0x01.
QByteArray bits(const QVector<quint16>& values)
{
    QByteArray out((values.size() + 7) / 8, '\0');
    for (int i = 0; i < values.size(); ++i) {
        if (values.at(i))
            out[i / 8] = char(quint8(out.at(i / 8)) | (1 << (i % 8)));
    }
    return out;
}

// Rebuilds the request from the record's function, start and values. Functions not listed here,
// the reads, carry the quantity taken from count.
QByteArray requestPdu(const ExchangeRecord& r)
{
    QByteArray pdu;
    pdu.append(char(r.function));
    put16(&pdu, quint16(r.start));
    switch (r.function) {
    case 5:
        // On is encoded as 0xFF00 whatever non-zero value was sent.
        put16(&pdu, r.sent.value(0) ? 0xFF00 : 0x0000);
        break;
    case 6:
        put16(&pdu, r.sent.value(0));
        break;
    // The quantity counts coils, while the byte count covers the packed bits: 10 coils give a
    // quantity of 10 and a byte count of 2.
    case 15: {
        const QByteArray packed = bits(r.sent);
        put16(&pdu, quint16(r.sent.size()));
        pdu.append(char(packed.size())).append(packed);
        break;
    }
    case 16:
        put16(&pdu, quint16(r.sent.size()));
        pdu.append(char(r.sent.size() * 2));
        for (quint16 v : r.sent)
            put16(&pdu, v);
        break;
    default:
        put16(&pdu, quint16(r.count));
    }
    return pdu;
}

// The reply as it came, or as it must have been for a record that does not carry it.
QByteArray replyPdu(const ExchangeRecord& r)
{
    if (!r.replyPdu.isEmpty())
        return r.replyPdu;
    QByteArray pdu;
    // The function goes out with its high bit set, followed by the code; for example 0x83 then
    // 0x02 for function 3.
    if (r.outcome == ExchangeRecord::Exception) {
        pdu.append(char(r.function | 0x80)).append(char(r.exceptionCode));
        return pdu;
    }
    // When no reply bytes are stored and the outcome is neither a reply nor an exception, the
    // empty result tells blocks() to write the request alone.
    if (r.outcome != ExchangeRecord::Reply)
        return pdu;
    pdu.append(char(r.function));
    switch (r.function) {
    case 1:
    case 2: {
        const QByteArray packed = bits(r.received);
        pdu.append(char(packed.size())).append(packed);
        break;
    }
    case 3:
    case 4:
        pdu.append(char(r.received.size() * 2));
        for (quint16 v : r.received)
            put16(&pdu, v);
        break;
    case 5:
    case 6:
        // Single writes are answered with an echo of the request.
        pdu = requestPdu(r);
        break;
    // Multiple writes, and any other function, are answered with the start address and the
    // quantity.
    default:
        put16(&pdu, quint16(r.start));
        put16(&pdu, quint16(r.count));
    }
    return pdu;
}

// The length counts the unit byte plus the PDU, so a five-byte read request gives 6. The protocol
// id stays zero.
QByteArray mbap(quint16 transaction, int unit, const QByteArray& pdu)
{
    QByteArray adu;
    put16(&adu, transaction);
    put16(&adu, 0);
    put16(&adu, quint16(pdu.size() + 1));
    adu.append(char(unit));
    adu.append(pdu);
    return adu;
}

} // namespace

CaptureWriter::~CaptureWriter()
{
    close();
}

// Produces the same fixed bytes on every call: a section header block, then one interface
// description block.
QByteArray CaptureWriter::header()
{
    QByteArray shb;
    // The byte-order magic comes first, then version 1.0.
    le32(&shb, 0x1A2B3C4D);
    le16(&shb, 1);
    le16(&shb, 0);
    le32(&shb, 0xFFFFFFFF); // section length unknown
    le32(&shb, 0xFFFFFFFF);
    option(&shb, 4, QByteArrayLiteral("lurs")); // shb_userappl
    le32(&shb, 0);                              // end of options

    QByteArray idb;
    le16(&idb, 101); // LINKTYPE_RAW: packets start with their IP header
    le16(&idb, 0);
    le32(&idb, 0);                           // no snapshot limit
    // With if_tsresol set to 3, timestamps are in units of 10^-3 s, so epb() can store a record's
    // milliseconds unchanged.
    option(&idb, 9, QByteArray(1, char(3))); // if_tsresol: milliseconds
    le32(&idb, 0);
    return block(0x0A0D0D0A, shb) + block(1, idb);
}

bool CaptureWriter::open(const QString& path)
{
    // Zeroed counters make the first record written after this start with a fresh handshake and
    // transaction 1; m_ipId is not reset.
    close();
    m_transaction = 0;
    m_clientSeq = 0;
    m_serverSeq = 0;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = m_file.errorString();
        return false;
    }
    const QByteArray head = header();
    // The header is flushed at once, so the file is a readable capture even if no record follows.
    if (m_file.write(head) != head.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

bool CaptureWriter::write(const ExchangeRecord& record)
{
    if (!m_file.isOpen())
        return false;
    const QByteArray bytes = blocks(record);
    // Flushing every record keeps the file readable by an analyser while it is still being
    // written.
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void CaptureWriter::close()
{
    if (m_file.isOpen())
        m_file.close();
}

// Advances the transaction id, the sequence numbers and the IP id as a side effect, so calling
// this for a record that is never stored still shifts the numbers seen by later records.
QByteArray CaptureWriter::blocks(const ExchangeRecord& record)
{
    // One packet: its IPv4 and TCP headers with their checksums, then the payload.
    const auto packet = [this](bool fromClient, quint8 flags, const QByteArray& payload) {
        const quint32 src = fromClient ? ClientIp : ServerIp;
        const quint32 dst = fromClient ? ServerIp : ClientIp;
        // This is a reference, so building a packet advances this side's sequence number for the
        // next packet.
        quint32& seq = fromClient ? m_clientSeq : m_serverSeq;
        // The other side's next sequence number is acknowledged, and it is written only when the
        // ACK flag is set.
        const quint32 ack = fromClient ? m_serverSeq : m_clientSeq;

        QByteArray tcp;
        put16(&tcp, fromClient ? ClientPort : ServerPort);
        put16(&tcp, fromClient ? ServerPort : ClientPort);
        put32(&tcp, seq);
        put32(&tcp, (flags & TcpAck) ? ack : 0);
        // The data offset of 5 words (20 bytes, no options) goes in the high nibble, then the
        // flags follow.
        tcp.append(char(5 << 4)).append(char(flags));
        put16(&tcp, 0xFFFF); // window
        put16(&tcp, 0);      // checksum, below
        put16(&tcp, 0);
        tcp.append(payload);
        // The TCP checksum covers a pseudo-header (both addresses, protocol 6 and the segment
        // length) followed by the segment with its checksum field at zero. The result then goes
        // into bytes 16–17.
        QByteArray pseudo;
        put32(&pseudo, src);
        put32(&pseudo, dst);
        put16(&pseudo, 6);
        put16(&pseudo, quint16(tcp.size()));
        const quint16 tcpSum = checksum(pseudo + tcp);
        tcp[16] = char(tcpSum >> 8);
        tcp[17] = char(tcpSum & 0xFF);
        // SYN counts as one byte of the sequence.
        seq += quint32(payload.size()) + ((flags & TcpSyn) ? 1 : 0);

        QByteArray ip;
        // 0x45 holds version 4 and a header length of 5 words; type of service 0 follows.
        ip.append(char(0x45)).append('\0');
        put16(&ip, quint16(20 + tcp.size()));
        put16(&ip, ++m_ipId);
        put16(&ip, 0x4000); // don't fragment
        ip.append(char(64)).append(char(6));
        put16(&ip, 0);
        put32(&ip, src);
        put32(&ip, dst);
        // This checksum covers only the 20 header bytes, computed with the field at zero, and is
        // written into bytes 10–11.
        const quint16 ipSum = checksum(ip);
        ip[10] = char(ipSum >> 8);
        ip[11] = char(ipSum & 0xFF);
        return ip + tcp;
    };
    // The 64-bit timestamp is split high word first. Captured and original lengths are equal
    // because nothing is cut.
    const auto epb = [](qint64 ms, const QByteArray& data, const QString& comment) {
        QByteArray body;
        le32(&body, 0); // interface
        le32(&body, quint32(quint64(ms) >> 32));
        le32(&body, quint32(quint64(ms) & 0xFFFFFFFF));
        le32(&body, quint32(data.size()));
        le32(&body, quint32(data.size()));
        body.append(data);
        pad4(&body);
        if (!comment.isEmpty())
            option(&body, 1, comment.toUtf8()); // opt_comment
        le32(&body, 0);
        return block(6, body);
    };

    QByteArray out;
    if (record.outcome == ExchangeRecord::NotSent)
        return out; // it never reached the line
    // Zero sequence numbers mean no connection has been shown yet. Setting them non-zero below
    // keeps the handshake to the first record after open().
    if (m_clientSeq == 0) {
        // A handshake first, so that analysers see a whole connection.
        m_clientSeq = 1000;
        m_serverSeq = 5000;
        out += epb(record.sentMs, packet(true, TcpSyn, {}), {});
        out += epb(record.sentMs, packet(false, TcpSynAck, {}), {});
        out += epb(record.sentMs, packet(true, TcpAck, {}), {});
    }
    // The same transaction id goes into the request and its reply, which lets analysers pair them;
    // the id wraps after 65535.
    ++m_transaction;
    const QString comment = QStringLiteral("%1; %2; попыток %3")
                                .arg(record.link, TraceCsv::outcomeText(record))
                                .arg(record.tries);
    out +=
        epb(record.sentMs,
            packet(true, TcpPshAck, mbap(m_transaction, record.unit, requestPdu(record))), comment);
    const QByteArray reply = replyPdu(record);
    // The request is stamped with sentMs and the reply with endedMs; without a reply only the
    // request appears.
    if (!reply.isEmpty())
        out += epb(record.endedMs,
                   packet(false, TcpPshAck, mbap(m_transaction, record.unit, reply)), {});
    return out;
}
