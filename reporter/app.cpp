#include "reporter/app.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/window_thread.h"
#include "reporter/recovery_script.h"

#ifdef _WIN32
#include <windows.h>

#include "host/platform/windows/arithmetic_fault.h"
#include "host/platform/windows/files.h"
#include "host/platform/windows/message_boxes.h"
#else
#include <X11/Xlib.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/platform/linux/files.h"
#include "host/platform/linux/x11_dialogs.h"
#endif

namespace zok {

namespace {

// What differs between the platforms at start-up, each behind the same few members: the process's own
// settings and folder, the message boxes and who owns them, the crash log's files and the launcher.
#ifdef _WIN32

std::atomic<bool> g_arithmetic_fault{false};

struct PlatformStartup {
  explicit PlatformStartup(const std::atomic<bool>* stop) : dialogs(stop) {
    // The folder of the reporter's executable is its working directory.
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return;
    std::string folder(buf, n);
    if (const auto slash = folder.find_last_of("\\/"); slash != std::string::npos) {
      folder.resize(slash + 1);
      SetCurrentDirectoryA(folder.c_str());
    }
  }
  // The boxes are system-modal and have no owner window.
  void set_dialog_owner(std::uintptr_t) {}

  platform::WindowsMessageBoxes dialogs;
  platform::WindowsFileSystem files;
  SystemProcessLauncher launcher;
};

#else

std::atomic<pid_t> g_script_thread{0};
std::atomic<bool> g_arithmetic_fault{false};
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void on_arithmetic_fault(int, siginfo_t*, void*) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == g_script_thread.load()) {
    g_arithmetic_fault.store(true);
    const std::uint64_t one = 1;
    if (const int fd = g_wake_fd.load(); fd >= 0 && write(fd, &one, sizeof one) < 0) {
    }
    for (;;) pause();  // the window thread shows the box and ends the process
  }
  // Anywhere else it is a fault of the reporter's own: let it take its default course.
  signal(SIGFPE, SIG_DFL);
}

void enter_own_folder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = 0;
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::path(buf).parent_path(), ec);
}

// What the reporter sets for its own libraries (SDL's video driver) is not its children's business: they
// get the environment it was started with.
std::vector<std::string> prepare_process() {
  // A write past the file-size limit then fails with EFBIG, handled as any failed write, instead of killing
  // the reporter; the launcher gives its children the default back.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> environment = LinuxProcessLauncher::current_environment();
  enter_own_folder();
  XInitThreads();  // the dialogs talk to the X server from the script thread, SDL from this one
  return environment;
}

struct PlatformStartup {
  explicit PlatformStartup(const std::atomic<bool>* stop) : dialogs(0, stop) {}
  void set_dialog_owner(std::uintptr_t window) { dialogs.set_owner(static_cast<unsigned long>(window)); }

  std::vector<std::string> startup_environment = prepare_process();
  platform::X11Dialogs dialogs;
  platform::LinuxFileSystem files;
  LinuxProcessLauncher launcher{startup_environment};
};

#endif

// Dialogs of the reporter's window: its own window takes no typing while one is up.
class ModalDialogs : public platform::Dialogs {
 public:
  ModalDialogs(PlatformStartup& platform, SdlWindow& window) : platform_(platform), window_(window) {}
  bool ask_yes_no(const std::string& caption, const std::string& text) override {
    platform_.set_dialog_owner(window_.native_window());
    window_.set_modal(true);
    const bool yes = platform_.dialogs.ask_yes_no(caption, text);
    window_.set_modal(false);
    return yes;
  }
  void tell(const std::string& caption, const std::string& text) override {
    platform_.set_dialog_owner(window_.native_window());
    window_.set_modal(true);
    platform_.dialogs.tell(caption, text);
  }

 private:
  PlatformStartup& platform_;
  SdlWindow& window_;
};

[[noreturn]] void exit_now() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

#ifdef _WIN32
void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake) {
  platform::watch_division_by_zero(GetCurrentThreadId(), wake ? reinterpret_cast<HANDLE>(*wake) : nullptr);
}

bool arithmetic_fault() {
  return platform::division_by_zero_seen();
}
#else
void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake) {
  g_wake_fd.store(wake ? static_cast<int>(*wake) : -1);
  g_script_thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
  struct sigaction sa {};
  sa.sa_sigaction = on_arithmetic_fault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

bool arithmetic_fault() {
  return g_arithmetic_fault.load();
}
#endif

void show_fatal_and_exit(platform::Dialogs& dialogs, const std::string& caption, const std::string& text) {
  dialogs.tell(caption, text);
  exit_now();
}

int run_app() {
  KeyQueue keys;
  RequestFlags flags;
  PlatformStartup platform(&flags.stop_requested);

  SharedScreen shared;
  SdlWindow window(shared, keys, flags);
  if (const std::string why = window.open(); !why.empty()) {
    std::fprintf(stderr, "zokcrash: %s\n", why.c_str());
    return 1;
  }
  ModalDialogs dialogs(platform, window);

  platform::SystemClock clock;
  CrashLog log(platform.files, clock);
  ProcessLauncher& launcher = platform.launcher;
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
  script_thread = std::thread([&] {
    install_arithmetic_fault_handler(window.wake_object());
    try {
      script.run();
    } catch (const RunEnded&) {
    } catch (...) {
      // Whatever else escapes a step still ends the run the ordinary way.
    }
    script_ended.store(true);
    window.wake();
  });

  window.run([&] { return script_ended.load() || arithmetic_fault(); });
  if (arithmetic_fault()) {
    platform.set_dialog_owner(window.native_window());
    show_fatal_and_exit(platform.dialogs, "Critical Error", "Division by zero");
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
