/*
 * Turns reads, writes and commands for a module's parameter blocks into lists of single Modbus
 * requests, sends them through a RequestQueue, and follows the queue's replied, notSent, stalled
 * and drained signals until the run ends. A table of blocks maps each read or write code to a
 * register type, a start address, a size derived from the channel counts, and the ModuleTables
 * getter and setter. readAll, writeAll, writeChanged and runCommand fill m_requests and call
 * run(). Each reported request advances m_done. A drain leads to finish(), and any error leads to
 * fail(). During a write, fail() may first read the EEPROM write flag and switch it off before
 * report(). Alongside m_tables, the class keeps m_unknown (registers whose stored value is
 * unknown) and m_unsaved (registers written after a restart). Every emit is guarded with a
 * QPointer, because a handler may delete the Sequencer or start another run.
 */
#include "exchange/sequencer.h"

#include "exchange/exchangeerror.h"
#include "exchange/exchangelog.h"
#include "exchange/replyerror.h"

#include <QModbusClient>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QSerialPort>

#include <algorithm>
#include <cmath>

namespace {

using Words = QVector<quint16>;

// One parameter block: reads and writes share register type and start address; the count comes
// from the channel counts of the module block.
struct Block
{
    // blockOf finds a block by either of these codes, so each code must appear in at most one
    // entry.
    TypeResponse read;
    TypeResponse write;
    QModbusDataUnit::RegisterType registerType;
    int start;
    // Evaluated against the current tables on every use, so the block size follows the module's
    // channel counts; a count below 1 means the module has no such channel.
    int (*count)(const ModuleTables&);
    // The getter and setter for the block's words. storeRead, storeWritten, registerValue and
    // withRegister reach the block's data only through these.
    Words (ModuleTables::*words)() const;
    void (ModuleTables::*setWords)(const Words&);
};

const QModbusDataUnit::RegisterType holding = QModbusDataUnit::HoldingRegisters;

// Sizes come from channel counts. For example, 20 digital inputs give (20 + 15) / 16 = 2
// antibounce words at 300, and 3 analog inputs give 12 limit words at 800. The DO block values
// (coils) and the AO limits (holding) both start at 1000; only registerType tells them apart.
// registerList and allRegisters walk blocks in this order.
const Block blocks[] = {
    {rT2000, wT2000, holding, Sequencer::ModuleBlockStart,
     [](const ModuleTables&) { return int(ModuleTables::ModuleBlockSize); },
     &ModuleTables::moduleTable, &ModuleTables::setModuleTable},
    {rT300, wT300, holding, 300, [](const ModuleTables& t) { return (t.countDI() + 15) / 16; },
     &ModuleTables::antibounceDITable, &ModuleTables::setAntibounceDITable},
    {rT400, wT400, holding, 400, [](const ModuleTables& t) { return t.countAI() * 2; },
     &ModuleTables::flagsAITable, &ModuleTables::setFlagsAITable},
    {rT800, wT800, holding, 800, [](const ModuleTables& t) { return t.countAI() * 4; },
     &ModuleTables::limitsAITable, &ModuleTables::setLimitsAITable},
    {rT1200AI, wT1200, holding, 1200, [](const ModuleTables& t) { return t.countAI(); },
     &ModuleTables::typesValueAITable, &ModuleTables::setTypesValueAITable},
    {rT600AO, wT600, holding, 600, [](const ModuleTables& t) { return t.countAO() * 2; },
     &ModuleTables::flagsAOTable, &ModuleTables::setFlagsAOTable},
    {rT1000AO, wT1000AO, holding, 1000, [](const ModuleTables& t) { return t.countAO() * 4; },
     &ModuleTables::limitsAOTable, &ModuleTables::setLimitsAOTable},
    {rT1000DO, wT1000DO, QModbusDataUnit::Coils, 1000,
     [](const ModuleTables& t) { return t.countDO(); }, &ModuleTables::blockValuesDOTable,
     &ModuleTables::setBlockValuesDOTable},
    {rT1300, wT1300, holding, 1300, [](const ModuleTables& t) { return t.countDO(); },
     &ModuleTables::pwmDOTable, &ModuleTables::setPwmDOTable},
    {rT1400, wT1400, holding, 1400, [](const ModuleTables& t) { return t.countAO(); },
     &ModuleTables::typesValueAOTable, &ModuleTables::setTypesValueAOTable},
    {rT1600, wT1600, holding, 1600, [](const ModuleTables& t) { return t.countAO() * 2; },
     &ModuleTables::blockValuesAOTable, &ModuleTables::setBlockValuesAOTable},
};

// Linear search matching either code. Codes outside the table, such as EepromWriteFlag,
// EnableWriteEeprom or the commands, give nullptr. Callers rely on that to tell block requests
// from the rest.
const Block* blockOf(int type)
{
    for (const Block& b : blocks) {
        if (b.read == type || b.write == type)
            return &b;
    }
    return nullptr;
}

// What a write of the block sends: of the module block only the writable words 4..15.
Words writable(const ModuleTables& t, const Block& block)
{
    const Words words = (t.*block.words)();
    if (block.read != rT2000)
        return words;
    // Every other block is written whole. For the module block, the slice begins at the offset
    // ModuleWriteStart - ModuleBlockStart, and mid() clips at the end, so a short table yields
    // fewer words.
    return words.mid(Sequencer::ModuleWriteStart - Sequencer::ModuleBlockStart,
                     Sequencer::ModuleWriteWords);
}

// What one answer over TCP adds to the pauses, as measured on loopback.
constexpr double tcpTurnaroundMs = 0.3;

// Any stored value other than 1 counts as off. appendWrite maps both the target and the baseline
// this way, so comparing them stays like for like.
quint16 coilWord(quint16 value)
{
    return value == 1 ? 0xFF00 : 0;
}

} // namespace

