// The reporter's start-up, as each platform does it. Every entry below is all the reporter knows of it;
// linux/startup.cpp and windows/startup.cpp give the two forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/launcher/process_launcher.h"
#include "host/platform/dialogs.h"
#include "host/platform/files.h"

namespace zok::platform {

// The services of one run, made by start_up() and kept until the process ends.
class Startup {
 public:
  virtual ~Startup() = default;
  // The message boxes. A box that is up when the run's stop request is set closes with its cancel answer.
  virtual Dialogs& dialogs() = 0;
  // Boxes shown from now on belong to `window` (WindowSystem::native_window): kept above it where the
  // platform gives boxes an owner, without effect where it does not.
  virtual void set_dialog_owner(std::uintptr_t window) = 0;
  // The files of the crash log.
  virtual FileSystem& files() = 0;
  // The launcher of the script's starts. What the reporter sets for its own libraries later (SDL's video
  // driver) does not reach the programs it starts.
  virtual ProcessLauncher& launcher() = 0;
};

// Once, first in the run, before the window opens: settles the process (its executable's folder becomes the
// working directory, so that the log, the logo and the programs it names are found beside it) and makes the
// services. `stop` is the run's stop request.
std::unique_ptr<Startup> start_up(const std::atomic<bool>* stop);

// On the script thread: from now on an arithmetic fault on the calling thread (a division by zero or its
// overflow, INT_MIN / -1, or a floating-point trap) sets the flag that arithmetic_fault() reads, signals
// `wake` (WindowSystem::wake_object) when given, and parks the faulting thread for good, so that the window
// thread can show the fatal box. The same fault on any other thread takes the system's own course. Call
// again to watch another thread.
void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake = std::nullopt);
// Any thread: true once the watched thread has faulted.
bool arithmetic_fault();

}  // namespace zok::platform
