// The reporter's start-up: working directory, window, the two threads, and every end of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/platform/dialogs.h"

namespace zok {

// Runs the reporter; returns the process's exit status (1 only when no window can be opened).
int run_app();

// Turns a division by zero on the calling thread into the fatal failure box: the handler only sets a flag,
// signals `wake` (SdlWindow::wake_object) when given, and parks the faulting thread; arithmetic_fault()
// tells the window thread so.
void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake = std::nullopt);
bool arithmetic_fault();

// A fatal failure: its message box, then the process ends with status 0 at once (no check point, no
// handler, no log record).
[[noreturn]] void show_fatal_and_exit(platform::Dialogs& dialogs, const std::string& caption,
                                      const std::string& text);

}  // namespace zok