// The software version is taken once from the module block here; writePause and writeRequests
// branch on it for the Sequencer's whole life.
Sequencer::Sequencer(QModbusClient* client, int connectionFlags, int serverAddress,
                     const ModuleTables& tables, QObject* parent)
    : QObject(parent), m_connectionFlags(connectionFlags), m_serverAddress(serverAddress),
      m_softwareVersion(tables.moduleTable().value(ModuleTables::WordVersion)), m_tables(tables)
{
    // Both types are registered so they can travel through queued signal connections.
    qRegisterMetaType<Sequencer::Operation>("Sequencer::Operation");
    qRegisterMetaType<ModuleTables>("ModuleTables");
    m_queue.setClient(client);
    connect(&m_queue, &RequestQueue::replied, this, &Sequencer::onReplied);
    connect(&m_queue, &RequestQueue::notSent, this, &Sequencer::onNotSent);
    connect(&m_queue, &RequestQueue::stalled, this, &Sequencer::onStalled);
    connect(&m_queue, &RequestQueue::drained, this, &Sequencer::onDrained);
    // Only over TCP does the queue send a one-word read of the module block start while idle. Its
    // answers are not reported; its send failures become read-error messages.
    if (connectionFlags & TcpLink) {
        Request keepAlive;
        keepAlive.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, ModuleBlockStart, 1);
        keepAlive.type = rT2000;
        keepAlive.serverAddress = m_serverAddress;
        m_queue.setKeepAlive(keepAlive, KeepAliveMs);
        connect(&m_queue, &RequestQueue::keepAliveFailed, this, [this](const QString& error) {
            emit message(QStringLiteral("Read error: ") + error);
        });
    }
}

Sequencer::~Sequencer()
{
    // Replies still on their way finish unseen.
    m_queue.stop();
}

// ExtraDelay wins over everything. For example, software version 22 over serial without ExtraDelay
// gets no pause, and the same module over TCP gets TcpWritePauseMs. Version 21 or lower always
// gets SlowWritePauseMs.
int Sequencer::writePause() const
{
    if (m_connectionFlags & ExtraDelay)
        return SlowWritePauseMs;
    if (m_softwareVersion > 21)
        return (m_connectionFlags & TcpLink) ? TcpWritePauseMs : 0;
    return SlowWritePauseMs;
}

// Only appends to m_requests; run() sends the list later. A write code, a code outside the table,
// or a block with no channels adds nothing.
void Sequencer::read(TypeResponse type)
{
    const Block* block = blockOf(type);
    if (!block || block->read != type)
        return;
    const int count = block->count(m_tables);
    if (count < 1)
        return;
    Request request;
    request.unit = QModbusDataUnit(block->registerType, block->start, quint16(count));
    request.type = type;
    request.serverAddress = m_serverAddress;
    request.pauseMs = ReadPauseMs;
    m_requests.append(request);
}

void Sequencer::write(TypeResponse type)
{
    // A block on its own is a full write of it: only whole writes know which values were edited.
    appendWrite(&m_requests, type, m_target, m_baseline, false, &m_parametersChanged);
}

// Each word sent becomes two requests with the same pause. First comes a key write to
// CommandRegister (KeyModuleBlock for the module block, KeyParameters otherwise), then the value
// write. Three edited words therefore give six requests. With editedOnly, words that are known and
// equal to the baseline are skipped.
void Sequencer::appendWrite(QList<Request>* out, TypeResponse type, const ModuleTables& target,
                            const ModuleTables& baselineTables, bool editedOnly,
                            bool* parametersChanged) const
{
    const Block* block = blockOf(type);
    if (!block || block->write != type)
        return;
    Words values = writable(target, *block);
    Words baseline = writable(baselineTables, *block);
    // For coils, both lists hold 0xFF00 or 0 from here on, so the sent word differs from the value
    // kept in the tables.
    const bool coils = block->registerType == QModbusDataUnit::Coils;
    if (coils) {
        for (quint16& v : values)
            v = coilWord(v);
        for (quint16& v : baseline)
            v = coilWord(v);
    }
    // Value i goes to address start + i. The module block's writable slice begins at
    // ModuleWriteStart, not at the block start.
    const int start = type == wT2000 ? int(ModuleWriteStart) : block->start;

    // A word is known only if the baseline has it, it equals the target and its register is not in
    // m_unknown. Words beyond a shorter baseline therefore count as edited and get written.
    const auto known = [this, type, start, &values, &baseline](int i) {
        return i < baseline.size() && values.at(i) == baseline.at(i) &&
               !m_unknown.contains(registerKey(type, start + i));
    };
    // WordAddress and WordPort are positions in the full module block; subtracting the slice
    // offset gives their positions in values. The flag is only ever set to true here, so callers
    // must reset it before calling.
    if (type == wT2000 && baseline.size() > 2) {
        // A new address or port setting takes the module out of reach of this link.
        const int address = ModuleTables::WordAddress - (ModuleWriteStart - ModuleBlockStart);
        const int port = ModuleTables::WordPort - (ModuleWriteStart - ModuleBlockStart);
        if (!known(address) || !known(port))
            *parametersChanged = true;
    }

    // The pause is computed once for the whole block, since it depends only on the connection
    // flags and the software version.
    const int pause = writePause();
    for (int i = 0; i < values.size(); ++i) {
        if (editedOnly && known(i))
            continue;
        // The key write always comes right before its value write; partialWriteText relies on this
        // pairing.
        out->append(singleWrite(QModbusDataUnit::HoldingRegisters, CommandRegister,
                                type == wT2000 ? KeyModuleBlock : KeyParameters, EnableWriteEeprom,
                                pause));
        out->append(singleWrite(block->registerType, start + i, values.at(i), type, pause));
    }
}

