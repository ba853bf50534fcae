/*
 * Writes one key into a configuration file's JSON, either in the top-level "module" object or in
 * one channel of one board under "submodules". toObject() and toArray() give copies, so each level
 * is written back into its parent on the way up.
 */
#include "support/filejson.h"

#include <QJsonArray>

void setFileValue(QJsonObject& root, const QString& where, const QString& key,
                  const QJsonValue& value)
{
    if (where == QLatin1String("module")) {
        QJsonObject mod = root.value("module").toObject();
        mod.insert(key, value);
        root.insert("module", mod);
        return;
    }
    // A "board/channel" place such as "2/5" gives board 2 and channel 5. A part that is not a
    // number reads as 0.
    const int board = where.section('/', 0, 0).toInt();
    const int channel = where.section('/', 1).toInt();
    QJsonArray boards = root.value("submodules").toArray();
    QJsonObject b = boards.at(board).toObject();
    QJsonArray channels = b.value("channels").toArray();
    QJsonObject c = channels.at(channel).toObject();
    c.insert(key, value);
    channels.replace(channel, c);
    b.insert("channels", channels);
    boards.replace(board, b);
    root.insert("submodules", boards);
}
