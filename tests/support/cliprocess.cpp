#include "support/cliprocess.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

CliProcess::Result CliProcess::run(const QString& program, const QStringList& arguments,
                                   int timeoutMs)
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess process;
    process.start(program, arguments);
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    Result r;
    // The event loop keeps turning (this process serves the simulated modules), and a program
    // that ended before the wait began is not waited for again.
    if (!process.waitForStarted(5000) ||
        !QTest::qWaitFor([&] { return !finished.isEmpty(); }, timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return r;
    }
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}
