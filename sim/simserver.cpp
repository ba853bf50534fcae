/*
 * Simulates Modbus servers built from SimModule register images, reachable over a loopback TCP
 * listener and an RTU serial port, with faults that can be switched on. Incoming bytes are framed
 * by onTcpReadyRead (MBAP) or parseRtu (length from the function code, checked by CRC). The PDU
 * then goes through process(), which adds an optional trace, to respond(), which applies the fault
 * gates, decodes the request, calls SimModule::read or write and logs it. The framed reply leaves
 * through sendLater, or through sendRtu and flushTimedReplies when line timing is on. Fault
 * settings, the log, down times and the module list are shared by both transports and last until
 * clearFaults() or removal.
 */
#include "sim/simserver.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

namespace {

// Largest RTU frame the parser accepts; a longer computed length is skipped byte by byte, and the
// CRC search for unknown functions stops here.
constexpr int MaxRtuFrame = 256;
// Exception answered over TCP for a unit address no module owns; RTU stays silent instead.
constexpr int GatewayTargetFailed = 0x0B;
// Transaction id, protocol id, length and unit id; a truncated TCP reply keeps only these bytes.
constexpr int MbapHeaderSize = 7;
// Address, function and one more byte: no reply is complete with that few.
constexpr int TruncatedRtuBytes = 3;

// The caller must make sure at + 1 is inside data; for example, bytes 0x07 0xD0 give 2000.
int be16(const QByteArray& data, int at)
{
    return (quint8(data.at(at)) << 8) | quint8(data.at(at + 1));
}

void appendBe16(QByteArray& data, int value)
{
    data.append(char((value >> 8) & 0xFF));
    data.append(char(value & 0xFF));
}

// True when the last two of the first length bytes are the CRC of the bytes before them, low byte
// first. length must be at least 2 and no more than the buffer size.
bool crcMatches(const QByteArray& buffer, int length)
{
    const quint16 crc = SimServer::crc16(buffer.left(length - 2));
    return quint8(buffer.at(length - 2)) == (crc & 0xFF) &&
           quint8(buffer.at(length - 1)) == crc >> 8;
}

} // namespace

SimServer::SimServer(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_rtuSilence.setSingleShot(true);
    // A quiet line finishes the buffer with flush set, so a partial frame is dropped instead of
    // waiting forever.
    connect(&m_rtuSilence, &QTimer::timeout, this, [this] { parseRtu(true); });
    m_lineTimer.setSingleShot(true);
    m_lineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_lineTimer, &QTimer::timeout, this, &SimServer::flushTimedReplies);
    // Every module moves its live values on each tick, 200 ms apart until setTickInterval changes
    // that.
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        for (const auto& m : m_modules)
            m->tick();
    });
    m_ticker.start(200);
}

SimServer::~SimServer()
{
    close();
}

// Each address may be taken once, within 1..247; on failure errorString() says why and nothing is
// added. The server keeps ownership of the module.
SimModule* SimServer::addModule(int serverAddress, const QVector<int>& boards, int version)
{
    if (serverAddress < 1 || serverAddress > 247) {
        m_errorString = tr("Server address %1 is outside 1..247").arg(serverAddress);
        return nullptr;
    }
    if (module(serverAddress)) {
        m_errorString = tr("Server address %1 is already taken").arg(serverAddress);
        return nullptr;
    }
    m_modules.push_back(std::make_unique<SimModule>(serverAddress, boards, version));
    return m_modules.back().get();
}

// Matches the module's current address, which a reboot may change, so a pointer found before a
// reboot may answer elsewhere after it.
SimModule* SimServer::module(int serverAddress) const
{
    for (const auto& m : m_modules) {
        if (m->serverAddress() == serverAddress)
            return m.get();
    }
    return nullptr;
}

QVector<SimModule*> SimServer::modules() const
{
    QVector<SimModule*> out;
    for (const auto& m : m_modules)
        out.append(m.get());
    return out;
}

bool SimServer::listenTcp(quint16 port)
{
    return listenTcp(QHostAddress(QHostAddress::LocalHost), port);
}