// Refused without a client or while a run is busy. m_readModuleBlock is set after a reset and
// cleared when a read finishes.
bool Sequencer::readAll(bool withModuleBlock)
{
    if (!client() || isBusy())
        return false;
    m_requests.clear();
    if (m_readModuleBlock || withModuleBlock) {
        // After a reset the module block's settings are the factory ones.
        read(rT2000);
    }
    // Walks the read codes by enum value; read() drops any value in this range that is not a
    // block's read code.
    for (int t = rT300; t <= rT1600; ++t)
        read(TypeResponse(t));
    if (m_requests.isEmpty()) {
        // A module without boards has no parameter blocks: the read is complete as it is.
        emit started(Reading, 0);
        emit readFinished(m_tables);
        emit ended(Reading, true);
        return true;
    }
    return run(Reading);
}

bool Sequencer::writeAll(const ModuleTables& packed)
{
    return startWrite(packed, false);
}

bool Sequencer::writeChanged(const ModuleTables& packed)
{
    return startWrite(packed, true);
}

// Write codes from wT300 to wT2000 are walked by enum value, so the module block's words come
// last. changed collects the address and port check across all blocks.
QList<Request> Sequencer::writeRequests(const ModuleTables& packed, bool editedOnly,
                                        bool* parametersChanged) const
{
    QList<Request> requests;
    bool changed = false;
    for (int t = wT300; t <= wT2000; ++t)
        appendWrite(&requests, TypeResponse(t), packed, m_tables, editedOnly, &changed);
    if (parametersChanged)
        *parametersChanged = changed;
    // An empty list stays empty, so a write with no differences sends nothing, not even the flag
    // requests.
    if (requests.isEmpty() || m_softwareVersion <= 21)
        return requests;
    // For software versions above 21, the list is wrapped. It first sets the EEPROM flag to 1 with
    // no pause, then after the writes reads the flag back and sets it to 0. Three edited words
    // give 1 + 6 + 2 = 9 requests.
    requests.prepend(
        singleWrite(QModbusDataUnit::HoldingRegisters, EepromFlagRegister, 1, EepromWriteFlag, 0));
    requests.append(flagRead(writePause()));
    requests.append(singleWrite(QModbusDataUnit::HoldingRegisters, EepromFlagRegister, 0,
                                EepromWriteFlag, writePause()));
    return requests;
}

// Builds the same requests as a write would, without touching any state. writes keeps only block
// value writes, because key writes and flag requests have no block.
Sequencer::WritePlan Sequencer::planWrite(const ModuleTables& packed, bool editedOnly) const
{
    WritePlan plan;
    plan.requests = writeRequests(packed, editedOnly, nullptr);
    // Over a serial RTU link, each request's time is computed from the port settings; any other
    // client adds the fixed TCP turnaround.
    const auto* rtu = qobject_cast<const QModbusRtuSerialMaster*>(client());
    double ms = 0;
    for (const Request& r : qAsConst(plan.requests)) {
        if (blockOf(r.type))
            plan.writes.append(r);
        ms += r.pauseMs + (rtu ? lineTimeMs(rtu, r) : tcpTurnaroundMs);
    }
    plan.estimateMs = int(std::lround(ms));
    return plan;
}

double Sequencer::lineTimeMs(const QModbusRtuSerialMaster* rtu, const Request& request)
{
    // A baud rate of 0 or one that is not set becomes 1, so the division below never divides by
    // zero.
    const int baud =
        qMax(1, rtu->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt());
    const int parity = rtu->connectionParameter(QModbusDevice::SerialParityParameter).toInt();
    const int stop = rtu->connectionParameter(QModbusDevice::SerialStopBitsParameter).toInt();
    // Start bit, eight data bits, parity, stop bits (3 stands for one and a half).
    const double bits = 9 + (parity == QSerialPort::NoParity ? 0 : 1) +
                        (stop == 3   ? 1.5
                         : stop == 2 ? 2
                                     : 1);
    const double charMs = bits * 1000.0 / baud;
    const bool bitsType = request.unit.registerType() == QModbusDataUnit::Coils ||
                          request.unit.registerType() == QModbusDataUnit::DiscreteInputs;
    // Every request is counted as 8 bytes out. Bit-type reads answer one byte per 8 values, and
    // register reads answer 2 bytes per value.
    const int count = int(request.unit.valueCount());
    // A single write is echoed (8 bytes each way); a read answers with its data.
    const int reply = request.write ? 8 : 5 + (bitsType ? (count + 7) / 8 : 2 * count);
    // Above 19200 baud the silence is a fixed 1.75 ms; at or below it, 3.5 characters. It is
    // counted twice per request.
    const double silenceMs = baud > 19200 ? 1.75 : 3.5 * charMs;
    return (8 + reply) * charMs + 2 * silenceMs;
}

// Returns false when nothing differs, so no run starts and no signal is emitted.
bool Sequencer::startWrite(const ModuleTables& packed, bool editedOnly)
{
    if (!client() || isBusy())
        return false;
    // Snapshots for the run. m_baseline feeds the edited-only comparison, and storeWritten copies
    // words from m_target as each write is acknowledged.
    m_baseline = m_tables;
    m_target = packed;
    m_requests = writeRequests(packed, editedOnly, &m_parametersChanged);
    if (m_requests.isEmpty())
        return false;
    // A handler of notice may delete the Sequencer or start another operation. The QPointer and
    // the isBusy check catch both cases before run().
    if (editedOnly && !m_unknown.isEmpty()) {
        const QPointer<Sequencer> self(this);
        emit notice(unknownNotice());
        if (!self || isBusy())
            return false;
    }
    return run(Writing);
}

