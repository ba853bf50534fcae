/*
 * Starts the configurator. The command line is parsed before any application object exists, so
 * errors and the version line need no display; help creates only a QCoreApplication for Qt's
 * program name. For a run, the journal path goes on through LURS_JOURNAL, plugin paths are set,
 * and Qt's own texts load in Russian. The start window is then filled from the options before it
 * shows.
 */
#include "app/launchoptions.h"
#include "app/startup.h"
#include "model/programversion.h"
#include "ui/startwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

namespace {

int usageError(const QString& text)
{
    QTextStream(stderr) << "lurs-configurator: " << text << "\nTry --help.\n";
    // Exit code 2 is also main's result when the window refuses the presets.
    return 2;
}

bool applyPreset(StartWindow* window, const LaunchOptions& options)
{
    switch (options.link()) {
    case LaunchOptions::Tcp:
        return window->presetEthernet(options.host(), options.port());
    case LaunchOptions::Rtu:
        return window->presetSerial(options.serialPort(), options.baudRate(),
                                    options.firstAddress(), options.lastAddress());
    case LaunchOptions::NoLink:
        break;
    }
    // With no link given, the window keeps its own fields and always shows.
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    // Read before the application object exists: help and mistakes need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    LaunchOptions options;
    switch (options.parse(arguments)) {
    case LaunchOptions::Error:
        return usageError(options.errorText());
    case LaunchOptions::Help: {
        const QCoreApplication app(argc, argv);
        QTextStream(stdout) << options.helpText();
        return 0;
    }
    case LaunchOptions::Version:
        QTextStream(stdout) << versionLine(QStringLiteral("lurs-configurator"));
        return 0;
    case LaunchOptions::Run:
        break;
    }

    // Every Journal of this run, whichever window makes it, goes to the file asked for.
    if (!options.journal().isEmpty())
        qputenv("LURS_JOURNAL", options.journal().toLocal8Bit());

    // Set before the QApplication exists, so it starts out with these paths.
    QCoreApplication::setLibraryPaths(
        libraryPathsWithPlugins(QCoreApplication::libraryPaths(), argv[0]));

    auto* app = new QApplication(argc, argv);
    // Qt's own dialogs and buttons (file dialogs, "Да"/"Нет") in the language of the rest.
    QTranslator qtTexts;
    // If no translation loads, the program still runs with Qt's untranslated texts.
    if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app->installTranslator(&qtTexts);
    auto* window = new StartWindow();
    int result = 2;
    if (applyPreset(window, options)) {
        window->show();
        result = QApplication::exec();
    } else {
        usageError(QStringLiteral("the start window does not take these values"));
    }
    // The window is deleted before the application object it was created under.
    delete window;
    delete app;
    return result;
}
