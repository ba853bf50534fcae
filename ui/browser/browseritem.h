#pragma once

#include <QColor>
#include <QList>

class BrowserProperty;

// One place of a BrowserProperty in one PropertyBrowser's tree. Made and freed by the browser:
// valid until the browser is cleared or the property's manager is.
class BrowserItem final
{
public:
    BrowserProperty* property() const { return m_property; }
    // Null for a top-level item.
    BrowserItem* parent() const { return m_parent; }
    QList<BrowserItem*> children() const { return m_children; }

private:
    friend class BrowserModel;

    BrowserItem(BrowserProperty* property, BrowserItem* parent, int row)
        : m_property(property), m_parent(parent), m_row(row)
    {
    }

    BrowserProperty* m_property;
    BrowserItem* m_parent;
    QList<BrowserItem*> m_children;
    int m_row;
    QColor m_background;
};
