// The reporter's start-up: working directory, window, the two threads, and every end of the run.
#pragma once

#include <string>

#include "host/platform/dialogs.h"

namespace zok {

// Runs the reporter; returns the process's exit status (1 only when no window can be opened).
int run_app();

// A fatal failure: its message box, then the process ends with status 0 at once (no check point, no
// handler, no log record).
[[noreturn]] void show_fatal_and_exit(platform::Dialogs& dialogs, const std::string& caption,
                                      const std::string& text);

}  // namespace zok
