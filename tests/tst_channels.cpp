/*
 * Exercises the channel classes (analog, temperature, analog output, discrete input and output,
 * counter and PWM frequency) through Qt Test data-driven rows. It checks their property lists, how
 * they pack into and read from module tables, and their JSON form. Each test builds a Fixture,
 * whose Board parent carries only a submodule type, and passes tables through tablesOf and
 * moduleTables, which map short names such as "limitsAI" onto the ModuleTables getters and
 * setters. filled() supplies distinctive words, and valuesOf with changedNames reports which
 * properties a step altered. initTestCase must run first: it turns on the debug lines the rows
 * expect through QTest::ignoreMessage and drops property destructor noise.
 */
#include "model/channels/analoginput.h"
#include "model/channels/analogoutput.h"
#include "model/channels/digitalinput.h"
#include "model/channels/digitalinputcounting.h"
#include "model/channels/digitaloutput.h"
#include "model/channels/dosteppermotor.h"
#include "model/channels/temperatureinput.h"
#include "model/enums.h"
#include "model/property.h"

#include <QLoggingCategory>
#include <QtTest>

#include <climits>
#include <memory>

using Words = QVector<quint16>;
using Tables = QMap<QString, Words>;
// Words a channel owns per table: index, mask of its bits, index, mask, ...
using Owned = QMap<QString, QVector<int>>;

namespace {

// Stands in for the board: channels only look at its type.
class Board : public Device
{
public:
    // The only state the board holds is "Тип субмодуля", set from the constructor argument;
    // temperatureSignals passes -1 for a board with no known type.
    explicit Board(int type) { setValue(QStringLiteral("Тип субмодуля"), type); }
    // Every override is empty, so the board itself reads and writes nothing and compare reports 0
    // for any device.
    void fromJson(const QJsonObject&) override {}
    void readFromTables(ModuleTables) override {}
    QJsonObject toJson() override { return {}; }
    int compare(Device*) override { return 0; }
};

// A channel of the named kind with its board; "DI" inputs get the debounce setting as their
// board gives it to inputs 2 and 3.
struct Fixture
{
    // Owns the board; the channel is its QObject child, so when the fixture leaves scope Qt's
    // parent ownership deletes the channel with the board.
    std::unique_ptr<Board> board;
    // Non-owning; kind must be one of the names tested below, since the constructor goes on to use
    // the channel.
    Channel* channel = nullptr;

    // g is the global channel number given to the channel's constructor, while number is set
    // afterwards as "Номер канала". Only "TMP4" gets a SubmoduleTMP4 board. Every other kind,
    // temperature or not, gets SubmoduleTMP, which decides the temperature signal list.
    Fixture(const QString& kind, int g, int number = 0)
        : board(new Board(kind == "TMP4" ? SubmoduleTMP4 : SubmoduleTMP))
    {
        QObject* parent = board.get();
        if (kind == "AI")
            channel = new AnalogInput(g, parent);
        else if (kind == "TMP" || kind == "TMP4")
            channel = new TemperatureInput(g, parent);
        else if (kind == "AO")
            channel = new AnalogOutput(g, parent);
        else if (kind == "DI")
            channel = new DigitalInput(g, parent);
        else if (kind == "DO")
            channel = new DigitalOutput(g, parent);
        else if (kind == "COUNTER")
            channel = new DigitalInputCounting(g, parent);
        else if (kind == "PWM")
            channel = new DOStepperMotor(g, parent);
        channel->setValue(QStringLiteral("Номер канала"), number);
        // Turning the setting off gives inputs 2 and 3 a known start: jsonKeys expects "false",
        // and writeOwnWordsOnly needs the bit to differ from filled()'s all-ones debounce words.
        if (kind == "DI" && (number == 2 || number == 3))
            channel->setValue(QStringLiteral("Антидребезг"), false);
    }
    // Converts the UTF-8 name so the Cyrillic const char* constants below can be passed directly.
    Property* operator[](const char* name) const
    {
        return channel->property(QString::fromUtf8(name));
    }
    // The debounce tests read an invalid result as the channel having no such property.
    QVariant value(const char* name) const { return channel->value(QString::fromUtf8(name)); }
};

// Every per-channel table by a short name.
Tables tablesOf(const ModuleTables& t)
{
    // These keys must match those in moduleTables and filled(), so a round trip through both
    // functions compares table by table and a test can edit one table by name.
    return {{"typesAI", t.typesValueAITable()},  {"limitsAI", t.limitsAITable()},
            {"flagsAI", t.flagsAITable()},       {"typesAO", t.typesValueAOTable()},
            {"limitsAO", t.limitsAOTable()},     {"flagsAO", t.flagsAOTable()},
            {"blockAO", t.blockValuesAOTable()}, {"debounce", t.antibounceDITable()},
            {"pwmDO", t.pwmDOTable()},           {"blockDO", t.blockValuesDOTable()}};
}

// A name missing from tables yields an empty vector through QMap::value. moduleTables(Tables())
// therefore gives a ModuleTables with every table empty, which the "empty" rows rely on.
ModuleTables moduleTables(const Tables& tables)
{
    ModuleTables t;
    t.setTypesValueAITable(tables.value("typesAI"));
    t.setLimitsAITable(tables.value("limitsAI"));
    t.setFlagsAITable(tables.value("flagsAI"));
    t.setTypesValueAOTable(tables.value("typesAO"));
    t.setLimitsAOTable(tables.value("limitsAO"));
    t.setFlagsAOTable(tables.value("flagsAO"));
    t.setBlockValuesAOTable(tables.value("blockAO"));
    t.setAntibounceDITable(tables.value("debounce"));
    t.setPwmDOTable(tables.value("pwmDO"));
    t.setBlockValuesDOTable(tables.value("blockDO"));
    return t;
}

// Values wrap modulo 65536 through quint16; pattern(3, 7) gives {7, 8, 9}, the one-short tables of
// readTables.
Words pattern(int size, quint16 first)
{
    Words w(size);
    for (int i = 0; i < size; ++i)
        w[i] = quint16(first + i);
    return w;
}

// Complete tables for eight channels of each kind. Every word differs from what a fresh channel
// holds or writes, and from its neighbours, so any read or stray write shows.
Tables filled()
{
    // Two words per channel for eight channels: index 2g is the flags word and 2g+1 the slot's
    // second word.
    Words flags(16);
    for (int i = 0; i < flags.size(); ++i)
        flags[i] = quint16(0x0050 | (i + 1) << 8); // FLOAT32, x10, noise in the upper byte
    // Sizes follow each table's stride: limits four words per channel, AO block values two,
    // debounce two words for 32 global numbers. blockDO is all ones, so only a written false shows
    // as a change there.
    return {{"typesAI", pattern(8, 0x1001)},
            {"limitsAI", pattern(32, 0x4101)},
            {"flagsAI", flags},
            {"typesAO", pattern(8, 0x2001)},
            {"limitsAO", pattern(32, 0x4201)},
            {"flagsAO", flags},
            {"blockAO", pattern(16, 0x4301)},
            {"debounce", {0xFFFF, 0xFFFF}},
            {"pwmDO", pattern(8, 0x5001)},
            {"blockDO", Words(8, 1)}};
}

// A snapshot of every property's value by name, taken before a step so changedNames can list what
// the step altered.
QMap<QString, QVariant> valuesOf(const Device* d)
{
    QMap<QString, QVariant> values;
    for (const Property* p : d->properties())
        values.insert(p->name(), p->value());
    return values;
}

// A name absent from the snapshot also counts as changed, so a property created during the step
// shows up. The result is sorted so the comparison does not depend on property order.
QStringList changedNames(const QMap<QString, QVariant>& before, const Device* d)
{
    QStringList names;
    for (const Property* p : d->properties()) {
        if (!before.contains(p->name()) || before.value(p->name()) != p->value())
            names.append(p->name());
    }
    names.sort();
    return names;
}

// Sorted the same way as changedNames, so expected lists can be written in any order.
QStringList names(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* n : list)
        result.append(QString::fromUtf8(n));
    result.sort();
    return result;
}

