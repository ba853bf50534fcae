/*
 * Reads and writes the configurator's per-user settings in one INI file through a QSettings owned
 * by each AppSettings object. Every read goes through intValue, oneOf, boolValue or stringValue: a
 * missing key gives the default silently, and a malformed or out-of-range one gives the default
 * with a warning. Setters raise m_changed, and the file is synced only in the destructor, so
 * callers use short-lived objects. rememberGeometry restores a widget's place and attaches a
 * GeometryKeeper, which writes the place back through a fresh AppSettings on every hide.
 */
#include "ui/appsettings.h"

#include "model/optionlists.h"

#include <QEvent>
#include <QFileInfo>
#include <QHostAddress>
#include <QMainWindow>
#include <QSerialPort>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

// Messages at info level and above are on by default, so warnings show and the qCDebug for a
// vanished folder stays off.
Q_LOGGING_CATEGORY(lcSettings, "lurs.settings", QtInfoMsg)

namespace {

// Each key's slashes group it in the INI file, so everything the start window keeps sits under
// "start".
const QString keyTab = QStringLiteral("start/tab");
const QString keyHost = QStringLiteral("start/tcp/host");
const QString keyPort = QStringLiteral("start/tcp/port");
const QString keySerialPort = QStringLiteral("start/serial/port");
const QString keyBaudRate = QStringLiteral("start/serial/baudRate");
const QString keyParity = QStringLiteral("start/serial/parity");
const QString keyStopBits = QStringLiteral("start/serial/stopBits");
const QString keyExtraDelay = QStringLiteral("start/serial/extraDelay");
const QString keyFirstAddress = QStringLiteral("start/serial/firstAddress");
const QString keyLastAddress = QStringLiteral("start/serial/lastAddress");
const QString keyAddressRange = QStringLiteral("start/serial/addressRange");
const QString keyRecentFiles = QStringLiteral("files/recent");
const QString keyPreviewChanged = QStringLiteral("writePreview/changedParameters");
const QString keyMonitorCapacity = QStringLiteral("monitor/capacity");

// The inclusive range checked separately for both stored addresses; whether first is at most last
// is not checked here.
const int firstServerAddress = 1;
const int lastServerAddress = 247;

// The dotted form the start window's field takes; QHostAddress alone would take "10.1" too.
bool isIpv4(const QString& text)
{
    return text.count(QLatin1Char('.')) == 3 &&
           QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol;
}

QString statusText(QSettings::Status status)
{
    // Called only when the status is not NoError, so any status other than FormatError reads as
    // "cannot be read".
    return status == QSettings::FormatError ? QStringLiteral("not in INI form")
                                            : QStringLiteral("cannot be read");
}

// Keeps a widget's place each time it is hidden: dialogs are hidden when they finish, windows
// when they close.
class GeometryKeeper : public QObject
{
public:
    // The widget is the parent, so the keeper is deleted with it; each rememberGeometry call adds
    // one more.
    GeometryKeeper(QWidget* widget, const QString& key) : QObject(widget), m_key(key)
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The temporary AppSettings is destroyed at the end of the statement, so its destructor
        // syncs the place to disk at once, not at program exit.
        if (event->type() == QEvent::Hide)
            AppSettings().keepGeometry(static_cast<QWidget*>(watched), m_key);
        // False lets the hide event reach the widget as usual.
        return false;
    }

private:
    QString m_key;
};

} // namespace

// A file that does not exist yet leaves the status at NoError, so only an unreadable or malformed
// file is reported.
AppSettings::AppSettings() : m_settings(new QSettings(fileName(), QSettings::IniFormat))
{
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcSettings).noquote()
            << "settings file" << fileName() << statusText(m_settings->status())
            << "- using the defaults";
}

AppSettings::~AppSettings()
{
    // Objects that only read never write the file back.
    if (m_changed) {
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            qCWarning(lcSettings).noquote()
                << "settings file" << fileName() << "cannot be written - not remembered";
    }
    delete m_settings;
}

QString AppSettings::fileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lurs/configurator.ini");
}

