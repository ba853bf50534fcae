#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

class QSettings;
class QWidget;

// What was wrong in the settings file: quiet unless QT_LOGGING_RULES asks for it.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

// What the configurator keeps per user between runs, in one INI file under the user's config
// folder. Every value read passes one check with its default and range: a missing, damaged or
// out-of-range value gives the default and a line in the log, never a refused start.
class AppSettings final
{
public:
    // The start window's fields, as the user left them.
    struct StartFields
    {
        int tab = 0; // 0: serial port, 1: Ethernet
        QString host = QStringLiteral("192.168.1.99");
        int port = 502;
        QString serialPort; // empty: the first one the system lists
        int baudRate = 115200;
        int parity = 0;          // QSerialPort::Parity
        int stopBits = 1;        // QSerialPort::StopBits
        bool extraDelay = false; // the longer time-out and more tries
        int firstAddress = 1;
        int lastAddress = 247;
        bool addressRange = false;
    };

    static const int maxRecentFiles = 8;

    AppSettings();
    ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Computed on each call: tests point XDG_CONFIG_HOME elsewhere before they start.
    static QString fileName();

    StartFields startFields() const;
    void setStartFields(const StartFields& fields);

    // The folder a file dialog was last left in; empty, for the dialog's own choice, at first.
    QString lastFolder(const QString& dialog) const;
    // filePath: the file the dialog gave; its folder is kept.
    void setLastFolder(const QString& dialog, const QString& filePath);
    // Where a file dialog opens: the last folder, else the user's documents, else home; never
    // the folder the program was started from.
    QString startFolder(const QString& dialog) const;

    // Newest first, at most maxRecentFiles.
    QStringList recentFiles() const;
    void addRecentFile(const QString& path);
    void removeRecentFile(const QString& path);

    // The write preview before a write of the changed parameters (a write of everything always
    // shows it).
    bool previewsChangedWrites() const;
    void setPreviewsChangedWrites(bool on);

    // The newest exchange records the traffic monitor keeps; older ones are dropped.
    static const int defaultMonitorCapacity = 100000;
    int monitorCapacity() const;

    // Puts the widget where it was last time (and, for a main window, its bars and docks) and
    // keeps its place each time it is hidden. False when nothing usable was kept.
    static bool rememberGeometry(QWidget* widget, const QString& key);
    // What rememberGeometry keeps each time the widget is hidden.
    void keepGeometry(const QWidget* widget, const QString& key);

private:
    int intValue(const QString& key, int fallback, int min, int max) const;
    int oneOf(const QString& key, int fallback, const QList<int>& allowed) const;
    bool boolValue(const QString& key, bool fallback) const;
    QString stringValue(const QString& key, const QString& fallback) const;
    void setRecentFiles(const QStringList& paths);

    QSettings* m_settings;
    bool m_changed = false;
};
