#include "ui/startwindow.h"

#include "ui_startwindow.h"

#include "resources/initresources.h"
#include "ui/dialog.h"
#include "ui/uilog.h"

#include <QApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegExpValidator>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTcpSocket>
#include <QUrl>

namespace {

// The module's network port as it leaves the factory.
const QString factoryIp = QStringLiteral("192.168.1.99");
const QString factoryTcpPort = QStringLiteral("502");

const int moduleBlockAddress = 2000;
const int statusTimeoutMs = 5000;
const int probePauseMs = 5;
const int keepAliveMs = 1000;

const QString noDevicesText =
    QStringLiteral("Устройства не обнаружены. Проверьте подключение и повторите поиск.") +
    QString(35, QLatin1Char(' ')) +
    QStringLiteral(
        "Для более подробного поиска включите дополнительную задержку в параметрах порта.");

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

StartWindow::StartWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::StartWindow)
{
    registerMetaTypes();
    initResources();
    ui->setupUi(this);

    // Fusion measures the group title narrower than it draws it at this font size: give it room.
    ui->groupBox->setStyleSheet(QStringLiteral("QGroupBox::title { padding-right: 8px; }"));
    ui->mainToolBar->hide();
    ui->progressBar->hide();
    ui->btnOnline->setEnabled(false);
    ui->tabWidget->setCurrentIndex(0);

    auto* table = ui->tableWidget;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setDefaultSectionSize(200);
    QFont headerFont = table->horizontalHeader()->font();
    headerFont.setPointSize(14);
    table->horizontalHeader()->setFont(headerFont);
    connect(table, &TableWidget::itemClick, this, &StartWindow::on_btnOnline_clicked);

    for (int rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        ui->baudRateBox->addItem(QString::number(rate), rate);
    ui->parityBox->addItem(QStringLiteral("Нет"), int(QSerialPort::NoParity));
    ui->parityBox->addItem(QStringLiteral("Чет"), int(QSerialPort::EvenParity));
    ui->parityBox->addItem(QStringLiteral("Нечет"), int(QSerialPort::OddParity));
    ui->parityBox->addItem(QStringLiteral("Mark"), int(QSerialPort::MarkParity));
    ui->parityBox->addItem(QStringLiteral("Space"), int(QSerialPort::SpaceParity));
    ui->stopBitsBox->addItem(QStringLiteral("1"), int(QSerialPort::OneStop));
    ui->stopBitsBox->addItem(QStringLiteral("1.5"), int(QSerialPort::OneAndHalfStop));
    ui->stopBitsBox->addItem(QStringLiteral("2"), int(QSerialPort::TwoStop));
    // Editable: pseudo-terminals and adapters the system does not list can be typed in.
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        ui->boxPortName->addItem(info.portName());
    ui->boxPortName->setCurrentIndex(ports.isEmpty() ? -1 : 0);

    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString ipPattern = QStringLiteral("^") + octet + QStringLiteral("\\.") + octet +
                              QStringLiteral("\\.") + octet + QStringLiteral("\\.") + octet +
                              QStringLiteral("$");
    ui->leIp->setValidator(new QRegExpValidator(QRegExp(ipPattern), this));
    ui->leIp->setText(factoryIp);
    ui->lePort->setText(factoryTcpPort);

    on_btnDefault_clicked();
    ui->leLastSlave->hide();
    on_tabWidget_currentChanged(0);

    m_keepAliveTimer.setInterval(keepAliveMs);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &StartWindow::onTimeOut);
    connect(ui->actionAboutProgram, &QAction::triggered, this, &StartWindow::onActionAboutProgram);
    connect(ui->checkBox, &QCheckBox::clicked, this, [this](bool checked) {
        ui->checkBox->setText(checked ? QStringLiteral("Вкл") : QStringLiteral("Выкл"));
    });
}

StartWindow::~StartWindow()
{
    m_keepAliveTimer.stop();
    if (m_client) {
        // Closing aborts pending replies; with m_client cleared their handlers treat them as stale.
        QModbusClient* client = m_client;
        m_client = nullptr;
        client->disconnect(this);
        delete client;
    }
    clearRequests();
    clearFoundModules();
    delete ui;
}

