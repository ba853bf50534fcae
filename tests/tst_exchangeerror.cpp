// Errors in the user's words: the sentences, and that they reach the sequencer, the links and
// lurs-cli as a user meets them.
#include "config/configfile.h"
#include "config/jsonfile.h"
#include "exchange/exchangeerror.h"
#include "exchange/sequencer.h"
#include "model/enums.h"
#include "model/module.h"
#include "support/cliprocess.h"
#include "support/simlink.h"

#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Run = CliProcess::Result;

// Runs lurs-cli with a 30 s limit. The result keeps exit code, standard output and standard error
// apart, which cliFailures and brokenJson join or pick from.
Run cli(const QStringList& arguments)
{
    return CliProcess::run(QStringLiteral(LURS_CLI), arguments, 30000);
}

// Latin words in a text meant to be Russian, leaving out what has no Russian name: block tags,
// board, port, protocol and part names.
QStringList latinWords(const QString& text)
{
    // A word is two or more Latin letters followed by letters or digits, so "rT800" or "ttyUSB0"
    // match as whole words, while single letters such as slot letters do not.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}[A-Za-z0-9]*"));
    // Block tags (e.g. rT800, wT1300), tty port names, the listed protocol terms and board names
    // are allowed; any other Latin word is returned.
    static const QRegularExpression tag(QStringLiteral("^[rw]T\\d+[A-Z]*$"));
    static const QRegularExpression port(QStringLiteral("^tty\\w+$"));
    static const QStringList names = {"Modbus", "CRC", "EEPROM", "IP", "RS", "dialout"};
    QStringList out;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const QString w = it.next().captured();
        bool board = false;
        // Every board code from SubmoduleDO4 to SubmoduleTMP4 counts as allowed; a board name
        // outside that range is returned as a Latin word.
        for (int code = SubmoduleDO4; code <= SubmoduleTMP4; ++code)
            board = board || typeSubmoduleName(code) == w;
        if (!tag.match(w).hasMatch() && !port.match(w).hasMatch() && !names.contains(w) && !board)
            out << w;
    }
    return out;
}

// A loopback port nothing listens on.
int closedPort()
{
    // Listening on port 0 lets the system pick a free loopback port, and closing it right away
    // leaves a port nothing listens on. A return of 0 means the probe could not listen, which
    // callers check.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

bool put(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // Succeeds only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

using Kind = ExchangeError::Kind;

} // namespace

// Lets the transport be a QTest data column.
Q_DECLARE_METATYPE(SimLink::Transport)

class TestExchangeError : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void sentences_data();
    void sentences();
    void exceptionsHaveMeanings();
    void connectFailures_data();
    void connectFailures();
    void sequencerFailures_data();
    void sequencerFailures();
    void cliFailures_data();
    void cliFailures();
    void brokenJson_data();
    void brokenJson();
    void fileErrors();
};

