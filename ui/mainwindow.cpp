/*
 * The configurator's main window: an MDI area of module views, a message pane, a property-info
 * pane and the menus that act on the active view. Online, a Sequencer runs every exchange with the
 * module; its signals drive the progress bar, the input lock during writes and the journal
 * records. Through dataTransferComplete and m_completed they also make a view after a read or
 * follow up a write. The first read's module is kept as the reference that opened files are
 * verified against. freshRead lends the next read to a dialog or a report. Closing asks about
 * unkept edits unless m_closingByProgram is set.
 */
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "config/configdiff.h"
#include "config/configfile.h"
#include "config/jsonfile.h"
#include "exchange/modulesearch.h"
#include "model/module.h"
#include "report/modulereport.h"
#include "resources/initresources.h"
#include "ui/appsettings.h"
#include "ui/calibration/calibratedialog.h"
#include "ui/comparedialog.h"
#include "ui/filedialogs.h"
#include "ui/journalwindow.h"
#include "ui/moduleview.h"
#include "ui/reportdialog.h"
#include "ui/monitor/monitorwidget.h"
#include "ui/rigestersmapwindow.h"
#include "ui/uilog.h"
#include "ui/writepreviewdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QModbusClient>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTime>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

// Prefix of every view title, followed by a link name, a file name or the read details.
const QString viewTitle = QStringLiteral("ОРНИКС ЛУРС-12 ");
const QString warningTitle = QStringLiteral("Внимание");
// Times in milliseconds: how long status messages stay, the pause before the window closes after a
// write that needs a reconnect, the shortest gap between progress bar updates, and the delay
// before the bar appears at all.
const int statusTimeoutMs = 5000;
const int closeAfterWriteMs = 1000;
const int progressStepMs = 100;
const int progressDelayMs = 300;

void appendLine(QPlainTextEdit* edit, const QString& text)
{
    // A plain text pane: a full write logs hundreds of lines, and they must cost next to nothing.
    edit->appendPlainText(text);
    // Scrolls to the end so the newest line stays in sight.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

} // namespace

// Online form: the sequencer takes the initial tables and the server address. m_firstRead is set
// only when the flags include Online, so only then does the first read become the reference
// module. showAddressNote needs m_sequencer and therefore runs after it is made.
MainWindow::MainWindow(int connectionFlags, int serverAddress, ModuleTables tables,
                       QModbusClient* client, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_connectionFlags(connectionFlags),
      m_client(client)
{
    setUp();
    m_sequencer = new Sequencer(client, connectionFlags, serverAddress, tables, this);
    m_firstRead = connectionFlags & ModuleView::Online;
    connectSequencer();
    connectJournal();
    showAddressNote();
    connect(this, &MainWindow::dataTransferComplete, this, &MainWindow::onCreateModule);
    // The exchange commands, which setUp left disabled.
    for (QAction* a : {ui->actionRead, ui->actionWrite, ui->actionWriteEditable,
                       ui->actionResetConfig, ui->actionCalibrate})
        a->setEnabled(true);
}

// Offline form: without a sequencer the exchange actions stay disabled. Boards can be added and
// removed, except through actionDI_4 and actionDI_6, which are left out here.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_connectionFlags(ModuleView::Offline)
{
    setUp();
    for (QAction* a : submoduleActions()) {
        if (a != ui->actionDI_4 && a != ui->actionDI_6)
            a->setEnabled(true);
    }
    ui->actionDelSubmodule->setEnabled(true);
    ui->actionNew->setEnabled(true);
}

MainWindow::~MainWindow()
{
    // If a write was still running, this removes the application event filter and the override
    // cursor.
    setBusy(false);
    // Views may still point into the reference module: they go first.
    delete m_sequencer;
    m_sequencer = nullptr;
    // Sub-windows are deleted by hand before m_referenceModule, so no view outlives the module it
    // may point into.
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* w : windows)
        delete w;
    // m_referenceModule, the first read's module, is deleted here after its view; that view was
    // made with ModuleNotOwned.
    delete m_referenceModule;
    delete ui;
    delete m_style;
}

void MainWindow::setUp()
{
    initResources();
    ui->setupUi(this);
    // The WindowsXP style is used only where the platform offers it; m_style then belongs to the
    // window and is deleted in the destructor.
    if (QStyleFactory::keys().contains(QStringLiteral("WindowsXP"))) {
        m_style = QStyleFactory::create(QStringLiteral("WindowsXP"));
        setStyle(m_style);
    }

    // Every direct child action that exists at this point starts disabled, and only the file,
    // register map and about commands are turned back on. Actions created later in setUp come
    // after this loop and stay enabled.
    const QList<QAction*> all = findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction* a : all)
        a->setEnabled(false);
    for (QAction* a : {ui->actionOpen, ui->actionSave, ui->actionSaveAs,
                       ui->actionOpenMapRegisters, ui->actionAboutProgram})
        a->setEnabled(true);
    ui->dockWidget_2->hide();
    ui->progressBar->hide();
    // A help text is a sentence or two: the module views get the height.
    resizeDocks({ui->dockWidget_2, ui->dockWidget_3}, {110, 110}, Qt::Vertical);
    ui->mainToolBar->setStyleSheet(QStringLiteral("QToolBar { spacing: 4px; }"));
    QFont barFont = ui->toolBar->font();
    barFont.setPointSize(10);
    ui->toolBar->setFont(barFont);
    ui->mainToolBar->setFont(barFont);
    ui->menuBar->setFont(barFont);

    connect(ui->actionNew, &QAction::triggered, this, [this] { createNew(); });
    connect(ui->actionOpen, &QAction::triggered, this, &MainWindow::openFileJson);
    connect(ui->actionSave, &QAction::triggered, this, &MainWindow::save);
    connect(ui->actionSaveAs, &QAction::triggered, this, &MainWindow::saveAs);
    connect(ui->actionWrite, &QAction::triggered, this, &MainWindow::writeToDevice);
    connect(ui->actionRead, &QAction::triggered, this, &MainWindow::readFromDevice);
    connect(ui->actionWriteEditable, &QAction::triggered, this, &MainWindow::writeEditableToDevice);
    createWriteShortcuts();
    // Maps each board command to the submodule type it adds; actionDI and actionDI_4 both add
    // SubmoduleDI.
    const struct
    {
        QAction* action;
        int type;
    } boards[] = {
        {ui->actionAIO, SubmoduleAIO}, {ui->actionAI, SubmoduleAI},
        {ui->actionTMP, SubmoduleTMP}, {ui->actionTMP4, SubmoduleTMP4},
        {ui->actionR, SubmoduleR},     {ui->actionDI, SubmoduleDI},
        {ui->actionDI_4, SubmoduleDI}, {ui->actionDI_6, SubmoduleDI6},
        {ui->actionDO4, SubmoduleDO4}, {ui->actionDO_6, SubmoduleDO6},
        {ui->actionSIM, SubmoduleSIM},
    };
    for (const auto& b : boards) {
        const int type = b.type;
        // type is copied into the lambda, so each action keeps its own value.
        connect(b.action, &QAction::triggered, this, [this, type] { addSubmodule(type); });
    }
    connect(ui->actionDelSubmodule, &QAction::triggered, this, &MainWindow::deleteSubmodule);
    connect(ui->actionResetConfig, &QAction::triggered, this, &MainWindow::resetConfig);
    connect(ui->actionCalibrate, &QAction::triggered, this, &MainWindow::onCalibrate);
    connect(ui->actionOpenMapRegisters, &QAction::triggered, this, &MainWindow::onOpenMapRegisters);
    connect(ui->actionAboutProgram, &QAction::triggered, this, &MainWindow::actionAboutProgram);

    // Views and the sequencer emit addMessage and addInfoProperty; these connections put that text
    // into the panes.
    connect(this, &MainWindow::addMessage, this, &MainWindow::onAddMessage);
    connect(this, &MainWindow::addInfoProperty, this, &MainWindow::onAddInfoProperty);
    connect(ui->mdiArea, &QMdiArea::subWindowActivated, this, &MainWindow::onSubWindowActivated);
    // The order matters: createReportAction places its item before the recent files menu, which
    // createSettingsActions makes.
    fillModuleMenu();
    createJournalActions();
    createUndoActions();
    createSettingsActions();
    createCompareActions();
    createReportAction();
    MonitorWidget::addDock(this);
}

