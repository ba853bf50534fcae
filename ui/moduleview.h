#pragma once

#include "model/moduletables.h"
#include "ui/editcommand.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QVariant>

class BrowserItem;
class BrowserProperty;
class BrowserPropertyManager;
class Channel;
class Device;
class Module;
class Property;
class QProgressDialog;
class QUndoStack;
class Submodule;
class TreePropertyBrowser;

namespace Ui {
class ModuleView;
}

// One module's configuration as an editable property tree. Edits go straight into the model,
// converted to what the module's registers hold; boards are added and removed here too.
// The view owns its module unless bit 32 of connectionFlags says the main window keeps it.
// Every edit of the tree, of the boards or by applyEdits is a command on the view's undo stack.
class ModuleView : public QMainWindow
{
    Q_OBJECT

public:
    enum ConnectionFlag
    {
        Offline = 1,
        Online = 2,
        SerialLink = 4,
        TcpLink = 8,
        ExtraDelay = 16,
        ModuleNotOwned = 32
    };

    // Shows a model read from a configuration file.
    ModuleView(int connectionFlags, Module* module, QWidget* parent = nullptr);
    // Builds the model from the register tables of a complete read from the module.
    ModuleView(int connectionFlags, ModuleTables tables, QWidget* parent = nullptr);
    // An empty module of the given type for a new configuration.
    ModuleView(int connectionFlags, int moduleType, QWidget* parent = nullptr);
    ~ModuleView() override;

    Module* module() const { return m_module; }
    bool isModified() const { return m_modified; }
    // Edits kept neither in a file nor in the module: closing would lose them.
    bool hasUnkeptEdits() const { return m_unkept; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }

    // A parameter of this view's module and the value it is to hold, as the parameter holds it
    // (a code, not a list position; an address as dotted text).
    struct Edit
    {
        Property* property;
        QVariant value;
    };
    // Stores the values as edits in the tree store them (marked, the load warning gone), all as
    // one edit named text. Parameters that are not this view's, or that the tree does not offer
    // for editing, are passed over.
    void applyEdits(const QString& text, const QList<Edit>& edits);
    QUndoStack* undoStack() const { return m_undoStack; }
    // The module took what the view holds: marks cleared, and the stack records the point.
    void markWritten();

    // Asks for a free slot and adds a board of TypeSubmodule code type there.
    void addSubmodule(int type);
    // Deletes the board whose group is current; warns when no board is selected.
    void deleteSubmodule();
    // Colours every linked item from its parameter's change mark.
    void refreshColors();
    // The configuration is in a file now: change marks cleared, nothing left to save.
    void markSaved();
    // Marks, in the warning colour with the warning as tooltip, each parameter whose value the
    // module's last load refused, until the user edits it.
    void markLoadWarnings();
    // True when the tree shows property in an item the user may edit.
    bool isEditable(const Property* property) const;
    // Makes the item of property (or of its node when it has none) current and visible.
    void showProperty(const Property* property);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void showProgressDialog();
    void addMessage(QString msg);
    void addInfoProperty(QString info);
    void enableSave(bool param);

private slots:
    void setModule(Module* module);
    void removeSubmodule(Submodule* submodule);
    void valueChanged(BrowserProperty* qtproperty, const QVariant& value);
    void initProgressDialog(int size);
    void getInfoProperty(QString propertyName);
    // A typed number out of range: said in a box and in the messages pane.
    void refuseValue(const QString& text);

private:
    void setUp();
    void rebuild();
    void clearTree();
    void spanGroups(BrowserItem* item);
    void fitNameColumn();
    void scheduleFit();
    BrowserProperty* buildModuleTree();
    BrowserProperty* buildSubmoduleGroup(Submodule* submodule);
    BrowserProperty* buildChannelGroup(Channel* channel);

    BrowserProperty* addGroup(const QString& title);
    BrowserProperty* addText(const QString& name, const QString& text);
    BrowserProperty* addInt(const QString& name, int value, int minimum, int maximum);
    BrowserProperty* addDouble(const QString& name, double value, double minimum, double maximum);
    BrowserProperty* addEnum(Property* property);
    BrowserProperty* addAddress(const QString& name, const QString& text);
    Property* addAuxiliary(const QString& name, Device* device);
    void link(BrowserProperty* item, Property* property);
    void showMark(BrowserProperty* item, const Property* property);
    // Forgets what the view remembers of the parameters of node and its channels (before the
    // node goes).
    void forget(const Device* node);

    BrowserProperty* itemOf(const Property* property) const;
    // False when the value cannot be stored (nothing is written then).
    bool writeEdit(Property* property, BrowserProperty* item, const QVariant& value);
    // The model half of writeEdit: value as the parameter holds it, with the words it feeds.
    bool storeValue(Property* property, const QVariant& value);

    // Undo: parameters by place, states of nodes and boards, and putting them back.
    EditState::Value placeOf(const Property* property) const;
    Property* propertyAt(const EditState::Value& place) const;
    Submodule* boardInSlot(int slot) const;
    QList<EditState::Value> valuesOf(const Device* node) const;
    EditState::Board boardState(int slot) const;
    void pushValues(const QString& text, const QList<EditState::Value>& before,
                    const QList<EditState::Value>& after, const QList<const Property*>& edited);
    void pushEdit(const QString& text, const EditState& before, const EditState& after);
    void restoreState(const EditState& to, const EditState& from);
    // Shows the model's values in the items of these parameters; false when one cannot be
    // shown in place (a code its list does not offer).
    bool showValues(const QList<const Property*>& properties);
    // Something to save that the change marks do not show (the last announcement may be stale
    // after a save, so it is repeated).
    void announceChange();

    Ui::ModuleView* ui;
    int connectionFlags;
    Module* m_module = nullptr;
    TreePropertyBrowser* browser = nullptr;
    BrowserPropertyManager* manager = nullptr;
    ModuleTables tables;
    bool m_modified = false;
    bool m_unkept = false;
    QString m_fileName;
    QProgressDialog* progressDialog = nullptr;
    QElapsedTimer saveTimer;
    bool m_fitPending = false;
    // The "Group" and error-flag parameters of the current tree.
    QList<Property*> m_auxiliary;
    // Codes the program does not know, as each parameter held it when the view first showed
    // it: its item keeps offering the code after the user chose from the list.
    QHash<const Property*, QVariant> m_unknownCodes;
    // Load warnings shown on parameters not edited since.
    QHash<const Property*, QString> m_marks;
    QUndoStack* m_undoStack = nullptr;
    // Undo or redo is putting values into the items: those are not edits.
    bool m_restoring = false;
};
