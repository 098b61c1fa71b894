#pragma once

#include <functional>

class QWidget;

// Builds one pass's main window; the loop owns and destroys it.
using MainWindowFactory = std::function<QWidget*()>;

// Runs passes of application + main window until the event loop returns something other than
// APP_REBOOT_CODE, and returns that. Each pass gets its own copy of argv, since QApplication
// strips the options it understands.
int runRestartLoop(int argc, char** argv, const MainWindowFactory& makeWindow);

// The program's entry: installs the log handler, registers the meta-types and runs the loop
// with the real main window.
int appMain(int argc, char** argv);