Request Sequencer::flagRead(int pauseMs) const
{
    Request request;
    request.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, EepromFlagRegister, 1);
    request.type = EepromWriteFlag;
    request.serverAddress = m_serverAddress;
    request.pauseMs = pauseMs;
    return request;
}

// For example, a write code of value 5 and address 1300 give 0x00050514. Addresses above 0xFFFF
// wrap into the low 16 bits.
quint32 Sequencer::registerKey(TypeResponse writeType, int address)
{
    return (quint32(writeType) << 16) | quint32(address & 0xFFFF);
}

bool Sequencer::isKnown(TypeResponse writeType, int address) const
{
    return !m_unknown.contains(registerKey(writeType, address));
}

// Counts come from the current m_tables, so the set follows the channel counts at the time of the
// call. The module block contributes only its writable slice.
QSet<quint32> Sequencer::allRegisters() const
{
    QSet<quint32> keys;
    for (const Block& b : blocks) {
        const bool module = b.write == wT2000;
        const int start = module ? int(ModuleWriteStart) : b.start;
        const int count = module ? int(ModuleWriteWords) : b.count(m_tables);
        for (int i = 0; i < count; ++i)
            keys.insert(registerKey(b.write, start + i));
    }
    return keys;
}

// Keys whose high half matches no block's write code are left out. Addresses are listed per block
// in table order.
QString Sequencer::registerList(const QSet<quint32>& keys)
{
    QStringList parts;
    for (const Block& b : blocks) {
        QList<int> addresses;
        for (quint32 key : keys) {
            if (int(key >> 16) == b.write)
                addresses.append(int(key & 0xFFFF));
        }
        if (addresses.isEmpty())
            continue;
        std::sort(addresses.begin(), addresses.end());
        QStringList runs;
        // Collapses consecutive addresses: 300, 301, 302, 305 become "300–302, 305". Duplicates
        // cannot occur, since keys come from a set.
        for (int i = 0; i < addresses.size();) {
            int j = i;
            while (j + 1 < addresses.size() && addresses.at(j + 1) == addresses.at(j) + 1)
                ++j;
            runs << (i == j ? QString::number(addresses.at(i))
                            : QStringLiteral("%1–%2").arg(addresses.at(i)).arg(addresses.at(j)));
            i = j + 1;
        }
        parts << QStringLiteral("%1 %2 (%3)")
                     .arg(typeResponseName(b.write), runs.join(QStringLiteral(", ")),
                          typeResponseTitle(b.write));
    }
    return parts.join(QStringLiteral("; "));
}

// When every register is unknown, as after a reset, one sentence replaces the full list.
QString Sequencer::unknownNotice() const
{
    if (m_unknown.contains(allRegisters())) {
        return QStringLiteral("Что хранит модуль после сброса конфигурации, не известно (он не "
                              "считан): записываются все параметры, как в окне.");
    }
    return QStringLiteral("Что хранит модуль в этих регистрах, не известно: они записываются, как "
                          "в окне: %1.")
        .arg(registerList(m_unknown));
}

// Only block value writes mark a register unknown; key writes and flag writes leave the set as it
// is.
void Sequencer::forget(const Request& write)
{
    const Block* block = blockOf(write.type);
    if (block && block->write == write.type)
        m_unknown.insert(registerKey(write.type, write.unit.startAddress()));
}

bool Sequencer::resetConfig()
{
    return runCommand(CommandRegister, CommandResetConfig, ResetConfig, Resetting);
}

bool Sequencer::rebootModule()
{
    return runCommand(CommandRegister, CommandReboot, RebootModule, Rebooting);
}

bool Sequencer::enableEeprom(bool flag)
{
    return runCommand(EepromFlagRegister, flag ? 1 : 0, EepromWriteFlag, SettingEepromFlag);
}

// Replaces whatever m_requests held with one write that has no pause.
bool Sequencer::runCommand(int address, quint16 value, TypeResponse type, Operation operation)
{
    if (!client() || isBusy())
        return false;
    m_requests = {singleWrite(QModbusDataUnit::HoldingRegisters, address, value, type, 0)};
    return run(operation);
}

Request Sequencer::singleWrite(QModbusDataUnit::RegisterType registerType, int address,
                               quint16 value, TypeResponse type, int pauseMs) const
{
    Request request;
    request.unit = QModbusDataUnit(registerType, address, QVector<quint16>{value});
    request.type = type;
    request.serverAddress = m_serverAddress;
    request.write = true;
    request.pauseMs = pauseMs;
    return request;
}

// Ignored when idle or during cleanup. While a request of the queue awaits its reply, cancellation
// waits: onReplied calls cancelNow once that reply is handled.
void Sequencer::cancel(const QString& text)
{
    if (m_operation == None || m_cleaningUp)
        return;
    m_cancelText = text;
    if (!m_queue.hasReplyPending())
        cancelNow();
}

// If every request was already answered, the run ends as a success. Otherwise the request at
// m_done, the first one not sent, is named in fail().
void Sequencer::cancelNow()
{
    const QString text = m_cancelText;
    m_cancelText.clear();
    if (m_done >= m_requests.size()) {
        finish(true); // everything was answered already
        return;
    }
    fail(m_requests.at(m_done), text, false, false, m_done); // not sent yet
}

