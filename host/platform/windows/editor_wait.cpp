#include "host/platform/windows/editor_wait.h"

#include <windows.h>
// The shell's declarations only: its libraries are loaded when first called (system_library.h).
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <set>
#include <vector>

#include "host/platform/windows/system_library.h"

namespace zok::platform {

namespace {

// How often the windows are looked at while a program runs.
constexpr DWORD kPollMs = 100;

std::optional<std::wstring> query(decltype(&AssocQueryStringW) assoc_query, ASSOCSTR what,
                                  const std::wstring& extension) {
  // IGNOREUNKNOWN: a type without an association of its own does not fall back to the one of all files.
  const ASSOCF flags = ASSOCF_INIT_IGNOREUNKNOWN | ASSOCF_NOTRUNCATE;
  std::wstring out(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    DWORD size = static_cast<DWORD>(out.size());
    const HRESULT hr = assoc_query(flags, what, extension.c_str(), nullptr, out.data(), &size);
    if (hr == S_OK) {
      out.resize(wcsnlen(out.c_str(), out.size()));
      if (out.empty()) return std::nullopt;
      return out;
    }
    // E_POINTER: too small, and `size` says what is needed.
    if (hr != E_POINTER || size <= out.size()) return std::nullopt;
    out.assign(size, L'\0');
  }
  return std::nullopt;
}

std::wstring lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

struct WindowSearch {
  std::wstring name;  // lower case
  std::vector<HWND> found;
};

BOOL CALLBACK collect_named(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  // The title as the system keeps it: GetWindowText would ask the window's thread, and the reporter's own,
  // frozen while the log is open, answers only when it next looks at its queue.
  wchar_t title[1024];
  const int n = InternalGetWindowText(window, title, static_cast<int>(std::size(title)));
  if (n > 0 &&
      lower(std::wstring(title, static_cast<std::size_t>(n))).find(search->name) != std::wstring::npos)
    search->found.push_back(window);
  return TRUE;
}

// The visible top-level windows whose title names the document.
std::vector<HWND> named_windows(const std::wstring& lower_name) {
  WindowSearch search{lower_name, {}};
  EnumWindows(collect_named, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

DWORD owner_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

std::wstring file_name_of(const std::wstring& path) {
  return base_name(path);
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  void reset(HANDLE h) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// The environment block of this process with `extra` ("NAME=value") set on top.
std::vector<wchar_t> environment_with(const std::vector<std::wstring>& extra) {
  std::vector<wchar_t> block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring item(entry);
    bool replaced = false;
    for (const std::wstring& e : extra) {
      const std::size_t eq = e.find(L'=');
      if (item.size() > eq && item[eq] == L'=' && lower(item.substr(0, eq)) == lower(e.substr(0, eq)))
        replaced = true;
    }
    if (!replaced) block.insert(block.end(), item.c_str(), item.c_str() + item.size() + 1);
  }
  if (own) FreeEnvironmentStringsW(own);
  for (const std::wstring& e : extra) block.insert(block.end(), e.c_str(), e.c_str() + e.size() + 1);
  block.push_back(L'\0');
  return block;
}

// What was seen of the document's windows during a wait.
struct Seen {
  bool any = false;  // a window named the document at some point, whoever's it was
};

// Waits for the started program. A program of the table is waited for until its own process ends (its
// waiting form ends with the document, whatever the rest of its job does). Any other is waited for until
// its job is empty, or until a window naming the document that one of the job's processes showed is gone:
// a single-instance editor that became the instance lives on after the document is closed.
void wait_for_program(HANDLE process, HANDLE job, HANDLE port, bool waiting_form, const std::wstring& name,
                      Seen& seen) {
  std::set<DWORD> pids{GetProcessId(process)};
  bool job_window_seen = false;
  for (;;) {
    bool empty = false;
    if (port) {
      DWORD code = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED detail = nullptr;
      while (GetQueuedCompletionStatus(port, &code, &key, &detail, kPollMs)) {
        if (code == JOB_OBJECT_MSG_NEW_PROCESS)
          pids.insert(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail)));
        if (code == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) empty = true;
        if (empty) break;
      }
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!empty && QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                              sizeof accounting, nullptr))
        empty = accounting.ActiveProcesses == 0;
    } else {
      empty = WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0;
    }
    const bool process_ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    bool job_window_now = false;
    for (HWND w : named_windows(name)) {
      seen.any = true;
      if (pids.contains(owner_of(w))) job_window_now = true;
    }
    job_window_seen = job_window_seen || job_window_now;
    if (empty || (waiting_form && process_ended)) return;
    if (!waiting_form && job_window_seen && !job_window_now) return;
  }
}

