// Times the main window's read and write sequences of a six-board module against the simulated
// module, over loopback TCP and over RTU at 115200 baud (8N1) on a pseudo-terminal whose line
// timing the simulator plays as a real line would. Each time is printed beside its floor: the
// pauses the sequence must make plus the wire time of its frames, two t3.5 silences included.
// While a sequence runs, a 1 ms timer records the longest gap between two event-loop turns.
// "bare ms" replays the same transactions with a bare Qt client and no pauses: on RTU that is
// what Qt's master (its 2 ms inter-frame wait), the pseudo-terminal and the simulator cost.
//
// "full write, listened" is the full write with a listener on every exchange record (each one
// formatted as a trace line): the cost of the record against the plain full write.
//
// Usage: bench_sequencer [runs]   (default 3; the figures are the median of the runs)

#include "exchange/exchangemonitor.h"
#include "exchange/tracecsv.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"
#include "support/modalanswerer.h"
#include "support/simlink.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QModbusReply>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Measure
{
    double ms = 0;
    double bareMs = 0; // the same transactions, bare client, no pauses
    double floorMs = 0;
    double maxGapMs = 0;
    int requests = 0;
    bool ok = false;
};

// Bytes of one RTU request and its reply, from the simulator's log entry.
void frameBytes(const SimServer::LogEntry& e, int* request, int* reply)
{
    *request = 8;
    switch (e.function) {
    case 1:
    case 2:
        *reply = 5 + (e.count + 7) / 8;
        break;
    case 3:
    case 4:
        *reply = 5 + 2 * e.count;
        break;
    default:
        *reply = 8; // FC05 and FC06 echo the request
    }
}

double wireFloorMs(const SimLink& link)
{
    if (link.transport() == SimLink::Tcp)
        return 0; // loopback: no line to wait for
    const double silence =
        SimServer::silentIntervalMs(115200, QSerialPort::NoParity, QSerialPort::OneStop);
    double ms = 0;
    const auto log = link.server.log();
    for (const auto& e : log) {
        int request = 0;
        int reply = 0;
        frameBytes(e, &request, &reply);
        ms += SimServer::wireTimeMs(request, 115200, QSerialPort::NoParity, QSerialPort::OneStop) +
              SimServer::wireTimeMs(reply, 115200, QSerialPort::NoParity, QSerialPort::OneStop) +
              2 * silence;
    }
    return ms;
}