// index is measured from block->start, so a module block write (addressed from ModuleWriteStart)
// lands on the right word of the full table. The result is -1 when the request is not a block
// write or its address lies outside the words the tables hold.
int Sequencer::registerValue(const ModuleTables& tables, const Request& write)
{
    const Block* block = blockOf(write.type);
    if (!block || block->write != write.type)
        return -1;
    const Words words = (tables.*block->words)();
    const int index = write.unit.startAddress() - block->start;
    if (index < 0 || index >= words.size())
        return -1;
    return words.at(index);
}

// Returns a copy with that one word replaced. The input is returned unchanged in the same cases in
// which registerValue gives -1.
ModuleTables Sequencer::withRegister(const ModuleTables& tables, const Request& write,
                                     quint16 word)
{
    const Block* block = blockOf(write.type);
    if (!block || block->write != write.type)
        return tables;
    Words words = (tables.*block->words)();
    const int index = write.unit.startAddress() - block->start;
    if (index < 0 || index >= words.size())
        return tables;
    words[index] = word;
    ModuleTables out = tables;
    (out.*block->setWords)(words);
    return out;
}

QString Sequencer::failureLine(const Request& request, const QString& text)
{
    return QStringLiteral("Модуль %1, блок %2, регистр %3: %4")
        .arg(request.serverAddress)
        .arg(typeResponseName(request.type))
        .arg(request.unit.startAddress())
        .arg(text);
}

// Stops the queue and clears the run without emitting any signal.
void Sequencer::abort()
{
    m_queue.stop();
    m_cancelText.clear();
    m_cleaningUp = false;
    m_requests.clear();
    m_operation = None;
    m_eepromFlagSet = false;
}

// Clearing m_acknowledged only for writes keeps partialWriteText's count tied to the current write
// run.
bool Sequencer::run(Operation operation)
{
    m_operation = operation;
    m_done = 0;
    m_cancelText.clear();
    if (operation == Writing)
        m_acknowledged.clear();
    m_eepromFlagSet = false;
    // Drops anything left from an earlier run before enqueuing the new list.
    m_queue.stop();
    for (const Request& r : qAsConst(m_requests))
        m_queue.enqueue(r);
    qCDebug(lcExchange) << "sequence" << operation << "of" << m_requests.size() << "requests to"
                        << m_serverAddress;
    // The first request goes out before anyone reacts to the start: the link need not wait
    // for a window to disable itself.
    const QPointer<Sequencer> self(this);
    // Each run gets a new number. If the queue's signals ended this run, or a handler started
    // another, while inside start(), started and progress are not emitted for this one.
    const int run = ++m_run;
    m_queue.start();
    if (!self || run != m_run || m_operation != operation)
        return true; // already over: it failed at once
    emit started(operation, m_requests.size());
    if (self && run == m_run)
        emit progress(m_done, m_requests.size());
    return true;
}

// Reports of the keep-alive read never arrive here. Requests with an owner belong to other users
// of the queue.
void Sequencer::onReplied(const Request& request, QModbusReply* reply)
{
    if (request.owner) // another user of the shared queue
        return;
    if (m_cleaningUp) {
        onCleanupReplied(request, reply);
        return;
    }
    // m_done counts reported requests, so progress can reach m_requests.size() before drained
    // arrives.
    ++m_done;
    emit progress(m_done, m_requests.size());

    if (reply->error() != QModbusDevice::NoError) {
        const QString text = replyErrorText(request, reply);
        // Only an exception says the module did not act; a reply Qt could not use says nothing.
        const bool refused =
            reply->error() == QModbusDevice::ProtocolError && replyExceptionCode(reply) != 0xFF;
        // warn is false only for an aborted reply. mayHaveActed stays true for every error except
        // an exception answer from the module.
        fail(request, text, reply->error() != QModbusDevice::ReplyAbortedError, !refused);
        return;
    }

    QString error;
    // A read of the EEPROM flag is stored like any read (it has no block, so only its count is
    // checked). A value other than 1 then means the flag was lost mid-write, which the messages
    // treat as a module restart.
    if (!request.write) {
        const QVector<quint16> values = reply->result().values();
        if (!storeRead(request, values, &error)) {
            fail(request, badReplyText(request, error), true, false);
            return;
        }
        if (request.type == EepromWriteFlag && values.value(0) != 1) {
            restartNoticed(request);
            return;
        }
    } else {
        // Qt does not compare the echo of a single write with what was sent.
        const QModbusDataUnit echo = reply->result();
        const quint16 sent = request.unit.value(0);
        const bool coil = request.unit.registerType() == QModbusDataUnit::Coils;
        const quint16 echoed = echo.value(0);
        // Coils are compared only as on or off, because the sent word is 0xFF00 while the echo may
        // carry another nonzero value.
        const bool same = echo.startAddress() == request.unit.startAddress() &&
                          (coil ? (echoed != 0) == (sent != 0) : echoed == sent);
        // An echo carrying no values is accepted. A mismatch counts as a write the module may have
        // acted on.
        if (echo.valueCount() > 0 && !same) {
            fail(request,
                 badReplyText(request, QStringLiteral("модуль подтвердил регистр %1 = %2 вместо "
                                                      "%3 = %4")
                                           .arg(echo.startAddress())
                                           .arg(echoed)
                                           .arg(request.unit.startAddress())
                                           .arg(sent)),
                 true, true);
            return;
        }
        // Only a confirmed write reaches the tables and m_acknowledged.
        storeWritten(request);
    }

    const QString line = QStringLiteral("TypeResponse:") + typeResponseName(request.type);
    qCDebug(lcExchange).noquote() << line;
    const QPointer<Sequencer> self(this);
    emit message(line);
    // A cancel requested while this reply was pending takes effect now, unless a message handler
    // deleted the Sequencer or ended the run.
    if (self && !m_cancelText.isEmpty() && m_operation != None)
        cancelNow();
}

