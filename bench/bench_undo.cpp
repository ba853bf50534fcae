// Undo and redo of one value edit in a six-board module view, tree repainted, and the memory a
// history of 1000 edits takes: in a view alone, and in the whole main window online to the
// simulator after its first read. Run offscreen: QT_QPA_PLATFORM=offscreen ./bench_undo [runs]

#include "benchfigures.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "sim/simmodule.h"
#include "support/simlink.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>
#include <QUndoStack>

namespace {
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

QList<Property*> pwmValues(Submodule* outputs)
{
    QList<Property*> values;
    for (Channel* c : outputs->channels()) {
        if (Property* p = c->property(QStringLiteral("Значение ШИМ")))
            values << p;
    }
    return values;
}

// 1000 edits over the outputs' PWM values, as a long session leaves them.
void editThousandTimes(ModuleView* view, const QList<Property*>& values)
{
    for (int i = 0; i < 1000; ++i)
        view->applyEdits(QStringLiteral("ШИМ"), {{values.at(i % values.size()), i % 101}});
    QApplication::processEvents();
}

// The RSS of the main window as the engineer has it: online over TCP to a six-board module,
// first read done, then 1000 edits. False when the window did not come up.
bool mainWindowRss(QTextStream& out)
{
    const long start = rssKiB();
    SimLink link(SimLink::Tcp);
    if (!link.start())
        return false;
    auto* window = new MainWindow(link.connectionFlags(), link.serverAddress(), link.foundTables(),
                                  link.client());
    window->resize(1280, 800);
    window->show();
    QElapsedTimer limit;
    limit.start();
    while (window->views().size() < 1 && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (window->views().size() != 1)
        return false;
    ModuleView* view = window->views().first();
    view->findChild<QTreeView*>()->expandAll();
    QApplication::processEvents();
    const long read = rssKiB();
    const QList<Property*> values = pwmValues(view->module()->submodules().at(3));
    if (values.isEmpty())
        return false;
    editThousandTimes(view, values);
    const long edited = rssKiB();
    out << QString("main window (simulator link, six boards read): RSS %1 KiB before, %2 KiB "
                   "after the read, %3 KiB with 1000 edits on the stack (%4 edits)\n")
               .arg(start)
               .arg(read)
               .arg(edited)
               .arg(view->undoStack()->count());
    delete window;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    // The window keeps settings and a journal: a run by hand must not touch the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("LURS_JOURNAL", home.filePath(QStringLiteral("journal.jsonl")).toUtf8());
    QApplication app(argc, argv);
    qInstallMessageHandler(quietDebug);
    const int runs = argc > 1 ? qMax(1, QString(argv[1]).toInt()) : 200;
    QTextStream out(stdout);

    // First, while the process holds nothing else.
    const bool windowUp = mainWindowRss(out);
    if (!windowUp)
        out << "the main window did not come up against the simulator\n";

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

    const long before = rssKiB();
    editThousandTimes(&view, pwmValues(outputs));
    const long after = rssKiB();

    out << "runs: " << runs << "\n";
    const Figures u = figures(undo);
    const Figures r = figures(redo);
    out << QString("undo of one edit, tree repainted: median %1 ms, max %2 ms\n")
               .arg(u.median, 0, 'f', 3)
               .arg(u.max, 0, 'f', 3);
    out << QString("redo of one edit, tree repainted: median %1 ms, max %2 ms\n")
               .arg(r.median, 0, 'f', 3)
               .arg(r.max, 0, 'f', 3);
    out << QString("RSS: %1 KiB with the view, %2 KiB with 1000 edits on its stack (%3 edits)\n")
               .arg(before)
               .arg(after)
               .arg(view.undoStack()->count());
    const bool ok = u.median < 5 && r.median < 5;
    out << (ok ? "undo and redo under 5 ms" : "OVER 5 ms") << Qt::endl;
    return ok && windowUp ? 0 : 1;
}
