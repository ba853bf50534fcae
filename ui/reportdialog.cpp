/*
 * Builds a dialog that shows the report source, an optional bold note, and a choice to compare
 * against a configuration file. The file field and its browse button are enabled only while the
 * compare box is checked. The save button is disabled while a comparison is asked for but its file
 * name is blank. comparisonFile() gives the trimmed path only when the box is checked.
 * setComparisonFile() checks the box exactly when it gets a non-empty path.
 */
#include "ui/reportdialog.h"

#include "ui/filedialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ReportDialog::ReportDialog(const QString& source, const QString& note, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Отчёт о наладке"));
    auto* layout = new QVBoxLayout(this);
    auto* sourceLabel = new QLabel(source, this);
    sourceLabel->setObjectName(QStringLiteral("source"));
    sourceLabel->setWordWrap(true);
    layout->addWidget(sourceLabel);
    if (!note.isEmpty()) {
        // The note is HTML-escaped before it is wrapped in bold, so markup in it shows as plain
        // text.
        auto* noteLabel = new QLabel(QStringLiteral("<b>%1</b>").arg(note.toHtmlEscaped()), this);
        noteLabel->setObjectName(QStringLiteral("note"));
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    m_compare = new QCheckBox(tr("Сравнить с файлом конфигурации:"), this);
    layout->addWidget(m_compare);
    auto* row = new QHBoxLayout;
    m_file = new QLineEdit(this);
    // The field and the button start disabled to match the unchecked box; the toggled signal
    // enables them together.
    m_file->setEnabled(false);
    auto* browse = new QPushButton(tr("Выбрать…"), this);
    browse->setEnabled(false);
    row->addWidget(m_file);
    row->addWidget(browse);
    layout->addLayout(row);
    connect(m_compare, &QCheckBox::toggled, m_file, &QWidget::setEnabled);
    connect(m_compare, &QCheckBox::toggled, browse, &QWidget::setEnabled);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = FileDialogs::openFile(this, QStringLiteral("open"),
                                                   tr("Файл для сравнения"), tr("lrcf (*.lrcf)"));
        if (!path.isEmpty())
            m_file->setText(path);
    });
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(tr("Сохранить отчёт…"), QDialogButtonBox::AcceptRole);
    // A comparison asked for without its file would be left out of the report unsaid.
    const auto needsFile = [this, save] {
        // The save button stays enabled while the box is unchecked, and also when it is checked
        // and the field holds non-blank text.
        save->setEnabled(!m_compare->isChecked() || !m_file->text().trimmed().isEmpty());
    };
    connect(m_compare, &QCheckBox::toggled, this, needsFile);
    connect(m_file, &QLineEdit::textChanged, this, needsFile);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString ReportDialog::comparisonFile() const
{
    // An unchecked box yields an empty string even when the field still holds a path.
    return m_compare->isChecked() ? m_file->text().trimmed() : QString();
}

void ReportDialog::setComparisonFile(const QString& path)
{
    // Checking the box first enables the field, and the text then re-runs the save-button check
    // through textChanged.
    m_compare->setChecked(!path.isEmpty());
    m_file->setText(path);
}
