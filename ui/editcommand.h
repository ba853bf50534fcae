#pragma once

#include <QList>
#include <QString>
#include <QUndoCommand>
#include <QVariant>

#include <functional>

// What an edit of a module view touched, as it stood at one moment. Parameters are found by
// where they are, not by object: undoing a board's removal makes new objects.
struct EditState
{
    struct Value
    {
        int slot = -1;    // -1: the module's own parameter; -2: none of this module
        int channel = -1; // index among the board's channels; -1: the board's own
        QString name;
        QVariant value;
        // The mark and the value it compares with.
        bool changed = false;
        QVariant reference;
    };
    struct Board
    {
        int slot = 0;
        int type = -1; // -1: the slot is empty
        QList<Value> values;
    };
    QList<Board> boards;
    QList<Value> values;
};

// One undoable edit. The edit is done when the command is pushed; undo and redo hand the view
// the state to go to and the one it leaves.
class EditCommand : public QUndoCommand
{
public:
    using Restore = std::function<void(const EditState& to, const EditState& from)>;

    EditCommand(const QString& text, EditState before, EditState after, Restore restore);

    void undo() override;
    void redo() override;

private:
    EditState m_before;
    EditState m_after;
    Restore m_restore;
    bool m_pushed = false;
};
