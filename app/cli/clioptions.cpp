/*
 * Parses the command line into the public CliOptions fields and builds the help text, both from
 * two tables: commandTable gives each command its name, summary and help, and optionTable declares
 * each option once with the commands it belongs to. parse hands every table option to a
 * QCommandLineParser through the local Arguments wrapper. It takes the first positional argument
 * as the command and refuses options that belong to other commands. It then converts and
 * range-checks each value into the fields, and calls checkCommand last for what the chosen command
 * needs. Every failure goes through error(), which stores the message for errorText() and returns
 * Error. helpText reads the same tables, so the help lists exactly the options parse declares.
 */
#include "app/cli/clioptions.h"

#include "model/optionlists.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// One row per command: parse matches the typed name against name, and helpText prints summary in
// the program's command list and help above the command's own option list.
struct CommandEntry
{
    // The value parse stores in CliOptions::command once the typed name matches this row.
    CliOptions::Command command;
    const char* name;
    const char* summary; // its line in the program's help
    const char* help;    // usage and description, the head of its own help
};

// The row order is the order of the command list in the help and of the names in the
// missing-command error. Every Command except NoCommand has a row here, which entryOf relies on.
const CommandEntry commandTable[] = {
    {CliOptions::Scan, "scan", "найти модули на линии",
     "Использование: lurs-cli scan (--tcp HOST[:PORT] | --rtu PORT) [--from A --to B]\n\n"
     "Опрашивает адреса от A до B (по умолчанию 1..247) и выводит строку на каждый найденный "
     "модуль: адрес, тип, версию ПО и платы по слотам; затем адреса, которые не ответили, и "
     "почему; и время поиска.\n\n"},
    {CliOptions::Read, "read", "считать конфигурацию в файл",
     "Использование: lurs-cli read -o FILE [--address A] ...\n\n"
     "Считывает всю конфигурацию модуля в файл конфигурации (.lrcf), который открывает окно "
     "конфигуратора. С несколькими адресами -o указывает папку: в ней появятся файлы "
     "module-<адрес>.lrcf.\n\n"},
    {CliOptions::Diff, "diff", "сравнить файл с модулем или с другим файлом",
     "Использование: lurs-cli diff FILE [--address A] ...\n"
     "               lurs-cli diff FILE FILE2\n\n"
     "Сравнивает файл с модулем (или два файла) и выводит по строке на каждый отличающийся "
     "параметр: слот, канал, параметр, значение в первом, значение во втором. Сравнивается то, "
     "что записал бы write: настройки связи модуля - только с --write-connection-settings. Код "
     "0, если различий нет, 1, если есть, 2, если составы плат не совпадают.\n\n"},
    {CliOptions::Write, "write", "записать файл в модуль и проверить чтением",
     "Использование: lurs-cli write FILE [--changed-only] [--address A] ...\n\n"
     "Записывает конфигурацию из файла в модуль, каждый регистр с ключом разрешения записи, как "
     "окно конфигуратора; файл другого состава плат не записывается. Настройки связи модуля "
     "остаются его собственными, пока не указан --write-connection-settings; их изменение "
     "выводится отдельной строкой (было, стало). Затем считывает модуль, вместе с блоком "
     "параметров модуля, и сверяет каждый записанный регистр. Ctrl-C останавливает запись между "
     "запросами и сообщает, что уже записано.\n\n"},
    {CliOptions::JournalCommand, "journal", "вывести журнал наладки",
     "Использование: lurs-cli journal [--address A] [--since ДАТА] [--json]\n\n"
     "Выводит журнал наладки, новые записи первыми: каждую запись, чтение и сброс модуля этой "
     "программой и окном конфигуратора (время, программа, подключение, адрес, модуль, файл, "
     "результат, записанные регистры: было, стало). Поврежденные строки журнала пропускаются с "
     "их номерами.\n\n"},
    {CliOptions::ReportCommand, "report", "составить отчёт о наладке (PDF или HTML)",
     "Использование: lurs-cli report -o FILE [--html] [--address A] (--tcp HOST[:PORT] | --rtu "
     "PORT ...) [CONFIG]\n"
     "               lurs-cli report -o FILE [--html] CONFIG\n\n"
     "Составляет отчёт о наладке: PDF (с --html — HTML) с датой и временем, версией программы, "
     "подключением и адресом, типом и версией ПО модуля, платами по слотам и таблицей всех "
     "параметров каждой платы. С файлом конфигурации CONFIG в таблицах есть и значения файла, "
     "различия отмечены; без подключения отчёт составляется по одному файлу.\n\n"},
};