void TestExchangeError::kinds_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("extra"); // exception code, or whether the port may be opened
    QTest::addColumn<int>("kind");

    // Each row maps one Qt error value plus its extra to the kind users see. A serial
    // PermissionError is PortBusy when extra is 1 and PortNoAccess when extra is 0.
    QTest::newRow("reply time-out")
        << "modbus" << int(QModbusDevice::TimeoutError) << 0 << int(ExchangeError::Timeout);
    QTest::newRow("exception 2") << "modbus" << int(QModbusDevice::ProtocolError) << 2
                                 << int(ExchangeError::Exception);
    // A protocol error with extra 0xFF counts as a bad reply, while the same error with extra 2
    // counts as exception 2.
    QTest::newRow("protocol error without code")
        << "modbus" << int(QModbusDevice::ProtocolError) << 0xFF << int(ExchangeError::BadReply);
    QTest::newRow("malformed frame over TCP")
        << "modbus" << int(QModbusDevice::UnknownError) << 0 << int(ExchangeError::BadReply);
    QTest::newRow("aborted by a disconnect") << "modbus" << int(QModbusDevice::ReplyAbortedError)
                                             << 0 << int(ExchangeError::ConnectionLost);
    QTest::newRow("serial write failed")
        << "modbus" << int(QModbusDevice::WriteError) << 0 << int(ExchangeError::LineFailed);
    QTest::newRow("port missing") << "serial" << int(QSerialPort::DeviceNotFoundError) << 1
                                  << int(ExchangeError::PortMissing);
    QTest::newRow("port locked by another program")
        << "serial" << int(QSerialPort::PermissionError) << 1 << int(ExchangeError::PortBusy);
    QTest::newRow("port without permission")
        << "serial" << int(QSerialPort::PermissionError) << 0 << int(ExchangeError::PortNoAccess);
    QTest::newRow("adapter pulled out")
        << "serial" << int(QSerialPort::ResourceError) << 1 << int(ExchangeError::LineFailed);
    QTest::newRow("refused") << "socket" << int(QAbstractSocket::ConnectionRefusedError) << 0
                             << int(ExchangeError::ConnectionRefused);
    QTest::newRow("closed by the module") << "socket" << int(QAbstractSocket::RemoteHostClosedError)
                                          << 0 << int(ExchangeError::ConnectionLost);
    QTest::newRow("no such host") << "socket" << int(QAbstractSocket::HostNotFoundError) << 0
                                  << int(ExchangeError::HostNotFound);
    QTest::newRow("no answer to connect") << "socket" << int(QAbstractSocket::SocketTimeoutError)
                                          << 0 << int(ExchangeError::HostUnreachable);
}

void TestExchangeError::kinds()
{
    QFETCH(QString, source);
    QFETCH(int, value);
    QFETCH(int, extra);
    QFETCH(int, kind);
    int got = -1;
    // The source picks which classifier is called; the serial one takes extra as a bool.
    if (source == QLatin1String("modbus"))
        got = ExchangeError::kindOf(QModbusDevice::Error(value), extra);
    else if (source == QLatin1String("serial"))
        got = ExchangeError::serialPortKind(QSerialPort::SerialPortError(value), extra != 0);
    else
        got = ExchangeError::socketKind(QAbstractSocket::SocketError(value));
    QCOMPARE(got, kind);
}

