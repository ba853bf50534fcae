// Times the start window's RTU search of addresses 1..N at 115200 baud against the simulator on
// a pseudo-terminal pair: once with nobody answering, once with a module at every address.
// Usage: bench_rtuscan [N]   (N = 1..247, default 30)

#include "sim/ptypair.h"
#include "sim/simserver.h"
#include "ui/startwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Client settings at 115200 without extra delay, and the wire time of one 23-register read.
constexpr double timeoutMs = 100.0;
// With one retry each silent address is tried twice, which the floor below multiplies in.
constexpr int retries = 1;
constexpr double wireMs = 9.1;

// ok is set only when the search ended within the limit; rows is filled only when every row
// arrived; seconds runs from the connect click to whichever end was seen.
struct Scan
{
    bool ok = false;
    double seconds = 0;
    int rows = 0;
};

// Each call opens its own pseudo-terminal pair and simulator, so the silent run and the answering
// run share no state.
Scan scan(int count, bool answering)
{
    Scan result;
    PtyPair pty;
    if (!pty.start()) {
        std::fprintf(stderr, "pty pair: %s\n", qPrintable(pty.errorString()));
        return result;
    }
    SimServer server;
    server.setTickInterval(0);
    if (answering) {
        // One module per address 1..count, each with the same two boards, so every address in the
        // range answers.
        for (int address = 1; address <= count; ++address)
            server.addModule(address, {SubmoduleAI, SubmoduleDO4});
    }
    if (!server.openRtu(pty.serverEnd())) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(server.errorString()));
        return result;
    }

    StartWindow window;
    window.findChild<QComboBox*>(QStringLiteral("boxPortName"))->setEditText(pty.clientEnd());
    window.findChild<QSpinBox*>(QStringLiteral("leStartSlave"))->setValue(1);
    window.findChild<QPushButton*>(QStringLiteral("btnHide"))->click(); // range mode
    window.findChild<QSpinBox*>(QStringLiteral("leLastSlave"))->setValue(count);
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    auto* progress = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));

    QElapsedTimer clock;
    bool done = false;
    QTimer poll;
    // The end is checked every millisecond, so the measured time can overshoot the real end by
    // about one poll interval.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done)
            return;
        // Silent range: the search ends in the no-devices box. Answering range: all rows in.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            result.seconds = clock.nsecsElapsed() / 1e9;
            done = true;
            // The no-devices box is modal; pressing its first button closes it so the wait loop
            // below gets control back.
            box->buttons().value(0)->click();
        } else if (table->rowCount() == count && progress->isHidden()) {
            result.seconds = clock.nsecsElapsed() / 1e9;
            result.rows = table->rowCount();
            done = true;
        }
    });
    poll.start();

    clock.start();
    window.findChild<QPushButton*>(QStringLiteral("btnConnect"))->click();
    QElapsedTimer limit;
    limit.start();
    // One second per address plus ten: for N = 30 the wait gives up after 40 000 ms.
    const qint64 limitMs = qint64(count) * 1000 + 10000;
    while (!done && limit.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    poll.stop();
    // ok stays false when neither end condition was seen before the limit, and seconds then stays
    // 0.
    result.ok = done;
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);

    // A non-numeric argument reads as 0 and is rejected by the range check.
    const int count = argc > 1 ? std::atoi(argv[1]) : 30;
    if (count < 1 || count > 247) {
        std::fprintf(stderr, "N must be 1..247\n");
        return 2;
    }

    const Scan silent = scan(count, false);
    const Scan answering = scan(count, true);
    // Either run failing stops the program before any figures are printed.
    if (!silent.ok || !answering.ok) {
        std::fprintf(stderr, "scan did not finish (silent %d, answering %d)\n", silent.ok,
                     answering.ok);
        return 1;
    }

    // For N = 30: 30 × (100 + 9.1) × 2 / 1000 = 6.546 s, the least a silent scan can take.
    const double floorSeconds = count * (timeoutMs + wireMs) * (retries + 1) / 1000.0;
    std::printf("RTU scan of addresses 1..%d at 115200 baud (time-out %.0f ms, %d retry)\n", count,
                timeoutMs, retries);
    std::printf("no module answering:     %.3f s  (floor %.3f s, ratio %.3f)\n", silent.seconds,
                floorSeconds, silent.seconds / floorSeconds);
    std::printf("module at every address: %.3f s  (%d rows, %.1f ms per address)\n",
                answering.seconds, answering.rows, answering.seconds * 1000.0 / count);
    return 0;
}
