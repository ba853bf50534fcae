// lurs-cli writing one configuration file to ten modules on one RTU line at 115200 baud (8N1):
// both programs run as a user runs them, lurs-sim with --line-timing on a pseudo-terminal, so
// each exchange takes as long as on a real line. The batch is held against ten times the floor
// of one module's write command: the pauses its requests must make plus the wire time of their
// frames, two t3.5 silences each. One module's command is the probe of its address, the read
// that checks the file against its boards, the write and the read-back, so all four are in its
// floor. The requests behind the floors come from a run of the same commands against an
// in-process simulator, whose request log can be read. "bare" replays the batch's transactions
// with a bare Qt client and no pauses.
//
// Usage: bench_clibatch [runs]   (default 3; the figures are the median of the runs)

#include "app/cli/clioptions.h"
#include "app/cli/clirunner.h"
#include "config/jsonfile.h"
#include "exchange/modulesearch.h"
#include "exchange/sequencer.h"
#include "model/enums.h"
#include "model/module.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int Modules = 10;
const int Baud = 115200;
const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

double wireMs(int bytes)
{
    return SimServer::wireTimeMs(bytes, Baud, QSerialPort::NoParity, QSerialPort::OneStop);
}

// Pauses and wire time of what the simulator answered. The first request to an address is the
// probe; reads after it wait ReadPauseMs, writes the sequencer's write pause (none before the
// first write of a sequence).
// pausesOnly: the pauses alone, without the wire time.
double floorMs(const QVector<SimServer::LogEntry>& log, int writePause, bool pausesOnly = false)
{
    const double silence =
        SimServer::silentIntervalMs(Baud, QSerialPort::NoParity, QSerialPort::OneStop);
    double ms = 0;
    int previousServer = -1;
    bool previousWrite = false;
    for (const SimServer::LogEntry& e : log) {
        const bool write = !e.values.isEmpty();
        int reply = 8; // FC05 and FC06 echo the request
        if (e.exception)
            reply = 5;
        else if (e.function == 1 || e.function == 2)
            reply = 5 + (e.count + 7) / 8;
        else if (e.function == 3 || e.function == 4)
            reply = 5 + 2 * e.count;
        if (!pausesOnly)
            ms += wireMs(8) + wireMs(reply) + 2 * silence;
        if (e.serverAddress != previousServer)
            ms += ModuleSearch::ProbePauseMs;
        else if (!write)
            ms += Sequencer::ReadPauseMs;
        else if (previousWrite)
            ms += writePause;
        previousServer = e.serverAddress;
        previousWrite = write;
    }
    return ms;
}

// The requests one command makes, from the in-process simulator's log (no line timing: fast).
QVector<SimServer::LogEntry> requestsOf(SimServer& server, const QStringList& arguments)
{
    CliOptions options;
    if (options.parse(QStringList{QStringLiteral("lurs-cli")} + arguments) != CliOptions::Run)
        return {};
    QString text;
    QTextStream out(&text);
    CliRunner runner(options, &out, &out);
    bool done = false;
    int code = -1;
    QObject::connect(&runner, &CliRunner::done, [&](int c) {
        code = c;
        done = true;
    });
    server.clearLog();
    QElapsedTimer clock;
    clock.start();
    runner.start();
    while (!done && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (code != 0)
        std::fprintf(stderr, "in-process run: exit %d\n%s", code, qPrintable(text.right(2000)));
    return code == 0 ? server.log() : QVector<SimServer::LogEntry>();
}

// The program itself against the simulator process; returns ms, or -1 when it failed.
double timeCli(const QStringList& arguments)
{
    QProcess cli;
    cli.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(LURS_CLI_PATH), arguments);
    if (!cli.waitForFinished(300000)) {
        cli.kill();
        cli.waitForFinished();
        return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        const QByteArray text = cli.readAll();
        std::fprintf(stderr, "lurs-cli exit %d:\n%s\n", cli.exitCode(),
                     text.right(1500).constData());
        return -1;
    }
    return ms;
}