void TestExchangeError::sentences_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("tries");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("start"); // what the sentence begins with

    // Each row fills a Context and names the start of the expected sentence; the link and the tcp
    // flag choose between the serial-line and network advice.
    QTest::newRow("time-out on a line")
        << int(ExchangeError::Timeout) << 0 << 5 << 500 << 2 << "/dev/ttyUSB0" << false
        << "Модуль по адресу 5 не ответил за 500 мс, попыток: 2. Проверьте адрес модуля, "
           "скорость, чётность и стоповые биты линии";
    QTest::newRow("time-out over TCP")
        << int(ExchangeError::Timeout) << 0 << 1 << 500 << 4 << "10.0.0.5:502" << true
        << "Модуль по адресу 1 не ответил за 500 мс, попыток: 4. Проверьте адрес модуля, что "
           "модуль включён и связь с ним по сети есть.";
    // With address, time-out and tries all 0, the sentence drops them and starts with the generic
    // wording.
    QTest::newRow("time-out, nothing known") << int(ExchangeError::Timeout) << 0 << 0 << 0 << 0
                                             << "" << false << "Модуль не ответил. Проверьте";
    QTest::newRow("exception 2")
        << int(ExchangeError::Exception) << 2 << 3 << 0 << 0 << "" << false
        << "Модуль по адресу 3 отклонил запрос: исключение Modbus 2 (недопустимый адрес "
           "данных): у модуля нет этих регистров.";
    // 0x42 is printed in decimal as 66, followed by the wording for codes the program does not
    // know.
    QTest::newRow("exception unknown to the program")
        << int(ExchangeError::Exception) << 0x42 << 3 << 0 << 0 << "" << false
        << "Модуль по адресу 3 отклонил запрос: исключение Modbus 66 (код, неизвестный "
           "программе). Проверьте тип модуля";
    QTest::newRow("bad reply") << int(ExchangeError::BadReply) << 0 << 7 << 0 << 0 << "" << false
                               << "Модуль по адресу 7 прислал ответ, который не подходит к "
                                  "запросу (неверная длина или содержимое).";
    QTest::newRow("refused") << int(ExchangeError::ConnectionRefused) << 0 << 0 << 0 << 0
                             << "127.0.0.1:1502" << true
                             << "Подключение к 127.0.0.1:1502 отклонено";
    QTest::newRow("lost over TCP")
        << int(ExchangeError::ConnectionLost) << 0 << 1 << 500 << 4 << "127.0.0.1:502" << true
        << "Связь с модулем (127.0.0.1:502) прервана: соединение "
           "закрыто. Проверьте сеть и питание модуля";
    QTest::newRow("port missing") << int(ExchangeError::PortMissing) << 0 << 0 << 0 << 0
                                  << "ttyUSB3" << false << "Порт ttyUSB3 не найден.";
    QTest::newRow("port busy") << int(ExchangeError::PortBusy) << 0 << 0 << 0 << 0 << "ttyUSB0"
                               << false << "Порт ttyUSB0 занят другой программой";
    QTest::newRow("no permission")
        << int(ExchangeError::PortNoAccess) << 0 << 0 << 0 << 0 << "ttyS0" << false
        << "Нет прав на порт ttyS0. Добавьте пользователя в группу "
           "dialout";
    QTest::newRow("adapter pulled out")
        << int(ExchangeError::LineFailed) << 0 << 0 << 0 << 0 << "ttyUSB0" << false
        << "Порт ttyUSB0 перестал принимать и передавать данные (адаптер отключён?).";
    QTest::newRow("not connected") << int(ExchangeError::NotConnected) << 0 << 1 << 500 << 2 << ""
                                   << false << "Нет подключения к модулю: запрос не отправлен.";
}

void TestExchangeError::sentences()
{
    QFETCH(int, kind);
    QFETCH(int, exception);
    QFETCH(int, address);
    QFETCH(int, timeoutMs);
    QFETCH(int, tries);
    QFETCH(QString, link);
    QFETCH(bool, tcp);
    QFETCH(QString, start);
    // Only the fields the sentence uses are set; the exception code is passed apart from the
    // context.
    ExchangeError::Context context;
    context.serverAddress = address;
    context.timeoutMs = timeoutMs;
    context.tries = tries;
    context.link = link;
    context.tcp = tcp;
    const QString text = ExchangeError::sentence(Kind(kind), context, exception);
    QVERIFY2(text.startsWith(start), qPrintable(text));
    // Besides the prefix, the whole sentence must contain no Latin words other than those
    // latinWords allows, such as "Modbus" or "dialout".
    QVERIFY2(latinWords(text).isEmpty(), qPrintable(text));
}

void TestExchangeError::exceptionsHaveMeanings()
{
    // Every code the module or a gateway sends has a meaning of its own, and the plain-value
    // entry point (what a record of the exchange keeps) gives the same sentence.
    QSet<QString> seen;
    ExchangeError::Context context;
    context.serverAddress = 2;
    // For each listed code, the name must not just repeat the number and must differ from every
    // earlier name. The QModbusDevice::ProtocolError overload must also give the same sentence as
    // the Exception kind.
    for (int code : {1, 2, 3, 4, 5, 6, 8, 10, 11}) {
        const QString name = ExchangeError::exceptionName(code);
        QVERIFY2(!name.contains(QString::number(code)), qPrintable(name));
        QVERIFY2(!seen.contains(name), qPrintable(name));
        seen.insert(name);
        const QString text = ExchangeError::sentence(QModbusDevice::ProtocolError, code, context);
        QVERIFY2(text.contains(QStringLiteral("исключение Modbus %1 (%2): ").arg(code).arg(name)),
                 qPrintable(text));
        QCOMPARE(text, ExchangeError::sentence(ExchangeError::Exception, context, code));
    }
}

