// Undo and redo of one value edit in a six-board module view, tree repainted, and the memory a
// history of 1000 edits takes. Run offscreen: QT_QPA_PLATFORM=offscreen ./bench_undo [runs]

#include "model/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "model/submodule.h"
#include "sim/simmodule.h"
#include "ui/moduleview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTreeView>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>

namespace {
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && !message.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// VmRSS of this process in KiB; -1 when it cannot be read.
long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double median(QVector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const int n = ms.size();
    return n % 2 ? ms.at(n / 2) : (ms.at(n / 2 - 1) + ms.at(n / 2)) / 2;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 200;

    const SimModule sim(
        1, {SubmoduleAI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6});
    auto* module = new Module(ModuleLurs, nullptr);
    module->readFromTables(sim.configuration());
    ModuleView view(ModuleView::Offline, module);
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.resize(800, 600);
    view.show();
    view.findChild<QTreeView*>()->expandAll();
    QApplication::processEvents();

    Submodule* outputs = module->submodules().at(3);
    Property* pwm = outputs->channels().first()->property(QStringLiteral("Значение ШИМ"));
    view.applyEdits(QStringLiteral("ШИМ"), {{pwm, 40}});
    QApplication::processEvents();

    QVector<double> undo;
    QVector<double> redo;
    QElapsedTimer timer;
    for (int run = 0; run < runs; ++run) {
        timer.start();
        view.undoStack()->undo();
        view.repaint();
        undo << timer.nsecsElapsed() / 1e6;
        timer.restart();
        view.undoStack()->redo();
        view.repaint();
        redo << timer.nsecsElapsed() / 1e6;
    }

    // 1000 edits over the outputs' PWM values, as a long session leaves them.
    const long before = rssKiB();
    QList<Property*> values;
    for (Channel* c : outputs->channels()) {
        if (Property* p = c->property(QStringLiteral("Значение ШИМ")))
            values << p;
    }
    for (int i = 0; i < 1000; ++i)
        view.applyEdits(QStringLiteral("ШИМ"), {{values.at(i % values.size()), i % 101}});
    QApplication::processEvents();
    const long after = rssKiB();

    QTextStream out(stdout);
    out << "runs: " << runs << "\n";
    out << QString("undo of one edit, tree repainted: median %1 ms, max %2 ms\n")
               .arg(median(undo), 0, 'f', 3)
               .arg(*std::max_element(undo.begin(), undo.end()), 0, 'f', 3);
    out << QString("redo of one edit, tree repainted: median %1 ms, max %2 ms\n")
               .arg(median(redo), 0, 'f', 3)
               .arg(*std::max_element(redo.begin(), redo.end()), 0, 'f', 3);
    out << QString("RSS: %1 KiB with the view, %2 KiB with 1000 edits on its stack (%3 edits)\n")
               .arg(before)
               .arg(after)
               .arg(view.undoStack()->count());
    const bool ok = median(undo) < 5 && median(redo) < 5;
    out << (ok ? "undo and redo under 5 ms" : "OVER 5 ms") << Qt::endl;
    return ok ? 0 : 1;
}
