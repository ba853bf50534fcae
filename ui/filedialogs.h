#pragma once

#include <QString>

class QWidget;

// The program's file dialogs: a Russian title, the folder the same dialog was last left in,
// and for saving the file type's suffix added to a bare name (the overwrite question then
// asks about the file that will really be written).
class FileDialogs final
{
public:
    // key: which dialog, for its last folder. Empty when the user cancelled.
    static QString openFile(QWidget* parent, const QString& key, const QString& title,
                            const QString& filter);
    // proposed: the name offered in the last folder; suffix without the dot. With several
    // filters ("PDF (*.pdf);;HTML (*.html)") a bare name gets the chosen filter's suffix.
    static QString saveFile(QWidget* parent, const QString& key, const QString& title,
                            const QString& proposed, const QString& filter, const QString& suffix);
};