// Only loopback addresses are accepted. The QTcpServer is created once and reused; any earlier
// listen is closed before the new one.
bool SimServer::listenTcp(const QHostAddress& address, quint16 port)
{
    if (!address.isLoopback()) {
        m_errorString =
            tr("Refusing to listen on %1: loopback addresses only").arg(address.toString());
        return false;
    }
    if (!m_tcpServer) {
        m_tcpServer = new QTcpServer(this);
        connect(m_tcpServer, &QTcpServer::newConnection, this, &SimServer::onNewConnection);
    }
    m_tcpServer->close();
    if (!m_tcpServer->listen(address, port)) {
        m_errorString = m_tcpServer->errorString();
        return false;
    }
    return true;
}

quint16 SimServer::tcpPort() const
{
    // 0 while not listening.
    return m_tcpServer && m_tcpServer->isListening() ? m_tcpServer->serverPort() : 0;
}

QHostAddress SimServer::tcpAddress() const
{
    return m_tcpServer && m_tcpServer->isListening() ? m_tcpServer->serverAddress()
                                                     : QHostAddress();
}

// Replaces any open port and discards its buffered input, queued timed replies and line-timing
// marks. The baud rate is clamped to 1 only for the timing arithmetic. On failure no port is kept
// and errorString() holds the reason.
bool SimServer::openRtu(const QString& device, int baudRate, QSerialPort::Parity parity,
                        QSerialPort::StopBits stopBits)
{
    if (m_serial) {
        m_serial->close();
        delete m_serial;
    }
    m_rtuBuffer.clear();
    m_lineTimer.stop();
    m_timedReplies.clear();
    m_rtuRequestEndNs = 0;
    m_rtuReplyEndNs = 0;
    m_baudRate = qMax(baudRate, 1);
    m_parity = parity;
    m_stopBits = stopBits;
    m_serial = new QSerialPort(device, this);
    m_rtuDevice = device;
    m_serial->setBaudRate(baudRate);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(parity);
    m_serial->setStopBits(stopBits);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial->open(QIODevice::ReadWrite)) {
        m_errorString = tr("Cannot open %1: %2").arg(device, m_serial->errorString());
        delete m_serial;
        m_serial = nullptr;
        return false;
    }
    // A frame ends when the line goes quiet; give slow lines and bursty adapters some slack.
    const double charMs = 11000.0 / qMax(baudRate, 1);
    // For example, at 9600 baud a character takes about 1.15 ms, so 8 characters give 9 ms and the
    // 20 ms floor applies; at 1200 baud the interval is 73 ms.
    m_rtuSilence.setInterval(qMax(20, int(charMs * 8.0 + 0.5)));
    connect(m_serial, &QSerialPort::readyRead, this, &SimServer::onSerialReadyRead);
    return true;
}

// Stops both transports and drops pending timed replies; modules, faults and the log stay. Each
// socket is detached from this object before the abort, so its disconnected handler does not run a
// second time.
void SimServer::close()
{
    if (m_tcpServer)
        m_tcpServer->close();
    const QList<QTcpSocket*> sockets = m_connections.keys();
    m_connections.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_serial) {
        m_serial->close();
        m_serial->deleteLater();
        m_serial = nullptr;
    }
    m_rtuSilence.stop();
    m_rtuBuffer.clear();
    m_lineTimer.stop();
    m_timedReplies.clear();
}

QString SimServer::errorString() const
{
    return m_errorString;
}

void SimServer::setTickInterval(int ms)
{
    // Zero or negative stops ticking, which freezes the live values.
    if (ms <= 0) {
        m_ticker.stop();
        return;
    }
    m_ticker.start(ms);
}

QVector<SimServer::LogEntry> SimServer::log() const
{
    return m_log;
}

void SimServer::clearLog()
{
    m_log.clear();
}

void SimServer::setSilent(int serverAddress, bool silent)
{
    if (silent)
        m_silent.insert(serverAddress);
    else
        m_silent.remove(serverAddress);
}

void SimServer::setReplyDelay(int ms)
{
    m_replyDelay = qMax(0, ms);
}

// The code is kept to 7 bits; zero or negative clears it. respond() raises it for any request
// whose address range covers this register.
void SimServer::setException(int registerAddress, int exceptionCode)
{
    if (exceptionCode > 0)
        m_exceptions.insert(registerAddress, exceptionCode & 0x7F);
    else
        m_exceptions.remove(registerAddress);
}