void MainWindow::fillModuleMenu()
{
    // The toolbars' commands, the same actions (state and shortcuts follow).
    const QList<QAction*> items = ui->menu_2->actions();
    // The edited-only write goes right after the full write. If the full write were the menu's
    // last item, value() would give null and insertAction would append at the end.
    ui->menu_2->insertAction(items.value(items.indexOf(ui->actionWrite) + 1),
                             ui->actionWriteEditable);
    QAction* boards = ui->menu_3->menuAction();
    ui->menu_2->insertAction(boards, ui->actionCalibrate);
    ui->menu_2->insertAction(boards, ui->actionOpenMapRegisters);
    ui->menu_2->insertSeparator(boards);
    // Adds to the boards menu the board actions the form left off it.
    ui->menu_3->insertAction(ui->actionR, ui->actionTMP4);
    ui->menu_3->insertAction(ui->actionDO4, ui->actionDI_6);
    ui->menu_3->addAction(ui->actionDO_6);
}

void MainWindow::createJournalActions()
{
    auto* action = new QAction(tr("Журнал наладки…"), this);
    action->setObjectName(QStringLiteral("actionJournal"));
    ui->menu_2->addSeparator();
    ui->menu_2->addAction(action);
    connect(action, &QAction::triggered, this, &MainWindow::openJournal);
}

JournalWindow* MainWindow::openJournal()
{
    // Each call opens a new non-modal window, deleted on close, that reads the journal file at
    // m_journal's path.
    auto* window = new JournalWindow(m_journal.path(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void MainWindow::createUndoActions()
{
    m_undoGroup = new QUndoGroup(this);
    auto* menu = new QMenu(tr("Правка"), this);
    menu->setObjectName(QStringLiteral("menuEdit"));
    ui->menuBar->insertMenu(ui->menu_2->menuAction(), menu);
    auto* undo = menu->addAction(QString());
    undo->setObjectName(QStringLiteral("actionUndo"));
    undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    auto* redo = menu->addAction(QString());
    redo->setObjectName(QStringLiteral("actionRedo"));
    redo->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
    // Refreshes both actions from the group. The text names the command as verb plus the quoted
    // command text, or is the bare verb when there is none; enabled follows canUndo and canRedo.
    const auto update = [this, undo, redo] {
        const auto name = [](const QString& verb, const QString& text) {
            return text.isEmpty() ? verb : QStringLiteral("%1 «%2»").arg(verb, text);
        };
        undo->setText(name(tr("Отменить"), m_undoGroup->undoText()));
        redo->setText(name(tr("Повторить"), m_undoGroup->redoText()));
        undo->setEnabled(m_undoGroup->canUndo());
        redo->setEnabled(m_undoGroup->canRedo());
    };
    update();
    // Each of these group signals can change a text or a state, so each one reruns update.
    connect(m_undoGroup, &QUndoGroup::indexChanged, this, update);
    connect(m_undoGroup, &QUndoGroup::activeStackChanged, this, update);
    connect(m_undoGroup, &QUndoGroup::undoTextChanged, this, update);
    connect(m_undoGroup, &QUndoGroup::redoTextChanged, this, update);
    // Nothing may change the model while a write sends it.
    connect(undo, &QAction::triggered, this, [this] {
        if (!m_busy)
            m_undoGroup->undo();
    });
    connect(redo, &QAction::triggered, this, [this] {
        if (!m_busy)
            m_undoGroup->redo();
    });
}

void MainWindow::followActiveView()
{
    // The current view even while the window is not the active one.
    ModuleView* view = activeView();
    // With no view the group has no active stack, and undo and redo turn disabled.
    m_undoGroup->setActiveStack(view ? view->undoStack() : nullptr);
}

void MainWindow::createSettingsActions()
{
    ui->actionRead->setShortcut(Qt::Key_F5);
    // F1 opens the about box.
    ui->actionAboutProgram->setShortcut(QKeySequence::HelpContents);
    m_recentFilesMenu = new QMenu(tr("Последние файлы"), this);
    m_recentFilesMenu->setObjectName(QStringLiteral("menuRecentFiles"));
    ui->menu->addMenu(m_recentFilesMenu);
    connect(m_recentFilesMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentFilesMenu);
    fillRecentFilesMenu();
    // m_geometryRestored records whether saved geometry for this window was found.
    m_geometryRestored = AppSettings::rememberGeometry(this, QStringLiteral("mainWindow"));
    // The warnings pane shows when a view has warnings, not when it did last time.
    ui->dockWidget_2->hide();
}

void MainWindow::fillRecentFilesMenu()
{
    m_recentFilesMenu->clear();
    const QStringList paths = AppSettings().recentFiles();
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths.at(i);
        QAction* action = m_recentFilesMenu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setData(path);
        action->setToolTip(path);
        // The path is captured by value; the menu is rebuilt from settings each time it opens.
        connect(action, &QAction::triggered, this, [this, path] { openRecentFile(path); });
    }
    m_recentFilesMenu->setEnabled(!paths.isEmpty());
}

bool MainWindow::openRecentFile(const QString& path)
{
    // A file gone since it was listed is dropped from the list, and the menu is rebuilt before the
    // warning.
    if (!QFileInfo(path).isFile()) {
        AppSettings().removeRecentFile(path);
        fillRecentFilesMenu();
        QMessageBox::warning(
            this, warningTitle,
            tr("Файл %1 не найден; он убран из списка последних файлов.").arg(path));
        return false;
    }
    return openFile(path);
}

void MainWindow::createCompareActions()
{
    auto* action = new QAction(tr("Сравнить…"), this);
    action->setObjectName(QStringLiteral("actionCompare"));
    action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_D));
    ui->menu_2->addSeparator();
    ui->menu_2->addAction(action);
    connect(action, &QAction::triggered, this, &MainWindow::compare);
}