// A stream debug line: the text, the stream's separator, the number.
QString line(const QString& text, qint64 number)
{
    // line("pwmDOTable().at()", 4) gives "pwmDOTable().at() 4". Taking qint64 lets callers pass
    // values such as INT_MAX + 1 or 4 * INT_MAX + 4 without int overflow.
    return text + QLatin1Char(' ') + QString::number(number);
}

// Property names shared by several kinds, kept as UTF-8 arrays and turned into QString through
// fromUtf8 or Fixture's lookups.
const char* const lower = "Нижний предел";
const char* const upper = "Верхний предел";
const char* const format = "Формат данных";
const char* const multiplier = "Множитель";
const char* const signal = "Тип сигнала";
// Used both for the AO float block value and for the DO on/off coil.
const char* const blockValue = "Блокировочное значение";
const char* const engineering = "Значение канала в ед. изм.";
const char* const raw = "Значение канала";

// Every destroyed property writes a line; thousands of them would bury the lines under test.
QtMessageHandler testHandler = nullptr;

// Drops only messages exactly equal to "~Property()".
void dropPropertyDestructorLines()
{
    // A captureless lambda is needed to convert to the QtMessageHandler function pointer, so the
    // previous handler lives in the global testHandler. Forwarding every other message keeps
    // QtTest's handler, and with it ignoreMessage, seeing the lines the rows expect.
    testHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message != QLatin1String("~Property()"))
                testHandler(type, context, message);
        });
}

} // namespace

// For each slot X, QtTest first calls X_data to build named rows and then runs X once per row.
// QFETCH reads the current row's columns by name and type.
class TestChannels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void properties_data();
    void properties();
    void flagsWord_data();
    void flagsWord();
    void floatWords_data();
    void floatWords();
    void debounce_data();
    void debounce();
    void outputWords_data();
    void outputWords();
    void readTables_data();
    void readTables();
    void writeOwnWordsOnly_data();
    void writeOwnWordsOnly();
    void writeShortTables_data();
    void writeShortTables();
    void valueTypeFollowsFormat_data();
    void valueTypeFollowsFormat();
    void temperatureSignals_data();
    void temperatureSignals();
    void temperatureRawType_data();
    void temperatureRawType();
    void jsonKeys_data();
    void jsonKeys();
    void jsonRead_data();
    void jsonRead();
};

// Runs once before any test, so the settings below hold for every row.
void TestChannels::initTestCase()
{
    // Turns on debug output for every category under "lurs." so the skipped-step lines that rows
    // register with ignoreMessage are emitted. An expected line that never arrives fails its row.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
    // Installed here so destructor lines from every channel freed by later tests are filtered.
    dropPropertyDestructorLines();
}

void TestChannels::properties_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<int>("typeChannel");
    // name -> {type, register type, address, editable} for the registers of channel g = 3
    QTest::addColumn<QVariantMap>("registers");

    // Property names in the order the analog kinds must list them, split on '|'.
    const QStringList analog = QString::fromUtf8("Номер канала|Глобальный номер канала|Тип сигнала|"
                                                 "Нижний предел|Верхний предел|Формат данных|"
                                                 "Множитель|Тип канала")
                                   .split('|');
    // The engineering value follows the settings, then each kind appends its own extras.
    const QStringList live = {QString::fromUtf8(engineering)};
    const QStringList channel =
        QString::fromUtf8("Номер канала|Глобальный номер канала|Тип канала").split('|');
    // Packs the four expected register facts into a QVariantList so one QVariantMap column can
    // carry them per name.
    auto reg = [](int type, int registerType, int address, bool editable) {
        return QVariant(QVariantList{type, registerType, address, editable});
    };

    // For g = 3 the signal register is at 1203, and temperatureSignals expects 1201 for g = 1:
    // 1200 + g. The engineering address 6 matches 2g, and valueTypeFollowsFormat expects 10 for g
    // = 5.
    QTest::newRow("analog input")
        << "AI" << analog + live + QStringList{QString::fromUtf8(raw)} << int(ChannelAI)
        << QVariantMap{{QString::fromUtf8(signal), reg(DataEnum, 4, 1203, true)},
                       {QString::fromUtf8(engineering), reg(DataInt16, 3, 6, false)},
                       {QString::fromUtf8(raw), reg(DataInt16, 3, 10007, false)}};
    // Identical to the analog input except that the raw register is unsigned here.
    QTest::newRow("temperature input")
        << "TMP" << analog + live + QStringList{QString::fromUtf8(raw)} << int(ChannelRTD)
        << QVariantMap{{QString::fromUtf8(signal), reg(DataEnum, 4, 1203, true)},
                       {QString::fromUtf8(engineering), reg(DataInt16, 3, 6, false)},
                       {QString::fromUtf8(raw), reg(DataUInt16, 3, 10007, false)}};
    // Unlike the inputs, the output's engineering and raw registers are editable and of register
    // type 4, and its signal register sits at 1400 + g.
    QTest::newRow("analog output")
        << "AO"
        << analog + live + QStringList{QString::fromUtf8(blockValue), QString::fromUtf8(raw)}
        << int(ChannelAO)
        << QVariantMap{{QString::fromUtf8(signal), reg(DataEnum, 4, 1403, true)},
                       {QString::fromUtf8(engineering), reg(DataInt16, 4, 6, true)},
                       {QString::fromUtf8(raw), reg(DataInt16, 4, 10007, true)}};
    // Number 0 has no debounce setting, so the list is just the channel fields and the value.
    QTest::newRow("discrete input")
        << "DI" << channel + live << int(ChannelDI)
        << QVariantMap{{QString::fromUtf8(engineering), reg(DataBool, 2, 3, false)}};
    QTest::newRow("counting register")
        << "COUNTER" << channel + live << int(ChannelCounter)
        << QVariantMap{{QString::fromUtf8(engineering), reg(DataUInt16, 3, 205, false)}};
    // The discrete output lists block value, value and PWM value after the channel fields instead
    // of appending the shared live list.
    QTest::newRow("discrete output")
        << "DO"
        << channel + QStringList{QString::fromUtf8(blockValue), QString::fromUtf8(engineering),
                                 QString::fromUtf8("Значение ШИМ")}
        << int(ChannelDO)
        << QVariantMap{{QString::fromUtf8(engineering), reg(DataBool, 1, 3, false)}};
    // The PWM frequency channel's value is a 32-bit register at 556 for g = 3.
    QTest::newRow("PWM frequency")
        << "PWM" << channel + live << int(ChannelPWM)
        << QVariantMap{{QString::fromUtf8(engineering), reg(DataInt32, 4, 556, false)}};
}

void TestChannels::properties()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, order);
    QFETCH(int, typeChannel);
    QFETCH(QVariantMap, registers);

    // g = 3 and channel number 0 for every row.
    Fixture f(kind, 3);
    QStringList actual;
    for (const Property* p : f.channel->properties())
        actual.append(p->name());
    // Compared in order, unlike the sorted lists of changedNames.
    QCOMPARE(actual, order);
    QCOMPARE(f.value("Тип канала"), QVariant(typeChannel));
    QCOMPARE(f.value("Глобальный номер канала"), QVariant(3));
    // Construction alone must leave the channel unmarked.
    QVERIFY(!f.channel->isChanged());

    for (auto it = registers.cbegin(); it != registers.cend(); ++it) {
        const Property* p = f.channel->property(it.key());
        const QVariantList expected = it.value().toList();
        QVERIFY2(p, qPrintable(it.key()));
        QCOMPARE(p->type(), expected.at(0).toInt());
        QCOMPARE(p->registerType(), expected.at(1).toInt());
        QCOMPARE(p->address(), expected.at(2).toInt());
        QCOMPARE(p->isEditable(), expected.at(3).toBool());
        // Every listed register is expected at scale 1.
        QCOMPARE(p->scale(), 1);
    }
    // The temperature input is left out because its signal list depends on the board type, which
    // temperatureSignals covers.
    if (kind == "AI" || kind == "AO") {
        QCOMPARE(f[signal]->enumNames().keys(), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(f[signal]->enumNames().value(1), typeSignalName(SignalCurrent4_20));
    }
    if (kind == "DO")
        QCOMPARE(f[blockValue]->enumNames().value(1), QString::fromUtf8("Вкл"));
}

