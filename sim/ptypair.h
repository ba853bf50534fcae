#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Two connected pseudo-terminals made by socat in a temporary folder: one end for the client,
// one for the simulated module. socat is stopped when the pair is destroyed.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Waits in an event loop (bounded) until both ends exist.
    bool start(int timeoutMs = 5000);
    QString clientEnd() const; // what the configurator opens
    QString serverEnd() const; // what SimServer::openRtu opens
    // The /dev/pts devices behind the two ends (for people: the links live in a temporary folder).
    QString clientDevice() const;
    QString serverDevice() const;
    QString errorString() const;

private:
    void stop();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_errorString;
    bool m_started = false;
};
