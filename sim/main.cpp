// lurs-sim: a simulated module (or several) reachable over Modbus TCP on loopback or Modbus RTU.

#include "exchange/tracecsv.h"
#include "model/enums.h"
#include "model/optionlists.h"
#include "model/programversion.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Self-pipe for signals: the handler writes one byte into end 1 and a QSocketNotifier on end 0
// turns it into an event-loop call; both ends stay -1 until socketpair succeeds, just before the
// handlers are installed.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte; quitting is left to the notifier set up in
// main.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// One shared stdout stream, so every banner line goes through the same buffer, which main flushes
// once before entering the event loop.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Prints the message to stderr with the program prefix and returns 2, which main passes straight
// back as its exit code.
int fail(const QString& message)
{
    QTextStream(stderr) << "lurs-sim: " << message << '\n';
    return 2;
}

// "AI,AIO,-,DI": board display names or codes, "-" or "0" for an empty slot.
bool parseBoards(const QString& text, QVector<int>* boards, QString* error)
{
    // Each comma-separated name fills the next slot in order, so "AI,-,DI" puts AI in the first
    // slot, leaves the second empty and puts DI in the third.
    const QStringList names = text.split(QLatin1Char(','));
    // Fewer names than SlotCount are accepted; SimModule pads the missing slots with 0.
    if (names.size() > ModuleTables::SlotCount) {
        *error = QStringLiteral("at most %1 boards: %2").arg(ModuleTables::SlotCount).arg(text);
        return false;
    }
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        int code = -1;
        // "-" and "0" mean an empty slot and skip the search below, because code is no longer
        // negative.
        if (name == QLatin1String("-") || name == QLatin1String("0"))
            code = 0;
        // Tries every board code from SubmoduleDO4 to SubmoduleTMP4, matching either the display
        // name without regard to case or the code written as a number, and stops at the first
        // match.
        for (int c = SubmoduleDO4; c <= SubmoduleTMP4 && code < 0; ++c) {
            if (name.compare(typeSubmoduleName(c), Qt::CaseInsensitive) == 0 ||
                name == QString::number(c))
                code = c;
        }
        // A name that matches nothing aborts the whole list with boards partly filled; the caller
        // then returns through fail.
        if (code < 0) {
            *error = QStringLiteral("unknown board \"%1\"").arg(name);
            return false;
        }
        boards->append(code);
    }
    return true;
}

// Builds the banner text, one "letter=name" entry per slot joined by spaces, with the letter from
// slotLetter and "-" for code 0.
QString boardsText(const QVector<int>& boards)
{
    QStringList parts;
    for (int s = 0; s < boards.size(); ++s)
        parts << slotLetter(s) + QLatin1Char('=') +
                     (boards.at(s) ? typeSubmoduleName(boards.at(s)) : QStringLiteral("-"));
    return parts.join(QLatin1Char(' '));
}

