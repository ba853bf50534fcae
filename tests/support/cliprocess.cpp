#include "support/cliprocess.h"

#include <QProcess>
#include <QSignalSpy>

CliProcess::Result CliProcess::run(const QString& program, const QStringList& arguments,
                                   int timeoutMs)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess process;
    process.start(program, arguments);
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    Result r;
    if (!process.waitForStarted(5000) || !finished.wait(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}
