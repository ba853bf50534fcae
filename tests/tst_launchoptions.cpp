/*
 * Tests LaunchOptions::parse on command lines built by line(), which puts a program name first and
 * splits the rest on spaces. Each parse_data row gives the expected result and link kind, then
 * host or serial port, port or baud rate, and the first and last address. Each rejects row gives a
 * piece of text the error must contain: the option's name when the options do not fit together, or
 * the quoted value when a value is malformed. helpListsEveryOption checks what the help text
 * lists.
 */
#include "app/launchoptions.h"

#include <QtTest>

class TestLaunchOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void rejects_data();
    void rejects();
    void helpListsEveryOption();
};

namespace {

// SkipEmptyParts makes line("") yield only the program name. It also means no empty argument can
// be built this way, so the empty-port row builds its list by hand.
QStringList line(const QString& arguments)
{
    return QStringList{QStringLiteral("lurs-configurator")} +
           arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

void TestLaunchOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("host"); // or the serial port
    QTest::addColumn<int>("port");     // or the baud rate
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    // The enum values are taken as ints because the table columns are int.
    const int run = LaunchOptions::Run;
    const int none = LaunchOptions::NoLink;
    const int tcp = LaunchOptions::Tcp;
    const int rtu = LaunchOptions::Rtu;
    // No options: Run with no link, an empty name and every number 0.
    QTest::newRow("nothing") << line("") << run << none << QString() << 0 << 0 << 0;
    QTest::newRow("tcp") << line("--tcp 127.0.0.1:1502") << run << tcp << "127.0.0.1" << 1502 << 0
                         << 0;
    // The = form, with the highest octet 255 and the highest port 65535.
    QTest::newRow("tcp, = form and edge values")
        << line("--tcp=255.0.0.0:65535") << run << tcp << "255.0.0.0" << 65535 << 0 << 0;
    QTest::newRow("tcp, port 1") << line("--tcp 10.2.249.1:1") << run << tcp << "10.2.249.1" << 1
                                 << 0 << 0;
    QTest::newRow("rtu alone") << line("--rtu /dev/ttyUSB0") << run << rtu << "/dev/ttyUSB0" << 0
                               << 0 << 0;
    // For RTU the host and port columns carry the serial port and the baud rate.
    QTest::newRow("rtu, speed and range") << line("--rtu /tmp/pty/ttyB --baud 9600 --range 1-5")
                                          << run << rtu << "/tmp/pty/ttyB" << 9600 << 1 << 5;
    // A single address sets both ends: range 7 gives first 7 and last 7.
    QTest::newRow("rtu, slowest speed, one address")
        << line("--rtu COM3 --baud 1200 --range 7") << run << rtu << "COM3" << 1200 << 7 << 7;
    QTest::newRow("rtu, whole range")
        << line("--rtu p --baud 115200 --range 1-247") << run << rtu << "p" << 115200 << 1 << 247;
    // Qt's own options, in both spaced and = form, are let through without an error, and the link
    // is still read.
    QTest::newRow("Qt's own options pass by")
        << line("-platform offscreen --tcp 127.0.0.1:502 -style=fusion -reverse") << run << tcp
        << "127.0.0.1" << 502 << 0 << 0;
    QTest::newRow("help") << line("--help") << int(LaunchOptions::Help) << none << QString() << 0
                          << 0 << 0;
    // -h wins even though the --tcp value that follows is invalid: the result is Help, no link is
    // set and the error text is empty.
    QTest::newRow("help wins over a bad value")
        << line("-h --tcp nonsense") << int(LaunchOptions::Help) << none << QString() << 0 << 0
        << 0;
}

void TestLaunchOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(int, link);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, first);
    QFETCH(int, last);

    LaunchOptions options;
    QCOMPARE(int(options.parse(arguments)), result);
    // Every accepted row, Help included, leaves the error text empty.
    QCOMPARE(options.errorText(), QString());
    QCOMPARE(int(options.link()), link);
    // Rows with no link go through the else branch and expect an empty serial port and a baud rate
    // of 0.
    if (link == LaunchOptions::Tcp) {
        QCOMPARE(options.host(), host);
        QCOMPARE(options.port(), port);
    } else {
        QCOMPARE(options.serialPort(), host);
        QCOMPARE(options.baudRate(), port);
    }
    QCOMPARE(options.firstAddress(), first);
    QCOMPARE(options.lastAddress(), last);
}