// Each TCP connection is closed after this many answered requests; 0 turns it off.
void SimServer::setDropAfter(int requests)
{
    m_dropAfter = qMax(0, requests);
}

// Reads by function 3 or 4 starting here return at most this many words, and single writes
// starting here lose their value word from the echo.
void SimServer::setShortReply(int startAddress, int words)
{
    m_shortStart = startAddress;
    m_shortWords = qMax(0, words);
}

// The unit answers this many more requests and then falls silent; a negative count removes the
// countdown. Any silence already set is lifted first.
void SimServer::setSilentAfter(int serverAddress, int requests)
{
    m_silent.remove(serverAddress);
    if (requests < 0)
        m_answersLeft.remove(serverAddress);
    else
        m_answersLeft.insert(serverAddress, requests);
}

void SimServer::setTruncatedReply(int startAddress)
{
    m_truncatedStart = startAddress;
}

// The request that trips the counter reboots the module and gets no reply, as if it was lost in
// the restart.
void SimServer::setRebootAfter(int serverAddress, int requests, int downMs)
{
    if (requests < 0)
        m_reboots.remove(serverAddress);
    else
        m_reboots.insert(serverAddress, Reboot{requests, qMax(0, downMs)});
}

// Unlike setRebootAfter, the tripping request is carried out and logged before the restart
// swallows its reply.
void SimServer::setPowerCycleAfter(int serverAddress, int requests, int downMs)
{
    if (requests < 0)
        m_powerCycles.remove(serverAddress);
    else
        m_powerCycles.insert(serverAddress, Reboot{requests, qMax(0, downMs)});
}

void SimServer::powerCycle(int serverAddress, int downMs)
{
    restart(serverAddress, module(serverAddress), downMs);
}

// The counter is decremented after the test, so with 2 the first two calls return false and the
// third restarts. The fault is removed when it fires.
bool SimServer::restartsNow(QHash<int, Reboot>* faults, int unit, SimModule* module)
{
    const auto it = faults->find(unit);
    if (it == faults->end() || it->answersLeft-- > 0)
        return false;
    const int downMs = it->downMs;
    faults->erase(it);
    restart(unit, module, downMs);
    return true;
}

// The module may be null; the unit still counts as down until the clock passes the mark, and
// respond() stays silent until then.
void SimServer::restart(int unit, SimModule* module, int downMs)
{
    if (module)
        module->reboot();
    m_downUntilNs.insert(unit, m_clock.nsecsElapsed() + qint64(qMax(0, downMs)) * 1000000);
}

void SimServer::setBadCrc(int startAddress)
{
    m_badCrcStart = startAddress;
}

void SimServer::setWrongAddress(int startAddress)
{
    m_wrongAddressStart = startAddress;
}

void SimServer::setLateReply(int startAddress, int ms)
{
    m_lateStart = startAddress;
    m_lateMs = qMax(0, ms);
}

void SimServer::setForgetWrite(int startAddress)
{
    m_forgetStart = startAddress;
}

// Only the start address field is compared, not the function code; a negative start address turns
// the fault off.
bool SimServer::hits(const QByteArray& pdu, int startAddress) const
{
    return startAddress >= 0 && pdu.size() >= 3 && be16(pdu, 1) == startAddress;
}

int SimServer::lateMs(const QByteArray& pdu) const
{
    return hits(pdu, m_lateStart) ? m_lateMs : 0;
}

// Every fault back to off: addresses -1, counts and delays 0, and pending down times forgotten.
void SimServer::clearFaults()
{
    m_silent.clear();
    m_replyDelay = 0;
    m_exceptions.clear();
    m_dropAfter = 0;
    m_shortStart = -1;
    m_shortWords = 0;
    m_answersLeft.clear();
    m_truncatedStart = -1;
    m_reboots.clear();
    m_powerCycles.clear();
    m_downUntilNs.clear();
    m_badCrcStart = -1;
    m_wrongAddressStart = -1;
    m_lateStart = -1;
    m_lateMs = 0;
    m_forgetStart = -1;
}

void SimServer::setLineTiming(bool on)
{
    m_lineTiming = on;
    // Both marks restart from zero so the next frame is not chained to old timing.
    m_rtuRequestEndNs = 0;
    m_rtuReplyEndNs = 0;
    if (!on) {
        // Untimed replies go out at once: let none overtake those still waiting.
        m_lineTimer.stop();
        for (const TimedReply& reply : qAsConst(m_timedReplies)) {
            if (m_serial && m_serial->isOpen())
                m_serial->write(reply.adu);
        }
        m_timedReplies.clear();
    }
}

