/*
 * Parses the configurator's command line into the start-window presets. Qt's own options are
 * stripped first, then QCommandLineParser reads the rest; parse() checks option combinations
 * before parseTcp or parseRange validate the values. Every failure goes through fail(), which
 * stores the one-line reason and resets the link to NoLink, so a caller that ignores Error still
 * sees no link. Numbers are checked digit by digit with a length limit, so only plain decimal text
 * passes.
 */
#include "app/launchoptions.h"

#include "model/optionlists.h"

namespace {

// Server address bounds for --range, also quoted in its help text.
const int firstServerAddress = 1;
const int lastServerAddress = 247;

// Digits only: toInt() would also take "+5" or " 5".
bool toNumber(const QString& text, int maxDigits, int* value)
{
    // maxDigits bounds the value: 3 digits reach at most 999 and 5 at most 99999, so toInt()
    // cannot overflow. Callers check the actual range themselves.
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *value = text.toInt();
    return true;
}

// The dotted form the IP field of the start window accepts.
bool isIpv4(const QString& text)
{
    // "1.2.3" splits into 3 parts and "1.2.3.4." into 5, so both are refused. An empty octet fails
    // in toNumber.
    const QStringList octets = text.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString& octet : octets) {
        int value = 0;
        // At most three digits, with a 255 cap: "010" passes as 10, while "256" and "0001" fail.
        if (!toNumber(octet, 3, &value) || value > 255)
            return false;
    }
    return true;
}

// Options QApplication takes for itself; they reach it untouched and are no concern of ours.
QStringList withoutQtOptions(const QStringList& arguments)
{
    static const QStringList withValue = {
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-style", "-stylesheet",
        "-session", "-display", "-geometry", "-title", "-qwindowgeometry", "-qwindowtitle",
        "-qwindowicon", "-qmljsdebugger", "-font", "-fn", "-name"};
    static const QStringList flags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync",
                                      "-testability"};
    QStringList out;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        const QString name = a.section(QLatin1Char('='), 0, 0);
        // i > 0 leaves the program name alone. A value option written as "-style=fusion" is
        // dropped by itself; written as "-style fusion", the next argument is dropped too.
        if (i > 0 && withValue.contains(name)) {
            if (!a.contains(QLatin1Char('=')))
                ++i; // its value follows
            continue;
        }
        // Flags match whole arguments only, so "-sync=1" is passed on to the parser.
        if (i > 0 && flags.contains(a))
            continue;
        out << a;
    }
    return out;
}

QString speedList()
{
    return baudRates.join(QStringLiteral(", "));
}

} // namespace

LaunchOptions::LaunchOptions()
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")),
      m_version(QStringLiteral("version"), QStringLiteral("Show the program's version.")),
      m_tcp(QStringLiteral("tcp"),
            QStringLiteral("Fill in the Ethernet tab: the module's IPv4 address and TCP port "
                           "(1..65535), e.g. 127.0.0.1:1502."),
            QStringLiteral("HOST:PORT")),
      m_rtu(QStringLiteral("rtu"),
            QStringLiteral("Fill in the serial port tab: the port to open, e.g. /dev/ttyUSB0."),
            QStringLiteral("PORT")),
      m_baud(QStringLiteral("baud"),
             QStringLiteral("With --rtu: the speed, one of %1.").arg(speedList()),
             QStringLiteral("N")),
      m_range(QStringLiteral("range"),
              QStringLiteral("With --rtu: the server addresses to probe, FIRST-LAST within "
                             "%1..%2 (e.g. 1-5), or one address.")
                  .arg(firstServerAddress)
                  .arg(lastServerAddress),
              QStringLiteral("FIRST-LAST")),
      m_journal(QStringLiteral("journal"),
                QStringLiteral("The commissioning journal to append to, instead of LURS_JOURNAL "
                               "or the one in the user's data folder."),
                QStringLiteral("FILE"))
{
    m_parser.setApplicationDescription(
        QStringLiteral("Configurator of ЛУРС input/output modules over Modbus RTU or Modbus TCP.\n"
                       "The options only fill in the fields of the start window: connecting "
                       "is still the\nuser's step (\"Подключиться\")."));
    // Not addHelpOption(): its --help-all offers Qt's own options, which are not taken here.
    m_parser.addOptions({m_help, m_version, m_tcp, m_rtu, m_baud, m_range, m_journal});
}

