// The crash hook on Windows: an unhandled-exception filter that lets the filter installed before it deal with
// the exception first, and when nothing resumes the execution, starts the reporter (with no handles of the
// program's, and not in a crash loop) and then lets the exception go on to the system, so that the process
// still ends with its exception code and whatever the system does with crashes (a debugger, error reporting)
// still sees it. The reporter's path, folder, command line and environment are made at install time; the
// filter itself only calls the system.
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

// The restarted program's crash loop. The hook hands the reporter this variable, which the reporter passes on
// to the program it restarts: how many times in a row the program crashed within a minute of such a restart.
constexpr wchar_t kRestartName[] = L"ZOKCRASH_RESTARTED";
constexpr int kQuickCrashLimit = 2;
constexpr ULONGLONG kQuickCrashMs = 60 * 1000;
bool g_restarted = false;  // this process was started by the reporter
int g_quick_crashes = 0;   // the count it was started with
ULONGLONG g_installed_ms = 0;
wchar_t* g_restart_digit = nullptr;  // the count's digit in the reporter's environment, set at the crash

// A filter before ours that resumes without curing the fault sees the same fault again and again.
constexpr unsigned kEndlessRefaults = 100;

// What a thread's filter knows about its own earlier exceptions: whether it is inside the filter installed
// before ours, and the last exception with the registers it left, to tell a cured fault from one that only
// comes back. A fixed pool, handed out once a thread, so that the filter allocates nothing.
struct ThreadFaults {
  bool in_previous;
  DWORD code;
  void* address;
  unsigned repeats;
  ULONG_PTR registers[20];
};
constexpr long kThreadRecords = 64;
ThreadFaults g_thread_faults[kThreadRecords];
std::atomic<long> g_thread_faults_used{0};
DWORD g_tls = TLS_OUT_OF_INDEXES;

bool g_installed = false;
wchar_t g_path[kPathMax];
wchar_t g_folder[kPathMax];
// CreateProcessW may write into the command line it is given, so it is a buffer of its own.
wchar_t g_command_line[kPathMax + 2];
wchar_t* g_environment = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

// Once the reporter runs, the system's own crash dialog must not stand over its screens and take the user's
// keys, while the system's report and dump, where one is configured, still come. Windows: Windows Error
// Reporting without its UI (SEM_NOGPFAULTERRORBOX would skip the report as well). Wine ignores both, and
// starts its debugger, whose crash dialog is on in a fresh prefix: there the process ends quietly, with its
// exception code, and only when that dialog (or Wine's question whether to debug) would come; a debugger
// configured otherwise, winedbg without its dialog included, still gets the crash.
constexpr DWORD kWerNoUi = 0x20;  // WER_FAULT_REPORTING_NO_UI
using WerSetFlagsFunction = HRESULT(WINAPI*)(DWORD);
using WerGetFlagsFunction = HRESULT(WINAPI*)(HANDLE, PDWORD);
WerSetFlagsFunction g_wer_set_flags = nullptr;
WerGetFlagsFunction g_wer_get_flags = nullptr;
bool g_wine_dialog = false;
std::atomic<bool> g_reporter_started{false};

