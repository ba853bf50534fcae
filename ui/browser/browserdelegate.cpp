#include "ui/browser/browserdelegate.h"

#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegExpValidator>
#include <QRegularExpression>
#include <QSpinBox>

namespace {
// Where the editor keeps the value it was opened with (or last synchronised to).
const char initialValueKey[] = "browserInitialValue";
// Set once the user has typed, stepped or chosen in the editor since then.
const char touchedKey[] = "browserTouched";

// The text last typed when it is a number outside the editor's range.
const char beyondRangeKey[] = "browserBeyondRange";
// The item's name and what it takes, for the message that refuses a value.
const char nameKey[] = "browserName";
const char allowedKey[] = "browserAllowed";

void touch(QWidget* editor)
{
    editor->setProperty(touchedKey, true);
}

// A number typed past the range stays in the editor (Intermediate) so that leaving it can say
// why it is refused; a spin box's own check drops the keystroke, and 99999 silently becomes 9999.
bool isBeyondRange(const QString& text, double minimum, double maximum)
{
    static const QRegularExpression plain(QStringLiteral("^\\s*[+-]?\\d+([.,]\\d*)?\\s*$"));
    if (!plain.match(text).hasMatch())
        return false;
    bool ok = false;
    const double number = QLocale::c().toDouble(
        QString(text).replace(QLatin1Char(','), QLatin1Char('.')).trimmed(), &ok);
    return ok && (number < minimum || number > maximum);
}

QValidator::State allowBeyondRange(QValidator::State state, const QString& text, double minimum,
                                   double maximum)
{
    if (state != QValidator::Invalid)
        return state;
    // A sign alone is on its way to a number below a range that starts at 0.
    static const QRegularExpression sign(QStringLiteral("^\\s*[+-]\\s*$"));
    if (isBeyondRange(text, minimum, maximum) || sign.match(text).hasMatch())
        return QValidator::Intermediate;
    return state;
}

// Lets every text be typed: one the expression does not take is refused, with what it takes,
// when the editor is left. Dropping the keystroke would turn 192.168.1.300 into ….30.
class TextValidator : public QRegExpValidator
{
public:
    using QRegExpValidator::QRegExpValidator;

    State validate(QString& text, int& pos) const override
    {
        const State state = QRegExpValidator::validate(text, pos);
        return state == Invalid ? Intermediate : state;
    }
};

class WholeSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

    QValidator::State validate(QString& text, int& pos) const override
    {
        return allowBeyondRange(QSpinBox::validate(text, pos), text, minimum(), maximum());
    }
};

// Numbers are shown with '.', as the module's documents and files write them; ',' typed from a
// Russian keyboard layout is taken as the same point.
class DecimalSpinBox : public QDoubleSpinBox
{
public:
    explicit DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent) { setLocale(QLocale::c()); }

    QValidator::State validate(QString& text, int& pos) const override
    {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        return allowBeyondRange(QDoubleSpinBox::validate(text, pos), text, minimum(), maximum());
    }
};

QVariant editorValue(QWidget* editor)
{
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->interpretText();
        return spin->value();
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        spin->interpretText();
        return spin->value();
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return combo->currentIndex();
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        return edit->text();
    return QVariant();
}
} // namespace

BrowserDelegate::BrowserDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void BrowserDelegate::watchTyping(QAbstractSpinBox* spin) const
{
    // Typing into the text counts, and so does stepping to another value (Enter announces the
    // value again without a change; setEditorData's own setValue is cleared afterwards).
    if (auto* line = spin->findChild<QLineEdit*>()) {
        connect(line, &QLineEdit::textEdited, spin, [spin](const QString& text) {
            touch(spin);
            // Kept apart: the spin box puts its last good value back in the text on Enter.
            double minimum = 0;
            double maximum = 0;
            if (auto* number = qobject_cast<QSpinBox*>(spin)) {
                minimum = number->minimum();
                maximum = number->maximum();
            } else if (auto* number = qobject_cast<QDoubleSpinBox*>(spin)) {
                minimum = number->minimum();
                maximum = number->maximum();
            }
            spin->setProperty(beyondRangeKey,
                              isBeyondRange(text, minimum, maximum) ? text.trimmed() : QString());
        });
    }
    const auto stepped = [spin](const QVariant& value) {
        if (value != spin->property(initialValueKey))
            touch(spin);
    };
    if (auto* number = qobject_cast<QSpinBox*>(spin))
        connect(number, QOverload<int>::of(&QSpinBox::valueChanged), spin, stepped);
    if (auto* number = qobject_cast<QDoubleSpinBox*>(spin))
        connect(number, QOverload<double>::of(&QDoubleSpinBox::valueChanged), spin, stepped);
}

