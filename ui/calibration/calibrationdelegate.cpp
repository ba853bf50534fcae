/*
 * Builds and fills the cell editors of the calibration tree, choosing each one by the data type of
 * the property behind the cell, which it finds through the calibration Model. createEditor makes a
 * spin box, check box or combo box. setEditorData loads the model's EditRole value into that
 * editor, and setModelData writes the widget's value back through setData with EditRole. A combo
 * box commits as soon as its text changes, through onEditingFinished and commitData. setEditorData
 * blocks the combo's signals so that loading a value does not commit it straight back.
 */
#include "ui/calibration/calibrationdelegate.h"

#include "model/enums.h"
#include "model/property.h"
#include "ui/calibration/calibrationmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>

#include <cmath>
#include <limits>

namespace Calibration {

namespace {

// Returns null when the index belongs to a model that is not a calibration Model, and createEditor
// then makes no editor.
const Property* propertyOf(const QModelIndex& index)
{
    const auto* model = qobject_cast<const Model*>(index.model());
    return model ? model->property(index) : nullptr;
}

// The range of a register of this type, in the units the cell shows.
void rangeOf(const Property* p, double* low, double* high, int* decimals)
{
    // A zero or negative scale counts as 1, so the divisions below never divide by zero. Example:
    // an Int16 register with scale 10 gives the range -3276.8 to 3276.7.
    const double scale = p->scale() > 0 ? p->scale() : 1;
    *decimals = 0;
    switch (p->type()) {
    case DataInt16:
        *low = -32768 / scale;
        *high = 32767 / scale;
        break;
    case DataUInt16:
        *low = 0;
        *high = 65535 / scale;
        break;
    case DataInt32:
        *low = std::numeric_limits<qint32>::min() / scale;
        *high = std::numeric_limits<qint32>::max() / scale;
        break;
    default:
        *low = -1e9;
        *high = 1e9;
        *decimals = 3;
        break;
    }
    // The scale sets how many decimals the cell shows: scale 10 gives 1 and scale 100 gives 2.
    // This also replaces the 3 decimals of the default case. A scale of 1 keeps the value set
    // above.
    if (scale > 1)
        *decimals = int(std::ceil(std::log10(scale)));
}

} // namespace

Delegate::Delegate(QObject* parent) : QItemDelegate(parent) {}

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                const QModelIndex& index) const
{
    const Property* p = propertyOf(index);
    if (!p)
        return nullptr;
    switch (p->type()) {
    case DataInt16:
    case DataUInt16:
    case DataInt32:
    // Float32 takes the default branch of rangeOf, which gives ±1e9 with 3 decimals.
    case DataFloat32: {
        auto* spin = new QDoubleSpinBox(parent);
        double low, high;
        int decimals;
        rangeOf(p, &low, &high, &decimals);
        spin->setDecimals(decimals);
        spin->setRange(low, high);
        return spin;
    }
    case DataBool: {
        auto* box = new QCheckBox(parent);
        box->setAutoFillBackground(true);
        // Keeps the on/off caption in step with each click; setEditorData sets the first caption.
        connect(box, &QCheckBox::clicked, box,
                [box](bool on) { box->setText(on ? tr("Вкл") : tr("Выкл")); });
        return box;
    }
    case DataEnum: {
        auto* combo = new QComboBox(parent);
        const QMap<int, QString> names = p->enumNames();
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            combo->addItem(it.value(), it.key());
        // Nothing is selected until setEditorData picks the stored code. If no code is picked,
        // setModelData writes nothing.
        combo->setCurrentIndex(-1);
        // A new choice is committed at once instead of waiting for the editor to close.
        connect(combo, &QComboBox::currentTextChanged, this, &Delegate::onEditingFinished);
        return combo;
    }
    default:
        return nullptr;
    }
}

void Delegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.model()->data(index, Qt::EditRole);
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        spin->setValue(value.toDouble());
    } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        box->setChecked(value.toBool());
        box->setText(value.toBool() ? tr("Вкл") : tr("Выкл"));
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Blocks currentTextChanged here, because otherwise loading the value would commit it back
        // through onEditingFinished.
        const QSignalBlocker blocker(combo);
        // A code missing from the names makes findData return -1, so the combo stays empty and no
        // write follows.
        combo->setCurrentIndex(combo->findData(value.toInt()));
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value.toString());
    }
}

void Delegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                            const QModelIndex& index) const
{
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        // Folds text that is still being typed into value() before it is read; without this a
        // half-typed number would be lost.
        spin->interpretText();
        model->setData(index, spin->value(), Qt::EditRole);
    } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        model->setData(index, box->isChecked(), Qt::EditRole);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->currentIndex() >= 0)
            model->setData(index, combo->currentData().toInt(), Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
    }
}

void Delegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                    const QModelIndex&) const
{
    // The editor covers exactly the cell's rectangle.
    editor->setGeometry(option.rect);
}

void Delegate::onEditingFinished()
{
    // The sender is the combo box connected in createEditor. commitData makes the view call
    // setModelData with it.
    if (auto* editor = qobject_cast<QWidget*>(sender()))
        emit commitData(editor);
}

} // namespace Calibration