void TestLaunchOptions::rejects_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says"); // a piece the error text must carry

    QTest::newRow("unknown option") << line("--tcpp 127.0.0.1:502") << "tcpp";
    QTest::newRow("value missing") << line("--tcp") << "--tcp";
    // A bare value with no option is quoted in the error.
    QTest::newRow("stray argument") << line("127.0.0.1:502") << "\"127.0.0.1:502\"";
    QTest::newRow("tcp without port") << line("--tcp 127.0.0.1") << "--tcp";
    QTest::newRow("tcp, empty port") << line("--tcp 127.0.0.1:") << "--tcp";
    QTest::newRow("tcp, port 0") << line("--tcp 127.0.0.1:0") << "--tcp";
    QTest::newRow("tcp, port 65536") << line("--tcp 127.0.0.1:65536") << "--tcp";
    // A sign in front of the port is rejected even though the number would be in range.
    QTest::newRow("tcp, signed port") << line("--tcp 127.0.0.1:+502") << "--tcp";
    QTest::newRow("tcp, octet 256") << line("--tcp 127.0.0.256:502") << "--tcp";
    QTest::newRow("tcp, three octets") << line("--tcp 127.0.1:502") << "--tcp";
    QTest::newRow("tcp, five octets") << line("--tcp 1.2.3.4.5:502") << "--tcp";
    // Only a dotted four-octet address is accepted; a host name is quoted as a bad value.
    QTest::newRow("tcp, host name") << line("--tcp localhost:502") << "\"localhost:502\"";
    QTest::newRow("tcp twice") << line("--tcp 1.1.1.1:502 --tcp 1.1.1.2:502") << "--tcp";
    // The second link option is the one named.
    QTest::newRow("both links") << line("--tcp 127.0.0.1:502 --rtu /dev/ttyS0") << "--rtu";
    QTest::newRow("speed without rtu") << line("--baud 9600") << "--baud";
    QTest::newRow("range with tcp") << line("--tcp 127.0.0.1:502 --range 1-5") << "--range";
    // Built by hand because line() cannot produce an empty argument.
    QTest::newRow("rtu, empty port") << QStringList{"lurs-configurator", "--rtu", ""} << "--rtu";
    // Only listed speeds are taken: 1200, 9600 and 115200 pass in parse_data, and 9601 is refused.
    QTest::newRow("speed not listed") << line("--rtu p --baud 9601") << "\"9601\"";
    QTest::newRow("speed as words") << line("--rtu p --baud fast") << "\"fast\"";
    QTest::newRow("range reversed") << line("--rtu p --range 5-1") << "\"5-1\"";
    // Addresses run from 1 to 247 inclusive, so 0 and 248 are both refused.
    QTest::newRow("range from 0") << line("--rtu p --range 0-5") << "\"0-5\"";
    QTest::newRow("range past 247") << line("--rtu p --range 1-248") << "\"1-248\"";
    QTest::newRow("range, no end") << line("--rtu p --range 1-") << "\"1-\"";
    QTest::newRow("range, letters") << line("--rtu p --range a-b") << "\"a-b\"";
    QTest::newRow("range, three parts") << line("--rtu p --range 1-2-3") << "\"1-2-3\"";
}

void TestLaunchOptions::rejects()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);

    LaunchOptions options;
    // Every malformed line is reported as Error, never as Help or Run.
    QCOMPARE(int(options.parse(arguments)), int(LaunchOptions::Error));
    QVERIFY2(options.errorText().contains(says), qPrintable(options.errorText()));
    // A rejected line leaves no link set, even when a valid --tcp came before the faulty option.
    QCOMPARE(int(options.link()), int(LaunchOptions::NoLink));
}

void TestLaunchOptions::helpListsEveryOption()
{
    LaunchOptions options;
    QCOMPARE(int(options.parse(line("--help"))), int(LaunchOptions::Help));
    const QString help = options.helpText();
    // 115200 must appear in the help text, which checks that a speed is shown and not only the
    // option names.
    for (const char* option : {"--help", "--tcp <HOST:PORT>", "--rtu <PORT>", "--baud <N>",
                               "--range <FIRST-LAST>", "115200"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // No --help-all entry may appear among the listed options.
    QVERIFY(!help.contains(QLatin1String("--help-all")));
}

QTEST_GUILESS_MAIN(TestLaunchOptions)
#include "tst_launchoptions.moc"
