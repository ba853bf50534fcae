/*
 * Loads a configuration file into a QJsonObject and saves one back, reporting a status and a
 * Russian sentence for the user through an optional Outcome. read() opens the file and passes its
 * bytes to parse(). parse() refuses text that does not parse and text whose root is not an object.
 * write() serializes the object in indented form and replaces the file through QSaveFile.
 * parseErrorText() turns a parse failure into a line, a column and a reason, and looks the reason
 * up in a fixed table.
 */
#include "config/jsonfile.h"

#include "config/fileerror.h"

#include "model/logging.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

// Callers may pass a null outcome when the return value is all they need; nothing is recorded
// then.
void report(JsonFile::Outcome* outcome, JsonFile::Status status, const QString& message)
{
    if (outcome) {
        outcome->status = status;
        outcome->message = message;
    }
}

struct ParseErrorEntry
{
    QJsonParseError::ParseError error;
    const char* text;
};

// parseErrorName() searches this linearly. A code missing from it falls back to a generic text
// carrying its number, so adding a row only changes the wording.
const ParseErrorEntry parseErrors[] = {
    {QJsonParseError::UnterminatedObject, "объект не закрыт: нет «}» или запятой"},
    {QJsonParseError::MissingNameSeparator, "после имени нет двоеточия"},
    {QJsonParseError::UnterminatedArray, "массив не закрыт: нет «]» или запятой"},
    {QJsonParseError::MissingValueSeparator, "между элементами нет запятой"},
    {QJsonParseError::IllegalValue, "недопустимое значение"},
    {QJsonParseError::TerminationByNumber, "текст оборван на числе"},
    {QJsonParseError::IllegalNumber, "недопустимое число"},
    {QJsonParseError::IllegalEscapeSequence, "недопустимая последовательность с «\\» в строке"},
    {QJsonParseError::IllegalUTF8String, "недопустимый символ (не UTF-8) в строке"},
    {QJsonParseError::UnterminatedString, "строка не закрыта кавычкой"},
    {QJsonParseError::MissingObject, "ожидался объект"},
    {QJsonParseError::DeepNesting, "слишком глубокая вложенность"},
    {QJsonParseError::DocumentTooLarge, "документ слишком велик"},
    {QJsonParseError::GarbageAtEnd, "лишний текст после конца документа"},
};

} // namespace

QString JsonFile::parseErrorName(QJsonParseError::ParseError error)
{
    for (const ParseErrorEntry& e : parseErrors) {
        if (e.error == error)
            return QString::fromUtf8(e.text);
    }
    return QStringLiteral("ошибка разбора JSON (код %1)").arg(int(error));
}

QString JsonFile::parseErrorText(const QJsonParseError& error, const QByteArray& text)
{
    // Empty or whitespace-only input is reported as an empty file, whatever error Qt gave and
    // before any position is worked out.
    if (text.trimmed().isEmpty())
        return QStringLiteral("файл пуст");
    // Qt counts the offset in bytes of the UTF-8 text; the user counts characters on a line.
    int offset = qBound(0, error.offset, text.size());
    // Inside the text Qt stops just past the character it could not take; at the end there is
    // nothing to point at but the end.
    if (error.error != QJsonParseError::GarbageAtEnd && offset > 0 && offset < text.size()) {
        // This steps back onto the offending byte, then past UTF-8 continuation bytes (10xxxxxx)
        // to the lead byte. An offset of 7, just after a two-byte letter at bytes 5–6, becomes 6
        // and then 5, so the column points at the letter and not into it.
        --offset;
        while (offset > 0 && (quint8(text.at(offset)) & 0xC0) == 0x80)
            --offset;
    }
    // With no newline before the offset, lastIndexOf returns -1, so the line starts at byte 0.
    const int lineStart = offset > 0 ? text.lastIndexOf('\n', offset - 1) + 1 : 0;
    const int line = text.left(offset).count('\n') + 1;
    const int column = QString::fromUtf8(text.mid(lineStart, offset - lineStart)).size() + 1;
    return QStringLiteral("строка %1, столбец %2: %3")
        .arg(line)
        .arg(column)
        .arg(parseErrorName(error.error));
}

QJsonObject JsonFile::read(const QString& path, Outcome* outcome)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcFiles) << "Couldn't open save file.";
        report(outcome, Status::OpenFailed,
               QStringLiteral("Не удалось открыть файл %1: %2")
                   .arg(path, FileError::text(file, false)));
        return QJsonObject();
    }
    // The whole file is read into memory. An empty file still goes through parse(), whose error
    // text then names it as empty.
    return parse(file.readAll(), outcome);
}

QJsonObject JsonFile::parse(const QByteArray& text, Outcome* outcome)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        report(outcome, Status::NotJson,
               QStringLiteral("Файл не является файлом конфигурации: %1")
                   .arg(parseErrorText(error, text)));
        return QJsonObject();
    }
    // Valid JSON whose root is an array or a scalar is refused here, so read() and parse() return
    // either a real root object or an empty one.
    if (!document.isObject()) {
        report(outcome, Status::NotObject,
               QStringLiteral("Файл не является файлом конфигурации: в нём нет объекта JSON"));
        return QJsonObject();
    }
    // Success also resets a reused Outcome, which clears a message left by an earlier failure.
    report(outcome, Status::Ok, QString());
    return document.object();
}

bool JsonFile::write(const QJsonObject& object, const QString& path, Outcome* outcome)
{
    // The new text goes to a temporary file that replaces the old one only once complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcFiles) << "Couldn't open save file.";
        report(outcome, Status::OpenFailed,
               QStringLiteral("Не удалось создать файл %1: %2")
                   .arg(path, FileError::text(file, true)));
        return false;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // A short write and a failed commit are handled alike, and in both cases the old file stays as
    // it was.
    if (file.write(text) != text.size() || !file.commit()) {
        // The reason is taken before cancelWriting(), which sets its own error on the file and
        // would otherwise replace the real one.
        const QString reason = FileError::text(file, true);
        file.cancelWriting();
        report(outcome, Status::WriteFailed,
               QStringLiteral("Не удалось записать файл %1: %2").arg(path, reason));
        return false;
    }
    report(outcome, Status::Ok, QString());
    return true;
}
