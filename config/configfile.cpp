/*
 * Turns a JSON configuration file into a caller-owned Module, after checking that the file was
 * read and holds a module object and, if present, a submodules array. It also checks a loaded
 * module against a reference one and returns the sentence the user is shown.
 */
#include "config/configfile.h"

#include "config/jsonfile.h"
#include "model/module.h"

#include <QJsonObject>

Module* ConfigFile::load(const QString& path, QString* error)
{
    JsonFile::Outcome outcome;
    const QJsonObject root = JsonFile::read(path, &outcome);
    // An open failure already carries a full message, so it is passed on as it is; other read
    // errors get the file name put in front.
    if (outcome.status == JsonFile::Status::OpenFailed) {
        *error = outcome.message; // names the file and why it could not be opened
        return nullptr;
    }
    if (!outcome.ok()) {
        *error = QStringLiteral("Не удалось открыть файл %1: %2").arg(path, outcome.message);
        return nullptr;
    }
    if (!root.value(QStringLiteral("module")).isObject() ||
        (root.contains(QStringLiteral("submodules")) &&
         !root.value(QStringLiteral("submodules")).isArray())) {
        *error = QStringLiteral("Файл %1 не является файлом конфигурации модуля").arg(path);
        return nullptr;
    }
    auto* module = new Module(-1, nullptr);
    module->fromJson(root);
    return module;
}

QString ConfigFile::verify(Module* reference, Module* loaded)
{
    const int result = reference->compare(loaded);
    if (result == 0)
        return QString();
    const QString reason = Module::compareText(result);
    const QString why = reason.isEmpty() ? QStringLiteral("Неизвестная ошибка")
                                         : QStringLiteral("Ошибка: ") + reason;
    return QStringLiteral("Не верная конфигурация загружаемого модуля. %1").arg(why);
}
