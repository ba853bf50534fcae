/*
 * Keeps a map from each browser item to the model parameter it shows and uses it to colour changed
 * parameters, to report the current item's parameter name and to offer removal of a submodule from
 * its group's context menu. link() fills the map and, the first time it meets an item's manager,
 * subscribes to that manager so the map is emptied of that manager's items when they are cleared.
 * The other methods only read the map; the model is changed elsewhere, in answer to the emitted
 * signals.
 */
#include "ui/browser/treepropertybrowser.h"

#include "model/boards/submodule.h"
#include "model/property.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/browserpropertymanager.h"
#include "ui/uilog.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QMenu>

namespace {
constexpr int onlineFlag = 2;
} // namespace

TreePropertyBrowser::TreePropertyBrowser(int connectionFlags, QWidget* parent)
    : PropertyBrowser(parent), m_connectionFlags(connectionFlags)
{
    // Each change of current item is passed on as the linked parameter's name, or an empty name.
    connect(this, &PropertyBrowser::currentItemChanged, this,
            &TreePropertyBrowser::onCurrentItemChanged);
}

TreePropertyBrowser::~TreePropertyBrowser()
{
    qCDebug(lcUi) << "~TreePropertyBrowser()";
}

void TreePropertyBrowser::link(BrowserProperty* item, Property* property)
{
    if (!item)
        return;
    BrowserPropertyManager* manager = item->manager();
    // One pair of connections per manager: the set stops a second connect, and forgetting a
    // destroyed manager lets a later one at the same address be watched anew.
    if (!m_watched.contains(manager)) {
        // A freed item's address can come back for a new item that has no link.
        m_watched.insert(manager);
        connect(manager, &BrowserPropertyManager::aboutToClear, this,
                [this, manager] { dropLinks(manager); });
        connect(manager, &QObject::destroyed, this, [this, manager] { m_watched.remove(manager); });
    }
    m_link.insert(item, property);
}

Property* TreePropertyBrowser::linkedProperty(BrowserProperty* item) const
{
    return m_link.value(item, nullptr);
}

void TreePropertyBrowser::colorize(BrowserItem* item)
{
    if (!item)
        return;
    // An unlinked item is left alone, but its children are still visited, so links below it are
    // coloured too.
    if (const Property* p = linkedProperty(item->property()))
        setBackgroundColor(item, p->isChanged() ? QColor(Qt::cyan) : QColor(Qt::color0));
    for (BrowserItem* child : item->children())
        colorize(child);
}

void TreePropertyBrowser::collapseBelow(BrowserItem* item)
{
    if (!item)
        return;
    // Post-order: each child's own subtree is collapsed before the child itself.
    for (BrowserItem* child : item->children()) {
        collapseBelow(child);
        setExpanded(child, false);
    }
}

void TreePropertyBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    // While online the menu is off, so a submodule cannot be removed.
    if (m_connectionFlags & onlineFlag)
        return;
    // The menu works on the current item, not on the item under the cursor.
    BrowserItem* item = currentItem();
    // Any group counts: a board without channels (ENI2) must be removable too.
    if (!item || item->property()->kind() != BrowserProperty::Group)
        return;
    const Property* linked = linkedProperty(item->property());
    // A group is offered for removal only when its linked parameter belongs to a Submodule; any
    // other device gives no menu.
    Submodule* submodule = linked ? dynamic_cast<Submodule*>(linked->device()) : nullptr;
    if (!submodule)
        return;

    QMenu menu(this);
    QAction* remove = menu.addAction(tr("Удалить субмодуль"));
    remove->setShortcut(QKeySequence());
    connect(remove, &QAction::triggered, this,
            [this, submodule] { emit removeSubmodule(submodule); });
    menu.exec(event->globalPos());
}

void TreePropertyBrowser::onCurrentItemChanged(BrowserItem* item)
{
    const Property* linked = item ? linkedProperty(item->property()) : nullptr;
    emit getInfoProperty(linked ? linked->name() : QString());
}

void TreePropertyBrowser::dropLinks(BrowserPropertyManager* manager)
{
    for (auto it = m_link.begin(); it != m_link.end();) {
        // Runs from the manager's aboutToClear and asks each key for its manager, so the keys must
        // still be alive then.
        if (it.key()->manager() == manager)
            it = m_link.erase(it);
        else
            ++it;
    }
}