void StartWindow::openMainWindow(int connectionFlags, const ModuleTables& tables)
{
    // The main window will be opened here and this window hidden until it closes.
    emit mainWindowRequested(connectionFlags, tables);
}

void StartWindow::findModule(int serverAddress, TypeResponse typeResponse, int count)
{
    statusBar()->clearMessage();
    if (!m_client)
        return;
    auto* request = new Request;
    request->unit = QModbusDataUnit(QModbusDataUnit::HoldingRegisters, moduleBlockAddress, count);
    request->type = typeResponse;
    request->serverAddress = serverAddress;
    requests.append(request);
}

void StartWindow::readReady(TypeResponse typeResponse)
{
    auto* reply = qobject_cast<QModbusReply*>(sender());
    const auto deleteReply = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });

    ui->progressBar->setValue(ui->progressBar->value() + 1);
    if (typeResponse != FindModule && typeResponse != FindModuleLast)
        return;
    if (typeResponse == FindModuleLast)
        ui->progressBar->hide();
    if (!reply)
        return;

    ui->labelError->clear();
    if (reply->error() == QModbusDevice::NoError) {
        addFoundModule(reply->result().values());
    } else {
        // A range scan meets many silent addresses: keep these out of labelError.
        const QString text = replyErrorText(reply, reply->serverAddress());
        qCDebug(lcUi).noquote() << text;
        statusBar()->showMessage(text, statusTimeoutMs);
    }

    if (typeResponse == FindModuleLast && foundModules.isEmpty()) {
        if (m_client)
            m_client->disconnectDevice();
        QMessageBox box(QMessageBox::Information, QStringLiteral("Внимание"), noDevicesText,
                        QMessageBox::Ok, this);
        box.exec();
    }
}

void StartWindow::on_btnExit_clicked()
{
    QApplication::closeAllWindows();
    QApplication::quit();
}

void StartWindow::on_btnOffline_clicked()
{
    openMainWindow(1, ModuleTables());
}

void StartWindow::on_btnDefault_clicked()
{
    ui->baudRateBox->setCurrentIndex(ui->baudRateBox->count() - 1);
    ui->parityBox->setCurrentIndex(0);
    ui->stopBitsBox->setCurrentIndex(0);
    ui->checkBox->setChecked(false);
    ui->checkBox->setText(QStringLiteral("Выкл"));
}

void StartWindow::on_btnConnect_clicked()
{
    if (!m_client)
        return;

    const QModbusDevice::State state = m_client->state();
    if (state == QModbusDevice::ConnectedState) {
        m_client->disconnectDevice();
        return;
    }
    if (state != QModbusDevice::UnconnectedState)
        return;

    setStopSearch(false);
    if (ui->tabWidget->currentIndex() == 1) {
        const QUrl url =
            QUrl::fromUserInput(ui->leIp->text() + QLatin1Char(':') + ui->lePort->text());
        // A half-typed address or a port out of range would send the client somewhere unintended.
        if (!ui->leIp->hasAcceptableInput() || url.port() < 1 || url.port() > 65535) {
            ui->labelError->setText(QStringLiteral("Ошибка подключения: ") +
                                    QStringLiteral("неверный IP адрес или порт"));
            return;
        }
        m_client->setConnectionParameter(QModbusDevice::NetworkPortParameter, url.port());
        m_client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, url.host());
        m_client->setNumberOfRetries(3);
        m_client->setTimeout(500);
    } else {
        m_client->setConnectionParameter(QModbusDevice::SerialPortNameParameter,
                                         ui->boxPortName->currentText());
        m_client->setConnectionParameter(QModbusDevice::SerialParityParameter,
                                         ui->parityBox->currentData());
        m_client->setConnectionParameter(QModbusDevice::SerialBaudRateParameter,
                                         ui->baudRateBox->currentData());
        m_client->setConnectionParameter(QModbusDevice::SerialDataBitsParameter,
                                         QSerialPort::Data8);
        m_client->setConnectionParameter(QModbusDevice::SerialStopBitsParameter,
                                         ui->stopBitsBox->currentData());
        if (ui->checkBox->isChecked()) {
            m_client->setTimeout(1000);
            m_client->setNumberOfRetries(3);
        } else {
            m_client->setNumberOfRetries(1);
            m_client->setTimeout((ui->baudRateBox->count() - ui->baudRateBox->currentIndex()) *
                                 100);
        }
    }

    if (!m_client->connectDevice())
        ui->labelError->setText(QStringLiteral("Ошибка подключения: ") + m_client->errorString());
}