void TestExchangeError::connectFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("start"); // %1: the link
    // The start text takes the link as %1, which connectFailures fills in once the link is known.
    QTest::newRow("TCP port closed")
        << "refused" << int(ExchangeError::ConnectionRefused) << "Подключение к %1 отклонено";
    QTest::newRow("serial port missing")
        << "missing" << int(ExchangeError::PortMissing) << "Порт %1 не найден.";
    QTest::newRow("serial port held by another program")
        << "busy" << int(ExchangeError::PortBusy) << "Порт %1 занят другой программой";
}

void TestExchangeError::connectFailures()
{
    QFETCH(QString, what);
    QFETCH(int, kind);
    QFETCH(QString, start);
    QTemporaryDir dir;
    PtyPair pty;
    QSerialPort holder;
    // The client is created per case: a TCP client towards a closed port, or an RTU client towards
    // a port path.
    std::unique_ptr<QModbusClient> client;
    QString link;
    if (what == QLatin1String("refused")) {
        const int port = closedPort();
        QVERIFY(port > 0);
        auto* tcp = new QModbusTcpClient;
        client.reset(tcp);
        // The socket inside the client bypasses any proxy, so the refusal comes from the loopback
        // port itself.
        tcp->findChild<QTcpSocket*>()->setProxy(QNetworkProxy::NoProxy);
        tcp->setConnectionParameter(QModbusDevice::NetworkAddressParameter, "127.0.0.1");
        tcp->setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
        link = QStringLiteral("127.0.0.1:%1").arg(port);
    } else {
        // The missing case uses a name in the empty temporary directory. The busy case uses a
        // pseudo-terminal whose client end holder opens first, so the Modbus client finds it
        // taken.
        link = dir.filePath(QStringLiteral("ttyMissing"));
        if (what == QLatin1String("busy")) {
            QVERIFY2(pty.start(), qPrintable(pty.errorString()));
            link = pty.clientEnd();
            holder.setPortName(link);
            QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        }
        client = std::make_unique<QModbusRtuSerialMaster>();
        client->setConnectionParameter(QModbusDevice::SerialPortNameParameter, link);
    }
    // connectDevice may fail at once. If it starts connecting instead, the test waits up to 10 s
    // for it to fall back to unconnected with an error before classifying.
    if (client->connectDevice()) {
        QTRY_VERIFY_WITH_TIMEOUT(client->state() == QModbusDevice::UnconnectedState &&
                                     client->error() != QModbusDevice::NoError,
                                 10000);
    }
    // The kind comes from the client's error state, and the sentence must begin with the expected
    // text with the link inserted.
    QCOMPARE(int(ExchangeError::deviceKind(client.get())), kind);
    const QString text = ExchangeError::forDevice(client.get());
    QVERIFY2(text.startsWith(start.arg(link)), qPrintable(text));
}