// The same transactions sent back to back by a bare Qt client on a fresh link, no window and no
// pauses: what the client, the pseudo-terminal and the simulator cost without any code of ours.
double bareClientMs(SimLink::Transport transport, const QVector<SimServer::LogEntry>& log)
{
    SimLink link(transport);
    if (!link.start())
        return -1;
    if (transport == SimLink::Rtu)
        link.server.setLineTiming(true);
    int next = 0;
    bool done = false;
    QElapsedTimer clock;
    std::function<void()> send = [&] {
        if (next >= log.size()) {
            done = true;
            return;
        }
        const SimServer::LogEntry& e = log.at(next++);
        QModbusReply* reply = nullptr;
        if (e.function == 5 || e.function == 6) {
            const auto type =
                e.function == 5 ? QModbusDataUnit::Coils : QModbusDataUnit::HoldingRegisters;
            reply = link.client()->sendWriteRequest(
                QModbusDataUnit(type, e.address, QVector<quint16>{e.values.value(0)}), 1);
        } else {
            const auto type =
                e.function == 1 ? QModbusDataUnit::Coils : QModbusDataUnit::HoldingRegisters;
            reply = link.client()->sendReadRequest(
                QModbusDataUnit(type, e.address, quint16(e.count)), 1);
        }
        if (!reply) {
            done = true;
            return;
        }
        QObject::connect(reply, &QModbusReply::finished, [reply, &send] {
            reply->deleteLater();
            send();
        });
    };
    clock.start();
    send();
    QElapsedTimer limit;
    limit.start();
    while (!done && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return clock.nsecsElapsed() / 1e6;
}

// Runs what start() begins until the window's sequencer ends, with the gap probe running.
Measure timeSequence(SimLink& link, MainWindow* window, const std::function<void()>& start,
                     int pauseMs, bool firstUnpaused)
{
    Measure m;
    link.server.clearLog();
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        m.maxGapMs = std::max(m.maxGapMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    bool done = false;
    const auto connection = QObject::connect(window->sequencer(), &Sequencer::ended,
                                             [&](Sequencer::Operation, bool ok) {
                                                 if (done)
                                                     return;
                                                 m.ms = clock.nsecsElapsed() / 1e6;
                                                 m.ok = ok;
                                                 done = true;
                                             });
    sinceTick.start();
    probe.start();
    clock.start();
    start();
    QElapsedTimer limit;
    limit.start();
    while (!done && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    probe.stop();
    QObject::disconnect(connection);
    m.requests = link.server.log().size();
    m.bareMs = bareClientMs(link.transport(), link.server.log());
    const int pauses = std::max(0, m.requests - (firstUnpaused ? 1 : 0));
    m.floorMs = pauses * pauseMs + wireFloorMs(link);
    return m;
}

// An online window over a fresh link, with its first read done.
struct Session
{
    explicit Session(SimLink::Transport transport) : link(transport) {}
    ~Session() { delete window; }

    bool start()
    {
        if (!link.start())
            return false;
        if (link.transport() == SimLink::Rtu)
            link.server.setLineTiming(true);
        window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                link.client());
        window->show();
        QElapsedTimer limit;
        limit.start();
        while (window->views().size() < 1 && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return window->views().size() == 1;
    }

    SimLink link;
    QPointer<MainWindow> window;
};

// The longest gap of an event loop that has nothing to do: what the machine itself adds.
double idleWorstGapMs(int ms)
{
    QElapsedTimer since;
    QElapsedTimer total;
    double worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst = std::max(worst, since.nsecsElapsed() / 1e6);
        since.restart();
    });
    since.start();
    total.start();
    probe.start();
    while (total.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return worst;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Row
{
    const char* name;
    std::vector<Measure> runs;
};

void print(const char* transport, const Row& row)
{
    std::vector<double> ms, floors, gaps, bare;
    bool ok = true;
    int requests = 0;
    for (const Measure& m : row.runs) {
        ms.push_back(m.ms);
        floors.push_back(m.floorMs);
        gaps.push_back(m.maxGapMs);
        bare.push_back(m.bareMs);
        ok = ok && m.ok;
        requests = m.requests;
    }
    const double t = median(ms);
    const double f = median(floors);
    std::printf("%-4s %-26s %5d %9.1f %9.1f %+7.1f%% %9.1f %9.1f %9.1f%s\n", transport, row.name,
                requests, t, f, f > 0 ? (t - f) * 100.0 / f : 0.0, median(bare), median(gaps),
                *std::max_element(gaps.begin(), gaps.end()), ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ModalAnswerer answerer; // the success box after a write that ends the session

    std::printf("six boards (AI, AIO, DI, DO6, TMP4, DI6), firmware 2.2; median of %d runs\n",
                runs);
    std::printf("%-4s %-26s %5s %9s %9s %8s %9s %9s %9s\n", "link", "sequence", "reqs", "time ms",
                "floor ms", "over", "bare ms", "gap ms", "worst gap");
    for (SimLink::Transport transport : {SimLink::Tcp, SimLink::Rtu}) {
        const char* name = transport == SimLink::Tcp ? "tcp" : "rtu";
        Row read{"full read", {}};
        Row writeAll{"full write", {}};
        Row writeOne{"changed-only, one register", {}};
        Row writeListened{"full write, listened", {}};
        for (int r = 0; r < runs; ++r) {
            // Over TCP a completed write closes the window: every write gets a fresh session.
            for (Row* row : {&read, &writeAll, &writeOne, &writeListened}) {
                Session s(transport);
                if (!s.start()) {
                    std::fprintf(stderr, "%s: no session\n", name);
                    return 1;
                }
                MainWindow* w = s.window;
                const int writePause = w->sequencer()->writePause();
                if (row == &read) {
                    row->runs.push_back(timeSequence(
                        s.link, w, [w] { w->readFromDevice(); }, Sequencer::ReadPauseMs, false));
                } else if (row == &writeAll) {
                    row->runs.push_back(timeSequence(
                        s.link, w, [w] { w->writeToDevice(); }, writePause, true));
                } else if (row == &writeListened) {
                    QString lines;
                    const auto listener =
                        QObject::connect(ExchangeMonitor::instance(), &ExchangeMonitor::recorded,
                                         [&lines](const ExchangeRecord& record) {
                                             lines += TraceCsv::line(record);
                                         });
                    row->runs.push_back(timeSequence(
                        s.link, w, [w] { w->writeToDevice(); }, writePause, true));
                    QObject::disconnect(listener);
                    if (lines.count(QLatin1Char('\n')) != row->runs.back().requests) {
                        std::fprintf(stderr, "%s: %d records for %d requests\n", name,
                                     int(lines.count(QLatin1Char('\n'))),
                                     row->runs.back().requests);
                        return 1;
                    }
                } else {
                    Submodule* board = w->activeView()->module()->submodules().at(3);
                    Property* pwm =
                        board->channels().first()->property(QStringLiteral("Значение ШИМ"));
                    pwm->setValue(pwm->value().toInt() + 1);
                    pwm->setChanged(true);
                    row->runs.push_back(timeSequence(
                        s.link, w, [w] { w->writeEditableToDevice(); }, writePause, true));
                }
            }
        }
        print(name, read);
        print(name, writeAll);
        print(name, writeOne);
        print(name, writeListened);
    }
    std::printf("idle event loop, 5 s: worst gap %.1f ms\n", idleWorstGapMs(5000));
    return 0;
}
