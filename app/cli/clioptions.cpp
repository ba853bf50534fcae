#include "app/cli/clioptions.h"

#include "model/optionlists.h"

namespace {

struct OptionHelp
{
    const char* names;
    const char* text;
};

const OptionHelp linkHelp[] = {
    {"--tcp HOST[:PORT]", "Modbus TCP: адрес модуля и порт (по умолчанию 502)."},
    {"--rtu PORT", "Modbus RTU: последовательный порт, например /dev/ttyUSB0."},
    {"--baud N", "скорость RTU: 1200 ... 115200 (по умолчанию 115200)."},
    {"--parity P", "четность RTU: none, even, odd, mark, space (по умолчанию none)."},
    {"--stop N", "стоп-биты RTU: 1, 1.5 или 2 (по умолчанию 1)."},
    {"--timeout MS", "время ожидания ответа (по умолчанию как в окне поиска: RTU (8 - номер "
                     "скорости) x 100 мс, 100 мс на 115200; TCP 500 мс)."},
    {"--retries N", "повторы запроса (по умолчанию RTU 1, TCP 3)."},
    {"--json", "вывод в формате JSON."},
    {"--trace FILE", "записать каждый обмен с модулем: .pcap или .pcapng - файл захвата "
                     "(Modbus/TCP, открывается в Wireshark), иначе CSV."},
    {"-v", "каждый обмен одной строкой в stderr (столбцы как в CSV трассировки)."},
    {"-q, --quiet", "только итог и ошибки: без строк записанных регистров, различий и "
                    "сведений о модуле."},
    {"-h, --help", "эта справка."},
    {"--version", "версия программы."},
};

const char* exitHelp = "Коды завершения:\n"
                       "  0  выполнено, различий нет\n"
                       "  1  есть различия (diff)\n"
                       "  2  неверные аргументы или файл (и файл с предупреждениями, и файл "
                       "другого состава плат)\n"
                       "  3  ошибка подключения или обмена (и модуль не ответил, и проверка "
                       "чтением не совпала, и прервано)\n";

QString optionLines(const QList<OptionHelp>& options)
{
    QString out;
    for (const OptionHelp& o : options)
        out += QStringLiteral("  %1\n      %2\n")
                   .arg(QString::fromUtf8(o.names), QString::fromUtf8(o.text));
    return out;
}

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

const OptionHelp addressHelp = {"--address A[-B][,C...]",
                                "адрес, по которому отвечает модуль, 1..247 (по умолчанию 1); "
                                "список и диапазоны обходятся по очереди. Адрес только выбирает "
                                "модуль: его собственные настройки связи не меняются."};
const OptionHelp connectionHelp = {
    "--write-connection-settings",
    "записать и настройки связи из файла: адрес MODBUS, настройку порта RS-485, IP-адрес, маску "
    "сети и адрес шлюза (только с одним адресом). Без него модуль сохраняет свои, и diff их не "
    "сравнивает."};
const OptionHelp warningsHelp = {
    "--accept-file-warnings",
    "принять файл, загруженный с предупреждениями (значения, которые программа не может "
    "записать так, как они указаны в файле), и использовать его в том виде, в каком он "
    "загружен. Без него такой файл не записывается и не сравнивается (код 2)."};
const OptionHelp journalHelp = {
    "--journal FILE",
    "журнал наладки: файл вместо LURS_JOURNAL или журнала в папке данных пользователя."};
const OptionHelp reportHelp = {"--report FILE",
                               "отчет по модулям: .json - JSON, иначе CSV (адрес, результат, "
                               "записано регистров, различий, ошибка)."};

} // namespace

CliOptions::Result CliOptions::error(const QString& text)
{
    m_errorText = text;
    return Error;
}

bool CliOptions::parseTcp(const QString& text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    host = colon < 0 ? text : text.left(colon);
    if (host.isEmpty())
        return false;
    if (colon >= 0 && (!toNumber(text.mid(colon + 1), &port) || port < 1 || port > 65535))
        return false;
    return true;
}

bool CliOptions::parseAddresses(const QString& text)
{
    addresses.clear();
    for (const QString& part : text.split(QLatin1Char(','))) {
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
        if (first < 1 || last > 247 || first > last)
            return false;
        for (int a = first; a <= last; ++a) {
            if (!addresses.contains(a))
                addresses.append(a);
        }
    }
    return !addresses.isEmpty();
}