CompareDialog* MainWindow::compare()
{
    ModuleView* view = activeView();
    if (!view || !view->module()) {
        showStatus(tr("Нет конфигурации для сравнения"));
        return nullptr;
    }
    // The dialog is non-modal and deletes itself. Every open view is offered with its window
    // title, the active one included.
    auto* dialog = new CompareDialog(view, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* w : windows) {
        if (auto* other = qobject_cast<ModuleView*>(w->widget()))
            dialog->addView(other, w->windowTitle());
    }
    // The module is offered only when a sequencer with a client exists.
    dialog->setModuleAvailable(m_sequencer && m_sequencer->client());
    // A module read the dialog asks for goes through freshRead, so its tables reach the dialog
    // instead of opening a new view. A busy exchange, no connection or a failed read ends in
    // moduleReadFailed.
    connect(dialog, &CompareDialog::moduleReadWanted, this, [this, dialog] {
        freshRead(
            dialog, [dialog](const ModuleTables& tables) { dialog->compareWithModule(tables); },
            [dialog](const QString&) { dialog->moduleReadFailed(tr("чтение не завершено")); });
    });
    dialog->show();
    return dialog;
}

void MainWindow::createReportAction()
{
    auto* action = new QAction(tr("Отчёт…"), this);
    action->setObjectName(QStringLiteral("actionReport"));
    ui->menu->insertAction(m_recentFilesMenu->menuAction(), action);
    ui->menu->insertSeparator(m_recentFilesMenu->menuAction());
    connect(action, &QAction::triggered, this, &MainWindow::report);
}

void MainWindow::report()
{
    ModuleView* view = activeView();
    if (!view || !view->module()) {
        showStatus(tr("Нет конфигурации для отчёта"));
        return;
    }
    QString title;
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* w : windows) {
        // The title of the active view's sub-window names the configuration in the offline report.
        if (w->widget() == view)
            title = w->windowTitle();
    }
    const bool online = m_sequencer && m_sequencer->client();
    const QString source =
        online ? tr("Отчёт о модуле по адресу %1: значения будут заново прочитаны из модуля. В "
                    "модуль ничего не записывается.")
                     .arg(m_sequencer->serverAddress())
               : tr("Отчёт о конфигурации окна «%1»: это значения файла, а не модуля.").arg(title);
    // The note about unsaved edits is shown only online, where the report takes the module's
    // values and not the view's.
    const QString note = online && view->isModified()
                             ? tr("В окне есть незаписанные изменения: в отчёт они не входят, он "
                                  "показывает то, что хранит модуль.")
                             : QString();
    ReportDialog dialog(source, note, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The file is held by a shared_ptr, so the read callback below keeps the comparison file alive
    // until the read ends.
    std::shared_ptr<Module> file;
    const QString filePath = dialog.comparisonFile();
    if (!filePath.isEmpty()) {
        QString error;
        file.reset(ConfigFile::load(filePath, &error));
        if (!file) {
            QMessageBox::warning(this, warningTitle, tr("Отчёт не записан: %1").arg(error));
            return;
        }
        const QStringList warnings = file->warnings();
        // A file with load warnings is used only if the user answers Yes.
        if (!warnings.isEmpty() &&
            QMessageBox::question(this, warningTitle,
                                  tr("Файл %1 загружен с предупреждениями:\n%2\n\nСравнить с ним "
                                     "в том виде, в каком он загружен?")
                                      .arg(filePath, warnings.join(QLatin1Char('\n')))) !=
                QMessageBox::Yes)
            return;
    }
    // Example: online with address 5 the name is отчёт-адрес-5.pdf. Offline, a view of cfg.lrcf
    // proposes cfg.pdf, and a view never saved proposes отчёт.pdf.
    const QString proposed =
        online ? tr("отчёт-адрес-%1.pdf").arg(m_sequencer->serverAddress())
               : QFileInfo(view->fileName().isEmpty() ? tr("отчёт") : view->fileName())
                         .completeBaseName() +
                     QStringLiteral(".pdf");
    // The chosen filter decides the suffix, and formatOf in writeReport picks the format from the
    // path.
    const QString path =
        FileDialogs::saveFile(this, QStringLiteral("report"), tr("Сохранить отчёт"), proposed,
                              tr("PDF (*.pdf);;HTML (*.html)"), QStringLiteral("pdf"));
    if (path.isEmpty())
        return;
    if (!online) {
        ModuleReport report(ConfigDiff::tablesOf(view->module()));
        report.setConfiguration(view->fileName().isEmpty() ? title : view->fileName());
        if (file)
            report.setComparison(file.get(), filePath);
        writeReport(report, path);
        return;
    }
    showStatus(tr("Чтение модуля для отчёта…"));
    // The report is built in the callback only once the whole read has come in; a failure warns
    // and writes nothing.
    freshRead(
        this,
        [this, path, file, filePath](const ModuleTables& tables) {
            ModuleReport report(tables);
            report.setModule(JournalRecord::linkText(m_client), m_sequencer->serverAddress());
            if (file)
                report.setComparison(file.get(), filePath);
            writeReport(report, path);
        },
        [this](const QString& why) {
            // Half a module is no module's report: nothing is written, an older file stays.
            warnLater(tr("Отчёт не записан: модуль не прочитан целиком.\n\n%1").arg(why));
        });
}

void MainWindow::writeReport(const ModuleReport& report, const QString& path)
{
    QString error;
    // A failure is shown through warnLater, so the box opens after the current call chain has
    // returned.
    if (report.write(path, ModuleReport::formatOf(path), &error))
        showStatus(tr("Отчёт записан: %1").arg(QDir::toNativeSeparators(path)));
    else
        warnLater(error);
}

