#pragma once

#include "exchange/modulesearch.h"
#include "model/moduletables.h"
#include "ui/appsettings.h"

#include <QMainWindow>
#include <QModbusClient>
#include <QPointer>
#include <QVector>

class MainWindow;

namespace Ui {
class StartWindow;
}

// The first window: chooses the transport, connects, lets ModuleSearch probe server addresses
// for modules, lists what answered and hands the chosen module (or an empty configuration) over.
class StartWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StartWindow(QWidget* parent = nullptr);
    ~StartWindow() override;

    // The current client: null when it could not be created.
    QModbusClient* client() const { return m_client; }

    // Online (flags with bit 2) or offline (flags 1, empty tables, address 0) hand-over; online,
    // serverAddress is the one the module answered at. Ignored while a configuration window is
    // open or another hand-over is under way.
    void openMainWindow(int connectionFlags, const ModuleTables& tables, int serverAddress);
    // A hand-over is under way: the module's longer block is being read, its jumper question
    // waits for an answer, or the main window is being set up. Another one is not started.
    bool isHandingOver() const;

    // Fill the fields of a tab and select it, as given on the command line; connecting is left
    // to the user. False, with nothing changed, for a value the fields cannot take.
    bool presetEthernet(const QString& host, int port);
    // baudRate 0 keeps the speed; firstAddress 0 keeps the addresses; lastAddress 0 or equal to
    // firstAddress probes that one address, a greater one the range.
    bool presetSerial(const QString& portName, int baudRate = 0, int firstAddress = 0,
                      int lastAddress = 0);

signals:
    void mainWindowRequested(int connectionFlags, ModuleTables tables, int serverAddress);

public slots:
    void on_btnExit_clicked();
    void on_btnOffline_clicked();
    void on_btnDefault_clicked();
    void on_btnConnect_clicked();
    void onStateChanged(int state);
    void on_tabWidget_currentChanged(int type);
    void on_btnOnline_clicked();
    void onActionAboutProgram();
    void on_btnDefaultEthernet_clicked();
    void on_btnHide_clicked();

private slots:
    // The main window has closed: show again with a fresh client. After a write that made the
    // module take new network settings it connects again at once and selects the module.
    void onMainWindowClosed();

private:
    // "О программе" with the README section on the window the user is in.
    void showAbout(const QString& helpSection);
    AppSettings::StartFields fields() const;
    void applyFields(const AppSettings::StartFields& fields);
    // What the command line filled in is for this run: a field still holding it keeps the
    // remembered value.
    void rememberFields();
    void presetDone(const AppSettings::StartFields& before);

    void startSearch();
    void stopSearch();
    void setSearchMode(int mode);
    void onModuleFound(int index, const QVector<quint16>& block);
    void onProbeFailed(int serverAddress, const QString& text);
    void onSearchFinished(bool found);
    // "порт /dev/ttyUSB0, 115200 бод, адреса 1–10": what the search under way asks.
    QString searchedText() const;
    // Status-bar line of a search the user stopped: how far it got and what it found.
    void showSearchStopped();
    void onVersionRead(int index, const QVector<quint16>& block);
    // What stops the user's step: in labelError, and in the status bar for a while.
    void showError(const QString& text);
    // The hand-over controls stay off, and say why, while the module's block is read.
    void setVersionPending(bool pending);
    void setModuleRow(int row, const QVector<quint16>& block);
    void clearModuleRows();
    bool isConnected() const;
    // A disconnect the window asks for: the search it cuts short is no news to the user.
    void disconnectClient(QModbusClient* client);
    void onConnectionClosed(const QString& text);

    Ui::StartWindow* ui;
    ModuleSearch m_search;
    int m_connectionFlags = 0;
    int m_searchMode = 0;
    QPointer<QModbusClient> m_client;
    QPointer<MainWindow> m_mainWindow;
    bool m_versionPending = false; // from the version read until the hand-over or its end
    bool m_opening = false;        // openMainWindow is setting the window up
    bool m_disconnecting = false;  // inside disconnectClient()
    QString m_closedText;          // the link closed under a search: kept past the disconnect
    AppSettings::StartFields m_remembered;
    AppSettings::StartFields m_beforePreset;
    AppSettings::StartFields m_preset;
    bool m_hasPreset = false;

    // The last search: its range, the addresses reported so far, and whether the user stopped it.
    int m_searchFirst = 0;
    int m_searchLast = 0;
    int m_searchDone = 0;
    bool m_searchStopped = false;
    int m_reselectAddress = 0; // the module to select again once the search lists it
};
