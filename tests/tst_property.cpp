/*
 * Unit tests for Property, the value holder a Device keeps for each named setting, and for the
 * Device and channel methods built on it. They check Property's defaults, and that valueChange and
 * typeChange fire only on real changes. They also check that oldValue keeps the pre-edit value
 * until the changed mark is cleared, and how typedValue converts by data type. Node, a minimal
 * concrete Device, serves for name lookup, bit-field and float decoding from register words, and
 * spreading changed marks through children. Channel tests cover JSON loading, parsing of the
 * global number and the codes compare returns.
 */
#include "model/channels/analoginput.h"
#include "model/channels/digitalinput.h"
#include "model/channels/digitaloutput.h"
#include "model/enums.h"
#include "model/property.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

// The smallest concrete node: no channels, no tables.
class Node : public Device
{
public:
    // Empty overrides of Device's abstract methods, so that a Device can be made with no channels
    // or tables.
    void fromJson(const QJsonObject&) override {}
    void readFromTables(ModuleTables) override {}
    QJsonObject toJson() override { return {}; }
    int compare(Device*) override { return 0; }
};

} // namespace

class TestProperty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshDefaults();
    void sameValueSignalsOnce();
    void oldValueKeepsFirstEdit();
    void setTypeSignalsOnChangeOnly();
    void typedValue_data();
    void typedValue();
    void deviceLookupAndSetValue();
    void setValueBits_data();
    void setValueBits();
    void setValueFloat();
    void channelFromJsonNumber();
    void globalNumber_data();
    void globalNumber();
    void channelCompare();
    void formatFromFileTurnsFloat();
};

void TestProperty::initTestCase()
{
    // Enables debug output for the lurs categories; the ignoreMessage in channelCompare can only
    // match a message that is actually emitted.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
}

void TestProperty::freshDefaults()
{
    // The third argument is the starting value 3, yet oldValue reports -1 as an int until the
    // first edit.
    Property p("x", nullptr, 3);
    QCOMPARE(p.oldValue(), QVariant(-1));
    QCOMPARE(p.oldValue().userType(), int(QMetaType::Int));
    QCOMPARE(p.address(), -1);
    QCOMPARE(p.registerType(), 0);
    QCOMPARE(p.type(), int(DataNone));
    QCOMPARE(p.scale(), 1);
    QVERIFY(!p.isChanged());
    QVERIFY(!p.isEditable());
}

void TestProperty::sameValueSignalsOnce()
{
    Property p("x", nullptr, 0);
    QSignalSpy spy(&p, &Property::valueChange);
    p.setValue(5);
    p.setValue(5);
    // A value of another type that converts to the same one is no change either.
    p.setValue(QString("5"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(p.value().userType(), int(QMetaType::Int));
}

void TestProperty::oldValueKeepsFirstEdit()
{
    Property p("x", nullptr, 1);
    p.setValue(5);
    p.setValue(7);
    p.setValue(9);
    // The old value is taken only at the first edit: after 5, 7 and 9 it is still the starting 1.
    QCOMPARE(p.oldValue(), QVariant(1));
    QVERIFY(p.isChanged());

    // Clearing the changed mark lets the next edit take the current value, 9, as the new old
    // value.
    p.setChanged(false);
    p.setValue(11);
    QCOMPARE(p.oldValue(), QVariant(9));
}

void TestProperty::setTypeSignalsOnChangeOnly()
{
    Property p("x", nullptr, 0);
    QSignalSpy spy(&p, &Property::typeChange);
    // DataNone is the starting type, so setting it again emits nothing.
    p.setType(DataNone);
    QCOMPARE(spy.count(), 0);
    p.setType(DataFloat32);
    p.setType(DataFloat32);
    QCOMPARE(spy.count(), 1);
}

void TestProperty::typedValue_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("typed");

    QTest::newRow("Float32 text 12.5") << int(DataFloat32) << QVariant("12.5") << QVariant(12.5f);
    // An Int32 typed value comes back as a float (70000.0f), not an int; the userType check in
    // typedValue pins this.
    QTest::newRow("Int32 text") << int(DataInt32) << QVariant("70000") << QVariant(70000.0f);
    QTest::newRow("Int16 text") << int(DataInt16) << QVariant("-3") << QVariant(-3);
    QTest::newRow("UInt16 int") << int(DataUInt16) << QVariant(7) << QVariant(7u);
    // A Bool type leaves the value as it is, even text that is no boolean.
    QTest::newRow("Bool kept") << int(DataBool) << QVariant("abc") << QVariant("abc");
}

void TestProperty::typedValue()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    QFETCH(QVariant, typed);

    Property p("x", nullptr, value);
    p.setType(type);
    QCOMPARE(p.typedValue(), typed);
    QCOMPARE(p.typedValue().userType(), typed.userType());
}

void TestProperty::deviceLookupAndSetValue()
{
    Node node;
    QVERIFY(!node.value("missing").isValid());
    // Looking up an unknown name neither creates a property nor returns one.
    QCOMPARE(node.property("missing"), nullptr);

    // Device::setValue creates the property on first use; later calls update the same one.
    node.setValue("a", 1);
    Property* p = node.property("a");
    QVERIFY(p);
    QSignalSpy spy(p, &Property::valueChange);
    node.setValue("a", 1);
    QCOMPARE(spy.count(), 0);
    node.setValue("a", 2);
    QCOMPARE(spy.count(), 1);
    // Setting a new value through the device leaves the changed mark clear, unlike
    // Property::setValue on the child below.
    QVERIFY(!p->isChanged());
    QVERIFY(!node.isChanged());
    QCOMPARE(node.properties().size(), 1);

    // Marks reach the children and come back from them.
    auto* child = new Node;
    child->setParent(&node);
    child->setValue("b", 0);
    child->property("b")->setValue(4);
    // A changed property in a child makes its parent device report changed.
    QVERIFY(node.isChanged());
    // Clearing the mark on the parent clears it in the child too.
    node.setChanged(false);
    QVERIFY(!child->isChanged());
}