QWidget* BrowserDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                       const QModelIndex& index) const
{
    const BrowserItem* item = BrowserModel::item(index);
    if (index.column() != 1 || !item || !item->property()->isEditable())
        return nullptr;
    const BrowserProperty* property = item->property();

    switch (property->kind()) {
    case BrowserProperty::Int: {
        auto* spin = new WholeSpinBox(parent);
        spin->setRange(property->attribute(QStringLiteral("minimum")).toInt(),
                       property->attribute(QStringLiteral("maximum")).toInt());
        spin->setSingleStep(property->attribute(QStringLiteral("singleStep")).toInt());
        spin->setToolTip(tr("Допустимые значения: %1").arg(property->rangeText()));
        spin->setProperty(nameKey, property->name());
        spin->setProperty(allowedKey, property->rangeText());
        watchTyping(spin);
        return spin;
    }
    case BrowserProperty::Double: {
        auto* spin = new DecimalSpinBox(parent);
        // Decimals first: the range is rounded to them.
        spin->setDecimals(property->attribute(QStringLiteral("decimals")).toInt());
        spin->setRange(property->attribute(QStringLiteral("minimum")).toDouble(),
                       property->attribute(QStringLiteral("maximum")).toDouble());
        spin->setSingleStep(property->attribute(QStringLiteral("singleStep")).toDouble());
        spin->setToolTip(tr("Допустимые значения: %1").arg(property->rangeText()));
        spin->setProperty(nameKey, property->name());
        spin->setProperty(allowedKey, property->rangeText());
        watchTyping(spin);
        return spin;
    }
    case BrowserProperty::Enum: {
        auto* combo = new QComboBox(parent);
        combo->addItems(property->attribute(QStringLiteral("enumNames")).toStringList());
        // A choice is the whole edit: take it at once. Choosing the entry already shown changes
        // no index; it is committed all the same, as the user's confirmation of what is shown.
        auto* self = const_cast<BrowserDelegate*>(this);
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [self, combo] { emit self->commitData(combo); });
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, [self, combo] {
            touch(combo);
            emit self->commitData(combo);
        });
        return combo;
    }
    case BrowserProperty::String: {
        auto* edit = new QLineEdit(parent);
        const QRegExp regExp = property->attribute(QStringLiteral("regExp")).toRegExp();
        if (!regExp.isEmpty())
            edit->setValidator(new TextValidator(regExp, edit));
        edit->setToolTip(property->rangeText().isEmpty()
                             ? QString()
                             : tr("Допустимые значения: %1").arg(property->rangeText()));
        edit->setProperty(nameKey, property->name());
        edit->setProperty(allowedKey, property->rangeText());
        connect(edit, &QLineEdit::textEdited, edit, [edit] { touch(edit); });
        return edit;
    }
    case BrowserProperty::Group:
        break;
    }
    return nullptr;
}

void BrowserDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const BrowserItem* item = BrowserModel::item(index);
    if (!item)
        return;
    const QVariant value = item->property()->value();
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor)) {
        spin->setValue(value.toDouble());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(value.toInt());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(value.toString());
    }
    // Compared after the editor's own rounding, so opening and leaving it changes nothing.
    editor->setProperty(initialValueKey, editorValue(editor));
    editor->setProperty(touchedKey, false);
}

void BrowserDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                   const QModelIndex& index) const
{
    if (refuseTyped(editor))
        return;
    const QVariant value = editorValue(editor);
    // What the user entered always goes in, even what the editor showed already: a value out
    // of the editor's range is shown at its end, and typing that end must reach the item.
    if (!value.isValid() ||
        (!editor->property(touchedKey).toBool() && value == editor->property(initialValueKey)))
        return;
    model->setData(index, value, Qt::EditRole);
}

bool BrowserDelegate::refuseTyped(QWidget* editor) const
{
    QString typed = editor->property(beyondRangeKey).toString();
    bool refused = !typed.isEmpty();
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit && edit->property(touchedKey).toBool() && !edit->hasAcceptableInput()) {
        typed = edit->text();
        refused = true;
    }
    if (!refused)
        return false;
    // Said once: leaving the editor after Enter commits again.
    editor->setProperty(beyondRangeKey, QVariant());
    editor->setProperty(touchedKey, false);
    const QString name = editor->property(nameKey).toString();
    const QString allowed = editor->property(allowedKey).toString();
    emit const_cast<BrowserDelegate*>(this)->valueRefused(
        allowed.isEmpty()
            ? tr("Значение %1 не принято: «%2» его не принимает.").arg(typed, name)
            : tr("Значение %1 не принято: «%2» принимает значения %3.").arg(typed, name, allowed));
    return true;
}

bool BrowserDelegate::eventFilter(QObject* object, QEvent* event)
{
    // Enter in a text the expression does not take: the base delegate would keep the editor
    // open without a word.
    auto* edit = qobject_cast<QLineEdit*>(object);
    if (edit && event->type() == QEvent::KeyPress && !edit->hasAcceptableInput()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (refuseTyped(edit))
                emit closeEditor(edit, QAbstractItemDelegate::RevertModelCache);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

QSize BrowserDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Room for an editor's frame inside the row.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(3, 4);
}
