// The Linux stand-in for the Windows shell's starts: a program runs, a document opens in its default
// application, and the interpreter's attempt runs sh in a visible terminal. Each start tries one of these.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/launch.h"
#include "host/platform/linux/default_application.h"
#include "host/platform/linux/editor_modes.h"
#include "host/platform/linux/file_kind.h"
#include "host/platform/linux/spawn.h"
#include "host/platform/linux/terminal_fallback.h"
#include "host/platform/linux/window_look.h"
#include "host/platform/paths.h"

namespace zok::platform {
namespace {

using namespace shell;

// 1. The whole text as one file: a program runs, a document opens in its viewer.
Launch run_as_file(const std::string& text, const Start& start) {
  std::string path = platform::native_path(text);
  if (path.empty()) return failed();
  path = without_missing_exe(std::move(path));
  switch (launcher::examine(path)) {
    case launcher::FileKind::kMissing:
      return failed();
    case launcher::FileKind::kSpecial:
      return refused();
    case launcher::FileKind::kProgram:
      return spawn({path}, start);
    case launcher::FileKind::kFolder:
      return open_document(path, true, start);
    case launcher::FileKind::kDocument:
      break;
  }
  return open_document(path, false, start);
}

// 2. A program with parameters.
Launch run_with_parameters(const launcher::CommandLine& line, const Start& start) {
  std::optional<std::string> program = find_program(line.file);
  if (!program || launcher::examine(*program) != launcher::FileKind::kProgram) return failed();
  std::vector<std::string> argv{*program};
  for (std::string& arg : launcher::split_parameters(line.parameters)) argv.push_back(std::move(arg));
  return spawn(argv, start);
}

// One launch's starts. A start with parameters only ever runs a program: a document takes none.
class LinuxStarter : public platform::Starter {
 public:
  LinuxStarter(Mode mode, std::vector<std::string> environment)
      : environment_(std::move(environment)), start_(mode, environment_) {}

  platform::Started start_file(const std::string& file, const std::string& parameters) override {
    Launch result =
        parameters.empty() ? run_as_file(file, start_) : run_with_parameters({file, parameters}, start_);
    // The last program that exists but could not start is the one the interpreter's attempt explains.
    if (result.error != 0) earlier_ = result;
    if (result.started) {
      const auto began = std::chrono::steady_clock::now();
      finish(result, start_.mode);
      // A viewer that ended at once most likely handed the log to a copy of itself: its window is waited
      // for, if one shows the log within the look.
      if (start_.mode == Mode::kWait && !result.shown_as.empty() &&
          std::chrono::steady_clock::now() - began < kHandOver)
        await_window_naming(result.shown_as, kWindowLook);
    }
    return {result.started, result.refused};
  }

  void start_in_interpreter(const std::string& file, const std::string& parameters) override {
    const Launch result = run_in_interpreter({file, parameters}, start_, earlier_);
    if (result.started) finish(result, start_.mode);
  }

 private:
  const std::vector<std::string> environment_;
  const Start start_;
  Launch earlier_;
};

}  // namespace

std::unique_ptr<Starter> new_starter(StartMode mode,
                                     const std::optional<std::vector<std::string>>& environment) {
  return std::make_unique<LinuxStarter>(mode, environment ? *environment : current_environment());
}

}  // namespace zok::platform
