// The start-up on Linux: Xlib made thread-safe, the process's own folder, the environment its children get,
// X11 boxes owned by the reporter's window, POSIX files and the posix_spawn launcher.
#include "host/platform/startup.h"

#include <X11/Xlib.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/platform/linux/default_application.h"
#include "host/platform/linux/files.h"
#include "host/platform/linux/x11_dialogs.h"

namespace zok::platform {
namespace {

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
  // A standard error or X connection that nobody reads any more gives EPIPE, not the end of the reporter: it
  // still ends the documented way. Its children get the default back as well.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> environment = SystemProcessLauncher::current_environment();
  shell::prepare_process_for_lookups();
  enter_own_folder();
  XInitThreads();  // the dialogs talk to the X server from the script thread, SDL from this one
  return environment;
}

class LinuxStartup : public Startup {
 public:
  explicit LinuxStartup(const std::atomic<bool>* stop) : dialogs_(0, stop) {}

  Dialogs& dialogs() override { return dialogs_; }
  void set_dialog_owner(std::uintptr_t window) override {
    dialogs_.set_owner(static_cast<unsigned long>(window));
  }
  FileSystem& files() override { return files_; }
  ProcessLauncher& launcher() override { return launcher_; }

 private:
  // First of the members: the process is settled before anything else is made.
  std::vector<std::string> startup_environment_ = prepare_process();
  X11Dialogs dialogs_;
  LinuxFileSystem files_;
  SystemProcessLauncher launcher_{startup_environment_};
};

}  // namespace

std::unique_ptr<Startup> start_up(const std::atomic<bool>* stop) {
  return std::make_unique<LinuxStartup>(stop);
}

}  // namespace zok::platform
