/*
 * Polls for the active modal widget and answers each new one. Message boxes are recorded in seen
 * and get the chosen button. File dialogs are given m_fileName and accepted. Any other dialog is
 * recorded in seen or apart, may be handed to the prepare step, and is then closed through its
 * button box, a "pushButton" child or reject().
 */
#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>

ModalAnswerer::ModalAnswerer(const QString& button) : m_button(button)
{
    // Ten milliseconds is short enough that an exec() the test starts is answered almost at once.
    // The timer runs as long as the answerer lives.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

QStringList ModalAnswerer::texts() const
{
    QStringList out;
    for (const Seen& s : seen)
        out << s.text;
    return out;
}

void ModalAnswerer::answerApart(const QString& className, const QString& button)
{
    m_apartClass = className;
    m_apartButton = button;
}

void ModalAnswerer::prepare(const QString& className, const std::function<void(QDialog*)>& step)
{
    m_prepareClass = className;
    m_prepare = step;
}

void ModalAnswerer::click(const QList<QAbstractButton*>& buttons, QDialog* dialog,
                          const QString& button) const
{
    // Starts from the first button so that an unknown or empty name still clicks something. When
    // several buttons share the text, the last one wins. An empty list leaves chosen null, and the
    // dialog is rejected.
    QAbstractButton* chosen = buttons.value(0);
    for (QAbstractButton* b : buttons) {
        if (b->text() == button)
            chosen = b;
    }
    if (chosen)
        chosen->click();
    else
        dialog->reject();
}

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // Each modal widget is answered once. m_last keeps the following ticks from clicking it again
    // while it is still closing.
    if (!modal || modal == m_last)
        return;
    m_last = modal;
    // QMessageBox is tried before QDialog because it is a QDialog too. Its informative text and
    // icon are kept as well.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.append({box->windowTitle(), box->text(), QStringLiteral("QMessageBox"),
                     box->informativeText(), int(box->icon())});
        click(box->buttons(), box, m_button);
    } else if (auto* files = qobject_cast<QFileDialog*>(modal); files && !m_fileName.isEmpty()) {
        seen.append({files->windowTitle(), QString(), QStringLiteral("QFileDialog"), QString(), 0});
        // selectFile() leaves the name field alone once it has the focus: fill it in directly.
        files->selectFile(m_fileName);
        if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(m_fileName);
        static_cast<QDialog*>(files)->accept();
        // A dialog that did not take the name is not left open to hang the test.
        if (files->isVisible())
            files->reject();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("textEdit"));
        const QString className = QString::fromLatin1(dialog->metaObject()->className());
        // An empty m_apartClass never matches, so until answerApart() is called every dialog goes
        // to seen.
        const bool isApart = !m_apartClass.isEmpty() && className == m_apartClass;
        // The step runs before the text is read and the button clicked, so anything it fills in is
        // in place when the dialog is answered.
        if (m_prepare && className == m_prepareClass)
            m_prepare(dialog);
        (isApart ? apart : seen)
            .append({dialog->windowTitle(), browser ? browser->toPlainText() : QString(), className,
                     QString(), 0});
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            click(buttons->buttons(), dialog, isApart ? m_apartButton : m_button);
        } else if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("pushButton"))) {
            close->click();
        } else {
            dialog->reject();
        }
    }
}
