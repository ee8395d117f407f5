// The crash hook on Windows: an unhandled-exception filter that starts the reporter and then lets the
// exception go on to the system, so that the process still ends with its exception code and whatever the
// system does with crashes (a debugger, error reporting) still sees it. The reporter's path, folder, command
// line and environment are made at install time; the filter itself only calls the system.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <atomic>

#include "zokcrash_hook.h"

namespace {

constexpr DWORD kPathMax = 4096;
// What a stack overflow leaves the filter to start the reporter on: the counterpart of the alternate signal
// stack on Linux, per thread as well.
constexpr ULONG kStackGuarantee = 64 * 1024;

// Idle until the first fault, then the thread that wins the exchange owns the reporter's start.
enum CrashState : long { kIdle = 0, kStarting = 1, kStarted = 2 };
std::atomic<long> g_state{kIdle};
std::atomic<DWORD> g_starter{0};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<DWORD>::is_always_lock_free,
              "the filter needs lock-free flags");

bool g_installed = false;
wchar_t g_path[kPathMax];
wchar_t g_folder[kPathMax];
// CreateProcessW may write into the command line it is given, so it is a buffer of its own.
wchar_t g_command_line[kPathMax + 2];
wchar_t* g_environment = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

// The reporter gets no console of the application's (DETACHED_PROCESS), leaves its Ctrl+C group
// (CREATE_NEW_PROCESS_GROUP), inherits none of its handles, and starts with the system's error mode rather
// than the crashed application's.
void start_reporter() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const DWORD flags =
      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;
  if (::CreateProcessW(g_path, g_command_line, nullptr, nullptr, FALSE, flags, g_environment, g_folder,
                       &startup, &process)) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD self = ::GetCurrentThreadId();
  long expected = kIdle;
  if (g_state.compare_exchange_strong(expected, kStarting)) {
    g_starter.store(self);
    start_reporter();
    g_state.store(kStarted);
  } else if (g_starter.load() == self) {
    // A fault in the start or in a filter chained to below: no second reporter, no second round.
    return EXCEPTION_CONTINUE_SEARCH;
  } else {
    // Another thread faulted first and is starting the reporter; its exception ends the whole process.
    // Should that thread be stuck, this one goes on after a while, without a reporter of its own.
    for (int i = 0; i < 500 && g_state.load() != kStarted; ++i) ::Sleep(10);
    for (int i = 0; i < 100; ++i) ::Sleep(10);
  }
  // A filter installed before ours (the C runtime's, which calls signal handlers, or the application's)
  // runs next. It may end the process quietly; resuming the faulting code is not left to it, since the
  // reporter runs already and the fault would only come again.
  if (g_previous != nullptr && g_previous(info) == EXCEPTION_EXECUTE_HANDLER)
    return EXCEPTION_EXECUTE_HANDLER;
  return EXCEPTION_CONTINUE_SEARCH;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INSUFFICIENT_BUFFER:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

// The reporter named by the caller (in the ANSI code page, as the system's own narrow functions take it),
// or zokcrash.exe beside the running executable; made absolute against the current folder of now, since the
// application may change it before it crashes.
int resolve_reporter(const char* reporter_path) {
  wchar_t path[kPathMax];
  if (reporter_path == nullptr) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path, kPathMax);
    if (n == 0) return errno_of(::GetLastError());
    if (n >= kPathMax) return ENAMETOOLONG;
    wchar_t* slash = ::wcsrchr(path, L'\\');
    if (slash == nullptr) return ENOENT;
    const wchar_t name[] = L"\\zokcrash.exe";
    if (static_cast<size_t>(slash - path) + sizeof name / sizeof name[0] > kPathMax) return ENAMETOOLONG;
    ::wcscpy(slash, name);
  } else {
    if (reporter_path[0] == '\0') return ENOENT;
    wchar_t given[kPathMax];
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, reporter_path, -1, given, kPathMax) == 0) {
      return errno_of(::GetLastError());
    }
    const DWORD n = ::GetFullPathNameW(given, kPathMax, path, nullptr);
    if (n == 0) return errno_of(::GetLastError());
    if (n >= kPathMax) return ENAMETOOLONG;
  }
  // No file name holds a double quote, and one would end the quoted name on the command line.
  if (::wcschr(path, L'"') != nullptr) return ENOENT;
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return errno_of(::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EACCES;
  ::wcscpy(g_path, path);
  ::wcscpy(g_folder, path);
  wchar_t* slash = ::wcsrchr(g_folder, L'\\');
  if (slash == nullptr) return ENOENT;
  // "C:" alone would be the drive's current folder, not its root.
  slash[slash > g_folder && slash[-1] == L':' ? 1 : 0] = L'\0';
  // The reporter reads no arguments: its quoted path alone, as the program's own name.
  g_command_line[0] = L'"';
  ::wcscpy(g_command_line + 1, path);
  ::wcscat(g_command_line, L"\"");
  return 0;
}

// The environment as it is now, in one block that nothing frees: a later change does not reach the reporter.
int snapshot_environment() {
  wchar_t* current = ::GetEnvironmentStringsW();
  if (current == nullptr) return ENOMEM;
  const wchar_t* end = current;
  while (*end != L'\0') end += ::wcslen(end) + 1;
  const size_t chars = static_cast<size_t>(end - current) + 1;
  wchar_t* block = static_cast<wchar_t*>(::malloc(chars * sizeof(wchar_t)));
  if (block != nullptr) ::wmemcpy(block, current, chars);
  ::FreeEnvironmentStringsW(current);
  if (block == nullptr) return ENOMEM;
  g_environment = block;
  return 0;
}

int guarantee_stack() {
  ULONG size = kStackGuarantee;
  return ::SetThreadStackGuarantee(&size) ? 0 : errno_of(::GetLastError());
}

}  // namespace

extern "C" int zok_crash_hook_install(const char* reporter_path) {
  char switch_[8];
  const DWORD n = ::GetEnvironmentVariableA("ZOKCRASH_HOOK", switch_, sizeof switch_);
  if (n > 0 && n < sizeof switch_ && ::strcmp(switch_, "off") == 0) return 0;
  if (g_installed) return EALREADY;
  if (const int error = resolve_reporter(reporter_path)) return error;
  if (const int error = guarantee_stack()) return error;
  if (const int error = snapshot_environment()) return error;
  g_previous = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  g_installed = true;
  return 0;
}

extern "C" int zok_crash_hook_thread_init(void) {
  if (!g_installed) return 0;
  return guarantee_stack();
}

// The guarantee ends with its thread: nothing to give back.
extern "C" void zok_crash_hook_thread_exit(void) {}