// The module's port word for the line it is served on, when its codes can express it.
int portWord(int baud, QSerialPort::Parity parity, QSerialPort::StopBits stopBits)
{
    // Index of the rate in the baudRates list; a rate that is not listed gives -1 and so no port
    // word.
    const int speed = baudRates.indexOf(QString::number(baud));
    int code = -1;
    // Codes 0 and 1 are no parity with one or two stop bits, 2 and 3 are even or odd parity with
    // one stop bit; parity with two stop bits has no code.
    if (parity == QSerialPort::NoParity)
        code = stopBits == QSerialPort::TwoStop ? 1 : 0;
    else if (stopBits == QSerialPort::OneStop)
        code = parity == QSerialPort::EvenParity ? 2 : 3;
    if (speed < 0 || code < 0)
        return -1;
    // The line code goes in multiples of 64, above the rate index plus 3; for example, even
    // parity, one stop bit and a rate at index 4 give 2 * 64 + 4 + 3 = 135.
    return code * 64 + speed + 3;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lurs-sim"));
    QCoreApplication::setApplicationVersion(programVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated LURS module for trying the configurator without hardware.\n"
        "It speaks real Modbus: TCP on a loopback address, RTU on a serial device or on a\n"
        "pseudo-terminal pair it makes itself. Several modules may share one RTU line.\n"
        "Board names: DO4 SIM R AI AIO DI TMP DO6 ENI2 DI6 TMP4; - or 0 for an empty slot.\n"
        "Examples:\n"
        "  lurs-sim --tcp 127.0.0.1:1502 --boards AI,AIO,DI,DO6,TMP4,DI6 --firmware 22\n"
        "  lurs-sim --pty --module 1:AI,DI --module 5:DO4,TMP\n"
        "  lurs-sim --pty --baud 9600 --parity even --line-timing --boards AI,DI"));
    // process() below handles both options and exits the program on them.
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("Serve Modbus TCP on HOST:PORT (a loopback "
                                                "address only; port 0 picks a free one)."),
                                 QStringLiteral("HOST:PORT"));
    const QCommandLineOption rtu(QStringLiteral("rtu"),
                                 QStringLiteral("Serve Modbus RTU on this serial device."),
                                 QStringLiteral("DEVICE"));
    const QCommandLineOption pty(QStringLiteral("pty"),
                                 QStringLiteral("Serve Modbus RTU on a new pseudo-terminal pair "
                                                "(needs socat) and print the end to open."));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("RTU baud rate (default 115200)."),
                                  QStringLiteral("RATE"), QStringLiteral("115200"));
    const QCommandLineOption parity(QStringLiteral("parity"),
                                    QStringLiteral("RTU parity: none, even or odd (default none)."),
                                    QStringLiteral("PARITY"), QStringLiteral("none"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"),
                                      QStringLiteral("RTU stop bits: 1 or 2 (default 1)."),
                                      QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption moduleOption(
        QStringLiteral("module"),
        QStringLiteral("Add a module at server address ADDR (1..247) with up to six boards in "
                       "slots A..F, e.g. 5:DO4,-,TMP. Repeatable."),
        QStringLiteral("ADDR:BOARDS"));
    const QCommandLineOption boardsOption(
        QStringLiteral("boards"),
        QStringLiteral("Add a module at server address 1 with these boards."),
        QStringLiteral("BOARDS"));
    const QCommandLineOption firmware(QStringLiteral("firmware"),
                                      QStringLiteral("Firmware version x10 of every module: 21 or "
                                                     "22 (default 22)."),
                                      QStringLiteral("21|22"), QStringLiteral("22"));
    const QCommandLineOption jumper(QStringLiteral("jumper"),
                                    QStringLiteral("Report jumper XS4 as fitted (word 24)."));
    const QCommandLineOption lineTiming(
        QStringLiteral("line-timing"),
        QStringLiteral("RTU: hold each reply back as long as the exchange would take on a real "
                       "line at the chosen baud rate, parity and stop bits (request, t3.5, "
                       "reply)."));
    const QCommandLineOption silentAfter(
        QStringLiteral("silent-after"),
        QStringLiteral("Fault: the module at ADDR answers N requests, then no more. Repeatable."),
        QStringLiteral("ADDR:N"));
    const QCommandLineOption truncatedReply(
        QStringLiteral("truncated-reply"),
        QStringLiteral("Fault: requests starting at this register get a reply that stops "
                       "partway (TCP: after its header, connection kept open; RTU: after a few "
                       "bytes)."),
        QStringLiteral("REGISTER"));
    const QCommandLineOption silent(
        QStringLiteral("silent"),
        QStringLiteral("Fault: the module at ADDR never answers. Repeatable."),
        QStringLiteral("ADDR"));
    const QCommandLineOption exception(
        QStringLiteral("exception"),
        QStringLiteral("Fault: any request covering REGISTER gets Modbus exception CODE (1..255). "
                       "Repeatable."),
        QStringLiteral("REGISTER:CODE"));
    const QCommandLineOption replyDelay(QStringLiteral("reply-delay"),
                                        QStringLiteral("Fault: every reply comes MS late."),
                                        QStringLiteral("MS"));
    const QCommandLineOption lateReply(
        QStringLiteral("late-reply"),
        QStringLiteral("Fault: replies to requests starting at REGISTER come MS late."),
        QStringLiteral("REGISTER:MS"));
    const QCommandLineOption shortReply(
        QStringLiteral("short-reply"),
        QStringLiteral("Fault: reads starting at REGISTER return only WORDS words; single writes "
                       "there get an echo two bytes short."),
        QStringLiteral("REGISTER:WORDS"));
    const QCommandLineOption badCrc(
        QStringLiteral("bad-crc"),
        QStringLiteral("Fault (RTU): replies to requests starting at REGISTER carry a wrong CRC."),
        QStringLiteral("REGISTER"));
    const QCommandLineOption wrongAddress(
        QStringLiteral("wrong-address"),
        QStringLiteral("Fault: replies to requests starting at REGISTER come from the next server "
                       "address."),
        QStringLiteral("REGISTER"));
    const QCommandLineOption forgetWrite(
        QStringLiteral("forget-write"),
        QStringLiteral("Fault: writes starting at REGISTER are acknowledged, but the module keeps "
                       "the value it had."),
        QStringLiteral("REGISTER"));
    const QCommandLineOption dropAfter(
        QStringLiteral("drop-after"),
        QStringLiteral("Fault (TCP): a connection is closed once it has had N replies."),
        QStringLiteral("N"));
    const QCommandLineOption rebootAfter(
        QStringLiteral("reboot-after"),
        QStringLiteral("Fault: the module at ADDR answers N requests, then restarts instead of "
                       "taking the next one (values not saved to EEPROM, write key and EEPROM "
                       "flag lost) and hears nothing for MS (default 1000). Repeatable."),
        QStringLiteral("ADDR:N[:MS]"));
    const QCommandLineOption powerCycleAfter(
        QStringLiteral("power-cycle-after"),
        QStringLiteral("Fault: as --reboot-after, but the module takes the next request and loses "
                       "its power before the reply goes out. Repeatable."),
        QStringLiteral("ADDR:N[:MS]"));
    parser.addOptions(
        {tcp,          rtu,        pty,       baud,       parity,      stopBits,       moduleOption,
         boardsOption, firmware,   jumper,    lineTiming, silentAfter, truncatedReply, silent,
         exception,    replyDelay, lateReply, shortReply, badCrc,      wrongAddress,   dropAfter,
         rebootAfter,  forgetWrite});
    parser.addOption(powerCycleAfter);
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write every request received and what was answered to FILE, in the "
                       "configurator's trace CSV (lurs-cli --trace): one line each, flushed."),
        QStringLiteral("FILE"));
    parser.addOption(trace);
    // --version once took the firmware: a script that still passes it a number would get the
    // program's version and no module.
    const QStringList arguments = QCoreApplication::arguments();
    // Only a --version followed by a word not starting with '-' is refused, so "--version 22"
    // exits with 2 and a hint, while "--version" alone or before another option still prints the
    // program version; index 0 is the program name and is skipped.
    const int versionAt = arguments.indexOf(QStringLiteral("--version"));
    if (versionAt > 0 && versionAt + 1 < arguments.size() &&
        !arguments.at(versionAt + 1).startsWith(QLatin1Char('-')))
        return fail(QStringLiteral("the firmware version is --firmware %1; --version prints the "
                                   "program's version")
                        .arg(arguments.at(versionAt + 1)));
    // process() exits the program itself on an unknown option, a missing value, --help or
    // --version.
    parser.process(app);

    // At least one transport is needed; --tcp may be combined with one serial transport, but --rtu
    // and --pty are alternatives.
    if (!parser.isSet(tcp) && !parser.isSet(rtu) && !parser.isSet(pty))
        return fail(QStringLiteral("choose --tcp, --rtu or --pty (see --help)"));
    if (parser.isSet(rtu) && parser.isSet(pty))
        return fail(QStringLiteral("--rtu and --pty exclude each other"));
    if (parser.isSet(lineTiming) && !parser.isSet(rtu) && !parser.isSet(pty))
        return fail(QStringLiteral("--line-timing applies to RTU only (--rtu or --pty)"));

    // A value that is not a number reads as 0 and so fails the check below.
    const int versionValue = parser.value(firmware).toInt();
    if (versionValue != 21 && versionValue != 22)
        return fail(QStringLiteral("--firmware must be 21 or 22"));

    // Each entry pairs a server address with its board codes; --boards adds address 1 first, then
    // each --module follows in command-line order.
    QVector<QPair<int, QVector<int>>> modules;
    QString error;
    if (parser.isSet(boardsOption)) {
        QVector<int> boards;
        if (!parseBoards(parser.value(boardsOption), &boards, &error))
            return fail(error);
        modules.append({1, boards});
    }
    for (const QString& option : parser.values(moduleOption)) {
        // Without a colon, left(-1) returns the whole text, so "5" alone may parse as a number;
        // the colon < 0 test below still rejects it.
        const int colon = option.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int address = option.left(colon).toInt(&ok);
        QVector<int> boards;
        if (colon < 0 || !ok)
            return fail(QStringLiteral("--module wants ADDR:BOARDS, got \"%1\"").arg(option));
        if (!parseBoards(option.mid(colon + 1), &boards, &error))
            return fail(error);
        modules.append({address, boards});
    }
    if (modules.isEmpty())
        return fail(QStringLiteral("no module: give --boards or --module"));

    bool ok = false;
    // Any positive integer rate is accepted for the line itself; only rates found in baudRates
    // also get a port word below.
    const int baudValue = parser.value(baud).toInt(&ok);
    if (!ok || baudValue <= 0)
        return fail(QStringLiteral("bad --baud \"%1\"").arg(parser.value(baud)));
    // Parity is matched case-insensitively; the letter only feeds the "8N1"-style banner.
    const QString parityText = parser.value(parity).toLower();
    QSerialPort::Parity parityValue = QSerialPort::NoParity;
    QChar parityLetter = QLatin1Char('N');
    if (parityText == QLatin1String("even")) {
        parityValue = QSerialPort::EvenParity;
        parityLetter = QLatin1Char('E');
    } else if (parityText == QLatin1String("odd")) {
        parityValue = QSerialPort::OddParity;
        parityLetter = QLatin1Char('O');
    } else if (parityText != QLatin1String("none")) {
        return fail(QStringLiteral("--parity must be none, even or odd"));
    }
    // Stop bits stay as text too, so the banner prints exactly "1" or "2".
    const QString stopText = parser.value(stopBits);
    if (stopText != QLatin1String("1") && stopText != QLatin1String("2"))
        return fail(QStringLiteral("--stop-bits must be 1 or 2"));
    const QSerialPort::StopBits stopValue =
        stopText == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop;

    // Faults are set on the server before any module exists; repeatable options call their setter
    // once per occurrence.
    SimServer server;
    server.setLineTiming(parser.isSet(lineTiming));
    for (const QString& option : parser.values(silentAfter)) {
        const QStringList parts = option.split(QLatin1Char(':'));
        bool addressOk = false;
        bool countOk = false;
        const int address = parts.value(0).toInt(&addressOk);
        const int count = parts.value(1).toInt(&countOk);
        // Needs exactly two numeric parts: "5:", "5:3:1" and a negative count are all rejected.
        if (parts.size() != 2 || !addressOk || !countOk || count < 0)
            return fail(QStringLiteral("--silent-after wants ADDR:N, got \"%1\"").arg(option));
        server.setSilentAfter(address, count);
    }
    // parser.value returns the last occurrence, so options not marked repeatable keep only their
    // last value.
    if (parser.isSet(truncatedReply)) {
        bool registerOk = false;
        const int address = parser.value(truncatedReply).toInt(&registerOk);
        if (!registerOk || address < 0 || address > 65535)
            return fail(
                QStringLiteral("bad --truncated-reply \"%1\"").arg(parser.value(truncatedReply)));
        server.setTruncatedReply(address);
    }
    // "A:B[:C]" of non-negative numbers; false on anything else.
    const auto numbers = [](const QString& text, int least, int most, QVector<int>* out) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() < least || parts.size() > most)
            return false;
        for (const QString& part : parts) {
            bool numberOk = false;
            const int n = part.toInt(&numberOk);
            if (!numberOk || n < 0)
                return false;
            out->append(n);
        }
        return true;
    };
    QVector<int> n;
    for (const QString& option : parser.values(silent)) {
        n.clear();
        if (!numbers(option, 1, 1, &n))
            return fail(QStringLiteral("--silent wants ADDR, got \"%1\"").arg(option));
        server.setSilent(n.at(0), true);
    }
    for (const QString& option : parser.values(exception)) {
        n.clear();
        // The code is held to 1..255, the range of the single byte a Modbus exception carries.
        if (!numbers(option, 2, 2, &n) || n.at(1) < 1 || n.at(1) > 255)
            return fail(QStringLiteral("--exception wants REGISTER:CODE, got \"%1\"").arg(option));
        server.setException(n.at(0), n.at(1));
    }
    if (parser.isSet(replyDelay)) {
        n.clear();
        if (!numbers(parser.value(replyDelay), 1, 1, &n))
            return fail(QStringLiteral("bad --reply-delay \"%1\"").arg(parser.value(replyDelay)));
        server.setReplyDelay(n.at(0));
    }
    if (parser.isSet(lateReply)) {
        n.clear();
        if (!numbers(parser.value(lateReply), 2, 2, &n))
            return fail(QStringLiteral("--late-reply wants REGISTER:MS, got \"%1\"")
                            .arg(parser.value(lateReply)));
        server.setLateReply(n.at(0), n.at(1));
    }
    if (parser.isSet(shortReply)) {
        n.clear();
        if (!numbers(parser.value(shortReply), 2, 2, &n))
            return fail(QStringLiteral("--short-reply wants REGISTER:WORDS, got \"%1\"")
                            .arg(parser.value(shortReply)));
        server.setShortReply(n.at(0), n.at(1));
    }
    // The three single-register faults share one parser; the pointer compared below picks the
    // setter, and names().first() names the option in the error.
    for (const auto* option : {&badCrc, &wrongAddress, &forgetWrite}) {
        if (!parser.isSet(*option))
            continue;
        n.clear();
        if (!numbers(parser.value(*option), 1, 1, &n))
            return fail(QStringLiteral("bad --%1 \"%2\"")
                            .arg(option->names().first(), parser.value(*option)));
        if (option == &badCrc)
            server.setBadCrc(n.at(0));
        else if (option == &wrongAddress)
            server.setWrongAddress(n.at(0));
        else
            server.setForgetWrite(n.at(0));
    }
    if (parser.isSet(dropAfter)) {
        n.clear();
        // A drop after zero replies is refused; N must be at least 1.
        if (!numbers(parser.value(dropAfter), 1, 1, &n) || n.at(0) < 1)
            return fail(QStringLiteral("bad --drop-after \"%1\"").arg(parser.value(dropAfter)));
        server.setDropAfter(n.at(0));
    }
    // Both restart faults take ADDR:N with an optional third part; with only two parts, n.value(2,
    // 1000) supplies the 1000 ms default.
    for (const auto* restart : {&rebootAfter, &powerCycleAfter}) {
        for (const QString& option : parser.values(*restart)) {
            n.clear();
            if (!numbers(option, 2, 3, &n))
                return fail(QStringLiteral("--%1 wants ADDR:N[:MS], got \"%2\"")
                                .arg(restart->names().first(), option));
            if (restart == &rebootAfter)
                server.setRebootAfter(n.at(0), n.at(1), n.value(2, 1000));
            else
                server.setPowerCycleAfter(n.at(0), n.at(1), n.value(2, 1000));
        }
    }
    const bool serial = parser.isSet(rtu) || parser.isSet(pty);
    for (const auto& m : qAsConst(modules)) {
        // addModule returns null on failure and leaves the reason in errorString.
        SimModule* module = server.addModule(m.first, m.second, versionValue);
        if (!module)
            return fail(server.errorString());
        // The jumper flag is applied to every module alike.
        module->setJumper(parser.isSet(jumper));
        // Only serial modules get a port word, and only when portWord found a code; otherwise the
        // module keeps its constructor's default word.
        const int word = portWord(baudValue, parityValue, stopValue);
        if (serial && word >= 0)
            module->setPortWord(quint16(word));
    }

    if (parser.isSet(tcp)) {
        const QString value = parser.value(tcp);
        // lastIndexOf keeps an IPv6 host's own colons: "::1:1502" splits into host "::1" and port
        // 1502.
        const int colon = value.lastIndexOf(QLatin1Char(':'));
        const QString hostText = value.left(colon);
        const int port = value.mid(colon + 1).toInt(&ok);
        if (colon < 0 || !ok || port < 0 || port > 65535)
            return fail(QStringLiteral("--tcp wants HOST:PORT, got \"%1\"").arg(value));
        QHostAddress host;
        // "localhost" is taken as the IPv4 loopback address without any name lookup.
        if (hostText.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            host = QHostAddress(QHostAddress::LocalHost);
        else if (!host.setAddress(hostText))
            return fail(
                QStringLiteral("--tcp host must be a loopback address, got \"%1\"").arg(hostText));
        if (!host.isLoopback())
            return fail(QStringLiteral("refusing %1: the simulator listens on loopback "
                                       "addresses only")
                            .arg(hostText));
        if (!server.listenTcp(host, quint16(port)))
            return fail(server.errorString());
        // The printed address and port come from the server after listening, so port 0 shows the
        // port actually chosen.
        out() << "TCP " << server.tcpAddress().toString() << ':' << server.tcpPort() << '\n';
    }

    // Declared in main's scope so that it outlives the connection that writes to it during
    // app.exec().
    TraceCsv::Writer traceFile;
    if (parser.isSet(trace)) {
        if (!traceFile.open(parser.value(trace)))
            return fail(
                QStringLiteral("--trace %1: %2").arg(parser.value(trace), traceFile.errorString()));
        // Each exchanged record is written as it happens; after the first failed write, the lambda
        // reports the error once and ignores every later record.
        QObject::connect(&server, &SimServer::exchanged, &app,
                         [&traceFile, failed = false](const ExchangeRecord& record) mutable {
                             if (failed || traceFile.write(record))
                                 return;
                             failed = true;
                             QTextStream(stderr)
                                 << "lurs-sim: --trace: " << traceFile.errorString() << '\n';
                         });
    }

    // Owns socat for the rest of main; its destructor stops socat when main returns.
    std::unique_ptr<PtyPair> pair;
    if (serial) {
        // Empty under --pty; replaced just below by the pseudo-terminal's server device.
        QString device = parser.value(rtu);
        if (parser.isSet(pty)) {
            pair = std::make_unique<PtyPair>();
            if (!pair->start())
                return fail(pair->errorString());
            device = pair->serverDevice();
        }
        if (!server.openRtu(device, baudValue, parityValue, stopValue))
            return fail(server.errorString());
        // Banner line such as "RTU <device> 9600 8E1 with line timing", built from the parsed
        // values.
        out() << "RTU " << device << ' ' << baudValue << " 8" << parityLetter << stopText
              << (server.lineTiming() ? " with line timing" : "") << '\n';
        // The client end is printed for the user to open in the configurator; the server end is
        // the one the simulator opened itself.
        if (pair)
            out() << "Configurator port: " << pair->clientDevice() << '\n';
    }

    // The version is stored times ten and shown with one decimal, so 22 prints as 2.2.
    for (SimModule* module : server.modules())
        out() << "Module " << module->serverAddress() << " version "
              << QString::number(module->version() / 10.0, 'f', 1) << ": "
              << boardsText(module->boards()) << '\n';
    // Flushed before the loop, so a script reading stdout sees the banner while the simulator
    // runs.
    out().flush();

    // Quit through the event loop on SIGINT/SIGTERM so that socat and the ports are released.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    // Watches the read end; the handler's byte makes it fire inside the event loop.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        // Reads the byte out so the notifier does not keep firing, then quits the loop.
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // exec returns after quit; the server is closed before the locals, including the
    // pseudo-terminal pair, are destroyed.
    const int code = app.exec();
    server.close();
    return code;
}
