#pragma once

#include <QStyledItemDelegate>

class QAbstractSpinBox;

// Editors of the value column, built from the item's kind and attributes: a spin box for
// numbers, a combo box for enumerations, a line edit (with the item's regular expression) for
// texts. Opening and leaving an editor commits nothing; whatever the user typed or chose is
// committed, even when it equals what was shown.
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

signals:
    // A value typed and not taken (a number out of range, a text of the wrong form); text says
    // what is allowed.
    void valueRefused(const QString& text);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void watchTyping(QAbstractSpinBox* spin) const;
    // A typed value the editor must not pass on (a number out of range, a text the expression
    // does not take): said through valueRefused; true when refused.
    bool refuseTyped(QWidget* editor) const;
};