void TestProperty::setValueBits_data()
{
    QTest::addColumn<quint16>("word");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bits");

    // 0xB4 is 1011 0100 in binary: bits 4..5 are 11 = 3 and bits 6..7 are 10 = 2.
    QTest::newRow("0xB4 bits 4..5") << quint16(0xB4) << 4 << 2 << 3;
    QTest::newRow("0xB4 bits 6..7") << quint16(0xB4) << 6 << 2 << 2;
    // 0x00C0 is 1100 0000 in binary, so bits 6..7 give 3.
    QTest::newRow("0x00C0 bits 6..7") << quint16(0x00C0) << 6 << 2 << 3;
    QTest::newRow("top bit") << quint16(0x8000) << 15 << 1 << 1;
    // Bits past 15 are not read: of the four asked for, only bit 15 of 0xFFFF counts, giving 1.
    QTest::newRow("beyond bit 15") << quint16(0xFFFF) << 15 << 4 << 1;
}

void TestProperty::setValueBits()
{
    QFETCH(quint16, word);
    QFETCH(int, pos);
    QFETCH(int, count);
    QFETCH(int, bits);

    Node node;
    node.setValueBits("v", word, pos, count);
    QCOMPARE(node.value("v"), QVariant(bits));
}

void TestProperty::setValueFloat()
{
    Node node;
    // The second word is the high half of an IEEE-754 single: 0x3F800000 is 1.0 and 0xBFC00000 is
    // -1.5.
    node.setValueFloat("v", {0x0000, 0x3F80});
    QCOMPARE(node.value("v").userType(), int(QMetaType::Float));
    QCOMPARE(node.value("v").toFloat(), 1.0f);
    node.setValueFloat("v", {0x0000, 0xBFC0});
    QCOMPARE(node.value("v").toFloat(), -1.5f);
}

void TestProperty::channelFromJsonNumber()
{
    DigitalInput channel(4, nullptr);
    // The numbers place the channel: the board and the module give them, not the file.
    channel.fromJson({{"NUMBER", 3}, {"NUMBER_GLOBAL", "7"}});
    // The local number stays 0 and the global number is the constructor's 4; the file's 3 and "7"
    // are both ignored.
    QCOMPARE(channel.value("Номер канала"), QVariant(0));
    QCOMPARE(channel.value("Глобальный номер канала"), QVariant(4));
}

void TestProperty::globalNumber_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("number");

    QTest::newRow("int") << QVariant(5) << 5;
    QTest::newRow("file text") << QVariant("7") << 7;
    QTest::newRow("negative text") << QVariant("-3") << -3;
    // None of these may fall back to channel 0 or wrap onto another channel.
    QTest::newRow("JSON number read as text") << QVariant(QString()) << -1;
    QTest::newRow("not a number") << QVariant("abc") << -1;
    // 4294967296 is 2^32, which would wrap to 0 if truncated to 32 bits.
    QTest::newRow("beyond 32 bits") << QVariant("4294967296") << -1;
    QTest::newRow("huge") << QVariant("99999999999") << -1;
}

void TestProperty::globalNumber()
{
    QFETCH(QVariant, stored);
    QFETCH(int, number);

    DigitalInput channel(1, nullptr);
    channel.setValue("Глобальный номер канала", stored);
    QCOMPARE(channel.globalNumber(), number);
}

void TestProperty::channelCompare()
{
    DigitalInput input(0, nullptr);
    DigitalInput sameNumber(0, nullptr);
    DigitalInput otherNumber(5, nullptr);
    DigitalOutput output(0, nullptr);
    Node board;
    // compare gives 0 for a match and distinct codes for each mismatch. Another global number
    // gives 9, another channel type gives 8 with a debug line, and a device that is no channel, or
    // null, gives 7.
    QCOMPARE(input.compare(&sameNumber), 0);
    // Another global number means other registers: written, it would land on another input.
    QCOMPARE(input.compare(&otherNumber), 9);
    // The message must match exactly, including the double space.
    QTest::ignoreMessage(QtDebugMsg,
                         "Type channel does not match  QVariant(int, 3) QVariant(int, 4)");
    QCOMPARE(input.compare(&output), 8);
    QCOMPARE(input.compare(&board), 7);
    QCOMPARE(input.compare(nullptr), 7);
}

void TestProperty::formatFromFileTurnsFloat()
{
    AnalogInput input(2, nullptr);
    Property* live = input.property("Значение канала в ед. изм.");
    QSignalSpy spy(live, &Property::typeChange);
    // DATA_FORMAT "1" turns the live value property into Float32, emits typeChange once and moves
    // its address to 4.
    input.fromJson({{"DATA_FORMAT", "1"}});
    QCOMPARE(live->type(), int(DataFloat32));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(live->address(), 4);
}

QTEST_GUILESS_MAIN(TestProperty)
#include "tst_property.moc"