void TestExchangeError::sequencerFailures_data()
{
    QTest::addColumn<SimLink::Transport>("transport");
    QTest::addColumn<int>("exceptionAt"); // register; 0: the module falls silent
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("pattern");
    // This is the shared tail for time-outs. Groups 2 to 4 capture the block title and register
    // range, the end being optional for a single register. 150 ms and two tries follow from the
    // options in sequencerFailures, where one retry means two tries, and %1 takes the serial or
    // network advice.
    const QString timeoutTail = QStringLiteral(
        " \\(code: 0x5\\) — (.+), регистры? (\\d+)(?:–(\\d+))?\\. Модуль по адресу 1 не "
        "ответил за 150 мс, попыток: 2\\. Проверьте адрес модуля, %1");
    QTest::newRow("time-out over TCP") << SimLink::Tcp << 0 << 0 << false
                                       << QStringLiteral("^Ошибка запроса (\\w+): .+") +
                                              timeoutTail.arg(QStringLiteral("что модуль включён"));
    QTest::newRow("time-out on a line")
        << SimLink::Rtu << 0 << 0 << false
        << QStringLiteral("^Ошибка запроса (\\w+): .+") +
               timeoutTail.arg(QStringLiteral("скорость, чётность"));
    // Exception rows fix the tag and block title in the pattern; the write of the PWM block covers
    // registers 1300 to 1305.
    QTest::newRow("exception 2 on a read")
        << SimLink::Tcp << 800 << 2 << false
        << QStringLiteral("^Ошибка запроса (rT800): .+ \\(Mobus exception: 0x2\\) — (пределы "
                          "шкалы аналоговых входов), регистры (800)–(8\\d\\d)\\. Модуль по адресу "
                          "1 отклонил запрос: исключение Modbus 2 \\(недопустимый адрес данных\\)");
    QTest::newRow("exception 3 on a write")
        << SimLink::Tcp << 1300 << 3 << true
        << QStringLiteral("^Ошибка запроса (wT1300): .+ \\(Mobus exception: 0x3\\) — (значения "
                          "ШИМ дискретных выходов), регистры (1300)–(1305)\\. Модуль по адресу 1 "
                          "отклонил запрос: исключение Modbus 3 \\(недопустимое значение\\)");
}

void TestExchangeError::sequencerFailures()
{
    QFETCH(SimLink::Transport, transport);
    QFETCH(int, exceptionAt);
    QFETCH(int, code);
    QFETCH(bool, write);
    QFETCH(QString, pattern);
    SimLink link(transport);
    // One module at address 1 with six boards; the short time-out and single retry keep the
    // failing cases quick.
    QVERIFY(link.server.addModule(1, SimLink::sixBoards));
    SimLink::Options options;
    options.timeoutMs = 150;
    options.retries = 1;
    QVERIFY(link.open(options));
    Sequencer seq(link.client(), link.connectionFlags(), 1, link.foundTables());
    QSignalSpy ended(&seq, &Sequencer::ended);
    QSignalSpy failed(&seq, &Sequencer::failed);
    // A write first needs a full read so the tables it writes back hold the module's values. That
    // read must succeed and is cleared from the spy, so the later check sees only the failing run.
    if (write) {
        QVERIFY(seq.readAll());
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 10000);
        QVERIFY(ended.last().at(1).toBool());
        ended.clear();
    }
    // A positive register gets an exception; 0 makes module 1 stop answering.
    if (exceptionAt > 0)
        link.server.setException(exceptionAt, code);
    else
        link.server.setSilent(1, true);
    QVERIFY(write ? seq.writeAll(seq.tables()) : seq.readAll());
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 20000);
    // ended's second argument is the success flag, and failed's first argument is the text matched
    // below.
    QVERIFY(!ended.last().at(1).toBool());
    QVERIFY(!failed.isEmpty());
    const QString text = failed.last().at(0).toString();
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    // The tag is followed by what its block holds, and the range is the block's.
    const QString tag = m.captured(1);
    // The block title in the text must be the title of the block the tag names. The code is found
    // by scanning every code from rT2000 to RebootModule, giving -1 when no name matches.
    QCOMPARE(m.captured(2), typeResponseTitle([&] {
                 for (int t = rT2000; t <= RebootModule; ++t)
                     if (typeResponseName(t) == tag)
                         return t;
                 return -1;
             }()));
    // When a range end is captured, it must lie above its start.
    if (!m.captured(4).isEmpty())
        QVERIFY(m.captured(3).toInt() < m.captured(4).toInt());
}