void TestChannels::flagsWord_data()
{
    QTest::addColumn<QVariant>("formatIn");
    QTest::addColumn<QVariant>("multiplierIn");
    QTest::addColumn<quint16>("word");
    QTest::addColumn<int>("formatOut");
    QTest::addColumn<int>("multiplierOut");

    // Format sits in bits 4..5 and multiplier in bits 6..7. FLOAT32 x10 is (1, 1): 0x10 | 0x40 =
    // 0x0050. INT32 x1000 is (2, 3): 0x20 | 0xC0 = 0x00E0.
    QTest::newRow("FLOAT32 x10") << QVariant(1) << QVariant(1) << quint16(0x0050) << 1 << 1;
    QTest::newRow("INT32 x1000") << QVariant(2) << QVariant(3) << quint16(0x00E0) << 2 << 3;
    QTest::newRow("FLOAT32 x1") << QVariant(1) << QVariant(0) << quint16(0x0010) << 1 << 0;
    QTest::newRow("INT16 x100") << QVariant(0) << QVariant(2) << quint16(0x0080) << 0 << 2;
    // Texts as a file carries them are parsed as numbers. Non-numeric or empty text leaves format
    // and multiplier at 0, so the field bits are all zero.
    QTest::newRow("file texts") << QVariant("2") << QVariant("3") << quint16(0x00E0) << 2 << 3;
    QTest::newRow("not a number") << QVariant("abc") << QVariant("") << quint16(0) << 0 << 0;
    // Out-of-range codes stay inside their own two bits.
    QTest::newRow("format 5") << QVariant(5) << QVariant(0) << quint16(0x0010) << 1 << 0;
    // 4 & 3 = 0, so the multiplier writes no bits and reads back 0; likewise format 5 & 3 = 1
    // gives 0x0010.
    QTest::newRow("multiplier 4") << QVariant(0) << QVariant(4) << quint16(0x0000) << 0 << 0;
}

void TestChannels::flagsWord()
{
    QFETCH(QVariant, formatIn);
    QFETCH(QVariant, multiplierIn);
    QFETCH(quint16, word);
    QFETCH(int, formatOut);
    QFETCH(int, multiplierOut);

    // Each analog kind with g = 2, so its flags word is index 4 and the slot's second word index
    // 5.
    for (const char* kind : {"AI", "TMP", "AO"}) {
        const QString table = QString(kind) == "AO" ? "flagsAO" : "flagsAI";
        Fixture writer(kind, 2);
        writer.channel->setValue(QString::fromUtf8(format), formatIn);
        writer.channel->setValue(QString::fromUtf8(multiplier), multiplierIn);
        // Rebuilt for each kind because the loop edits t below.
        Tables t = filled();
        const Tables written = tablesOf(writer.channel->writeToTables(moduleTables(t)));
        // Bits 0..3 and 8..15, and the slot's second word, are not the channel's: they keep
        // what the module holds (noise in the upper byte of filled()).
        QCOMPARE(written.value(table).at(4), quint16((t.value(table).at(4) & 0xFF0F) | word));
        QCOMPARE(written.value(table).at(5), t.value(table).at(5));
        QCOMPARE(written.value(table).at(3), t.value(table).at(3));
        // 0xA50A has bits 4..7 clear and 0x5AA5 differs from filled()'s word. The expected results
        // are therefore a plain OR and an untouched word, showing the channel keeps the module's
        // words rather than writing its own.
        t[table][4] = 0xA50A;
        t[table][5] = 0x5AA5;
        const Tables packed = tablesOf(writer.channel->writeToTables(moduleTables(t)));
        QCOMPARE(packed.value(table).at(4), quint16(0xA50A | word));
        QCOMPARE(packed.value(table).at(5), quint16(0x5AA5));

        // Bits 0..3 and 8..15 are not part of either field.
        t[table][4] = quint16(word | 0xFF0F);
        // A fresh channel, so the writer's stored values cannot pass for a successful read.
        Fixture reader(kind, 2);
        reader.channel->readFromTables(moduleTables(t));
        QCOMPARE(reader.value(format), QVariant(formatOut));
        QCOMPARE(reader.value(multiplier), QVariant(multiplierOut));
    }
}

void TestChannels::floatWords_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<quint16>("low");
    QTest::addColumn<quint16>("high");
    QTest::addColumn<float>("readBack");

    // Low word first, then high, of an IEEE 754 single. -1.5 is 0xBFC00000, so the low word is
    // 0x0000 and the high word 0xBFC0.
    QTest::newRow("-1.5") << QVariant(-1.5) << quint16(0x0000) << quint16(0xBFC0) << -1.5f;
    QTest::newRow("100") << QVariant(100) << quint16(0x0000) << quint16(0x42C8) << 100.0f;
    QTest::newRow("12.5") << QVariant(12.5f) << quint16(0x0000) << quint16(0x4148) << 12.5f;
    QTest::newRow("file text 4.5") << QVariant("4.5") << quint16(0x0000) << quint16(0x4090) << 4.5f;
    // 3.3 has no exact binary form: 3.3f is 0x40533333, and the read-back is compared with 3.3f,
    // not with the double 3.3.
    QTest::newRow("file text 3.3") << QVariant("3.3") << quint16(0x3333) << quint16(0x4053) << 3.3f;
    // Non-numeric text is written as 0.0, both words zero, and reads back as 0.
    QTest::newRow("not a number") << QVariant("abc") << quint16(0) << quint16(0) << 0.0f;
}

void TestChannels::floatWords()
{
    QFETCH(QVariant, value);
    QFETCH(quint16, low);
    QFETCH(quint16, high);
    QFETCH(float, readBack);

    // first is the low word's index for g = 1. Limits take four words per channel, lower at 4g and
    // upper at 4g+2, and AO block values take two at 2g.
    const struct
    {
        const char* kind;
        const char* name;
        const char* table;
        int first; // for channel g = 1
    } targets[] = {
        {"AI", lower, "limitsAI", 4},  {"AI", upper, "limitsAI", 6},
        {"TMP", upper, "limitsAI", 6}, {"AO", lower, "limitsAO", 4},
        {"AO", upper, "limitsAO", 6},  {"AO", blockValue, "blockAO", 2},
    };
    for (const auto& target : targets) {
        const QString where = QString("%1 %2").arg(target.kind, QString::fromUtf8(target.name));
        Fixture writer(target.kind, 1);
        // The row's value is set as given, text included; converting it is the channel's job.
        writer.channel->setValue(QString::fromUtf8(target.name), value);
        const Tables before = filled();
        // Only the two target words are checked here; writeOwnWordsOnly checks that nothing else
        // moves.
        const Tables after = tablesOf(writer.channel->writeToTables(moduleTables(before)));
        const Words words = after.value(target.table);
        QVERIFY2(words.at(target.first) == low && words.at(target.first + 1) == high,
                 qPrintable(where));

        Fixture reader(target.kind, 1);
        // Reading what was just written closes the round trip.
        reader.channel->readFromTables(moduleTables(after));
        QCOMPARE(reader.value(target.name).toFloat(), readBack);
    }
}

void TestChannels::debounce_data()
{
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("number");
    QTest::addColumn<Words>("table");
    QTest::addColumn<QVariant>("readValue"); // invalid: the property is not there
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<Words>("written");

    // Global number g owns bit g % 16 of word g / 16. For g = 18 that is word 1, bit 2 (0x0004),
    // so the row reads 1 and writing false clears it.
    QTest::newRow("g18 on, switched off") << 18 << 2 << Words{0xFFFF, 0x0004} << QVariant(1)
                                          << QVariant(false) << Words{0xFFFF, 0x0000};
    // g = 3 is word 0, bit 3, clear in 0xFFF7, so it reads 0; switching it on restores 0xFFFF.
    QTest::newRow("g3 off, switched on")
        << 3 << 3 << Words{0xFFF7} << QVariant(0) << QVariant(true) << Words{0xFFFF};
    QTest::newRow("g16 bit 0") << 16 << 2 << Words{0x0000, 0xFFFE} << QVariant(0) << QVariant(1)
                               << Words{0x0000, 0xFFFF};
    // g = 31 is word 1, bit 15 (0x8000).
    QTest::newRow("g31 top bit") << 31 << 3 << Words{0, 0x8000} << QVariant(1) << QVariant(0)
                                 << Words{0, 0};
    // "false" and "0" clear g = 2's bit 0x0004, and "true" sets it.
    QTest::newRow("file text false")
        << 2 << 2 << Words{0x0004} << QVariant(1) << QVariant("false") << Words{0x0000};
    QTest::newRow("file text 0") << 2 << 2 << Words{0x0004} << QVariant(1) << QVariant("0")
                                 << Words{0x0000};
    QTest::newRow("file text true")
        << 2 << 2 << Words{0} << QVariant(0) << QVariant("true") << Words{0x0004};
    // Inputs without the setting neither read nor write their bit.
    for (int number : {0, 1, 4, 5}) {
        // Inputs 0, 1, 4 and 5 with g = 1: readValue stays invalid, setting is never applied and
        // the word must come back unchanged.
        QTest::addRow("input %d", number)
            << 1 << number << Words{0xFFFF} << QVariant() << QVariant() << Words{0xFFFF};
    }
}