CliOptions::Result CliOptions::parse(const QStringList& arguments)
{
    static const QStringList withValue = {
        "--tcp", "--rtu",    "--baud", "--parity", "--stop",    "--timeout", "--retries", "--from",
        "--to",  "--output", "-o",     "--report", "--address", "--journal", "--since",
        "--trace"};
    QStringList positional;
    QString timeoutText;
    QString retriesText;
    bool help = false;
    bool version = false;
    for (int i = 1; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            value = name.section(QLatin1Char('='), 1);
            name = name.section(QLatin1Char('='), 0, 0);
            hasValue = true;
        }
        if (!name.startsWith(QLatin1Char('-')) || name == QLatin1String("-")) {
            positional << name;
            continue;
        }
        if (withValue.contains(name) && !hasValue) {
            if (i + 1 >= arguments.size())
                return error(QStringLiteral("%1: нужно значение").arg(name));
            value = arguments.at(++i);
        } else if (!withValue.contains(name) && hasValue) {
            return error(QStringLiteral("%1 не принимает значения").arg(name));
        }

        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            help = true;
        } else if (name == QLatin1String("--version")) {
            version = true;
        } else if (name == QLatin1String("--trace")) {
            if (value.isEmpty())
                return error(QStringLiteral("--trace: не указан файл"));
            trace = value;
        } else if (name == QLatin1String("-v")) {
            verbose = true;
        } else if (name == QLatin1String("--json")) {
            json = true;
        } else if (name == QLatin1String("--html")) {
            html = true;
        } else if (name == QLatin1String("-q") || name == QLatin1String("--quiet")) {
            quiet = true;
        } else if (name == QLatin1String("--changed-only")) {
            changedOnly = true;
        } else if (name == QLatin1String("--accept-file-warnings")) {
            acceptFileWarnings = true;
        } else if (name == QLatin1String("--write-connection-settings")) {
            writeConnectionSettings = true;
        } else if (name == QLatin1String("--tcp")) {
            if (link == Rtu)
                return error(QStringLiteral("--tcp и --rtu исключают друг друга"));
            link = Tcp;
            if (!parseTcp(value))
                return error(
                    QStringLiteral("--tcp: ожидается HOST[:PORT], получено «%1»").arg(value));
        } else if (name == QLatin1String("--rtu")) {
            if (link == Tcp)
                return error(QStringLiteral("--tcp и --rtu исключают друг друга"));
            link = Rtu;
            serialPort = value;
            if (value.isEmpty())
                return error(QStringLiteral("--rtu: не указан порт"));
        } else if (name == QLatin1String("--baud")) {
            if (!baudRates.contains(value))
                return error(QStringLiteral("--baud: одна из скоростей %1")
                                 .arg(baudRates.join(QStringLiteral(", "))));
            baudRate = value.toInt();
        } else if (name == QLatin1String("--parity")) {
            static const QStringList names = {"none", "even", "odd", "space", "mark"};
            static const QSerialPort::Parity values[] = {
                QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
                QSerialPort::SpaceParity, QSerialPort::MarkParity};
            const int index = names.indexOf(value.toLower());
            if (index < 0)
                return error(QStringLiteral("--parity: none, even, odd, mark или space"));
            parity = values[index];
        } else if (name == QLatin1String("--stop")) {
            if (value == QLatin1String("1"))
                stopBits = QSerialPort::OneStop;
            else if (value == QLatin1String("1.5"))
                stopBits = QSerialPort::OneAndHalfStop;
            else if (value == QLatin1String("2"))
                stopBits = QSerialPort::TwoStop;
            else
                return error(QStringLiteral("--stop: 1, 1.5 или 2"));
        } else if (name == QLatin1String("--timeout")) {
            timeoutText = value;
        } else if (name == QLatin1String("--retries")) {
            retriesText = value;
        } else if (name == QLatin1String("--address")) {
            addressGiven = true;
            if (!parseAddresses(value))
                return error(QStringLiteral("--address: адреса 1..247 вида 1-20,25, получено «%1»")
                                 .arg(value));
        } else if (name == QLatin1String("--from") || name == QLatin1String("--to")) {
            int n = 0;
            if (!toNumber(value, &n) || n < 1 || n > 247)
                return error(QStringLiteral("%1: адрес 1..247").arg(name));
            (name == QLatin1String("--from") ? from : to) = n;
        } else if (name == QLatin1String("-o") || name == QLatin1String("--output")) {
            output = value;
        } else if (name == QLatin1String("--report")) {
            report = value;
        } else if (name == QLatin1String("--journal")) {
            if (value.isEmpty())
                return error(QStringLiteral("--journal: не указан файл"));
            journal = value;
        } else if (name == QLatin1String("--since")) {
            const QDate date = value.size() == 10 ? QDate::fromString(value, Qt::ISODate) : QDate();
            since = date.isValid() ? date.startOfDay() : QDateTime::fromString(value, Qt::ISODate);
            if (!since.isValid())
                return error(QStringLiteral("--since: дата ГГГГ-ММ-ДД или ГГГГ-ММ-ДДTчч:мм, "
                                            "получено «%1»")
                                 .arg(value));
        } else {
            return error(QStringLiteral("неизвестный параметр %1").arg(name));
        }
    }

    if (!positional.isEmpty()) {
        static const QStringList names = {"scan", "read", "diff", "write", "journal", "report"};
        const int index = names.indexOf(positional.first());
        if (index < 0)
            return error(QStringLiteral("неизвестная команда «%1»").arg(positional.first()));
        command = Command(index + 1);
        files = positional.mid(1);
    }
    if (help)
        return Help;
    if (version)
        return Version;
    if (command == NoCommand)
        return error(
            QStringLiteral("не указана команда: scan, read, diff, write, journal или report"));

    // The start window's time-outs: a slower line waits longer.
    const int speedIndex = baudRates.indexOf(QString::number(baudRate));
    timeoutMs = link == Tcp ? 500 : (baudRates.size() - speedIndex) * 100;
    retries = link == Tcp ? 3 : 1;
    if (!timeoutText.isEmpty() && (!toNumber(timeoutText, &timeoutMs) || timeoutMs < 1))
        return error(QStringLiteral("--timeout: время в мс больше нуля"));
    if (!retriesText.isEmpty() && (!toNumber(retriesText, &retries) || retries > 10))
        return error(QStringLiteral("--retries: от 0 до 10"));
    if (!addressGiven)
        addresses = {1};

    const bool needsLink = !(command == Diff && files.size() == 2) && command != JournalCommand &&
                           command != ReportCommand;
    if (needsLink && link == NoLink)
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
    case ReportCommand:
        if (output.isEmpty())
            return error(QStringLiteral("report: укажите -o FILE"));
        if (files.size() > 1)
            return error(QStringLiteral("report: не больше одного файла конфигурации"));
        if (link == NoLink && files.isEmpty())
            return error(QStringLiteral("report: укажите подключение (--tcp HOST[:PORT] или --rtu "
                                        "PORT) или файл конфигурации"));
        if (addresses.size() > 1)
            return error(QStringLiteral("report: только один адрес"));
        if (json)
            return error(QStringLiteral("report: --json не применяется, формат задает --html"));
        break;
    case JournalCommand:
        if (!files.isEmpty())
            return error(QStringLiteral("journal: лишние аргументы"));
        if (link != NoLink)
            return error(QStringLiteral("journal: подключение не нужно"));
        break;
    default:
        break;
    }
    if (since.isValid() && command != JournalCommand)
        return error(QStringLiteral("--since относится только к journal"));
    if (html && command != ReportCommand)
        return error(QStringLiteral("--html относится только к report"));
    if (changedOnly && command != Write)
        return error(QStringLiteral("--changed-only относится только к write"));
    const bool fileCommand = command == Write || command == Diff;
    if (acceptFileWarnings && !fileCommand && command != ReportCommand)
        return error(
            QStringLiteral("--accept-file-warnings относится только к write, diff и report"));
    if (writeConnectionSettings && !fileCommand)
        return error(QStringLiteral("--write-connection-settings относится только к write и diff"));
    // One address for every module on the line would leave them all answering at it.
    if (writeConnectionSettings && addresses.size() > 1)
        return error(QStringLiteral("--write-connection-settings: только с одним адресом"));
    return Run;
}

