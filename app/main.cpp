#include "app/startup.h"
#include "ui/startwindow.h"

#include <QApplication>
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication::setLibraryPaths(
        libraryPathsWithPlugins(QCoreApplication::libraryPaths(), argv[0]));

    auto* app = new QApplication(argc, argv);
    auto* window = new StartWindow();
    window->show();
    const int result = QApplication::exec();
    delete window;
    delete app;
    return result;
}
