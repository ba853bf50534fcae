#pragma once

#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

// Reads and writes a configuration file: one JSON object, written in indented form.
class JsonFile
{
public:
    enum class Status
    {
        Ok,
        OpenFailed,  // missing, unreadable, or cannot be created
        NotJson,     // does not parse
        NotObject,   // parses, but its root is an array or a scalar
        WriteFailed, // the new content could not be written or put in place
    };

    // How a read or write went; message is a sentence for the user, empty when all went well.
    struct Outcome
    {
        Status status = Status::Ok;
        QString message;
        bool ok() const { return status == Status::Ok; }
    };

    // The file's root object, or an empty one when it cannot be read.
    static QJsonObject read(const QString& path, Outcome* outcome = nullptr);
    // The root object of a document's text, or an empty one; read() parses through this.
    static QJsonObject parse(const QByteArray& text, Outcome* outcome = nullptr);
    // "строка 3, столбец 5: между элементами нет запятой": where text stopped parsing, and why.
    static QString parseErrorText(const QJsonParseError& error, const QByteArray& text);
    // The kind of a parse error in the user's words.
    static QString parseErrorName(QJsonParseError::ParseError error);
    // Replaces the file as a whole: on failure the previous content stays in place.
    static bool write(const QJsonObject& object, const QString& path, Outcome* outcome = nullptr);
};
