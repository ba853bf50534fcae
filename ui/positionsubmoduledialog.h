#pragma once

#include <QDialog>

class Module;

// Asks in which of the module's six slots a new board sits; occupied slots cannot be chosen.
// position() is -1 until the user picks a free slot.
class PositionSubmoduleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PositionSubmoduleDialog(Module* module, QWidget* parent = nullptr);

    int position() const { return m_position; }

private slots:
    void setPosition(int position);

private:
    int m_position = -1;
};
