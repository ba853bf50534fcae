/*
 * Tests the code tables that turn numeric codes into display texts, and the small helpers around
 * them: option lists, slot letters, register table numbers, the plugin search path, metatype
 * registration and logging defaults. displayTexts is data-driven with a function pointer per row,
 * so one body checks every name function, including the fallback text each returns for codes it
 * does not know. No test here needs an application object.
 */
#include "app/startup.h"
#include "model/enums.h"
#include "model/logging.h"
#include "model/optionlists.h"

#include <QMetaType>
#include <QtTest>

class TestEnums : public QObject
{
    Q_OBJECT

private slots:
    void displayTexts_data();
    void displayTexts();
    void optionLists();
    void slotLetters();
    void registerTableNumbers();
    void pluginPath();
    void metaTypes();
    void quietByDefault();
};

using NameFn = QString (*)(int);
// Registered so a plain function pointer can be a QTest data column.
Q_DECLARE_METATYPE(NameFn)

void TestEnums::displayTexts_data()
{
    QTest::addColumn<NameFn>("fn");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // Each row names a function, a code and the exact expected text. Unknown codes check each
    // function's fallback; for example, typeDataName(3) lies between the known codes 2 and 4 and
    // gives the unknown text.
    const struct
    {
        const char* row;
        NameFn fn;
        int code;
        const char* text;
    } cases[] = {
        {"response 2", typeResponseName, 2, "rT2000"},
        {"response 6", typeResponseName, 6, "rT1200AI"},
        {"response 9", typeResponseName, 9, "rT1000DO"},
        {"response 19", typeResponseName, 19, "wT1000AO"},
        {"response 25", typeResponseName, 25, "wT2000"},
        {"response 30", typeResponseName, 30, "RebootModule"},
        {"response probe 0", typeResponseName, 0, "UnknownTypeResponse"},
        {"response probe 1", typeResponseName, 1, "UnknownTypeResponse"},
        {"response 13", typeResponseName, 13, "UnknownTypeResponse"},
        {"response 24", typeResponseName, 24, "UnknownTypeResponse"},
        {"response 26", typeResponseName, 26, "UnknownTypeResponse"},
        {"response 31", typeResponseName, 31, "UnknownTypeResponse"},
        {"channel 2", typeChannelName, 2, "Вход термосопротивлений"},
        {"channel 6", typeChannelName, 6, "Счетный регистр"},
        {"channel 7", typeChannelName, 7, "Неизвестный"},
        {"channel -1", typeChannelName, -1, "Неизвестный"},
        {"submodule 1", typeSubmoduleName, 1, "DO4"},
        {"submodule 9", typeSubmoduleName, 9, "ENI2"},
        {"submodule 11", typeSubmoduleName, 11, "TMP4"},
        {"submodule 0", typeSubmoduleName, 0, "Неизвестный"},
        {"submodule 12", typeSubmoduleName, 12, "Неизвестный"},
        {"module 1", typeModuleName, 1, "ОРНИКС7105.12 ЛУРС"},
        {"module 0", typeModuleName, 0, "Неизвестный"},
        {"data 0", typeDataName, 0, "Int16"},
        {"data 2", typeDataName, 2, "Int32"},
        {"data 3", typeDataName, 3, "Неизвестный"},
        {"data 4", typeDataName, 4, "Bool"},
        {"data 5", typeDataName, 5, "Float32"},
        {"data 6", typeDataName, 6, "Неизвестный"},
        {"data 10", typeDataName, 10, "Неизвестный"},
        {"signal 0", typeSignalName, 0, "Напряжение 0-10В"},
        {"signal 5", typeSignalName, 5, "Термосопротивление Pt100, ℃"},
        {"signal 11 (two spaces)", typeSignalName, 11, "Термопара  ТНН(N), ℃"},
        {"signal 22", typeSignalName, 22, "Милливольты. мВ"},
        {"signal 23", typeSignalName, 23, "Неизвестный"},
        {"error 0", errorFlagName, 0, "Сигнал внешней блокировки"},
        {"error 2", errorFlagName, 2, "Watchdog reset"},
        {"error 6", errorFlagName, 6, "Невосст. ошибка конфиг. в eeprom"},
        {"error 3", errorFlagName, 3, "Неизвестный тип"},
        {"error 4", errorFlagName, 4, "Неизвестный тип"},
    };
    // QString::fromUtf8 is needed because the expected texts are UTF-8 literals held as const
    // char*.
    for (const auto& c : cases)
        QTest::newRow(c.row) << c.fn << c.code << QString::fromUtf8(c.text);
}