// Every option once: what the parser accepts, and the help the manual page and the completion
// are made from. `commands` lists the commands that take it; none: every command.
struct OptionEntry
{
    const char* names; // short name first: "o,output"
    const char* value; // the value's name in the help; none for a switch
    // Printed under the option's names in the help and also given to QCommandLineOption as its
    // description.
    const char* text;
    const char* commands; // "write diff"
};

// Rows with a null commands are the connection and common options: they are listed in the help's
// common section and accepted by every command. Other rows are listed only in the help of their
// commands, and parse refuses them elsewhere. Row order is help order, and one-letter names such
// as "v" print as "-v".
const OptionEntry optionTable[] = {
    {"from", "A", "первый адрес (по умолчанию 1).", "scan"},
    {"to", "B", "последний адрес (по умолчанию 247).", "scan"},
    {"o,output", "FILE|DIR", "куда записать результат (read с несколькими адресами - папка).",
     "read report"},
    {"changed-only", nullptr, "только регистры, отличающиеся от модуля.", "write"},
    {"address", "A[-B][,C...]",
     "адрес, по которому отвечает модуль, 1..247 (по умолчанию 1); список и диапазоны обходятся "
     "по очереди. Адрес только выбирает модуль: его собственные настройки связи не меняются. В "
     "journal - только записи этих адресов.",
     "read diff write journal report"},
    {"since", "ДАТА",
     "только записи с этой даты (ГГГГ-ММ-ДД) или времени (ГГГГ-ММ-ДДTчч:мм), местное время.",
     "journal"},
    {"write-connection-settings", nullptr,
     "записать и настройки связи из файла: адрес MODBUS, настройку порта RS-485, IP-адрес, маску "
     "сети и адрес шлюза (только с одним адресом). Без него модуль сохраняет свои, и diff их не "
     "сравнивает.",
     "write diff"},
    {"accept-file-warnings", nullptr,
     "принять файл, загруженный с предупреждениями (значения, которые программа не может "
     "записать так, как они указаны в файле), и использовать его в том виде, в каком он "
     "загружен. Без него такой файл не записывается и не сравнивается (код 2).",
     "write diff report"},
    {"html", nullptr, "отчёт в HTML вместо PDF.", "report"},
    {"report", "FILE",
     "отчет по модулям: .json - JSON, иначе CSV (адрес, результат, записано регистров, различий, "
     "ошибка).",
     "read diff write"},
    {"journal", "FILE",
     "журнал наладки: файл вместо LURS_JOURNAL или журнала в папке данных пользователя.",
     "read write journal"},
    {"tcp", "HOST[:PORT]", "Modbus TCP: адрес модуля и порт (по умолчанию 502).", nullptr},
    {"rtu", "PORT", "Modbus RTU: последовательный порт, например /dev/ttyUSB0.", nullptr},
    {"baud", "N", "скорость RTU: 1200 ... 115200 (по умолчанию 115200).", nullptr},
    {"parity", "P", "четность RTU: none, even, odd, mark, space (по умолчанию none).", nullptr},
    {"stop", "N", "стоп-биты RTU: 1, 1.5 или 2 (по умолчанию 1).", nullptr},
    {"timeout", "MS",
     "время ожидания ответа (по умолчанию как в окне поиска: RTU (8 - номер скорости) x 100 мс, "
     "100 мс на 115200; TCP 500 мс).",
     nullptr},
    {"retries", "N", "повторы запроса (по умолчанию RTU 1, TCP 3).", nullptr},
    {"json", nullptr, "вывод в формате JSON.", nullptr},
    {"trace", "FILE",
     "записать каждый обмен с модулем: .pcap или .pcapng - файл захвата (Modbus/TCP, "
     "открывается в Wireshark), иначе CSV.",
     nullptr},
    {"v", nullptr, "каждый обмен одной строкой в stderr (столбцы как в CSV трассировки).", nullptr},
    {"q,quiet", nullptr,
     "только итог и ошибки: без строк записанных регистров, различий и сведений о модуле.",
     nullptr},
    {"h,help", nullptr, "эта справка.", nullptr},
    {"version", nullptr, "версия программы.", nullptr},
};

// Appended to both the program's help and each command's help; the numbers match
// CliOptions::ExitCode.
const char* exitHelp = "Коды завершения:\n"
                       "  0  выполнено, различий нет\n"
                       "  1  есть различия (diff)\n"
                       "  2  неверные аргументы или файл (и файл с предупреждениями, и файл "
                       "другого состава плат)\n"
                       "  3  ошибка подключения или обмена (и модуль не ответил, и проверка "
                       "чтением не совпала, и прервано)\n";