void StartWindow::onStateChanged(int state)
{
    switch (state) {
    case QModbusDevice::UnconnectedState:
        qCDebug(lcUi) << "UnconnectedState";
        ui->progressBar->setValue(0);
        m_keepAliveTimer.stop();
        ui->tabWidget->setEnabled(true);
        ui->labelError->clear();
        clearFoundModules();
        ui->btnConnect->setText(QStringLiteral("Подключиться"));
        ui->btnOnline->setEnabled(false);
        setStopSearch(false);
        clearRequests();
        ui->progressBar->hide();
        break;
    case QModbusDevice::ConnectingState:
        qCDebug(lcUi) << "ConnectingState";
        ui->labelError->setText(QStringLiteral("Проверьте подключение"));
        break;
    case QModbusDevice::ConnectedState:
        qCDebug(lcUi) << "ConnectedState";
        ui->tabWidget->setEnabled(false);
        ui->labelError->clear();
        ui->btnConnect->setText(QStringLiteral("Отключиться"));
        startSearch();
        break;
    case QModbusDevice::ClosingState:
        qCDebug(lcUi) << "ClosingState";
        setStopSearch(true);
        break;
    default:
        break;
    }
}

void StartWindow::on_tabWidget_currentChanged(int type)
{
    if (m_client) {
        QModbusClient* old = m_client;
        old->disconnectDevice();
        // Its replies may still finish; the handlers see a replaced client and drop them.
        old->disconnect(this);
        old->deleteLater();
        m_client = nullptr;
    }

    connectionFlags = 0;
    if (type == 0) {
        m_client = new QModbusRtuSerialMaster(this);
        connectionFlags |= 4;
    } else if (type == 1) {
        auto* tcp = new QModbusTcpClient(this);
        m_client = tcp;
        connectionFlags |= 8;
        if (auto* socket = tcp->findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
    }

    if (m_client) {
        connect(m_client, &QModbusClient::stateChanged, this,
                [this](QModbusDevice::State state) { onStateChanged(state); });
        connect(m_client, &QModbusClient::errorOccurred, this, [this](QModbusDevice::Error) {
            if (m_client)
                ui->labelError->setText(m_client->errorString());
        });
        ui->btnConnect->setEnabled(true);
    } else {
        ui->btnConnect->setEnabled(false);
        ui->labelError->setText(
            type == 0 ? QStringLiteral("Не удается создать подключение по последовательному порту.")
                      : QStringLiteral("Не удается создать Ethernet подключение."));
    }
}

void StartWindow::on_btnOnline_clicked()
{
    setStopSearch(true);

    const QModelIndexList rows = ui->tableWidget->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row < 0 || row >= foundModules.size()) {
        QMessageBox::warning(this, QStringLiteral("Внимание"),
                             QStringLiteral("Для подключения выберите модуль из списка "));
        return;
    }

    connectionFlags |= 2;
    if (ui->checkBox->isChecked())
        connectionFlags |= 16;

    const ModuleTables tables = *foundModules.at(row);
    const QVector<quint16> block = tables.moduleTable();
    if (block.value(ModuleTables::WordVersion) < 22) {
        openMainWindow(connectionFlags, tables);
        return;
    }

    // Version 2.2 and later report the XS4 jumper in word 24: read the longer block first.
    // Emptying the queue ends a search still under way, so its progress goes too.
    clearRequests();
    ui->progressBar->hide();
    findModule(block.value(ModuleTables::WordAddress), FindModuleLast,
               ModuleTables::WordJumper + 1);
    if (requests.isEmpty()) {
        qCDebug(lcUi) << "проверить!";
        return;
    }
    Request* request = requests.takeFirst();
    const QModbusDataUnit unit = request->unit;
    const int serverAddress = request->serverAddress;
    delete request;

    QModbusReply* reply = m_client->sendReadRequest(unit, serverAddress);
    if (!reply) {
        reportReadError();
        return;
    }
    if (reply->isFinished()) {
        versionSupport(reply);
        return;
    }
    const QPointer<QModbusClient> sentBy = m_client;
    connect(reply, &QModbusReply::finished, this, [this, reply, sentBy] {
        if (isStale(sentBy)) {
            reply->deleteLater();
            return;
        }
        versionSupport(reply);
    });
}