void TestChannels::debounce()
{
    QFETCH(int, g);
    QFETCH(int, number);
    QFETCH(Words, table);
    QFETCH(QVariant, readValue);
    QFETCH(QVariant, setting);
    QFETCH(Words, written);

    Fixture f("DI", g, number);
    // Only the debounce table is filled; every other table is left empty.
    ModuleTables t;
    t.setAntibounceDITable(table);
    f.channel->readFromTables(t);
    QCOMPARE(f.value("Антидребезг").isValid(), readValue.isValid());
    if (readValue.isValid()) {
        QCOMPARE(f.value("Антидребезг"), readValue);
        QCOMPARE(
            f["Антидребезг"]->enumNames(),
            (QMap<int, QString>{{0, QString::fromUtf8("Выкл")}, {1, QString::fromUtf8("Вкл")}}));
        // Applied only when the property exists, since the rows without it have nothing to set.
        f.channel->setValue(QStringLiteral("Антидребезг"), setting);
    }
    // Neither the read nor setValue may mark the channel changed.
    QVERIFY(!f.channel->isChanged());
    // Writes into the same t, so every bit but the channel's own comes from the row's table.
    QCOMPARE(f.channel->writeToTables(t).antibounceDITable(), written);
}

void TestChannels::outputWords_data()
{
    QTest::addColumn<QVariant>("pwm");
    QTest::addColumn<QVariant>("block");
    QTest::addColumn<quint16>("pwmWord");
    QTest::addColumn<quint16>("coil");

    QTest::newRow("numbers") << QVariant(300) << QVariant(1) << quint16(300) << quint16(1);
    // 65535 is the largest value one word holds, so it passes unchanged.
    QTest::newRow("bool off") << QVariant(65535) << QVariant(false) << quint16(65535) << quint16(0);
    QTest::newRow("file texts") << QVariant("12") << QVariant(true) << quint16(12) << quint16(1);
    // Non-numeric text writes 0.
    QTest::newRow("not a number") << QVariant("abc") << QVariant(false) << quint16(0) << quint16(0);
}

void TestChannels::outputWords()
{
    QFETCH(QVariant, pwm);
    QFETCH(QVariant, block);
    QFETCH(quint16, pwmWord);
    QFETCH(quint16, coil);

    // g = 2, so the channel's PWM word and coil are index 2 of their tables.
    Fixture writer("DO", 2);
    writer.channel->setValue(QStringLiteral("Значение ШИМ"), pwm);
    writer.channel->setValue(QString::fromUtf8(blockValue), block);
    const Tables before = filled();
    const Tables after = tablesOf(writer.channel->writeToTables(moduleTables(before)));
    // blockDO is all ones in filled(), so only the rows writing false prove the coil word was
    // written.
    QCOMPARE(after.value("pwmDO").at(2), pwmWord);
    QCOMPARE(after.value("blockDO").at(2), coil);

    Fixture reader("DO", 2);
    reader.channel->readFromTables(moduleTables(after));
    // The PWM value reads back as the word's int and the block value as a bool of coil != 0.
    QCOMPARE(reader.value("Значение ШИМ"), QVariant(int(pwmWord)));
    QCOMPARE(reader.value(blockValue), QVariant(coil != 0));
}

// Reading: empty tables stop the whole read, short ones only their own step, and nothing read
// is left marked.
void TestChannels::readTables_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("g");
    QTest::addColumn<Tables>("tables");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("changed");

    const Tables full = filled();
    // A copy of the full tables with just one replaced, so each row tests a single table.
    auto with = [&](const QString& name, const Words& words) {
        Tables t = full;
        t[name] = words;
        return t;
    };
    // FLOAT32 turns the engineering value's type, not its value; the format itself changes.
    const QStringList aiAll = names({signal, lower, upper, format, multiplier});
    // The AO list adds the block value to the analog settings that a complete read changes.
    const QStringList aoAll = names({signal, lower, upper, format, multiplier, blockValue});

    QTest::newRow("AI complete") << "AI" << 1 << full << QStringList() << aiAll;
    QTest::newRow("AI empty types")
        << "AI" << 1 << with("typesAI", {})
        << QStringList{"dataModule.typesValueAITable().isEmpty()"} << QStringList();
    QTest::newRow("AI empty limits")
        << "AI" << 1 << with("limitsAI", {}) << QStringList{"dataModule.limitsAITable().isEmpty()"}
        << QStringList();
    QTest::newRow("AI empty flags")
        << "AI" << 1 << with("flagsAI", {}) << QStringList{"dataModule.flagsAITable().isEmpty()"}
        << QStringList();
    // g = 3 with a three-word types table: index 3 is out of range, and the logged number is g.
    // The signal keeps its value and everything else is read.
    QTest::newRow("AI types one short") << "AI" << 3 << with("typesAI", pattern(3, 7))
                                        << QStringList{line("typesAITable().at(): ", 3)}
                                        << names({lower, upper, format, multiplier});
    // Limits need index 4g+3 = 15 but hold 15 words; the line logs 16 = 4g+4, and both limits stay
    // unread.
    QTest::newRow("AI limits one short")
        << "AI" << 3 << with("limitsAI", pattern(15, 7))
        << QStringList{line("limitsAITable().at(): ", 16)} << names({signal, format, multiplier});
    // Flags need index 2g+1 = 7; the line logs 8 = 2g+2, and format and multiplier stay.
    QTest::newRow("AI flags one short")
        << "AI" << 3 << with("flagsAI", pattern(7, 7))
        << QStringList{line("flagsAITable().at(): ", 8)} << names({signal, lower, upper});
    // The temperature input with g = 0 reads the same AI tables.
    QTest::newRow("TMP complete") << "TMP" << 0 << full << QStringList() << aiAll;
    QTest::newRow("TMP empty types")
        << "TMP" << 0 << with("typesAI", {})
        << QStringList{"dataModule.typesValueAITable().isEmpty()"} << QStringList();

    QTest::newRow("AO complete") << "AO" << 1 << full << QStringList() << aoAll;
    // An empty block-values table stops the whole read, while a short one (next rows) logs a line
    // without a number and skips only the block value.
    QTest::newRow("AO empty block values")
        << "AO" << 1 << with("blockAO", {})
        << QStringList{"dataModule.blockValuesAOTable().isEmpty()"} << QStringList();
    QTest::newRow("AO empty types")
        << "AO" << 1 << with("typesAO", {})
        << QStringList{"dataModule.typesValueAOTable().isEmpty()"} << QStringList();
    QTest::newRow("AO empty limits")
        << "AO" << 1 << with("limitsAO", {}) << QStringList{"dataModule.limitsAOTable().isEmpty()"}
        << QStringList();
    QTest::newRow("AO empty flags")
        << "AO" << 1 << with("flagsAO", {}) << QStringList{"dataModule.flagsAOTable().isEmpty()"}
        << QStringList();
    QTest::newRow("AO block values one short")
        << "AO" << 3 << with("blockAO", pattern(7, 7)) << QStringList{"blockValuesAOTable().at()"}
        << names({signal, lower, upper, format, multiplier});
    QTest::newRow("AO types one short") << "AO" << 3 << with("typesAO", pattern(3, 7))
                                        << QStringList{line("typesAOTable().at(): ", 3)}
                                        << names({lower, upper, format, multiplier, blockValue});
    QTest::newRow("AO limits one short") << "AO" << 3 << with("limitsAO", pattern(15, 7))
                                         << QStringList{line("limitsAOTable().at(): ", 16)}
                                         << names({signal, format, multiplier, blockValue});
    QTest::newRow("AO flags one short") << "AO" << 3 << with("flagsAO", pattern(7, 7))
                                        << QStringList{line("flagsAOTable().at(): ", 8)}
                                        << names({signal, lower, upper, blockValue});

    // g = 18, input 2: bit 2 of word 1 is set in filled(), so the setting reads 1 against the
    // false set by Fixture.
    QTest::newRow("DI complete") << "DI" << 18 << full << QStringList() << names({"Антидребезг"});
    QTest::newRow("DI empty") << "DI" << 18 << with("debounce", {})
                              << QStringList{"dataModule.antibounceDITable().isEmpty()"}
                              << QStringList();
    // g = 16 needs word 1; a one-word table logs a plain error line and nothing is read.
    QTest::newRow("DI g16 one word") << "DI" << 16 << with("debounce", {0xFFFF})
                                     << QStringList{"Error value ANTIBOUNCE"} << QStringList();

    const QString pwm = QString::fromUtf8("Значение ШИМ");
    QTest::newRow("DO complete") << "DO" << 3 << full << QStringList()
                                 << names({"Значение ШИМ", blockValue});
    QTest::newRow("DO empty PWM") << "DO" << 3 << with("pwmDO", {})
                                  << QStringList{"dataModule.pwmDOTable().isEmpty()"}
                                  << QStringList();
    QTest::newRow("DO empty coils")
        << "DO" << 3 << with("blockDO", {})
        << QStringList{"dataModule.blockValuesDOTable().isEmpty()"} << QStringList();
    // g = 3 with three PWM words logs 4, that is g + 1, and the block value is still read.
    QTest::newRow("DO PWM one short")
        << "DO" << 3 << with("pwmDO", pattern(3, 7)) << QStringList{line("pwmDOTable().at()", 4)}
        << names({blockValue});
    QTest::newRow("DO coils one short")
        << "DO" << 3 << with("blockDO", Words(3, 1))
        << QStringList{line("blockValuesDOTable().at()", 4)} << QStringList{pwm};

    // Neither kind reads anything, even from full tables.
    QTest::newRow("counter") << "COUNTER" << 1 << full << QStringList() << QStringList();
    QTest::newRow("PWM frequency") << "PWM" << 1 << full << QStringList() << QStringList();
}

