#include "config/jsonfile.h"

#include "model/logging.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

void report(JsonFile::Outcome* outcome, JsonFile::Status status, const QString& message)
{
    if (outcome) {
        outcome->status = status;
        outcome->message = message;
    }
}

} // namespace

QJsonObject JsonFile::read(const QString& path, Outcome* outcome)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcFiles) << "Couldn't open save file.";
        report(outcome, Status::OpenFailed,
               QStringLiteral("Не удалось открыть файл %1: %2").arg(path, file.errorString()));
        return QJsonObject();
    }
    return parse(file.readAll(), outcome);
}

QJsonObject JsonFile::parse(const QByteArray& text, Outcome* outcome)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        report(outcome, Status::NotJson,
               QStringLiteral("Файл не является файлом конфигурации: %1 (позиция %2)")
                   .arg(error.errorString())
                   .arg(error.offset));
        return QJsonObject();
    }
    if (!document.isObject()) {
        report(outcome, Status::NotObject,
               QStringLiteral("Файл не является файлом конфигурации: в нём нет объекта JSON"));
        return QJsonObject();
    }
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
               QStringLiteral("Не удалось создать файл %1: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (file.write(text) != text.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        report(outcome, Status::WriteFailed,
               QStringLiteral("Не удалось записать файл %1: %2").arg(path, reason));
        return false;
    }
    report(outcome, Status::Ok, QString());
    return true;
}