// A request with no block, such as the flag read, is only checked for its count. For block reads,
// the whole block in m_tables is replaced.
bool Sequencer::storeRead(const Request& request, const QVector<quint16>& values, QString* error)
{
    const Block* block = blockOf(request.type);
    const int asked = request.unit.valueCount();
    QVector<quint16> got = values;
    // Coil replies come in whole bytes: 10 coils asked may come back as up to (10 + 7) / 8 × 8 =
    // 16 values and are cut to 10. Any other size mismatch fails.
    if (request.unit.registerType() == QModbusDataUnit::Coils && got.size() > asked &&
        got.size() <= (asked + 7) / 8 * 8) {
        got.resize(asked); // coil replies come in whole bytes
    }
    if (got.size() != asked) {
        *error = QStringLiteral("модуль вернул %1 значений вместо %2").arg(got.size()).arg(asked);
        return false;
    }
    if (!block)
        return true;
    (m_tables.*block->setWords)(got);
    const int first = request.unit.startAddress();
    // Registers just read become known again, except those in m_unsaved: reading shows the value
    // held now, not that it was saved to EEPROM.
    for (auto it = m_unknown.begin(); it != m_unknown.end();) {
        const int address = int(*it & 0xFFFF);
        if (int(*it >> 16) == block->write && address >= first && address < first + asked &&
            !m_unsaved.contains(*it))
            it = m_unknown.erase(it);
        else
            ++it;
    }
    return true;
}

// Writes of the flag only update m_eepromFlagSet, so cleanup knows whether this run switched it
// on.
void Sequencer::storeWritten(const Request& request)
{
    if (request.type == EepromWriteFlag) {
        m_eepromFlagSet = request.unit.value(0) == 1;
        return;
    }
    const Block* block = blockOf(request.type);
    if (!block || block->write != request.type)
        return;
    // The module holds the new word now: the tables follow, register by register.
    const int index = request.unit.startAddress() - block->start;
    Words words = (m_tables.*block->words)();
    const Words target = (m_target.*block->words)();
    if (index < 0 || index >= target.size())
        return;
    // A table shorter than the target is grown first; otherwise the word at index could not be
    // stored.
    if (words.size() < target.size())
        words.resize(target.size());
    // The target word is copied, not the sent one, because for coils the sent word is 0xFF00 while
    // the tables hold 1.
    words[index] = target.at(index);
    (m_tables.*block->setWords)(words);
    m_unknown.remove(registerKey(request.type, request.unit.startAddress()));
    m_unsaved.remove(registerKey(request.type, request.unit.startAddress()));
    m_acknowledged.append(request);
}

// Nothing reached the module, so mayHaveActed is false. A warning box is asked for only when this
// is not the first request of a write run.
void Sequencer::onNotSent(const Request& request, const QString& errorString)
{
    if (request.owner) // another user of the shared queue
        return;
    if (m_cleaningUp) {
        cleanupFailed(notSentText(QStringLiteral("Write error: "), request, errorString));
        return;
    }
    ++m_done;
    emit progress(m_done, m_requests.size());
    QString prefix = QStringLiteral("Write error: ");
    if (!request.write)
        prefix = QStringLiteral("Read error: ");
    else if (request.type == ResetConfig || request.type == RebootModule)
        prefix = QStringLiteral("Write accept error: ");
    // Only a write the module has started taking needs a box: the user must know it is partial.
    fail(request, notSentText(prefix, request, errorString), m_operation == Writing && m_done > 1,
         false);
}

// A stalled request may have reached the module, so it counts as possibly acted on, with a
// warning.
void Sequencer::onStalled(const Request& request)
{
    if (request.owner) // another user of the shared queue
        return;
    if (m_cleaningUp) {
        cleanupFailed(explained(QStringLiteral("Ошибка запроса %1: модуль не ответил")
                                    .arg(typeResponseName(request.type)),
                                request, QString()));
        return;
    }
    ++m_done;
    emit progress(m_done, m_requests.size());
    // The watchdog time is shown in seconds with three significant digits: 2500 ms shows as 2.5.
    const QString text =
        QStringLiteral("Ошибка запроса %1: модуль %2 не ответил на запрос к регистру %3 "
                       "за %4 с, обмен остановлен")
            .arg(typeResponseName(request.type))
            .arg(request.serverAddress)
            .arg(request.unit.startAddress())
            .arg(QString::number(m_queue.watchdogFor(client()) / 1000.0, 'g', 3));
    fail(request,
         explained(text, request,
                   QStringLiteral("Проверьте связь с модулем; отключитесь и подключитесь снова.")),
         true, true);
}

