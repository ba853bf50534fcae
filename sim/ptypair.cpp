/*
 * Creates two connected pseudo-terminals by running socat with two pty addresses, whose links ttyA
 * for the client and ttyB for the server sit in a temporary folder. start stops any earlier socat,
 * launches a new one and runs a short event loop until both links exist, socat exits or the
 * timeout passes. The device accessors resolve those links; stop kills socat and runs on restart,
 * on failure and in the destructor.
 */
#include "sim/ptypair.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

PtyPair::PtyPair() = default;

PtyPair::~PtyPair()
{
    stop();
}

bool PtyPair::start(int timeoutMs)
{
    // Restarting first kills any socat still running from an earlier start.
    stop();
    m_errorString.clear();
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        m_errorString =
            QStringLiteral("socat is not installed (it makes the pseudo-terminal pair); "
                           "install the socat package");
        return false;
    }
    if (!m_dir.isValid()) {
        m_errorString = QStringLiteral("Cannot create a temporary folder: ") + m_dir.errorString();
        return false;
    }

    m_process.setProgram(socat);
    // Two -d flags make socat log its progress; with channels merged, readAll below returns that
    // log and any error as one text.
    m_process.setArguments({QStringLiteral("-d"), QStringLiteral("-d"),
                            QStringLiteral("pty,raw,echo=0,link=") + clientEnd(),
                            QStringLiteral("pty,raw,echo=0,link=") + serverEnd()});
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        m_errorString = QStringLiteral("Cannot start socat: ") + m_process.errorString();
        return false;
    }
    m_started = true;

    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer poll;
    // The loop wakes every 10 ms or as soon as socat exits, so each pass rechecks both links and
    // the process state.
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     &loop, &QEventLoop::quit);
    poll.start(10);
    while (!(QFileInfo::exists(clientEnd()) && QFileInfo::exists(serverEnd()))) {
        if (m_process.state() == QProcess::NotRunning) {
            m_errorString = QStringLiteral("socat stopped: ") +
                            QString::fromLocal8Bit(m_process.readAll()).trimmed();
            stop();
            return false;
        }
        // Checked only between passes, so the wait can overrun the timeout by about one 10 ms
        // tick.
        if (elapsed.elapsed() > timeoutMs) {
            m_errorString =
                QStringLiteral("socat made no pseudo-terminals within %1 ms").arg(timeoutMs);
            stop();
            return false;
        }
        loop.exec();
    }
    return true;
}

QString PtyPair::clientEnd() const
{
    return m_dir.filePath(QStringLiteral("ttyA"));
}

QString PtyPair::serverEnd() const
{
    return m_dir.filePath(QStringLiteral("ttyB"));
}

QString PtyPair::clientDevice() const
{
    // Empty when the link does not exist, for example before start has succeeded.
    return QFileInfo(clientEnd()).symLinkTarget();
}

QString PtyPair::serverDevice() const
{
    return QFileInfo(serverEnd()).symLinkTarget();
}

QString PtyPair::errorString() const
{
    return m_errorString;
}

void PtyPair::stop()
{
    // m_started makes stop do nothing when socat was never started or has already been stopped.
    if (!m_started)
        return;
    m_started = false;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits at most 2 seconds for socat to exit after the kill.
        m_process.waitForFinished(2000);
    }
}