AppSettings::StartFields AppSettings::startFields() const
{
    // The default-constructed struct supplies every fallback, so the defaults live only in
    // StartFields.
    const StartFields d;
    StartFields f;
    f.tab = intValue(keyTab, d.tab, 0, 1);
    f.host = stringValue(keyHost, d.host);
    if (!isIpv4(f.host)) {
        qCWarning(lcSettings).noquote() << keyHost << "is not an IPv4 address:" << f.host;
        f.host = d.host;
    }
    f.port = intValue(keyPort, d.port, 1, 65535);
    f.serialPort = stringValue(keySerialPort, d.serialPort).trimmed();
    QList<int> speeds;
    // The allowed speeds are the option list's texts as integers; a stored speed outside them
    // gives d.baudRate.
    for (const QString& rate : baudRates)
        speeds << rate.toInt();
    f.baudRate = oneOf(keyBaudRate, d.baudRate, speeds);
    // The enum values are stored and checked as plain integers.
    f.parity = oneOf(keyParity, d.parity,
                     {QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
                      QSerialPort::MarkParity, QSerialPort::SpaceParity});
    f.stopBits = oneOf(keyStopBits, d.stopBits,
                       {QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop});
    f.extraDelay = boolValue(keyExtraDelay, d.extraDelay);
    f.firstAddress =
        intValue(keyFirstAddress, d.firstAddress, firstServerAddress, lastServerAddress);
    f.lastAddress = intValue(keyLastAddress, d.lastAddress, firstServerAddress, lastServerAddress);
    f.addressRange = boolValue(keyAddressRange, d.addressRange);
    return f;
}

void AppSettings::setStartFields(const StartFields& f)
{
    // Set first, so the destructor syncs even when every value equals what was stored.
    m_changed = true;
    m_settings->setValue(keyTab, f.tab);
    m_settings->setValue(keyHost, f.host);
    m_settings->setValue(keyPort, f.port);
    m_settings->setValue(keySerialPort, f.serialPort);
    m_settings->setValue(keyBaudRate, f.baudRate);
    m_settings->setValue(keyParity, f.parity);
    m_settings->setValue(keyStopBits, f.stopBits);
    m_settings->setValue(keyExtraDelay, f.extraDelay);
    m_settings->setValue(keyFirstAddress, f.firstAddress);
    m_settings->setValue(keyLastAddress, f.lastAddress);
    m_settings->setValue(keyAddressRange, f.addressRange);
}

QString AppSettings::lastFolder(const QString& dialog) const
{
    const QString key = QStringLiteral("folders/") + dialog;
    const QString folder = stringValue(key, QString());
    // The stored folder is checked on each read; a deleted or renamed one yields an empty result.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    // A folder removed since is no damage: the dialog starts where it would at first.
    if (!folder.isEmpty())
        qCDebug(lcSettings).noquote() << key << "is no longer a folder:" << folder;
    return QString();
}

void AppSettings::setLastFolder(const QString& dialog, const QString& filePath)
{
    m_changed = true;
    // Only the folder is kept: "dir/a.ini" becomes the absolute form of "dir", resolved against
    // the current directory.
    m_settings->setValue(QStringLiteral("folders/") + dialog, QFileInfo(filePath).absolutePath());
}

