/* A Windows program, in C on the static archive as Z.O.K links it, that installs the crash hook and then
 * faults in the way its second argument names.
 * usage: crasher REPORTER|- HOW
 * "-" installs with NULL (zokcrash.exe beside this program). After the install the program changes what the
 * reporter must not see: ZOK_HOOK_TEST_MARK, and its current folder (to ZOK_HOOK_TEST_AWAY when set). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "zokcrash_hook.h"

static int* volatile nowhere = NULL;
static volatile int zero = 0;
static volatile LONG arrived = 0;

static __attribute__((noinline)) void null_write(void) {
  *nowhere = 1;
}

static __attribute__((noinline)) int divide_by_zero(void) {
  return 1000 / zero;
}

static DWORD WINAPI fault_in_thread(void* unused) {
  (void)unused;
  null_write();
  return 0;
}

/* Both threads fault once both are here. */
static DWORD WINAPI fault_together(void* unused) {
  (void)unused;
  InterlockedIncrement(&arrived);
  while (arrived < 2) YieldProcessor();
  null_write();
  return 0;
}

static void run_thread(LPTHREAD_START_ROUTINE body) {
  HANDLE thread = CreateThread(NULL, 0, body, NULL, 0, NULL);
  if (thread == NULL) ExitProcess(3);
  WaitForSingleObject(thread, INFINITE);
}

static void say(const char* line) {
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, (DWORD)strlen(line), &written, NULL);
}

/* The application's own filter, installed before the hook. */
static LONG WINAPI prior_searches(EXCEPTION_POINTERS* info) {
  (void)info;
  say("prior filter ran\n");
  return EXCEPTION_CONTINUE_SEARCH;
}

static LONG WINAPI prior_continues(EXCEPTION_POINTERS* info) {
  (void)info;
  say("prior filter ran\n");
  return EXCEPTION_CONTINUE_EXECUTION;
}

static LONG WINAPI prior_handles(EXCEPTION_POINTERS* info) {
  (void)info;
  say("prior filter ran\n");
  return EXCEPTION_EXECUTE_HANDLER;
}

/* A page without access that the application's own handler opens when it is touched, as a garbage collector
 * or a guard-page trick does; any other exception is not its business. */
static char* guarded = NULL;
static int cured = 0;

static LONG cure_guarded(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const char* address = (const char*)record->ExceptionInformation[1];
  if (address < guarded || address >= guarded + 4096) return EXCEPTION_CONTINUE_SEARCH;
  DWORD old;
  VirtualProtect(guarded, 4096, PAGE_READWRITE, &old);
  ++cured;
  return EXCEPTION_CONTINUE_EXECUTION;
}

static LONG WINAPI prior_cures(EXCEPTION_POINTERS* info) {
  return cure_guarded(info);
}

static LONG CALLBACK vectored_cures(EXCEPTION_POINTERS* info) {
  return cure_guarded(info);
}

/* Touches the guarded page three times, closing it again before each touch. */
static __attribute__((noinline)) void touch_guarded(void) {
  for (int i = 0; i < 3; ++i) {
    DWORD old;
    VirtualProtect(guarded, 4096, PAGE_NOACCESS, &old);
    ((volatile char*)guarded)[i] = 1;
  }
  char line[64];
  snprintf(line, sizeof line, "crasher: %d faults cured\n", cured);
  say(line);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: crasher REPORTER|- HOW\n");
    return 2;
  }
  const char* how = argv[2];
  const char* reporter = strcmp(argv[1], "-") == 0 ? NULL : argv[1];
  if (strcmp(how, "prior_searches") == 0) SetUnhandledExceptionFilter(prior_searches);
  if (strcmp(how, "prior_continues") == 0) SetUnhandledExceptionFilter(prior_continues);
  if (strcmp(how, "prior_handles") == 0) SetUnhandledExceptionFilter(prior_handles);
  const int curing = strncmp(how, "prior_cures", 11) == 0 || strncmp(how, "vectored_cures", 14) == 0;
  if (curing) {
    guarded = VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    if (guarded == NULL) return 3;
  }
  if (strncmp(how, "prior_cures", 11) == 0) SetUnhandledExceptionFilter(prior_cures);
  if (strncmp(how, "vectored_cures", 14) == 0) AddVectoredExceptionHandler(1, vectored_cures);
  {
    char line[64];
    snprintf(line, sizeof line, "crasher: restarts before the install: %d\n", zok_crash_hook_restarts());
    say(line);
  }
  const int installed = zok_crash_hook_install(reporter);
  if (installed != 0) {
    fprintf(stderr, "crasher: install gave %d (%s)\n", installed, strerror(installed));
    return 4;
  }
  {
    /* Both copies of the environment: the system's, and the C runtime's for getenv. */
    char value[32];
    const DWORD n = GetEnvironmentVariableA("ZOKCRASH_RESTARTED", value, sizeof value);
    const char* crt = getenv("ZOKCRASH_RESTARTED");
    char line[128];
    snprintf(line, sizeof line, "crasher: restart variable after the install: %s, %s\n",
             n > 0 && n < sizeof value ? value : "unset", crt != NULL ? crt : "unset");
    say(line);
    snprintf(line, sizeof line, "crasher: restarts after the install: %d\n", zok_crash_hook_restarts());
    say(line);
  }
  /* A filter set after the hook replaces it; zok_crash_hook_reinstall puts the hook back in front of it. */
  if (strncmp(how, "later_filter", 12) == 0) SetUnhandledExceptionFilter(prior_searches);
  if (strcmp(how, "later_filter_reinstall") == 0 && zok_crash_hook_reinstall() != 0) return 4;
  if (strcmp(how, "late_null_write") == 0) Sleep(61000);
  if (curing) touch_guarded();
  if (strcmp(how, "prior_cures") == 0 || strcmp(how, "vectored_cures") == 0) return 0;
  SetEnvironmentVariableA("ZOK_HOOK_TEST_MARK", "changed after the install");
  char away[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("ZOK_HOOK_TEST_AWAY", away, sizeof away);
  if (n > 0 && n < sizeof away && !SetCurrentDirectoryA(away)) return 3;
  if (strcmp(how, "remove_reporter") == 0 && reporter != NULL && !DeleteFileA(reporter)) return 3;
  if (strcmp(how, "spoil_reporter") == 0 && reporter != NULL) {
    HANDLE file = CreateFileA(reporter, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, "no program\r\n", 12, &written, NULL)) return 3;
    CloseHandle(file);
  }

  if (strcmp(how, "divide") == 0) return divide_by_zero();
  if (strcmp(how, "thread_fault") == 0) run_thread(fault_in_thread);
  if (strcmp(how, "two_threads") == 0) {
    HANDLE other = CreateThread(NULL, 0, fault_together, NULL, 0, NULL);
    if (other == NULL) return 3;
    fault_together(NULL);
  }
  null_write();
  return 0;
}
