#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

// The configurator's command line: which start-window fields to fill in before the user
// connects. Values are checked here, so the window only ever gets ones its fields accept.
class LaunchOptions
{
public:
    enum Result
    {
        Run,
        Help,
        Version,
        Error
    };
    enum Link
    {
        NoLink,
        Tcp,
        Rtu
    };

    LaunchOptions();

    // arguments: the whole command line, program name first. Needs no application object.
    Result parse(const QStringList& arguments);
    // Why parse() gave Error, in one line.
    QString errorText() const { return m_errorText; }
    // Qt's formatter takes the program name from the application object: create one first.
    QString helpText() const;

    Link link() const { return m_link; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString serialPort() const { return m_serialPort; }
    int baudRate() const { return m_baudRate; }         // 0: not given
    int firstAddress() const { return m_firstAddress; } // 0: not given
    int lastAddress() const { return m_lastAddress; }   // equals firstAddress for one address
    QString journal() const { return m_journalPath; }   // empty: not given

private:
    Result error(const QString& text);
    bool fail(const QString& text); // false, for the parse helpers
    bool parseTcp(const QString& value);
    bool parseRange(const QString& value);

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_tcp;
    QCommandLineOption m_rtu;
    QCommandLineOption m_baud;
    QCommandLineOption m_range;
    QCommandLineOption m_journal;

    QString m_errorText;
    Link m_link = NoLink;
    QString m_host;
    int m_port = 0;
    QString m_serialPort;
    QString m_journalPath;
    int m_baudRate = 0;
    int m_firstAddress = 0;
    int m_lastAddress = 0;
};
