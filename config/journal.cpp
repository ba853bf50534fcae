/*
 * Keeps the commissioning journal as JSON Lines. append stamps a record and hands it to write,
 * which opens the file for appending and, once per object, checks that the last line is whole and
 * valid before it writes, flushes and fsyncs. warnOnce lets only the first problem reach the
 * caller, so m_warned and m_tailChecked are state kept per object. read parses the file line by
 * line, keeping JSON objects and listing every other line as skipped. select filters those entries
 * and reverses them for display.
 */
#include "config/journal.h"

#include "config/fileerror.h"
#include "config/jsonfile.h"
#include "model/programversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>

#include <unistd.h>

namespace {

// At most the last 64 KiB are read to find the last line; if that line is longer, the check below
// leaves it unparsed.
const int tailBytes = 1 << 16;

} // namespace

QString Journal::defaultPath()
{
    const QString env = qEnvironmentVariable("LURS_JOURNAL");
    if (!env.isEmpty())
        return env;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("lurs-configurator/journal.jsonl"));
}

Journal::Journal(const QString& path) : m_path(path) {}

bool Journal::append(QJsonObject record, QString* warning)
{
    warning->clear();
    record.insert(QStringLiteral("time"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    record.insert(QStringLiteral("program"), QCoreApplication::applicationName());
    record.insert(QStringLiteral("programVersion"), programVersion());
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    QString problem;
    // write can succeed and still report a damaged last line in problem; that is a warning, not a
    // failure.
    if (write(line, &problem)) {
        if (!problem.isEmpty())
            warnOnce(problem, warning);
        return true;
    }
    warnOnce(QStringLiteral("Журнал наладки %1 не записан: %2. Работа продолжается без "
                            "записи в журнал.")
                 .arg(QDir::toNativeSeparators(m_path), problem),
             warning);
    return false;
}

bool Journal::write(const QByteArray& line, QString* problem)
{
    const QFileInfo info(m_path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath())) {
        *problem = QStringLiteral("не удалось создать папку %1").arg(info.absolutePath());
        return false;
    }
    QFile file(m_path);
    // A device (a pipe, /dev/full) has no end to seek to.
    const bool device = info.exists() && !info.isFile() && !info.isDir();
    // Read access is needed to look at the file's tail before appending.
    if (!file.open(device ? QIODevice::WriteOnly : QIODevice::ReadWrite | QIODevice::Append)) {
        *problem = FileError::text(file, true);
        return false;
    }
    QByteArray data = line;
    // A sequential device or an empty file has no tail to check.
    if (!m_tailChecked && !file.isSequential() && file.size() > 0) {
        // Only the first append looks, and one after a failed write: every other line is one
        // this object wrote whole.
        m_tailChecked = true;
        const qint64 start = qMax<qint64>(0, file.size() - tailBytes);
        file.seek(start);
        const QByteArray tail = file.readAll();
        if (!tail.endsWith('\n')) {
            // A line cut short (a full disk, a crash): the new record starts a line of its own.
            data.prepend('\n');
            *problem = QStringLiteral("Последняя строка журнала наладки %1 повреждена (не "
                                      "закончена); она будет пропущена при чтении.")
                           .arg(QDir::toNativeSeparators(m_path));
        } else {
            const QByteArray lines = tail.trimmed();
            // from is 0 when the tail holds a single line. That line is judged only if the tail
            // starts at the file's beginning; otherwise it may be the end of a longer line.
            const int from = lines.lastIndexOf('\n') + 1;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(lines.mid(from), &error);
            if (!lines.isEmpty() && (from > 0 || start == 0) &&
                (error.error != QJsonParseError::NoError || !doc.isObject())) {
                *problem = QStringLiteral("Последняя строка журнала наладки %1 повреждена; она "
                                          "будет пропущена при чтении.")
                               .arg(QDir::toNativeSeparators(m_path));
            }
        }
        // Puts the position back at the end after the tail was read.
        file.seek(file.size());
    }
    // Set even when no check was made (new, empty or sequential file), so later appends of this
    // object do not look.
    m_tailChecked = true;
    if (file.write(data) != data.size() || !file.flush()) {
        *problem = FileError::text(file, true);
        // Part of the line may have reached the file: the next append looks again.
        m_tailChecked = false;
        return false;
    }
    // A failed fsync leaves m_tailChecked set, since the whole line was written and flushed.
    if (::fsync(file.handle()) != 0) {
        *problem = QStringLiteral("данные не сохранены на диск");
        return false;
    }
    return true;
}

void Journal::warnOnce(const QString& text, QString* warning)
{
    if (m_warned)
        return;
    m_warned = true;
    *warning = text;
}

Journal::Contents Journal::read(const QString& path)
{
    Contents out;
    QFile file(path);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("Не удалось открыть журнал наладки %1: %2")
                        .arg(QDir::toNativeSeparators(path), FileError::text(file, false));
        return out;
    }
    // Blank lines are counted too, so numbers match the file's own lines.
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++number;
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            out.skipped << QStringLiteral("строка %1: %2")
                               .arg(number)
                               .arg(error.error != QJsonParseError::NoError
                                        ? JsonFile::parseErrorName(error.error)
                                        : QStringLiteral("не объект JSON"));
            continue;
        }
        out.entries.append({number, doc.object()});
    }
    return out;
}

QDateTime Journal::timeOf(const QJsonObject& record)
{
    return QDateTime::fromString(record.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
        .toLocalTime();
}

QList<Journal::Entry> Journal::select(const QList<Entry>& entries, int address,
                                      const QDateTime& since)
{
    QList<Entry> out;
    for (const Entry& e : entries) {
        // A record with no address reads as 0, so any nonzero address drops it.
        if (address != 0 && e.record.value(QStringLiteral("address")).toInt() != address)
            continue;
        // Written as !(>=), so a record is kept only when its time is at or after since.
        if (since.isValid() && !(timeOf(e.record) >= since))
            continue;
        out.append(e);
    }
    // Entries arrive oldest first; reversing them gives newest first.
    std::reverse(out.begin(), out.end());
    return out;
}
