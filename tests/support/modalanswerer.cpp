#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>

ModalAnswerer::ModalAnswerer(const QString& button) : m_button(button)
{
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

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == m_last)
        return;
    m_last = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.append({box->windowTitle(), box->text(), QStringLiteral("QMessageBox")});
        QAbstractButton* chosen = box->buttons().value(0);
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == m_button)
                chosen = b;
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("textEdit"));
        seen.append({dialog->windowTitle(), browser ? browser->toPlainText() : QString(),
                     QString::fromLatin1(dialog->metaObject()->className())});
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
            QAbstractButton* chosen = buttons->buttons().value(0);
            for (QAbstractButton* b : buttons->buttons()) {
                if (b->text() == m_button)
                    chosen = b;
            }
            if (chosen)
                chosen->click();
            else
                dialog->reject();
        } else if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("pushButton"))) {
            close->click();
        } else {
            dialog->reject();
        }
    }
}
