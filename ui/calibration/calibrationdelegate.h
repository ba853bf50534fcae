#pragma once

#include <QItemDelegate>

namespace Calibration {

// Editors of the calibration tree, chosen by the data type of the cell's property. A numeric
// editor covers exactly the range its register can hold, so what is typed is what is written.
class Delegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit Delegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

public slots:
    void onEditingFinished();
};

} // namespace Calibration
