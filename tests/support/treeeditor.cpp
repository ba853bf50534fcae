/*
 * Finds items of a property browser's tree and drives their editors the way a user would, through
 * simulated clicks and keystrokes. items() flattens the tree depth-first, parent before children;
 * item(), itemOf() and childNames() then search that flat list in order. edit() relies on
 * clickValue() to open the editor in the value column first.
 */
#include "support/treeeditor.h"

#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/treepropertybrowser.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

namespace {

void collect(BrowserItem* item, QList<BrowserItem*>& items)
{
    items << item;
    for (BrowserItem* child : item->children())
        collect(child, items);
}

} // namespace

QString TreeEditor::pathOf(BrowserItem* item)
{
    QStringList names;
    // Walks from the item up to the top and prepends each name, so the top comes first: "Версия
    // ПО" under "Параметры модуля" under "Модуль" gives "Модуль/Параметры модуля/Версия ПО".
    for (; item; item = item->parent())
        names.prepend(item->property()->name());
    return names.join('/');
}

QList<BrowserItem*> TreeEditor::items() const
{
    QList<BrowserItem*> all;
    for (BrowserItem* top : browser->topLevelItems())
        collect(top, all);
    return all;
}

BrowserItem* TreeEditor::item(const QString& path) const
{
    // If two items share a path, the first one in depth-first order wins.
    for (BrowserItem* item : items()) {
        if (pathOf(item) == path)
            return item;
    }
    return nullptr;
}

BrowserItem* TreeEditor::itemOf(const Property* property) const
{
    for (BrowserItem* item : items()) {
        // A null property never matches, so the result is nullptr.
        if (property && browser->linkedProperty(item->property()) == property)
            return item;
    }
    return nullptr;
}

QStringList TreeEditor::childNames(const QString& path) const
{
    QStringList names;
    if (BrowserItem* parent = item(path)) {
        for (BrowserItem* child : parent->children())
            names << child->property()->name();
    }
    return names;
}

QModelIndex TreeEditor::index(BrowserItem* item, int column) const
{
    return static_cast<BrowserModel*>(browser->treeView()->model())->indexOf(item, column);
}

QWidget* TreeEditor::clickValue(BrowserItem* item)
{
    // Ancestors are expanded first because a row hidden under a collapsed parent has no visible
    // cell to click.
    for (BrowserItem* p = item->parent(); p; p = p->parent())
        browser->setExpanded(p, true);
    QTreeView* tree = browser->treeView();
    const QModelIndex value = index(item, 1);
    tree->scrollTo(value);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(value).center());
    // This is nullptr when the click opened no editor.
    return tree->indexWidget(value);
}

bool TreeEditor::edit(BrowserItem* item, const QString& input)
{
    QWidget* editor = clickValue(item);
    if (!editor)
        return false;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (!input.startsWith("pick "))
            return false;
        // For "pick 3", mid(5) gives "3" and selects index 3; text that is not a number gives
        // index 0.
        combo->setCurrentIndex(input.mid(5).toInt());
    } else {
        // The current text is selected so the typed input replaces it instead of being added to
        // it.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor))
            spin->selectAll();
        else if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->selectAll();
        QTest::keyClicks(editor, input);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    // Lets the committed value reach the model before the caller checks it.
    QCoreApplication::processEvents();
    return true;
}

QColor TreeEditor::background(BrowserItem* item) const
{
    return browser->backgroundColor(item);
}
