// lurs-cli's command line: what each argument line becomes, and that the help lists exactly what
// the parser takes (the manual page and the completion are made from the help).

#include "app/cli/clioptions.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Builds the argument list the parser sees: the program name first, then the text split on single
// spaces with empty pieces dropped. There is no quoting, so no argument can hold a space, and ""
// gives just the program name.
QStringList line(const QString& arguments)
{
    return QStringList{QStringLiteral("lurs-cli")} +
           arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Everything a line sets, in one string a row can spell out.
QString outcome(const QStringList& arguments)
{
    // A fresh CliOptions per call, so no field set by one row can leak into the next.
    CliOptions o;
    // o.command is used as an index into this list, so the order here has to follow CliOptions'
    // command numbering. The "-" entry takes index 0, ahead of the named commands.
    static const QStringList commands = {"-", "scan", "read", "diff", "write", "journal", "report"};
    // Only Run falls through to the field dump; Error, Help and Version return a short string, so
    // such rows check nothing else the parse may have set.
    switch (o.parse(arguments)) {
    case CliOptions::Error:
        return QStringLiteral("error: ") + o.errorText();
    case CliOptions::Help:
        return QStringLiteral("help ") + commands.at(o.command);
    case CliOptions::Version:
        return QStringLiteral("version");
    case CliOptions::Run:
        break;
    }
    // Pieces are appended in a fixed order, and each expected string spells them in that order,
    // e.g. "scan tcp h:502 t500 r3 a1 1-247 quiet verbose".
    QStringList out = {commands.at(o.command)};
    // With neither link nothing about the connection is printed, as the "report of a file" row
    // expects.
    if (o.link == CliOptions::Tcp)
        out << QStringLiteral("tcp %1:%2").arg(o.host).arg(o.port);
    // Parity and stop bits print as their numeric values; the row with --parity=even and --stop 2
    // expects "p2 s2".
    if (o.link == CliOptions::Rtu)
        out << QStringLiteral("rtu %1 %2 p%3 s%4")
                   .arg(o.serialPort)
                   .arg(o.baudRate)
                   .arg(o.parity)
                   .arg(o.stopBits);
    // Timeout and retries are printed even without a link, so rows also pin their defaults, e.g.
    // "t100 r1" for journal and "t500 r3" for scan over TCP.
    out << QStringLiteral("t%1 r%2").arg(o.timeoutMs).arg(o.retries);
    QStringList addresses;
    for (int a : o.addresses)
        addresses << QString::number(a);
    // Addresses keep their stored order: "--address 7,5" must come out as "a7,5", not sorted.
    out << QStringLiteral("a%1").arg(addresses.join(QLatin1Char(',')));
    // The range is printed only for scan, since only scan takes --from and --to.
    if (o.command == CliOptions::Scan)
        out << QStringLiteral("%1-%2").arg(o.from).arg(o.to);
    // Each pair is (was this set, text to print). Every text is built, but only those whose flag
    // holds are appended, so a row lists exactly the options that changed something, in this
    // order.
    for (const auto& [set, name] :
         {std::make_pair(!o.files.isEmpty(), "files " + o.files.join(QLatin1Char(' '))),
          std::make_pair(!o.output.isEmpty(), "o " + o.output),
          std::make_pair(!o.report.isEmpty(), "report " + o.report),
          std::make_pair(!o.journal.isEmpty(), "journal " + o.journal),
          std::make_pair(!o.trace.isEmpty(), "trace " + o.trace),
          std::make_pair(o.since.isValid(), "since " + o.since.toString(Qt::ISODate)),
          std::make_pair(o.changedOnly, QStringLiteral("changed")),
          std::make_pair(o.acceptFileWarnings, QStringLiteral("accept")),
          std::make_pair(o.writeConnectionSettings, QStringLiteral("connection")),
          std::make_pair(o.html, QStringLiteral("html")),
          std::make_pair(o.json, QStringLiteral("json")),
          std::make_pair(o.quiet, QStringLiteral("quiet")),
          std::make_pair(o.verbose, QStringLiteral("verbose"))}) {
        if (set)
            out << name;
    }
    return out.join(QLatin1Char(' '));
}

// With an empty command the line is "lurs-cli --help" after splitting drops the empty piece,
// giving the main help. parse's result is ignored; only helpText is read.
QString helpOf(const QString& command)
{
    CliOptions o;
    o.parse(line(command + QStringLiteral(" --help")));
    return o.helpText();
}

// The option lines of a help text, as the completion reads them: names, then the value's name.
struct HelpOption
{
    // All names of one option line, in the order the help lists them; the first is the one the
    // cross-command check uses.
    QStringList names;
    // The value's name as the help shows it, empty for a switch.
    QString value;
};

QList<HelpOption> helpOptions(const QString& help)
{
    // An option line is one that starts with exactly two spaces and then a dash. MultilineOption
    // makes ^ and $ match at every line, and deeper-indented text is skipped.
    static const QRegularExpression optionLine(QStringLiteral("^  (-.*)$"),
                                               QRegularExpression::MultilineOption);
    QList<HelpOption> out;
    auto it = optionLine.globalMatch(help);
    while (it.hasNext()) {
        HelpOption o;
        // For "  -o, --output FILE" the parts are "-o" and "--output FILE", giving names -o and
        // --output and value FILE. Each part overwrites value, so the last part's value is kept.
        for (const QString& part : it.next().captured(1).split(QStringLiteral(", "))) {
            o.names << part.section(QLatin1Char(' '), 0, 0);
            o.value = part.section(QLatin1Char(' '), 1);
        }
        out << o;
    }
    return out;
}

} // namespace

