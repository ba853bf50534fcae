/*
 * Runs calibration mode over a module's addressed channel parameters. The constructor snapshots
 * each of them, shows them through a Calibration::Model, and starts a LivePoller that refreshes
 * the rows and feeds the trend after each pass. A user edit goes in two steps: aboutToEdit records
 * the value from before the first edit, then the parameter's valueChange sends a write whose
 * reply, reported by writeFinished, updates that record. Closing stops polling, writes back every
 * edited value the module is not known to hold, waits for all pending replies, then lists what
 * could not be put back and restores the model from the snapshot. Loss of the link cuts this short
 * at any point.
 */
#include "ui/calibration/calibratedialog.h"

#include "exchange/livepoller.h"
#include "exchange/requestqueue.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "ui/appsettings.h"
#include "ui/calibration/calibrationdelegate.h"
#include "ui/calibration/calibrationitem.h"
#include "ui/calibration/calibrationmodel.h"
#include "ui/calibration/trendplot.h"
#include "ui/dialog.h"
#include "ui/uilog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QModbusClient>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Handed to LivePoller::timeoutFor with the client; the result becomes the client's timeout while
// the dialog lives, and the destructor restores the old one.
constexpr int CalibrationTimeoutMs = 50;
constexpr int CalibrationRetries = 1;

QString timeText(const QDateTime& t)
{
    // An invalid time means no read has succeeded yet.
    return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")) : QObject::tr("ещё не было");
}

} // namespace