void TestChannels::readTables()
{
    QFETCH(QString, kind);
    QFETCH(int, g);
    QFETCH(Tables, tables);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, changed);

    // Channel number 2 for every kind, so discrete inputs here have the debounce setting.
    Fixture f(kind, g, 2);
    const QMap<QString, QVariant> before = valuesOf(f.channel);
    // Registered before the read, since ignoreMessage only matches messages that come after it.
    for (const QString& m : qAsConst(messages))
        QTest::ignoreMessage(QtDebugMsg, qPrintable(m));
    f.channel->readFromTables(moduleTables(tables));
    QCOMPARE(changedNames(before, f.channel), changed);
    // A read must not leave the channel marked.
    QVERIFY(!f.channel->isChanged());
}

// Writing touches only the channel's own words (the debounce bit, not its word) and never
// resizes a table.
void TestChannels::writeOwnWordsOnly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("number");
    QTest::addColumn<Owned>("own");

    // Masks per word: for g = 2 the types word 2, limits 8..11, flags word 4 limited to bits 4..7
    // (0x00F0), and for AO block values 4 and 5.
    auto analog = [](const QString& side, int g) {
        Owned own{{"types" + side, {g, 0xFFFF}},
                  {"limits" + side,
                   {4 * g, 0xFFFF, 4 * g + 1, 0xFFFF, 4 * g + 2, 0xFFFF, 4 * g + 3, 0xFFFF}},
                  {"flags" + side, {2 * g, 0x00F0}}}; // format and multiplier only
        if (side == "AO")
            own.insert("blockAO", {2 * g, 0xFFFF, 2 * g + 1, 0xFFFF});
        return own;
    };
    QTest::newRow("AI 1") << "AI" << 1 << 0 << analog("AI", 1);
    QTest::newRow("AI 7 (last)") << "AI" << 7 << 0 << analog("AI", 7);
    // A TMP4 board, but the input still uses the AI tables, at g = 2.
    QTest::newRow("TMP 2") << "TMP4" << 2 << 0 << analog("AI", 2);
    QTest::newRow("AO 0") << "AO" << 0 << 0 << analog("AO", 0);
    QTest::newRow("AO 5") << "AO" << 5 << 0 << analog("AO", 5);
    // g = 18 owns bit 2 of word 1, and g = 1 (next row) owns bit 1 of word 0 (0x0002). Input 1 has
    // no setting and owns nothing.
    QTest::newRow("DI 18 input 2") << "DI" << 18 << 2 << Owned{{"debounce", {1, 0x0004}}};
    QTest::newRow("DI 1 input 3") << "DI" << 1 << 3 << Owned{{"debounce", {0, 0x0002}}};
    QTest::newRow("DI 5 input 1") << "DI" << 5 << 1 << Owned();
    // The discrete output owns word g of both the PWM and the coil tables.
    QTest::newRow("DO 3") << "DO" << 3 << 0
                          << Owned{{"pwmDO", {3, 0xFFFF}}, {"blockDO", {3, 0xFFFF}}};
    // The counter and PWM frequency channels own no table words at all.
    QTest::newRow("counter") << "COUNTER" << 1 << 2 << Owned();
    QTest::newRow("PWM frequency") << "PWM" << 1 << 4 << Owned();
}

void TestChannels::writeOwnWordsOnly()
{
    QFETCH(QString, kind);
    QFETCH(int, g);
    QFETCH(int, number);
    QFETCH(Owned, own);

    Fixture f(kind, g, number);
    // Every property marked: packing is no write, the marks stay (of analog inputs too).
    f.channel->setChanged(true);
    const Tables before = filled();
    const Tables after = tablesOf(f.channel->writeToTables(moduleTables(before)));
    // Walks every table of filled(), including those the channel does not own.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const Words& was = it.value();
        const Words& is = after.value(it.key());
        // A write must never resize a table.
        QCOMPARE(is.size(), was.size());
        const QVector<int> mine = own.value(it.key());
        for (int i = 0; i < was.size(); ++i) {
            quint16 mask = 0;
            // mine holds (index, mask) pairs; a later pair for the same index would replace an
            // earlier one.
            for (int k = 0; k + 1 < mine.size(); k += 2) {
                if (mine.at(k) == i)
                    mask = quint16(mine.at(k + 1));
            }
            // XOR marks every bit that changed; any changed bit outside the mask fails. For an AI
            // with g = 2, only bits 0x00F0 of flags word 4 may change.
            QVERIFY2(((was.at(i) ^ is.at(i)) & ~mask & 0xFFFF) == 0,
                     qPrintable(QString("%1[%2]").arg(it.key()).arg(i)));
            // Every own word differs from what a fresh channel writes.
            if (mask)
                QVERIFY2(was.at(i) != is.at(i), qPrintable(QString("%1[%2]").arg(it.key()).arg(i)));
        }
    }
    // Writing must leave every property still marked changed.
    for (const Property* p : f.channel->properties())
        QVERIFY2(p->isChanged(), qPrintable(p->name()));
}

