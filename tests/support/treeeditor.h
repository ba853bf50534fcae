#pragma once

#include <QColor>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>

class BrowserItem;
class Property;
class QWidget;
class TreePropertyBrowser;

// Finds items of a property tree by their path of names and edits values through the editors,
// as a user does.
class TreeEditor
{
public:
    explicit TreeEditor(TreePropertyBrowser* browser) : browser(browser) {}

    QList<BrowserItem*> items() const;
    // The item at a path of names from the top ("Модуль/Параметры модуля/Версия ПО").
    BrowserItem* item(const QString& path) const;
    // The item linked to a model parameter.
    BrowserItem* itemOf(const Property* property) const;
    QStringList childNames(const QString& path) const;
    QModelIndex index(BrowserItem* item, int column) const;

    // Clicks the value cell as a user would, opening what is collapsed above it, and returns
    // the editor that opened.
    QWidget* clickValue(BrowserItem* item);
    // "pick N" chooses list entry N; anything else is typed over the text and entered.
    bool edit(BrowserItem* item, const QString& input);

    QColor background(BrowserItem* item) const;

    static QString pathOf(BrowserItem* item);

    TreePropertyBrowser* browser;
};