CalibrateDialog::CalibrateDialog(Module* module, RequestQueue* queue, int serverAddress,
                                 QWidget* parent)
    : QDialog(parent), m_module(module), m_client(queue ? queue->client() : nullptr),
      m_serverAddress(serverAddress), m_poller(new LivePoller(queue, this)),
      m_delegate(new Calibration::Delegate(this))
{
    setObjectName(QStringLiteral("CalibrateDialog"));
    // No close button: the way out is "Выход", which puts the module's values back first.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(tr("Режим калибровки"));
    resize(980, 780);
    setMinimumSize(800, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_treeView = new QTreeView(this);
    m_treeView->setObjectName(QStringLiteral("treeView"));
    QFont treeFont = m_treeView->font();
    treeFont.setPointSize(12);
    m_treeView->setFont(treeFont);
    layout->addWidget(m_treeView, 3);

    auto* trendRow = new QHBoxLayout;
    m_trendLabel = new QLabel(tr("Тренд: выберите канал в таблице"), this);
    m_pauseButton = new QPushButton(tr("Пауза"), this);
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_pauseButton->setCheckable(true);
    trendRow->addWidget(m_trendLabel, 1);
    trendRow->addWidget(m_pauseButton);
    layout->addLayout(trendRow);
    m_trend = new TrendPlot(this);
    m_trend->setObjectName(QStringLiteral("trend"));
    layout->addWidget(m_trend, 4);

    m_linkLabel = new QLabel(this);
    m_linkLabel->setObjectName(QStringLiteral("linkLabel"));
    m_linkLabel->setWordWrap(true);
    m_linkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_linkLabel);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_messageLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_exitButton = new QPushButton(tr("Выход"), this);
    m_exitButton->setObjectName(QStringLiteral("pushButton"));
    m_exitButton->setAutoDefault(false);
    buttons->addWidget(m_exitButton);
    layout->addLayout(buttons);
    // Binds on_pushButton_clicked to the exit button by its object name "pushButton", so that name
    // and the slot's name must stay matched, and this call must come after the button exists.
    QMetaObject::connectSlotsByName(this);

    if (m_client) {
        // Saved before the calibration timeout and retry count are set further down; the
        // destructor puts them back.
        m_oldTimeout = m_client->timeout();
        m_oldRetries = m_client->numberOfRetries();
        connect(m_client, &QModbusDevice::stateChanged, this, [this](QModbusDevice::State state) {
            if (state == QModbusDevice::UnconnectedState)
                onLinkLost();
        });
        connect(m_client, &QObject::destroyed, this, &CalibrateDialog::onLinkLost);
    }

    if (m_module) {
        for (Submodule* board : m_module->submodules())
            for (Channel* channel : board->channels())
                for (Property* p : channel->properties()) {
                    // Only parameters with an address are watched, polled and snapshotted; the
                    // rest are left out of calibration.
                    if (p->address() < 0)
                        continue;
                    connect(p, &Property::valueChange, this, &CalibrateDialog::onValueChange);
                    m_properties << p;
                    // The snapshot keeps both the value and the changed flag, so restoreModel can
                    // undo every edit and write made here.
                    m_snapshot.insert(p, {p->value(), p->isChanged()});
                }
    }

    m_model = new Calibration::Model(m_module, this);
    connect(m_model, &Calibration::Model::aboutToEdit, this, &CalibrateDialog::onAboutToEdit);
    connect(m_model, &Calibration::Model::editRefused, this,
            [this](const QString& text) { showMessage(text, true); });
    m_treeView->setModel(m_model);
    m_treeView->setItemDelegate(m_delegate);
    m_treeView->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_treeView->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_treeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Wide enough for the longest signal type, such as the resistance thermometers'.
    m_treeView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_treeView->header()->setStretchLastSection(true);
    m_treeView->expandAll();
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { selectChannel(current); });

    connect(m_pauseButton, &QPushButton::toggled, this, [this](bool paused) {
        m_trend->setPaused(paused);
        m_pauseButton->setText(paused ? tr("Продолжить") : tr("Пауза"));
    });

    m_poller->setServerAddress(m_serverAddress);
    m_poller->setProperties(m_properties);
    connect(m_poller, &LivePoller::valuesUpdated, this, [this] {
        // Whole rows at once: an editor that is open keeps what the user is typing.
        for (int b = 0; b < m_model->rowCount(); ++b) {
            // A board with no rows is skipped, since index(-1, 3) would be invalid; a board with 4
            // rows gets one dataChanged from (0,0) to (3,3).
            const QModelIndex board = m_model->index(b, 0);
            const int rows = m_model->rowCount(board);
            if (rows > 0)
                emit m_model->dataChanged(m_model->index(0, 0, board),
                                          m_model->index(rows - 1, 3, board));
        }
    });
    // stored adds what a pass read and passStarted empties the set, so m_fresh only ever holds the
    // current pass's reads, as onPassFinished needs.
    connect(m_poller, &LivePoller::stored, this, [this](const QList<Property*>& properties) {
        for (Property* p : properties)
            m_fresh.insert(p);
    });
    connect(m_poller, &LivePoller::passStarted, this, [this] { m_fresh.clear(); });
    connect(m_poller, &LivePoller::passFinished, this, &CalibrateDialog::onPassFinished);
    connect(m_poller, &LivePoller::linkError, this, [this] { showLink(); });
    connect(m_poller, &LivePoller::writeFinished, this, &CalibrateDialog::onWriteFinished);

    if (m_client) {
        m_client->setTimeout(m_poller->timeoutFor(m_client, CalibrationTimeoutMs));
        m_client->setNumberOfRetries(CalibrationRetries);
    }
    showLink();

    const QList<Calibration::Item*> channels = m_model->channelItems();
    if (!channels.isEmpty()) {
        // The first row under the first board; this relies on the first board having a channel
        // whenever channelItems is not empty.
        const QModelIndex first = m_model->index(0, 0, m_model->index(0, 0));
        m_treeView->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        selectChannel(first);
    }
    AppSettings::rememberGeometry(this, QStringLiteral("calibrateDialog"));
    Dialog::addHelpKey(this, QStringLiteral("Calibration mode"));

    // Inside the constructor the dialog is not visible yet, so onLinkLost only marks the link lost
    // and stops the poller; the dialog still opens and shows the loss instead of closing.
    if (!m_client || m_client->state() != QModbusDevice::ConnectedState)
        onLinkLost();
    else
        m_poller->start(LivePoller::IntervalMs);
}

