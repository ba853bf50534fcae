/*
 * Runs the program's first window. There the user picks a serial or TCP Modbus link, connects,
 * searches server addresses for modules, and opens a configuration MainWindow either on a found
 * module or with none. Only one QModbusClient lives in m_client at a time, and it is replaced
 * whenever the tab changes. Its state changes drive onStateChanged, which starts a search on
 * connect and resets the form on close. m_search works through that client and reports finds,
 * failures, progress and the end through signals wired in the constructor. While a version read or
 * a window opening is under way, isHandingOver() blocks a second hand-over. Form fields are loaded
 * from and saved to AppSettings, and values set by a preset are kept out of what gets saved.
 */
#include "ui/startwindow.h"

#include "ui_startwindow.h"

#include "exchange/exchangeerror.h"
#include "model/enums.h"
#include "model/optionlists.h"
#include "resources/initresources.h"
#include "ui/dialog.h"
#include "ui/mainwindow.h"
#include "ui/monitor/monitorwidget.h"
#include "ui/uilog.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QModbusRtuSerialMaster>
#include <QModbusTcpClient>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTcpSocket>
#include <QUrl>

namespace {

// The module's network port as it leaves the factory.
const QString factoryIp = QStringLiteral("192.168.1.99");
const QString factoryTcpPort = QStringLiteral("502");

// Duration of transient status messages, in milliseconds. onSearchFinished quotes the last probe
// failure from the status bar, which is empty once this time has run out.
const int statusTimeoutMs = 5000;

// setVersionPending compares labelError with this text, so it clears the label only if nothing
// else has replaced the text meanwhile.
const QString versionPendingText = QStringLiteral("Чтение параметров модуля...");

const QString noDevicesText =
    QStringLiteral("Устройства не обнаружены. Проверьте подключение и повторите поиск.") +
    QString(35, QLatin1Char(' ')) +
    QStringLiteral(
        "Для более подробного поиска включите дополнительную задержку в параметрах порта.");

// Shown with open(), not exec(): they answer replies, and a nested event loop inside a reply's
// handler would let the exchange run on under it.
QMessageBox* openBox(QWidget* parent, const QString& text)
{
    // The box has no buttons of its own; callers add standard or custom buttons before calling
    // open().
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Внимание"), text,
                                QMessageBox::NoButton, parent);
    // The box deletes itself when closed, so callers keep no pointer to it afterwards.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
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
    // A click on a table item acts like the online button, under the same hand-over guard.
    connect(table, &TableWidget::itemClick, this, &StartWindow::on_btnOnline_clicked);

    // Each rate keeps its integer as item data. fields(), findData and the client's baud parameter
    // all use that data, not the text.
    for (const QString& rate : baudRates)
        ui->baudRateBox->addItem(rate, rate.toInt());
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
    // Index -1 leaves the editable box empty when no ports are listed.
    ui->boxPortName->setCurrentIndex(ports.isEmpty() ? -1 : 0);

    // Matches one octet from 0 to 255 and accepts leading zeros: 7, 07 and 255 pass, 256 fails.
    // The anchors below make the validator match the whole address.
    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString ipPattern = QStringLiteral("^") + octet + QStringLiteral("\\.") + octet +
                              QStringLiteral("\\.") + octet + QStringLiteral("\\.") + octet +
                              QStringLiteral("$");
    ui->leIp->setValidator(new QRegExpValidator(QRegExp(ipPattern), this));
    ui->leIp->setText(factoryIp);
    ui->lePort->setText(factoryTcpPort);

    // Order matters here: defaults are set first and the saved fields are applied on top, so any
    // value AppSettings holds wins.
    on_btnDefault_clicked();
    ui->leLastSlave->hide();
    // Kept as the base that rememberFields falls back to for fields a preset changed.
    m_remembered = AppSettings().startFields();
    applyFields(m_remembered);
    // If applyFields left the tab index unchanged, no currentChanged reaches the slot, so this
    // direct call makes sure a client exists.
    on_tabWidget_currentChanged(ui->tabWidget->currentIndex());
    MonitorWidget::addDock(this);
    AppSettings::rememberGeometry(this, QStringLiteral("startWindow"));