bool SimServer::lineTiming() const
{
    return m_lineTiming;
}

// Each character is a start bit, 8 data bits, an optional parity bit and the stop bits. For
// example, 8 bytes at 9600 8N1 give 8 × 10 × 1000 / 9600 ≈ 8.33 ms.
double SimServer::wireTimeMs(int bytes, int baudRate, QSerialPort::Parity parity,
                             QSerialPort::StopBits stopBits)
{
    double bits = 1 + 8;
    if (parity != QSerialPort::NoParity)
        bits += 1;
    bits += stopBits == QSerialPort::TwoStop          ? 2.0
            : stopBits == QSerialPort::OneAndHalfStop ? 1.5
                                                      : 1.0;
    return bytes * bits * 1000.0 / qMax(baudRate, 1);
}

// 3.5 character times, fixed at 1.75 ms above 19200 baud. For example, at 9600 8E1 a character is
// 11 bits ≈ 1.146 ms, so the gap is ≈ 4.01 ms.
double SimServer::silentIntervalMs(int baudRate, QSerialPort::Parity parity,
                                   QSerialPort::StopBits stopBits)
{
    if (baudRate > 19200)
        return 1.75;
    return 3.5 * wireTimeMs(1, baudRate, parity, stopBits);
}

// Reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF; the low byte of the result is
// sent first.
quint16 SimServer::crc16(const QByteArray& data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// When nothing listens to exchanged(), this is respond() alone. Otherwise the log entry, if
// respond() appended one, supplies the decoded fields. endedMs is the reply delay plus any late
// delay, an estimate rather than a measurement.
QByteArray SimServer::process(int unit, const QByteArray& pdu, bool tcp, bool* answer)
{
    static const QMetaMethod tracedSignal = QMetaMethod::fromSignal(&SimServer::exchanged);
    if (!isSignalConnected(tracedSignal))
        return respond(unit, pdu, tcp, answer);
    const qint64 receivedMs = QDateTime::currentMSecsSinceEpoch();
    const int logged = m_log.size();
    const QByteArray reply = respond(unit, pdu, tcp, answer);
    ExchangeRecord record = recordOf(unit, pdu, m_log.size() > logged ? &m_log.last() : nullptr,
                                     *answer ? reply : QByteArray(), tcp);
    record.sentMs = receivedMs;
    record.endedMs = receivedMs + (*answer ? m_replyDelay + lateMs(pdu) : 0);
    emit exchanged(record);
    return reply;
}

// Decoded values come from the log entry when it has an address; otherwise from the raw frame. An
// RTU link reads, for example, "RTU <device> 9600 8E1"; one and a half stop bits show as 1.
ExchangeRecord SimServer::recordOf(int unit, const QByteArray& pdu, const LogEntry* entry,
                                   const QByteArray& reply, bool tcp) const
{
    ExchangeRecord r;
    if (tcp) {
        r.link = QStringLiteral("TCP %1:%2").arg(tcpAddress().toString()).arg(tcpPort());
    } else {
        const char parity = m_parity == QSerialPort::EvenParity  ? 'E'
                            : m_parity == QSerialPort::OddParity ? 'O'
                                                                 : 'N';
        r.link = QStringLiteral("RTU %1 %2 8%3%4")
                     .arg(m_rtuDevice)
                     .arg(m_baudRate)
                     .arg(QLatin1Char(parity))
                     .arg(m_stopBits == QSerialPort::TwoStop ? 2 : 1);
    }
    r.unit = unit;
    r.function = pdu.isEmpty() ? 0 : quint8(pdu.at(0));
    if (entry && entry->address >= 0) {
        r.start = entry->address;
        r.count = entry->count;
        r.sent = entry->values;
    } else if (pdu.size() >= 5) {
        // Not acted on: what the frame asked for, as far as it says.
        r.start = be16(pdu, 1);
        // Functions 5 and 6 carry a value, not a count, in the second word.
        r.count = r.function == 5 || r.function == 6 ? 1 : be16(pdu, 3);
    }
    r.replyPdu = reply;
    // No reply counts as a time-out, a set high bit as an exception, and a read reply is decoded
    // into received values.
    if (reply.isEmpty()) {
        r.outcome = ExchangeRecord::TimeOut;
    } else if (quint8(reply.at(0)) & 0x80) {
        r.outcome = ExchangeRecord::Exception;
        r.exceptionCode = reply.size() > 1 ? quint8(reply.at(1)) : 0;
    } else if (reply.size() >= 2 && r.function >= 1 && r.function <= 4) {
        const QByteArray data = reply.mid(2);
        if (r.function <= 2) {
            // Bits are packed from the low bit up; with count 10, bits 0..7 come from the first
            // byte and 8..9 from the second.
            for (int i = 0; i < r.count && i / 8 < data.size(); ++i)
                r.received.append((quint8(data.at(i / 8)) >> (i % 8)) & 1);
        } else {
            for (int i = 0; i + 1 < data.size(); i += 2)
                r.received.append(quint16(be16(data, i)));
        }
    }
    return r;
}

// Gates run in order: silence, unknown unit on RTU, answer countdown, down time, reboot fault;
// only then is the PDU decoded. The returned PDU has no address or CRC, and *answer is set only
// when a reply should go out.
QByteArray SimServer::respond(int unit, const QByteArray& pdu, bool tcp, bool* answer)
{
    *answer = false;
    if (pdu.isEmpty() || m_silent.contains(unit))
        return {};
    SimModule* target = module(unit);
    if (!target && !tcp)
        return {}; // on a shared line another device may own that address
    const auto left = m_answersLeft.find(unit);
    // Post-decrement: a countdown of 0 silences the unit at this request, and 2 lets two more
    // through.
    if (left != m_answersLeft.end() && left.value()-- <= 0) {
        m_answersLeft.erase(left);
        m_silent.insert(unit);
        return {};
    }
    const auto down = m_downUntilNs.find(unit);
    if (down != m_downUntilNs.end()) {
        if (m_clock.nsecsElapsed() < down.value())
            return {}; // still starting up
        // The down time is over, so the request goes on as normal.
        m_downUntilNs.erase(down);
    }
    if (restartsNow(&m_reboots, unit, target))
        return {};

    const int fc = quint8(pdu.at(0));
    // Address and count stay at these until decoding; recordOf() falls back to the raw frame while
    // the address is negative.
    LogEntry entry{unit, fc, -1, 0, {}, 0};
    QByteArray reply;
    // Replaces whatever reply was built with the exception PDU and records the code in the log
    // entry.
    const auto fail = [&](int code) {
        entry.exception = code;
        reply.clear();
        reply.append(char(fc | 0x80));
        reply.append(char(code));
    };

    SimModule::Table table = SimModule::HoldingRegisters;
    bool isRead = false;
    if (!target) {
        fail(GatewayTargetFailed);
    } else {
        switch (fc) {
        case 1:
        case 2:
        case 3:
        case 4: {
            // Function 3 reads holding registers and 4 reads input registers, hence this order.
            static const SimModule::Table tables[] = {SimModule::Coils, SimModule::DiscreteInputs,
                                                      SimModule::HoldingRegisters,
                                                      SimModule::InputRegisters};
            table = tables[fc - 1];
            isRead = true;
            if (pdu.size() != 5) {
                fail(SimModule::IllegalDataValue);
                break;
            }
            entry.address = be16(pdu, 1);
            entry.count = be16(pdu, 3);
            // At most 2000 bits or 125 words per read.
            if (entry.count < 1 || entry.count > (fc <= 2 ? 2000 : 125))
                fail(SimModule::IllegalDataValue);
            break;
        }
        case 5:
        case 6: {
            table = fc == 5 ? SimModule::Coils : SimModule::HoldingRegisters;
            if (pdu.size() != 5) {
                fail(SimModule::IllegalDataValue);
                break;
            }
            entry.address = be16(pdu, 1);
            entry.count = 1;
            const int v = be16(pdu, 3);
            // A coil write takes only 0xFF00 or 0x0000, stored as 1 or 0.
            if (fc == 5 && v != 0xFF00 && v != 0)
                fail(SimModule::IllegalDataValue);
            else
                entry.values = {quint16(fc == 5 ? (v ? 1 : 0) : v)};
            break;
        }
        case 15:
        case 16: {
            table = fc == 15 ? SimModule::Coils : SimModule::HoldingRegisters;
            if (pdu.size() < 6) {
                fail(SimModule::IllegalDataValue);
                break;
            }
            entry.address = be16(pdu, 1);
            entry.count = be16(pdu, 3);
            const int bytes = quint8(pdu.at(5));
            // For example, 10 coils need 2 bytes and 3 registers need 6; the PDU must then be
            // exactly 6 + bytes long.
            const bool valid =
                fc == 15 ? entry.count >= 1 && entry.count <= 1968 && bytes == (entry.count + 7) / 8
                         : entry.count >= 1 && entry.count <= 123 && bytes == 2 * entry.count;
            if (!valid || pdu.size() != 6 + bytes) {
                fail(SimModule::IllegalDataValue);
                break;
            }
            for (int i = 0; i < entry.count; ++i) {
                if (fc == 15)
                    entry.values.append((quint8(pdu.at(6 + i / 8)) >> (i % 8)) & 1);
                else
                    entry.values.append(quint16(be16(pdu, 6 + 2 * i)));
            }
            break;
        }
        default:
            fail(SimModule::IllegalFunction);
        }
    }

    // Injected exceptions are checked over the whole range before the module is touched; a read of
    // 10 words from 1995 hits one set at 2000.
    if (!entry.exception) {
        for (int a = entry.address; a < entry.address + entry.count; ++a) {
            if (m_exceptions.contains(a)) {
                fail(m_exceptions.value(a));
                break;
            }
        }
    }

    if (!entry.exception && isRead) {
        QVector<quint16> values;
        const int ex = target->read(table, entry.address, entry.count, &values);
        if (ex) {
            fail(ex);
        } else {
            // Applied after a successful read, so the byte count matches the shortened data.
            if ((fc == 3 || fc == 4) && entry.address == m_shortStart)
                values.resize(qMin(values.size(), m_shortWords));
            reply.append(char(fc));
            if (fc <= 2) {
                QByteArray bits((values.size() + 7) / 8, 0);
                for (int i = 0; i < values.size(); ++i) {
                    if (values.at(i))
                        bits[i / 8] = char(bits.at(i / 8) | (1 << (i % 8)));
                }
                reply.append(char(bits.size()));
                reply += bits;
            } else {
                reply.append(char(2 * values.size()));
                for (quint16 v : qAsConst(values))
                    appendBe16(reply, v);
            }
        }
    } else if (!entry.exception) {
        // The module still sees a write, so a pending key is consumed, but no value changes.
        QVector<quint16> kept = entry.values;
        if (hits(pdu, m_forgetStart)) {
            // Through the handshake as any write, but with the values the module already holds.
            for (int i = 0; i < kept.size(); ++i)
                kept[i] = target->value(table, entry.address + i);
        }
        const int ex = target->write(table, entry.address, kept);
        if (ex)
            fail(ex);
        else
            reply = fc == 5 || fc == 6 ? pdu : pdu.left(5);
        if (!ex && (fc == 5 || fc == 6) && entry.address == m_shortStart)
            reply.chop(2);
    }

    // Exceptions are logged too. A power-cycle fault may still swallow the reply after the module
    // has already acted.
    m_log.append(entry);
    if (restartsNow(&m_powerCycles, unit, target))
        return {};
    *answer = true;
    // Emitted only for answered requests; handlers may close the server, which is why callers look
    // their state up again.
    emit requestServed();
    return reply;
}

// Each connection keeps its own buffer and state; a disconnect removes it and deletes the socket
// later.
void SimServer::onNewConnection()
{
    while (m_tcpServer->hasPendingConnections()) {
        QTcpSocket* socket = m_tcpServer->nextPendingConnection();
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onTcpReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void SimServer::onTcpReadyRead(QTcpSocket* socket)
{
    if (!m_connections.contains(socket))
        return;
    m_connections[socket].buffer += socket->readAll();
    for (;;) {
        // Handlers of requestServed() may close the server: look the connection up each time.
        const auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        Connection& c = it.value();
        if (c.closing || c.stalled) {
            c.buffer.clear();
            return;
        }
        // Too short to hold an MBAP header.
        if (c.buffer.size() < 7)
            return;
        const int length = be16(c.buffer, 4);
        // The length counts the unit id plus the PDU.
        if (length < 2 || length > 254) {
            // No way to find the next frame boundary on a stream: give the connection up.
            m_connections.erase(it);
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (c.buffer.size() < 6 + length)
            return;
        const QByteArray frame = c.buffer.left(6 + length);
        c.buffer.remove(0, 6 + length);
        // The frame is consumed and dropped without reply.
        if (be16(frame, 2) != 0)
            continue; // not Modbus

        const int unit = quint8(frame.at(6));
        const QByteArray pdu = frame.mid(7);
        bool answer = false;
        const QByteArray reply = process(unit, pdu, true, &answer);
        // The connection may be gone after process(), so it is looked up again.
        const auto again = m_connections.find(socket);
        if (!answer || again == m_connections.end())
            continue;
        QByteArray adu = frame.left(4);
        appendBe16(adu, reply.size() + 1);
        // A wrong address stays within 1..247: 5 gives 6, and 247 gives 1.
        adu.append(char(hits(pdu, m_wrongAddressStart) ? unit % 247 + 1 : unit));
        adu += reply;
        // Only the header goes out and the connection stalls, so any later input on it is thrown
        // away unanswered.
        if (pdu.size() >= 3 && be16(pdu, 1) == m_truncatedStart) {
            adu.truncate(MbapHeaderSize);
            again->stalled = true;
        }
        // Counts answered requests per connection; closing is set at once so frames already
        // buffered are discarded.
        const bool drop = m_dropAfter > 0 && ++again->served >= m_dropAfter;
        if (drop)
            again->closing = true;
        // The socket may be deleted before a delayed send runs.
        QPointer<QTcpSocket> guard(socket);
        sendLater(
            [guard, adu, drop] {
                if (!guard)
                    return;
                guard->write(adu);
                if (drop)
                    guard->disconnectFromHost();
            },
            lateMs(pdu));
    }
}

void SimServer::onSerialReadyRead()
{
    // The first byte of a new burst marks where wire timing starts.
    if (m_rtuBuffer.isEmpty())
        m_rtuBufferStartNs = m_clock.nsecsElapsed();
    m_rtuBuffer += m_serial->readAll();
    parseRtu(false);
    if (m_rtuBuffer.isEmpty())
        m_rtuSilence.stop();
    else
        m_rtuSilence.start();
}

// Finds frames in the serial buffer and slides one byte at a time after anything that cannot start
// a valid frame. With flush set (the line went quiet) an incomplete start is dropped instead of
// waited for.
void SimServer::parseRtu(bool flush)
{
    QByteArray& buf = m_rtuBuffer;
    // Whatever is left after a frame or a dropped byte has arrived by now at the latest.
    for (; !buf.isEmpty(); m_rtuBufferStartNs = m_clock.nsecsElapsed()) {
        const int unit = quint8(buf.at(0));
        const int fc = buf.size() > 1 ? quint8(buf.at(1)) : -1;
        // Not a request start: an address above 247, function 0 or an exception reply. A lone byte
        // (fc -1) waits for more.
        if (unit > 247 || fc == 0 || fc >= 0x80) {
            buf.remove(0, 1); // cannot start a request
            continue;
        }
        int length = 0; // 0: not known yet
        if (fc >= 1 && fc <= 6) {
            // Address, function, two words and CRC.
            length = 8;
        } else if (fc == 15 || fc == 16) {
            // Seven header bytes, the data and the CRC; for example, 2 registers with 4 data bytes
            // give 13.
            if (buf.size() >= 7)
                length = 9 + quint8(buf.at(6));
        } else if (fc > 0) {
            // Unknown function: its length is where a CRC first matches.
            for (int l = 4; l <= qMin(buf.size(), MaxRtuFrame); ++l) {
                if (crcMatches(buf, l)) {
                    length = l;
                    break;
                }
            }
            if (!length && buf.size() >= MaxRtuFrame) {
                buf.remove(0, 1);
                continue;
            }
        }
        // A byte count above 247 gives a length no frame may have.
        if (length > MaxRtuFrame) {
            buf.remove(0, 1);
            continue;
        }
        // The length is unknown or the bytes have not all arrived: wait, or on flush drop one byte
        // and try again.
        if (!length || buf.size() < length) {
            if (!flush)
                return; // wait for the rest
            buf.remove(0, 1);
            continue;
        }
        if (!crcMatches(buf, length)) {
            buf.remove(0, 1); // damaged or out of step: slide to the next possible start
            continue;
        }
        const QByteArray frame = buf.left(length);
        // A real line delivers frames one after the other, each no faster than its wire time.
        if (m_lineTiming)
            m_rtuRequestEndNs =
                qMax(qMax(m_rtuBufferStartNs, m_rtuRequestEndNs) + lineNs(wireTimeMs(length)),
                     m_clock.nsecsElapsed());
        buf.remove(0, length);

        // Strips the address byte and the two CRC bytes.
        const QByteArray pdu = frame.mid(1, length - 3);
        bool answer = false;
        const QByteArray reply = process(unit, pdu, false, &answer);
        if (!answer || !m_serial)
            continue;
        QByteArray adu(1, char(hits(pdu, m_wrongAddressStart) ? unit % 247 + 1 : unit));
        adu += reply;
        // The XOR spoils both CRC bytes.
        quint16 crc = crc16(adu);
        if (hits(pdu, m_badCrcStart))
            crc ^= 0x5A5A;
        adu.append(char(crc & 0xFF));
        adu.append(char(crc >> 8));
        // Address, function and one byte: no reply is complete at that length.
        if (pdu.size() >= 3 && be16(pdu, 1) == m_truncatedStart)
            adu.truncate(TruncatedRtuBytes);
        sendRtu(adu, lateMs(pdu));
    }
}

// Rounds up to whole nanoseconds.
qint64 SimServer::lineNs(double ms)
{
    return qint64(std::ceil(ms * 1e6));
}

double SimServer::wireTimeMs(int bytes) const
{
    return wireTimeMs(bytes, m_baudRate, m_parity, m_stopBits);
}

// Untimed replies use sendLater. Timed ones are queued with the time their last byte leaves the
// line and are written when that time comes.
void SimServer::sendRtu(const QByteArray& adu, int extraMs)
{
    if (!m_lineTiming) {
        QPointer<QSerialPort> port(m_serial);
        sendLater(
            [port, adu] {
                if (port && port->isOpen())
                    port->write(adu);
            },
            extraMs);
        return;
    }
    // The reply delay stands for the device thinking after t3.5. A reply starts only once the
    // one before it is off the line, so replies keep their order.
    const qint64 startNs =
        qMax(m_rtuRequestEndNs + lineNs(silentIntervalMs(m_baudRate, m_parity, m_stopBits)) +
                 qint64(m_replyDelay + extraMs) * 1000000,
             m_rtuReplyEndNs);
    // For example, at 9600 8N1 with no delays, a 5-byte reply after a request ending at T starts
    // at T + 3.65 ms and is due at T + 8.85 ms.
    m_rtuReplyEndNs = startNs + lineNs(wireTimeMs(adu.size()));
    m_timedReplies.append({m_rtuReplyEndNs, adu});
    // With the timer idle, sends anything already due and arms the timer for the rest.
    if (!m_lineTimer.isActive())
        flushTimedReplies();
}

void SimServer::flushTimedReplies()
{
    const qint64 now = m_clock.nsecsElapsed();
    int sent = 0;
    // Replies are queued in due order, so the loop stops at the first one not yet due.
    while (sent < m_timedReplies.size() && m_timedReplies.at(sent).dueNs <= now) {
        if (m_serial && m_serial->isOpen())
            m_serial->write(m_timedReplies.at(sent).adu);
        ++sent;
    }
    m_timedReplies.remove(0, sent);
    if (m_timedReplies.isEmpty())
        return;
    // Timers count whole milliseconds: sleep those, then spin the event loop for the rest.
    const qint64 waitNs = m_timedReplies.constFirst().dueNs - now;
    // Integer division rounds down, so for 2.7 ms left the timer waits 2 ms and then fires with 0
    // ms until the reply is due.
    m_lineTimer.start(int(waitNs / 1000000));
}

// The global reply delay plus the per-request extra delay; with no delay the reply is written at
// once, inside the read handler.
void SimServer::sendLater(const std::function<void()>& send, int extraMs)
{
    const int delay = m_replyDelay + extraMs;
    if (delay > 0)
        QTimer::singleShot(delay, this, send);
    else
        send();
}