CalibrateDialog::~CalibrateDialog()
{
    m_poller->stop();
    // Gone before the close was through (the main window went away): put the module's values
    // back as best we can; nobody is left to hear how it went.
    disconnect(m_poller, nullptr, this, nullptr);
    // After disconnect no write reply reaches this object, so these write-backs are sent without
    // anyone tracking their outcome.
    if (!m_finished && !m_linkLost)
        writeBack();
    restoreModel();
    // The view lets go of the model before it is deleted, so it never holds a freed model.
    m_treeView->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    // m_client is a QPointer, so a client destroyed meanwhile is skipped.
    if (m_client) {
        m_client->setTimeout(m_oldTimeout);
        m_client->setNumberOfRetries(m_oldRetries);
    }
    qCDebug(lcUi) << "~CalibrateDialog()";
}

void CalibrateDialog::restoreModel()
{
    for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it) {
        Property* p = it.key();
        // Blocked so the restore does not reach onValueChange, which would send a write, nor any
        // other listener.
        const QSignalBlocker blocker(p);
        if (p->value() != it->value)
            p->setValue(it->value);
        // The changed flag is always set back, even where the value already matched.
        p->setChanged(it->changed);
    }
}

QString CalibrateDialog::describe(const Property* property) const
{
    const auto* channel = dynamic_cast<const Channel*>(property->device());
    if (!channel)
        return property->name();
    const auto* board = dynamic_cast<const Submodule*>(channel->parent());
    // Only a channel whose parent is a Submodule gets the slot prefix.
    const QString where =
        board ? tr("слот %1, ")
                    .arg(slotLetter(board->value(QStringLiteral("Слот субмодуля")).toInt()))
              : QString();
    // The channel number is shown one higher than stored: a stored 0 reads as 1.
    return tr("%1%2 %3: %4")
        .arg(where, typeChannelName(channel->value(QStringLiteral("Тип канала")).toInt()))
        .arg(channel->value(QStringLiteral("Номер канала")).toInt() + 1)
        .arg(property->name());
}

QString CalibrateDialog::valueText(const Property* property, quint16 word)
{
    switch (property->type()) {
    case DataEnum:
        return Calibration::Model::codeText(property, word);
    case DataInt16:
        // The word is read as signed: 65535 shows as -1.
        return QString::number(qint16(word));
    case DataBool:
        // Any nonzero word counts as on.
        return word ? tr("Вкл") : tr("Выкл");
    default:
        return QString::number(word);
    }
}

void CalibrateDialog::onAboutToEdit(Property* property, const QVariant& before)
{
    // Only the first edit of a property is recorded, so before keeps the value from before the
    // first edit; no new records are made once closing or after the link is lost.
    if (m_closing || m_linkLost || m_edits.contains(property))
        return;
    Edit edit;
    edit.before = before;
    // held starts as the word of that earlier value and known starts true, so a property edited
    // but never written counts as put back.
    edit.held = LivePoller::wordFor(property, before);
    m_edits.insert(property, edit);
}

void CalibrateDialog::onValueChange()
{
    auto* p = qobject_cast<Property*>(sender());
    // Only what the user typed here goes to the module.
    if (!p || m_closing || !m_edits.contains(p))
        return;
    // A property the poller will not write is not sent, and the user is told nothing.
    if (!LivePoller::isWritable(p)) {
        qCDebug(lcUi) << "Проверить!";
        return;
    }
    if (m_linkLost || !sendWrite(p))
        showMessage(tr("Не записано: связь с модулем потеряна"), true);
}

int CalibrateDialog::sendWrite(Property* property)
{
    const int id = m_poller->write(property);
    // A zero id means the write was not queued; only queued writes are tracked, with the word they
    // carry.
    if (id)
        m_writes.insert(id, {property, LivePoller::wordFor(property, property->value())});
    return id;
}

