// The traffic monitor while the simulated module answers as fast as it can: a request queue
// with no pauses reads the module block over loopback TCP again and again, every exchange goes
// to the main window's monitor dock, shown. A 1 ms timer records the longest gap between two
// event-loop turns (the stall a user would feel), first with an empty monitor, then with one
// holding its full 100 000 records, where every batch also drops the oldest rows.
//
// Usage: bench_monitor [seconds per phase]   (default 5)

#include "exchange/requestqueue.h"
#include "support/simlink.h"
#include "ui/mainwindow.h"
#include "ui/monitor/monitormodel.h"
#include "ui/monitor/monitorwidget.h"

#include "benchfigures.h"

#include <QApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Phase
{
    int exchanges = 0;
    double seconds = 0;
    double maxGapMs = 0;
    double p99GapMs = 0;
    int rows = 0;
};

// Runs the fast exchange for `ms` with the gap probe running.
Phase run(RequestQueue& queue, const MonitorModel* model, int serverAddress, int ms)
{
    Request read;
    read.unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 2000, 25);
    read.serverAddress = serverAddress;
    Phase phase;
    QElapsedTimer clock;
    bool running = true;
    const auto conn = QObject::connect(&queue, &RequestQueue::replied, [&] {
        ++phase.exchanges;
        if (running)
            queue.enqueue(read);
    });
    std::vector<double> gaps;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gaps.push_back(sinceTick.nsecsElapsed() / 1e6);
        sinceTick.start();
    });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, [&] {
        running = false;
        loop.quit();
    });
    clock.start();
    sinceTick.start();
    probe.start();
    queue.enqueue(read);
    queue.start();
    loop.exec();
    probe.stop();
    phase.seconds = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(conn);
    // What is still under way ends before the next phase.
    QElapsedTimer drain;
    drain.start();
    while (queue.isBusy() && drain.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        phase.maxGapMs = gaps.back();
        phase.p99GapMs = gaps.at(gaps.size() * 99 / 100);
    }
    phase.rows = model->rowCount();
    return phase;
}

void print(const char* name, const Phase& p)
{
    std::printf("%-34s %9d %10.0f %9.1f %9.1f %9d\n", name, p.exchanges, p.exchanges / p.seconds,
                p.p99GapMs, p.maxGapMs, p.rows);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    SimLink link(SimLink::Tcp);
    if (!link.start()) {
        std::fprintf(stderr, "no simulated module\n");
        return 1;
    }
    MainWindow window;
    window.resize(1280, 900);
    window.show();
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("monitorDock"));
    dock->show();
    auto* monitor = dock->findChild<MonitorWidget*>();
    MonitorModel* model = monitor->model();
    RequestQueue queue;
    queue.setClient(link.client());

    std::printf("monitor keeps %d records; %d s per phase; gaps between event-loop turns\n",
                model->capacity(), seconds);
    std::printf("%-34s %9s %10s %9s %9s %9s\n", "phase", "exchanges", "per s", "p99 ms", "max ms",
                "rows");
    print("empty monitor", run(queue, model, link.serverAddress(), seconds * 1000));

    // Full to its bound: from here each batch drops as many rows as it adds.
    ExchangeRecord filler;
    filler.link = QStringLiteral("TCP 127.0.0.1:502");
    filler.unit = link.serverAddress();
    filler.function = 3;
    filler.start = 2000;
    filler.count = 25;
    filler.received.fill(7, 25);
    filler.sentMs = filler.endedMs = QDateTime::currentMSecsSinceEpoch();
    for (int i = model->kept(); i < model->capacity(); ++i)
        model->add(filler);
    model->flush();
    print("full (100 000 kept, oldest dropped)",
          run(queue, model, link.serverAddress(), seconds * 1000));

    return 0;
}