// Tables too short for the channel, and global numbers no table reaches, are neither written nor
// read: each skipped step leaves its debug line.
void TestChannels::writeShortTables_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("g"); // as a file may carry it
    QTest::addColumn<Tables>("tables");
    QTest::addColumn<QStringList>("writeMessages");
    QTest::addColumn<QStringList>("readMessages");

    const Tables full = filled();
    // Each table one word short of channel 8.
    const Tables shortOf8{{"typesAI", pattern(8, 1)},   {"limitsAI", pattern(35, 1)},
                          {"flagsAI", pattern(17, 1)},  {"typesAO", pattern(8, 1)},
                          {"limitsAO", pattern(35, 1)}, {"flagsAO", pattern(17, 1)},
                          {"blockAO", pattern(17, 1)},  {"debounce", pattern(1, 1)},
                          {"pwmDO", pattern(8, 1)},     {"blockDO", Words(8, 1)}};
    // Expected lines: g for types, 4g+4 for limits, 2g+2 for flags. For g = 8 that gives 8, 36 and
    // 18; for g = -1 it gives -1, 0 and 0. qint64 keeps 4 * INT_MAX + 4 = 8589934592 exact.
    auto analogLines = [](const char* side, qint64 g) {
        const QByteArray s(side);
        return QStringList{line("types" + s + "Table().at(): ", g),
                           line("limits" + s + "Table().at(): ", 4 * g + 4),
                           line("flags" + s + "Table().at(): ", 2 * g + 2)};
    };

    // A table one word short gives the same three lines on writing and on reading.
    QTest::newRow("AI short") << "AI" << QVariant(8) << shortOf8 << analogLines("AI", 8)
                              << analogLines("AI", 8);
    // Empty tables: writing logs nothing, and reading logs the first empty table and stops.
    QTest::newRow("AI empty") << "AI" << QVariant(0) << Tables() << QStringList()
                              << QStringList{"dataModule.typesValueAITable().isEmpty()"};
    // The text "-1" reaches the property as the file carries it.
    QTest::newRow("AI -1") << "AI" << QVariant("-1") << full << analogLines("AI", -1)
                           << analogLines("AI", -1);
    QTest::newRow("AI INT_MAX") << "AI" << QVariant(QString::number(INT_MAX)) << full
                                << analogLines("AI", INT_MAX) << analogLines("AI", INT_MAX);
    // A number that is no integer must not fall back to channel 0's words.
    QTest::newRow("AI huge text") << "AI" << QVariant("99999999999") << full
                                  << analogLines("AI", -1) << analogLines("AI", -1);
    // Empty text is expected to be treated like -1.
    QTest::newRow("AI empty text")
        << "AI" << QVariant("") << full << analogLines("AI", -1) << analogLines("AI", -1);

    // The block-values line carries no number.
    const QStringList aoShort = analogLines("AO", 8) + QStringList{"blockValuesAOTable().at()"};
    QTest::newRow("AO short") << "AO" << QVariant(8) << shortOf8 << aoShort << aoShort;
    QTest::newRow("AO empty") << "AO" << QVariant(0) << Tables() << QStringList()
                              << QStringList{"dataModule.typesValueAOTable().isEmpty()"};
    const QStringList aoMinus = analogLines("AO", -1) + QStringList{"blockValuesAOTable().at()"};
    QTest::newRow("AO -1") << "AO" << QVariant(-1) << full << aoMinus << aoMinus;
    // INT_MIN goes through the same qint64 arithmetic, so 4g+4 is a large negative number rather
    // than an overflowed int.
    QTest::newRow("AO INT_MIN") << "AO" << QVariant(INT_MIN) << full
                                << analogLines("AO", INT_MIN) +
                                       QStringList{"blockValuesAOTable().at()"}
                                << analogLines("AO", INT_MIN) +
                                       QStringList{"blockValuesAOTable().at()"};

    // Every discrete-input case logs the same line, with no number; g = 16 meets the one-word
    // debounce table of shortOf8.
    QTest::newRow("DI short") << "DI" << QVariant(16) << shortOf8
                              << QStringList{"Error value ANTIBOUNCE"}
                              << QStringList{"Error value ANTIBOUNCE"};
    // Empty tables: writing logs the error line, and reading logs the empty table instead.
    QTest::newRow("DI empty") << "DI" << QVariant(0) << Tables()
                              << QStringList{"Error value ANTIBOUNCE"}
                              << QStringList{"dataModule.antibounceDITable().isEmpty()"};
    QTest::newRow("DI -1") << "DI" << QVariant(-1) << full << QStringList{"Error value ANTIBOUNCE"}
                           << QStringList{"Error value ANTIBOUNCE"};
    QTest::newRow("DI INT_MAX") << "DI" << QVariant(INT_MAX) << full
                                << QStringList{"Error value ANTIBOUNCE"}
                                << QStringList{"Error value ANTIBOUNCE"};

    // The discrete output logs g + 1: 9 for g = 8, and 0 for g = -1 below.
    const QStringList doShort{line("pwmDOTable().at()", 9), line("blockValuesDOTable().at()", 9)};
    QTest::newRow("DO short") << "DO" << QVariant(8) << shortOf8 << doShort << doShort;
    QTest::newRow("DO empty") << "DO" << QVariant(0) << Tables() << QStringList()
                              << QStringList{"dataModule.pwmDOTable().isEmpty()"};
    const QStringList doMinus{line("pwmDOTable().at()", -1 + 1),
                              line("blockValuesDOTable().at()", 0)};
    QTest::newRow("DO -1") << "DO" << QVariant("-1") << full << doMinus << doMinus;
    // INT_MAX + 1 = 2147483648 is computed in qint64.
    const QStringList doMax{line("pwmDOTable().at()", qint64(INT_MAX) + 1),
                            line("blockValuesDOTable().at()", qint64(INT_MAX) + 1)};
    QTest::newRow("DO INT_MAX") << "DO" << QVariant(INT_MAX) << full << doMax << doMax;

    // Neither kind logs anything, even with every table empty.
    QTest::newRow("counter empty")
        << "COUNTER" << QVariant(0) << Tables() << QStringList() << QStringList();
    QTest::newRow("PWM frequency empty")
        << "PWM" << QVariant(0) << Tables() << QStringList() << QStringList();
}

void TestChannels::writeShortTables()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, g);
    QFETCH(Tables, tables);
    QFETCH(QStringList, writeMessages);
    QFETCH(QStringList, readMessages);

    // Built with g = 0, then given the row's g through setValue so the text forms reach the
    // property as a file would carry them.
    Fixture f(kind, 0, 2);
    f.channel->setValue(QStringLiteral("Глобальный номер канала"), g);
    // Signal 3 and debounce on give the channel values it would have to write.
    f.channel->setValue(QString::fromUtf8(signal), 3);
    f.channel->setValue(QStringLiteral("Антидребезг"), true);
    // Built through moduleTables so missing tables appear as empty vectors, as they will in out.
    const Tables in = tablesOf(moduleTables(tables));

    for (const QString& m : qAsConst(writeMessages))
        QTest::ignoreMessage(QtDebugMsg, qPrintable(m));
    const Tables out = tablesOf(f.channel->writeToTables(moduleTables(tables)));
    // Output equal to input: nothing written and no table resized.
    QCOMPARE(out, in);

    const QMap<QString, QVariant> before = valuesOf(f.channel);
    for (const QString& m : qAsConst(readMessages))
        QTest::ignoreMessage(QtDebugMsg, qPrintable(m));
    f.channel->readFromTables(moduleTables(tables));
    // The read must change no property value.
    QCOMPARE(changedNames(before, f.channel), QStringList());
}

void TestChannels::valueTypeFollowsFormat_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("typeChanges");

    for (const char* kind : {"AI", "TMP", "AO"}) {
        // Format 1 makes the engineering value Float32 and 2 makes it Int32, each with one
        // typeChange. Format 3 keeps Int16 and emits nothing.
        QTest::addRow("%s FLOAT32", kind) << kind << QVariant(1) << int(DataFloat32) << 1;
        QTest::addRow("%s INT32", kind) << kind << QVariant(2) << int(DataInt32) << 1;
        QTest::addRow("%s file text 1", kind) << kind << QVariant("1") << int(DataFloat32) << 1;
        QTest::addRow("%s format 3", kind) << kind << QVariant(3) << int(DataInt16) << 0;
    }
}

