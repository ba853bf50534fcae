/*
 * Tests the Module model against register tables, JSON files and its own comparison and numbering
 * rules. Each test builds a module in one of three ways: from tables (readFromTables), from JSON
 * (fromJson, or a file through JsonFile or ConfigFile), or by hand (createSubmodule). It then
 * checks what the module shows, what it warns about, and what comes back from writeToTables,
 * toJson and compare. The helpers in the anonymous namespace build a register image whose read
 * words all write back unchanged, a scrambled copy of that image, and the result a write into the
 * copy must give, so one diff over all eleven tables shows which words the model owns. layout,
 * describe and channelLabel turn boards and channels into short strings that data rows can state
 * directly. initTestCase runs first because several tests require debug lines.
 */
#include "config/configdiff.h"
#include "config/configfile.h"
#include "config/jsonfile.h"
#include "model/boards/submodule.h"
#include "model/channels/analogchannel.h"
#include "model/channels/channel.h"
#include "model/channels/digitaloutput.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "model/valueconversion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Property names looked up on boards (slot and ordinal) and on channels (global number). A board
// can lack the ordinal property, and describe() then prints '#-' for it.
const QString slotName = QStringLiteral("Слот субмодуля");
const QString ordinalName = QStringLiteral("Порядковый номер субмодуля данного типа");
const QString globalName = QStringLiteral("Глобальный номер канала");

// Module-block words the model reads but never writes (slot words aside).
const QVector<int> foreignModuleWords = {0, 1, 2, 3, 8, 9, 16};

// Builds the 23-word module register block. Words 0–16 hold fixed values, and words 17 to 22 take
// the board codes of slots A to F, with 0 meaning empty, so at most six boards fit. Example: {6,
// 1} sets word 17 to 6 and word 18 to 1 and leaves words 19–22 at 0. Words 10–15 hold three
// address pairs, which moduleWords and fileRoundTrip read back as dotted text.
QVector<quint16> moduleBlock(const QVector<int>& boards)
{
    QVector<quint16> block = {1,      0x1111, 15,     0x0021, 25,     17,     0x0047, 30,
                              0x8888, 0x9999, 0x0A00, 0x0005, 0xFFFF, 0xFF00, 0xC0A8, 0x0101,
                              0xABCD, 0,      0,      0,      0,      0,      0};
    for (int s = 0; s < boards.size(); ++s)
        block[17 + s] = quint16(boards.at(s));
    return block;
}

// Debounce bits the model owns: inputs 2 and 3 of each DI and DI6 board, numbered in slot order.
QVector<int> debounceInputs(const QVector<int>& boards)
{
    QVector<int> inputs;
    // base counts the discrete inputs of the earlier boards, so the numbers are global. For {6, 1,
    // 10} (DI, DO4, DI6), the DI board owns 2 and 3. The DO4 adds no inputs. The DI6 starts at 4
    // and owns 6 and 7.
    int base = 0;
    for (int type : boards) {
        const int count = ModuleTables::channelsOf(type).di;
        // Boards without discrete inputs add nothing. The list always grows in pairs (base + 2,
        // base + 3), and fixture steps through it two at a time on that basis.
        if (count > 0)
            inputs << base + 2 << base + 3;
        base += count;
    }
    return inputs;
}

// Signal types a board's analog inputs offer.
QVector<int> signalCodes(int board)
{
    // fixture cycles these lists by global input number, so only their lengths and order matter
    // here. TMP4 has seven and TMP nineteen, the option counts boardKinds expects; every other
    // kind has four.
    if (board == SubmoduleTMP4)
        return {4, 5, 6, 7, 8, 20, 21};
    if (board == SubmoduleTMP)
        return {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
    return {0, 1, 2, 3};
}

// Register image of a module with the given boards (slot A first, 0 = empty slot) in which every
// word the model reads holds a value it writes back unchanged.
ModuleTables fixture(const QVector<int>& boards)
{
    // The module block is the only table set so far, so the channel counts read below (countAI,
    // countAO, countDO, countDI) can only come from its slot words. It must therefore be set
    // before the per-channel loops.
    ModuleTables t;
    t.setModuleTable(moduleBlock(boards));
    QVector<quint16> types, limits, flags;
    // g is the global analog-input number across boards, so code selection continues across
    // boards. A TMP4 after an AI and an AIO starts at g = 6 and takes its first code from index 6
    // % 7, not 0.
    int g = 0;
    for (int board : boards) {
        const QVector<int> codes = signalCodes(board);
        for (int i = 0; i < ModuleTables::channelsOf(board).ai; ++i, ++g)
            types << quint16(codes.at(g % codes.size()));
    }
    // Each input gets four limit words (the lower float, then the upper) and two flag words. The
    // values differ per channel so that a channel written into another's place shows up in
    // differences(). Example: g = 0 gives -0.5 and 100, and g = 1 gives -2 and 100.25.
    for (int g = 0; g < t.countAI(); ++g) {
        limits << Device::floatWords(-1.5f * g - 0.5f) << Device::floatWords(100.0f + 0.25f * g);
        flags << AnalogChannel::flagsWord(g % 3, (g + 1) % 4) << 0; // [2g+1] is always written 0
    }
    t.setTypesValueAITable(types);
    t.setLimitsAITable(limits);
    t.setFlagsAITable(flags);

    // The same vectors are reused for the analog outputs. Clearing them keeps input words out of
    // the output tables.
    types.clear();
    limits.clear();
    flags.clear();
    QVector<quint16> blocked;
    for (int g = 0; g < t.countAO(); ++g) {
        // Output signal codes count down 3, 2, 1, 0 and repeat. Each output also gets four limit
        // words, two flag words and the two words of its blocking float. Example: g = 1 gives
        // limits 5 and 19.5 and blocking value 13.5.
        types << quint16(3 - g % 4);
        limits << Device::floatWords(4.0f + g) << Device::floatWords(20.0f - 0.5f * g);
        flags << AnalogChannel::flagsWord((g + 2) % 3, g % 4) << 0;
        blocked << Device::floatWords(12.5f + g);
    }
    t.setTypesValueAOTable(types);
    t.setLimitsAOTable(limits);
    t.setFlagsAOTable(flags);
    t.setBlockValuesAOTable(blocked);

    QVector<quint16> pwm, coils;
    // Each discrete output gets a distinct PWM word (7, 107, 207, …) and a blocking coil
    // alternating 0, 1, so a swap of outputs changes both tables.
    for (int g = 0; g < t.countDO(); ++g) {
        pwm << quint16(100 * g + 7);
        coils << quint16(g % 2);
    }
    t.setPwmDOTable(pwm);
    t.setBlockValuesDOTable(coils);

    // Bits of inputs without debounce are set; the owned ones alternate.
    QVector<quint16> debounce((t.countDI() + 15) / 16, 0xFFFF);
    const QVector<int> owned = debounceInputs(boards);
    // The table has one bit per discrete input, rounded up to whole words: 10 inputs need (10 +
    // 15) / 16 = 1 word. Stepping by 2 clears only each board's input 2, so input 3 stays set. For
    // boards {6, 10} the owned list is {2, 3, 6, 7}, bits 2 and 6 are cleared, and the word
    // becomes 0xFFBB.
    for (int i = 0; i < owned.size(); i += 2)
        debounce[owned.at(i) / 16] &= quint16(~(1u << (owned.at(i) % 16)));
    t.setAntibounceDITable(debounce);
    return t;
}

// Complements every word. Every word of a table therefore changes, and any word a later write
// leaves alone stays visibly different.
QVector<quint16> inverted(QVector<quint16> words)
{
    for (quint16& w : words)
        w = quint16(~w);
    return words;
}

// The fixture with every word the model owns spoiled, and the module words it does not own
// changed as well (to see that they are kept, not restored).
ModuleTables scrambled(const ModuleTables& t, const QVector<int>& boards)
{
    // Starts from a copy, so the slot words and the debounce bits of inputs the model does not own
    // stay equal to the fixture's. The boards and channel counts therefore stay the same.
    ModuleTables s = t;
    QVector<quint16> block = t.moduleTable();
    // Only words 0–16 are inverted. Changing words 17–22 would change which boards the tables
    // describe.
    for (int w = 0; w < 17; ++w)
        block[w] = quint16(~block.at(w));
    s.setModuleTable(block);
    s.setTypesValueAITable(inverted(t.typesValueAITable()));
    s.setLimitsAITable(inverted(t.limitsAITable()));
    s.setFlagsAITable(inverted(t.flagsAITable()));
    s.setTypesValueAOTable(inverted(t.typesValueAOTable()));
    s.setLimitsAOTable(inverted(t.limitsAOTable()));
    s.setFlagsAOTable(inverted(t.flagsAOTable()));
    s.setBlockValuesAOTable(inverted(t.blockValuesAOTable()));
    s.setPwmDOTable(inverted(t.pwmDOTable()));
    s.setBlockValuesDOTable(inverted(t.blockValuesDOTable()));
    QVector<quint16> debounce = t.antibounceDITable();
    // Only owned debounce bits are flipped, both bits of each pair. The bits of other inputs keep
    // their fixture values.
    for (int g : debounceInputs(boards))
        debounce[g / 16] ^= quint16(1u << (g % 16));
    s.setAntibounceDITable(debounce);
    return s;
}

// Flags words as the model packs them: its format and multiplier bits into the words it is
// given, whose other bits and second words stay.
QVector<quint16> packedFlags(const QVector<quint16>& own, const QVector<quint16>& given)
{
    // The model is expected to write only the 0x00F0 bits of each first flag word. Every other
    // bit, and each second word, comes from the table given. Example: own 0x0030 over given 0xFFCF
    // gives (0xFFCF & 0xFF0F) | 0x0030 = 0xFF3F.
    QVector<quint16> packed = given;
    for (int i = 0; i < packed.size(); i += 2)
        packed[i] = quint16((given.at(i) & ~0x00F0) | (own.at(i) & 0x00F0));
    return packed;
}

// What writing the fixture's module into the scrambled tables must give.
ModuleTables expectedFrom(const ModuleTables& t, const ModuleTables& s)
{
    // Starts from the fixture: words the model owns must come out as the fixture had them. The
    // foreign module words and the non-owned flag bits come from the scrambled tables instead. The
    // debounce table needs no change, because owned bits come from t and the other bits are equal
    // in both.
    ModuleTables expected = t;
    QVector<quint16> block = t.moduleTable();
    for (int w : foreignModuleWords)
        block[w] = s.moduleTable().at(w);
    expected.setModuleTable(block);
    expected.setFlagsAITable(packedFlags(t.flagsAITable(), s.flagsAITable()));
    expected.setFlagsAOTable(packedFlags(t.flagsAOTable(), s.flagsAOTable()));
    return expected;
}

QString differences(const ModuleTables& actual, const ModuleTables& expected)
{
    // Pairs each table name with a pointer-to-member getter, so one loop checks all eleven tables
    // of ModuleTables the same way.
    const struct
    {
        const char* name;
        QVector<quint16> (ModuleTables::*get)() const;
    } tables[] = {
        {"module", &ModuleTables::moduleTable},
        {"antibounceDI", &ModuleTables::antibounceDITable},
        {"flagsAI", &ModuleTables::flagsAITable},
        {"limitsAI", &ModuleTables::limitsAITable},
        {"typesValueAI", &ModuleTables::typesValueAITable},
        {"flagsAO", &ModuleTables::flagsAOTable},
        {"limitsAO", &ModuleTables::limitsAOTable},
        {"typesValueAO", &ModuleTables::typesValueAOTable},
        {"blockValuesAO", &ModuleTables::blockValuesAOTable},
        {"blockValuesDO", &ModuleTables::blockValuesDOTable},
        {"pwmDO", &ModuleTables::pwmDOTable},
    };
    QStringList out;
    for (const auto& t : tables) {
        const QVector<quint16> a = (actual.*t.get)();
        const QVector<quint16> e = (expected.*t.get)();
        // A size mismatch gives one entry and skips the word-by-word check, which would otherwise
        // index past the shorter table.
        if (a.size() != e.size()) {
            out << QStringLiteral("%1: %2 words, expected %3")
                       .arg(t.name)
                       .arg(a.size())
                       .arg(e.size());
            continue;
        }
        // Each differing word is reported in four-digit lowercase hex, for example 'flagsAI[4] =
        // 0xff3f, expected 0x0030'. An empty result means every table matched.
        for (int i = 0; i < a.size(); ++i) {
            if (a.at(i) != e.at(i))
                out << QStringLiteral("%1[%2] = 0x%3, expected 0x%4")
                           .arg(t.name)
                           .arg(i)
                           .arg(a.at(i), 4, 16, QLatin1Char('0'))
                           .arg(e.at(i), 4, 16, QLatin1Char('0'));
        }
    }
    // All entries are joined into one string, so a single QVERIFY2 message shows every mismatch at
    // once.
    return out.join(QLatin1String("; "));
}

QString channelLabel(Channel* c)
{
    // kinds is indexed by the channel-type value, so its order is the order of the type codes. A
    // value outside 0–6 prints '?'. Example: a counter on input 2 with global number 4 prints
    // 'CNT2/4'.
    static const char* kinds[] = {"AI", "AO", "RTD", "DI", "DO", "PWM", "CNT"};
    const int type = c->value(QStringLiteral("Тип канала")).toInt();
    return QStringLiteral("%1%2/%3")
        .arg(QLatin1String(type >= 0 && type <= 6 ? kinds[type] : "?"))
        .arg(c->value(QStringLiteral("Номер канала")).toString())
        .arg(c->value(globalName).toString());
}

// Channels of every board in creation order: kind, number on the board / global number.
QString layout(const Module& m)
{
    QStringList boards;
    // Every child is taken to be a Submodule, so this is used only on modules whose children are
    // all boards. A board without channels gives an empty part, so an ENI2 between two boards
    // shows as ' |  | '.
    for (Device* child : m.childDevices()) {
        auto* board = dynamic_cast<Submodule*>(child);
        QStringList channels;
        for (Channel* c : board->channels())
            channels << channelLabel(c);
        boards << channels.join(QLatin1Char(' '));
    }
    return boards.join(QLatin1String(" | "));
}

// Boards as "kind@slot#ordinal" ("#-" without an ordinal), in the order of the list.
QString describe(const QList<Submodule*>& boards)
{
    QStringList out;
    for (Submodule* b : boards) {
        // A board without the ordinal property yields an invalid QVariant, printed as '-'. This
        // keeps it apart from ordinal 0.
        const QVariant ordinal = b->value(ordinalName);
        out << QStringLiteral("%1@%2#%3")
                   .arg(typeSubmoduleName(b->submoduleType()))
                   .arg(b->value(slotName).toString())
                   .arg(ordinal.isValid() ? ordinal.toString() : QStringLiteral("-"));
    }
    return out.join(QLatin1Char(' '));
}

// Lists children in creation order, whereas submodules() lists them by slot, as slotNumbering
// shows. fileBoards needs creation order to check the ordinals assigned while loading.
QList<Submodule*> creationOrder(const Module& m)
{
    QList<Submodule*> boards;
    for (Device* child : m.childDevices())
        boards << dynamic_cast<Submodule*>(child);
    return boards;
}

// Builds one element of a file's submodule array, with type and slot as decimal strings, the form
// the loader accepts. fileBoards shows that a JSON number in either field is refused.
QJsonObject board(int type, int slot, const QJsonArray& channels = {})
{
    return {{"TYPE_SUBMODULE", QString::number(type)},
            {"POSITION_SUBMODULE", QString::number(slot)},
            {"channels", channels}};
}

// Wraps raw JSON text for the module object and the submodule array into a file root. Malformed
// test text aborts the run through qFatal, rather than letting a test pass on an empty object.
QJsonObject fileRoot(const QByteArray& submodules, const QByteArray& module = "{}")
{
    const QByteArray text = "{\"module\": " + module + ", \"submodules\": " + submodules + "}";
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return root;
}

// Same type and same text: QVariant equality alone would take "" for 0.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Compares type and text, so QVariant("5") and QVariant(5) differ. Tests use this to tell a
    // value loaded as text from the constructed number left in place.
    return a.userType() == b.userType() && a.toString() == b.toString();
}