QString CliOptions::helpText() const
{
    QString out;
    const QString exits = QString::fromUtf8(exitHelp);
    switch (command) {
    case Scan:
        out = QStringLiteral("Использование: lurs-cli scan (--tcp HOST[:PORT] | --rtu PORT) "
                             "[--from A --to B]\n\n"
                             "Опрашивает адреса от A до B (по умолчанию 1..247) и выводит строку "
                             "на каждый найденный модуль: адрес, тип, версию ПО и платы по "
                             "слотам; затем адреса, которые не ответили, и почему; и время "
                             "поиска.\n\n");
        out += optionLines({{"--from A", "первый адрес (по умолчанию 1)."},
                            {"--to B", "последний адрес (по умолчанию 247)."}});
        break;
    case Read:
        out = QStringLiteral("Использование: lurs-cli read -o FILE [--address A] ...\n\n"
                             "Считывает всю конфигурацию модуля в файл конфигурации (.lrcf), "
                             "который открывает окно конфигуратора. С несколькими адресами -o "
                             "указывает папку: в ней появятся файлы module-<адрес>.lrcf.\n\n");
        out += optionLines({{"-o, --output FILE|DIR", "куда записать конфигурацию."},
                            addressHelp,
                            reportHelp,
                            journalHelp});
        break;
    case Diff:
        out = QStringLiteral("Использование: lurs-cli diff FILE [--address A] ...\n"
                             "               lurs-cli diff FILE FILE2\n\n"
                             "Сравнивает файл с модулем (или два файла) и выводит по строке на "
                             "каждый отличающийся параметр: слот, канал, параметр, значение в "
                             "первом, значение во втором. Сравнивается то, что записал бы "
                             "write: настройки связи модуля - только с "
                             "--write-connection-settings. Код 0, если различий нет, 1, если "
                             "есть, 2, если составы плат не совпадают.\n\n");
        out += optionLines({addressHelp, connectionHelp, warningsHelp, reportHelp});
        break;
    case Write:
        out = QStringLiteral("Использование: lurs-cli write FILE [--changed-only] [--address A] "
                             "...\n\n"
                             "Записывает конфигурацию из файла в модуль, каждый регистр с ключом "
                             "разрешения записи, как окно конфигуратора; файл другого состава "
                             "плат не записывается. Настройки связи модуля остаются его "
                             "собственными, пока не указан --write-connection-settings; их "
                             "изменение выводится отдельной строкой (было, стало). Затем "
                             "считывает модуль, вместе с блоком параметров модуля, и сверяет "
                             "каждый записанный регистр. Ctrl-C останавливает запись между "
                             "запросами и сообщает, что уже записано.\n\n");
        out += optionLines({{"--changed-only", "только регистры, отличающиеся от модуля."},
                            addressHelp,
                            connectionHelp,
                            warningsHelp,
                            reportHelp,
                            journalHelp});
        break;
    case JournalCommand:
        out = QStringLiteral("Использование: lurs-cli journal [--address A] [--since ДАТА] "
                             "[--json]\n\n"
                             "Выводит журнал наладки, новые записи первыми: каждую запись, "
                             "чтение и сброс модуля этой программой и окном конфигуратора "
                             "(время, программа, подключение, адрес, модуль, файл, результат, "
                             "записанные регистры: было, стало). Поврежденные строки журнала "
                             "пропускаются с их номерами.\n\n");
        out += optionLines({{"--address A[-B][,C...]", "только записи этих адресов."},
                            {"--since ДАТА", "только записи с этой даты (ГГГГ-ММ-ДД) или "
                                             "времени (ГГГГ-ММ-ДДTчч:мм), местное время."},
                            journalHelp});
        break;
    case ReportCommand:
        out = QStringLiteral(
            "Использование: lurs-cli report -o FILE [--html] [--address A] (--tcp HOST[:PORT] | "
            "--rtu PORT) [CONFIG]\n"
            "               lurs-cli report -o FILE [--html] CONFIG\n\n"
            "Отчет о наладке: считывает модуль целиком (или берет файл конфигурации) и "
            "записывает отчет: дата и время, версия программы, подключение и адрес, тип "
            "модуля, версия ПО, платы по слотам и каждый параметр со значением, как в дереве. "
            "С файлом CONFIG и подключением - столбец значений файла с отмеченными различиями. "
            "Отчет модуля, который перестал отвечать, не записывается (код 3).\n\n");
        out += optionLines({{"-o, --output FILE", "куда записать отчет (PDF, A4)."},
                            {"--html", "записать отчет в HTML вместо PDF."},
                            addressHelp,
                            warningsHelp});
        break;
    default:
        out = QStringLiteral("Использование: lurs-cli КОМАНДА [параметры]\n\n"
                             "Конфигурирование модулей ЛУРС из командной строки.\n\n"
                             "Команды:\n"
                             "  scan    найти модули на линии\n"
                             "  read    считать конфигурацию в файл\n"
                             "  diff    сравнить файл с модулем или с другим файлом\n"
                             "  write   записать файл в модуль и проверить чтением\n"
                             "  journal вывести журнал наладки\n"
                             "  report  отчет о наладке модуля (PDF или HTML)\n\n"
                             "lurs-cli КОМАНДА --help: справка по команде.\n\n");
        break;
    }
    out += QStringLiteral("\nПодключение и общие параметры:\n") +
           optionLines(QList<OptionHelp>(std::begin(linkHelp), std::end(linkHelp)));
    out += QLatin1Char('\n') + exits;
    return out;
}