    connect(&m_search, &ModuleSearch::moduleFound, this, &StartWindow::onModuleFound);
    connect(&m_search, &ModuleSearch::probeFailed, this, &StartWindow::onProbeFailed);
    // Keeps the count of checked addresses for showSearchStopped as well as for the bar.
    connect(&m_search, &ModuleSearch::progress, this, [this](int done, int) {
        m_searchDone = done;
        ui->progressBar->setValue(done);
    });
    connect(&m_search, &ModuleSearch::finished, this, &StartWindow::onSearchFinished);
    connect(&m_search, &ModuleSearch::requestFailed, this, &StartWindow::showError);
    connect(&m_search, &ModuleSearch::connectionClosed, this, &StartWindow::onConnectionClosed);
    connect(&m_search, &ModuleSearch::versionRead, this, &StartWindow::onVersionRead);
    // A failed version read ends the hand-over before the reason is shown.
    connect(&m_search, &ModuleSearch::versionFailed, this, [this](int, const QString& text) {
        setVersionPending(false);
        showError(text);
    });
    ui->actionAboutProgram->setShortcut(QKeySequence::HelpContents);
    connect(ui->actionAboutProgram, &QAction::triggered, this, &StartWindow::onActionAboutProgram);
    connect(ui->checkBox, &QCheckBox::clicked, this, [this](bool checked) {
        ui->checkBox->setText(checked ? QStringLiteral("Вкл") : QStringLiteral("Выкл"));
    });
}

StartWindow::~StartWindow()
{
    // Fields are saved before anything is torn down, while the form still holds them.
    rememberFields();
    // The configuration window uses our client: it goes first.
    delete m_mainWindow;
    // Nothing the search reports may reach the form once it is going.
    disconnect(&m_search, nullptr, this, nullptr);
    // The search drops the client before the client is deleted below.
    m_search.setClient(nullptr);
    if (m_client) {
        // Closing aborts pending replies; the search no longer holds them.
        QModbusClient* client = m_client;
        m_client = nullptr;
        client->disconnect(this);
        delete client;
    }
    delete ui;
}

bool StartWindow::isHandingOver() const
{
    // True from the start of a version read until its answer is handled, and for the whole time
    // openMainWindow is building a window.
    return m_versionPending || m_opening;
}

void StartWindow::setVersionPending(bool pending)
{
    m_versionPending = pending;
    // Online stays disabled while a read is pending, and also whenever the search lists no module.
    ui->btnOnline->setEnabled(!pending && !m_search.modules().isEmpty());
    ui->btnOffline->setEnabled(!pending);
    ui->tableWidget->setEnabled(!pending);
    if (pending)
        ui->labelError->setText(versionPendingText);
    else if (ui->labelError->text() == versionPendingText)
        ui->labelError->clear();
}

void StartWindow::openMainWindow(int connectionFlags, const ModuleTables& tables, int serverAddress)
{
    // One configuration window per connection. Setting up the offline one asks for the module
    // type in a dialog of its own, during which nothing else may be handed over.
    if (m_mainWindow || m_opening)
        return;
    // Set across window creation, so a re-entrant call from inside createNew's dialog returns at
    // once.
    m_opening = true;
    // Emitted before the window is built, even when the offline setup later fails.
    emit mainWindowRequested(connectionFlags, tables, serverAddress);
    MainWindow* window = nullptr;
    // Bit 2 is set only in on_btnOnline_clicked, so this branch hands the live client to the
    // window. on_btnOffline_clicked passes 1 and takes the other branch, which builds a window
    // without a client.
    if (connectionFlags & 2) {
        // The main window keeps the link in use itself, between its own requests.
        m_search.stopKeepAlive();
        // The client remains a child of this window, and the destructor deletes the main window
        // before the client.
        window = new MainWindow(connectionFlags, serverAddress, tables, m_client);
    } else {
        window = new MainWindow();
        // This window deletes itself on close; an online window is released in onMainWindowClosed
        // instead.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // On a false result the window is discarded and the guard is cleared, so the buttons work
        // again.
        if (!window->createNew()) {
            delete window;
            m_opening = false;
            return;
        }
    }
    m_opening = false;
    m_mainWindow = window;
    connect(window, &MainWindow::closed, this, &StartWindow::onMainWindowClosed);
    connect(window, &MainWindow::actionAboutProgram, this,
            [this] { showAbout(QStringLiteral("Reading and writing a module")); });
    if (window->geometryRestored())
        window->show();
    else
        window->showMaximized();
    // The start window comes back in onMainWindowClosed.
    hide();
}

