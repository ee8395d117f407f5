#include "host/platform/windows/shell_execute.h"

#include <windows.h>
// ShellExecuteExA lives in shellapi.h and CoInitializeEx in objbase.h, which the lean windows.h leaves out.
// Their libraries are loaded on first use (system_library.h).
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "host/platform/windows/editor_wait.h"
#include "host/platform/windows/system_library.h"

namespace zok::platform {

bool shell_execute(const std::string& file, const std::string& parameters, StartMode mode) {
  auto execute = system_function<decltype(ShellExecuteExA)>(L"shell32.dll", "ShellExecuteExA");
  auto co_initialize = system_function<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  auto co_uninitialize = system_function<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  if (!execute) return false;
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
  const HRESULT com =
      co_initialize ? co_initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
  const bool accepted = execute(&info) != 0;
  if (SUCCEEDED(com) && co_uninitialize) co_uninitialize();
  if (!accepted) return false;
  // A document handed to a program that was already running gives no process: nothing to wait for.
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

namespace {

std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// A file that is opened rather than run: it exists, and its type is none the system runs itself.
std::optional<std::wstring> document_path(const std::string& file) {
  const std::wstring name = widen(file);
  if (name.empty()) return std::nullopt;
  // The full path as the shell would resolve it, in the current folder's own spelling.
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return std::nullopt;
  full.resize(got);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  const std::size_t dot = full.find_last_of(L'.');
  if (dot == std::wstring::npos || full.find(L'\\', dot) != std::wstring::npos) return std::nullopt;
  std::wstring extension = full.substr(dot);
  CharUpperBuffW(extension.data(), static_cast<DWORD>(extension.size()));
  wchar_t listed[1024];
  const DWORD len = GetEnvironmentVariableW(L"PATHEXT", listed, static_cast<DWORD>(std::size(listed)));
  std::wstring run = len > 0 && len < std::size(listed) ? std::wstring(listed, len) : L".COM;.EXE;.BAT;.CMD";
  run += L";.LNK;.URL;.PIF;.SCR;";
  CharUpperBuffW(run.data(), static_cast<DWORD>(run.size()));
  if ((L";" + run).find(L";" + extension + L";") != std::wstring::npos) return std::nullopt;
  return full;
}

// Windows refuses nothing outright: a start it does not accept leaves the next attempt to try.
class ShellStarter : public Starter {
 public:
  explicit ShellStarter(StartMode mode) : mode_(mode) {}

  Started start_file(const std::string& file, const std::string& parameters) override {
    // A document to wait for goes to the program of its type, started by us and waited on until the
    // document is closed; the shell's own start stays the way where its association cannot be read.
    if (mode_ == StartMode::kWait && parameters.empty()) {
      if (const std::optional<std::wstring> document = document_path(file)) {
        if (const std::optional<bool> opened = open_document_and_wait(*document, read_association))
          return {.started = *opened};
      }
    }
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