class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void helpListsWhatTheParserTakes();
};

void TestCliOptions::parse_data()
{
    // arguments is one space-separated line for line(); expected is what outcome() prints for it.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("--option=value forms") << "scan --tcp=127.0.0.1:1502 --from=3 --to=4"
                                          << "scan tcp 127.0.0.1:1502 t500 r3 a1 3-4";
    // Options may come before the command, and the file may follow the options.
    QTest::newRow("options before the command, files after options")
        << "--rtu /dev/ttyUSB0 --baud 9600 --parity=even --stop 2 write --changed-only f.lrcf"
        << "write rtu /dev/ttyUSB0 9600 p2 s2 t500 r1 a1 files f.lrcf changed";
    QTest::newRow("-v is verbose, -q and -v compacted")
        << "scan --tcp h -qv"
        << "scan tcp h:502 t500 r3 a1 1-247 quiet verbose";
    QTest::newRow("--version") << "--version"
                               << "version";
    QTest::newRow("a value that starts with a dash")
        << "read --tcp h -o -x.lrcf --journal=-j"
        << "read tcp h:502 t500 r3 a1 o -x.lrcf journal -j";
    // A repeated option replaces the earlier value; --address lists are not merged, so 1-3 is
    // lost.
    QTest::newRow("a repeated option: the last one")
        << "read --tcp h -o a --output b --address 1-3 --address 7,5"
        << "read tcp h:502 t500 r3 a7,5 o b";
    QTest::newRow("every option of write")
        << "write f --tcp h --timeout 40 --retries 0 --address 4 --write-connection-settings "
           "--accept-file-warnings --report r.json --journal j --trace t.pcap --json --quiet"
        << "write tcp h:502 t40 r0 a4 files f report r.json journal j trace t.pcap accept "
           "connection json quiet";
    QTest::newRow("journal filters") << "journal --since 2026-02-01 --address 3"
                                     << "journal t100 r1 a3 since 2026-02-01T00:00:00";
    // --help is reported even though --changed-only would be refused on diff.
    QTest::newRow("help of a command, before other faults") << "diff --help --changed-only"
                                                            << "help diff";

    QTest::newRow("missing value, long") << "scan --tcp"
                                         << "error: --tcp: нужно значение";
    QTest::newRow("missing value, short") << "read --tcp h -o"
                                          << "error: -o: нужно значение";
    QTest::newRow("value of a switch") << "scan --tcp h --json=yes"
                                       << "error: --json не принимает значения";
    QTest::newRow("unknown long option") << "scan --tcp h --bogus 5"
                                         << "error: неизвестный параметр --bogus";
    QTest::newRow("unknown short option") << "scan --tcp h -x"
                                          << "error: неизвестный параметр -x";
    QTest::newRow("unknown option before the command") << "--bogus 5 scan --tcp h"
                                                       << "error: неизвестный параметр --bogus";
    QTest::newRow("-V is not the version") << "-V"
                                           << "error: неизвестный параметр -V";
    // A bare -v only sets verbose, so the fault is the missing command.
    QTest::newRow("-v is not the version")
        << "-v"
        << "error: не указана команда: scan, read, diff, write, journal или report";
    QTest::newRow("unknown command") << "frobnicate --tcp h"
                                     << "error: неизвестная команда «frobnicate»";
    QTest::newRow("option of another command, write's on scan")
        << "scan --tcp h --changed-only"
        << "error: --changed-only относится только к write";
    QTest::newRow("option of another command, scan's on read")
        << "read -o x --tcp h --from 2"
        << "error: --from относится только к scan";
    QTest::newRow("option of another command, -o on write")
        << "write f --tcp h -o x"
        << "error: -o относится только к read и report";
    QTest::newRow("option of another command, --journal on diff")
        << "diff a b --journal j"
        << "error: --journal относится только к read, write и journal";
    QTest::newRow("a bad value in = form") << "scan --tcp=h:0"
                                           << "error: --tcp: ожидается HOST[:PORT], получено «h:0»";
    QTest::newRow("an empty value in = form") << "read --tcp h -o x --trace="
                                              << "error: --trace: не указан файл";
    // After "--" the word "--to" is a positional argument, which scan refuses as extra.
    QTest::newRow("-- ends the options") << "scan --tcp h -- --to"
                                         << "error: scan: лишние аргументы";
    QTest::newRow("report of a module") << "report -o r.pdf --tcp h --address 7"
                                        << "report tcp h:502 t500 r3 a7 o r.pdf";
    QTest::newRow("report of a module against a file, HTML")
        << "report --rtu p -o r.html --html f.lrcf --accept-file-warnings"
        << "report rtu p 115200 p0 s1 t100 r1 a1 files f.lrcf o r.html accept html";
    QTest::newRow("report of a file") << "report -o r.pdf f.lrcf"
                                      << "report t100 r1 a1 files f.lrcf o r.pdf";
    QTest::newRow("report without -o") << "report --tcp h"
                                       << "error: report: укажите -o FILE";
    QTest::newRow("report of neither module nor file")
        << "report -o r.pdf"
        << "error: укажите подключение: --tcp HOST[:PORT] или --rtu PORT";
    QTest::newRow("report of two files") << "report -o r.pdf a b"
                                         << "error: report: только один файл конфигурации";
    QTest::newRow("report of two modules") << "report -o r.pdf --tcp h --address 1,2"
                                           << "error: report: только один адрес";
    QTest::newRow("--html on read") << "read -o x --tcp h --html"
                                    << "error: --html относится только к report";
    QTest::newRow("connection settings on report")
        << "report -o r.pdf f --write-connection-settings"
        << "error: --write-connection-settings относится только к write и diff";
}