void TestChannels::valueTypeFollowsFormat()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, format);
    QFETCH(int, type);
    QFETCH(int, typeChanges);

    // g = 5.
    Fixture f(kind, 5);
    Property* live = f[engineering];
    // Counts typeChange emissions from the engineering property alone.
    QSignalSpy spy(live, &Property::typeChange);
    f.channel->setValue(QString::fromUtf8(::format), format);
    QCOMPARE(live->type(), type);
    QCOMPARE(spy.count(), typeChanges);
    // The address stays 10, that is 2g, whatever the format.
    QCOMPARE(live->address(), 10);
    // 32-bit types take two registers and Int16 one.
    QCOMPARE(live->registerCount(), type == DataInt16 ? 1 : 2);
}

void TestChannels::temperatureSignals_data()
{
    QTest::addColumn<int>("boardType");
    QTest::addColumn<QList<int>>("codes");

    // Every code from SignalResistance to SignalMillivolts inclusive.
    QList<int> all;
    for (int code = SignalResistance; code <= SignalMillivolts; ++code)
        all.append(code);
    // A TMP4 board offers only these seven codes.
    QTest::newRow("TMP4") << int(SubmoduleTMP4) << QList<int>{4, 5, 6, 7, 8, 20, 21};
    QTest::newRow("TMP") << int(SubmoduleTMP) << all;
    // A board whose type is -1 is expected to offer the full list, like TMP.
    QTest::newRow("no board type") << -1 << all;
}

void TestChannels::temperatureSignals()
{
    QFETCH(int, boardType);
    QFETCH(QList<int>, codes);

    // On the stack; the input is its child and is deleted with it when the test returns.
    Board board(boardType);
    auto* input = new TemperatureInput(1, &board);
    const Property* p = input->property(QString::fromUtf8(signal));
    QCOMPARE(p->enumNames().keys(), codes);
    for (int code : qAsConst(codes))
        QCOMPARE(p->enumNames().value(code), typeSignalName(code));
    // A new input starts at the first code it offers, the one the tree shows.
    QCOMPARE(p->value(), QVariant(codes.first()));
    QCOMPARE(p->type(), int(DataEnum));
    // 1201 = 1200 + g for g = 1.
    QCOMPARE(p->address(), 1201);

    // A bare parent-less input is a two-channel board's.
    TemperatureInput orphan(0, nullptr);
    // With no parent there is no board type to read, and 19 names are expected.
    QCOMPARE(orphan.property(QString::fromUtf8(signal))->enumNames().size(), 19);
}

void TestChannels::temperatureRawType_data()
{
    QTest::addColumn<QVariant>("signalType");
    QTest::addColumn<int>("type");

    // The rows expect an unsigned raw value for codes 0, 4, 8 and 23, and a signed one for 9, 12,
    // 20 and 22.
    QTest::newRow("default 0") << QVariant(0) << int(DataUInt16);
    QTest::newRow("resistance 4") << QVariant(4) << int(DataUInt16);
    QTest::newRow("TSM-100 8") << QVariant(8) << int(DataUInt16);
    QTest::newRow("thermocouple L 9") << QVariant(9) << int(DataInt16);
    QTest::newRow("TSP-50 20") << QVariant(20) << int(DataInt16);
    QTest::newRow("millivolts 22") << QVariant(22) << int(DataInt16);
    QTest::newRow("unknown 23") << QVariant(23) << int(DataUInt16);
    QTest::newRow("file text 12") << QVariant("12") << int(DataInt16);
}

void TestChannels::temperatureRawType()
{
    QFETCH(QVariant, signalType);
    QFETCH(int, type);

    // A TMP4 board with g = 2.
    Fixture f("TMP4", 2);
    // Start from the other side so that every row changes the type.
    f.channel->setValue(QString::fromUtf8(signal), type == DataInt16 ? 5 : 10);
    f.channel->setValue(QString::fromUtf8(signal), signalType);
    QCOMPARE(f[raw]->type(), type);
    // For g = 2 the raw register is at 10006, register type 3, and the engineering value at 4.
    QCOMPARE(f[raw]->address(), 10006);
    QCOMPARE(f[raw]->registerType(), 3);
    QCOMPARE(f[engineering]->address(), 4);

    // The module's signal-type word takes the same path.
    Tables t = filled();
    // Index 2 is g's types word; toInt turns the text "12" into 12.
    t["typesAI"][2] = quint16(signalType.toInt());
    // A TMP board this time, yet the read must pick the same raw type.
    Fixture read("TMP", 2);
    read.channel->readFromTables(moduleTables(t));
    QCOMPARE(read[raw]->type(), type);
}

void TestChannels::jsonKeys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("keys");

    // Both lists are sorted before comparing, so the order here does not matter.
    const QStringList channel{"NUMBER", "NUMBER_GLOBAL", "TYPE_CHANNEL"};
    const QStringList analog = channel + QStringList{"DATA_FORMAT", "DECIMAL_OFFSET", "LOWER_LIMIT",
                                                     "SIGNAL_TYPE", "UPPER_LIMIT"};
    QTest::newRow("AI") << "AI" << 1 << analog;
    QTest::newRow("TMP") << "TMP" << 1 << analog;
    QTest::newRow("AO") << "AO" << 1 << analog + QStringList{"BLOCK_VALUE"};
    QTest::newRow("DI input 2") << "DI" << 2 << channel + QStringList{"ANTIBOUNCE"};
    QTest::newRow("DI input 3") << "DI" << 3 << channel + QStringList{"ANTIBOUNCE"};
    QTest::newRow("DI input 1") << "DI" << 1 << channel;
    QTest::newRow("DI input 4") << "DI" << 4 << channel;
    QTest::newRow("counter") << "COUNTER" << 2 << channel;
    QTest::newRow("PWM frequency") << "PWM" << 1 << channel;
    // Its number names it in the board's list, wherever it stands there.
    QTest::newRow("DO") << "DO" << 1 << channel + QStringList{"BLOCK_VALUE", "PWM"};
}

void TestChannels::jsonKeys()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QStringList, keys);

    // g = 4 with the row's channel number.
    Fixture f(kind, 4, number);
    const QJsonObject object = f.channel->toJson();
    QStringList actual = object.keys();
    actual.sort();
    keys.sort();
    QCOMPARE(actual, keys);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Only the discrete output's block value is a JSON bool; every other value must be text.
        const bool boolean = kind == "DO" && it.key() == "BLOCK_VALUE";
        QVERIFY2(boolean ? it.value().isBool() : it.value().isString(), qPrintable(it.key()));
    }
    if (object.contains("TYPE_CHANNEL")) {
        QCOMPARE(object.value("TYPE_CHANNEL").toString(), f.value("Тип канала").toString());
        // The global number is written as the text of g.
        QCOMPARE(object.value("NUMBER_GLOBAL").toString(), QString("4"));
        QCOMPARE(object.value("NUMBER").toString(), QString::number(number));
    }
    if (kind == "DI" && object.contains("ANTIBOUNCE"))
        QCOMPARE(object.value("ANTIBOUNCE").toString(), QString("false"));
    if (kind == "DO") {
        QCOMPARE(object.value("PWM").toString(), QString("0"));
        // The default of true makes a missing or non-bool key fail.
        QCOMPARE(object.value("BLOCK_VALUE").toBool(true), false);
    }
    if (kind == "AO")
        QCOMPARE(object.value("UPPER_LIMIT").toString(), QString("100"));
}