bool StartWindow::presetEthernet(const QString& host, int port)
{
    // validate takes non-const arguments, so the host is copied first.
    QString ip = host;
    int position = 0;
    // Rejects a host that the IP field's validator would not fully accept, or a port outside
    // 1–65535, before the form is touched.
    if (ui->leIp->validator()->validate(ip, position) != QValidator::Acceptable || port < 1 ||
        port > 65535)
        return false;
    // Captured before the preset changes the form, so rememberFields can tell which fields the
    // preset set.
    const AppSettings::StartFields before = fields();
    ui->tabWidget->setCurrentIndex(1);
    ui->leIp->setText(host);
    ui->lePort->setText(QString::number(port));
    presetDone(before);
    return true;
}

bool StartWindow::presetSerial(const QString& portName, int baudRate, int firstAddress,
                               int lastAddress)
{
    // A baud rate of 0 leaves the rate alone; any other rate must be one of the listed ones, or
    // the call fails.
    const int baudIndex = baudRate ? ui->baudRateBox->findData(baudRate) : -1;
    // A firstAddress of 0 leaves the addresses alone; a lastAddress given without it is rejected
    // below.
    const bool addresses = firstAddress != 0;
    const auto inRange = [this](int address) {
        return address >= ui->leStartSlave->minimum() && address <= ui->leStartSlave->maximum();
    };
    // All checks run before any field changes, so a false return leaves the form untouched.
    if (portName.isEmpty() || (baudRate && baudIndex < 0))
        return false;
    if (addresses && (!inRange(firstAddress) || (lastAddress && !inRange(lastAddress)) ||
                      (lastAddress && lastAddress < firstAddress)))
        return false;
    if (!addresses && lastAddress)
        return false;

    const AppSettings::StartFields before = fields();
    ui->tabWidget->setCurrentIndex(0);
    ui->boxPortName->setEditText(portName);
    if (baudIndex >= 0)
        ui->baudRateBox->setCurrentIndex(baudIndex);
    if (addresses) {
        ui->leStartSlave->setValue(firstAddress);
        // A lastAddress of 0 or equal to firstAddress gives a single-address search. For example,
        // (5, 0) and (5, 5) set mode 0, while (5, 9) sets mode 1 with 9 as the last address.
        const bool range = lastAddress > firstAddress;
        if (range)
            ui->leLastSlave->setValue(lastAddress);
        setSearchMode(range ? 1 : 0);
    }
    presetDone(before);
    return true;
}

// Snapshot of every field AppSettings keeps; addressRange comes from m_searchMode, not from
// whether the last-address field is visible.
AppSettings::StartFields StartWindow::fields() const
{
    AppSettings::StartFields f;
    f.tab = ui->tabWidget->currentIndex();
    f.host = ui->leIp->text();
    f.port = ui->lePort->text().toInt();
    f.serialPort = ui->boxPortName->currentText();
    f.baudRate = ui->baudRateBox->currentData().toInt();
    f.parity = ui->parityBox->currentData().toInt();
    f.stopBits = ui->stopBitsBox->currentData().toInt();
    f.extraDelay = ui->checkBox->isChecked();
    f.firstAddress = ui->leStartSlave->value();
    f.lastAddress = ui->leLastSlave->value();
    f.addressRange = m_searchMode != 0;
    return f;
}

