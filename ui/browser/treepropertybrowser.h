#pragma once

#include "ui/browser/propertybrowser.h"

#include <QMap>
#include <QSet>

class BrowserPropertyManager;
class Property;
class Submodule;

// The module view's tree: links each item to the model parameter it shows, colours changed
// parameters, names the parameter under the cursor for the help pane and offers to delete a
// submodule from its group's context menu. It never changes the model itself.
class TreePropertyBrowser : public PropertyBrowser
{
    Q_OBJECT

public:
    // Bit 2 of connectionFlags (online) switches the context menu off.
    explicit TreePropertyBrowser(int connectionFlags, QWidget* parent = nullptr);
    ~TreePropertyBrowser() override;

    // Inserts or replaces item's entry. Entries go when item's manager frees its items.
    void link(BrowserProperty* item, Property* property);
    Property* linkedProperty(BrowserProperty* item) const;

    // Linked items of item's subtree get Qt::cyan when their parameter is marked changed,
    // Qt::color0 otherwise; items without a link keep their background.
    void colorize(BrowserItem* item);
    // Collapses every item below item, deepest first; item itself stays as it is.
    void collapseBelow(BrowserItem* item);

    // The top group "Модуль", set by the view after each rebuild; null before the first.
    BrowserItem* topItem() const { return m_topItem; }
    void setTopItem(BrowserItem* item) { m_topItem = item; }

signals:
    void removeSubmodule(Submodule* submodule);
    void getInfoProperty(QString nameProperty);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void onCurrentItemChanged(BrowserItem* item);

private:
    void dropLinks(BrowserPropertyManager* manager);

    QMap<BrowserProperty*, Property*> m_link;
    QSet<BrowserPropertyManager*> m_watched;
    int m_connectionFlags;
    BrowserItem* m_topItem = nullptr;
};
