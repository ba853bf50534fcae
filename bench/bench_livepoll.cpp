// Calibration mode's polling of a six-board module, against the simulator running as its own
// process (so that its work is not counted as ours), over loopback TCP or over RTU at 115200
// baud on a pseudo-terminal with the line timing of a real line.
//
// Prints, for the grouped poll of the dialog and for one request per bound parameter (the way
// of polling it replaced, each request after the same 50 ms pause):
//   requests per pass, pass time (median, max) beside its floor: requests x 50 ms, plus on
//   RTU the wire time of every frame with its two t3.5 silences,
//   CPU time of this process per wall second while polling, the longest event-loop stall.
//
// Usage: bench_livepoll [tcp|rtu] [seconds]   (default tcp; 20 s for the CPU, 20 s for stalls)

#include "exchange/livepoller.h"
#include "exchange/sequencer.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "sim/simserver.h"
#include "ui/calibration/calibratedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// User plus system CPU time of this process so far, in seconds. Two calls give the CPU spent
// between them.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// Runs the event loop for ms, idle between events as the program is.
void run(int ms)
{
    QEventLoop loop;
    // The loop quits from its own timer. Until then it sleeps between events, unlike the busy
    // waitFor below, so idle time costs no CPU.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Tests done before each turn of the event loop, handling up to 5 ms of events per turn. It
// returns false once more than ms have passed with done still false, and at once if done is
// already true.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The results of one measurement. passMs holds one time per pass completed in the timed window.
struct Figures
{
    // Requests in one pass: the dialog poller's count, or the number of single-parameter pollers.
    int requests = 0;
    std::vector<double> passMs;
    double cpuPercent = 0;
    double maxGapMs = 0;
    double wireMs = 0; // RTU: what the frames and their silences take on a real line
};

// For an even count this takes the upper middle value: of four sorted values, the third. It
// returns 0 for none.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Records the longest time between two turns of the event loop.
struct GapWatch
{
    // A 1 ms timer stamps each timeout, and a late timeout means the loop was busy. The first
    // timeout only sets last, since last starts at 0. Timeouts at 10, 11 and 25 ms give a gap of
    // 14 ms.
    GapWatch()
    {
        clock.start();
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const double now = clock.nsecsElapsed() / 1e6;
            if (last > 0)
                maxGap = std::max(maxGap, now - last);
            last = now;
        });
        timer.start();
    }
    QElapsedTimer clock;
    QTimer timer;
    double last = 0;
    double maxGap = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform so the calibration dialog can be shown without a display.
    // A platform already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // "rtu" anywhere selects RTU. Any argument that parses as a positive integer sets the seconds,
    // the last one winning: "rtu 5" gives RTU for 5 s.
    const bool rtu = args.contains(QStringLiteral("rtu"));
    int seconds = 20;
    for (const QString& a : args)
        if (a.toInt() > 0)
            seconds = a.toInt();

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    QStringList simArgs;
    // On RTU the simulator opens a pseudo-terminal with line timing and one module at address 1.
    // On TCP it listens on port 0 and reports the port it got.
    if (rtu)
        simArgs << "--pty"
                << "--baud"
                << "115200"
                << "--line-timing"
                << "--module"
                << "1:AI,AIO,DI,DO6,TMP4,DI6"
                << "--firmware"
                << "22";
    else
        simArgs << "--tcp"
                << "127.0.0.1:0"
                << "--boards"
                << "AI,AIO,DI,DO6,TMP4,DI6"
                << "--firmware"
                << "22";
    sim.start(QStringLiteral(LURS_SIM_PATH), simArgs);
    QString where;
    QString output;
    // The pseudo-terminal name or the port is read from the simulator's merged output.
    const QRegularExpression pattern(rtu ? QStringLiteral("Configurator port: *(\\S+)")
                                         : QStringLiteral("TCP 127\\.0\\.0\\.1:(\\d+)"));
    // Output is gathered until the pattern matches or the simulator exits. After 5 s with neither,
    // where stays empty and the program stops.
    waitFor(
        [&] {
            output += QString::fromUtf8(sim.readAll());
            const auto m = pattern.match(output);
            if (m.hasMatch())
                where = m.captured(1);
            return !where.isEmpty() || sim.state() == QProcess::NotRunning;
        },
        5000);
    if (where.isEmpty()) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(output));
        return 1;
    }

    std::unique_ptr<QModbusClient> client;
    if (rtu) {
        // RTU gets a 100 ms timeout with one retry; TCP below gets 500 ms with three retries.
        client = std::make_unique<QModbusRtuSerialMaster>();
        client->setConnectionParameter(QModbusDevice::SerialPortNameParameter, where);
        client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 115200);
        client->setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
        client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter, 8);
        client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter, 1);
        client->setTimeout(100);
        client->setNumberOfRetries(1);
    } else {
        client = std::make_unique<QModbusTcpClient>();
        client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, "127.0.0.1");
        client->setConnectionParameter(QModbusDevice::NetworkPortParameter, where.toInt());
        client->setTimeout(500);
        client->setNumberOfRetries(3);
    }
    client->connectDevice();
    // The connection is not taken as made until the client reports ConnectedState, checked for up
    // to 5 s.
    if (!waitFor([&] { return client->state() == QModbusDevice::ConnectedState; }, 5000)) {
        std::fprintf(stderr, "no connection: %s\n", qPrintable(client->errorString()));
        return 1;
    }

    // The module block, as the start window's search hands it over.
    ModuleTables found;
    {
        // Registers 2000 to 2024 of server 1 become the module table, so the Sequencer knows the
        // module before it reads it.
        QModbusReply* reply = client->sendReadRequest(
            QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 2000, 25), 1);
        if (!reply || !waitFor([&] { return reply->isFinished(); }, 3000) ||
            reply->error() != QModbusDevice::NoError) {
            std::fprintf(stderr, "the module block could not be read\n");
            return 1;
        }
        found.setModuleTable(reply->result().values());
        reply->deleteLater();
    }
    // The link flags differ by transport. readAll reads the whole module, and readFinished hands
    // its tables to image.
    Sequencer sequencer(client.get(), rtu ? 2 | 4 : Sequencer::TcpLink, 1, found);
    QSignalSpy ended(&sequencer, &Sequencer::ended);
    ModuleTables image;
    QObject::connect(&sequencer, &Sequencer::readFinished,
                     [&](const ModuleTables& t) { image = t; });
    sequencer.readAll();
    // The second argument of ended is taken as success. A read that fails, or has not ended within
    // 10 s, stops the program.
    if (!waitFor([&] { return !ended.isEmpty(); }, 10000) || !ended.first().at(1).toBool()) {
        std::fprintf(stderr, "the module could not be read\n");
        return 1;
    }
    Module module(ModuleLurs, nullptr);
    module.readFromTables(image);

    // One measurement: polling settles for 1.5 s, CPU is measured over the given seconds, then
    // stalls over as many more. On RTU the wire time of one pass's requests is summed.
    auto measure = [&](bool grouped) {
        Figures f;
        QList<Property*> bound;
        // Only properties with a register address are bound, and only these are polled one by one.
        for (Submodule* board : module.submodules())
            for (Channel* c : board->channels())
                for (Property* p : c->properties())
                    if (p->address() >= 0)
                        bound << p;

        std::unique_ptr<CalibrateDialog> dialog;
        std::vector<std::unique_ptr<LivePoller>> single;
        QElapsedTimer pass;
        int pending = 0;
        if (grouped) {
            // Grouped: the dialog's own poller on the sequencer's queue. Its passStarted and
            // passFinished time each pass.
            dialog = std::make_unique<CalibrateDialog>(&module, sequencer.queue(), 1);
            dialog->show();
            f.requests = dialog->poller()->requestsPerPass();
            QObject::connect(dialog->poller(), &LivePoller::passStarted, [&] { pass.start(); });
            QObject::connect(dialog->poller(), &LivePoller::passFinished,
                             [&] { f.passMs.push_back(pass.nsecsElapsed() / 1e6); });
        } else {
            // One request per parameter, each behind its 50 ms pause, a pass every 500 ms.
            for (Property* p : bound) {
                // One LivePoller per property, all for server 1 and all on the sequencer's shared
                // queue.
                single.push_back(std::make_unique<LivePoller>(sequencer.queue()));
                single.back()->setServerAddress(1);
                single.back()->setProperties({p});
                // pending counts the pollers still to finish in this pass. The slot that brings it
                // to zero records the pass time.
                QObject::connect(single.back().get(), &LivePoller::passFinished, [&] {
                    if (--pending == 0)
                        f.passMs.push_back(pass.nsecsElapsed() / 1e6);
                });
            }
            f.requests = int(single.size());
        }
        QTimer next;
        next.setSingleShot(true);
        next.setInterval(LivePoller::IntervalMs);
        // Each timeout starts one pass: every single poller is asked once, and the count and clock
        // are reset.
        QObject::connect(&next, &QTimer::timeout, [&] {
            pending = int(single.size());
            pass.start();
            for (auto& s : single)
                s->pollOnce();
        });
        if (!grouped) {
            // Connected after the last poller's counting slot, so when that poller finishes it
            // sees the count already lowered. At zero the next pass is scheduled.
            QObject::connect(single.back().get(), &LivePoller::passFinished, [&] {
                if (pending == 0)
                    next.start();
            });
            // Starts the first pass of the single pollers; the grouped poller runs on its own once
            // its dialog is shown.
            next.start(0);
        }

        // Settle, then measure.
        run(1500);
        // Passes made while settling are dropped.
        f.passMs.clear();
        // CPU first, then the stalls: the 1 ms timer that finds them costs CPU of its own.
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        run(seconds * 1000);
        // CPU seconds over wall seconds: 0.4 s of CPU in 20 s of wall time gives 2 %.
        f.cpuPercent = 100.0 * (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
        {
            // The watch lives only in this scope, so its 1 ms timer stops before the wire time is
            // summed.
            GapWatch gaps;
            run(seconds * 1000);
            f.maxGapMs = gaps.maxGap;
        }
        if (grouped) {
            // For each request: an 8-byte request, a reply of 5 bytes plus its data, and two t3.5
            // silences. Data takes (count+7)/8 bytes for coils or discrete inputs, and two bytes
            // per register otherwise: 10 coils reply in 7 bytes, 12 registers in 29.
            for (const LivePoller::Run& r : dialog->poller()->runs()) {
                const bool bits = r.registerType == QModbusDataUnit::Coils ||
                                  r.registerType == QModbusDataUnit::DiscreteInputs;
                f.wireMs +=
                    SimServer::wireTimeMs(8, 115200, QSerialPort::NoParity, QSerialPort::OneStop) +
                    SimServer::wireTimeMs(5 + (bits ? (r.count + 7) / 8 : 2 * r.count), 115200,
                                          QSerialPort::NoParity, QSerialPort::OneStop) +
                    2 * SimServer::silentIntervalMs(115200, QSerialPort::NoParity,
                                                    QSerialPort::OneStop);
            }
        } else {
            // The same sum for each single poller, with a bit reply counted as one data byte.
            for (const auto& one : single)
                for (const LivePoller::Run& r : one->runs()) {
                    const bool bits = r.registerType == QModbusDataUnit::Coils ||
                                      r.registerType == QModbusDataUnit::DiscreteInputs;
                    f.wireMs += SimServer::wireTimeMs(8, 115200, QSerialPort::NoParity,
                                                      QSerialPort::OneStop) +
                                SimServer::wireTimeMs(5 + (bits ? 1 : 2 * r.count), 115200,
                                                      QSerialPort::NoParity, QSerialPort::OneStop) +
                                2 * SimServer::silentIntervalMs(115200, QSerialPort::NoParity,
                                                                QSerialPort::OneStop);
                }
        }
        // A TCP floor is the pauses alone.
        if (!rtu)
            f.wireMs = 0;
        // Timer, pollers and dialog are removed, and the queue is allowed to drain, so the next
        // measurement starts on an idle queue.
        next.stop();
        single.clear();
        dialog.reset();
        waitFor([&] { return !sequencer.queue()->isBusy(); }, 3000);
        return f;
    };

    std::printf("%s, six boards, %d s of polling each\n", rtu ? "RTU 115200 (line timing)" : "TCP",
                seconds);
    std::printf("%-22s %8s %10s %10s %12s %8s %10s\n", "", "requests", "pass ms", "max ms",
                "floor ms", "CPU %", "stall ms");
    // One per parameter first, then grouped, both on the same module, sequencer and simulator.
    for (bool grouped : {false, true}) {
        const Figures f = measure(grouped);
        // Each request waits PauseMs: 30 requests at 50 ms give 1500 ms, plus the wire time on
        // RTU.
        const double floor = f.requests * double(LivePoller::PauseMs) + f.wireMs;
        std::printf("%-22s %8d %10.1f %10.1f %12.0f %8.2f %10.1f\n",
                    grouped ? "grouped (now)" : "one per parameter", f.requests, median(f.passMs),
                    f.passMs.empty() ? 0.0 : *std::max_element(f.passMs.begin(), f.passMs.end()),
                    floor, f.cpuPercent, f.maxGapMs);
    }
    // The simulator process is stopped, with up to 2 s for it to exit.
    sim.terminate();
    sim.waitForFinished(2000);
    return 0;
}