// The reporter gets no console of the application's (DETACHED_PROCESS), leaves its Ctrl+C group
// (CREATE_NEW_PROCESS_GROUP), inherits none of its handles, and starts with the system's error mode rather
// than the crashed application's.
bool start_reporter() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No standard handles at all: the program's pipes end with the program, whoever reads them.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = nullptr;
  PROCESS_INFORMATION process{};
  const DWORD flags =
      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;
  if (!::CreateProcessW(g_path, g_command_line, nullptr, nullptr, FALSE, flags, g_environment, g_folder,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// The system's crash dialog off, its report kept (see g_wine_dialog).
void keep_dialog_away() {
  if (g_wer_set_flags == nullptr) return;
  DWORD flags = 0;
  if (g_wer_get_flags == nullptr || FAILED(g_wer_get_flags(::GetCurrentProcess(), &flags))) flags = 0;
  g_wer_set_flags(flags | kWerNoUi);
}

// What goes back to the system once the filters have had the exception.
LONG to_the_system(LONG answer) {
  if (answer != EXCEPTION_CONTINUE_SEARCH || !g_reporter_started.load()) return answer;
  return g_wine_dialog ? EXCEPTION_EXECUTE_HANDLER : answer;
}

void say(const char* text) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(err, text, static_cast<DWORD>(::strlen(text)), &written, nullptr);
}

// The reporter is started unless this process is the reporter's restart of the program and crashed within a
// minute of it for the second time in a row: the count goes into the reporter's environment, so that the
// program it restarts knows it too.
bool reporter_wanted() {
  const bool quick = g_restarted && ::GetTickCount64() - g_installed_ms < kQuickCrashMs;
  const int count = quick ? g_quick_crashes + 1 : 0;
  if (count >= kQuickCrashLimit) {
    say("zokcrash hook: the program crashed within a minute of its restart by the crash reporter, twice in a "
        "row; the reporter is not started again\r\n");
    return false;
  }
  if (g_restart_digit != nullptr) *g_restart_digit = static_cast<wchar_t>(L'0' + count);
  return true;
}

ThreadFaults* thread_faults() {
  if (g_tls == TLS_OUT_OF_INDEXES) return nullptr;
  ThreadFaults* mine = static_cast<ThreadFaults*>(::TlsGetValue(g_tls));
  if (mine != nullptr) return mine;
  const long index = g_thread_faults_used.fetch_add(1);
  if (index >= kThreadRecords) return nullptr;
  mine = &g_thread_faults[index];
  ::TlsSetValue(g_tls, mine);
  return mine;
}

// The integer registers, the stack and the instruction pointer: what code that ran between two faults
// changes.
size_t copy_registers(const CONTEXT* context, ULONG_PTR* out) {
  if (context == nullptr) return 0;
#if defined(_WIN64)
  const DWORD64 registers[] = {context->Rax, context->Rbx, context->Rcx,   context->Rdx, context->Rsi,
                               context->Rdi, context->Rbp, context->Rsp,   context->R8,  context->R9,
                               context->R10, context->R11, context->R12,   context->R13, context->R14,
                               context->R15, context->Rip, context->EFlags};
#else
  const DWORD registers[] = {context->Eax, context->Ebx, context->Ecx, context->Edx, context->Esi,
                             context->Edi, context->Ebp, context->Esp, context->Eip, context->EFlags};
#endif
  constexpr size_t n = sizeof registers / sizeof registers[0];
  static_assert(n <= sizeof ThreadFaults::registers / sizeof(ULONG_PTR));
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<ULONG_PTR>(registers[i]);
  return n;
}

// True when this thread has had the very same exception, with the very same registers, so many times in a row
// that the filter before ours plainly does not cure it: nothing ran between one and the next.
bool endless_refault(ThreadFaults* mine, const EXCEPTION_POINTERS* info) {
  if (mine == nullptr || info == nullptr || info->ExceptionRecord == nullptr) return false;
  ULONG_PTR registers[sizeof ThreadFaults::registers / sizeof(ULONG_PTR)];
  const size_t n = copy_registers(info->ContextRecord, registers);
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  void* address = info->ExceptionRecord->ExceptionAddress;
  const bool same = mine->repeats > 0 && mine->code == code && mine->address == address &&
                    ::memcmp(mine->registers, registers, n * sizeof registers[0]) == 0;
  if (same) return ++mine->repeats >= kEndlessRefaults;
  mine->code = code;
  mine->address = address;
  mine->repeats = 1;
  ::memcpy(mine->registers, registers, n * sizeof registers[0]);
  return false;
}

// The thread that wins the exchange starts the reporter; any other waits for the process to end.
void crash(DWORD self) {
  long expected = kIdle;
  if (g_state.compare_exchange_strong(expected, kStarting)) {
    g_starter.store(self);
    if (reporter_wanted() && start_reporter()) {
      keep_dialog_away();
      g_reporter_started.store(true);
    }
    g_state.store(kStarted);
  } else if (g_starter.load() != self) {
    // Another thread faulted first and is starting the reporter; its exception ends the whole process.
    // Should that thread be stuck, this one goes on after a while, without a reporter of its own.
    for (int i = 0; i < 500 && g_state.load() != kStarted; ++i) ::Sleep(10);
    for (int i = 0; i < 100; ++i) ::Sleep(10);
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD self = ::GetCurrentThreadId();
  if (g_state.load() != kIdle && g_starter.load() == self) {
    // A fault in the start or after it: no second reporter, no second round.
    return to_the_system(EXCEPTION_CONTINUE_SEARCH);
  }
  ThreadFaults* mine = thread_faults();
  // The filter installed before ours (the C runtime's, which calls signal handlers, or the application's)
  // gets the exception first. When it resumes the execution it has cured the fault, and nothing crashed; an
  // exception raised inside it comes back here as the crash it is.
  if (g_previous != nullptr && !(mine != nullptr && mine->in_previous) && !endless_refault(mine, info)) {
    if (mine != nullptr) mine->in_previous = true;
    const LONG answer = g_previous(info);
    if (mine != nullptr) mine->in_previous = false;
    if (answer == EXCEPTION_CONTINUE_EXECUTION) return answer;
    // It ends the process quietly (EXCEPTION_EXECUTE_HANDLER) or hands the exception on to the system.
    crash(self);
    return to_the_system(answer == EXCEPTION_EXECUTE_HANDLER ? EXCEPTION_EXECUTE_HANDLER
                                                             : EXCEPTION_CONTINUE_SEARCH);
  }
  crash(self);
  return to_the_system(EXCEPTION_CONTINUE_SEARCH);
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

bool has_name(const wchar_t* entry, const wchar_t* name) {
  const size_t n = ::wcslen(name);
  return ::_wcsnicmp(entry, name, n) == 0 && entry[n] == L'=';
}

// The environment as it is now, in one block that nothing frees: a later change does not reach the reporter.
// The restart count goes in among the others, in the order of names that the system keeps.
int snapshot_environment() {
  wchar_t* current = ::GetEnvironmentStringsW();
  if (current == nullptr) return ENOMEM;
  const wchar_t* end = current;
  while (*end != L'\0') end += ::wcslen(end) + 1;
  constexpr size_t kRestartChars = sizeof kRestartName / sizeof kRestartName[0] + 2;  // NAME=digit
  const size_t chars = static_cast<size_t>(end - current) + kRestartChars + 1;
  wchar_t* block = static_cast<wchar_t*>(::malloc(chars * sizeof(wchar_t)));
  if (block == nullptr) {
    ::FreeEnvironmentStringsW(current);
    return ENOMEM;
  }
  wchar_t* out = block;
  bool placed = false;
  auto place_restart = [&] {
    ::wcscpy(out, kRestartName);
    out += ::wcslen(kRestartName);
    *out++ = L'=';
    g_restart_digit = out;
    *out++ = L'0';
    *out++ = L'\0';
    placed = true;
  };
  for (const wchar_t* e = current; *e != L'\0'; e += ::wcslen(e) + 1) {
    if (has_name(e, kRestartName)) continue;
    // Entries for drives ("=C:=C:\\...") come first and stay there.
    if (!placed && e[0] != L'=' && ::_wcsicmp(e, kRestartName) > 0) place_restart();
    const size_t n = ::wcslen(e) + 1;
    ::wmemcpy(out, e, n);
    out += n;
  }
  if (!placed) place_restart();
  *out = L'\0';
  ::FreeEnvironmentStringsW(current);
  g_environment = block;
  return 0;
}

// The variable as the environment has it: -1 when it is not there, else the count the reporter handed on (one
// digit; anything else reads as a first restart).
int restart_variable() {
  wchar_t value[8];
  const DWORD n = ::GetEnvironmentVariableW(kRestartName, value, sizeof value / sizeof value[0]);
  if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return -1;
  return n == 1 && value[0] >= L'0' && value[0] <= L'9' ? value[0] - L'0' : 0;
}

// Whether the reporter started this process, and how many quick crashes in a row came before. The variable
// is taken out of the environment: the programs this one starts were not restarted by anyone.
void take_restart_count() {
  const int count = restart_variable();
  if (count < 0) return;
  g_restarted = true;
  g_quick_crashes = count;
  ::SetEnvironmentVariableW(kRestartName, nullptr);
  // The C runtime keeps a copy of its own for getenv.
  ::_putenv("ZOKCRASH_RESTARTED=");
}

// A registry value of the crash settings: a number, or a number written as text.
bool read_number(HKEY key, const wchar_t* name, DWORD* out) {
  wchar_t text[16] = {};
  DWORD type = 0;
  DWORD size = sizeof text - sizeof text[0];
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    ::memcpy(out, text, sizeof(DWORD));
    return true;
  }
  if (type != REG_SZ) return false;
  text[size / sizeof text[0]] = L'\0';
  *out = static_cast<DWORD>(::wcstoul(text, nullptr, 10));
  return true;
}

// Under Wine: whether an unhandled exception would bring up a dialog. Wine starts the AeDebug debugger
// ("winedbg --auto" when none is set), after asking in a box when Auto is 0, and winedbg in that mode shows
// its crash dialog unless HKCU\Software\Wine\WineDbg\ShowCrashDialog is 0.
bool wine_would_show_a_dialog() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
  wchar_t debugger[512] = L"winedbg --auto";
  DWORD autostart = 1;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = sizeof debugger - sizeof debugger[0];
    wchar_t value[512] = {};
    if (::RegQueryValueExW(key, L"Debugger", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value[size / sizeof value[0]] = L'\0';
      ::wcscpy(debugger, value);
    }
    read_number(key, L"Auto", &autostart);
    ::RegCloseKey(key);
  }
  if (autostart == 0) return true;
  for (wchar_t* c = debugger; *c != L'\0'; ++c) *c = static_cast<wchar_t>(::towlower(*c));
  if (::wcsstr(debugger, L"winedbg") == nullptr || ::wcsstr(debugger, L"--auto") == nullptr) return false;
  DWORD show = 1;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    read_number(key, L"ShowCrashDialog", &show);
    ::RegCloseKey(key);
  }
  return show != 0;
}

