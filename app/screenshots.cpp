// lurs-screenshots: the pictures of the README, taken the way a newcomer gets there. It starts a
// simulated six-board module on loopback, presses "Подключиться" and "Конфигурирование модуля"
// in the start window, waits for the first read and grabs both windows, then the register map,
// calibration mode with its trend, after a few edits the comparison with the module and the
// preview of writing them, and last the traffic monitor during a write.
// Usage: lurs-screenshots OUTDIR   (scripts/screenshots.sh runs it under Xvfb at 1280x800)

#include "model/enums.h"
#include "sim/simserver.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"
#include "ui/calibration/calibratedialog.h"
#include "ui/comparedialog.h"
#include "ui/comparemodel.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/monitor/monitormodel.h"
#include "ui/monitor/monitorwidget.h"
#include "ui/rigestersmapwindow.h"
#include "ui/startwindow.h"
#include "ui/writepreviewdialog.h"

#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/module.h"
#include "model/property.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <QUndoStack>

#include <functional>

namespace {

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

void settle(int ms)
{
    waitFor([] { return false; }, ms);
}

int fail(const QString& text)
{
    QTextStream(stderr) << "lurs-screenshots: " << text << '\n';
    return 1;
}

bool save(QWidget* window, const QString& path)
{
    const bool ok = window->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << '\n';
    return ok;
}

MainWindow* visibleMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<MainWindow*>(w); main && main->isVisible())
            return main;
    }
    return nullptr;
}

// Opens the first board and its first channel, and selects a parameter so that its help shows.
void openFirstBoard(ModuleView* view)
{
    auto* browser = view->findChild<TreePropertyBrowser*>();
    if (!browser || browser->topLevelItems().isEmpty())
        return;
    BrowserItem* module = browser->topLevelItems().first();
    for (BrowserItem* group : module->children()) {
        if (group->children().isEmpty())
            continue;
        if (group->property()->name().startsWith(QStringLiteral("Субмодуль"))) {
            browser->setExpanded(group, true);
            BrowserItem* channel = group->children().first();
            browser->setExpanded(channel, true);
            if (!channel->children().isEmpty())
                browser->setCurrentItem(channel->children().value(3));
            return;
        }
    }
}

// Triggers one of the main window's commands, as a user does, grabs the modal dialog it opens
// if that is a Dialog, and cancels it.
template <class Dialog>
bool saveModal(MainWindow* main, const char* action, const QString& path, const QString& what)
{
    bool ok = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        if (qobject_cast<Dialog*>(dialog)) {
            settle(300);
            ok = save(dialog, path);
        } else {
            fail(QStringLiteral("%1 did not open: %2").arg(what, dialog->windowTitle()));
        }
        dialog->reject();
    });
    poll.start();
    main->findChild<QAction*>(QLatin1String(action))->trigger();
    return ok;
}

// Opens calibration mode from the main window's command, lets the trend fill for a while, and
// grabs the dialog.
bool saveCalibration(MainWindow* main, const QString& path, int seconds)
{
    bool ok = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CalibrateDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        settle(seconds * 1000);
        ok = save(dialog, path);
        dialog->exitButton()->click();
    });
    poll.start();
    main->findChild<QAction*>(QStringLiteral("actionCalibrate"))->trigger();
    return ok;
}

// Edits of the kind a commissioning day brings: the outputs' PWM values and the module's own
// Modbus address (which the preview shows apart, in its warning colour).
bool editForPictures(ModuleView* view)
{
    Module* module = view->module();
    Submodule* outputs = module->submodules().value(3);
    Property* address = module->property(QStringLiteral("Адрес MODBUS"));
    if (!outputs || outputs->channels().size() < 3 || !address)
        return false;
    QList<ModuleView::Edit> edits;
    for (int c = 0; c < 3; ++c) {
        if (Property* pwm = outputs->channels().at(c)->property(QStringLiteral("Значение ШИМ")))
            edits.append({pwm, 25 * (c + 1)});
    }
    edits.append({address, 7});
    view->applyEdits(QStringLiteral("Наладка"), edits);
    return edits.size() == 4;
}

