#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class BrowserItem;
class BrowserModel;
class BrowserProperty;
class QModelIndex;
class QTreeView;

// An editable two-column (name, value) tree of BrowserProperty items. A click on a value cell
// (or F2 on a row) opens its editor; Enter or leaving the editor commits, an enumeration commits
// as soon as an entry is chosen. Added trees start expanded.
class PropertyBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit PropertyBrowser(QWidget* parent = nullptr);
    ~PropertyBrowser() override;

    // Shows property and its sub-items as the last top-level item. Null when property is null,
    // is a sub-item of another property, or is already shown here.
    BrowserItem* addProperty(BrowserProperty* property);
    // Removes every item; the properties stay with their manager.
    void clear();

    QList<BrowserItem*> topLevelItems() const;
    // The item showing property here, or null.
    BrowserItem* item(BrowserProperty* property) const;

    // An invalid colour gives the item the browser's own background back.
    void setBackgroundColor(BrowserItem* item, const QColor& color);
    QColor backgroundColor(BrowserItem* item) const;

    void setExpanded(BrowserItem* item, bool expanded);
    bool isExpanded(BrowserItem* item) const;

    BrowserItem* currentItem() const { return m_currentItem; }
    void setCurrentItem(BrowserItem* item);

    void setHeaderVisible(bool visible);
    bool isHeaderVisible() const;

    // The tree widget itself, for its look (fonts, widths) and for driving it in tests.
    QTreeView* treeView() const { return m_view; }

signals:
    void currentItemChanged(BrowserItem* item);
    // A typed value was not taken; text says why and what is allowed.
    void valueRefused(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void expandAll(BrowserItem* item);
    void editOnPress(const QModelIndex& index);
    void syncCurrentItem();

    BrowserModel* m_model;
    QTreeView* m_view;
    BrowserItem* m_currentItem = nullptr;
    bool m_leftPress = false;
};