void StartWindow::applyFields(const AppSettings::StartFields& f)
{
    ui->tabWidget->setCurrentIndex(f.tab);
    ui->leIp->setText(f.host);
    ui->lePort->setText(QString::number(f.port));
    // An empty saved name keeps the port the list preselected; a name that is not listed is typed
    // into the editable box.
    if (!f.serialPort.isEmpty()) {
        const int listed = ui->boxPortName->findText(f.serialPort);
        if (listed >= 0)
            ui->boxPortName->setCurrentIndex(listed);
        else
            ui->boxPortName->setEditText(f.serialPort);
    }
    // AppSettings has checked each value against these lists.
    ui->baudRateBox->setCurrentIndex(ui->baudRateBox->findData(f.baudRate));
    ui->parityBox->setCurrentIndex(ui->parityBox->findData(f.parity));
    ui->stopBitsBox->setCurrentIndex(ui->stopBitsBox->findData(f.stopBits));
    ui->checkBox->setChecked(f.extraDelay);
    // setChecked does not emit clicked, so the text is updated here by hand.
    ui->checkBox->setText(f.extraDelay ? QStringLiteral("Вкл") : QStringLiteral("Выкл"));
    ui->leStartSlave->setValue(f.firstAddress);
    ui->leLastSlave->setValue(f.lastAddress);
    // setSearchMode also sets the toggle button's text and the last-address field's visibility, so
    // the mode and the display stay in step.
    setSearchMode(f.addressRange ? 1 : 0);
}

void StartWindow::presetDone(const AppSettings::StartFields& before)
{
    // Only the first preset records the before-state, so later presets still compare against the
    // fields as they were before any preset.
    if (!m_hasPreset)
        m_beforePreset = before;
    m_hasPreset = true;
    m_preset = fields();
}

void StartWindow::rememberFields()
{
    AppSettings::StartFields f = fields();
    // Worked case: the remembered and pre-preset host is A, and a preset sets B. If the host is
    // still B at save time, A is saved; if the user typed C, C is saved. Fields the preset did not
    // change are saved as shown.
    if (m_hasPreset) {
        const auto keep = [this](auto AppSettings::StartFields::*field,
                                 AppSettings::StartFields& out) {
            if (m_preset.*field != m_beforePreset.*field && out.*field == m_preset.*field)
                out.*field = m_remembered.*field;
        };
        // Parity, stop bits and extra delay are not listed because presetEthernet and presetSerial
        // never set them.
        keep(&AppSettings::StartFields::tab, f);
        keep(&AppSettings::StartFields::host, f);
        keep(&AppSettings::StartFields::port, f);
        keep(&AppSettings::StartFields::serialPort, f);
        keep(&AppSettings::StartFields::baudRate, f);
        keep(&AppSettings::StartFields::firstAddress, f);
        keep(&AppSettings::StartFields::lastAddress, f);
        keep(&AppSettings::StartFields::addressRange, f);
    }
    AppSettings().setStartFields(f);
}

void StartWindow::on_btnExit_clicked()
{
    QApplication::closeAllWindows();
    QApplication::quit();
}

void StartWindow::on_btnOffline_clicked()
{
    if (isHandingOver())
        return;
    // Flags of 1, without bit 2, take the branch of openMainWindow that has no client.
    openMainWindow(1, ModuleTables(), 0);
}

void StartWindow::on_btnDefault_clicked()
{
    // The last baud rate in the list is the default; without extra delay, that rate also gets the
    // shortest serial timeout in on_btnConnect_clicked.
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
    // The same button connects and disconnects according to the client's state; a client that is
    // still connecting or closing ignores the press.
    if (state == QModbusDevice::ConnectedState) {
        disconnectClient(m_client);
        return;
    }
    if (state != QModbusDevice::UnconnectedState)
        return;
    // The fields are saved on every connect attempt, not only on exit.
    rememberFields();

    if (ui->tabWidget->currentIndex() == 1) {
        // When no port is given, url.port() returns -1, which the range check below rejects.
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
        // TCP uses 3 retries of 500 ms each, whatever the delay box says.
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
        // With extra delay, every rate gets 1000 ms and 3 retries.
        if (ui->checkBox->isChecked()) {
            m_client->setTimeout(1000);
            m_client->setNumberOfRetries(3);
        } else {
            m_client->setNumberOfRetries(1);
            // Without extra delay there is one retry, and the timeout depends on the rate's list
            // position. The last rate gets 100 ms, and each rate earlier in the list gets 100 ms
            // more; for example, index count−3 gets 300 ms.
            m_client->setTimeout((ui->baudRateBox->count() - ui->baudRateBox->currentIndex()) *
                                 100);
        }
    }

    // connectDevice returns false only when the link cannot even start; later failures arrive
    // through errorOccurred and stateChanged.
    if (!m_client->connectDevice())
        ui->labelError->setText(
            ExchangeError::follow(QStringLiteral("Ошибка подключения: ") + m_client->errorString(),
                                  ExchangeError::forDevice(m_client)));
}

