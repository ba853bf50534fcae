// Time to build the module view's tree for a six-board module, and to rebuild it after a board
// is added. Run offscreen: QT_QPA_PLATFORM=offscreen ./bench_moduleview [runs]

#include "bench/benchfigures.h"
#include "model/boards/submodule.h"
#include "model/enums.h"
#include "model/module.h"
#include "sim/simmodule.h"
#include "ui/moduleview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 20;

    const SimModule sim(
        1, {SubmoduleAI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6});
    const ModuleTables tables = sim.configuration();

    QVector<double> build;
    QVector<double> rebuild;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto* view = new ModuleView(ModuleView::Online | ModuleView::TcpLink, tables);
        view->show();
        QApplication::processEvents(); // laid out and painted once
        build << timer.nsecsElapsed() / 1e6;

        // A board is added where one was taken out: the slot dialog is not what is measured.
        Module* module = view->module();
        QList<Submodule*> boards = module->submodules();
        delete boards.takeLast();
        Submodule* added = module->createSubmodule(SubmoduleDI6);
        added->setValue(QStringLiteral("Слот субмодуля"), 5);
        timer.restart();
        if (!QMetaObject::invokeMethod(view, "setModule", Q_ARG(Module*, module))) {
            std::fprintf(stderr, "setModule could not be called\n");
            return 2;
        }
        QApplication::processEvents();
        rebuild << timer.nsecsElapsed() / 1e6;
        delete view;
    }

    const Figures b = figures(build);
    const Figures r = figures(rebuild);
    QTextStream out(stdout);
    out << "runs: " << runs << "\n";
    out << QString("build of a six-board module:   median %1 ms, max %2 ms\n")
               .arg(b.median, 0, 'f', 2)
               .arg(b.max, 0, 'f', 2);
    out << QString("rebuild after adding a board:  median %1 ms, max %2 ms\n")
               .arg(r.median, 0, 'f', 2)
               .arg(r.max, 0, 'f', 2);
    const bool ok = b.max < 30 && r.max < 30;
    out << (ok ? "both under 30 ms" : "OVER 30 ms") << Qt::endl;
    return ok ? 0 : 1;
}
