// lurs-cli: commissioning from the command line on the configurator's own exchange classes.

#include "app/cli/clioptions.h"
#include "app/cli/clirunner.h"
#include "app/cli/clitrace.h"
#include "model/enums.h"
#include "model/programversion.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler and read by the event loop: index 1 is the write end, index 0 the
// read end. Both stay -1 until socketpair succeeds.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte to the pipe. The notifier in main turns that
// byte into runner.interrupt() on the event loop.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CliOptions options;
    const CliOptions::Result parsed = options.parse(arguments);
    // Only the report paints (its PDF); every other command stays off QtGui and any display.
    const bool paints = parsed == CliOptions::Run && options.command == CliOptions::ReportCommand;
    // A QT_QPA_PLATFORM already set in the environment wins. Otherwise the report's
    // QGuiApplication gets the offscreen platform and needs no display.
    if (paints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application(paints ? new QGuiApplication(argc, argv)
                                                         : new QCoreApplication(argc, argv));
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("lurs-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    switch (parsed) {
    case CliOptions::Help:
        out << options.helpText();
        return CliOptions::ExitOk;
    case CliOptions::Version:
        out << versionLine(QStringLiteral("lurs-cli"));
        return CliOptions::ExitOk;
    case CliOptions::Error:
        err << "lurs-cli: " << options.errorText() << '\n'
            << QStringLiteral("Справка: lurs-cli --help") << '\n';
        return CliOptions::ExitBadInput;
    case CliOptions::Run:
        break;
    }
    registerMetaTypes();

    CliTrace trace(&err);
    QString traceError;
    // The trace file opens before the runner exists, so a bad --trace path ends the run with
    // ExitBadInput before any exchange.
    if (!trace.start(options, &traceError)) {
        err << "lurs-cli: " << traceError << '\n';
        return CliOptions::ExitBadInput;
    }

    CliRunner runner(options, &out, &err);
    // -v lines share stderr with the bar.
    runner.setProgressBar(!options.quiet && !options.verbose && ::isatty(STDERR_FILENO) == 1);
    QObject::connect(&runner, &CliRunner::done, &app, [&](int code) {
        // A failed trace write raises the exit code to at least ExitBadInput: runner code 0
        // becomes ExitBadInput, while a higher code stays as it is.
        QCoreApplication::exit(trace.failed() ? qMax(code, int(CliOptions::ExitBadInput)) : code);
    });

    // Ctrl-C reaches the runner through the event loop, between two requests.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return CliOptions::ExitExchange;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &runner, [&] {
        char c;
        // Draining the byte keeps the notifier from firing again for the same signal.
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        runner.interrupt();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    runner.start();
    return app.exec();
}