void CalibrateDialog::onWriteFinished(int id, Property*, LivePoller::WriteResult result,
                                      const QString& error)
{
    const auto it = m_writes.find(id);
    // Writes not sent through sendWrite, and any reply after finishClose, are ignored.
    if (m_finished || it == m_writes.end())
        return;
    const Pending write = it.value();
    m_writes.erase(it);
    // The entry already exists: only edited properties are ever written here.
    Edit& edit = m_edits[write.property];
    switch (result) {
    case LivePoller::Written:
        edit.held = write.word;
        edit.known = true;
        edit.error.clear();
        break;
    case LivePoller::MaybeWritten:
        edit.known = false;
        edit.error = error;
        break;
    // held and known stay as they were: the module still holds the last acknowledged word.
    case LivePoller::NotWritten:
        edit.error = error;
        break;
    }
    // While closing no messages are shown; the last pending reply completes the close.
    if (m_closing) {
        if (m_writes.isEmpty())
            finishClose();
        return;
    }
    const QString what = describe(write.property);
    if (result == LivePoller::Written)
        showMessage(
            tr("Записано в модуль: %1 = %2").arg(what, valueText(write.property, write.word)),
            false);
    else if (result == LivePoller::MaybeWritten)
        showMessage(tr("Запись не подтверждена (%1): %2").arg(what, error), true);
    else
        showMessage(tr("Не записано (%1): %2").arg(what, error), true);
}

bool CalibrateDialog::isPutBack(Property* property) const
{
    const Edit edit = m_edits.value(property);
    bool known = edit.known;
    quint16 word = edit.held;
    // The queue sends in order: the last write on its way decides, if it goes through.
    for (auto it = m_writes.cbegin(); it != m_writes.cend(); ++it)
        if (it->property == property) {
            known = true;
            word = it->word;
        }
    return known && word == LivePoller::wordFor(property, edit.before);
}

void CalibrateDialog::writeBack()
{
    for (Property* p : qAsConst(m_properties)) {
        if (!m_edits.contains(p) || isPutBack(p))
            continue;
        {
            const QSignalBlocker blocker(p);
            // The model takes the old value with signals blocked, so onValueChange does not send a
            // second write; sendWrite below sends it once.
            p->setValue(m_edits.value(p).before);
        }
        if (!sendWrite(p))
            m_edits[p].error = tr("не отправлено: связь с модулем потеряна");
    }
}

QStringList CalibrateDialog::unrestored() const
{
    QStringList lines;
    for (Property* p : m_properties) {
        if (!m_edits.contains(p))
            continue;
        const Edit edit = m_edits.value(p);
        // A pending write, or a lost reply, leaves the module's content unknown; otherwise the
        // property is listed only when its acknowledged word differs from the old one.
        bool pending = false;
        for (const Pending& write : m_writes)
            pending = pending || write.property == p;
        QString held;
        if (pending || !edit.known)
            held = tr("неизвестно");
        else if (edit.held != LivePoller::wordFor(p, edit.before))
            held = valueText(p, edit.held);
        else
            continue;
        QString line = tr("%1 — в модуле: %2").arg(describe(p), held);
        if (!edit.error.isEmpty())
            line += QStringLiteral(" (%1)").arg(edit.error);
        lines << line;
    }
    return lines;
}

void CalibrateDialog::onPassFinished(bool)
{
    showLink();
    // After the link is lost no samples are added, and the trend stops.
    if (m_linkLost)
        return;
    for (Calibration::Item* item : m_model->channelItems()) {
        Property* value = item->property(Calibration::Model::ValueColumn);
        Property* units = item->property(Calibration::Model::UnitsColumn);
        // A channel gets a sample only when its units were read in this pass; a value not read in
        // this pass is drawn as NaN.
        if (!units || !m_fresh.contains(units))
            continue;
        TrendPlot::Sample sample;
        sample.msecs = QDateTime::currentMSecsSinceEpoch();
        sample.units = units->typedValue().toDouble();
        sample.value = value && m_fresh.contains(value) ? value->typedValue().toDouble() : qQNaN();
        m_trend->addSample(item->channel(), sample);
    }
}

void CalibrateDialog::readProperty()
{
    m_poller->pollOnce();
}