void TestEnums::displayTexts()
{
    QFETCH(NameFn, fn);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(fn(code), text);
}

void TestEnums::optionLists()
{
    // Module speed code = position + 3.
    QCOMPARE(baudRates.size(), 8);
    // The index is the speed code minus 3, so code 10 reads position 7, and the eight entries
    // cover codes 3 to 10.
    QCOMPARE(baudRates.at(10 - 3), QStringLiteral("115200"));
    QCOMPARE(baudRates.at(3 - 3), QStringLiteral("1200"));
    QCOMPARE(baudRates.at(7 - 3), QStringLiteral("19200"));
    QCOMPARE(parityStops.at(3), QStringLiteral("нечет / 1 stop bit"));
    QCOMPARE(dataFormats, QStringList({"INT16", "FLOAT32", "INT32"}));
    // The first character of the first multiplier entry is compared by its code point.
    QCOMPARE(multipliers.first().at(0), QChar(0x0445));
    QCOMPARE(multipliers.size(), 4);
}

void TestEnums::slotLetters()
{
    // Slots 0 to 5 are A to F. Anything outside that range, including the -1 used for module-level
    // rows, gives "-".
    QCOMPARE(slotLetter(0), QStringLiteral("A"));
    QCOMPARE(slotLetter(5), QStringLiteral("F"));
    QCOMPARE(slotLetter(6), QStringLiteral("-"));
    QCOMPARE(slotLetter(-1), QStringLiteral("-"));
}

void TestEnums::registerTableNumbers()
{
    // Each pair is an input and its expected table number: 3 and 4 map crosswise, and 0 and 5 both
    // give 65535.
    const int expected[][2] = {{0, 65535}, {1, 1}, {2, 2}, {3, 4}, {4, 3}, {5, 65535}};
    for (const auto& e : expected)
        QCOMPARE(registerTableNumber(e[0]), e[1]);
}

void TestEnums::pluginPath()
{
    const QStringList defaults = {QStringLiteral("/usr/lib/qt5/plugins")};
    // A plugins directory beside the executable's directory is appended after the defaults. A
    // relative executable path stays relative, and a bare name gives "./plugins".
    QCOMPARE(libraryPathsWithPlugins(defaults, "bin/lurs-configurator"),
             QStringList({"/usr/lib/qt5/plugins", "bin/plugins"}));
    QCOMPARE(libraryPathsWithPlugins(defaults, "/opt/lurs/lurs-configurator").last(),
             QStringLiteral("/opt/lurs/plugins"));
    QCOMPARE(libraryPathsWithPlugins({}, "lurs-configurator"), QStringList({"./plugins"}));
}

void TestEnums::metaTypes()
{
    // Registration must run first; after it, the names are known to QMetaType and a TypeResponse
    // survives a QVariant round trip.
    registerMetaTypes();
    QVERIFY(QMetaType::type("TypeResponse") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("TypeChannel") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QVector<quint16>") != QMetaType::UnknownType);
    const QVariant v = QVariant::fromValue(rT1600);
    QCOMPARE(v.value<TypeResponse>(), rT1600);
}

void TestEnums::quietByDefault()
{
    // A user's terminal gets no debug lines unless QT_LOGGING_RULES asks for them.
    QVERIFY(!lcModel().isDebugEnabled());
    // Debug is off for both categories while warnings stay on; the result depends on
    // QT_LOGGING_RULES not being set when the test runs.
    QVERIFY(!lcFiles().isDebugEnabled());
    QVERIFY(lcFiles().isWarningEnabled());
}

// No application object is created, which these plain functions do not need.
QTEST_APPLESS_MAIN(TestEnums)
#include "tst_enums.moc"