// After the program: when no window naming the document is left of one seen during the wait, the
// document was closed; otherwise it went elsewhere (a running copy, a packaged app) and its window is
// looked for.
void wait_for_document_window(const std::wstring& name, const Seen& seen, unsigned look_ms) {
  if (seen.any && named_windows(name).empty()) return;
  wait_for_named_window(name, look_ms);
}

bool activate_and_wait(const std::wstring& document, const std::wstring& name, unsigned look_ms) {
  auto execute = system_function<decltype(ShellExecuteExW)>(L"shell32.dll", "ShellExecuteExW");
  if (!execute) return false;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = document.c_str();
  info.nShow = SW_SHOW;
  auto co_initialize = system_function<decltype(CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  auto co_uninitialize = system_function<decltype(CoUninitialize)>(L"ole32.dll", "CoUninitialize");
  const HRESULT com =
      co_initialize ? co_initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
  const bool accepted = execute(&info) != 0;
  if (SUCCEEDED(com) && co_uninitialize) co_uninitialize();
  if (!accepted) return false;
  Seen seen;
  if (info.hProcess) {
    Handle process(info.hProcess);
    wait_for_program(process.get(), nullptr, nullptr, false, name, seen);
  }
  wait_for_document_window(name, seen, look_ms);
  return true;
}

}  // namespace

std::optional<Association> read_association(const std::wstring& extension) {
  auto assoc_query = system_function<decltype(AssocQueryStringW)>(L"shlwapi.dll", "AssocQueryStringW");
  if (!assoc_query) return std::nullopt;
  Association a;
  a.command = query(assoc_query, ASSOCSTR_COMMAND, extension).value_or(L"");
  a.executable = query(assoc_query, ASSOCSTR_EXECUTABLE, extension).value_or(L"");
  // Wine answers neither of these (E_NOTIMPL): its handlers are all programs.
  a.prog_id = query(assoc_query, ASSOCSTR_PROGID, extension).value_or(L"");
  a.delegate_execute = query(assoc_query, ASSOCSTR_DELEGATEEXECUTE, extension).value_or(L"");
  if (a.command.empty() && a.prog_id.empty() && a.delegate_execute.empty()) return std::nullopt;
  return a;
}

void wait_for_named_window(const std::wstring& name, unsigned look_ms) {
  const std::wstring wanted = lower(name);
  const ULONGLONG until = GetTickCount64() + look_ms;
  HWND window = nullptr;
  for (;;) {
    const std::vector<HWND> found = named_windows(wanted);
    if (!found.empty()) {
      window = found.front();
      break;
    }
    if (GetTickCount64() >= until) return;
    Sleep(kPollMs / 2);
  }
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, owner_of(window)));
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (process.get()) {
      if (WaitForSingleObject(process.get(), kPollMs) == WAIT_OBJECT_0) return;
    } else {
      Sleep(kPollMs);
    }
  }
}

std::optional<bool> open_document_and_wait(const std::wstring& document, const AssociationReader& read,
                                           unsigned look_ms) {
  const std::wstring name = file_name_of(document);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return std::nullopt;
  const std::optional<Association> association = read(name.substr(dot));
  if (!association) return std::nullopt;
  const EditorCommand command = editor_command(*association, document, [](const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  });
  const std::wstring lower_name = lower(name);
  if (command.activation_only) return activate_and_wait(document, lower_name, look_ms);

  // No kill-on-close: the user's editor outlives a reporter that is stopped.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  Handle port(job.get() ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1) : nullptr);
  if (port.get()) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{job.get(), port.get()};
    if (!SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &link, sizeof link))
      port.reset(nullptr);
  }
  std::vector<wchar_t> environment;
  if (!command.environment.empty()) environment = environment_with(command.environment);
  std::wstring line = command.command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts can escape it.
  const DWORD flags =
      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (command.no_window ? CREATE_NO_WINDOW : 0);
  if (!CreateProcessW(command.application.empty() ? nullptr : command.application.c_str(), line.data(),
                      nullptr, nullptr, FALSE, flags, environment.empty() ? nullptr : environment.data(),
                      nullptr, &startup, &started))
    return std::nullopt;
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  const bool in_job = port.get() && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  Seen seen;
  wait_for_program(process.get(), in_job ? job.get() : nullptr, in_job ? port.get() : nullptr,
                   command.waiting_form, lower_name, seen);
  wait_for_document_window(lower_name, seen, look_ms);
  return true;
}

}  // namespace zok::platform
