#pragma once

#include <memory>

class MainWindow;
class SimLink;

// The main window of the module on the link, shown, once its first read has opened the view;
// null when it did not within the time.
std::unique_ptr<MainWindow> onlineWindow(SimLink& link);
