#include "host/platform/windows/shell_execute.h"

#include <windows.h>
// ShellExecuteExA lives in shellapi.h and CoInitializeEx in objbase.h, which the lean windows.h leaves out.
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace zok::platform {

bool shell_execute(const std::string& file, const std::string& parameters, StartMode mode) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  // A detached start is followed at once by the reporter's exit: SEE_MASK_NOASYNC has the shell finish the
  // start before returning, so that it is not lost with the process.
  info.fMask = SEE_MASK_FLAG_NO_UI | (mode == StartMode::kWait ? SEE_MASK_NOCLOSEPROCESS : SEE_MASK_NOASYNC);
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOW;
  // The shell may hand the start to extensions that need COM on the calling thread. A thread that has COM
  // in another mode already keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const bool accepted = ShellExecuteExA(&info) != 0;
  if (SUCCEEDED(com)) CoUninitialize();
  if (!accepted) return false;
  // A document handed to a program that was already running gives no process: nothing to wait for.
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

namespace {

// Windows refuses nothing outright: a start it does not accept leaves the next attempt to try.
class ShellStarter : public Starter {
 public:
  explicit ShellStarter(StartMode mode) : mode_(mode) {}

  Started start_file(const std::string& file, const std::string& parameters) override {
    return {.started = shell_execute(file, parameters, mode_)};
  }
  void start_in_interpreter(const std::string& file, const std::string& parameters) override {
    shell_execute(kInterpreter, interpreter_parameters(file, parameters), mode_);
  }

 private:
  const StartMode mode_;
};

}  // namespace

std::unique_ptr<Starter> new_starter(StartMode mode, const std::optional<std::vector<std::string>>&) {
  return std::make_unique<ShellStarter>(mode);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string interpreter_parameters(const std::string& file, const std::string& parameters) {
  std::string line = " /c " + file;
  if (!parameters.empty()) line += " " + parameters;
  return line;
}

}  // namespace zok::platform