// A board of one kind whose channels the test chooses, to reach the channel-level results.
class TestBoard : public Submodule
{
public:
    // An AI-typed board whose children each test chooses. Each non-negative entry adds a
    // DigitalOutput with its channel-type value overwritten. Each negative entry adds a Submodule
    // child that is not a channel. This lets compare() reach its channel-count, channel-type and
    // child-kind results.
    TestBoard(Module* module, const QVector<int>& channelTypes) : Submodule(SubmoduleAI, module)
    {
        for (int type : channelTypes) {
            if (type < 0) {
                // Created without a parent and then reparented to this board, so the board holds a
                // child that is not a Channel.
                auto* notChannel = new Submodule(SubmoduleENI2, nullptr);
                notChannel->setParent(this);
                continue;
            }
            auto* c = new DigitalOutput(0, this);
            c->setValue(QStringLiteral("Тип канала"), type);
        }
    }
};

} // namespace

// Test object run by QTEST_GUILESS_MAIN. Each private slot is one test, and each slot ending in
// _data supplies the rows its namesake fetches. The three round-trip tests all take their rows
// from roundTrips_data.
class TestModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrips_data();
    void tablesRoundTrip_data() { roundTrips_data(); }
    void tablesRoundTrip();
    void jsonRoundTrip_data() { roundTrips_data(); }
    void jsonRoundTrip();
    void fileRoundTrip_data() { roundTrips_data(); }
    void fileRoundTrip();

    void boardKinds_data();
    void boardKinds();
    void numbering_data();
    void numbering();
    void slotsAndOrdinals_data();
    void slotsAndOrdinals();
    void readTwice();

    void moduleWords_data();
    void moduleWords();
    void timeoutEveryWord();
    void writeConversions_data();
    void writeConversions();
    void shortTables_data();
    void shortTables();
    void shortModuleBlock_data();
    void shortModuleBlock();

    void compare_data();
    void compare();
    void compareTexts();
    void compareNumbering();

    void fileBoards_data();
    void fileBoards();
    void fileModuleParameters_data();
    void fileModuleParameters();
    void fileGlobalNumbers_data();
    void fileGlobalNumbers();
    void fileChannels();
    void fileChannelValues_data();
    void fileChannelValues();
    void fileModuleWarnings_data();
    void fileModuleWarnings();
    void unknownCodes_data();
    void unknownCodes();
    void nonNumberLimitsKept_data();
    void nonNumberLimitsKept();
    void fileChannelOrder();
    void fileChannelEntries_data();
    void fileChannelEntries();
    void portWord_data();
    void portWord();
    void slotNumbering();
    void destructorLine();
};

void TestModule::initTestCase()
{
    // Enables debug output for the lurs categories. QTest::ignoreMessage in shortModuleBlock and
    // destructorLine fails its test when the expected debug line never appears, so those tests
    // need this rule.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
}

void TestModule::roundTrips_data()
{
    QTest::addColumn<QVector<int>>("boards");
    QTest::newRow("six slots, DI DO4 AIO DI6 DO6 TMP4") << QVector<int>{6, 1, 5, 10, 8, 11};
    QTest::newRow("six slots, AI TMP AIO SIM R ENI2") << QVector<int>{4, 7, 5, 2, 3, 9};
    QTest::newRow("gaps, two DI6 two AIO") << QVector<int>{10, 0, 5, 10, 0, 5};
    // One row per board kind 1 to 11, each alone in slot type % 6. DI (6) lands in slot A, DO4 (1)
    // in B and TMP4 (11) in F, so single boards are also tried outside slot A.
    for (int type = SubmoduleDO4; type <= SubmoduleTMP4; ++type) {
        QVector<int> boards(6, 0);
        boards[type % 6] = type;
        QTest::newRow(qPrintable(typeSubmoduleName(type) + QStringLiteral(" alone"))) << boards;
    }
}

