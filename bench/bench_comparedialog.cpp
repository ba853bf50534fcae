// Time to compare two six-board modules and fill the comparison table, every parameter shown
// and the differences only. Run offscreen: QT_QPA_PLATFORM=offscreen ./bench_comparedialog [runs]

#include "bench/benchfigures.h"
#include "model/enums.h"
#include "sim/simmodule.h"
#include "ui/comparedialog.h"
#include "ui/comparemodel.h"
#include "ui/moduleview.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Installed before any view or dialog exists, so every message during the runs goes through
    // quietDebug.
    qInstallMessageHandler(quietDebug);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 20;

    // One module with six different boards at address 1. Its configuration is the left side, and a
    // modified copy is the right.
    const SimModule sim(
        1, {SubmoduleAI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6});
    const ModuleTables tables = sim.configuration();
    // The second module: every output's PWM and blocking value differ.
    ModuleTables other = tables;
    QVector<quint16> pwm = other.pwmDOTable();
    for (quint16& w : pwm)
        w = 40;
    other.setPwmDOTable(pwm);
    QVector<quint16> block = other.blockValuesDOTable();
    for (quint16& w : block)
        w = 1;
    other.setBlockValuesDOTable(block);

    // Both views are built with the same flags, so the only difference between them is in their
    // tables.
    const int flags = ModuleView::Online | ModuleView::TcpLink;
    ModuleView left(flags, tables);
    ModuleView right(flags, other);
    QTextStream out(stdout);
    // The first pass shows every parameter. The second ticks the dialog's check box, leaving only
    // the differences.
    for (const bool all : {true, false}) {
        QVector<double> ms;
        int rows = 0;
        for (int run = 0; run < runs; ++run) {
            CompareDialog dialog(&left);
            dialog.findChild<QCheckBox*>()->setChecked(!all);
            dialog.show();
            // Showing the dialog and its first layout happen before the clock starts, so only the
            // comparison is timed.
            QApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            dialog.compareWithView(&right);
            QApplication::processEvents(); // laid out and painted once
            ms << timer.nsecsElapsed() / 1e6;
            // Each run builds a fresh dialog from the same two views; the printed row count is the
            // last run's.
            rows = dialog.model()->rowCount();
        }
        const Figures f = figures(ms);
        out << (all ? "every parameter" : "differences only") << " (" << rows << " rows): median "
            << QString::number(f.median, 'f', 2) << " ms, max " << QString::number(f.max, 'f', 2)
            << " ms over " << runs << " runs\n";
    }
    return 0;
}
