// A program that installs the crash hook and then crashes in the way its second argument names.
// usage: crasher REPORTER|- HOW
// "-" installs with NULL (zokcrash beside this program). After the install the program changes what the
// reporter must not see: ZOK_HOOK_TEST_MARK, and its working directory (to ZOK_HOOK_TEST_AWAY when set).
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zokcrash_hook.h"

namespace {

// The faults themselves are left uninstrumented, so that an UndefinedBehaviorSanitizer build gets the
// hardware's fault instead of reporting the operation.
#define ZOK_RAW_FAULT __attribute__((noinline, no_sanitize("undefined")))

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile bool g_forever = true;

ZOK_RAW_FAULT void null_write() {
  *g_nowhere = 1;
}

ZOK_RAW_FAULT int divide_by_zero() {
  return 1000 / g_zero;
}

ZOK_RAW_FAULT void illegal_instruction() {
  __builtin_trap();
}

ZOK_RAW_FAULT int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return g_forever ? recurse(depth + 1) + frame[0] : depth;
}

pthread_barrier_t g_together;

void* fault_in_thread(void*) {
  null_write();
  return nullptr;
}

void* overflow_in_thread(void*) {
  if (zok_crash_hook_thread_init() != 0) _exit(3);
  recurse(0);
  return nullptr;
}

void* fault_together(void*) {
  pthread_barrier_wait(&g_together);
  null_write();
  return nullptr;
}

void run_thread(void* (*body)(void*)) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, body, nullptr) != 0) _exit(3);
  pthread_join(thread, nullptr);
}

// The application's own handler, installed before the hook.
void prior_returns(int) {
  static const char line[] = "prior handler ran\n";
  ssize_t unused = write(2, line, sizeof line - 1);
  (void)unused;
}

void prior_faults(int) {
  null_write();
}

void install_prior(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

void prior_aborts(int) {
  abort();
}

// A page without access that the application's own handler opens when it is touched, as a garbage collector
// or a guard-page trick does; any other fault is not its business, and it gives that one back to the system.
char* g_guarded = nullptr;
long g_page = 0;
int g_cured = 0;
sigjmp_buf g_recover;
bool g_jump = false;

bool on_guarded(const siginfo_t* info) {
  char* address = static_cast<char*>(info->si_addr);
  return address >= g_guarded && address < g_guarded + g_page;
}

void give_back(int sig) {
  signal(sig, SIG_DFL);
}

void cure_guarded(int sig, siginfo_t* info, void*) {
  if (!on_guarded(info)) return give_back(sig);
  ++g_cured;
  if (g_jump) siglongjmp(g_recover, 1);
  mprotect(g_guarded, static_cast<size_t>(g_page), PROT_READ | PROT_WRITE);
}

void install_curing(int extra_flags) {
  g_page = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<size_t>(g_page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(3);
  g_guarded = static_cast<char*>(page);
  struct sigaction action {};
  action.sa_sigaction = cure_guarded;
  action.sa_flags = SA_SIGINFO | extra_flags;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

// Touches the guarded page `times` times, closing it again before each touch.
ZOK_RAW_FAULT void touch_guarded(int times) {
  for (int i = 0; i < times; ++i) {
    mprotect(g_guarded, static_cast<size_t>(g_page), PROT_NONE);
    if (g_jump && sigsetjmp(g_recover, 1) != 0) continue;
    *reinterpret_cast<volatile char*>(g_guarded + i) = 1;
  }
  fprintf(stderr, "crasher: %d faults cured\n", g_cured);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: crasher REPORTER|- HOW\n");
    return 2;
  }
  const std::string how = argv[2];
  const char* reporter = strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
  if (how == "prior_returns") install_prior(prior_returns);
  if (how == "prior_faults") install_prior(prior_faults);
  if (how == "prior_aborts") install_prior(prior_aborts);
  const bool curing = how == "cures" || how == "cures_then_crashes" || how == "jumps_then_crashes";
  if (curing) install_curing(0);
  if (how == "cures_once_then_crashes") install_curing(SA_RESETHAND);
  g_jump = how == "jumps_then_crashes";
  const int installed = zok_crash_hook_install(reporter);
  if (installed != 0) {
    fprintf(stderr, "crasher: install gave %d (%s)\n", installed, strerror(installed));
    return 4;
  }
  const char* restarted = getenv("ZOKCRASH_RESTARTED");
  fprintf(stderr, "crasher: restart variable after the install: %s\n", restarted ? restarted : "unset");
  if (how == "late_null_write") sleep(61);
  if (curing) touch_guarded(3);
  if (how == "cures_once_then_crashes") touch_guarded(1);
  if (how == "cures") return 0;
  setenv("ZOK_HOOK_TEST_MARK", "changed after the install", 1);
  if (const char* away = getenv("ZOK_HOOK_TEST_AWAY")) {
    if (chdir(away) != 0) return 3;
  }
  if (how == "remove_reporter" && reporter != nullptr) unlink(reporter);
  if (how == "unexecutable_reporter" && reporter != nullptr) chmod(reporter, 0644);

  if (how == "abort") abort();
  if (how == "divide") return divide_by_zero();
  if (how == "illegal") illegal_instruction();
  if (how == "overflow") return recurse(0);
  if (how == "thread_fault") run_thread(fault_in_thread);
  if (how == "thread_overflow") run_thread(overflow_in_thread);
  if (how == "two_threads") {
    pthread_barrier_init(&g_together, nullptr, 2);
    pthread_t other;
    if (pthread_create(&other, nullptr, fault_together, nullptr) != 0) return 3;
    fault_together(nullptr);
  }
  null_write();
  return 0;
}