void TestModule::tablesRoundTrip()
{
    QFETCH(QVector<int>, boards);
    const ModuleTables t = fixture(boards);

    Module m(1, nullptr);
    // Reading the fixture must raise no warning, create one board per non-empty slot, and leave
    // the module unchanged.
    m.readFromTables(t);
    QVERIFY2(m.warnings().isEmpty(), qPrintable(m.warnings().join('\n')));
    QCOMPARE(m.submodules().size(), t.countSubmodules);
    QVERIFY(!m.isChanged());

    // Writing into the very tables the module was read from must change no word.
    QString diff = differences(m.writeToTables(t), t);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // Every owned word comes from the model, every other word from the tables given.
    const ModuleTables s = scrambled(t, boards);
    // A mismatch names the table and word, for example a foreign word the model overwrote or an
    // owned word it left scrambled.
    diff = differences(m.writeToTables(s), expectedFrom(t, s));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestModule::jsonRoundTrip()
{
    QFETCH(QVector<int>, boards);

    // A module read from a device and one put together offline (constructor values).
    Module read(1, nullptr);
    read.readFromTables(fixture(boards));
    Module offline(1, nullptr);
    // Boards are created from slot F down to A, so creation order is the reverse of slot order.
    // Empty slots make createSubmodule return null and are skipped.
    for (int s = 5; s >= 0; --s) {
        if (Submodule* b = offline.createSubmodule(boards.at(s)))
            b->setValue(slotName, s);
    }

    // For each source, the saved JSON text is loaded into a module of type -1. That module must
    // give the same JSON, the same channel layout and compare() code 0, so the module type comes
    // back from the file as well.
    for (Module* m : {&read, &offline}) {
        const QJsonObject saved = m->toJson();
        const QByteArray text = QJsonDocument(saved).toJson();
        Module loaded(-1, nullptr);
        loaded.fromJson(QJsonDocument::fromJson(text).object());
        QVERIFY2(loaded.warnings().isEmpty(), qPrintable(loaded.warnings().join('\n')));
        QCOMPARE(loaded.toJson(), saved);
        QCOMPARE(layout(loaded), layout(*m));
        QCOMPARE(m->compare(&loaded), 0);
    }
}

void TestModule::fileRoundTrip()
{
    QFETCH(QVector<int>, boards);
    const ModuleTables t = fixture(boards);
    Module m(1, nullptr);
    m.readFromTables(t);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file goes to disk inside a temporary directory that is removed with the QTemporaryDir.
    // outcome.ok() covers the read.
    const QString path = dir.filePath(QStringLiteral("module.lrcf"));
    QVERIFY(JsonFile::write(m.toJson(), path));
    JsonFile::Outcome outcome;
    const QJsonObject root = JsonFile::read(path, &outcome);
    QVERIFY(outcome.ok());

    Module loaded(-1, nullptr);
    loaded.fromJson(root);
    QVERIFY2(loaded.warnings().isEmpty(), qPrintable(loaded.warnings().join('\n')));
    // Words 10–13 of the fixture must appear as dotted text after the trip through the file.
    QCOMPARE(loaded.value(QStringLiteral("IP-адрес")).toString(), QStringLiteral("10.0.0.5"));
    QCOMPARE(loaded.value(QStringLiteral("Маска сети")).toString(),
             QStringLiteral("255.255.255.0"));
    // Written into the scrambled tables, the loaded module must supply every owned word, so the
    // file carries all of them.
    const ModuleTables s = scrambled(t, boards);
    const QString diff = differences(loaded.writeToTables(s), expectedFrom(t, s));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestModule::boardKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<int>("signalTypes"); // of its temperature inputs

    // Expected layout per kind. Counters reuse inputs 2 and 3 and PWM outputs reuse outputs 1 and
    // 4, each with its own numbering from 0. ENI2 has no channels.
    QTest::newRow("DO4") << 1 << "DO0/0 DO1/1 DO2/2 DO3/3" << 0;
    QTest::newRow("SIM") << 2 << "DO0/0 DO1/1" << 0;
    QTest::newRow("R") << 3 << "DO0/0 DO1/1" << 0;
    QTest::newRow("AI") << 4 << "AI0/0 AI1/1 AI2/2 AI3/3" << 0;
    QTest::newRow("AIO") << 5 << "AI0/0 AI1/1 AO0/0 AO1/1" << 0;
    QTest::newRow("DI") << 6 << "DI0/0 DI1/1 DI2/2 DI3/3 CNT2/0 CNT3/1" << 0;
    QTest::newRow("TMP") << 7 << "RTD0/0 RTD1/1" << 19;
    QTest::newRow("DO6") << 8 << "DO0/0 DO1/1 DO2/2 DO3/3 DO4/4 DO5/5 PWM1/0 PWM4/1" << 0;
    QTest::newRow("ENI2") << 9 << "" << 0;
    QTest::newRow("DI6") << 10 << "DI0/0 DI1/1 DI2/2 DI3/3 DI4/4 DI5/5 CNT2/0 CNT3/1" << 0;
    QTest::newRow("TMP4") << 11 << "RTD0/0 RTD1/1 RTD2/2 RTD3/3" << 7;
}

void TestModule::boardKinds()
{
    QFETCH(int, type);
    QFETCH(QString, channels);
    QFETCH(int, signalTypes);

    Module m(1, nullptr);
    Submodule* b = m.createSubmodule(type);
    QVERIFY(b);
    // A board made by createSubmodule is a child of the module, carries the given type in its type
    // property, and starts in slot 0.
    QCOMPARE(b->parent(), &m);
    QCOMPARE(b->submoduleType(), type);
    QVERIFY(sameValue(b->value(QStringLiteral("Тип субмодуля")), type));
    QVERIFY(sameValue(b->value(slotName), 0));
    QCOMPARE(layout(m), channels);
    // Every child of a fresh board is a channel.
    QCOMPARE(b->childDevices().size(), b->channels().size());

    for (Channel* c : b->channels()) {
        const int kind = c->value(QStringLiteral("Тип канала")).toInt();
        const int number = c->value(QStringLiteral("Номер канала")).toInt();
        // Only inputs 2 and 3 of a board carry debounce, off until read.
        if (kind == ChannelDI && (number == 2 || number == 3)) {
            QVERIFY(sameValue(c->value(QStringLiteral("Антидребезг")), false));
            // Switchable before anything was read: a board added offline offers its choices.
            QCOMPARE(c->property(QStringLiteral("Антидребезг"))->enumNames().size(), 2);
        } else
            QVERIFY(!c->property(QStringLiteral("Антидребезг")));
        if (kind == ChannelRTD)
            QCOMPARE(c->property(QStringLiteral("Тип сигнала"))->enumNames().size(), signalTypes);
    }

    // The board's JSON gives type and slot as strings and holds one channel entry per channel.
    const QJsonObject json = b->toJson();
    QCOMPARE(json.value("TYPE_SUBMODULE"), QJsonValue(QString::number(type)));
    QCOMPARE(json.value("POSITION_SUBMODULE"), QJsonValue("0"));
    QVERIFY(json.value("channels").isArray());
    QCOMPARE(json.value("channels").toArray().size(), b->channels().size());

    // A board of the same kind made in another module compares equal.
    Module other(1, nullptr);
    QCOMPARE(b->compare(other.createSubmodule(type)), 0);
}

void TestModule::numbering_data()
{
    QTest::addColumn<QVector<int>>("boards");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QVector<int>>("counters"); // AI AO DI DO counterDI counterDI6 PWM

    // A DI board reserves four counter numbers, a DI6 board six; each uses the first two.
    QTest::newRow("DI then DI6") << QVector<int>{6, 10}
                                 << "DI0/0 DI1/1 DI2/2 DI3/3 CNT2/0 CNT3/1 | "
                                    "DI0/4 DI1/5 DI2/6 DI3/7 DI4/8 DI5/9 CNT2/4 CNT3/5"
                                 << QVector<int>{0, 0, 10, 0, 4, 6, 0};
    // Counter numbers follow the board's input numbers: after a DI6, the DI's inputs start at 6
    // and so do its counters (CNT2/6). The counters vector keeps the DI and DI6 reservations apart
    // (4 and 6).
    QTest::newRow("DI6 then DI") << QVector<int>{10, 6}
                                 << "DI0/0 DI1/1 DI2/2 DI3/3 DI4/4 DI5/5 CNT2/0 CNT3/1 | "
                                    "DI0/6 DI1/7 DI2/8 DI3/9 CNT2/6 CNT3/7"
                                 << QVector<int>{0, 0, 10, 0, 4, 6, 0};
    // Two DI boards reserve four counter numbers each, so counterDI is 8 and counterDI6 stays 0.
    QTest::newRow("two DI") << QVector<int>{6, 6}
                            << "DI0/0 DI1/1 DI2/2 DI3/3 CNT2/0 CNT3/1 | "
                               "DI0/4 DI1/5 DI2/6 DI3/7 CNT2/4 CNT3/5"
                            << QVector<int>{0, 0, 8, 0, 8, 0, 0};
    // Discrete outputs of both boards share one numbering: the DO4 takes 0–3 and the DO6 takes
    // 4–9. The DO6's PWM pair counts from 0 on its own. The counters show dO 10 and pwm 2.
    QTest::newRow("DO4 then DO6")
        << QVector<int>{1, 8}
        << "DO0/0 DO1/1 DO2/2 DO3/3 | DO0/4 DO1/5 DO2/6 DO3/7 DO4/8 DO5/9 PWM1/0 PWM4/1"
        << QVector<int>{0, 0, 0, 10, 0, 0, 2};
    // ai counts the inputs of both boards, 4 + 2 = 6. The AIO's outputs are counted in ao.
    QTest::newRow("AI then AIO") << QVector<int>{4, 5}
                                 << "AI0/0 AI1/1 AI2/2 AI3/3 | AI0/4 AI1/5 AO0/0 AO1/1"
                                 << QVector<int>{6, 2, 0, 0, 0, 0, 0};
    // Analog and resistance-thermometer inputs share one numbering.
    QTest::newRow("TMP, AI, empty, TMP4")
        << QVector<int>{7, 4, 0, 11}
        << "RTD0/0 RTD1/1 | AI0/2 AI1/3 AI2/4 AI3/5 | RTD0/6 RTD1/7 RTD2/8 RTD3/9"
        << QVector<int>{10, 0, 0, 0, 0, 0, 0};
    // ENI2 has no channels, so the R board continues at 2, and layout prints the empty middle part
    // as ' |  | '.
    QTest::newRow("SIM, ENI2, R") << QVector<int>{2, 9, 3} << "DO0/0 DO1/1 |  | DO0/2 DO1/3"
                                  << QVector<int>{0, 0, 0, 4, 0, 0, 0};
}

void TestModule::numbering()
{
    QFETCH(QVector<int>, boards);
    QFETCH(QString, channels);
    QFETCH(QVector<int>, counters);

    // Read from a device (slot order) and put together by hand in the same order.
    Module read(1, nullptr);
    // The read module and the hand-built one must give the same layout and counters for the same
    // boards in the same order.
    read.readFromTables(fixture(boards));
    Module byHand(1, nullptr);
    for (int type : boards)
        byHand.createSubmodule(type);

    for (Module* m : {&read, &byHand}) {
        QCOMPARE(layout(*m), channels);
        const Module::Counters& c = m->counters();
        QCOMPARE((QVector<int>{c.ai, c.ao, c.di, c.dO, c.counterDI, c.counterDI6, c.pwm}),
                 counters);
    }
}

void TestModule::slotsAndOrdinals_data()
{
    QTest::addColumn<QVector<int>>("slotWords");    // empty: from the file elements instead
    QTest::addColumn<QVector<int>>("fileElements"); // type, slot pairs in array order
    QTest::addColumn<QString>("bySlot");            // submodules()
    QTest::addColumn<int>("warnings");

    // Slots B and D hold AI boards, with ordinals 0 and 1 in slot order, and F holds the TMP4.
    // Code 12 in slot C is no board kind: it creates nothing and gives the single warning.
    QTest::newRow("tables 0 4 12 4 0 11")
        << QVector<int>{0, 4, 12, 4, 0, 11} << QVector<int>{} << "AI@1#0 AI@3#1 TMP4@5#0" << 1;
    // Codes 0xFFFF and 13 are each refused with one warning, so only the DO4 in slot F remains.
    QTest::newRow("tables unknown codes")
        << QVector<int>{0xFFFF, 13, 0, 0, 0, 1} << QVector<int>{} << "DO4@5#0" << 2;
    // Read from a device, DO6, ENI2 and DI6 boards get no ordinal.
    QTest::newRow("tables DO6 ENI2 DI6")
        << QVector<int>{8, 9, 10, 8, 10, 9} << QVector<int>{}
        << "DO6@0#- ENI2@1#- DI6@2#- DO6@3#- DI6@4#- ENI2@5#-" << 0;
    // Loaded from a file, only ENI2 boards get none.
    QTest::newRow("file DO6 ENI2 DI6")
        << QVector<int>{} << QVector<int>{8, 0, 9, 1, 10, 2, 8, 3, 10, 4, 9, 5}
        << "DO6@0#0 ENI2@1#- DI6@2#0 DO6@3#1 DI6@4#1 ENI2@5#-" << 0;
    // Ordinals follow file order, not slot order. The AI listed first sits in slot 4 and gets 0;
    // the later one in slot 0 gets 1. submodules() still lists slot 0 first.
    QTest::newRow("file out of slot order")
        << QVector<int>{} << QVector<int>{4, 4, 1, 5, 4, 0} << "AI@0#1 AI@4#0 DO4@5#0" << 0;
}

void TestModule::slotsAndOrdinals()
{
    QFETCH(QVector<int>, slotWords);
    QFETCH(QVector<int>, fileElements);
    QFETCH(QString, bySlot);
    QFETCH(int, warnings);

    Module m(1, nullptr);
    // When slot words are given, the module reads the fixture built from them. Otherwise the
    // type/slot pairs become file elements, loaded through fromJson with an empty module object.
    if (!slotWords.isEmpty()) {
        m.readFromTables(fixture(slotWords));
    } else {
        QJsonArray elements;
        for (int i = 0; i < fileElements.size(); i += 2)
            elements.append(board(fileElements.at(i), fileElements.at(i + 1)));
        m.fromJson({{"module", QJsonObject()}, {"submodules", elements}});
    }
    QCOMPARE(describe(m.submodules()), bySlot);
    QCOMPARE(m.warnings().size(), warnings);
}

void TestModule::readTwice()
{
    ModuleTables t = fixture({4, 0, 6});
    Module m(1, nullptr);
    m.readFromTables(t);
    const QString numbering = layout(m);

    // The same boards take the new words; no board is added twice.
    QVector<quint16> types = t.typesValueAITable();
    // Sets the signal type of global input 0 to 2. After the second read, the first AI channel
    // shows 2 and the layout is unchanged, so no board was added twice.
    types[0] = 2;
    t.setTypesValueAITable(types);
    m.readFromTables(t);
    QVERIFY(m.warnings().isEmpty());
    QCOMPARE(layout(m), numbering);
    QVERIFY(sameValue(
        m.submodules().first()->channels().first()->value(QStringLiteral("Тип сигнала")), 2));

    // Another kind in an occupied slot is reported and left out.
    QVector<quint16> block = t.moduleTable();
    // Slot A now claims a DO4 while an AI already sits there. The read reports one warning naming
    // slot A and keeps the AI, as describe() shows.
    block[17] = SubmoduleDO4;
    t.setModuleTable(block);
    m.readFromTables(t);
    QCOMPARE(m.warnings().filter(QStringLiteral("Слот A")).size(), 1);
    QCOMPARE(describe(m.submodules()), QStringLiteral("AI@0#0 DI@2#0"));
}

void TestModule::moduleWords_data()
{
    QTest::addColumn<QVector<int>>("words"); // index, value pairs
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("written");

    // Word 2 is shown in tenths as text: 15 reads '1.5' and 20 reads '2'. It and word 3 are only
    // read, so written is false.
    QTest::newRow("version 1.5") << QVector<int>{2, 15} << "Версия ПО" << QVariant("1.5") << false;
    QTest::newRow("version 2") << QVector<int>{2, 20} << "Версия ПО" << QVariant("2") << false;
    QTest::newRow("error flags") << QVector<int>{3, 0x21} << "Признаки имеющихся ошибок"
                                 << QVariant("33") << false;
    // Word 4 is also in tenths: 20 reads '2' and the largest word, 65535, reads '6553.5'.
    QTest::newRow("timeout 2") << QVector<int>{4, 20} << "Таймаут включения блокировки, с"
                               << QVariant("2") << true;
    QTest::newRow("timeout 6553.5") << QVector<int>{4, 65535} << "Таймаут включения блокировки, с"
                                    << QVariant("6553.5") << true;
    QTest::newRow("address") << QVector<int>{5, 247} << "Адрес MODBUS" << QVariant("247") << true;
    // Word 6 = 0x47 = 71 is shown whole and split. The speed code is the low five bits, 7, and the
    // parity code is the bits from 6 up, 1. Bit 5 is 0 here.
    QTest::newRow("port word") << QVector<int>{6, 0x47}
                               << "Настройка последовательного порта RS-485" << QVariant("71")
                               << true;
    QTest::newRow("speed 19200") << QVector<int>{6, 0x47} << "Скорость, бит/с" << QVariant(7)
                                 << true;
    QTest::newRow("parity 1") << QVector<int>{6, 0x47} << "Четность, стоп-биты" << QVariant(1)
                              << true;
    QTest::newRow("delay") << QVector<int>{7, 30} << "Задержка ответа, мс" << QVariant("30")
                           << true;
    QTest::newRow("IP") << QVector<int>{10, 0x0A00, 11, 0x0005} << "IP-адрес"
                        << QVariant("10.0.0.5") << true;
    QTest::newRow("IP-2") << QVector<int>{10, 0x0A00, 11, 0x0005} << "IP-2" << QVariant(5) << true;
    QTest::newRow("mask") << QVector<int>{12, 0xFFFF, 13, 0xFF00} << "Маска сети"
                          << QVariant("255.255.255.0") << true;
    QTest::newRow("gateway") << QVector<int>{14, 0xC0A8, 15, 0x0101} << "Адрес шлюза"
                             << QVariant("192.168.1.1") << true;
}

void TestModule::moduleWords()
{
    QFETCH(QVector<int>, words);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QFETCH(bool, written);

    // Starts from a full-size zero block with only the row's words set, so every other word reads
    // as 0.
    QVector<quint16> block(23, 0);
    for (int i = 0; i < words.size(); i += 2)
        block[words.at(i)] = quint16(words.at(i + 1));
    ModuleTables t;
    t.setModuleTable(block);
    Module m(1, nullptr);
    m.readFromTables(t);
    QVERIFY2(sameValue(m.value(name), expected), qPrintable(m.value(name).toString()));

    // The target has the row's words overwritten with 0x5555. A word the model writes comes back
    // to the row's value; a word it only reads stays 0x5555.
    QVector<quint16> other = block;
    for (int i = 0; i < words.size(); i += 2)
        other[words.at(i)] = 0x5555;
    t.setModuleTable(other);
    const QVector<quint16> out = m.writeToTables(t).moduleTable();
    for (int i = 0; i < words.size(); i += 2)
        QCOMPARE(int(out.at(words.at(i))), written ? words.at(i + 1) : 0x5555);
}

void TestModule::timeoutEveryWord()
{
    // Tenths go through a decimal text and back: no word may come back one lower.
    Module m(1, nullptr);
    // Writes keep whole tenths (writeConversions shows '2.55' becoming 25), so a text that parses
    // a hair below a whole tenth would come back one lower. Every value from 0 to 0xFFFF in word 4
    // goes through one read and one write on the same module.
    QVector<quint16> block(23, 0);
    ModuleTables t;
    for (int w = 0; w <= 0xFFFF; ++w) {
        block[4] = quint16(w);
        t.setModuleTable(block);
        m.readFromTables(t);
        const int back = m.writeToTables(t).moduleTable().at(4);
        // QFAIL stops at the first wrong word and names it, instead of running 65536 separate
        // comparisons.
        if (back != w)
            QFAIL(qPrintable(QStringLiteral("word %1 came back as %2").arg(w).arg(back)));
    }
}

void TestModule::writeConversions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("expected");

    const QString timeout = QStringLiteral("Таймаут включения блокировки, с");
    const QString address = QStringLiteral("Адрес MODBUS");
    // Timeout values convert to tenths and are cut toward zero: the text '2.55' and the double
    // 2.55 both give 25.
    QTest::newRow("2.55 s cut to 25") << timeout << QVariant("2.55") << 4 << 25;
    QTest::newRow("2.55 s as double") << timeout << QVariant(2.55) << 4 << 25;
    // Values outside the word's range clamp to it: below zero gives 0 and above gives 0xFFFF. NaN
    // and non-numeric text give 0.
    QTest::newRow("negative timeout") << timeout << QVariant("-1") << 4 << 0;
    QTest::newRow("huge timeout") << timeout << QVariant("1e30") << 4 << 0xFFFF;
    QTest::newRow("nan timeout") << timeout << QVariant("nan") << 4 << 0;
    QTest::newRow("text timeout") << timeout << QVariant("abc") << 4 << 0;
    QTest::newRow("address 70000") << address << QVariant("70000") << 5 << 0xFFFF;
    QTest::newRow("address -3") << address << QVariant("-3") << 5 << 0;
    // 4294967297 is 2^32 + 1. It must clamp to 0xFFFF rather than wrap to 1.
    QTest::newRow("address 2^32+1") << address << QVariant("4294967297") << 5 << 0xFFFF;
    QTest::newRow("empty address") << address << QVariant("") << 5 << 0;
    QTest::newRow("IP-1 65535") << "IP-1" << QVariant(65535) << 10 << 0xFFFF;
}