// Members are taken as the type of their parameter, from a text or a JSON number alike; a value
// that is none is refused and the parameter keeps what it held. The tables get what is stored.
void TestChannels::jsonRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    // An empty name means the row checks no table.
    QTest::addColumn<QString>("table"); // empty: nothing to check in the tables
    QTest::addColumn<Words>("words");   // the channel's words of that table for g = 1

    const QString none;
    // g = 1, so limits words 4..7. Lower 4.5 is 0x40900000 and the default upper 100 is
    // 0x42C80000, low word first.
    QTest::newRow("AI limit text")
        << "AI" << 0 << QJsonObject{{"LOWER_LIMIT", "4.5"}} << QString::fromUtf8(lower)
        << QVariant(4.5f) << "limitsAI" << Words{0x0000, 0x4090, 0x0000, 0x42C8};
    QTest::newRow("AI limit number")
        << "AI" << 0 << QJsonObject{{"LOWER_LIMIT", 4.5}} << QString::fromUtf8(lower)
        << QVariant(4.5f) << "limitsAI" << Words{0x0000, 0x4090, 0x0000, 0x42C8};
    // "4,5" with a comma does not parse, so the lower limit keeps its int 0 and both of its words
    // are zero.
    QTest::newRow("AI limit not a number")
        << "AI" << 0 << QJsonObject{{"LOWER_LIMIT", "4,5"}} << QString::fromUtf8(lower)
        << QVariant(0) << "limitsAI" << Words{0x0000, 0x0000, 0x0000, 0x42C8};
    QTest::newRow("AI signal text")
        << "AI" << 0 << QJsonObject{{"SIGNAL_TYPE", "2"}} << QString::fromUtf8(signal)
        << QVariant(2) << "typesAI" << Words{2};
    // A code the list lacks but the field holds is kept and written as it is; one wider than
    // the field is refused.
    QTest::newRow("AI signal code 12")
        << "AI" << 0 << QJsonObject{{"SIGNAL_TYPE", "12"}} << QString::fromUtf8(signal)
        << QVariant(12) << "typesAI" << Words{12};
    // 9 does not fit the two-bit field, so the format stays 0. filled()'s flags word 2, 0x0350,
    // loses bits 4..7 to become 0x0300, and word 3, 0x0450, is untouched.
    QTest::newRow("AI format 9") << "AI" << 0 << QJsonObject{{"DATA_FORMAT", "9"}}
                                 << QString::fromUtf8(format) << QVariant(0) << "flagsAI"
                                 << Words{0x0300, 0x0450};
    // Format 2 and multiplier 3 give 0x00E0: (0x0350 & 0xFF0F) | 0x00E0 = 0x03E0.
    QTest::newRow("TMP format text")
        << "TMP" << 0 << QJsonObject{{"DATA_FORMAT", "2"}, {"DECIMAL_OFFSET", "3"}}
        << QString::fromUtf8(format) << QVariant(2) << "flagsAI"
        << Words{0x03E0, 0x0450}; // the module's other bits of filled() stay
    // 3.3 is stored as 3.3f and written as 0x40533333.
    QTest::newRow("AO block value text")
        << "AO" << 0 << QJsonObject{{"BLOCK_VALUE", "3.3"}} << QString::fromUtf8(blockValue)
        << QVariant(3.3f) << "blockAO" << Words{0x3333, 0x4053};
    QTest::newRow("AO block value number")
        << "AO" << 0 << QJsonObject{{"BLOCK_VALUE", 3.3}} << QString::fromUtf8(blockValue)
        << QVariant(3.3f) << "blockAO" << Words{0x3333, 0x4053};
    // For g = 1 the coil is word 1 of blockDO.
    QTest::newRow("DO block value bool")
        << "DO" << 0 << QJsonObject{{"BLOCK_VALUE", true}} << QString::fromUtf8(blockValue)
        << QVariant(true) << "blockDO" << Words{1};
    QTest::newRow("DO block value text true")
        << "DO" << 0 << QJsonObject{{"BLOCK_VALUE", "true"}} << QString::fromUtf8(blockValue)
        << QVariant(true) << "blockDO" << Words{1};
    // Code 5 is kept as an int 5 and written as it is.
    QTest::newRow("DO block value code 5")
        << "DO" << 0 << QJsonObject{{"BLOCK_VALUE", "5"}} << QString::fromUtf8(blockValue)
        << QVariant(5) << "blockDO" << Words{5};
    QTest::newRow("DO PWM text") << "DO" << 0 << QJsonObject{{"PWM", "12"}}
                                 << QString::fromUtf8("Значение ШИМ") << QVariant(12) << "pwmDO"
                                 << Words{12};
    // Non-numeric text leaves the PWM value at 0.
    QTest::newRow("DO PWM non-numeric")
        << "DO" << 0 << QJsonObject{{"PWM", "abc"}} << QString::fromUtf8("Значение ШИМ")
        << QVariant(0) << "pwmDO" << Words{0};
    // One word cannot hold it: it would reach the module as 4464.
    QTest::newRow("DO PWM 70000") << "DO" << 0 << QJsonObject{{"PWM", "70000"}}
                                  << QString::fromUtf8("Значение ШИМ") << QVariant(0) << "pwmDO"
                                  << Words{0};
    // g = 1 owns bit 1 of word 0. On keeps filled()'s 0xFFFF, and off on input 2 clears it to
    // 0xFFFD.
    QTest::newRow("DI antibounce true")
        << "DI" << 3 << QJsonObject{{"ANTIBOUNCE", "true"}} << QString::fromUtf8("Антидребезг")
        << QVariant(true) << "debounce" << Words{0xFFFF};
    QTest::newRow("DI antibounce false")
        << "DI" << 2 << QJsonObject{{"ANTIBOUNCE", "false"}} << QString::fromUtf8("Антидребезг")
        << QVariant(false) << "debounce" << Words{0xFFFD};
    // Neither on nor off: it was shown off and written on.
    QTest::newRow("DI antibounce yes")
        << "DI" << 2 << QJsonObject{{"ANTIBOUNCE", "yes"}} << QString::fromUtf8("Антидребезг")
        << QVariant(false) << "debounce" << Words{0xFFFD};
    QTest::newRow("DI antibounce 2")
        << "DI" << 2 << QJsonObject{{"ANTIBOUNCE", "2"}} << QString::fromUtf8("Антидребезг")
        << QVariant(false) << "debounce" << Words{0xFFFD};
    // A number for NUMBER neither moves the input nor loses its debounce setting.
    QTest::newRow("DI number as JSON number")
        << "DI" << 2 << QJsonObject{{"NUMBER", 2}, {"ANTIBOUNCE", "true"}}
        << QString::fromUtf8("Антидребезг") << QVariant(true) << "debounce" << Words{0xFFFF};
    // Input 1 has no setting: its value is invalid and the debounce word stays 0xFFFF.
    QTest::newRow("DI antibounce on input 1")
        << "DI" << 1 << QJsonObject{{"ANTIBOUNCE", "true"}} << QString::fromUtf8("Антидребезг")
        << QVariant() << "debounce" << Words{0xFFFF};
    // The counter ignores NUMBER and NUMBER_GLOBAL and keeps channel number 2.
    QTest::newRow("counter reads nothing")
        << "COUNTER" << 2 << QJsonObject{{"NUMBER", "5"}, {"NUMBER_GLOBAL", "9"}}
        << QString::fromUtf8("Номер канала") << QVariant(2) << none << Words();
    // The PWM frequency channel keeps global number 1.
    QTest::newRow("PWM frequency reads nothing")
        << "PWM" << 1 << QJsonObject{{"NUMBER_GLOBAL", "9"}, {"TYPE_CHANNEL", "0"}}
        << QString::fromUtf8("Глобальный номер канала") << QVariant(1) << none << Words();
}

void TestChannels::jsonRead()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QJsonObject, object);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, table);
    QFETCH(Words, words);

    // g = 1, which the expected words assume.
    Fixture f(kind, 1, number);
    const QMap<QString, QVariant> before = valuesOf(f.channel);
    f.channel->fromJson(object);
    const QVariant actual = f.channel->value(name);
    QCOMPARE(actual, value);
    // Checks the type as well, since QCOMPARE on QVariant alone could accept, for example, a
    // string that converts to the same value.
    QCOMPARE(actual.userType(), value.userType());
    // Reading JSON must not mark the channel changed.
    QVERIFY(!f.channel->isChanged());
    // These two kinds must leave every property as it was.
    if (kind == "COUNTER" || kind == "PWM")
        QCOMPARE(valuesOf(f.channel), before);

    if (table.isEmpty())
        return;
    // Written into filled(), so words the channel leaves show their pattern.
    const Tables after = tablesOf(f.channel->writeToTables(moduleTables(filled())));
    const Words written = after.value(table);
    if (table == "debounce") {
        // g = 1's debounce bit lives in word 0.
        QCOMPARE(written.mid(0, 1), words);
    } else {
        const int per = words.size();
        // words holds one channel's stride, so for g = 1 the channel's words start at index per:
        // limits 4..7, flags 2..3, types 1.
        QCOMPARE(written.mid(per, per), words);
    }
}

// Generates a main that runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestChannels)
#include "tst_channels.moc"