// The queue is stopped first, so nothing more of this run goes out. The failure's details are
// stored for report(), which may run only after cleanup.
void Sequencer::fail(const Request& request, const QString& text, bool warn, bool mayHaveActed,
                     int index)
{
    qCDebug(lcExchange).noquote() << text;
    m_queue.stop();
    m_cancelText.clear();
    m_failedRequest = request;
    m_failText = text;
    m_failWarn = warn;
    // By default this is the request just counted. cancelNow passes m_done to name the first
    // request not sent.
    m_failIndex = index < 0 ? m_done - 1 : index;
    m_notes.clear();
    m_restarted = false;

    const bool flagWrite = request.type == EepromWriteFlag && request.write;
    // A reset may have happened, so every register becomes unknown. A flag write of 0 may have
    // switched the flag off. A block write makes its register unknown.
    if (mayHaveActed) {
        if (request.type == ResetConfig) {
            m_unknown += allRegisters();
            m_notes << QStringLiteral("Не известно, выполнил ли модуль сброс конфигурации: ответ "
                                      "не получен; что хранит модуль, не известно, пока он не "
                                      "считан.");
        } else if (flagWrite && request.unit.value(0) == 0) {
            m_eepromFlagSet = false; // it may be off now: a 0 read back proves no restart
        } else if (!flagWrite && request.write) {
            forget(request);
            // After forget() this holds for every block write. Key writes have no block, so they
            // get no note.
            if (!isKnown(request.type, request.unit.startAddress())) {
                m_notes << QStringLiteral("Не известно, принял ли модуль регистр %1 %2: ответ не "
                                          "получен, регистр считается неизвестным.")
                               .arg(typeResponseName(request.type))
                               .arg(request.unit.startAddress());
            }
        }
    }
    // During a write, if this run switched the EEPROM flag on, or a flag write may have acted,
    // cleanup must check the flag before the failure is reported.
    if (m_operation == Writing && (m_eepromFlagSet || (flagWrite && mayHaveActed))) {
        startCleanup();
        return;
    }
    report();
}

// fail() stopped the queue, so the flag read is the only request in it. m_cleaningUp routes its
// reports to the cleanup handlers.
void Sequencer::startCleanup()
{
    m_cleaningUp = true;
    m_queue.enqueue(flagRead(writePause()));
    m_queue.start();
}

// Any error ends cleanup with a note that the flag may still be on.
void Sequencer::onCleanupReplied(const Request& request, QModbusReply* reply)
{
    if (reply->error() != QModbusDevice::NoError) {
        cleanupFailed(replyErrorText(request, reply));
        return;
    }
    const QString line = QStringLiteral("TypeResponse:") + typeResponseName(request.type);
    qCDebug(lcExchange).noquote() << line;
    const QPointer<Sequencer> self(this);
    emit message(line);
    if (!self)
        return;
    // Only the write of 0 issued below is a write here; its success means the flag is off.
    if (request.write) {
        report(); // the flag is off
        return;
    }
    const QVector<quint16> values = reply->result().values();
    if (values.size() != 1) {
        cleanupFailed(badReplyText(
            request, QStringLiteral("модуль вернул %1 значений вместо 1").arg(values.size())));
        return;
    }
    // A flag of 0 after this run had set it to 1 means the module restarted, so the writes made
    // since are marked unknown and unsaved.
    if (values.first() == 0) {
        if (m_eepromFlagSet)
            m_notes << forgetWriteOfRestart();
        report();
        return;
    }
    // The flag is still on: writing 0 leads back here with a write reply, which then reports.
    m_queue.enqueue(singleWrite(QModbusDataUnit::HoldingRegisters, EepromFlagRegister, 0,
                                EepromWriteFlag, writePause()));
    m_queue.start();
}

// Adds the note and forces a warning, so the user learns the flag may be left on.
void Sequencer::cleanupFailed(const QString& line)
{
    qCDebug(lcExchange).noquote() << line;
    const QPointer<Sequencer> self(this);
    emit message(line);
    if (!self)
        return;
    m_notes << QStringLiteral(
                   "Флаг записи EEPROM (регистр %1) может остаться включенным: всё, что "
                   "теперь запишут в модуль, в том числе при калибровке, будет сохранено "
                   "в EEPROM. Выключите флаг (0 в регистр %1) или перезапустите модуль.")
                   .arg(int(EepromFlagRegister));
    m_failWarn = true;
    report();
}

// The flag read after the writes found the flag off. The failure text lists what must be written
// again, and a warning is always shown.
void Sequencer::restartNoticed(const Request& request)
{
    qCDebug(lcExchange) << "EEPROM flag lost: module" << m_serverAddress << "restarted";
    m_queue.stop();
    m_cancelText.clear();
    m_failedRequest = request;
    m_failIndex = m_done - 1;
    m_failWarn = true;
    m_notes.clear();
    m_failText = forgetWriteOfRestart();
    report();
}

// Every acknowledged write of this run becomes unknown and unsaved, because the restart may have
// come before any of them.
QString Sequencer::forgetWriteOfRestart()
{
    QSet<quint32> again;
    for (const Request& r : qAsConst(m_acknowledged))
        again.insert(registerKey(r.type, r.unit.startAddress()));
    const Block* block = blockOf(m_failedRequest.type);
    // A block write that failed is added as well, since it may have landed after the restart.
    if (m_failedRequest.write && block && block->write == m_failedRequest.type)
        again.insert(registerKey(m_failedRequest.type, m_failedRequest.unit.startAddress()));
    m_unknown += again;
    m_unsaved += again;
    m_restarted = true;
    QString text =
        QStringLiteral("Модуль %1 перезапустился во время записи (флаг записи EEPROM, "
                       "регистр %2, сброшен): записанное после перезапуска не сохранено.")
            .arg(m_serverAddress)
            .arg(int(EepromFlagRegister));
    if (!again.isEmpty())
        text += QStringLiteral(" Записать заново: %1.").arg(registerList(again));
    return text;
}

// Builds the text from m_failText and m_notes, emits failed, then ends the operation if the
// Sequencer still exists.
void Sequencer::report()
{
    m_cleaningUp = false;
    const Operation operation = m_operation;
    QString detail;
    if (operation == Writing) {
        // When a restart was found by the flag read, every block write was answered, so only the
        // edited registers need writing again. In every other case, the text says how far the
        // write got.
        detail = m_restarted && !m_failedRequest.write && m_failedRequest.type == EepromWriteFlag
                     ? QStringLiteral("Изменения в окне сохранены; «Записать измененные "
                                      "параметры» запишет эти регистры снова.")
                     : partialWriteText(m_failIndex);
    }
    QString text = m_failText;
    for (const QString& note : qAsConst(m_notes))
        text += QLatin1Char(' ') + note;
    // A handler of failed may delete the Sequencer; ended is then skipped.
    const QPointer<Sequencer> self(this);
    emit failed(text, m_failWarn, detail);
    if (!self)
        return;
    m_operation = None;
    m_eepromFlagSet = false;
    emit ended(operation, false);
}