void CalibrateDialog::showLink()
{
    QString text;
    bool bad = false;
    // Link loss outranks a poll error, which outranks a good read; with none of these, polling has
    // not reported yet.
    if (m_linkLost) {
        text = tr("Связь с модулем потеряна: значения не обновляются.");
        bad = true;
    } else if (!m_poller->lastError().isEmpty()) {
        text = tr("Ошибка связи: %1. Последнее успешное чтение: %2. Опрос продолжается.")
                   .arg(m_poller->lastError(), timeText(m_poller->lastGoodRead()));
        bad = true;
    } else if (m_poller->lastGoodRead().isValid()) {
        text = tr("Связь есть: модуль %1, последнее чтение %2; запросов за проход: %3.")
                   .arg(m_serverAddress)
                   .arg(timeText(m_poller->lastGoodRead()))
                   .arg(m_poller->requestsPerPass());
    } else {
        text = tr("Опрос модуля %1…").arg(m_serverAddress);
    }
    m_linkLabel->setText(text);
    m_linkLabel->setStyleSheet(bad ? QStringLiteral("color: #b00000;")
                                   : QStringLiteral("color: #006000;"));
}

QString CalibrateDialog::linkText() const
{
    return m_linkLabel->text();
}

QString CalibrateDialog::messageText() const
{
    return m_messageLabel->text();
}

void CalibrateDialog::showMessage(const QString& text, bool error)
{
    m_messageLabel->setText(text);
    // Non-error messages fall back to the default style.
    m_messageLabel->setStyleSheet(error ? QStringLiteral("color: #b00000;") : QString());
}

void CalibrateDialog::selectChannel(const QModelIndex& index)
{
    Calibration::Item* item = index.isValid() ? m_model->item(index) : nullptr;
    // Rows without a channel, such as board rows, leave the trend on the channel shown before.
    if (!item || !item->channel())
        return;
    // The title joins the row's first column with its parent board's text.
    const QString title =
        m_model->data(m_model->index(index.row(), 0, index.parent()), Qt::DisplayRole).toString() +
        QStringLiteral(", ") + m_model->data(index.parent(), Qt::DisplayRole).toString();
    m_trendLabel->setText(tr("Тренд: %1").arg(title));
    m_trend->showChannel(item->channel(), title);
}

void CalibrateDialog::onLinkLost()
{
    // Runs at most once, and not after the close has finished.
    if (m_linkLost || m_finished)
        return;
    m_linkLost = true;
    m_poller->stop();
    showLink();
    // Nothing more can be put back; the main window says what was not.
    if (m_closing || isVisible())
        finishClose();
}

void CalibrateDialog::on_pushButton_clicked()
{
    startClose();
}

void CalibrateDialog::reject()
{
    // Escape goes the same way as "Выход".
    startClose();
}

void CalibrateDialog::startClose()
{
    // A second Escape or click while writes are awaited does nothing; the tree and exit button are
    // disabled so no new edits or writes start.
    if (m_closing)
        return;
    m_closing = true;
    m_poller->stop();
    m_treeView->setEnabled(false);
    m_exitButton->setEnabled(false);
    if (!m_linkLost)
        writeBack();
    // Writes still on their way, the user's edits among them, are waited for: each is
    // reported, acknowledged or not, by the poller.
    if (m_linkLost || m_writes.isEmpty()) {
        finishClose();
        return;
    }
    showMessage(tr("Возврат прежних значений в модуль…"), false);
}

void CalibrateDialog::finishClose()
{
    if (m_finished)
        return;
    // Set first so the destructor does not write back again and late replies are ignored.
    m_finished = true;
    // Taken from m_edits and m_writes, which restoreModel does not touch.
    m_unrestored = unrestored();
    restoreModel();
    // Rejected tells the caller the link was lost; Accepted that the close went through.
    QDialog::done(m_linkLost ? QDialog::Rejected : QDialog::Accepted);
}

QString CalibrateDialog::closingWarning() const
{
    QString text;
    if (m_linkLost)
        text = tr("Связь с модулем потеряна, режим калибровки закрыт.");
    // Both parts can appear, the loss first, separated by a newline.
    if (!m_unrestored.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += tr("Не удалось вернуть в модуль прежние значения:\n%1\nПроверьте их в модуле.")
                    .arg(m_unrestored.join(QLatin1Char('\n')));
    }
    return text;
}
