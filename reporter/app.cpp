#include "reporter/app.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "host/console/window_thread.h"
#include "host/platform/phase_marks.h"
#include "host/platform/startup.h"
#include "reporter/recovery_script.h"

namespace zok {

namespace {

// Dialogs of the reporter's window: its own window takes no typing while one is up.
class ModalDialogs : public platform::Dialogs {
 public:
  ModalDialogs(platform::Startup& platform, SdlWindow& window) : platform_(platform), window_(window) {}
  bool ask_yes_no(const std::string& caption, const std::string& text) override {
    platform_.set_dialog_owner(window_.native_window());
    window_.set_modal(true);
    const bool yes = platform_.dialogs().ask_yes_no(caption, text);
    window_.set_modal(false);
    return yes;
  }
  void tell(const std::string& caption, const std::string& text) override {
    platform_.set_dialog_owner(window_.native_window());
    window_.set_modal(true);
    platform_.dialogs().tell(caption, text);
  }

 private:
  platform::Startup& platform_;
  SdlWindow& window_;
};

[[noreturn]] void exit_now() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void show_fatal_and_exit(platform::Dialogs& dialogs, const std::string& caption, const std::string& text) {
  dialogs.tell(caption, text);
  exit_now();
}

int run_app() {
  platform::mark_phase("main");
  KeyQueue keys;
  RequestFlags flags;
  const std::unique_ptr<platform::Startup> started = platform::start_up(&flags.stop_requested);
  platform::Startup& platform = *started;

  SharedScreen shared;
  SdlWindow window(shared, keys, flags);
  if (const std::string why = window.open(); !why.empty()) {
    std::fprintf(stderr, "zokcrash: %s\n", why.c_str());
    return 1;
  }
  platform::mark_phase("sdl_init");
  ModalDialogs dialogs(platform, window);

  platform::SystemClock clock;
  CrashLog log(platform.files(), clock);
  ProcessLauncher& launcher = platform.launcher();
  ConsoleWindow console(shared, window, keys, flags);
  StepRunner runner(flags, dialogs, [&](const std::string& caption, const std::string& text) {
    show_fatal_and_exit(dialogs, caption, text);
  });
  RecoveryScript script({runner, console, log, launcher, clock, process_environment(),
                         [&](bool on) { window.set_frozen(on); }});

  std::atomic<bool> script_ended{false};
  std::thread script_thread;
  // The X server is gone: the stop request is set, so the script thread ends at its next check point and
  // starts nothing more. What it left open is closed once it has, or after a while if it never gets there.
  window.set_on_lost([&] {
    for (int i = 0; i < 300 && !script_ended.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (script_ended.load()) {
      if (script_thread.joinable()) script_thread.join();
      log.close_slot();
    }
    exit_now();
  });
  try {
    script_thread = std::thread([&] {
      platform::mark_phase("script");
      platform::install_arithmetic_fault_handler(window.wake_object());
      try {
        script.run();
      } catch (const RunEnded&) {
      } catch (...) {
        // Whatever else escapes a step still ends the run the ordinary way.
      }
      script_ended.store(true);
      window.wake();
    });
  } catch (const std::system_error&) {
    // No thread for the script (its stack is memory too): the runner's own state cannot be had.
    platform.set_dialog_owner(window.native_window());
    show_fatal_and_exit(platform.dialogs(), "Critical Error #" + std::to_string(oom::kText), "Out of memory");
  }

  window.run([&] { return script_ended.load() || platform::arithmetic_fault(); });
  if (platform::arithmetic_fault()) {
    platform.set_dialog_owner(window.native_window());
    show_fatal_and_exit(platform.dialogs(), "Critical Error", "Division by zero");
  }
  // end_run: the script thread has stopped; close what it left open, then the window, then the process.
  flags.stop_requested.store(true);
  keys.wake();
  script_thread.join();
  log.close_slot();
  window.close();
  exit_now();
}

}  // namespace zok