void TestModule::writeConversions()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(int, word);
    QFETCH(int, expected);

    // The table is filled with 0x1234, so a word left unwritten would show 0x1234 instead of the
    // expected value.
    Module m(1, nullptr);
    m.setValue(name, value);
    ModuleTables t;
    t.setModuleTable(QVector<quint16>(23, 0x1234));
    QCOMPARE(int(m.writeToTables(t).moduleTable().at(word)), expected);
}

void TestModule::shortTables_data()
{
    QTest::addColumn<QString>("table");
    // Rows name the register blocks as the warning text does. Block 1000 appears twice, once for
    // AO limits and once for DO blocking values, and the warning must carry the suffix as well.
    for (const char* table :
         {"300", "400", "600", "800", "1000 (AO)", "1000 (DO)", "1200", "1300", "1400", "1600"})
        QTest::newRow(table) << QString::fromLatin1(table);
}

void TestModule::shortTables()
{
    QFETCH(QString, table);

    // One word short misses the last channel of the table; every other word still goes both ways.
    const QVector<int> boards = {1, 6, 4, 5, 0, 10};
    // Boards DO4, DI, AI, AIO, empty, DI6 give 6 analog inputs, 2 analog outputs, 10 discrete
    // inputs and 4 discrete outputs, so every table tried here has words.
    const ModuleTables full = fixture(boards);
    ModuleTables t = full;
    // Drops a table's last word. The debounce table holds all 10 bits in one word, so shortening
    // it leaves it empty.
    auto shorten = [](QVector<quint16> v) { return v.mid(0, v.size() - 1); };
    if (table == "300")
        t.setAntibounceDITable(shorten(t.antibounceDITable()));
    else if (table == "400")
        t.setFlagsAITable(shorten(t.flagsAITable()));
    else if (table == "600")
        t.setFlagsAOTable(shorten(t.flagsAOTable()));
    else if (table == "800")
        t.setLimitsAITable(shorten(t.limitsAITable()));
    else if (table == "1000 (AO)")
        t.setLimitsAOTable(shorten(t.limitsAOTable()));
    else if (table == "1000 (DO)")
        t.setBlockValuesDOTable(shorten(t.blockValuesDOTable()));
    else if (table == "1200")
        t.setTypesValueAITable(shorten(t.typesValueAITable()));
    else if (table == "1300")
        t.setPwmDOTable(shorten(t.pwmDOTable()));
    else if (table == "1400")
        t.setTypesValueAOTable(shorten(t.typesValueAOTable()));
    else
        t.setBlockValuesAOTable(shorten(t.blockValuesAOTable()));

    Module m(1, nullptr);
    m.readFromTables(t);
    // Exactly one warning, naming the shortened block; all five boards are still created.
    QCOMPARE(m.warnings().size(), 1);
    QVERIFY2(m.warnings().first().contains(QStringLiteral("Блок регистров ") + table),
             qPrintable(m.warnings().first()));
    QCOMPARE(m.submodules().size(), 5);

    // Nothing is written past a table's end and no table grows.
    const QString diff = differences(m.writeToTables(t), t);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestModule::shortModuleBlock_data()
{
    QTest::addColumn<int>("size");
    // Block sizes from nothing up to one word short of the 23 the block needs.
    QTest::newRow("empty") << 0;
    QTest::newRow("one word") << 1;
    QTest::newRow("22 words") << 22;
}

void TestModule::shortModuleBlock()
{
    QFETCH(int, size);

    ModuleTables t = fixture({4, 4, 4, 4, 4, 4});
    const QVector<quint16> block = t.moduleTable().mid(0, size);
    // Only an empty block makes setModuleTable log this debug line. ignoreMessage both hides it
    // and requires it.
    if (size == 0)
        QTest::ignoreMessage(QtDebugMsg, "ModuleTables::setModuleTable m_moduleTable.isEmpty()");
    t.setModuleTable(block);

    Module m(1, nullptr);
    m.readFromTables(t);
    // A short block gives one warning and no boards. Module values stay as constructed, for
    // example address 1.
    QCOMPARE(m.warnings().size(), 1);
    QVERIFY(m.submodules().isEmpty());
    QVERIFY(sameValue(m.value(QStringLiteral("Адрес MODBUS")), 1)); // as constructed

    // Words are neither invented nor written past the end.
    m.setValue(QStringLiteral("Адрес MODBUS"), 99);
    // Even after the address changes to 99, the written block equals the short one. With 22 words,
    // word 5 exists but is still not written.
    QCOMPARE(m.writeToTables(t).moduleTable(), block);
}

void TestModule::compare_data()
{
    QTest::addColumn<int>("typeA");
    QTest::addColumn<QVector<int>>("boardsA"); // kinds in creation order; 100+ are test boards
    QTest::addColumn<int>("typeB");
    QTest::addColumn<QVector<int>>("boardsB");
    QTest::addColumn<int>("expected");

    // Codes as compare() returns them: 0 equal, 2 module type, 3 board count, 4 a child that is no
    // board, 5 board kind, 6 channel count, 7 a child that is no channel, 8 channel type.
    QTest::newRow("same") << 1 << QVector<int>{1, 4, 10} << 1 << QVector<int>{1, 4, 10} << 0;
    QTest::newRow("both empty") << 1 << QVector<int>{} << 1 << QVector<int>{} << 0;
    QTest::newRow("other module type") << 1 << QVector<int>{4} << -1 << QVector<int>{4} << 2;
    QTest::newRow("board count") << 1 << QVector<int>{4, 6} << 1 << QVector<int>{4} << 3;
    QTest::newRow("first board DO4 vs DI") << 1 << QVector<int>{1} << 1 << QVector<int>{6} << 5;
    QTest::newRow("second board differs")
        << 1 << QVector<int>{1, 4} << 1 << QVector<int>{1, 7} << 5;
    QTest::newRow("last board differs")
        << 1 << QVector<int>{1, 4, 5, 6, 8, 10} << 1 << QVector<int>{1, 4, 5, 6, 8, 11} << 5;
    // Board kinds are compared position by position in creation order, so the same kinds in
    // another order give 5.
    QTest::newRow("same kinds, other order")
        << 1 << QVector<int>{4, 1} << 1 << QVector<int>{1, 4} << 5;
    // 200 adds a bare DigitalOutput under the module, which compare() sees as a child that is not
    // a board.
    QTest::newRow("other child is no board") << 1 << QVector<int>{4} << 1 << QVector<int>{200} << 4;
    // 101 has two AI channels and 102 has one, so the channel counts differ.
    QTest::newRow("channel count") << 1 << QVector<int>{101} << 1 << QVector<int>{102} << 6;
    // 100 and 101 differ only in the second channel's type (DO against AI).
    QTest::newRow("second channel type") << 1 << QVector<int>{100} << 1 << QVector<int>{101} << 8;
    // 103 puts a Submodule where 101 has its second channel.
    QTest::newRow("other channel is no channel")
        << 1 << QVector<int>{101} << 1 << QVector<int>{103} << 7;
}

void TestModule::compare()
{
    QFETCH(int, typeA);
    QFETCH(QVector<int>, boardsA);
    QFETCH(int, typeB);
    QFETCH(QVector<int>, boardsB);
    QFETCH(int, expected);

    // Builds a module's children in row order. Codes 100–103 make TestBoard layouts, 200 makes a
    // lone output, and anything else goes through createSubmodule. Objects created with new are
    // children of the module and are deleted with it.
    auto build = [](Module& m, const QVector<int>& boards) {
        for (int kind : boards) {
            if (kind == 100)
                new TestBoard(&m, {ChannelAI, ChannelDO});
            else if (kind == 101)
                new TestBoard(&m, {ChannelAI, ChannelAI});
            else if (kind == 102)
                new TestBoard(&m, {ChannelAI});
            else if (kind == 103)
                new TestBoard(&m, {ChannelAI, -1});
            else if (kind == 200)
                new DigitalOutput(0, &m);
            else
                m.createSubmodule(kind);
        }
    };
    Module a(typeA, nullptr);
    build(a, boardsA);
    Module b(typeB, nullptr);
    build(b, boardsB);
    QCOMPARE(a.compare(&b), expected);
}

void TestModule::compareTexts()
{
    Module m(1, nullptr);
    // Comparing against a board rather than a module gives code 1, whose text is checked next.
    QCOMPARE(m.compare(m.createSubmodule(SubmoduleAI)), 1);
    QCOMPARE(Module::compareText(1), QStringLiteral("невозможно открыть модуль"));
    QCOMPARE(Module::compareText(3), QStringLiteral("разное кол-во субмодулей"));
    QCOMPARE(Module::compareText(5), QStringLiteral("разные типы субмодулей"));
    QCOMPARE(Module::compareText(8), QStringLiteral("разные типы каналов"));
    QSet<QString> texts;
    // Codes 1 to 9 each have a text, all nine distinct; codes 0 and 10 give empty text.
    for (int code = 1; code <= 9; ++code)
        texts.insert(Module::compareText(code));
    QCOMPARE(texts.size(), 9);
    QVERIFY(Module::compareText(0).isEmpty());
    QCOMPARE(Module::compareText(9), QStringLiteral("разная нумерация каналов"));
    QVERIFY(Module::compareText(10).isEmpty());
}

void TestModule::compareNumbering()
{
    // The connected module: boards in slot order, as read from its registers.
    Module device(1, nullptr);
    // Two AI boards in slots A and B, taking global numbers 0–3 and 4–7.
    for (int slot : {0, 1})
        device.createSubmodule(SubmoduleAI)->setValue(QStringLiteral("Слот субмодуля"), slot);

    // A file listing the same boards out of slot order numbers them by slot all the same.
    QJsonObject saved = device.toJson();
    QJsonArray boards = saved.value(QStringLiteral("submodules")).toArray();
    // Puts the saved board elements back in reverse order before loading.
    saved.insert(QStringLiteral("submodules"), QJsonArray{boards.at(1), boards.at(0)});
    Module swapped(-1, nullptr);
    swapped.fromJson(saved);
    swapped.setValue(QStringLiteral("Тип модуля"), 1);
    QVERIFY2(swapped.warnings().isEmpty(), qPrintable(swapped.warnings().join('\n')));
    QCOMPARE(device.compare(&swapped), 0);

    // One board in another slot keeps its numbers: still the same configuration.
    Module moved(1, nullptr);
    // A single AI in slot D still takes numbers 0–3, the same as a single AI in slot A.
    moved.createSubmodule(SubmoduleAI)->setValue(QStringLiteral("Слот субмодуля"), 3);
    Module single(1, nullptr);
    single.createSubmodule(SubmoduleAI);
    QCOMPARE(single.compare(&moved), 0);

    // A board added again after a delete takes the numbers it left.
    Module readded(1, nullptr);
    // The first board is deleted at once, and the next one made takes 0–3 again.
    delete readded.createSubmodule(SubmoduleAI);
    readded.createSubmodule(SubmoduleAI);
    QCOMPARE(single.compare(&readded), 0);

    // Two modules whose channels are numbered differently do not compare equal.
    Module renumbered(1, nullptr);
    renumbered.createSubmodule(SubmoduleAI);
    // Setting the first channel's global number to 7 by hand makes compare() return 9.
    renumbered.submodules().first()->channels().first()->setValue(globalName, 7);
    QCOMPARE(single.compare(&renumbered), 9);
}

void TestModule::fileBoards_data()
{
    QTest::addColumn<QByteArray>("submodules");
    QTest::addColumn<QString>("boards"); // creation order
    QTest::addColumn<int>("warnings");

    QTest::newRow("clean") << QByteArray(R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"1"}])")
                           << "AI@1#0" << 0;
    // null as the submodule array gives one warning and no boards.
    QTest::newRow("null") << QByteArray("null") << "" << 1;
    QTest::newRow("type 12") << QByteArray(R"([{"TYPE_SUBMODULE":"12","POSITION_SUBMODULE":"1"},
                                               {"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"2"}])")
                             << "AI@2#0" << 1;
    // The type is range-checked as a whole, so 2^32 + 1 must not wrap to code 1.
    QTest::newRow("type 2^32+1")
        << QByteArray(R"([{"TYPE_SUBMODULE":"4294967297","POSITION_SUBMODULE":"1"}])") << "" << 1;
    QTest::newRow("type 0") << QByteArray(R"([{"TYPE_SUBMODULE":"0","POSITION_SUBMODULE":"1"}])")
                            << "" << 1;
    // Type and position must be strings, so the number 4 is refused here, whereas
    // fileModuleParameters accepts DEV_ADDR as a number.
    QTest::newRow("type as number")
        << QByteArray(R"([{"TYPE_SUBMODULE":4,"POSITION_SUBMODULE":"1"}])") << "" << 1;
    QTest::newRow("position -3") << QByteArray(
                                        R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"-3"}])")
                                 << "" << 1;
    QTest::newRow("position 99") << QByteArray(
                                        R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"99"}])")
                                 << "" << 1;
    // Slots run from 0 to 5, so 6 is already out of range.
    QTest::newRow("position 6") << QByteArray(
                                       R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"6"}])")
                                << "" << 1;
    QTest::newRow("position text")
        << QByteArray(R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"B"}])") << "" << 1;
    QTest::newRow("position as number")
        << QByteArray(R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":2}])") << "" << 1;
    QTest::newRow("no position") << QByteArray(R"([{"TYPE_SUBMODULE":"4"}])") << "" << 1;
    // The second element in slot 3 is refused and gives one warning. The third, in slot 0, still
    // loads and gets ordinal 1 as the second AI in file order.
    QTest::newRow("two in one slot")
        << QByteArray(R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"3"},
                          {"TYPE_SUBMODULE":"6","POSITION_SUBMODULE":"3"},
                          {"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"0"}])")
        << "AI@3#0 AI@0#1" << 1;
    // Six slots hold six boards. The seventh repeats slot 0 and is refused.
    QTest::newRow("seven boards") << QByteArray(R"([{"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"0"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"1"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"2"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"3"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"4"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"5"},
                          {"TYPE_SUBMODULE":"1","POSITION_SUBMODULE":"0"}])")
                                  << "DO4@0#0 DO4@1#1 DO4@2#2 DO4@3#3 DO4@4#4 DO4@5#5" << 1;
    // Each non-object element ('4', 4, null) gives its own warning, three in all, and the ENI2
    // object after them still loads.
    QTest::newRow("element not an object")
        << QByteArray(R"(["4", 4, null, {"TYPE_SUBMODULE":"9","POSITION_SUBMODULE":"5"}])")
        << "ENI2@5#-" << 3;
    QTest::newRow("not an array") << QByteArray(
                                         R"({"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"1"})")
                                  << "" << 1;
}