// The command must have a row in commandTable, because the found entry is used without a check.
// helpText tests for NoCommand first, and parse calls this only after a command was matched.
const CommandEntry& entryOf(CliOptions::Command command)
{
    return *std::find_if(std::begin(commandTable), std::end(commandTable),
                         [&](const CommandEntry& c) { return c.command == command; });
}

// Names in table order, used as the command list of common options and in the missing-command
// message.
QStringList commandNames()
{
    QStringList out;
    for (const CommandEntry& c : commandTable)
        out << QString::fromLatin1(c.name);
    return out;
}

// The commands that take the option, in its own order.
QStringList commandsOf(const OptionEntry& o)
{
    // A common option gets every command name, so the check in parse can never refuse it; "read
    // report" splits into read and report.
    return o.commands ? QString::fromLatin1(o.commands).split(QLatin1Char(' ')) : commandNames();
}

// A null command list is what marks an option as common.
bool isCommon(const OptionEntry& o)
{
    return !o.commands;
}

QStringList namesOf(const OptionEntry& o)
{
    // "o,output" gives "o" and "output", the same names the option is declared under in Arguments.
    return QString::fromLatin1(o.names).split(QLatin1Char(','));
}

QString dashed(const QString& name)
{
    // A one-letter name takes one dash, so "o" becomes "-o" and "output" becomes "--output".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "-o" for -o/--output, as the messages name it.
QString shownName(const OptionEntry& o)
{
    return dashed(namesOf(o).first());
}

// "a", "a и b", "a, b и c".
QString enumeration(QStringList items, const QString& lastJoin)
{
    // Needs at least one item: the last is taken off and the rest are joined by commas before
    // lastJoin. For example, scan, read and diff with " или " give "scan, read или diff".
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + lastJoin + last;
}

QString optionLines(bool common, const QString& command)
{
    QString out;
    for (const OptionEntry& o : optionTable) {
        // With common true, only options without a command list pass. With common false, only
        // options whose list holds the command pass, so a command's help shows its own options and
        // helpText adds the common ones after them.
        if (isCommon(o) != common || (!common && !commandsOf(o).contains(command)))
            continue;
        QStringList names;
        for (const QString& n : namesOf(o))
            names << dashed(n);
        QString head = names.join(QStringLiteral(", "));
        if (o.value)
            head += QLatin1Char(' ') + QString::fromUtf8(o.value);
        // Each option takes two lines: its dashed names and value name, then its text indented
        // below them.
        out += QStringLiteral("  %1\n      %2\n").arg(head, QString::fromUtf8(o.text));
    }
    return out;
}

// Only 1 to 9 ASCII digits pass, so signs, spaces and empty text are refused, and the largest
// value, 999999999, still fits in an int.
bool toNumber(const QString& text, int* value)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *value = text.toInt();
    return true;
}

bool toParity(const QString& text, QSerialPort::Parity* parity)
{
    // Matched case-insensitively; names and values are parallel arrays, so a new parity needs an
    // entry at the same index in both.
    static const QStringList names = {"none", "even", "odd", "space", "mark"};
    static const QSerialPort::Parity values[] = {QSerialPort::NoParity, QSerialPort::EvenParity,
                                                 QSerialPort::OddParity, QSerialPort::SpaceParity,
                                                 QSerialPort::MarkParity};
    // On no match *parity keeps its value and the caller reports the error.
    const int index = names.indexOf(text.toLower());
    if (index >= 0)
        *parity = values[index];
    return index >= 0;
}

