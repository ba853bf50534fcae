#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Sets `key` of the module ("module") or of a channel ("board/channel") of a configuration
// file's JSON.
void setFileValue(QJsonObject& root, const QString& where, const QString& key,
                  const QJsonValue& value);