// Lends the next full read to receiver: its tables go to taken instead of a new view, and a
// failure goes to failed. It returns false and calls failed at once when there is no sequencer, an
// exchange is running or the read does not start.
bool MainWindow::freshRead(QObject* receiver,
                           const std::function<void(const ModuleTables&)>& taken,
                           const std::function<void(const QString&)>& failed)
{
    if (!m_sequencer || m_sequencer->isBusy()) {
        failed(tr("обмен с модулем уже идет"));
        return false;
    }
    // UniqueConnection keeps repeated fresh reads from connecting the handler more than once.
    connect(m_sequencer, &Sequencer::ended, this, &MainWindow::onFreshReadEnded,
            Qt::UniqueConnection);
    m_freshReceiver = receiver;
    m_freshTaken = taken;
    m_freshFailed = failed;
    // The failed handler in connectJournal fills m_freshFailure while m_freshReading is set.
    m_freshFailure.clear();
    m_freshReading = true;
    // The module block too: its address and port settings are compared and reported as well.
    if (!m_sequencer->readAll(true) && m_freshReading) {
        m_freshReading = false;
        failed(tr("нет подключения к модулю"));
        return false;
    }
    return true;
}

void MainWindow::onFreshReadEnded(Sequencer::Operation operation, bool ok)
{
    // Only the read freshRead started is handled here. If takeFreshRead has already taken its
    // tables, m_freshReading is false and nothing happens.
    if (operation != Sequencer::Reading || !m_freshReading)
        return;
    m_freshReading = false;
    // The failure text is the sequencer's failure line when one came, otherwise a generic one.
    if (m_freshReceiver && !ok)
        m_freshFailed(m_freshFailure.isEmpty() ? tr("чтение не завершено") : m_freshFailure);
}

// Called on every readFinished. True means the tables belonged to a fresh read and no view is
// made.
bool MainWindow::takeFreshRead(const ModuleTables& tables)
{
    if (!m_freshReading)
        return false;
    m_freshReading = false;
    // A fresh read also brings the module block, so the address note is checked again.
    showAddressNote();
    if (m_freshReceiver)
        m_freshTaken(tables);
    return true;
}

void MainWindow::connectSequencer()
{
    // The progress bar appears only if the exchange is still running after the delay; during a
    // write the locked widgets grey out at the same moment.
    m_progressDelay.setSingleShot(true);
    m_progressDelay.setInterval(progressDelayMs);
    connect(&m_progressDelay, &QTimer::timeout, this, [this] {
        if (!m_sequencer->isBusy())
            return;
        ui->progressBar->show();
        if (m_busy) {
            for (QWidget* w : lockedDuringWrite())
                w->setEnabled(false);
        }
    });
    connect(m_sequencer, &Sequencer::started, this, &MainWindow::onSequenceStarted);
    // Updates closer than 100 ms after the last shown one are dropped, except the first (done 0)
    // and the last (done equal to total). Steps 40 ms apart therefore show about every third one.
    connect(m_sequencer, &Sequencer::progress, this, [this](int done, int total) {
        // A bar repaints at every step; a few times a second is all an eye can follow.
        if (done != 0 && done != total && m_progressShown.isValid() &&
            m_progressShown.elapsed() < progressStepMs)
            return;
        m_progressShown.start();
        // qMax keeps the range non-empty when total is 0.
        ui->progressBar->setRange(0, qMax(total, 1));
        ui->progressBar->setValue(done);
    });
    connect(m_sequencer, &Sequencer::message, this, &MainWindow::addMessage);
    // Notices go to both the status bar and the message pane, and open the pane.
    connect(m_sequencer, &Sequencer::notice, this, [this](const QString& text) {
        showStatus(text);
        emit addMessage(text);
        ui->dockWidget_2->show();
    });
    connect(m_sequencer, &Sequencer::failed, this, &MainWindow::onSequenceFailed);
    connect(m_sequencer, &Sequencer::ended, this, &MainWindow::onSequenceEnded);
    // A read the window started itself becomes a new view through dataTransferComplete and
    // onCreateModule.
    connect(m_sequencer, &Sequencer::readFinished, this, [this](const ModuleTables& tables) {
        if (takeFreshRead(tables))
            return;
        m_completed = Sequencer::Reading;
        // A read after a reset brings the module block, address word included.
        showAddressNote();
        emit dataTransferComplete();
    });
    // A completed write is journaled here, before the window reports it. reconnect says whether
    // the module needs a new connection after applying its settings.
    connect(m_sequencer, &Sequencer::writeFinished, this, [this](bool reconnect) {
        m_completed = Sequencer::Writing;
        m_reconnect = reconnect;
        record(JournalRecord::Write, true);
        emit dataTransferComplete();
    });
}

void MainWindow::connectJournal()
{
    // Each exchange starts with no failure line, so a record carries only its own.
    connect(m_sequencer, &Sequencer::started, this, [this] { m_journalFailure.clear(); });
    connect(m_sequencer, &Sequencer::failed, this, [this](const QString& text) {
        // The failed request and the text make the line that goes into the journal and, during a
        // fresh read, to its failure callback.
        m_journalFailure = Sequencer::failureLine(m_sequencer->failedRequest(), text);
        if (m_freshReading)
            m_freshFailure = m_journalFailure;
    });
    connect(m_sequencer, &Sequencer::ended, this, [this](Sequencer::Operation operation, bool ok) {
        // Successful writes were journaled in writeFinished, so only failed writes, reads and
        // resets are recorded here; other operations are not journaled.
        switch (operation) {
        case Sequencer::Writing:
            if (!ok) // a completed write is recorded before the window reports it
                record(JournalRecord::Write, false);
            break;
        case Sequencer::Reading:
            record(JournalRecord::Read, ok);
            break;
        case Sequencer::Resetting:
            record(JournalRecord::Reset, ok);
            break;
        default:
            break;
        }
    });
}

void MainWindow::record(JournalRecord::Action action, bool ok)
{
    // Each record holds the action, link, address and module table. Writes add the active view's
    // file path, when it has one, and the registers the module acknowledged against the baseline.
    QJsonObject entry =
        JournalRecord::make(action, JournalRecord::linkText(m_client), m_sequencer->serverAddress(),
                            m_sequencer->tables().moduleTable());
    if (action == JournalRecord::Write) {
        if (ModuleView* view = activeView()) {
            if (!view->fileName().isEmpty())
                entry.insert(QStringLiteral("file"),
                             QFileInfo(view->fileName()).absoluteFilePath());
        }
        JournalRecord::setRegisters(&entry, m_sequencer->acknowledged(),
                                    m_sequencer->baselineTables());
    }
    JournalRecord::setOutcome(&entry, ok, m_journalFailure);
    QString warning;
    // A journal that cannot be appended to is reported in the pane and in a deferred box; the
    // exchange itself is not affected.
    m_journal.append(entry, &warning);
    if (warning.isEmpty())
        return;
    emit addMessage(warning);
    ui->dockWidget_2->show();
    warnLater(warning);
}

