#pragma once

#include <QDialog>

// "О программе": program name, maker, version and links; with a help section, where in the
// README the window the user is in is described.
class Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr, const QString& helpSection = QString());

    // README.md beside the program or up to three folders above it; empty when there is none.
    static QString readmePath();
    // F1 in the window opens this box with the README section on that window.
    static void addHelpKey(QWidget* window, const QString& helpSection);
};