void StartWindow::onStateChanged(int state)
{
    switch (state) {
    // Resets the whole search side: the list is cleared and the form unlocked. The text of a close
    // not started here, if any, is shown.
    case QModbusDevice::UnconnectedState:
        qCDebug(lcUi) << "UnconnectedState";
        m_search.stopKeepAlive();
        m_search.clear();
        setVersionPending(false);
        ui->progressBar->setValue(0);
        ui->tabWidget->setEnabled(true);
        // m_closedText is filled only by onConnectionClosed, and is cleared once shown so it does
        // not reappear on the next close.
        ui->labelError->setText(m_closedText);
        m_closedText.clear();
        clearModuleRows();
        ui->btnConnect->setText(QStringLiteral("Подключиться"));
        ui->btnOnline->setEnabled(false);
        ui->progressBar->hide();
        break;
    case QModbusDevice::ConnectingState:
        qCDebug(lcUi) << "ConnectingState";
        m_closedText.clear();
        ui->labelError->setText(QStringLiteral("Проверьте подключение"));
        break;
    case QModbusDevice::ConnectedState:
        qCDebug(lcUi) << "ConnectedState";
        // The tab is locked while connected, since changing it replaces the client.
        ui->tabWidget->setEnabled(false);
        ui->labelError->clear();
        ui->btnConnect->setText(QStringLiteral("Отключиться"));
        // Reaching the connected state leads straight into a search.
        startSearch();
        break;
    case QModbusDevice::ClosingState:
        qCDebug(lcUi) << "ClosingState";
        // Replies aborted by the close are no answers of a module.
        stopSearch();
        setVersionPending(false);
        break;
    default:
        break;
    }
}