// "Сравнить…" with the module (read fresh), only the differences shown.
bool saveComparison(MainWindow* main, const QString& path)
{
    CompareDialog* dialog = main->compare();
    if (!dialog)
        return false;
    dialog->resize(900, 420);
    emit dialog->moduleReadWanted();
    if (!waitFor(
            [main, dialog] {
                return dialog->model()->rowCount() > 0 && !main->sequencer()->isBusy();
            },
            10000))
        return false;
    if (auto* only = dialog->findChild<QCheckBox*>())
        only->setChecked(true);
    settle(300);
    const bool ok = save(dialog, path);
    dialog->close();
    return ok;
}

// Shows the traffic monitor, writes every parameter (the preview answered "Записать") and grabs
// the window while the write is under way; the boxes at its end are answered.
bool saveMonitor(MainWindow* main, const QString& path)
{
    auto* dock = main->findChild<QDockWidget*>(QStringLiteral("monitorDock"));
    const MonitorModel* model = dock->findChild<MonitorWidget*>()->model();
    dock->show();
    main->resizeDocks({dock}, {330}, Qt::Vertical);
    const int before = model->rowCount();
    bool ok = false;
    bool grabbed = false;
    QPointer<MainWindow> window = main;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The window closes after a write over TCP: the pictures save nothing.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) ==
                    QStringLiteral("Закрыть без сохранения")) {
                    button->click();
                    return;
                }
            }
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
            return;
        }
        if (auto* dialog = QApplication::activeModalWidget()) {
            for (auto* button : dialog->findChildren<QPushButton*>()) {
                if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Записать")) {
                    button->click();
                    return;
                }
            }
            return;
        }
        if (!grabbed && window && model->rowCount() >= before + 40) {
            grabbed = true;
            ok = save(window, path);
        }
    });
    poll.start();
    main->writeToDevice();
    waitFor([&] { return grabbed && (!window || !window->sequencer()->isBusy()); }, 30000);
    settle(500);
    if (!grabbed)
        fail(QStringLiteral("the write did not show in the monitor"));
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // The pictures show the defaults, not what the user's configurator remembers; nor do they
    // change it.
    const QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    if (!QDir().mkpath(outDir))
        return fail(QStringLiteral("cannot create %1").arg(outDir));

    SimServer server;
    server.addModule(
        1, {SubmoduleAI, SubmoduleAIO, SubmoduleDI, SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6}, 22);
    if (!server.listenTcp(0))
        return fail(server.errorString());

    StartWindow start;
    start.presetEthernet(QStringLiteral("127.0.0.1"), server.tcpPort());
    start.show();
    start.findChild<QPushButton*>(QStringLiteral("btnConnect"))->click();
    auto* table = start.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    if (!waitFor([table] { return table->rowCount() == 1; }, 5000))
        return fail(QStringLiteral("the simulated module was not found"));
    settle(300);
    if (!save(&start, outDir + QStringLiteral("/start-window.png")))
        return 1;

    start.findChild<QPushButton*>(QStringLiteral("btnOnline"))->click();
    if (!waitFor([] { return visibleMainWindow() && !visibleMainWindow()->views().isEmpty(); },
                 10000))
        return fail(QStringLiteral("the main window did not read the module"));
    MainWindow* main = visibleMainWindow();
    openFirstBoard(main->activeView());
    settle(500);
    if (!save(main, outDir + QStringLiteral("/main-window.png")))
        return 1;
    if (!saveModal<RigestersMapWindow>(main, "actionOpenMapRegisters",
                                       outDir + QStringLiteral("/registermap.png"),
                                       QStringLiteral("the register map")))
        return 1;
    if (!saveCalibration(main, outDir + QStringLiteral("/calibration.png"), 25))
        return 1;
    if (!editForPictures(main->activeView()))
        return fail(QStringLiteral("the parameters to edit were not found"));
    if (!saveComparison(main, outDir + QStringLiteral("/compare.png")))
        return fail(QStringLiteral("the comparison with the module did not fill"));
    // "Записать измененные параметры" up to its preview, which is cancelled.
    if (!saveModal<WritePreviewDialog>(main, "actionWriteEditable",
                                       outDir + QStringLiteral("/write-preview.png"),
                                       QStringLiteral("the write preview")))
        return 1;
    // The module keeps its address for the write the monitor shows.
    main->activeView()->undoStack()->undo();
    QPointer<MainWindow> window = main;
    if (!saveMonitor(main, outDir + QStringLiteral("/monitor.png")))
        return 1;
    if (window)
        window->close();
    settle(100);
    return 0;
}