void StartWindow::versionSupport(QModbusReply* reply)
{
    if (!reply)
        return;
    const auto deleteReply = qScopeGuard([reply] { reply->deleteLater(); });

    if (reply->error() != QModbusDevice::NoError) {
        const QString text = replyErrorText(reply, reply->serverAddress());
        qCDebug(lcUi).noquote() << text;
        ui->labelError->setText(text);
        statusBar()->showMessage(text, statusTimeoutMs);
        return;
    }

    const QVector<quint16> values = reply->result().values();
    if (values.size() <= ModuleTables::WordJumper) {
        // Without word 24 the jumper state is unknown: configuring could go wrong unnoticed.
        const QString text =
            QStringLiteral("Модуль по адресу %1 вернул %2 из %3 регистров: состояние перемычки XS4 "
                           "неизвестно, конфигурирование отменено")
                .arg(reply->serverAddress())
                .arg(values.size())
                .arg(ModuleTables::WordJumper + 1);
        qCDebug(lcUi).noquote() << text;
        ui->labelError->setText(text);
        return;
    }

    clearFoundModules();
    addFoundModule(values);

    if (values.at(ModuleTables::WordJumper) == 1) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Внимание"),
                        QStringLiteral("Снимите перемычку XS4 перед конфигурацие модуля"),
                        QMessageBox::NoButton, this);
        QPushButton* removed =
            box.addButton(QStringLiteral("Перемычка снята"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() != removed)
            return;
    }

    if (!foundModules.isEmpty())
        openMainWindow(connectionFlags, *foundModules.first());
}

void StartWindow::onTimeOut()
{
    if (!m_client)
        return;
    QModbusReply* reply =
        m_client->sendReadRequest(QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 2000, 1), 1);
    if (!reply) {
        reportReadError();
        return;
    }
    if (reply->isFinished())
        reply->deleteLater();
    else
        connect(reply, &QModbusReply::finished, reply, &QObject::deleteLater);
}

void StartWindow::onActionAboutProgram()
{
    Dialog dialog(nullptr);
    dialog.exec();
}

void StartWindow::sendRequest()
{
    if (requests.isEmpty())
        return;
    if (isStopSearch()) {
        setStopSearch(false);
        clearRequests();
        ui->progressBar->hide();
        return;
    }
    if (!m_client) {
        clearRequests();
        return;
    }

    Request* request = requests.takeFirst();
    const QModbusDataUnit unit = request->unit;
    const TypeResponse type = request->type;
    const int serverAddress = request->serverAddress;
    delete request;

    QModbusReply* reply = m_client->sendReadRequest(unit, serverAddress);
    if (!reply) {
        reportReadError();
        sendRequest();
        return;
    }
    if (reply->isFinished()) {
        reply->deleteLater();
        sendRequest();
        return;
    }
    const QPointer<QModbusClient> sentBy = m_client;
    connect(reply, &QModbusReply::finished, this, [this, reply, sentBy, type] {
        if (isStale(sentBy)) {
            reply->deleteLater();
            return;
        }
        readReady(type);
        sendRequest();
    });
}

void StartWindow::on_btnDefaultEthernet_clicked()
{
    ui->leIp->setText(factoryIp);
    ui->lePort->setText(factoryTcpPort);
}

void StartWindow::on_btnHide_clicked()
{
    if (ui->btnHide->text() == QLatin1String("-")) {
        m_searchMode = 0;
        ui->btnHide->setText(QStringLiteral("+"));
        ui->leLastSlave->hide();
    } else {
        m_searchMode = 1;
        ui->btnHide->setText(QStringLiteral("-"));
        ui->leLastSlave->show();
    }
}

void StartWindow::onMainWindowClosed()
{
    show();
    // on_tabWidget_currentChanged disconnects, schedules deletion and replaces the client.
    on_tabWidget_currentChanged(ui->tabWidget->currentIndex());
    if (auto* window = qobject_cast<QWidget*>(sender()))
        window->deleteLater();
}

