#pragma once

#include "exchange/request.h"
#include "model/enums.h"
#include "model/moduletables.h"

#include <QList>
#include <QMainWindow>
#include <QModbusClient>
#include <QModbusReply>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QVector>

namespace Ui {
class StartWindow;
}

// The first window: chooses the transport, connects, probes server addresses for modules,
// lists what answered and hands the chosen module (or an empty configuration) over.
class StartWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StartWindow(QWidget* parent = nullptr);
    ~StartWindow() override;

    // The current client: null when it could not be created.
    QModbusClient* client() const { return m_client; }

    // Online (flags with bit 2) or offline (flags 1, empty tables) hand-over.
    void openMainWindow(int connectionFlags, const ModuleTables& tables);

signals:
    void mainWindowRequested(int connectionFlags, ModuleTables tables);

public slots:
    void findModule(int serverAddress, TypeResponse typeResponse, int count = 23);
    void readReady(TypeResponse typeResponse);
    void on_btnExit_clicked();
    void on_btnOffline_clicked();
    void on_btnDefault_clicked();
    void on_btnConnect_clicked();
    void onStateChanged(int state);
    void on_tabWidget_currentChanged(int type);
    void on_btnOnline_clicked();
    void versionSupport(QModbusReply* reply);
    void onTimeOut();
    void onActionAboutProgram();
    void sendRequest();
    void on_btnDefaultEthernet_clicked();
    void on_btnHide_clicked();

private slots:
    // The main window has closed: show again with a fresh, unconnected client.
    void onMainWindowClosed();

private:
    void startSearch();
    void addFoundModule(const QVector<quint16>& values);
    void clearFoundModules();
    void clearRequests();
    void setStopSearch(bool stop);
    bool isStopSearch();
    // A reply is stale when the client that sent it was replaced or is no longer connected.
    bool isStale(const QModbusClient* sentBy) const;
    QString replyErrorText(const QModbusReply* reply, int serverAddress) const;
    void reportReadError();

    Ui::StartWindow* ui;
    QMutex mutex;
    bool stopSearch = false;
    int connectionFlags = 0;
    QList<ModuleTables*> foundModules;
    QList<Request*> requests;
    int m_searchMode = 0;
    QTimer m_keepAliveTimer;
    QPointer<QModbusClient> m_client;
};