// type is the tab index: 0 builds a serial client and sets bit 4, 1 builds a TCP client and sets
// bit 8. Any other index leaves no client and disables Connect.
void StartWindow::on_tabWidget_currentChanged(int type)
{
    if (m_client) {
        QModbusClient* old = m_client;
        // The old client is disconnected first, then cut off from this window's slots and deleted
        // later, since its replies may still run.
        disconnectClient(old);
        // Its replies may still finish; the search no longer listens to it.
        old->disconnect(this);
        old->deleteLater();
        m_client = nullptr;
    }

    // The flags restart from zero here, so bits 2 and 16 from an earlier hand-over do not carry
    // over to the new client.
    m_connectionFlags = 0;
    if (type == 0) {
        m_client = new QModbusRtuSerialMaster(this);
        m_connectionFlags |= 4;
    } else if (type == 1) {
        auto* tcp = new QModbusTcpClient(this);
        m_client = tcp;
        m_connectionFlags |= 8;
        // Without this, the TCP client's socket would follow the application-wide proxy setting.
        if (auto* socket = tcp->findChild<QTcpSocket*>())
            socket->setProxy(QNetworkProxy::NoProxy);
    }
    m_search.setClient(m_client);
    // The old client's close may end after it stopped reporting to us (over TCP it does): the
    // modules it found are not reachable through the fresh one.
    onStateChanged(QModbusDevice::UnconnectedState);

    if (m_client) {
        connect(m_client, &QModbusClient::stateChanged, this,
                [this](QModbusDevice::State state) { onStateChanged(state); });
        // m_client is checked again because the handler can run while the client is being
        // replaced.
        connect(m_client, &QModbusClient::errorOccurred, this, [this](QModbusDevice::Error) {
            if (m_client)
                ui->labelError->setText(ExchangeError::follow(m_client->errorString(),
                                                              ExchangeError::forDevice(m_client)));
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
    // A second press or double-click while the first is being handed over would open a second
    // window on the same client.
    if (isHandingOver())
        return;
    stopSearch();

    // Selection is single, so there is at most one row; a row beyond the modules the search found
    // counts as none.
    const QModelIndexList rows = ui->tableWidget->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row < 0 || row >= m_search.modules().size()) {
        QMessageBox::warning(this, QStringLiteral("Внимание"),
                             QStringLiteral("Для подключения выберите модуль из списка "));
        return;
    }

    // Bit 2 marks a hand-over with the live client, and bit 16 mirrors the extra-delay box.
    m_connectionFlags |= 2;
    if (ui->checkBox->isChecked())
        m_connectionFlags |= 16;

    const ModuleTables& tables = m_search.modules().at(row);
    // The version word is stored in tenths, as setModuleRow shows it. 21 (2.1) opens at once,
    // while 22 (2.2) goes through the jumper check.
    if (tables.moduleTable().value(ModuleTables::WordVersion) < 22) {
        openMainWindow(m_connectionFlags, tables, m_search.serverAddress(row));
        return;
    }
    // Version 2.2 and later report the XS4 jumper: onVersionRead goes on.
    // Pending first: the answer (or its failure) may be reported before readVersion returns.
    setVersionPending(true);
    // A false return means nothing was sent, so the pending state is undone at once.
    if (!m_search.readVersion(row)) {
        setVersionPending(false);
        qCDebug(lcUi) << "version read not sent: no client";
    }
}

void StartWindow::onActionAboutProgram()
{
    showAbout(QStringLiteral("Two commands"));
}

void StartWindow::showAbout(const QString& helpSection)
{
    Dialog dialog(nullptr, helpSection);
    dialog.exec();
}

void StartWindow::on_btnDefaultEthernet_clicked()
{
    ui->leIp->setText(factoryIp);
    ui->lePort->setText(factoryTcpPort);
}

void StartWindow::on_btnHide_clicked()
{
    // The button text doubles as the mode: "-" shows range mode, so pressing it switches back to a
    // single address.
    setSearchMode(ui->btnHide->text() == QLatin1String("-") ? 0 : 1);
}

void StartWindow::onMainWindowClosed()
{
    // Read before the window is released; a value of 0 or less means no reopen.
    const int reopen = m_mainWindow ? m_mainWindow->moduleToReopen() : 0;
    show();
    // on_tabWidget_currentChanged disconnects, schedules deletion and replaces the client.
    on_tabWidget_currentChanged(ui->tabWidget->currentIndex());
    // Destroyed once its close has completed.
    if (m_mainWindow)
        m_mainWindow->deleteLater();
    m_mainWindow = nullptr;
    if (reopen > 0) {
        // The same fields as the link just closed: opening the module again is one click.
        m_reselectAddress = reopen;
        // Connects with the current fields; when the search finds a module at this address,
        // onModuleFound selects it.
        on_btnConnect_clicked();
    }
}

void StartWindow::startSearch()
{
    statusBar()->clearMessage();
    int first = 1;
    int last = 1;
    if (ui->tabWidget->currentIndex() == 1) {
        // Over TCP only address 1 is searched, with a keep-alive on it. A serial search uses the
        // form's first address and, in range mode, its last address.
        m_search.startKeepAlive(1);
    } else {
        first = ui->leStartSlave->value();
        last = m_searchMode == 0 ? first : ui->leLastSlave->value();
    }
    // This can only happen in serial range mode.
    if (first > last) {
        ui->labelError->setText(
            QStringLiteral("Начальный адрес больше конечного: поиск не выполнен"));
        return;
    }

    // The bar has one step per address; for example, addresses 1 to 10 give ten steps.
    ui->progressBar->setRange(0, last - first + 1);
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    ui->progressBar->setEnabled(true);
    m_searchFirst = first;
    m_searchLast = last;
    m_searchDone = 0;
    // Cleared for each search; disconnectClient sets it when a running search is cut by a
    // disconnect made here.
    m_searchStopped = false;
    if (!m_search.start(first, last)) {
        ui->progressBar->hide();
        ui->labelError->setText(QStringLiteral("Поиск не выполнен: нет подключения"));
    }
}

void StartWindow::stopSearch()
{
    // Read before stop(), so only a search that was actually interrupted gets the stopped message.
    const bool running = m_search.isRunning();
    m_search.stop();
    ui->progressBar->hide();
    if (running)
        showSearchStopped();
}

QString StartWindow::searchedText() const
{
    // A single address reads "адрес 5", and a range reads "адреса 1–10".
    const QString addresses =
        m_searchFirst == m_searchLast
            ? QStringLiteral("адрес %1").arg(m_searchFirst)
            : QStringLiteral("адреса %1–%2").arg(m_searchFirst).arg(m_searchLast);
    if (!m_client)
        return addresses;
    // Bit 8 marks a TCP client, so the text names the host and port; otherwise it names the serial
    // port and baud rate.
    if (m_connectionFlags & 8) {
        return QStringLiteral("%1:%2, %3")
            .arg(m_client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString())
            .arg(m_client->connectionParameter(QModbusDevice::NetworkPortParameter).toInt())
            .arg(addresses);
    }
    return QStringLiteral("порт %1, %2 бод, %3")
        .arg(m_client->connectionParameter(QModbusDevice::SerialPortNameParameter).toString())
        .arg(m_client->connectionParameter(QModbusDevice::SerialBaudRateParameter).toInt())
        .arg(addresses);
}

void StartWindow::showSearchStopped()
{
    statusBar()->showMessage(
        QStringLiteral("Поиск остановлен: проверено адресов %1 из %2 (%3), найдено модулей: %4")
            .arg(m_searchDone)
            .arg(m_searchLast - m_searchFirst + 1)
            .arg(searchedText())
            .arg(m_search.modules().size()));
}

void StartWindow::setSearchMode(int mode)
{
    // Mode 0 searches one address and hides the last-address field; mode 1 searches a range.
    m_searchMode = mode;
    ui->btnHide->setText(mode == 0 ? QStringLiteral("+") : QStringLiteral("-"));
    ui->btnHide->setToolTip(mode == 0 ? tr("Искать в диапазоне адресов: добавить последний адрес")
                                      : tr("Искать по одному адресу"));
    ui->leLastSlave->setVisible(mode != 0);
}

void StartWindow::onModuleFound(int index, const QVector<quint16>& block)
{
    ui->labelError->clear();
    // index is the module's position in the search list and becomes its table row.
    setModuleRow(index, block);
    ui->btnOnline->setEnabled(true);
    const bool reselect =
        m_reselectAddress > 0 && m_search.serverAddress(index) == m_reselectAddress;
    // The first find is selected so that one click or Enter can open it, and a find at the address
    // being reopened takes the selection over.
    if (index == 0 || reselect) {
        ui->tableWidget->setFocus();
        ui->tableWidget->selectRow(index);
    }
    // Cleared once matched, so later finds are not selected for it.
    if (reselect)
        m_reselectAddress = 0;
}

void StartWindow::onProbeFailed(int, const QString& text)
{
    // A range scan meets many silent addresses: keep these out of labelError.
    ui->labelError->clear();
    // A timed message; onSearchFinished quotes it as the last answer only if it is still showing.
    statusBar()->showMessage(text, statusTimeoutMs);
}

void StartWindow::onSearchFinished(bool found)
{
    ui->progressBar->hide();
    // Any reopen request ends with the search, whether anything was found or not.
    m_reselectAddress = 0;
    if (m_searchStopped) {
        showSearchStopped();
        return;
    }
    // A search the link cut short found nothing for want of a line: connectionClosed() said so.
    if (!isConnected())
        return;
    if (found) {
        // The last silent address's time-out is no news once modules are listed.
        statusBar()->showMessage(QStringLiteral("Найдено модулей: %1 (%2)")
                                     .arg(m_search.modules().size())
                                     .arg(searchedText()));
        return;
    }
    const QString searched = searchedText();
    const QString lastFailure = statusBar()->currentMessage();
    statusBar()->showMessage(
        QStringLiteral("Модули не найдены (%1)").arg(searched) +
        (lastFailure.isEmpty() ? QString() : QStringLiteral(". Последний ответ: ") + lastFailure));
    // A search that finds no modules leaves the link closed, and the box says what was checked.
    disconnectClient(m_client);
    QMessageBox* box = openBox(this, noDevicesText);
    box->setInformativeText(QStringLiteral("Проверено: %1.").arg(searched));
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void StartWindow::onVersionRead(int index, const QVector<quint16>& block)
{
    setModuleRow(index, block);
    // Held as a QPointer, so if the client is deleted before the user answers, handOver sees null
    // and does nothing.
    const QPointer<QModbusClient> client = m_client;
    const auto handOver = [this, index, client] {
        // The answer may come after a disconnect or a new search.
        if (client && client == m_client && isConnected() && index < m_search.modules().size())
            openMainWindow(m_connectionFlags, m_search.modules().at(index),
                           m_search.serverAddress(index));
    };
    // A jumper word of 1 asks the user first; any other value hands over at once.
    if (block.value(ModuleTables::WordJumper) != 1) {
        setVersionPending(false);
        handOver();
        return;
    }

    QMessageBox* box =
        openBox(this, QStringLiteral("Снимите перемычку XS4 перед конфигурацие модуля"));
    QPushButton* removed =
        box->addButton(QStringLiteral("Перемычка снята"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Still under way until the question is answered.
    connect(box, &QMessageBox::finished, this, [this] { setVersionPending(false); });
    connect(box, &QMessageBox::buttonClicked, this,
            [this, removed, handOver](QAbstractButton* button) {
                setVersionPending(false);
                if (button == removed)
                    handOver();
            });
    box->open();
}

void StartWindow::showError(const QString& text)
{
    qCDebug(lcUi).noquote() << text;
    ui->labelError->setText(text);
    statusBar()->showMessage(text, statusTimeoutMs);
}

void StartWindow::setModuleRow(int row, const QVector<quint16>& block)
{
    int occupied = 0;
    // Each nonzero word from the first to the last slot counts as one occupied slot.
    for (int word = ModuleTables::WordFirstSlot; word <= ModuleTables::WordLastSlot; ++word) {
        if (block.value(word) != 0)
            ++occupied;
    }
    // Version 22 shows as 2.2; format 'g' with 6 digits drops a trailing .0, so 20 shows as 2.
    const QStringList cells = {
        QString::number(m_search.serverAddress(row)),
        typeModuleName(block.value(ModuleTables::WordType)),
        QString::number(block.value(ModuleTables::WordVersion) / 10.0, 'g', 6),
        QString::number(occupied),
    };

    auto* table = ui->tableWidget;
    // Rows can arrive out of order, and a version read rewrites an existing row. The table grows
    // to fit but never shrinks here.
    if (row >= table->rowCount())
        table->setRowCount(row + 1);
    for (int column = 0; column < cells.size(); ++column) {
        // setCellWidget gives the label to the table, which deletes the old widget when the row is
        // set again.
        auto* label = new QLabel(cells.at(column));
        label->setAlignment(Qt::AlignCenter);
        table->setCellWidget(row, column, label);
    }
}

void StartWindow::clearModuleRows()
{
    ui->tableWidget->clearContents();
    ui->tableWidget->setRowCount(0);
}

bool StartWindow::isConnected() const
{
    return m_client && m_client->state() == QModbusDevice::ConnectedState;
}

void StartWindow::disconnectClient(QModbusClient* client)
{
    // The search hears of the close at once, inside disconnectDevice().
    if (m_search.isRunning())
        m_searchStopped = true;
    // m_disconnecting keeps the close caused here from showing as an error in onConnectionClosed,
    // which is reached inside disconnectDevice().
    m_disconnecting = true;
    client->disconnectDevice();
    m_disconnecting = false;
}

void StartWindow::onConnectionClosed(const QString& text)
{
    if (m_disconnecting)
        return;
    // Kept for onStateChanged, which shows this text again once the client reaches the unconnected
    // state and the reset has cleared the label.
    m_closedText = text;
    showError(text);
}