ModuleView* MainWindow::activeView() const
{
    // currentSubWindow is null while the main window is not active; the first sub-window is used
    // then, or null when there is none.
    QMdiSubWindow* sub = ui->mdiArea->currentSubWindow();
    if (!sub) {
        const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
        if (windows.isEmpty())
            return nullptr;
        sub = windows.first();
    }
    return qobject_cast<ModuleView*>(sub->widget());
}

QList<ModuleView*> MainWindow::views() const
{
    QList<ModuleView*> out;
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* w : windows) {
        if (auto* view = qobject_cast<ModuleView*>(w->widget()))
            out.append(view);
    }
    return out;
}

ModuleTables MainWindow::tables() const
{
    // Without a sequencer the offline tables are returned.
    return m_sequencer ? m_sequencer->tables() : m_offlineTables;
}

QList<QAction*> MainWindow::submoduleActions() const
{
    return {ui->actionAIO, ui->actionAI,   ui->actionTMP,  ui->actionTMP4,
            ui->actionR,   ui->actionDI,   ui->actionDI_4, ui->actionDI_6,
            ui->actionDO4, ui->actionDO_6, ui->actionSIM};
}

QString MainWindow::linkName() const
{
    if (!m_client)
        return QString();
    // TCP gives the network address and serial the port name; with neither flag the result is
    // empty.
    if (m_connectionFlags & ModuleView::TcpLink)
        return m_client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString();
    if (m_connectionFlags & ModuleView::SerialLink)
        return m_client->connectionParameter(QModbusDevice::SerialPortNameParameter).toString();
    return QString();
}

QString MainWindow::readTitle() const
{
    QString title = viewTitle + linkName();
    // Only a TCP link adds its port after a colon.
    if (m_client && (m_connectionFlags & ModuleView::TcpLink))
        title += QLatin1Char(':') +
                 m_client->connectionParameter(QModbusDevice::NetworkPortParameter).toString();
    title += tr(", адрес %1, прочитан %2")
                 .arg(m_sequencer ? m_sequencer->serverAddress() : 0)
                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // Two reads within a second.
    QStringList taken;
    const QList<QMdiSubWindow*> windows = ui->mdiArea->subWindowList();
    for (QMdiSubWindow* w : windows)
        taken << w->windowTitle();
    QString unique = title;
    // Example: if T and T (2) are both taken, the loop returns T (3).
    for (int n = 2; taken.contains(unique); ++n)
        unique = QStringLiteral("%1 (%2)").arg(title).arg(n);
    return unique;
}

void MainWindow::addView(ModuleView* view, const QString& title)
{
    // An empty title gets the prefix and the link name.
    const QString text = title.isEmpty() ? viewTitle + linkName() : title;
    QMdiSubWindow* sub = ui->mdiArea->addSubWindow(view);
    sub->setWindowTitle(text);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The filter catches the sub-window's close so unsaved edits can be asked about.
    sub->installEventFilter(this);
    auto* random = QRandomGenerator::global();
    // Each new window starts at a random offset from 0 to 99 pixels on each axis, so windows do
    // not stack exactly on top of each other.
    const int x = random->bounded(100);
    const int y = random->bounded(100);
    // 800 x 600, unless that would run past the area: a cut-off tree hides its last rows.
    const QSize area = ui->mdiArea->viewport()->size();
    // Example: an area 900 wide with x 50 gives 800, and one 600 wide gives 550. An area 400 wide
    // or narrower keeps 800.
    const int width = area.width() > 400 ? qMin(800, area.width() - x) : 800;
    const int height = area.height() > 300 ? qMin(600, area.height() - y) : 600;
    sub->setGeometry(x, y, width, height);
    connect(view, &ModuleView::addMessage, this, &MainWindow::addMessage);
    connect(view, &ModuleView::addInfoProperty, this, &MainWindow::addInfoProperty);
    // Each view's undo stack joins the group; followActiveView below makes it the active one.
    m_undoGroup->addStack(view->undoStack());
    connect(view, &ModuleView::enableSave, this, [this, view](bool enable) {
        // Save acts on the active view: another view's edits must not switch it.
        if (view == activeView())
            onEnableSave(enable);
    });
    sub->show();
    ui->mdiArea->setActiveSubWindow(sub);
    followActiveView();

    // The module's load warnings go to the message pane, each prefixed with the window title.
    if (Module* module = view->module()) {
        const QStringList warnings = module->warnings();
        for (const QString& w : warnings)
            emit addMessage(text.trimmed() + QStringLiteral(": ") + w);
        if (!warnings.isEmpty())
            ui->dockWidget_2->show();
    }
}