void TestExchangeError::cliFailures_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // a line of what the program prints
    // Each expected line has %1 replaced by the link the run used and must appear exactly once in
    // output and error together.
    QTest::newRow("read, module silent")
        << "read"
        << "silent"
        << "Модуль 1: Ошибка запроса по адресу 1 (блок параметров модуля, регистры 2000–2022). "
           "Модуль по адресу 1 не ответил за 100 мс, попыток: 2. Проверьте адрес модуля, что "
           "модуль включён и связь с ним по сети есть.";
    QTest::newRow("read, exception 2")
        << "read"
        << "exception"
        << "Модуль 1: Модуль 1, блок rT800, регистр 800: Ошибка запроса rT800 — пределы шкалы "
           "аналоговых входов, регистры 800–807. Модуль по адресу 1 отклонил запрос: исключение "
           "Modbus 2 (недопустимый адрес данных): у модуля нет этих регистров.";
    QTest::newRow("scan, exception 2") << "scan"
                                       << "exception at 2000"
                                       << "Исключение Modbus 0x2 (недопустимый адрес данных): 1";
    QTest::newRow("scan, nothing listens") << "scan"
                                           << "refused"
                                           << "Ошибка подключения: Подключение к %1 отклонено";
    QTest::newRow("read, serial port missing")
        << "read"
        << "missing port"
        << "Ошибка подключения: Порт %1 не найден. Проверьте, что адаптер подключён";
}

void TestExchangeError::cliFailures()
{
    QFETCH(QString, command);
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    SimServer server;
    server.setTickInterval(0);
    QVERIFY(server.addModule(1, {SubmoduleAIO, SubmoduleDO4, 0, 0, 0, 0}));
    QVERIFY(server.listenTcp(0));
    // The server listens on a free TCP port, and the link text is built from the port it got.
    QString link = QStringLiteral("127.0.0.1:%1").arg(server.tcpPort());
    // Each fault is set on the server, or, for "refused", made by pointing the link at a closed
    // port.
    if (fault == QLatin1String("silent"))
        server.setSilent(1, true);
    else if (fault == QLatin1String("exception"))
        server.setException(800, 2);
    else if (fault == QLatin1String("exception at 2000"))
        server.setException(2000, 2);
    else if (fault == QLatin1String("refused"))
        link = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    QTemporaryDir dir;
    // Arguments 1 and 2 are the transport option and the link; the missing-port case swaps them
    // for --rtu and a nonexistent path in the temporary directory.
    QStringList arguments{command, "--tcp", link, "--timeout", "100", "--retries", "1"};
    if (fault == QLatin1String("missing port")) {
        link = dir.filePath("портНЕТ");
        arguments.replace(1, QStringLiteral("--rtu"));
        arguments.replace(2, link);
    }
    // read writes its result into the temporary directory; scan is limited to address 1.
    if (command == QLatin1String("read"))
        arguments << "-o" << dir.filePath("module.lrcf");
    else
        arguments << "--from"
                  << "1"
                  << "--to"
                  << "1";
    const Run r = cli(arguments);
    // Every failure here must end with exit code 3.
    QCOMPARE(r.code, 3);
    const QString line = expected.contains(QLatin1String("%1")) ? expected.arg(link) : expected;
    const QStringList lines = (r.out + r.err).split('\n');
    // Said once: a port that does not open used to be reported twice.
    QVERIFY2(std::count_if(lines.begin(), lines.end(),
                           [&](const QString& l) { return l.startsWith(line); }) == 1,
             qPrintable(r.out + r.err));
    // The temporary directory's path is removed before the Latin check, since it is not the
    // program's own text.
    const QString printed = QString(r.out + r.err).remove(dir.path());
    QVERIFY2(latinWords(printed).isEmpty(), qPrintable(latinWords(printed).join(' ')));
}

