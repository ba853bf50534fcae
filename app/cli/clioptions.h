#pragma once

#include <QDateTime>
#include <QList>
#include <QSerialPort>
#include <QString>
#include <QStringList>

// The command line of lurs-cli: one command, the link to the modules and the command's own
// options. Every value is checked here, so the commands only ever see ones that work.
class CliOptions
{
public:
    enum Command
    {
        NoCommand,
        Scan,
        Read,
        Diff,
        Write,
        JournalCommand,
        ReportCommand
    };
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
    // Exit statuses of the program.
    enum ExitCode
    {
        ExitOk = 0,
        ExitDifferent = 1,
        ExitBadInput = 2,
        ExitExchange = 3
    };

    // arguments: the whole command line, program name first.
    Result parse(const QStringList& arguments);
    QString errorText() const { return m_errorText; }
    // The program's help, or the command's when one was named.
    QString helpText() const;

    Command command = NoCommand;
    Link link = NoLink;
    QString host;
    int port = 502;
    QString serialPort;
    int baudRate = 115200;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    int timeoutMs = 0; // the start window's default for the link when not given
    int retries = 0;
    QList<int> addresses; // --address, in the order given; {1} when not given
    bool addressGiven = false;
    int from = 1;
    int to = 247;
    QString output;    // read: -o FILE, or a folder with several addresses; report: -o FILE
    QStringList files; // diff: one or two, write: one, report: none or one
    bool html = false; // report: HTML instead of PDF
    bool changedOnly = false;
    // write, diff, report: a file that loads with warnings is taken as loaded instead of refused.
    bool acceptFileWarnings = false;
    // write, diff: the file's Modbus address, RS-485 port word and IP address, mask and gateway
    // instead of the module's own.
    bool writeConnectionSettings = false;
    bool json = false;
    // -q: the summary and the errors, not each register, difference or module line.
    bool quiet = false;
    QString report; // --report FILE: .json for JSON, anything else CSV
    QString journal; // --journal FILE instead of the default journal
    QDateTime since; // journal: records from this time on; invalid for all
    // --trace FILE: .pcap/.pcapng a capture, anything else CSV.
    QString trace;
    // -v: every exchange as a line on stderr.
    bool verbose = false;

private:
    Result error(const QString& text);
    bool parseAddresses(const QString& text);
    bool parseTcp(const QString& text);
    Result checkCommand();

    QString m_errorText;
};
