#pragma once

#include <QStyledItemDelegate>

// Editors of the value column, built from the item's kind and attributes: a spin box for
// numbers, a combo box for enumerations, a line edit (with the item's regular expression) for
// texts. A commit that leaves the editor's value as it was opened changes nothing.
class BrowserDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit BrowserDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
