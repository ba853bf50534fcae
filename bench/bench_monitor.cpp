// The traffic monitor while the simulated module answers as fast as it can: a request queue
// with no pauses reads the module block over loopback TCP again and again, every exchange goes
// to the main window's monitor dock, shown. An event that posts itself again each time it is
// delivered comes once a turn of the event loop: the longest gap between two deliveries is the
// longest stall a user would feel. The machine is shared, so each gap is also taken in this
// thread's CPU time, which the scheduler's preemption does not lengthen. (A timer is no probe here:
// under a flood of socket events Qt runs timers at idle priority, and they starve whatever the
// window does.) Phases: the exchange with no window and nobody listening, then the monitor shown
// and empty, then the monitor holding its full 100 000 records, where every batch also drops the
// oldest rows.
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
#include <ctime>
#include <vector>

namespace {

// Posts itself again on each delivery and keeps the gaps between deliveries.
class TurnProbe : public QObject
{
public:
    void start()
    {
        m_running = true;
        m_since.start();
        m_cpu = threadCpuMs();
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }
    void stop() { m_running = false; }
    std::vector<double> gaps;
    std::vector<double> cpuGaps;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        gaps.push_back(m_since.nsecsElapsed() / 1e6);
        m_since.start();
        const double cpu = threadCpuMs();
        cpuGaps.push_back(cpu - m_cpu);
        m_cpu = cpu;
        if (m_running)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return true;
    }

private:
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }

    QElapsedTimer m_since;
    double m_cpu = 0;
    bool m_running = false;
};

struct Phase
{
    int exchanges = 0;
    double seconds = 0;
    double maxGapMs = 0;
    double p999GapMs = 0;
    int over16 = 0;
    double maxCpuMs = 0;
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
    TurnProbe probe;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, [&] {
        running = false;
        loop.quit();
    });
    clock.start();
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
    std::vector<double>& gaps = probe.gaps;
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        phase.maxGapMs = gaps.back();
        phase.p999GapMs = gaps.at(gaps.size() * 999 / 1000);
        phase.over16 = int(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 16.0));
        phase.maxCpuMs = *std::max_element(probe.cpuGaps.begin(), probe.cpuGaps.end());
    }
    phase.rows = model ? model->rowCount() : 0;
    return phase;
}

void print(const char* name, const Phase& p)
{
    std::printf("%-38s %9d %8.0f %9.1f %8.1f %7d %8.1f %7d\n", name, p.exchanges,
                p.exchanges / p.seconds, p.p999GapMs, p.maxGapMs, p.over16, p.maxCpuMs, p.rows);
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
    RequestQueue queue;
    queue.setClient(link.client());
    std::printf("%d s per phase; gaps between event-loop turns\n", seconds);
    std::printf("%-38s %9s %8s %9s %8s %7s %8s %7s\n", "phase", "exchanges", "per s", "p99.9 ms",
                "max ms", ">16 ms", "max cpu", "rows");
    // The same exchange with no window and nobody listening: what the exchange itself costs.
    print("no window, nobody listening", run(queue, nullptr, link.serverAddress(), seconds * 1000));

    MainWindow window;
    window.resize(1280, 900);
    window.show();
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("monitorDock"));
    dock->show();
    MonitorModel* model = dock->findChild<MonitorWidget*>()->model();
    print("main window, monitor shown, empty",
          run(queue, model, link.serverAddress(), seconds * 1000));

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
    print("monitor shown, 100 000 kept, oldest go",
          run(queue, model, link.serverAddress(), seconds * 1000));

    return 0;
}
