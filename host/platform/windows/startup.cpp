// The start-up on Windows: the process's own folder, system-modal message boxes without an owner, Win32
// files and the shell's launcher.
#include "host/platform/startup.h"

#include <windows.h>

#include "host/platform/windows/arithmetic_fault.h"
#include "host/platform/windows/files.h"
#include "host/platform/windows/message_boxes.h"
#include "host/platform/windows/own_folder.h"

namespace zok::platform {
namespace {

class WindowsStartup : public Startup {
 public:
  // The folder of the reporter's executable is its working directory.
  explicit WindowsStartup(const std::atomic<bool>* stop) : dialogs_(stop) { enter_own_folder(); }

  Dialogs& dialogs() override { return dialogs_; }
  // The boxes are system-modal and have no owner window.
  void set_dialog_owner(std::uintptr_t) override {}
  FileSystem& files() override { return files_; }
  ProcessLauncher& launcher() override { return launcher_; }

 private:
  WindowsMessageBoxes dialogs_;
  WindowsFileSystem files_;
  SystemProcessLauncher launcher_;
};

}  // namespace

std::unique_ptr<Startup> start_up(const std::atomic<bool>* stop) {
  return std::make_unique<WindowsStartup>(stop);
}

void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake) {
  watch_arithmetic_faults(GetCurrentThreadId(), wake ? reinterpret_cast<HANDLE>(*wake) : nullptr);
}

bool arithmetic_fault() {
  return arithmetic_fault_seen();
}

}  // namespace zok::platform