// The system's crash settings, taken once at install so that the filter only calls the system.
void take_crash_settings() {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 != nullptr) {
    g_wer_set_flags = reinterpret_cast<WerSetFlagsFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "WerSetFlags")));
    g_wer_get_flags = reinterpret_cast<WerGetFlagsFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "WerGetFlags")));
  }
  g_wine_dialog = wine_would_show_a_dialog();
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
  g_tls = ::TlsAlloc();
  take_crash_settings();
  take_restart_count();
  g_installed_ms = ::GetTickCount64();
  g_previous = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  g_installed = true;
  return 0;
}

extern "C" int zok_crash_hook_reinstall(void) {
  if (!g_installed) return 0;
  const LPTOP_LEVEL_EXCEPTION_FILTER now = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  if (now != on_unhandled_exception) g_previous = now;
  return 0;
}

extern "C" int zok_crash_hook_restarts(void) {
  if (g_installed) return g_restarted ? g_quick_crashes + 1 : 0;
  // Not installed (switched off, or not yet): the variable is still where it came.
  return restart_variable() + 1;
}

extern "C" int zok_crash_hook_thread_init(void) {
  if (!g_installed) return 0;
  return guarantee_stack();
}

// The guarantee ends with its thread: nothing to give back.
extern "C" void zok_crash_hook_thread_exit(void) {}
