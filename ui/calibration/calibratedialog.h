#pragma once

#include "exchange/livepoller.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>

class Module;
class Property;
class QLabel;
class QModbusClient;
class QPushButton;
class QTreeView;
class RequestQueue;
class TrendPlot;

namespace Calibration {
class Delegate;
class Model;
} // namespace Calibration

// Calibration mode: the live values of the module's analog channels, polled through the main
// window's request queue, a trend of the selected channel, and single values written to the
// running module at once. Closing puts back in the module every value the user changed here and
// waits until the module has acknowledged each of those writes, and puts the model back as it
// was before the dialog opened.
class CalibrateDialog : public QDialog
{
    Q_OBJECT

public:
    CalibrateDialog(Module* module, RequestQueue* queue, int serverAddress,
                    QWidget* parent = nullptr);
    ~CalibrateDialog() override;

    QTreeView* treeView() const { return m_treeView; }
    Calibration::Model* model() const { return m_model; }
    LivePoller* poller() const { return m_poller; }
    TrendPlot* trend() const { return m_trend; }
    QPushButton* pauseButton() const { return m_pauseButton; }
    QPushButton* exitButton() const { return m_exitButton; }
    QList<Property*> properties() const { return m_properties; }
    QString linkText() const;
    QString messageText() const;

    // After the dialog closed: what the user must be told (the link was lost, or values the
    // user changed could not be put back, each with what the module may still hold); empty when
    // all went well.
    QString closingWarning() const;

public slots:
    void reject() override;

private slots:
    void on_pushButton_clicked();
    void onValueChange();
    void readProperty();

private:
    void onAboutToEdit(Property* property, const QVariant& before);
    void onWriteFinished(int id, Property* property, LivePoller::WriteResult result,
                         const QString& error);
    void onPassFinished(bool ok);
    void onLinkLost();
    void showLink();
    void showMessage(const QString& text, bool error);
    void selectChannel(const QModelIndex& index);
    QString describe(const Property* property) const;
    // A word of the property's register as the dialog shows its value.
    static QString valueText(const Property* property, quint16 word);
    int sendWrite(Property* property);
    // Whether the module will hold the value from before the first edit once the writes on
    // their way are through.
    bool isPutBack(Property* property) const;
    // Sends the value from before the first edit of each edited property not put back.
    void writeBack();
    QStringList unrestored() const;
    void startClose();
    void finishClose();
    void restoreModel();

    struct Snapshot
    {
        QVariant value;
        bool changed;
    };

    Module* m_module;
    QPointer<QModbusClient> m_client;
    int m_serverAddress;
    QList<Property*> m_properties;
    QHash<Property*, Snapshot> m_snapshot;
    // A property the user edited here.
    struct Edit
    {
        QVariant before;   // the module's value before the first edit
        quint16 held = 0;  // the last word the module acknowledged
        bool known = true; // false once a write's reply was lost
        QString error;     // why the last write failed
    };
    QHash<Property*, Edit> m_edits;
    struct Pending
    {
        Property* property;
        quint16 word;
    };
    QMap<int, Pending> m_writes; // not yet reported, by id
    QSet<Property*> m_fresh;     // read in the current pass
    QStringList m_unrestored;
    LivePoller* m_poller;
    Calibration::Model* m_model = nullptr;
    Calibration::Delegate* m_delegate;
    QTreeView* m_treeView;
    TrendPlot* m_trend;
    QLabel* m_trendLabel;
    QPushButton* m_pauseButton;
    QLabel* m_linkLabel;
    QLabel* m_messageLabel;
    QPushButton* m_exitButton;
    int m_oldTimeout = -1;
    int m_oldRetries = -1;
    bool m_closing = false;
    bool m_linkLost = false;
    bool m_finished = false;
};
