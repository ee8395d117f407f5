// What the process launcher needs of the platform: one start of a file, and one of the command interpreter.
// The launcher decides which attempts are made and in what order; the platform only starts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zok::platform {

enum class StartMode {
  kWait,    // waits until the started process has ended; at once when the platform names no process
  kDetach,  // returns as soon as the platform has accepted the start
};

struct Started {
  bool started = false;
  // The file exists but must never be opened (a FIFO, say): no later attempt may try it either.
  bool refused = false;
};

// The starts of one launch, all in the same mode. One launch's attempts share it, so that what an earlier
// attempt learned (why a program could not start) can be shown by the last.
class Starter {
 public:
  virtual ~Starter() = default;
  // The file, opened or run; `parameters` empty for none.
  virtual Started start_file(const std::string& file, const std::string& parameters) = 0;
  // The file and its parameters handed to the command interpreter, shown to the user.
  virtual void start_in_interpreter(const std::string& file, const std::string& parameters) = 0;
};

// Children get exactly `environment` ("NAME=value" entries) where the platform hands one on (Linux), and
// the process's environment at the moment of each start without one. The Windows shell starts every child
// with the process's own environment, so it takes none.
std::unique_ptr<Starter> new_starter(StartMode mode,
                                     const std::optional<std::vector<std::string>>& environment);
// The process's environment now.
std::vector<std::string> current_environment();

}  // namespace zok::platform