void StartWindow::startSearch()
{
    int first = 1;
    int last = 1;
    if (ui->tabWidget->currentIndex() == 1) {
        m_keepAliveTimer.start(keepAliveMs);
    } else {
        first = ui->leStartSlave->value();
        last = m_searchMode == 0 ? first : ui->leLastSlave->value();
    }
    if (first > last) {
        ui->labelError->setText(
            QStringLiteral("Начальный адрес больше конечного: поиск не выполнен"));
        return;
    }

    ui->progressBar->setMinimum(first);
    ui->progressBar->setMaximum(last);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->progressBar->setEnabled(true);

    const QPointer<StartWindow> self(this);
    const QPointer<QModbusClient> client = m_client;
    for (int address = first; address <= last; ++address) {
        findModule(address, address == last ? FindModuleLast : FindModule, 23);
        pause(probePauseMs);
        QCoreApplication::processEvents();
        if (!self)
            return;
        // Disconnected while the queue was being built: the queue is already dropped.
        if (!m_client || m_client != client || m_client->state() != QModbusDevice::ConnectedState)
            return;
        if (isStopSearch())
            break;
    }
    sendRequest();
}

void StartWindow::addFoundModule(const QVector<quint16>& values)
{
    if (values.size() < ModuleTables::ModuleBlockSize) {
        const QString text = QStringLiteral("Неполный ответ модуля: %1 из %2 регистров")
                                 .arg(values.size())
                                 .arg(int(ModuleTables::ModuleBlockSize));
        qCDebug(lcUi).noquote() << text;
        statusBar()->showMessage(text, statusTimeoutMs);
        return;
    }

    int occupied = 0;
    for (int word = ModuleTables::WordFirstSlot; word <= ModuleTables::WordLastSlot; ++word) {
        if (values.at(word) != 0)
            ++occupied;
    }
    const QStringList cells = {
        QString::number(values.at(ModuleTables::WordAddress)),
        typeModuleName(values.at(ModuleTables::WordType)),
        QString::number(values.at(ModuleTables::WordVersion) / 10.0, 'g', 6),
        QString::number(occupied),
    };

    auto* table = ui->tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    for (int column = 0; column < cells.size(); ++column) {
        auto* label = new QLabel(cells.at(column));
        label->setAlignment(Qt::AlignCenter);
        table->setCellWidget(row, column, label);
    }

    auto* tables = new ModuleTables;
    tables->setModuleTable(values);
    foundModules.append(tables);

    ui->btnOnline->setEnabled(true);
    if (row == 0) {
        table->setFocus();
        table->selectRow(0);
    }
}

void StartWindow::clearFoundModules()
{
    qDeleteAll(foundModules);
    foundModules.clear();
    ui->tableWidget->clearContents();
    ui->tableWidget->setRowCount(0);
}

void StartWindow::clearRequests()
{
    qDeleteAll(requests);
    requests.clear();
}

void StartWindow::setStopSearch(bool stop)
{
    QMutexLocker locker(&mutex);
    stopSearch = stop;
}

bool StartWindow::isStopSearch()
{
    QMutexLocker locker(&mutex);
    return stopSearch;
}

bool StartWindow::isStale(const QModbusClient* sentBy) const
{
    return !sentBy || sentBy != m_client || m_client->state() != QModbusDevice::ConnectedState;
}

QString StartWindow::replyErrorText(const QModbusReply* reply, int serverAddress) const
{
    if (reply->error() == QModbusDevice::ProtocolError) {
        const int exception = reply->rawResult().exceptionCode();
        return QStringLiteral("Ошибка запроса по адресу %1: %2 (Mobus exception: 0x%3)")
            .arg(QString::number(serverAddress), reply->errorString(),
                 QString::number(exception, 16).toUpper());
    }
    return QStringLiteral("Ошибка запроса по адресу %1: %2 (code: 0x%3)")
        .arg(QString::number(serverAddress), reply->errorString(),
             QString::number(int(reply->error()), 16).toUpper());
}

void StartWindow::reportReadError()
{
    const QString text =
        QStringLiteral("Read error: ") + (m_client ? m_client->errorString() : QString());
    ui->labelError->setText(text);
    qCDebug(lcUi).noquote() << text;
}