void TestModule::fileBoards()
{
    QFETCH(QByteArray, submodules);
    QFETCH(QString, boards);
    QFETCH(int, warnings);

    Module m(-1, nullptr);
    m.fromJson(fileRoot(submodules));
    QCOMPARE(describe(creationOrder(m)), boards);
    QVERIFY2(m.warnings().size() == warnings, qPrintable(m.warnings().join('\n')));

    // Skipped elements raise no counters: the boards are numbered as if alone.
    Module reference(-1, nullptr);
    // The reference gets the same kinds and slots in the same creation order. Equal layouts show
    // that refused elements used no global or counter numbers.
    for (Submodule* b : creationOrder(m))
        reference.createSubmodule(b->submoduleType())->setValue(slotName, b->value(slotName));
    QCOMPARE(layout(m), layout(reference));
}

void TestModule::fileModuleParameters_data()
{
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("warnings");

    QTest::newRow("address text") << QByteArray(R"({"DEV_ADDR":"5"})") << "Адрес MODBUS"
                                  << QVariant("5") << 0;
    // A number is as good as its text; what is neither stays as constructed.
    QTest::newRow("address as number")
        << QByteArray(R"({"DEV_ADDR":5})") << "Адрес MODBUS" << QVariant("5") << 0;
    // 5.5 is neither a whole text nor a whole number. It is refused with one warning, and the
    // address stays the constructed int 1.
    QTest::newRow("address as fraction")
        << QByteArray(R"({"DEV_ADDR":5.5})") << "Адрес MODBUS" << QVariant(1) << 1;
    QTest::newRow("address 70000")
        << QByteArray(R"({"DEV_ADDR":"70000"})") << "Адрес MODBUS" << QVariant(1) << 1;
    // A bool is refused, and the version stays the constructed int 0.
    QTest::newRow("version as bool")
        << QByteArray(R"({"SF_REV":true})") << "Версия ПО" << QVariant(0) << 1;
    QTest::newRow("type") << QByteArray(R"({"DEV_TYPE":"1"})") << "Тип модуля" << QVariant("1")
                          << 0;
    QTest::newRow("IP pair") << QByteArray(R"({"IP_1":"2560","IP_2":"5"})") << "IP-адрес"
                             << QVariant("10.0.0.5") << 0;
    QTest::newRow("gateway half") << QByteArray(R"({"GATE_2":"257"})") << "Адрес шлюза"
                                  << QVariant("0.0.1.1") << 0;
    QTest::newRow("IP-1 70000 kept out")
        << QByteArray(R"({"IP_1":"70000","IP_2":"5"})") << "IP-1" << QVariant(0) << 1;
    QTest::newRow("IP-1 70000 text")
        << QByteArray(R"({"IP_1":"70000","IP_2":"5"})") << "IP-адрес" << QVariant("0.0.0.5") << 1;
    QTest::newRow("mask -1") << QByteArray(R"({"MASK_1":"-1"})") << "MASK-1" << QVariant(0) << 1;
    QTest::newRow("port speed") << QByteArray(R"({"PORT_CFG":"71"})") << "Скорость, бит/с"
                                << QVariant(7) << 0;
    QTest::newRow("port parity") << QByteArray(R"({"PORT_CFG":"71"})") << "Четность, стоп-биты"
                                 << QVariant(1) << 0;
    // A refused port word leaves the port at the constructed 3.
    QTest::newRow("port -1") << QByteArray(R"({"PORT_CFG":"-1"})")
                             << "Настройка последовательного порта RS-485" << QVariant(3) << 1;
    QTest::newRow("timeout 2.5") << QByteArray(R"({"WDT":"2.5"})")
                                 << "Таймаут включения блокировки, с" << QVariant("2.5") << 0;
    // The timeout range is 0 to 6553.5 s (65535 tenths), so 1e9 and -1 are both refused and the
    // value stays 0.
    QTest::newRow("timeout 1e9") << QByteArray(R"({"WDT":"1e9"})")
                                 << "Таймаут включения блокировки, с" << QVariant(0) << 1;
    QTest::newRow("timeout -1") << QByteArray(R"({"WDT":"-1"})")
                                << "Таймаут включения блокировки, с" << QVariant(0) << 1;
    QTest::newRow("module not an object")
        << QByteArray(R"(["DEV_ADDR","5"])") << "Адрес MODBUS" << QVariant(1) << 1;
}

void TestModule::fileModuleParameters()
{
    QFETCH(QByteArray, module);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QFETCH(int, warnings);

    Module m(-1, nullptr);
    // The row's text becomes the module object, and the submodule array is empty.
    m.fromJson(fileRoot("[]", module));
    QVERIFY2(sameValue(m.value(name), expected), qPrintable(m.value(name).toString()));
    QVERIFY2(m.warnings().size() == warnings, qPrintable(m.warnings().join('\n')));
}

void TestModule::fileGlobalNumbers_data()
{
    QTest::addColumn<QJsonValue>("number");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("warnings");

    // The first input of the second AI board owns global number 4, since the first board takes
    // 0–3. Any other number, including one inside the first board's range, is refused with a
    // warning and 4 stays.
    QTest::newRow("its own") << QJsonValue("4") << 4 << 0;
    // Taken, it would write over the first board's channels.
    QTest::newRow("another in range") << QJsonValue("1") << 4 << 1;
    QTest::newRow("first board's last") << QJsonValue("3") << 4 << 1;
    QTest::newRow("one past the end") << QJsonValue("8") << 4 << 1;
    QTest::newRow("100000") << QJsonValue("100000") << 4 << 1;
    QTest::newRow("-1") << QJsonValue("-1") << 4 << 1;
    QTest::newRow("2^32+1") << QJsonValue("4294967297") << 4 << 1;
    // A whole JSON number is accepted like its text; 4.5 is not.
    QTest::newRow("as number") << QJsonValue(4) << 4 << 0;
    QTest::newRow("as fraction") << QJsonValue(4.5) << 4 << 1;
}

void TestModule::fileGlobalNumbers()
{
    QFETCH(QJsonValue, number);
    QFETCH(int, expected);
    QFETCH(int, warnings);

    // An entry for input 0 with the row's global number and signal type 3.
    QJsonObject first{{"NUMBER", "0"}, {"NUMBER_GLOBAL", number}, {"SIGNAL_TYPE", "3"}};
    const QJsonArray boards = {board(SubmoduleAI, 0), board(SubmoduleAI, 1, {first})};
    Module m(-1, nullptr);
    m.fromJson({{"module", QJsonObject()}, {"submodules", boards}});
    QVERIFY2(m.warnings().size() == warnings, qPrintable(m.warnings().join('\n')));
    Channel* channel = m.submodules().at(1)->channels().first();
    QCOMPARE(channel->value(globalName).toInt(), expected);

    // The signal type lands in the word of the number the channel ended with.
    ModuleTables t = fixture({4, 4});
    // A zeroed AI type table of 8 words, one per global input. Word 4 must receive the 3, showing
    // that a refused number was not used for writing.
    t.setTypesValueAITable(QVector<quint16>(8, 0));
    QCOMPARE(int(m.writeToTables(t).typesValueAITable().at(expected)), 3);
}

