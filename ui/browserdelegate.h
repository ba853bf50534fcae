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
    // A number outside the editor's range was typed and not taken; text says the range.
    void valueRefused(const QString& text);

private:
    void watchTyping(QAbstractSpinBox* spin) const;
};