QString AppSettings::startFolder(const QString& dialog) const
{
    const QString last = lastFolder(dialog);
    if (!last.isEmpty())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location can be empty or absent, and then home is the last resort.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

QStringList AppSettings::recentFiles() const
{
    // Read raw rather than through stringValue, which refuses anything that is not a single text.
    const QVariant value = m_settings->value(keyRecentFiles);
    if (!value.isValid())
        return {};
    // One entry comes back as a plain string.
    if (value.type() != QVariant::StringList && value.type() != QVariant::String) {
        qCWarning(lcSettings).noquote() << keyRecentFiles << "is not a list of files";
        return {};
    }
    QStringList paths;
    for (const QString& path : value.toStringList()) {
        // Empty and repeated entries are dropped, keeping the first occurrence: [a, "", a, b]
        // becomes [a, b].
        if (!path.isEmpty() && !paths.contains(path))
            paths << path;
    }
    if (paths.size() > maxRecentFiles) {
        qCWarning(lcSettings).noquote() << keyRecentFiles << "holds" << paths.size()
                                        << "files; the first" << maxRecentFiles << "are kept";
        // The list is newest first, so the oldest entries are cut.
        paths = paths.mid(0, maxRecentFiles);
    }
    return paths;
}

void AppSettings::addRecentFile(const QString& path)
{
    // Paths are stored absolute, so the same file opened by a relative and an absolute path is one
    // entry.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = recentFiles();
    paths.removeAll(absolute);
    paths.prepend(absolute);
    // Opening a listed file moves it to the front: [b, a] plus a gives [a, b]; a ninth file pushes
    // the oldest out.
    setRecentFiles(paths.mid(0, maxRecentFiles));
}

void AppSettings::removeRecentFile(const QString& path)
{
    QStringList paths = recentFiles();
    // The path is compared as given, so it must match the stored absolute form to be removed.
    paths.removeAll(path);
    setRecentFiles(paths);
}

void AppSettings::setRecentFiles(const QStringList& paths)
{
    m_changed = true;
    m_settings->setValue(keyRecentFiles, paths);
}

bool AppSettings::rememberGeometry(QWidget* widget, const QString& key)
{
    bool restored = false;
    {
        // A local object in its own block: it only reads, so nothing is synced, and it is gone
        // before the keeper can write.
        const AppSettings settings;
        const QVariant geometry = settings.m_settings->value(key + QStringLiteral("/geometry"));
        if (geometry.isValid()) {
            // The type is checked before restoreGeometry, which returns false for bytes it cannot
            // use.
            restored = geometry.type() == QVariant::ByteArray &&
                       widget->restoreGeometry(geometry.toByteArray());
            if (!restored)
                qCWarning(lcSettings).noquote() << key << "geometry is damaged";
        }
        const QVariant state = settings.m_settings->value(key + QStringLiteral("/state"));
        auto* window = qobject_cast<QMainWindow*>(widget);
        // A bad dock-and-bar state is only logged; the result reports the geometry alone.
        if (window && state.isValid() &&
            (state.type() != QVariant::ByteArray || !window->restoreState(state.toByteArray())))
            qCWarning(lcSettings).noquote() << key << "state is damaged";
    }
    // Attached even when nothing was restored, so the first hide stores a place for the next run.
    new GeometryKeeper(widget, key);
    return restored;
}

void AppSettings::keepGeometry(const QWidget* widget, const QString& key)
{
    m_changed = true;
    m_settings->setValue(key + QStringLiteral("/geometry"), widget->saveGeometry());
    // Bars and docks exist only on a main window; other widgets keep only their geometry.
    if (auto* window = qobject_cast<const QMainWindow*>(widget))
        m_settings->setValue(key + QStringLiteral("/state"), window->saveState());
}

int AppSettings::intValue(const QString& key, int fallback, int min, int max) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    // Read through text, so " 42 " is taken and "42abc" is not; a stored port of 70000 is outside
    // 1..65535 and gives 502.
    const int number = value.toString().trimmed().toInt(&ok);
    if (ok && number >= min && number <= max)
        return number;
    qCWarning(lcSettings).noquote() << key << "=" << value.toString() << "is not within" << min
                                    << ".." << max << "- using" << fallback;
    return fallback;
}

int AppSettings::oneOf(const QString& key, int fallback, const QList<int>& allowed) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return fallback;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    // Only exact members count: for the stop bits, a stored 4 is not among the three values and
    // gives the fallback.
    if (ok && allowed.contains(number))
        return number;
    qCWarning(lcSettings).noquote()
        << key << "=" << value.toString() << "is not one of the values taken - using" << fallback;
    return fallback;
}

bool AppSettings::previewsChangedWrites() const
{
    // Changed-parameter writes show the preview unless the user turned it off.
    return boolValue(keyPreviewChanged, true);
}

void AppSettings::setPreviewsChangedWrites(bool on)
{
    m_settings->setValue(keyPreviewChanged, on);
    m_changed = true;
}

int AppSettings::monitorCapacity() const
{
    // A million records is about what a window may hold in memory without notice.
    return intValue(keyMonitorCapacity, defaultMonitorCapacity, 10, 1000000);
}

bool AppSettings::boolValue(const QString& key, bool fallback) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return fallback;
    // Case is ignored, so "TRUE" is true, while "1" or "yes" fall back with a warning.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    qCWarning(lcSettings).noquote()
        << key << "=" << value.toString() << "is neither true nor false - using" << fallback;
    return fallback;
}

QString AppSettings::stringValue(const QString& key, const QString& fallback) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return fallback;
    // A text that QSettings reads back as a list, such as one holding a comma, is refused here.
    if (value.type() != QVariant::String) {
        qCWarning(lcSettings).noquote() << key << "is not a text - using the default";
        return fallback;
    }
    return value.toString();
}