void TestModule::fileChannels()
{
    // A board with an AIO in slot C.
    Module offline(1, nullptr);
    // An AIO board in slot C, saved on its own.
    offline.createSubmodule(SubmoduleAIO)->setValue(slotName, 2);
    const QJsonArray saved = offline.toJson().value("submodules").toArray();
    QCOMPARE(saved.size(), 1);
    const QJsonObject aio = saved.first().toObject();
    QCOMPARE(aio.value("TYPE_SUBMODULE"), QJsonValue("5"));
    QCOMPARE(aio.value("POSITION_SUBMODULE"), QJsonValue("2"));
    const QJsonArray channels = aio.value("channels").toArray();
    QCOMPARE(channels.size(), 4);
    QStringList types;
    for (const QJsonValue& c : channels)
        types << c.toObject().value("TYPE_CHANNEL").toString();
    // The saved list holds two inputs (type 0) and then two outputs (type 1); only outputs carry
    // BLOCK_VALUE.
    QCOMPARE(types, (QStringList{"0", "0", "1", "1"}));
    QVERIFY(!channels.at(1).toObject().contains("BLOCK_VALUE"));
    QVERIFY(channels.at(2).toObject().contains("BLOCK_VALUE"));

    // An ENI2 board has an empty channel list.
    Module eni(1, nullptr);
    QCOMPARE(eni.createSubmodule(SubmoduleENI2)->toJson().value("channels"),
             QJsonValue(QJsonArray()));

    // Fewer channel objects than channels: the rest stay as constructed.
    const QJsonArray one = {QJsonObject{{"PWM", "9"}, {"BLOCK_VALUE", true}}};
    Module m(-1, nullptr);
    m.fromJson(
        {{"module", QJsonObject()}, {"submodules", QJsonArray{board(SubmoduleDO4, 0, one)}}});
    const QList<Channel*> outputs = m.submodules().first()->channels();
    QVERIFY(sameValue(outputs.at(0)->value(QStringLiteral("Значение ШИМ")), 9));
    QVERIFY(sameValue(outputs.at(0)->value(QStringLiteral("Блокировочное значение")), true));
    for (int i = 1; i < 4; ++i) {
        QVERIFY(sameValue(outputs.at(i)->value(QStringLiteral("Значение ШИМ")), 0));
        QVERIFY(sameValue(outputs.at(i)->value(QStringLiteral("Блокировочное значение")), 0));
    }

    // Codes outside 1..11 create nothing.
    for (int code : {0, 12, -1, 0x10000 + SubmoduleAI})
        QVERIFY(!m.createSubmodule(code));
    // 0x10000 + AI would be AI if cut to 16 bits. It creates nothing, so the module still holds
    // only the DO4.
    QCOMPARE(m.childDevices().size(), 1);
}

void TestModule::fileChannelValues_data()
{
    QTest::addColumn<QJsonObject>("channel"); // the one channel entry of an AI board in slot A
    QTest::addColumn<int>("input");           // the input it must reach, from 0
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("warning"); // the one warning, whole; empty: none

    // An empty warning marks rows that must load without any warning.
    const QString none;
    // UPPER_LIMIT given as a JSON number loads as the float 20.0f.
    QTest::newRow("clean") << QJsonObject{{"NUMBER", "0"},
                                          {"SIGNAL_TYPE", "2"},
                                          {"UPPER_LIMIT", 20}}
                           << 0 << "Верхний предел" << QVariant(20.0f) << none;
    // A code of newer firmware: kept as it is, not marked, said once.
    QTest::newRow("signal type not offered")
        << QJsonObject{{"NUMBER", "0"}, {"SIGNAL_TYPE", "9"}} << 0 << "Тип сигнала" << QVariant(9)
        << "Субмодуль AI (слот A), Аналоговый вход 1: Тип сигнала — в файле «9», код программе "
           "неизвестен; оставлено как есть";
    // DATA_FORMAT 3 fits the 2-bit field but is not offered, so it is kept and reported, not
    // refused.
    QTest::newRow("format 3") << QJsonObject{{"NUMBER", "0"}, {"DATA_FORMAT", 3}} << 0
                              << "Формат данных" << QVariant(3)
                              << "Субмодуль AI (слот A), Аналоговый вход 1: Формат данных — в "
                                 "файле «3», код программе неизвестен; оставлено как есть";
    // Wider than its two bits: it would reach the module as another code.
    QTest::newRow("format 9") << QJsonObject{{"NUMBER", "1"}, {"DATA_FORMAT", "9"}} << 1
                              << "Формат данных" << QVariant(0)
                              << "Субмодуль AI (слот A), Аналоговый вход 2: Формат данных — в "
                                 "файле «9», не помещается в поле из 2 бит (0…3); не загружено, "
                                 "оставлено INT16";
    // 70000 does not fit a 16-bit register. The warning names what stays, the constructed signal
    // type.
    QTest::newRow("signal type 70000")
        << QJsonObject{{"NUMBER", "0"}, {"SIGNAL_TYPE", "70000"}} << 0 << "Тип сигнала"
        << QVariant(0)
        << "Субмодуль AI (слот A), Аналоговый вход 1: Тип сигнала — в файле «70000», не "
           "помещается в регистр (0…65535); не загружено, оставлено Напряжение 0-10В";
    // A non-numeric limit is refused, and the limit stays 0.
    QTest::newRow("limit no number")
        << QJsonObject{{"NUMBER", "0"}, {"LOWER_LIMIT", "abc"}} << 0 << "Нижний предел"
        << QVariant(0)
        << "Субмодуль AI (слот A), Аналоговый вход 1: Нижний предел — в файле «abc», не число; "
           "не загружено, оставлено 0";
    // The entry says which input it is: that input takes it, wherever it stands.
    QTest::newRow("number of another input") << QJsonObject{{"NUMBER", "3"}, {"SIGNAL_TYPE", "2"}}
                                             << 3 << "Тип сигнала" << QVariant(2) << none;
}

void TestModule::fileChannelValues()
{
    QFETCH(QJsonObject, channel);
    QFETCH(int, input);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QFETCH(QString, warning);

    Module m(-1, nullptr);
    m.fromJson(
        {{"module", QJsonObject()}, {"submodules", QJsonArray{board(SubmoduleAI, 0, {channel})}}});
    // The property is looked up on the input the row names, so a value that landed on another
    // input fails here.
    Property* p = m.submodules().first()->channels().at(input)->property(name);
    QVERIFY2(sameValue(p->value(), expected), qPrintable(p->value().toString()));
    // Loading with refused or unknown values still leaves the module unchanged.
    QVERIFY(!m.isChanged());
    if (warning.isEmpty()) {
        QVERIFY2(m.warnings().isEmpty(), qPrintable(m.warnings().join('\n')));
    } else {
        QCOMPARE(m.warnings(), QStringList{warning});
        // The window marks what was refused; a kept code has a colour of its own.
        const LoadWarning w = m.loadWarnings().first();
        // The load warning points at exactly this property. refused is true only for texts that
        // say the value was not loaded.
        QCOMPARE(w.properties, QList<Property*>{p});
        QCOMPARE(w.refused, warning.contains(QStringLiteral("не загружено")));
    }
}

void TestModule::fileModuleWarnings_data()
{
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QStringList>("items"); // the parameters the tree marks

    QTest::newRow("delay 70000")
        << QByteArray(R"({"RESP_DELAY":"70000"})")
        << "Модуль: Задержка ответа, мс — в файле «70000», не целое 0…65535; не загружено, "
           "оставлено 0"
        << QStringList{"Задержка ответа, мс"};
    QTest::newRow("address as bool")
        << QByteArray(R"({"DEV_ADDR":true})")
        << "Модуль: Адрес MODBUS — в файле «true», не строка и не число; не загружено, оставлено 1"
        << QStringList{"Адрес MODBUS"};
    // The port word carries both parameters at once, so refusing its text marks both. The kept
    // values are the constructed speed and parity.
    QTest::newRow("port word text")
        << QByteArray(R"({"PORT_CFG":"fast"})")
        << "Модуль: Скорость, бит/с и Четность, стоп-биты — в файле «fast», не целое 0…65535; не "
           "загружено, оставлено 1200, нет / 1 стоп-бит"
        << QStringList{"Скорость, бит/с", "Четность, стоп-биты"};
    // Refusing one half marks the combined address parameter, not IP-1 alone.
    QTest::newRow("IP high half")
        << QByteArray(R"({"IP_1":"70000","IP_2":"5"})")
        << "Модуль: IP-адрес (октеты 1-2) — в файле «70000», не целое 0…65535; не загружено, "
           "оставлено 0"
        << QStringList{"IP-адрес"};
    QTest::newRow("timeout 1e9")
        << QByteArray(R"({"WDT":"1e9"})")
        << "Модуль: Таймаут включения блокировки, с — в файле «1e9», не число 0…6553.5; не "
           "загружено, оставлено 0"
        << QStringList{"Таймаут включения блокировки, с"};
}

void TestModule::fileModuleWarnings()
{
    QFETCH(QByteArray, module);
    QFETCH(QString, warning);
    QFETCH(QStringList, items);

    Module m(-1, nullptr);
    m.fromJson(fileRoot("[]", module));
    QCOMPARE(m.warnings(), QStringList{warning});
    // Module-level refusals are marked too, and properties lists them in the row's order.
    const LoadWarning w = m.loadWarnings().first();
    QVERIFY(w.refused);
    QStringList names;
    for (const Property* p : w.properties)
        names << p->name();
    QCOMPARE(names, items);
}

namespace {
// Boards of the unknown-code cases, slots A to D.
const QVector<int> codeBoards = {SubmoduleAI, SubmoduleAIO, SubmoduleTMP4, SubmoduleDO4};

// The table of ModuleTables named as in differences().
QVector<quint16> tableOf(const ModuleTables& t, const QString& name)
{
    // Names not matched here fall through to the DO blocking table, which the 'blockDO' rows rely
    // on.
    if (name == "module")
        return t.moduleTable();
    if (name == "typesAI")
        return t.typesValueAITable();
    if (name == "flagsAI")
        return t.flagsAITable();
    if (name == "typesAO")
        return t.typesValueAOTable();
    if (name == "flagsAO")
        return t.flagsAOTable();
    return t.blockValuesDOTable();
}

void setTable(ModuleTables& t, const QString& name, const QVector<quint16>& words)
{
    if (name == "module")
        t.setModuleTable(words);
    else if (name == "typesAI")
        t.setTypesValueAITable(words);
    else if (name == "flagsAI")
        t.setFlagsAITable(words);
    else if (name == "typesAO")
        t.setTypesValueAOTable(words);
    else if (name == "flagsAO")
        t.setFlagsAOTable(words);
    else
        t.setBlockValuesDOTable(words);
}

Property* parameterOf(const Module& m, int slot, int channel, const QString& name)
{
    // slot -1 means a module parameter. Otherwise slot indexes submodules(), which matches the
    // slot number only because codeBoards fills A to D without a gap.
    return slot < 0 ? m.property(name)
                    : m.submodules().at(slot)->channels().at(channel)->property(name);
}
} // namespace

void TestModule::unknownCodes_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QString>("table"); // where the module holds the code
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("shift"); // of the code's field in the word
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("slot"); // -1: a parameter of the module
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    // Where each code lives. AI inputs are 0–3 on the AI, 4–5 on the AIO and 6–9 on the TMP4, so
    // global 6 is the TMP4's channel 0. Flag words come two per channel, so flagsAI index 4 is
    // input 2. AIO channel 3 is its second output, at typesAO index 1.
    const struct
    {
        const char* row;
        const char* table;
        int index, shift, bits, slot, channel;
        const char* key;
        const char* name;
        int code;
    } kinds[] = {
        {"AI signal 12", "typesAI", 1, 0, 16, 0, 1, "SIGNAL_TYPE", "Тип сигнала", 12},
        {"TMP4 thermocouple 9", "typesAI", 6, 0, 16, 2, 0, "SIGNAL_TYPE", "Тип сигнала", 9},
        {"AO signal 7", "typesAO", 1, 0, 16, 1, 3, "SIGNAL_TYPE", "Тип сигнала", 7},
        {"AI format 3", "flagsAI", 4, 4, 2, 0, 2, "DATA_FORMAT", "Формат данных", 3},
        {"AO format 3", "flagsAO", 0, 4, 2, 1, 2, "DATA_FORMAT", "Формат данных", 3},
        {"speed 11", "module", ModuleTables::WordPort, 0, 5, -1, 0, "PORT_CFG", "Скорость, бит/с",
         11},
        {"parity 5", "module", ModuleTables::WordPort, 6, 10, -1, 0, "PORT_CFG",
         "Четность, стоп-биты", 5},
        {"DO blocking 5", "blockDO", 2, 0, 16, 3, 2, "BLOCK_VALUE", "Блокировочное значение", 5},
    };
    // Each kind runs twice: once read from the module's tables and once loaded from a file.
    for (bool fromFile : {false, true}) {
        for (const auto& k : kinds) {
            QTest::newRow(
                qPrintable(QString::fromUtf8(k.row) +
                           (fromFile ? QStringLiteral(", file") : QStringLiteral(", module"))))
                << fromFile << QString(k.table) << k.index << k.shift << k.bits << k.slot
                << k.channel << QString(k.key) << QString::fromUtf8(k.name) << k.code;
        }
    }
}

