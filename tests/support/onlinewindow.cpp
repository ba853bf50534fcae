#include "support/onlinewindow.h"

#include "support/simlink.h"
#include "ui/mainwindow.h"

#include <QTest>

std::unique_ptr<MainWindow> onlineWindow(SimLink& link)
{
    auto window = std::make_unique<MainWindow>(link.connectionFlags(), link.serverAddress(),
                                               link.foundTables(), link.client());
    window->show();
    // A loaded machine may take its time over the first read of six boards.
    if (!QTest::qWaitFor(
            [&window] { return window->views().size() == 1 && !window->sequencer()->isBusy(); },
            10000))
        return nullptr;
    return window;
}