// The same transactions sent back to back by a bare Qt client, no pauses: what Qt's master,
// the pseudo-terminal and the simulator cost without any code of ours.
double bareMs(const QString& port, const QVector<SimServer::LogEntry>& log)
{
    QModbusRtuSerialMaster client;
    client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, port);
    client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, Baud);
    client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    client.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    client.setTimeout(100);
    client.setNumberOfRetries(1);
    if (!client.connectDevice())
        return -1;
    QElapsedTimer clock;
    clock.start();
    for (const SimServer::LogEntry& e : log) {
        QModbusReply* reply = nullptr;
        const bool coils = e.function == 1 || e.function == 5;
        const auto type = coils ? QModbusDataUnit::Coils : QModbusDataUnit::HoldingRegisters;
        if (!e.values.isEmpty())
            reply = client.sendWriteRequest(
                QModbusDataUnit(type, e.address, QVector<quint16>{e.values.first()}),
                e.serverAddress);
        else
            reply = client.sendReadRequest(QModbusDataUnit(type, e.address, quint16(e.count)),
                                           e.serverAddress);
        if (!reply)
            return -1;
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const bool failed = reply->error() != QModbusDevice::NoError;
        delete reply;
        if (failed)
            return -1;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    client.disconnectDevice();
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    registerMetaTypes();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    // The file: module 1's configuration, as `lurs-cli read` saves it.
    SimServer server;
    server.setTickInterval(0);
    for (int address = 1; address <= Modules; ++address)
        server.addModule(address, sixBoards);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("module.lrcf"));
    const ModuleTables image = server.module(1)->configuration();
    Module module(image.moduleTable().value(ModuleTables::WordType), nullptr);
    module.readFromTables(image);
    if (!JsonFile::write(module.toJson(), file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    const int writePause = Sequencer(nullptr, 2 | 4, 1, image).writePause();
    const QStringList one = {"write", file};
    const QStringList batch = {"write", file, "--address", QStringLiteral("1-%1").arg(Modules)};

    // Floors, from the requests of an in-process run.
    PtyPair pty;
    if (!pty.start() || !server.openRtu(pty.serverEnd(), Baud)) {
        std::fprintf(stderr, "cannot open the line: %s%s\n", qPrintable(pty.errorString()),
                     qPrintable(server.errorString()));
        return 1;
    }
    const QStringList line = {"--rtu", pty.clientEnd(), "--baud", QString::number(Baud)};
    const auto oneLog = requestsOf(server, one + line);
    const auto batchLog = requestsOf(server, batch + line);
    server.close();
    if (oneLog.isEmpty() || batchLog.isEmpty())
        return 1;
    const double floorOne = floorMs(oneLog, writePause);
    const double floorBatch = floorMs(batchLog, writePause);

    // The simulator as its own process, ten six-board modules on one timed line.
    QStringList simArguments = {"--pty", "--line-timing", "--baud", QString::number(Baud)};
    for (int address = 1; address <= Modules; ++address)
        simArguments << "--module" << QStringLiteral("%1:AI,AIO,DI,DO6,TMP4,DI6").arg(address);
    QProcess sim;
    sim.start(QStringLiteral(LURS_SIM_PATH), simArguments);
    QString port;
    QElapsedTimer wait;
    wait.start();
    QByteArray simText;
    while (port.isEmpty() && wait.elapsed() < 10000 && sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(200);
        simText += sim.readAllStandardOutput();
        const auto match = QRegularExpression(QStringLiteral("Configurator port: (\\S+)"))
                               .match(QString::fromLocal8Bit(simText));
        if (match.hasMatch())
            port = match.captured(1);
    }
    if (port.isEmpty()) {
        std::fprintf(stderr, "lurs-sim did not start: %s\n", simText.constData());
        return 1;
    }
    const QStringList simLine = {"--rtu", port, "--baud", QString::number(Baud)};

    std::vector<double> oneMs, batchMs;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        const double a = timeCli(one + simLine);
        const double b = timeCli(batch + simLine);
        ok = ok && a > 0 && b > 0;
        oneMs.push_back(a);
        batchMs.push_back(b);
    }
    const double bare = bareMs(port, batchLog);
    sim.terminate();
    sim.waitForFinished(5000);

    const double bound = Modules * floorOne * 1.10;
    const double t1 = median(oneMs);
    const double t10 = median(batchMs);
    std::printf("write of a six-board file (all registers), RTU 115200 8N1, lurs-sim with line "
                "timing; median of %d runs\n",
                runs);
    std::printf("%-28s %5s %9s %9s %8s\n", "command", "reqs", "time ms", "floor ms", "over");
    std::printf("%-28s %5d %9.1f %9.1f %+7.1f%%\n", "one module", int(oneLog.size()), t1, floorOne,
                (t1 / floorOne - 1) * 100);
    std::printf("%-28s %5d %9.1f %9.1f %+7.1f%%\n", "10 modules, --address 1-10",
                int(batchLog.size()), t10, floorBatch, (t10 / floorBatch - 1) * 100);
    const double pauses = floorMs(batchLog, writePause, true);
    std::printf("bare Qt client, same %d transactions without pauses: %.1f ms; + the pauses "
                "(%.1f ms) = %.1f ms, %+.1f %% over the batch floor\n",
                int(batchLog.size()), bare, pauses, bare + pauses,
                ((bare + pauses) / floorBatch - 1) * 100);
    std::printf("bound 10 x one-module floor + 10 %%: %.1f ms; batch %.1f ms: %s (%.1f %% of "
                "10 x floor)%s\n",
                bound, t10, t10 <= bound ? "within" : "OVER", t10 / (Modules * floorOne) * 100,
                ok ? "" : "  (a run FAILED)");
    return ok ? 0 : 1;
}
