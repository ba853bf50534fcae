/*
 * Asks the user for a free slot among six for a new submodule of a module. Every slot gets an
 * entry, then the slots already taken by the module's Submodule children are greyed out so they
 * cannot be picked. The combo box starts with no selection and is connected only afterwards, so
 * position() stays -1 until the user actually chooses a slot. The dialog size is fixed and its
 * geometry is remembered under a settings key.
 */
#include "ui/positionsubmoduledialog.h"

#include "model/boards/submodule.h"
#include "model/enums.h"
#include "model/module.h"
#include "ui/appsettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
// Slots are numbered 0 to 5; each one is shown as a letter from slotLetter().
constexpr int slotCount = 6;

QFont pointSize12(QFont font)
{
    font.setPointSize(12);
    return font;
}
} // namespace

PositionSubmoduleDialog::PositionSubmoduleDialog(Module* module, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PositionSubmoduleDialog"));
    resize(250, 70);
    setMinimumSize(250, 70);
    setMaximumSize(250, 70);
    setFont(pointSize12(font()));
    setWindowTitle(tr("Выберите слот субмодуля"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(tr("Слот:"), this);
    label->setObjectName(QStringLiteral("label_2"));
    label->setFont(pointSize12(label->font()));
    horizontalLayout->addWidget(label);
    auto* comboBox = new QComboBox(this);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    comboBox->setFont(pointSize12(comboBox->font()));
    for (int slot = 0; slot < slotCount; ++slot)
        comboBox->addItem(slotLetter(slot));
    horizontalLayout->addWidget(comboBox);
    verticalLayout->addLayout(horizontalLayout);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);

    // Adding the first item selects it. Clearing the selection makes the user choose, and it
    // happens before the connection below, so the automatic selection never reaches m_position.
    comboBox->setCurrentIndex(-1);

    // A plain QComboBox holds its items in a QStandardItemModel, and that lets single entries be
    // disabled.
    auto* items = qobject_cast<QStandardItemModel*>(comboBox->model());
    const QObjectList children = module ? module->children() : QObjectList();
    for (QObject* child : children) {
        auto* submodule = dynamic_cast<Submodule*>(child);
        if (!submodule)
            continue;
        // A slot value outside 0..5 is ignored rather than disabling an entry.
        const int slot = submodule->value(QStringLiteral("Слот субмодуля")).toInt();
        if (slot >= 0 && slot < slotCount)
            items->item(slot)->setFlags(items->item(slot)->flags() & ~Qt::ItemIsEnabled);
    }

    // Connected only now, so neither setting up the items nor clearing the selection changes
    // m_position.
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PositionSubmoduleDialog::setPosition);
    AppSettings::rememberGeometry(this, QStringLiteral("submoduleSlotDialog"));
}

void PositionSubmoduleDialog::setPosition(int position)
{
    m_position = position;
}