bool toStopBits(const QString& text, QSerialPort::StopBits* stopBits)
{
    // Compared exactly as typed, so "1.0" or "1,5" are refused.
    static const QStringList names = {"1", "1.5", "2"};
    static const QSerialPort::StopBits values[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    const int index = names.indexOf(text);
    if (index >= 0)
        *stopBits = values[index];
    return index >= 0;
}

// A date is its local midnight.
QDateTime toSince(const QString& text)
{
    // Text of exactly ten characters is first tried as an ISO date and, if valid, becomes the
    // start of that day in local time. Any other text, or ten characters that are no valid date,
    // is read as an ISO date-time. An invalid result makes parse report the error.
    const QDate date = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
    return date.isValid() ? date.startOfDay() : QDateTime::fromString(text, Qt::ISODate);
}

// The command line as QCommandLineParser read it, asked only about declared options.
class Arguments
{
public:
    // Declares every table option, with a value name only when it takes one, and keeps all its
    // names so isSet can tell declared names from others.
    Arguments()
    {
        for (const OptionEntry& o : optionTable) {
            m_parser.addOption(
                QCommandLineOption(namesOf(o), QString::fromUtf8(o.text),
                                   o.value ? QString::fromUtf8(o.value) : QString()));
            m_declared += namesOf(o);
        }
    }
    // False on an unknown option or on a missing or unexpected value; errorText then gives the
    // reason in the user's language.
    bool parse(const QStringList& arguments) { return m_parser.parse(arguments); }
    bool isSet(const QString& name) const
    {
        // A name that was never declared returns false without reaching the parser.
        return m_declared.contains(name) && m_parser.isSet(name);
    }
    bool isSet(const char* name) const { return isSet(QString::fromLatin1(name)); }
    QString value(const char* name) const
    {
        // Empty when the option is absent, so optional string options can be read without testing
        // isSet first.
        return isSet(name) ? m_parser.value(QLatin1String(name)) : QString();
    }
    // The command name followed by the files; the program name, first in the parsed list, is not
    // among them.
    QStringList positional() const { return m_parser.positionalArguments(); }

    // Qt's own words are English: the user reads ours.
    QString errorText() const
    {
        // Only the first unknown option is named, and its dashes are restored from the bare name
        // the parser keeps.
        const QStringList unknown = m_parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return QStringLiteral("неизвестный параметр %1").arg(dashed(unknown.first()));
        // The parser's missing-value and unexpected-value messages are recognised by their English
        // wording; the second group is the option as the parser quoted it, and any other message
        // is passed on unchanged.
        static const QRegularExpression valueFault(
            QStringLiteral("^(Missing|Unexpected) value after '(.+)'\\.$"));
        const QRegularExpressionMatch m = valueFault.match(m_parser.errorText());
        if (!m.hasMatch())
            return m_parser.errorText();
        return (m.captured(1) == QLatin1String("Missing")
                    ? QStringLiteral("%1: нужно значение")
                    : QStringLiteral("%1 не принимает значения"))
            .arg(m.captured(2));
    }

private:
    QCommandLineParser m_parser;
    // Every short and long name of every table option.
    QStringList m_declared;
};

} // namespace

// Always returns Error, so a check can end with return error(...); errorText() later gives the
// stored text.
CliOptions::Result CliOptions::error(const QString& text)
{
    m_errorText = text;
    return Error;
}

bool CliOptions::parseTcp(const QString& text)
{
    // The last colon splits host from port, so "plc:1502" gives host "plc" and port 1502. Without
    // a colon the whole text is the host and port keeps its default.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    host = colon < 0 ? text : text.left(colon);
    if (host.isEmpty())
        return false;
    // A colon with no digits after it, or a port outside 1..65535, is refused.
    if (colon >= 0 && (!toNumber(text.mid(colon + 1), &port) || port < 1 || port > 65535))
        return false;
    return true;
}

bool CliOptions::parseAddresses(const QString& text)
{
    // Replaces the {1} set by parse; each comma-separated part is one address or a range A-B, and
    // an empty part fails in toNumber.
    addresses.clear();
    for (const QString& part : text.split(QLatin1Char(','))) {
        // Only the first dash splits, so "1-2-3" leaves "2-3" as the end, which toNumber refuses.
        const int dash = part.indexOf(QLatin1Char('-'));
        int first = 0;
        int last = 0;
        if (dash < 0) {
            if (!toNumber(part, &first))
                return false;
            last = first;
        } else if (!toNumber(part.left(dash), &first) || !toNumber(part.mid(dash + 1), &last)) {
            return false;
        }
        // Both ends must lie in 1..247 and a range cannot run backwards: "5-3" is refused, while
        // "3-5" adds 3, 4 and 5.
        if (first < 1 || last > 247 || first > last)
            return false;
        for (int a = first; a <= last; ++a) {
            // A repeated address keeps its first place, so "3,1-4" gives 3, 1, 2, 4.
            if (!addresses.contains(a))
                addresses.append(a);
        }
    }
    return !addresses.isEmpty();
}

