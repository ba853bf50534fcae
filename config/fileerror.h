#pragma once

#include <QString>

class QFileDevice;

// Why a file could not be opened, read or written, in the user's words: Qt's own texts are the
// system's English ones.
class FileError
{
public:
    // file failed while opening or using it; writing: it was opened (or meant) for writing.
    static QString text(const QFileDevice& file, bool writing);
};