bool MainWindow::createNew()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Выберите тип модуля"));
    dialog.setMinimumWidth(250);
    AppSettings::rememberGeometry(&dialog, QStringLiteral("newModuleDialog"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* types = new QComboBox(&dialog);
    // Only one module type is offered.
    types->addItem(typeModuleName(ModuleLurs), int(ModuleLurs));
    layout->addWidget(types);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    auto* view = new ModuleView(m_connectionFlags, types->currentData().toInt(), this);
    addView(view, QString());
    return true;
}

void MainWindow::addSubmodule(int typeSubModule)
{
    ModuleView* view = activeView();
    if (!view) {
        qCDebug(lcUi) << "<MainWindow::mapped> Модуль не найден";
        emit addMessage(QStringLiteral("Модуль не найден"));
        return;
    }
    view->addSubmodule(typeSubModule);
}

void MainWindow::deleteSubmodule()
{
    if (ModuleView* view = activeView())
        view->deleteSubmodule();
}

void MainWindow::readFromDevice()
{
    // Offline there is no sequencer, and reading does nothing.
    if (!m_sequencer)
        return;
    if (m_sequencer->isBusy()) {
        showStatus(tr("Обмен с модулем уже идет"));
        return;
    }
    m_sequencer->readAll();
}

void MainWindow::writeToDevice()
{
    startWrite(false);
}

void MainWindow::writeEditableToDevice()
{
    startWrite(true);
}

void MainWindow::startWrite(bool editedOnly)
{
    ModuleView* view = activeView();
    if (!m_sequencer || !view || !view->module())
        return;
    if (m_sequencer->isBusy()) {
        showStatus(tr("Обмен с модулем уже идет"));
        return;
    }
    // The model fills in its words; the tables keep what the model does not own.
    const ModuleTables packed = view->module()->writeToTables(m_sequencer->tables());
    // Settings of channels the module's tables do not reach go nowhere: say so.
    const QStringList unplaced = view->module()->writeWarnings();
    for (const QString& w : unplaced)
        emit addMessage(w);
    if (!unplaced.isEmpty())
        ui->dockWidget_2->show();
    if (!confirmWrite(packed, editedOnly))
        return;
    // A false return means nothing was started, for instance when no edited parameter differs.
    const bool started =
        editedOnly ? m_sequencer->writeChanged(packed) : m_sequencer->writeAll(packed);
    // The status line appears only when a client exists.
    if (!started && m_sequencer->client())
        showStatus(tr("Нет измененных параметров для записи"));
}

bool MainWindow::confirmWrite(const ModuleTables& packed, bool editedOnly)
{
    // Edited-only writes skip the preview unless WritePreviewDialog is set to preview them.
    if (editedOnly && !WritePreviewDialog::previewsChangedWrites())
        return true;
    // Nothing to send: the sequencer says so itself.
    if (m_sequencer->planWrite(packed, editedOnly).writes.isEmpty())
        return true;
    WritePreviewDialog dialog(*m_sequencer, packed, editedOnly, this);
    if (dialog.exec() == QDialog::Accepted)
        return true;
    // Cancelling leaves both the view and the module untouched.
    showStatus(tr("Запись отменена: в модуль ничего не отправлено"));
    return false;
}

void MainWindow::createWriteShortcuts()
{
    // F5 reads; the writes sit next to it, and the preview stands between the key and the module.
    ui->actionWriteEditable->setShortcut(QKeySequence(Qt::Key_F6));
    ui->actionWrite->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
}

// This and the two methods below do nothing without a sequencer.
void MainWindow::read(TypeResponse typeResponse)
{
    if (m_sequencer)
        m_sequencer->read(typeResponse);
}

void MainWindow::write(TypeResponse typeResponse)
{
    if (m_sequencer)
        m_sequencer->write(typeResponse);
}

void MainWindow::enableEeprom(bool flag)
{
    if (m_sequencer)
        m_sequencer->enableEeprom(flag);
}

void MainWindow::resetConfig()
{
    // A reset is refused without a word while an exchange runs.
    if (!m_sequencer || m_sequencer->isBusy())
        return;
    const auto answer = QMessageBox::question(
        this, warningTitle,
        tr("Сбросить конфигурацию модуля к заводской? Все параметры модуля будут заменены "
           "заводскими, открытые окна конфигурации будут закрыты."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // On success onSequenceEnded closes every view without asking.
    m_sequencer->resetConfig();
}

void MainWindow::rebootModule()
{
    if (m_sequencer)
        m_sequencer->rebootModule();
}

void MainWindow::onSequenceStarted(Sequencer::Operation operation, int requests)
{
    // An operation with no requests shows no bar and does not lock input.
    if (requests == 0)
        return;
    ui->progressBar->setRange(0, requests);
    ui->progressBar->setValue(0);
    ui->progressBar->setEnabled(true);
    // A bar that comes and goes within a blink only makes the window jump.
    m_progressDelay.start();
    // Only writes lock input and start the timer that writeSummary reads.
    if (operation == Sequencer::Writing) {
        m_writeTimer.start();
        setBusy(true);
    }
}

void MainWindow::onSequenceFailed(const QString& text, bool warn, const QString& detail)
{
    // text goes to the debug log, the status bar and the pane. detail goes only to the pane and,
    // when warn is set, into a deferred box after text.
    qCDebug(lcUi).noquote() << text;
    showStatus(text);
    emit addMessage(text);
    if (!detail.isEmpty())
        emit addMessage(detail);
    ui->dockWidget_2->show();
    if (warn)
        warnLater(detail.isEmpty() ? text : text + QStringLiteral("\n\n") + detail);
}

void MainWindow::onSequenceEnded(Sequencer::Operation operation, bool ok)
{
    if (operation == Sequencer::Resetting && ok) {
        // The views showed the configuration the module no longer holds; the user agreed.
        m_closingByProgram = true;
        ui->mdiArea->closeAllSubWindows();
        m_closingByProgram = false;
    }
    // This returns before setBusy(false), so the event filter and the busy cursor stay as well.
    if (operation == Sequencer::Writing && ok && m_reconnect) {
        // Stays locked until the window closes: the user connects again.
        for (QWidget* w : lockedDuringWrite())
            w->setEnabled(false);
        return;
    }
    setBusy(false);
    m_progressDelay.stop();
    ui->progressBar->hide();
}

void MainWindow::onCreateModule()
{
    // m_completed is cleared before acting, so a repeated dataTransferComplete does nothing.
    const Sequencer::Operation operation = m_completed;
    m_completed = Sequencer::None;
    switch (operation) {
    case Sequencer::Reading: {
        int flags = m_connectionFlags;
        // Only the first read's view gets ModuleNotOwned, since its module becomes
        // m_referenceModule.
        if (m_firstRead)
            flags |= ModuleView::ModuleNotOwned;
        auto* view = new ModuleView(flags, m_sequencer->tables(), this);
        addView(view, readTitle());
        m_progressDelay.stop();
        ui->progressBar->hide();
        if (m_firstRead) {
            m_referenceModule = view->module();
            m_firstRead = false;
        }
        break;
    }
    case Sequencer::Writing: {
        // Only now does the module hold what the marks stood for.
        const QPointer<ModuleView> written = activeView();
        if (written)
            written->markWritten();
        const QString summary = writeSummary();
        showStatus(tr("Конфигурация успешно записана!") + QLatin1Char(' ') + summary);
        if (!m_reconnect)
            break;
        // The window closes a second later, after the box that closeAfterWrite shows.
        QTimer::singleShot(closeAfterWriteMs, this,
                           [this, written, summary] { closeAfterWrite(written, summary); });
        break;
    }
    default:
        break;
    }
}

QString MainWindow::writeSummary() const
{
    // Example: 2340 ms gives 2,3 с in Russian number format; 640 ms gives 640 мс.
    const qint64 ms = m_writeTimer.isValid() ? m_writeTimer.elapsed() : 0;
    const QString took =
        ms < 1000 ? tr("%1 мс").arg(ms)
                  : tr("%1 с").arg(QLocale(QLocale::Russian).toString(ms / 1000.0, 'f', 1));
    const ModuleTables tables = m_sequencer->tables();
    // The register count is the number of writes the module acknowledged.
    return tr("Записано регистров: %1 в модуль %2 (адрес %3) за %4.")
        .arg(m_sequencer->acknowledged().size())
        .arg(typeModuleName(tables.moduleTable().value(ModuleTables::WordType)))
        .arg(m_sequencer->serverAddress())
        .arg(took);
}

void MainWindow::closeAfterWrite(QPointer<ModuleView> written, const QString& summary)
{
    const bool tcp = m_connectionFlags & ModuleView::TcpLink;
    const QString next =
        tcp ? tr("Модуль применит новые сетевые настройки: окно закроется, и стартовое окно "
                 "подключится к модулю снова.")
            : tr("Модуль применит новые настройки связи: окно закроется, подключитесь к модулю "
                 "снова.");
    // The loop ends when the view has nothing unsaved, the user picks anything other than save,
    // the view is gone, or a save leaves it named and unmodified.
    for (;;) {
        const bool unsaved = written && (written->fileName().isEmpty() || written->isModified());
        // The title is the one every box of this window has; the icon says it is no warning.
        QMessageBox box(QMessageBox::Information, warningTitle,
                        tr("Конфигурация успешно записана!"), QMessageBox::NoButton, this);
        QString details = summary + QLatin1Char('\n') + next;
        QPushButton* save = nullptr;
        if (unsaved) {
            details += QStringLiteral("\n\n") + tr("Записанная конфигурация не сохранена в файл.");
            QPushButton* discard =
                box.addButton(tr("Закрыть без сохранения"), QMessageBox::RejectRole);
            save = box.addButton(tr("Сохранить в файл…"), QMessageBox::ActionRole);
            box.setDefaultButton(save);
            box.setEscapeButton(discard);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        box.setInformativeText(details);
        box.exec();
        if (!save || box.clickedButton() != save || !written)
            break;
        if (auto* sub = qobject_cast<QMdiSubWindow*>(written->parentWidget()))
            ui->mdiArea->setActiveSubWindow(sub);
        saveAs();
        // A cancelled or failed save asks again: the window is about to close.
        if (written && !written->fileName().isEmpty() && !written->isModified())
            break;
    }
    // Only after a TCP write does moduleToReopen report an address.
    m_reopenModule = tcp;
    m_closingByProgram = true;
    close();
}

int MainWindow::moduleToReopen() const
{
    // 0 means there is no module to reopen.
    return m_reopenModule && m_sequencer ? m_sequencer->serverAddress() : 0;
}

QList<QWidget*> MainWindow::lockedDuringWrite() const
{
    // The progress bar stays live; everything that could change what is being written does not.
    QList<QWidget*> locked{ui->mdiArea, ui->menuBar, ui->mainToolBar, ui->toolBar};
    // A comparison takes values into the views.
    const QList<CompareDialog*> comparisons = findChildren<CompareDialog*>();
    for (CompareDialog* dialog : comparisons)
        locked.append(dialog);
    return locked;
}

void MainWindow::setBusy(bool busy)
{
    // Repeated calls with the same state do nothing, so the cursor is pushed once and restored
    // once.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        // Input stops at once; the greyed look follows with the progress bar, so that a write
        // of a few registers does not repaint the whole window twice.
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        return;
    }
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    for (QWidget* w : lockedDuringWrite())
        w->setEnabled(true);
}

// Only user input events are blocked, and only for widgets in the locked list or inside one. Paint
// and timer events keep flowing, so the progress bar keeps updating.
bool MainWindow::isLockedInput(QObject* watched, QEvent* event) const
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        break;
    default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget)
        return false;
    for (QWidget* locked : lockedDuringWrite()) {
        if (locked == widget || locked->isAncestorOf(widget))
            return true;
    }
    return false;
}

void MainWindow::showStatus(const QString& text)
{
    // Each message stays for statusTimeoutMs, five seconds.
    statusBar()->showMessage(text, statusTimeoutMs);
}

void MainWindow::showAddressNote()
{
    const QString note = ModuleSearch::addressNote(m_sequencer->serverAddress(),
                                                   m_sequencer->tables().moduleTable());
    // An unchanged note returns here, so the same text is not added to the pane twice; while both
    // are empty no label is made.
    if (note == (m_addressNote ? m_addressNote->text() : QString()))
        return;
    if (!m_addressNote) {
        m_addressNote = new QLabel(this);
        m_addressNote->setObjectName(QStringLiteral("addressNote"));
        statusBar()->addPermanentWidget(m_addressNote);
    }
    m_addressNote->setText(note);
    m_addressNote->setVisible(!note.isEmpty());
    if (note.isEmpty())
        return;
    emit addMessage(note);
    ui->dockWidget_2->show();
}

void MainWindow::warnLater(const QString& text)
{
    // A zero-delay timer opens the box from the event loop, not inside the slot or signal handler
    // that asked for it.
    QTimer::singleShot(0, this, [this, text] {
        QMessageBox box(QMessageBox::Warning, warningTitle, text, QMessageBox::Ok, this);
        box.exec();
    });
}

void MainWindow::openFileJson()
{
    const QString path = FileDialogs::openFile(this, QStringLiteral("open"),
                                               tr("Открыть конфигурацию"), tr("lrcf (*.lrcf)"));
    if (!path.isEmpty())
        openFile(path);
}

bool MainWindow::openFile(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    // Online, a file opens only after the first read, since it is verified against
    // m_referenceModule.
    if (m_sequencer && !m_referenceModule) {
        QMessageBox::warning(
            this, warningTitle,
            tr("Не возможно сверить конфигурацию, создайте модуль и повторите загрузку"));
        return false;
    }

    QString error;
    Module* module = ConfigFile::load(path, &error);
    if (!module) {
        QMessageBox::warning(this, warningTitle, error);
        return false;
    }
    auto* view = new ModuleView(m_connectionFlags, module, this);
    const QString title = viewTitle + fileName;

    if (m_sequencer) {
        // A file that does not match the module read is refused, and its view is deleted before it
        // is ever shown.
        const QString mismatch = ConfigFile::verify(m_referenceModule, module);
        if (!mismatch.isEmpty()) {
            delete view;
            QMessageBox::warning(this, warningTitle, mismatch);
            return false;
        }
    }
    view->setFileName(path);
    addView(view, title);
    AppSettings().addRecentFile(path);
    fillRecentFilesMenu();
    // What the file held that was not taken, or was kept without being known, is said in the
    // box and marked in the tree: this is not a clean load.
    const QStringList warnings = module->warnings();
    if (!warnings.isEmpty()) {
        view->markLoadWarnings();
        QMessageBox::warning(this, warningTitle,
                             tr("Конфигурация загружена с предупреждениями:\n%1")
                                 .arg(warnings.join(QLatin1Char('\n'))));
    } else if (m_sequencer) {
        // Online, a load without warnings is confirmed in a box; offline nothing is said.
        QMessageBox::information(this, warningTitle, tr("Конфигурация успешно загружена"));
    }
    return true;
}

bool MainWindow::save()
{
    ModuleView* view = activeView();
    if (!view)
        return false;
    // A view never saved goes through Save As.
    if (view->fileName().isEmpty())
        return saveAs();
    return saveToFile(view->fileName());
}

bool MainWindow::saveAs()
{
    ModuleView* view = activeView();
    if (!view)
        return false;
    const QString path = FileDialogs::saveFile(
        this, QStringLiteral("save"), tr("Сохранить конфигурацию как"),
        QFileInfo(view->fileName()).fileName(), tr("lrcf (*.lrcf)"), QStringLiteral("lrcf"));
    return !path.isEmpty() && saveToFile(path);
}

bool MainWindow::saveToFile(const QString& path)
{
    ModuleView* view = activeView();
    if (!view || !view->module())
        return false;
    JsonFile::Outcome outcome;
    if (!JsonFile::write(view->module()->toJson(), path, &outcome)) {
        // The marks and the save action stay: nothing has been kept yet.
        QMessageBox::warning(
            this, warningTitle,
            tr("Не удалось сохранить конфигурацию в файл %1: %2").arg(path, outcome.message));
        return false;
    }
    view->setFileName(path);
    // Only offline views are retitled after the saved file.
    if (m_connectionFlags & ModuleView::Offline) {
        if (QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget()))
            sub->setWindowTitle(viewTitle + QLatin1Char(' ') + QFileInfo(path).fileName());
    }
    // After a successful save the edit marks clear, and Save stays disabled until the next edit.
    view->markSaved();
    ui->actionSave->setEnabled(false);
    AppSettings().addRecentFile(path);
    fillRecentFilesMenu();
    showStatus(tr("Конфигурация сохранена в файл %1").arg(path));
    return true;
}

