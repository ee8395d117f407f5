// The recovery script: the top level and its routines, one numbered step a line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/console/console_window.h"
#include "host/launcher/process_launcher.h"
#include "host/platform/clock.h"
#include "reporter/crash_log.h"
#include "reporter/script_values.h"
#include "reporter/step_runner.h"

namespace zok {

// The one-line credit under the title, fixed at build time: 49 characters that begin with a space.
#ifdef ZOK_CREDIT_TEXT
inline constexpr const char kCreditText[] = ZOK_CREDIT_TEXT;
#else
inline constexpr const char kCreditText[] = " Written by the Z.O.K team for the Z.O.K desktop.";
#endif

// The environment, behind a seam for tests.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

struct ScriptServices {
  StepRunner& runner;
  ConsoleWindow& console;
  CrashLog& log;
  ProcessLauncher& launcher;
  platform::Clock& clock;
  Environment environment;
  // Around the wait for the viewer, in which the window is neither redrawn nor read.
  std::function<void(bool)> freeze_window = [](bool) {};
};

class RecoveryScript {
 public:
  explicit RecoveryScript(ScriptServices services);

  // Steps 2 to 25. Ends by RunEnded (step 25 or any other end).
  void run();

  ScriptValues& values() { return v_; }
  HandlerValues& handler_values() { return h_; }

  // The routines, public so that tests can run one on its own.
  void setup_font();
  void log_boot();
  void draw_logo();
  void show_notice();
  void show_status();
  void log_debug();
  void draw_header();
  void handle_error();

 private:
  bool ok(ErrorCode c) { return r_.ok(c); }
  template <class T>
  T value(Result<T> x) {
    return r_.value(std::move(x));
  }

  StepRunner& r_;
  ConsoleWindow& con_;
  CrashLog& log_;
  ProcessLauncher& launcher_;
  platform::Clock& clock_;
  Environment env_;
  std::function<void(bool)> freeze_window_;
  ScriptValues v_;
  HandlerValues h_;
};

// The column of a centered text of n characters: 40 - n / 2, an exact half to the even neighbour.
Result<std::int16_t> centering_column(std::size_t n);

}  // namespace zok
