// Opening documents and starting programs, as the recovery script asks for them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/status.h"

namespace zok {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Opens or runs the text and returns only after the started process has ended; at once when the platform
  // gives no process. A text that cannot be opened is passed over.
  virtual void open_and_wait(const Text& text) = 0;
  // Starts the text in a session of its own and returns as soon as the start was accepted.
  virtual void start_detached(const Text& text) = 0;
};

// The platform's own way of starting: on Linux executables through posix_spawn, documents through the XDG
// default application (GIO), the command interpreter fallback in a visible terminal; on Windows the shell.
class SystemProcessLauncher : public ProcessLauncher {
 public:
  // Children get the environment as it is at each start.
  SystemProcessLauncher() = default;
  // Children get `environment` ("NAME=value" entries): the reporter's start-up environment, so that what
  // it sets for itself (SDL's video driver) stays its own. The Windows shell takes no environment: there
  // children get the process's own.
  explicit SystemProcessLauncher(std::vector<std::string> environment)
      : environment_(std::move(environment)) {}

  // The process's environment now, to be kept before anything changes it.
  static std::vector<std::string> current_environment();

  void open_and_wait(const Text& text) override;
  void start_detached(const Text& text) override;

 private:
  std::optional<std::vector<std::string>> environment_;
};

}  // namespace zok