void MainWindow::onAddMessage(QString msg)
{
    appendLine(ui->textEdit, msg);
}

void MainWindow::onAddInfoProperty(QString info)
{
    // Replaces the info pane's text and scrolls to its end.
    ui->tePropertyInfo->setPlainText(info);
    ui->tePropertyInfo->verticalScrollBar()->setValue(
        ui->tePropertyInfo->verticalScrollBar()->maximum());
}

void MainWindow::onEnableSave(bool param)
{
    ui->actionSave->setEnabled(param);
}

void MainWindow::onSubWindowActivated(QMdiSubWindow* subWindows)
{
    followActiveView();
    // With no window active the board commands are off. Offline they come back on with a window,
    // and Save follows the view's modified state.
    if (!subWindows) {
        for (QAction* a : submoduleActions())
            a->setEnabled(false);
        ui->actionDelSubmodule->setEnabled(false);
        return;
    }
    if (m_connectionFlags & ModuleView::Offline) {
        for (QAction* a : submoduleActions())
            a->setEnabled(true);
        ui->actionDelSubmodule->setEnabled(true);
    }
    if (auto* view = qobject_cast<ModuleView*>(subWindows->widget()))
        ui->actionSave->setEnabled(view->isModified());
}

void MainWindow::onCalibrate()
{
    ModuleView* view = activeView();
    if (!view || !view->module() || !m_sequencer || m_sequencer->isBusy())
        return;
    // The whole window is disabled, and the dialog has no parent. The inner block destroys the
    // dialog after its closing warning is read and before the window is enabled again.
    setEnabled(false);
    QString warning;
    {
        CalibrateDialog dialog(view->module(), m_sequencer->queue(), m_sequencer->serverAddress(),
                               nullptr);
        dialog.exec();
        warning = dialog.closingWarning();
    }
    setEnabled(true);
    if (!warning.isEmpty()) {
        emit addMessage(warning);
        QMessageBox::warning(this, warningTitle, warning);
    }
}

