#pragma once

#include <QDialog>

// "О программе": program name, maker, version and links.
class Dialog : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr);
};