CliOptions::Result CliOptions::parse(const QStringList& arguments)
{
    Arguments args;
    if (!args.parse(arguments))
        return error(args.errorText());

    // The command first: it says which options the line may hold.
    const QStringList positional = args.positional();
    // An unknown command is refused before help or version are looked at, so "foo --help" reports
    // the command.
    if (!positional.isEmpty()) {
        const QString& name = positional.first();
        const auto entry =
            std::find_if(std::begin(commandTable), std::end(commandTable),
                         [&](const CommandEntry& c) { return name == QLatin1String(c.name); });
        if (entry == std::end(commandTable))
            return error(QStringLiteral("неизвестная команда «%1»").arg(name));
        command = entry->command;
        files = positional.mid(1);
    }
    // Help and version are answered before a command is required: "--help" alone gives the
    // program's help, and "read --help" gives the help of read.
    if (args.isSet("help"))
        return Help;
    if (args.isSet("version"))
        return Version;
    if (command == NoCommand)
        return error(QStringLiteral("не указана команда: %1")
                         .arg(enumeration(commandNames(), QStringLiteral(" или "))));
    const QString commandName = QString::fromLatin1(entryOf(command).name);
    // Common options list every command, so only command-specific options given to another command
    // are refused; the message names the option by its first name.
    for (const OptionEntry& o : optionTable) {
        const QStringList commands = commandsOf(o);
        if (!commands.isEmpty() && !commands.contains(commandName) &&
            args.isSet(namesOf(o).first()))
            return error(QStringLiteral("%1 относится только к %2")
                             .arg(shownName(o), enumeration(commands, QStringLiteral(" и "))));
    }

    if (args.isSet("tcp") && args.isSet("rtu"))
        return error(QStringLiteral("--tcp и --rtu исключают друг друга"));
    if (args.isSet("tcp")) {
        link = Tcp;
        if (!parseTcp(args.value("tcp")))
            return error(QStringLiteral("--tcp: ожидается HOST[:PORT], получено «%1»")
                             .arg(args.value("tcp")));
    }
    if (args.isSet("rtu")) {
        link = Rtu;
        serialPort = args.value("rtu");
        if (serialPort.isEmpty())
            return error(QStringLiteral("--rtu: не указан порт"));
    }
    // The rate must be typed exactly as an entry of baudRates; the field takes its int value only
    // after that check.
    if (args.isSet("baud")) {
        if (!baudRates.contains(args.value("baud")))
            return error(QStringLiteral("--baud: одна из скоростей %1")
                             .arg(baudRates.join(QStringLiteral(", "))));
        baudRate = args.value("baud").toInt();
    }
    if (args.isSet("parity") && !toParity(args.value("parity"), &parity))
        return error(QStringLiteral("--parity: none, even, odd, mark или space"));
    if (args.isSet("stop") && !toStopBits(args.value("stop"), &stopBits))
        return error(QStringLiteral("--stop: 1, 1.5 или 2"));

    // The start window's time-outs: a slower line waits longer.
    const int speedIndex = baudRates.indexOf(QString::number(baudRate));
    // With n entries in baudRates, the rate at index i waits (n − i) × 100 ms: with 8 rates, index
    // 3 waits 500 ms and index 7 waits 100 ms. These defaults are set first so --timeout and
    // --retries can overwrite them.
    timeoutMs = link == Tcp ? 500 : (baudRates.size() - speedIndex) * 100;
    retries = link == Tcp ? 3 : 1;
    // toNumber already refuses negatives, so the remaining limits are a time-out of at least 1 ms
    // and retries of 10 at most.
    if (args.isSet("timeout") && (!toNumber(args.value("timeout"), &timeoutMs) || timeoutMs < 1))
        return error(QStringLiteral("--timeout: время в мс больше нуля"));
    if (args.isSet("retries") && (!toNumber(args.value("retries"), &retries) || retries > 10))
        return error(QStringLiteral("--retries: от 0 до 10"));

    // Kept apart from addresses, which holds {1} either way; journal filters by address only when
    // this is set.
    addressGiven = args.isSet("address");
    addresses = {1};
    if (addressGiven && !parseAddresses(args.value("address")))
        return error(QStringLiteral("--address: адреса 1..247 вида 1-20,25, получено «%1»")
                         .arg(args.value("address")));
    // The same check serves --from and --to, each written into its own field through the pointer.
    for (const auto& [name, value] : {std::make_pair("from", &from), std::make_pair("to", &to)}) {
        if (args.isSet(name) && (!toNumber(args.value(name), value) || *value < 1 || *value > 247))
            return error(QStringLiteral("--%1: адрес 1..247").arg(QLatin1String(name)));
    }
    if (args.isSet("since")) {
        since = toSince(args.value("since"));
        if (!since.isValid())
            return error(QStringLiteral("--since: дата ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTчч:мм, "
                                        "получено «%1»")
                             .arg(args.value("since")));
    }
    // value() is also empty when the option is absent, so an empty value given on the line is
    // refused here before the fields take empty as "not given".
    if (args.isSet("trace") && args.value("trace").isEmpty())
        return error(QStringLiteral("--trace: не указан файл"));
    if (args.isSet("journal") && args.value("journal").isEmpty())
        return error(QStringLiteral("--journal: не указан файл"));
    trace = args.value("trace");
    journal = args.value("journal");
    output = args.value("output");
    report = args.value("report");
    verbose = args.isSet("v");
    json = args.isSet("json");
    quiet = args.isSet("quiet");
    html = args.isSet("html");
    changedOnly = args.isSet("changed-only");
    acceptFileWarnings = args.isSet("accept-file-warnings");
    writeConnectionSettings = args.isSet("write-connection-settings");
    // Called last, so it sees the link, files, output and addresses already filled in.
    return checkCommand();
}