void MainWindow::onOpenMapRegisters()
{
    ModuleView* view = activeView();
    if (!view || !view->module())
        return;
    if (view->module()->submodules().isEmpty()) {
        QMessageBox::warning(this, warningTitle, tr("Ни один субмодуль не установлен"));
        return;
    }
    // The map is a snapshot: the model must not change under it while it is open.
    QPointer<MainWindow> self(this);
    setEnabled(false);
    RigestersMapWindow map(view->module(), nullptr);
    map.exec();
    if (self)
        setEnabled(true);
}

bool MainWindow::confirmClose(const QList<QMdiSubWindow*>& windows)
{
    for (QMdiSubWindow* w : windows) {
        auto* view = qobject_cast<ModuleView*>(w->widget());
        // Windows without a view or without unkept edits are passed over.
        if (!view || !view->hasUnkeptEdits())
            continue;
        QMessageBox box(QMessageBox::Question, warningTitle,
                        tr("Изменения в окне «%1» не сохранены ни в файле, ни в модуле. "
                           "Сохранить их в файл?")
                            .arg(w->windowTitle().trimmed()),
                        QMessageBox::NoButton, this);
        QPushButton* save = box.addButton(tr("Сохранить"), QMessageBox::AcceptRole);
        box.addButton(tr("Не сохранять"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(tr("Отмена"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        box.setEscapeButton(cancel);
        box.exec();
        // Closing the box without a button counts as cancel and stops the whole close.
        if (!box.clickedButton() || box.clickedButton() == cancel)
            return false;
        if (box.clickedButton() == save) {
            // Save works on the active view.
            ui->mdiArea->setActiveSubWindow(w);
            // A failed or cancelled save stops the close as well.
            if (!this->save())
                return false;
        }
    }
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While busy, input to locked widgets is swallowed here for the whole application.
    if (m_busy && isLockedInput(watched, event))
        return true;
    // A view closed on its own takes its edits with it: ask as for the whole window.
    if (event->type() == QEvent::Close && !m_closingByProgram) {
        auto* sub = qobject_cast<QMdiSubWindow*>(watched);
        // Ignoring the event keeps the sub-window open.
        if (sub && !confirmClose({sub})) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_closingByProgram) {
        // The window refuses to close while a write runs.
        if (m_sequencer && m_sequencer->operation() == Sequencer::Writing) {
            // Leaving now would leave the module half-written; the watchdog ends a stuck write.
            showStatus(tr("Дождитесь окончания записи в модуль"));
            event->ignore();
            return;
        }
        if (!confirmClose(ui->mdiArea->subWindowList())) {
            event->ignore();
            return;
        }
    }
    // closed is emitted only for a close that goes ahead.
    emit closed();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show starts the automatic read, and only when there is a client.
    if (!m_firstShow)
        return;
    m_firstShow = false;
    if (m_client)
        readFromDevice();
}