// For example, if request 4 is a key write, the text names request 5, the value write it unlocks.
// An index outside the list gives an empty text.
QString Sequencer::partialWriteText(int index) const
{
    if (index < 0 || index >= m_requests.size())
        return QString();
    // The value request a key belongs to is the one after it.
    Request target = m_requests.at(index);
    if (target.type == EnableWriteEeprom && index + 1 < m_requests.size())
        target = m_requests.at(index + 1);
    // Counts only value writes confirmed in this run; key writes and flag writes are never added
    // to m_acknowledged.
    const int written = m_acknowledged.size();
    if (written == 0 && (target.type == EepromWriteFlag || target.type == EnableWriteEeprom)) {
        return QStringLiteral("Запись не начата: модуль не изменен. Изменения в окне сохранены.");
    }
    if (target.type == EepromWriteFlag) {
        return QStringLiteral("Все регистры записаны (%1); обмен остановлен на флаге записи EEPROM "
                              "(регистр %2). Изменения в окне сохранены.")
            .arg(written)
            .arg(int(EepromFlagRegister));
    }
    return QStringLiteral("Запись остановлена на блоке %1, регистр %2: записано регистров: %3. "
                          "Модуль может быть записан частично. Изменения в окне сохранены; "
                          "«Записать измененные параметры» отправит то, что не записано.")
        .arg(typeResponseName(target.type))
        .arg(target.unit.startAddress())
        .arg(written);
}

// After report() or abort(), m_operation is None, so a drain that follows is ignored.
void Sequencer::onDrained()
{
    if (m_operation == None)
        return;
    finish(true);
}

// m_operation is cleared before any signal, so a handler may start a new operation right away.
void Sequencer::finish(bool ok)
{
    const Operation operation = m_operation;
    m_operation = None;
    const QPointer<Sequencer> self(this);
    switch (operation) {
    case Reading:
        m_readModuleBlock = false;
        emit readFinished(m_tables);
        break;
    case Writing: {
        // The whole target replaces the tables, since every write of the run was confirmed.
        m_tables = m_target;
        m_eepromFlagSet = false;
        // Over TCP, or when the address or port word may have changed, the caller is told to
        // reconnect.
        const bool reconnect = (m_connectionFlags & TcpLink) || m_parametersChanged;
        emit writeFinished(reconnect);
        break;
    }
    // ended is emitted before the new read, and the Resetting case returns directly, so listeners
    // see the reset end only once.
    case Resetting:
        // Factory values now, saved and unknown until read.
        m_unknown += allRegisters();
        m_unsaved.clear();
        emit ended(operation, ok);
        if (!self)
            return;
        // The module is back at its factory settings: read all of it, module block included.
        m_readModuleBlock = true;
        // Runs with m_operation already None, so readAll's busy check can pass.
        readAll();
        return;
    default:
        break;
    }
    if (self)
        emit ended(operation, ok);
}

// Qt's own reply text is added only when m_qtStrings is set.
QString Sequencer::replyErrorText(const Request& request, const QModbusReply* reply) const
{
    QString text = QStringLiteral("Ошибка запроса ") + typeResponseName(request.type);
    if (m_qtStrings)
        text += QStringLiteral(": ") + ExchangeError::qtReplyText(reply);
    return explained(
        text, request,
        ExchangeError::forReply(reply, ExchangeError::contextOf(client(), request.serverAddress)));
}

// Where a block with channels is known, the whole block's range is named. For example, a limits
// read with 3 analog inputs gives 800–811. Otherwise the request's own range is named, with at
// least one register.
QString Sequencer::blockPlace(const Request& request) const
{
    int first = request.unit.startAddress();
    int last = first + qMax(1, int(request.unit.valueCount())) - 1;
    if (const Block* block = blockOf(request.type)) {
        const int count = block->count(m_tables);
        if (count > 0) {
            first = block->start;
            last = block->start + count - 1;
        }
    }
    const QString range = last > first ? QStringLiteral("регистры %1–%2").arg(first).arg(last)
                                       : QStringLiteral("регистр %1").arg(first);
    const QString title = typeResponseTitle(request.type);
    return title.isEmpty() ? range : title + QStringLiteral(", ") + range;
}

// The place is appended to the text before ExchangeError::follow adds the sentence.
QString Sequencer::explained(const QString& text, const Request& request,
                             const QString& sentence) const
{
    return ExchangeError::follow(text + QStringLiteral(" — ") + blockPlace(request), sentence);
}

QString Sequencer::badReplyText(const Request& request, const QString& what) const
{
    const QString text =
        QStringLiteral("Ошибка запроса %1: %2").arg(typeResponseName(request.type), what);
    return explained(
        text, request,
        ExchangeError::sentence(ExchangeError::BadReply,
                                ExchangeError::contextOf(client(), request.serverAddress)));
}

// With m_qtStrings, the prefix and the client's error string are shown; otherwise a plain message
// names the request type.
QString Sequencer::notSentText(const QString& prefix, const Request& request,
                               const QString& errorString) const
{
    const QString text =
        m_qtStrings ? prefix + errorString
                    : QStringLiteral("Запрос %1 не отправлен").arg(typeResponseName(request.type));
    return explained(text, request, ExchangeError::forNotSent(client()));
}