// What the command needs beside its own options.
CliOptions::Result CliOptions::checkCommand()
{
    // Only a two-file diff or a report with a file can run without a module, so only these and
    // journal may lack a link; a report with a file may still name a link and read the module.
    const bool fromFiles =
        (command == Diff && files.size() == 2) || (command == ReportCommand && !files.isEmpty());
    if (!fromFiles && command != JournalCommand && link == NoLink)
        return error(QStringLiteral("укажите подключение: --tcp HOST[:PORT] или --rtu PORT"));
    switch (command) {
    case Scan:
        if (!files.isEmpty())
            return error(QStringLiteral("scan: лишние аргументы"));
        if (from > to)
            return error(QStringLiteral("scan: --from больше --to"));
        break;
    case Read:
        if (!files.isEmpty())
            return error(QStringLiteral("read: файл указывается через -o FILE"));
        if (output.isEmpty())
            return error(QStringLiteral("read: укажите -o FILE (или -o DIR для нескольких "
                                        "адресов)"));
        break;
    case Diff:
        if (files.isEmpty() || files.size() > 2)
            return error(QStringLiteral("diff: укажите FILE или FILE FILE2"));
        break;
    case Write:
        if (files.size() != 1)
            return error(QStringLiteral("write: укажите один файл конфигурации"));
        break;
    case JournalCommand:
        if (!files.isEmpty())
            return error(QStringLiteral("journal: лишние аргументы"));
        // journal reads only the journal file, so a given link is refused rather than ignored.
        if (link != NoLink)
            return error(QStringLiteral("journal: подключение не нужно"));
        break;
    case ReportCommand:
        if (output.isEmpty())
            return error(QStringLiteral("report: укажите -o FILE"));
        if (files.size() > 1)
            return error(QStringLiteral("report: только один файл конфигурации"));
        // The report covers one module, so a list or range of addresses is refused.
        if (addresses.size() > 1)
            return error(QStringLiteral("report: только один адрес"));
        break;
    default:
        break;
    }
    // One address for every module on the line would leave them all answering at it.
    if (writeConnectionSettings && addresses.size() > 1)
        return error(QStringLiteral("--write-connection-settings: только с одним адресом"));
    return Run;
}

QString CliOptions::helpText() const
{
    QString out;
    // With a command named, its own help and options come first; otherwise the usage line and the
    // command list. The common options and the exit codes follow in both cases.
    const CommandEntry* entry = command == NoCommand ? nullptr : &entryOf(command);
    if (entry) {
        out = QString::fromUtf8(entry->help) + optionLines(false, QString::fromLatin1(entry->name));
    } else {
        out = QStringLiteral("Использование: lurs-cli КОМАНДА [параметры]\n\n"
                             "Конфигурирование модулей ЛУРС из командной строки.\n\n"
                             "Команды:\n");
        // A field width of −7 left-aligns each name in seven characters, the length of "journal",
        // so the summaries line up.
        for (const CommandEntry& c : commandTable)
            out += QStringLiteral("  %1 %2\n")
                       .arg(QString::fromLatin1(c.name), -7)
                       .arg(QString::fromUtf8(c.summary));
        out += QStringLiteral("\nlurs-cli КОМАНДА --help: справка по команде.\n\n");
    }
    out += QStringLiteral("\nПодключение и общие параметры:\n") + optionLines(true, QString());
    out += QLatin1Char('\n') + QString::fromUtf8(exitHelp);
    return out;
}
