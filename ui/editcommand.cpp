#include "ui/editcommand.h"

#include <utility>

EditCommand::EditCommand(const QString& text, EditState before, EditState after, Restore restore)
    : QUndoCommand(text), m_before(std::move(before)), m_after(std::move(after)),
      m_restore(std::move(restore))
{
}

void EditCommand::undo()
{
    m_restore(m_before, m_after);
}

void EditCommand::redo()
{
    // QUndoStack::push redoes at once; the view has already done the edit.
    if (!m_pushed) {
        m_pushed = true;
        return;
    }
    m_restore(m_after, m_before);
}