void TestModule::unknownCodes()
{
    QFETCH(bool, fromFile);
    QFETCH(QString, table);
    QFETCH(int, index);
    QFETCH(int, shift);
    QFETCH(int, bits);
    QFETCH(int, slot);
    QFETCH(int, channel);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(int, code);

    // What the module holds: the fixture with the code in its field.
    const ModuleTables clean = fixture(codeBoards);
    ModuleTables held = clean;
    QVector<quint16> words = tableOf(held, table);
    // The field mask comes from the width and the shift: 2 bits at 4 give 0x0030, 5 bits at 0 give
    // 0x001F, and 10 bits at 6 give 0xFFC0. The code replaces only that field, so parity 5 becomes
    // 0x0140 and the speed bits are kept.
    const int mask = ((1 << bits) - 1) << shift;
    words[index] = quint16((words.at(index) & ~mask) | (code << shift));
    setTable(held, table, words);
    // word is the whole register as held, the value the writes below must reproduce.
    const quint16 word = words.at(index);

    Module m(1, nullptr);
    if (fromFile) {
        // The file starts from the clean module's JSON with the code placed in one key. PORT_CFG
        // takes the whole word because the file stores the port as one number; the other keys take
        // the bare code.
        Module cleanModule(1, nullptr);
        cleanModule.readFromTables(clean);
        QJsonObject root = cleanModule.toJson();
        const QString text = QString::number(key == "PORT_CFG" ? word : code);
        if (slot < 0) {
            QJsonObject block = root.value("module").toObject();
            block.insert(key, text);
            root.insert("module", block);
        } else {
            QJsonArray boards = root.value("submodules").toArray();
            QJsonObject b = boards.at(slot).toObject();
            QJsonArray channels = b.value("channels").toArray();
            QJsonObject c = channels.at(channel).toObject();
            c.insert(key, text);
            channels.replace(channel, c);
            b.insert("channels", channels);
            boards.replace(slot, b);
            root.insert("submodules", boards);
        }
        m.fromJson(root);
    } else {
        m.readFromTables(held);
    }

    // Kept as it came, not marked, shown as unknown, said once.
    Property* p = parameterOf(m, slot, channel, name);
    // toCode gives no value for a value without a code, and value_or turns that into -1, so this
    // fails unless the exact code was kept.
    QCOMPARE(ValueConversion::toCode(p->value()).value_or(-1), qint64(code));
    QVERIFY(p->isUnknownCode());
    QVERIFY(!m.isChanged());
    QCOMPARE(p->valueName(), QStringLiteral("Неизвестное значение: %1").arg(code));
    QCOMPARE(m.warnings().size(), 1);
    const QString warning = m.warnings().first();
    QVERIFY2(warning.contains(QStringLiteral("%1 — %2 «%3», код программе неизвестен")
                                  .arg(name, fromFile ? "в файле" : "в модуле")
                                  .arg(code)) &&
                 warning.endsWith(QStringLiteral("; оставлено как есть")),
             qPrintable(warning));
    QVERIFY(!m.loadWarnings().first().refused);

    // "Записать параметры" sends the code as it is; against what the module holds, a write of
    // changes has nothing to send.
    QCOMPARE(tableOf(m.writeToTables(clean), table).at(index), word);
    const QString diff = differences(m.writeToTables(held), held);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // Saved as it is, and opened again the same.
    const QJsonObject saved = m.toJson();
    Module reopened(-1, nullptr);
    reopened.fromJson(saved);
    QCOMPARE(reopened.toJson(), saved);
    // Reopening the saved JSON reports the unknown code again, exactly once.
    QCOMPARE(reopened.warnings().size(), 1);
    QCOMPARE(
        ValueConversion::toCode(parameterOf(reopened, slot, channel, name)->value()).value_or(-1),
        qint64(code));

    // diff (the file packed into the module's tables against them) compares the codes as they
    // are: the same code is no difference, another one is, shown as the tree shows it.
    QVERIFY(ConfigDiff::compare(reopened.writeToTables(held), held).isEmpty());
    // Among the differences against the clean tables, exactly one has this parameter's name. Its
    // first text is the unknown-value text with the code; its second is the option name of the
    // clean code, taken with the same shift and mask.
    QVector<ConfigDiff::Difference> differs;
    for (const ConfigDiff::Difference& d :
         ConfigDiff::compare(reopened.writeToTables(clean), clean))
        if (d.name == name)
            differs << d;
    QCOMPARE(differs.size(), 1);
    QCOMPARE(differs.first().first, QStringLiteral("Неизвестное значение: %1").arg(code));
    QCOMPARE(differs.first().second,
             parameterOf(m, slot, channel, name)
                 ->enumNames()
                 .value(tableOf(clean, table).at(index) >> shift & ((1 << bits) - 1)));
}

void TestModule::nonNumberLimitsKept_data()
{
    QTest::addColumn<quint16>("low");
    QTest::addColumn<quint16>("high");
    QTest::addColumn<QString>("shown");
    // Each float takes two words, lower word first, so the rows put the exponent bits in the
    // second word.
    QTest::newRow("quiet NaN") << quint16(0x0000) << quint16(0x7FC0) << "nan";
    QTest::newRow("signalling NaN") << quint16(0x0001) << quint16(0x7F80) << "nan";
    QTest::newRow("infinity") << quint16(0x0000) << quint16(0xFF80) << "-inf";
}

void TestModule::nonNumberLimitsKept()
{
    QFETCH(quint16, low);
    QFETCH(quint16, high);
    QFETCH(QString, shown);

    // A limit the module holds that is no number: nothing to show as a number, but nothing to
    // invent either; it goes back as it came.
    ModuleTables t = fixture({SubmoduleAIO});
    // In the AIO fixture each output has four limit words, so words 4 and 5 are the lower limit of
    // output 2.
    QVector<quint16> limits = t.limitsAOTable();
    limits[4] = low;
    limits[5] = high;
    t.setLimitsAOTable(limits);
    Module m(1, nullptr);
    m.readFromTables(t);
    // A non-number read from the module is not a change. It is reported once, shown as text (nan
    // or -inf) and kept, and the write then gives back the exact words.
    QVERIFY(!m.isChanged());
    QCOMPARE(
        m.warnings(),
        QStringList{QStringLiteral("Субмодуль AIO (слот A), Аналоговый выход 2: Нижний предел — в "
                                   "модуле «%1», не число; оставлено как есть")
                        .arg(shown)});
    const QString diff = differences(m.writeToTables(t), t);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

namespace {
// root with entries a and b of the channel list of board b swapped.
QJsonObject swapEntries(QJsonObject root, int board, int a, int b)
{
    // root is a copy, passed by value. Each level of the JSON tree is taken out, changed and put
    // back, because at() gives values that cannot be edited in place.
    QJsonArray boards = root.value("submodules").toArray();
    QJsonObject element = boards.at(board).toObject();
    QJsonArray channels = element.value("channels").toArray();
    const QJsonValue first = channels.at(a);
    channels.replace(a, channels.at(b));
    channels.replace(b, first);
    element.insert("channels", channels);
    boards.replace(board, element);
    root.insert("submodules", boards);
    return root;
}
} // namespace

void TestModule::fileChannelOrder()
{
    // Every channel of these boards holds settings of its own.
    const QVector<int> boards = {SubmoduleAIO, SubmoduleDI, SubmoduleDO4, SubmoduleTMP4};
    const ModuleTables t = fixture(boards);
    Module source(1, nullptr);
    source.readFromTables(t);
    // saved is what every variant must load back to, in JSON and in tables.
    const QJsonObject saved = source.toJson();

    // Entries listed out of order, as a script or a hand may leave them: inputs and outputs of
    // the AIO board crosswise, a counter before its input, the first and last output, and
    // discrete outputs as files held them before they carried their numbers.
    QJsonObject shuffled = swapEntries(saved, 0, 0, 3);
    shuffled = swapEntries(shuffled, 0, 1, 2);
    shuffled = swapEntries(shuffled, 1, 2, 4);
    // Board 2 (DO4) swaps its first and last output; board 3 (TMP4) swaps its two middle inputs.
    shuffled = swapEntries(shuffled, 2, 0, 3);
    shuffled = swapEntries(shuffled, 3, 1, 2);
    // In unnumbered, the DO4 entries lose their type and both numbers, so only their order in the
    // list can place them.
    QJsonObject unnumbered = saved;
    {
        QJsonArray boardsJson = unnumbered.value("submodules").toArray();
        QJsonObject outputs = boardsJson.at(2).toObject();
        QJsonArray channels = outputs.value("channels").toArray();
        for (int c = 0; c < channels.size(); ++c) {
            QJsonObject entry = channels.at(c).toObject();
            for (const char* key : {"TYPE_CHANNEL", "NUMBER", "NUMBER_GLOBAL"})
                entry.remove(key);
            channels.replace(c, entry);
        }
        outputs.insert("channels", channels);
        boardsJson.replace(2, outputs);
        unnumbered.insert("submodules", boardsJson);
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each variant goes through a file and ConfigFile::load, which gives a Module or null with
    // error text; the unique_ptr frees the module on each pass. The same path is overwritten every
    // time.
    for (const QJsonObject& root : {saved, shuffled, unnumbered}) {
        const QString path = dir.filePath(QStringLiteral("module.lrcf"));
        QVERIFY(JsonFile::write(root, path));
        QString error;
        std::unique_ptr<Module> loaded(ConfigFile::load(path, &error));
        QVERIFY2(loaded, qPrintable(error));
        QVERIFY2(loaded->warnings().isEmpty(), qPrintable(loaded->warnings().join('\n')));
        QCOMPARE(loaded->toJson(), saved);
        const QString diff = differences(loaded->writeToTables(t), t);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // diff of the file against the same data listed in another order finds nothing.
    Module first(-1, nullptr);
    first.fromJson(saved);
    Module second(-1, nullptr);
    second.fromJson(shuffled);
    QVERIFY(
        ConfigDiff::compare(ConfigDiff::tablesOf(&first), ConfigDiff::tablesOf(&second)).isEmpty());
}

void TestModule::fileChannelEntries_data()
{
    QTest::addColumn<QByteArray>("channels");      // the channel list of an AI board in slot A
    QTest::addColumn<QVector<int>>("signalTypes"); // of its four inputs after the load
    QTest::addColumn<QStringList>("warnings");

    // Warning prefix carrying the entry's position in the file list, counted from 1.
    const QString entry = QStringLiteral("Субмодуль AI (слот A), канал %1 в списке файла: ");
    QTest::newRow("in order") << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":"0","SIGNAL_TYPE":"1"},
                                                 {"TYPE_CHANNEL":"0","NUMBER":"1","SIGNAL_TYPE":"2"}])")
                              << QVector<int>{1, 2, 0, 0} << QStringList();
    // Entries are placed by NUMBER: the first (number 3) sets input 3 to 1, and the second (number
    // 0) sets input 0 to 2.
    QTest::newRow("reversed") << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":"3","SIGNAL_TYPE":"1"},
                                                 {"TYPE_CHANNEL":"0","NUMBER":"0","SIGNAL_TYPE":"2"}])")
                              << QVector<int>{2, 0, 0, 1} << QStringList();
    // Without a type, an entry whose number names an input of the board still loads.
    QTest::newRow("no type, one input with the number")
        << QByteArray(R"([{"NUMBER":"2","SIGNAL_TYPE":"3"}])") << QVector<int>{0, 0, 3, 0}
        << QStringList();
    // An entry of a known type without a number is refused, and the next entry still loads.
    QTest::newRow("number missing")
        << QByteArray(R"([{"TYPE_CHANNEL":"0","SIGNAL_TYPE":"2"},
                          {"TYPE_CHANNEL":"0","NUMBER":"1","SIGNAL_TYPE":"3"}])")
        << QVector<int>{0, 3, 0, 0}
        << QStringList{entry.arg(1) + "нет номера канала (NUMBER); не загружен"};
    // Neither is known to be the right one.
    QTest::newRow("number repeated")
        << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":"1","SIGNAL_TYPE":"2"},
                          {"TYPE_CHANNEL":"0","NUMBER":"0","SIGNAL_TYPE":"1"},
                          {"TYPE_CHANNEL":"0","NUMBER":"1","SIGNAL_TYPE":"3"}])")
        << QVector<int>{1, 0, 0, 0}
        << QStringList{entry.arg(1) + "Аналоговый вход 2 описан в файле больше одного раза; не "
                                      "загружен",
                       entry.arg(3) + "Аналоговый вход 2 описан в файле больше одного раза; не "
                                      "загружен"};
    // The message lists the valid numbers of the kind, 0 to 3 for the AI board's inputs. -1 and a
    // non-number text get the same message.
    QTest::newRow("number out of range")
        << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":"4","SIGNAL_TYPE":"2"}])")
        << QVector<int>{0, 0, 0, 0}
        << QStringList{entry.arg(1) + "номер канала «4» — нет такого (аналоговый вход: номера 0, "
                                      "1, 2, 3); не загружен"};
    QTest::newRow("number -1") << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":-1}])")
                               << QVector<int>{0, 0, 0, 0}
                               << QStringList{entry.arg(1) +
                                              "номер канала «-1» — нет такого (аналоговый вход: "
                                              "номера 0, 1, 2, 3); не загружен"};
    QTest::newRow("number not a number")
        << QByteArray(R"([{"TYPE_CHANNEL":"0","NUMBER":"first","SIGNAL_TYPE":"2"}])")
        << QVector<int>{0, 0, 0, 0}
        << QStringList{entry.arg(1) + "номер канала «first» — нет такого (аналоговый вход: "
                                      "номера 0, 1, 2, 3); не загружен"};
    // Type 1 is an analog output, which an AI board lacks, so the entry is refused.
    QTest::newRow("kind the board lacks")
        << QByteArray(R"([{"TYPE_CHANNEL":"1","NUMBER":"0","SIGNAL_TYPE":"2"}])")
        << QVector<int>{0, 0, 0, 0}
        << QStringList{entry.arg(1) + "тип канала «1» — таких каналов на субмодуле нет; не "
                                      "загружен"};
    // A non-object entry is refused by its position, and the next entry, for input 2, loads.
    QTest::newRow("not an object")
        << QByteArray(R"(["0", {"TYPE_CHANNEL":"0","NUMBER":"2","SIGNAL_TYPE":"1"}])")
        << QVector<int>{0, 0, 1, 0}
        << QStringList{entry.arg(1) + "не является объектом; не загружен"};
    // An entry with neither is a discrete output of an older file: this board has none.
    QTest::newRow("neither type nor number")
        << QByteArray(R"([{"SIGNAL_TYPE":"2"}])") << QVector<int>{0, 0, 0, 0}
        << QStringList{entry.arg(1) + "нет ни типа, ни номера канала, а дискретных выходов без "
                                      "номера на субмодуле больше нет; не загружен"};
}