void TestCliOptions::parse()
{
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    // Comparing one string shows every differing field in the failure message at once.
    QCOMPARE(outcome(line(arguments)), expected);
}

// Every option a command's help lists is taken by that command with a value exactly when the help
// shows one; every option only another command's help lists is refused.
void TestCliOptions::helpListsWhatTheParserTakes()
{
    // The command names are the first word of each line between the commands heading and the next
    // blank line of the main help.
    const QString main = helpOf(QString());
    const QString commandList = main.section(QStringLiteral("Команды:\n"), 1).section("\n\n", 0, 0);
    QStringList commands;
    for (const QString& l : commandList.split(QLatin1Char('\n')))
        commands << l.simplified().section(QLatin1Char(' '), 0, 0);
    QVERIFY(commands.contains(QStringLiteral("report")));
    // Guards against a heading change silently leaving too few commands to test; the help is
    // printed on failure.
    QVERIFY2(commands.size() >= 5, qPrintable(main));

    QHash<QString, QList<HelpOption>> byCommand;
    for (const QString& command : commands) {
        const QString help = helpOf(command);
        // Ensures helpOf reached that command's help and not the main one, or the option lists
        // would all be the same.
        QVERIFY2(help.startsWith(QStringLiteral("Использование: lurs-cli ") + command),
                 qPrintable(help));
        byCommand[command] = helpOptions(help);
    }
    // Fragments of the errors that blame the option itself. Any other error, such as a missing
    // connection or file, is allowed, because a line with one option is rarely complete.
    static const QStringList notAboutTheOption = {"неизвестн", "относится только", "нужно значение",
                                                  "не принимает значения"};
    for (const QString& command : commands) {
        QSet<QString> own;
        for (const HelpOption& o : byCommand.value(command)) {
            for (const QString& name : o.names) {
                own << name;
                // "1" is added only when the help shows a value, so a switch that wants no value
                // or a valued option left without one turns into one of the errors checked below.
                QStringList args = line(command) << name;
                if (!o.value.isEmpty())
                    args << QStringLiteral("1");
                CliOptions options;
                if (options.parse(args) != CliOptions::Error)
                    continue;
                for (const QString& fault : notAboutTheOption)
                    QVERIFY2(!options.errorText().contains(fault),
                             qPrintable(args.join(' ') + ": " + options.errorText()));
            }
        }
        // Cross check: any option whose first name appears only in other commands' help must be
        // refused with an error that names the option and begins with the "only for" phrase.
        for (const QString& other : commands) {
            for (const HelpOption& o : byCommand.value(other)) {
                // Only the first name is checked against own, so an alias listed by another
                // command is not tried here.
                if (own.contains(o.names.first()))
                    continue;
                CliOptions options;
                const QStringList args = line(command) << o.names.first() << QStringLiteral("1");
                QCOMPARE(options.parse(args), CliOptions::Error);
                QVERIFY2(options.errorText().startsWith(o.names.first() +
                                                        QStringLiteral(" относится только к")),
                         qPrintable(args.join(' ') + ": " + options.errorText()));
            }
        }
    }
    // The report help must keep this exact description, which states that it produces PDF, or HTML
    // with --html.
    QVERIFY(helpOf(QStringLiteral("report"))
                .contains(QStringLiteral("Составляет отчёт о наладке: PDF (с --html — HTML)")));
}

// Runs the tests with a core application only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