void TestExchangeError::brokenJson_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("where"); // "строка L, столбец C: kind"
    QTest::newRow("missing comma") << QByteArray("{\n  \"module\": {\n    \"DEV_ADDR\": \"1\"\n"
                                                 "    \"RESP_DELAY\": \"5\"\n  }\n}\n")
                                   << "строка 4, столбец 5: объект не закрыт";
    QTest::newRow("missing colon") << QByteArray("{\n  \"module\" {}\n}\n")
                                   << "строка 2, столбец 12: после имени нет двоеточия";
    // Columns count characters: the quote before X is the 31st character, though each Cyrillic
    // letter before it takes two bytes in UTF-8.
    QTest::newRow("Cyrillic before the fault counts as one column each")
        << QByteArray("{\"module\": {\"ИМЯ\": \"значение\" \"X\": 1}}")
        << "строка 1, столбец 31: объект не закрыт";
    // The text ends after "1" at column 18, so the error is reported at column 19, one past the
    // end.
    QTest::newRow("cut short") << QByteArray("{\n  \"module\": {\n    \"DEV_ADDR\": \"1")
                               << "строка 3, столбец 19: строка не закрыта кавычкой";
    QTest::newRow("text after the end")
        << QByteArray("{}\n}\n") << "строка 2, столбец 1: лишний текст после конца документа";
    // A file holding only a newline has no position and just reports that the file is empty.
    QTest::newRow("empty") << QByteArray("\n") << "файл пуст";
    QTest::newRow("cut after a number")
        << QByteArray("{\n\"a\": 1") << "строка 2, столбец 7: текст оборван на числе";
    QTest::newRow("illegal value")
        << QByteArray("{\"a\": tru}") << "строка 1, столбец 7: недопустимое значение";
    QTest::newRow("missing comma in a list")
        << QByteArray("{\"a\": [1 2]}") << "строка 1, столбец 10: между элементами нет запятой";
}

void TestExchangeError::brokenJson()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, where);
    JsonFile::Outcome outcome;
    // parse reports through outcome; the message must start with the common prefix followed by the
    // position and reason.
    JsonFile::parse(text, &outcome);
    QCOMPARE(outcome.status, JsonFile::Status::NotJson);
    QVERIFY2(outcome.message.startsWith(QStringLiteral("Файл не является файлом конфигурации: ") +
                                        where),
             qPrintable(outcome.message));

    // The file loader of the window and lurs-cli say the same, and nothing in English.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.lrcf"));
    QVERIFY(put(path, text));
    QString error;
    // ConfigFile::load must refuse the file and give the same position text.
    std::unique_ptr<Module> module(ConfigFile::load(path, &error));
    QVERIFY(!module);
    QVERIFY2(error.contains(where), qPrintable(error));

    const QString good = dir.filePath(QStringLiteral("good.lrcf"));
    QVERIFY(put(good, QByteArray("{\"module\": {}}")));
    // lurs-cli diff with the broken file first exits with code 2 and prints the same position on
    // standard error; both paths are removed before the Latin check.
    const Run r = cli({"diff", path, good});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(where), qPrintable(r.err));
    const QString printed = QString(r.err).remove(path).remove(good);
    QVERIFY2(latinWords(printed).isEmpty(), qPrintable(r.err));
}

void TestExchangeError::fileErrors()
{
    QTemporaryDir dir;
    JsonFile::Outcome outcome;
    // A missing file gives OpenFailed and a message ending in the not-found wording.
    JsonFile::read(dir.filePath(QStringLiteral("absent.lrcf")), &outcome);
    QCOMPARE(outcome.status, JsonFile::Status::OpenFailed);
    QVERIFY2(outcome.message.endsWith(QStringLiteral(": файл не найден")),
             qPrintable(outcome.message));

    const QString folder = dir.filePath(QStringLiteral("absent"));
    // Writing into a folder that does not exist fails, and the message names that folder.
    QVERIFY(!JsonFile::write(QJsonObject(), folder + QStringLiteral("/new.lrcf"), &outcome));
    QVERIFY2(outcome.message.endsWith(QStringLiteral(": папки %1 нет").arg(folder)),
             qPrintable(outcome.message));
}

// QTEST_MAIN provides the application and event loop that the Modbus clients, sockets and signal
// spies here rely on.
QTEST_MAIN(TestExchangeError)
#include "tst_exchangeerror.moc"
