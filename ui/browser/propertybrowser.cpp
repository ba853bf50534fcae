/*
 * Wraps a tree view over a BrowserModel, passing item calls to the model and adding
 * property-browser behaviour: single-row selection, editing the value with one left click or F2,
 * expanding newly added trees, and a currentItemChanged signal that tracks the current item. The
 * view's own edit triggers are off, so editing starts only from editOnPress and the F2 filter.
 */
#include "ui/browser/propertybrowser.h"

#include "ui/browser/browserdelegate.h"
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>
#include <QVBoxLayout>

PropertyBrowser::PropertyBrowser(QWidget* parent)
    : QWidget(parent), m_model(new BrowserModel(this)), m_view(new QTreeView(this))
{
    m_view->setModel(m_model);
    auto* delegate = new BrowserDelegate(m_view);
    m_view->setItemDelegate(delegate);
    // The delegate's refusals are passed on as this widget's own signal.
    connect(delegate, &BrowserDelegate::valueRefused, this, &PropertyBrowser::valueRefused);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->header()->setSectionsMovable(false);
    m_view->header()->setSectionResizeMode(QHeaderView::Stretch);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
    // Mouse presses reach the viewport and keys reach the view itself, so both are filtered.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);

    connect(m_view, &QAbstractItemView::pressed, this, &PropertyBrowser::editOnPress);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &PropertyBrowser::syncCurrentItem);
    // Removing or resetting rows can drop the current item without a currentRowChanged.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &PropertyBrowser::syncCurrentItem);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PropertyBrowser::syncCurrentItem);
    // Each new top-level row or sub-property subtree opens fully.
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                for (int row = first; row <= last; ++row)
                    expandAll(BrowserModel::item(m_model->index(row, 0, parent)));
            });
}

PropertyBrowser::~PropertyBrowser()
{
    // Tearing the view and model down sends events and may move the current index; neither may
    // reach this half-destroyed object.
    m_model->disconnect(this);
    m_view->viewport()->removeEventFilter(this);
    m_view->removeEventFilter(this);
    // The model, a child of this widget, is freed afterwards by QObject.
    delete m_view;
}

BrowserItem* PropertyBrowser::addProperty(BrowserProperty* property)
{
    // Null when the model refuses the property: null, a sub-property, or already shown.
    return m_model->addTopLevel(property);
}

void PropertyBrowser::clear()
{
    m_model->clear();
}

QList<BrowserItem*> PropertyBrowser::topLevelItems() const
{
    return m_model->topLevelItems();
}

BrowserItem* PropertyBrowser::item(BrowserProperty* property) const
{
    return m_model->item(property);
}

void PropertyBrowser::setBackgroundColor(BrowserItem* item, const QColor& color)
{
    m_model->setBackgroundColor(item, color);
}

QColor PropertyBrowser::backgroundColor(BrowserItem* item) const
{
    return m_model->backgroundColor(item);
}

void PropertyBrowser::setExpanded(BrowserItem* item, bool expanded)
{
    if (item)
        m_view->setExpanded(m_model->indexOf(item), expanded);
}

bool PropertyBrowser::isExpanded(BrowserItem* item) const
{
    return item && m_view->isExpanded(m_model->indexOf(item));
}

void PropertyBrowser::setCurrentItem(BrowserItem* item)
{
    // A null item gives the invalid index and leaves no current row.
    m_view->setCurrentIndex(m_model->indexOf(item));
}

void PropertyBrowser::setHeaderVisible(bool visible)
{
    m_view->setHeaderHidden(!visible);
}

bool PropertyBrowser::isHeaderVisible() const
{
    return !m_view->isHeaderHidden();
}

bool PropertyBrowser::eventFilter(QObject* watched, QEvent* event)
{
    // The view's pressed() does not say which button it was.
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonPress)
        m_leftPress = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    // F2 edits the current row's value, whichever cell of the row is current.
    if (watched == m_view && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 && m_view->currentIndex().isValid()) {
        // Consumed so the view does not handle F2 itself.
        m_view->edit(m_view->currentIndex().siblingAtColumn(1));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PropertyBrowser::expandAll(BrowserItem* item)
{
    // Only items with children: storing leaves would cost a persistent index each.
    if (!item || item->children().isEmpty())
        return;
    // Parents are expanded before their children, down the whole subtree.
    m_view->setExpanded(m_model->indexOf(item), true);
    for (BrowserItem* child : item->children())
        expandAll(child);
}

void PropertyBrowser::editOnPress(const QModelIndex& index)
{
    // Property trees are edited with one click on the value, not a double click.
    if (m_leftPress && index.column() == 1 && (index.flags() & Qt::ItemIsEditable))
        m_view->edit(index);
}

void PropertyBrowser::syncCurrentItem()
{
    const QModelIndex current = m_view->currentIndex();
    BrowserItem* now = current.isValid() ? BrowserModel::item(current) : nullptr;
    // m_currentItem is only compared here, never dereferenced; a lost current row reports null.
    if (now == m_currentItem)
        return;
    m_currentItem = now;
    // Emitted only when the item differs from the last one reported.
    emit currentItemChanged(now);
}