LaunchOptions::Result LaunchOptions::parse(const QStringList& arguments)
{
    // Parser errors, such as an unknown option, come back with Qt's own error text.
    if (!m_parser.parse(withoutQtOptions(arguments)))
        return error(m_parser.errorText());
    // Help and version win over every later check, so "--help --tcp bad" still prints help.
    if (m_parser.isSet(m_help))
        return Help;
    if (m_parser.isSet(m_version))
        return Version;

    const QStringList extra = m_parser.positionalArguments();
    if (!extra.isEmpty())
        return error(QStringLiteral("unexpected argument \"%1\"").arg(extra.first()));
    // QCommandLineParser accepts repeats and value() returns the last one. Repeats are refused
    // here, so no given value is silently dropped.
    for (const QCommandLineOption* option : {&m_tcp, &m_rtu, &m_baud, &m_range, &m_journal}) {
        if (m_parser.values(*option).size() > 1)
            return error(
                QStringLiteral("--%1 is given more than once").arg(option->names().first()));
    }

    m_journalPath = m_parser.value(m_journal);
    // "--journal=" with an empty value is an error, not "not given".
    if (m_parser.isSet(m_journal) && m_journalPath.isEmpty())
        return error(QStringLiteral("--journal wants a file name"));

    const bool tcp = m_parser.isSet(m_tcp);
    const bool rtu = m_parser.isSet(m_rtu);
    if (tcp && rtu)
        return error(QStringLiteral("--tcp and --rtu exclude each other"));
    // --baud or --range without --rtu is refused. If both are given, the message names --baud.
    if (!rtu && (m_parser.isSet(m_baud) || m_parser.isSet(m_range)))
        return error(
            QStringLiteral("--%1 goes with --rtu")
                .arg(m_parser.isSet(m_baud) ? QStringLiteral("baud") : QStringLiteral("range")));

    if (tcp)
        return parseTcp(m_parser.value(m_tcp)) ? Run : Error;
    if (!rtu)
        return Run;

    m_serialPort = m_parser.value(m_rtu);
    // A name made only of spaces counts as empty, but the stored name keeps its original spacing.
    if (m_serialPort.trimmed().isEmpty())
        return error(QStringLiteral("--rtu wants a serial port name"));
    if (m_parser.isSet(m_baud)) {
        const QString speed = m_parser.value(m_baud);
        // The speed is compared as text against baudRates, so a leading zero makes an otherwise
        // listed speed fail.
        if (!baudRates.contains(speed))
            return error(
                QStringLiteral("--baud must be one of %1; got \"%2\"").arg(speedList(), speed));
        m_baudRate = speed.toInt();
    }
    if (m_parser.isSet(m_range) && !parseRange(m_parser.value(m_range)))
        return Error;
    m_link = Rtu;
    return Run;
}

QString LaunchOptions::helpText() const
{
    return m_parser.helpText();
}

LaunchOptions::Result LaunchOptions::error(const QString& text)
{
    fail(text);
    return Error;
}

bool LaunchOptions::fail(const QString& text)
{
    m_errorText = text;
    m_link = NoLink;
    return false;
}

bool LaunchOptions::parseTcp(const QString& value)
{
    // The last colon splits host from port. An IPv4 host holds no colon, so "a:b:1502" fails in
    // isIpv4. With no colon, left(-1) returns the whole string, and colon < 0 rejects it.
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    const QString host = value.left(colon);
    int port = 0;
    if (colon < 0 || !isIpv4(host) || !toNumber(value.mid(colon + 1), 5, &port) || port < 1 ||
        port > 65535)
        return fail(QStringLiteral("--tcp wants HOST:PORT, an IPv4 address and a port 1..65535; "
                                   "got \"%1\"")
                        .arg(value));
    m_host = host;
    m_port = port;
    m_link = Tcp;
    return true;
}

bool LaunchOptions::parseRange(const QString& value)
{
    // "5" gives first = last = 5 and "1-5" gives 1 and 5. "5-1" fails because FIRST is above LAST,
    // and "-5" fails because its empty first part is no number.
    const int dash = value.indexOf(QLatin1Char('-'));
    int first = 0;
    int last = 0;
    bool ok = toNumber(dash < 0 ? value : value.left(dash), 3, &first);
    last = first;
    if (ok && dash >= 0)
        ok = toNumber(value.mid(dash + 1), 3, &last);
    // first >= 1 and last <= 247, together with first <= last, keep both ends within bounds.
    if (!ok || first < firstServerAddress || last > lastServerAddress || first > last)
        return fail(QStringLiteral("--range wants FIRST-LAST or one address within %1..%2, "
                                   "FIRST not above LAST; got \"%3\"")
                        .arg(firstServerAddress)
                        .arg(lastServerAddress)
                        .arg(value));
    m_firstAddress = first;
    m_lastAddress = last;
    return true;
}
