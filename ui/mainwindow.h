#pragma once

#include "config/journal.h"
#include "exchange/journalrecord.h"
#include "exchange/sequencer.h"
#include "model/enums.h"
#include "model/moduletables.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

class JournalWindow;
class ModuleReport;
class CompareDialog;
class Module;
class ModuleView;
class QLabel;
class QMenu;
class QMdiSubWindow;
class QModbusClient;
class QUndoGroup;

namespace Ui {
class MainWindow;
}

// The configuration window of one module: module views in an MDI area, file commands, and,
// online, the transfers to and from the module, which it leaves to its Sequencer.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Online: the address the found module answered at, its tables and the start window's
    // client (not owned).
    MainWindow(int connectionFlags, int serverAddress, ModuleTables tables, QModbusClient* client,
               QWidget* parent = nullptr);
    // Offline: no module, configurations built by hand or opened from files.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    int connectionFlags() const { return m_connectionFlags; }
    Sequencer* sequencer() const { return m_sequencer; }
    // The view of the current sub-window, else of the first one; null when there is none.
    ModuleView* activeView() const;
    QList<ModuleView*> views() const;
    Module* referenceModule() const { return m_referenceModule; }
    ModuleTables tables() const;

    // The file commands without their file dialogs.
    bool openFile(const QString& path);
    bool saveToFile(const QString& path);
    // "Журнал наладки…": the journal this window appends to, in a window of its own.
    JournalWindow* openJournal();
    // "Файл → Последние файлы": one that is gone is taken off the list, with a message.
    bool openRecentFile(const QString& path);
    // The window's remembered place was put back: it is shown as it was, not maximized.
    bool geometryRestored() const { return m_geometryRestored; }
    // The address of the module to list and select again once this window has closed after a
    // completed write over TCP; 0 otherwise.
    int moduleToReopen() const;

signals:
    void closed();
    void addMessage(QString msg);
    void addInfoProperty(QString info);
    void actionAboutProgram();
    void dataTransferComplete();

public slots:
    bool createNew();
    void addSubmodule(int typeSubModule);
    void readFromDevice();
    void writeToDevice();
    void writeEditableToDevice();
    void read(TypeResponse typeResponse);
    void write(TypeResponse typeResponse);
    void enableEeprom(bool flag);
    // False when nothing was saved (cancelled or failed).
    bool save();
    bool saveAs();
    void openFileJson();
    void deleteSubmodule();
    void resetConfig();
    void rebootModule();
    void onAddMessage(QString msg);
    void onAddInfoProperty(QString info);
    void onEnableSave(bool param);
    void onSubWindowActivated(QMdiSubWindow* subWindows);
    void onCalibrate();
    void onOpenMapRegisters();
    void onCreateModule();
    // Opens the comparison of the active view.
    CompareDialog* compare();
    // "Файл → Отчёт…": the report of the module (a fresh read) or, offline, of the view.
    void report();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setUp();
    // "Правка": undo and redo on the active view's stack.
    void createUndoActions();
    void followActiveView();
    void createSettingsActions();
    void fillRecentFilesMenu();
    void connectSequencer();
    void createCompareActions();
    // Hands a read made for a comparison to its dialog instead of opening a view.
    // A read of the whole module for a dialog, apart from the views (no view is opened):
    // taken gets the tables, failed why it did not end (the sequencer's failure line, if any).
    // False, with nothing started, when there is no link or an exchange is under way.
    bool freshRead(QObject* receiver, const std::function<void(const ModuleTables&)>& taken,
                   const std::function<void(const QString&)>& failed);
    bool takeFreshRead(const ModuleTables& tables);
    void onFreshReadEnded(Sequencer::Operation operation, bool ok);
    void createReportAction();
    // Writes the report to path, PDF or HTML by its suffix; says where, or why not.
    void writeReport(const ModuleReport& report, const QString& path);
    void addView(ModuleView* view, const QString& title);
    void startWrite(bool editedOnly);
    // The write preview: false when the user cancelled it.
    bool confirmWrite(const ModuleTables& packed, bool editedOnly);
    void createWriteShortcuts();
    void setBusy(bool busy);
    QList<QWidget*> lockedDuringWrite() const;
    bool isLockedInput(QObject* watched, QEvent* event) const;
    void showStatus(const QString& text);
    // Says, in the output pane and the status bar, when the module answers at another address
    // than the one its settings hold.
    void showAddressNote();
    // Modal boxes wait until the exchange that asked for them has returned.
    void warnLater(const QString& text);
    QList<QAction*> submoduleActions() const;
    QString linkName() const;
    // A read view: the module's type, address and link and the time of the read, unlike any
    // other view's title.
    QString readTitle() const;
    // False when the user chose to keep the windows whose edits are not in a file.
    bool confirmClose(const QList<QMdiSubWindow*>& windows);

    // "Модуль" offers what the toolbars offer.
    void fillModuleMenu();
    void createJournalActions();
    void connectJournal();
    // Appends what the sequencer did to the journal: on disk before the window says it is done.
    void record(JournalRecord::Action action, bool ok);

    void onSequenceStarted(Sequencer::Operation operation, int requests);
    void onSequenceFailed(const QString& text, bool warn, const QString& detail);
    void onSequenceEnded(Sequencer::Operation operation, bool ok);
    // "Записано регистров: 12, модуль …, адрес 3, 0,4 с": what the completed write did.
    QString writeSummary() const;
    // After a completed write that closes the window: says so, and offers to save the written
    // view when its configuration is in no file.
    void closeAfterWrite(QPointer<ModuleView> written, const QString& summary);

    Ui::MainWindow* ui;
    QStyle* m_style = nullptr;
    int m_connectionFlags;
    QPointer<QModbusClient> m_client;
    Sequencer* m_sequencer = nullptr;
    ModuleTables m_offlineTables;
    Module* m_referenceModule = nullptr;
    bool m_firstShow = true;
    bool m_firstRead = false;
    // What the last dataTransferComplete() stands for, for onCreateModule().
    Sequencer::Operation m_completed = Sequencer::None;
    bool m_reconnect = false;
    bool m_reopenModule = false; // closing after a completed write over TCP
    QElapsedTimer m_writeTimer;  // since the write under way started
    bool m_closingByProgram = false;
    bool m_busy = false; // a write is under way: input to the views, menus and bars is dropped
    QLabel* m_addressNote = nullptr;
    QElapsedTimer m_progressShown;
    QTimer m_progressDelay;
    Journal m_journal;
    QString m_journalFailure; // the failure line of the sequence under way
    QUndoGroup* m_undoGroup = nullptr;
    QMenu* m_recentFilesMenu = nullptr;
    bool m_geometryRestored = false;
    // The comparison waiting for the read under way.
    // The dialog a fresh read is for, and what it is handed.
    QPointer<QObject> m_freshReceiver;
    std::function<void(const ModuleTables&)> m_freshTaken;
    std::function<void(const QString&)> m_freshFailed;
    bool m_freshReading = false;
    QString m_freshFailure;
};
