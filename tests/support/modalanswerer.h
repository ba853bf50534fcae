#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>

class QAbstractButton;
class QDialog;
class QWidget;

// Answers every modal box or dialog that opens while it lives: records its title and text and
// clicks the named button (or the first one). A modal exec() must never hang a test.
class ModalAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString className;
        QString detail; // a box's informative text
        int icon = 0;   // a box's QMessageBox::Icon
    };

    explicit ModalAnswerer(const QString& button = QString());

    // Button text to click from now on; empty: the first button.
    void setButton(const QString& button) { m_button = button; }
    // Dialogs of that class (a step on the way, not what the test is about) are answered with
    // `button` and recorded in `apart` instead of `seen`.
    void answerApart(const QString& className, const QString& button);
    // Dialogs of that class are handed to step (to read or fill in) before the button is clicked.
    void prepare(const QString& className, const std::function<void(QDialog*)>& step);
    // File dialogs from now on get this file and are accepted (empty: answered like any dialog).
    void setFileName(const QString& path) { m_fileName = path; }
    QVector<Seen> seen;
    QVector<Seen> apart;
    QStringList texts() const;

private:
    void poll();
    // The button named m_button, else the first; a dialog without buttons is rejected.
    void click(const QList<QAbstractButton*>& buttons, QDialog* dialog,
               const QString& button) const;

    QString m_button;
    QString m_apartClass;
    QString m_apartButton;
    QString m_prepareClass;
    std::function<void(QDialog*)> m_prepare;
    QString m_fileName;
    QTimer m_timer;
    QPointer<QWidget> m_last;
};