void TestModule::fileChannelEntries()
{
    QFETCH(QByteArray, channels);
    QFETCH(QVector<int>, signalTypes);
    QFETCH(QStringList, warnings);

    Module m(-1, nullptr);
    // The board element is built as raw text so the channel list can hold non-object entries and
    // odd values.
    m.fromJson(fileRoot(R"([{"TYPE_SUBMODULE":"4","POSITION_SUBMODULE":"0","channels":)" +
                        channels + "}]"));
    QVector<int> types;
    // Signal type of each of the four inputs in channel order; inputs that no entry reached stay
    // 0.
    for (Channel* c : m.submodules().first()->channels())
        types << c->value(QStringLiteral("Тип сигнала")).toInt();
    QCOMPARE(types, signalTypes);
    QCOMPARE(m.warnings(), warnings);
}

void TestModule::portWord_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("word"); // as the module or the file holds it
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("parity");
    QTest::addColumn<QString>("warning"); // a part of the one warning; empty: none
    QTest::addColumn<QString>("choice");  // the code the user then chooses: "speed N", "parity N"
    QTest::addColumn<int>("rebuilt");     // the word after the choice

    // 1 << 6 | 7 = 71 gives parity 1 and speed 7. Choosing speed 10 rebuilds the word as 1 << 6 |
    // 10 = 74.
    QTest::newRow("19200, parity 1") << false << (1 << 6 | 7) << 7 << 1 << ""
                                     << "speed 10" << (1 << 6 | 10);
    // Bit 5 has no field: it stays as the module holds it, also once the word is rebuilt.
    QTest::newRow("bit 5 kept") << false << (0x20 | 7) << 7 << 0 << ""
                                << "speed 10" << (0x20 | 10);
    // From a file, 0xA7 gives speed 7 and parity 2. Choosing parity 3 gives 0xE7, with bit 5 kept.
    QTest::newRow("bit 5 kept, parity chosen") << true << (0x20 | 2 << 6 | 7) << 7 << 2 << ""
                                               << "parity 3" << (0x20 | 3 << 6 | 7);
    // Codes the lists lack are kept, and so is the word, until the user chooses.
    QTest::newRow("speed 11") << false << 11 << 11 << 0
                              << "Модуль: Скорость, бит/с — в модуле «11», код программе "
                                 "неизвестен; оставлено как есть"
                              << "speed 3" << 3;
    // Speed code 0 is also unknown here and the warning names it. Choosing parity 1 rebuilds the
    // word as 1 << 6 = 64.
    QTest::newRow("speed 0, parity 2") << false << (2 << 6) << 0 << 2 << "в модуле «0»"
                                       << "parity 1" << (1 << 6);
    QTest::newRow("parity 5, speed chosen")
        << false << (5 << 6 | 10) << 10 << 5
        << "Модуль: Четность, стоп-биты — в модуле «5», код программе неизвестен; оставлено как "
           "есть"
        << "speed 7" << (5 << 6 | 7);
    // The parity code takes the bits from 6 up: all of them are the user's choice.
    QTest::newRow("high bits, parity chosen")
        << false << (0x8000 | 1 << 6 | 7) << 7 << 513 << "в модуле «513»"
        << "parity 2" << (2 << 6 | 7);
    // From a file, 0xCB gives speed 11 and parity 3. Choosing speed 4 gives 0xC4.
    QTest::newRow("file speed 11") << true << (3 << 6 | 11) << 11 << 3 << "в файле «11»"
                                   << "speed 4" << (3 << 6 | 4);
}

void TestModule::portWord()
{
    QFETCH(bool, fromFile);
    QFETCH(int, word);
    QFETCH(int, speed);
    QFETCH(int, parity);
    QFETCH(QString, warning);
    QFETCH(QString, choice);
    QFETCH(int, rebuilt);

    const QString portName = QStringLiteral("Настройка последовательного порта RS-485");
    const QString speedName = QStringLiteral("Скорость, бит/с");
    const QString parityName = QStringLiteral("Четность, стоп-биты");
    // The fixture block with the row's word in the port position. The file case gives only
    // PORT_CFG, as decimal text.
    ModuleTables t = fixture({4});
    QVector<quint16> block = t.moduleTable();
    block[ModuleTables::WordPort] = quint16(word);
    t.setModuleTable(block);
    Module m(1, nullptr);
    if (fromFile)
        m.fromJson(fileRoot("[]", "{\"PORT_CFG\": \"" + QByteArray::number(word) + "\"}"));
    else
        m.readFromTables(t);

    // Speed and parity come out of the word, and the port parameter still holds the whole word,
    // unknown codes and bit 5 included.
    QCOMPARE(m.value(speedName).toInt(), speed);
    QCOMPARE(m.value(parityName).toInt(), parity);
    QCOMPARE(m.value(portName).toInt(), word);
    QVERIFY(!m.isChanged());
    if (warning.isEmpty()) {
        QVERIFY2(m.warnings().isEmpty(), qPrintable(m.warnings().join('\n')));
    } else {
        QCOMPARE(m.warnings().size(), 1);
        QVERIFY2(m.warnings().first().contains(warning), qPrintable(m.warnings().first()));
    }
    // Written as it came: nothing for a write of changes to send.
    t.setModuleTable(block);
    // Before any choice, the write gives back the word as it came.
    QCOMPARE(int(m.writeToTables(t).moduleTable().at(ModuleTables::WordPort)), word);

    // The user's choice rebuilds the word from both codes, as the view does.
    const QStringList chosen = choice.split(' ');
    m.setValue(chosen.first() == "speed" ? speedName : parityName, chosen.last().toInt());
    // updatePortWord runs after the choice, as the view does. The rebuilt word keeps bit 5 and
    // replaces only the chosen field.
    m.updatePortWord();
    QCOMPARE(m.value(portName).toInt(), rebuilt);
    QCOMPARE(int(m.writeToTables(t).moduleTable().at(ModuleTables::WordPort)), rebuilt);

    // A new module holds the word of what it shows, and its file opens without a warning.
    Module fresh(1, nullptr);
    // A new module's port word is 3, matching the speed code it shows with parity 0, so its own
    // file loads without a warning.
    QCOMPARE(fresh.value(speedName).toInt(), 3);
    QCOMPARE(fresh.value(portName).toInt(), 3);
    QCOMPARE(fresh.value(QStringLiteral("Адрес MODBUS")).toInt(), 1);
    Module reopened(-1, nullptr);
    reopened.fromJson(fresh.toJson());
    QVERIFY2(reopened.warnings().isEmpty(), qPrintable(reopened.warnings().join('\n')));
    QVERIFY(!reopened.isChanged());
}

void TestModule::slotNumbering()
{
    // Put together offline in another order than the slots: TMP4 in B first, then AI in A.
    Module offline(1, nullptr);
    // The TMP4 is made first, into slot B, and the AI second, into slot A; submodules() still
    // lists the AI first.
    offline.createSubmodule(SubmoduleTMP4)->setValue(slotName, 1);
    offline.createSubmodule(SubmoduleAI)->setValue(slotName, 0);
    const QList<Submodule*> boards = offline.submodules();
    QCOMPARE(boards.first()->submoduleType(), int(SubmoduleAI));
    for (int b = 0; b < 2; ++b) {
        for (int c = 0; c < 4; ++c) {
            Channel* channel = boards.at(b)->channels().at(c);
            // Global numbers follow slot order, four per board here: AI 0–3 and TMP4 4–7. Register
            // addresses move with them: signal type at 1200 + global and channel value at 10004 +
            // global.
            QCOMPARE(channel->globalNumber(), 4 * b + c);
            // The live registers move with the number.
            QCOMPARE(channel->property(QStringLiteral("Тип сигнала"))->address(), 1200 + 4 * b + c);
            QCOMPARE(channel->property(QStringLiteral("Значение канала"))->address(),
                     10004 + 4 * b + c);
        }
    }
    // The real module holds the same boards; its registers get each board's settings.
    ModuleTables t = fixture({SubmoduleAI, SubmoduleTMP4});
    Module device(1, nullptr);
    device.readFromTables(t);
    // The device read in slot order compares equal to the offline module.
    QCOMPARE(device.compare(&offline), 0);
    boards.at(0)->channels().at(0)->setValue(QStringLiteral("Тип сигнала"), 2);
    boards.at(1)->channels().at(0)->setValue(QStringLiteral("Тип сигнала"), 21);
    // Values are written through global numbers, so AI input 0's type lands in word 0 and TMP4
    // input 0's in word 4.
    const QVector<quint16> types = offline.writeToTables(t).typesValueAITable();
    QCOMPARE(int(types.at(0)), 2);
    QCOMPARE(int(types.at(4)), 21);
    QVERIFY(offline.writeWarnings().isEmpty());

    // Deleting a board and adding it again gives back its numbers, inside the tables.
    delete boards.at(0);
    // With the AI gone, the TMP4 in slot B is renumbered from 0. Once an AI returns to slot A, it
    // takes 0–3 and the TMP4 takes 4–7 again.
    QCOMPARE(offline.submodules().first()->channels().first()->globalNumber(), 0);
    offline.createSubmodule(SubmoduleAI)->setValue(slotName, 0);
    QCOMPARE(offline.submodules().first()->channels().last()->globalNumber(), 3);
    QCOMPARE(offline.submodules().last()->channels().first()->globalNumber(), 4);
    offline.writeToTables(t);
    QVERIFY2(offline.writeWarnings().isEmpty(), qPrintable(offline.writeWarnings().join('\n')));
    QCOMPARE(device.compare(&offline), 0);

    // A channel the tables do not reach is reported, not only logged.
    offline.createSubmodule(SubmoduleAI)->setValue(slotName, 2);
    offline.writeToTables(t);
    QCOMPARE(offline.writeWarnings().size(), 12); // 4 channels x 3 tables
    QVERIFY2(offline.writeWarnings().first().startsWith(
                 QStringLiteral("Субмодуль AI (слот C), Аналоговый вход 1: глобальный номер 8")),
             qPrintable(offline.writeWarnings().first()));
}

void TestModule::destructorLine()
{
    // The board is a QObject child of the module. The QPointer turns null when the board is
    // destroyed, which shows that deleting the module takes its boards with it. The destructor's
    // debug line must appear, which initTestCase's logging rule makes possible.
    auto* m = new Module(1, nullptr);
    QPointer<QObject> child = m->createSubmodule(SubmoduleDI);
    QTest::ignoreMessage(QtDebugMsg, "~Module()");
    delete m;
    QVERIFY(child.isNull());
}

// Runs the tests without a GUI application. The moc file included below supplies TestModule's
// meta-object for its slots.
QTEST_GUILESS_MAIN(TestModule)
#include "tst_module.moc"
