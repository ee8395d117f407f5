// A program that installs the crash hook and then crashes in the way its second argument names.
// usage: crasher REPORTER|- HOW
// "-" installs with NULL (zokcrash beside this program). After the install the program changes what the
// reporter must not see: ZOK_HOOK_TEST_MARK, and its working directory (to ZOK_HOOK_TEST_AWAY when set).
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#if ZOK_HOOK_HAVE_SIGSEGV
#include <sigsegv.h>
#endif

#include <fstream>
#include <iostream>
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

// The classic chaining handler: the default back, and the signal again.
void prior_reraises(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
}

void prior_reraises_siginfo(int sig, siginfo_t*, void*) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(sig, &default_action, nullptr);
  raise(sig);
}

void install_prior_for(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Capabilities through the raw system calls, so that the test needs no libcap: CAP_NET_RAW (13), which the
// test gives this program's file, raised into the inheritable set and, for "caps_ambient", the ambient one.
constexpr int kNetRaw = 13;
struct CapHeader {
  uint32_t version;
  int pid;
};
struct CapData {
  uint32_t effective, permitted, inheritable;
};

void raise_net_raw(bool ambient) {
  CapHeader header{0x20080522, 0};
  CapData data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) _exit(5);
  data[0].inheritable |= 1u << kNetRaw;
  if (syscall(SYS_capset, &header, data) != 0) _exit(5);
  if (ambient && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, kNetRaw, 0, 0) != 0) _exit(5);
}

void print_caps() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Cap", 0) == 0 && line.rfind("CapBnd", 0) != 0) std::cout << line << "\n";
  }
}

// A child forked without exec that crashes, and the parent that then goes on; "install" has the child
// install the hook for itself first.
void fork_child_crashes(const char* reporter, bool install) {
  const pid_t child = fork();
  if (child < 0) _exit(3);
  if (child == 0) {
    if (install) {
      const int installed = zok_crash_hook_install(reporter);
      fprintf(stderr, "crasher: the child's install gave %d\n", installed);
      if (installed != 0) _exit(4);
    }
    null_write();
    _exit(0);
  }
  fprintf(stderr, "crasher: forked child %d\n", static_cast<int>(child));
  int status = 0;
  waitpid(child, &status, 0);
  fprintf(stderr, "crasher: the child died of signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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

void make_guarded_page();

void install_curing(int extra_flags) {
  make_guarded_page();
  struct sigaction action {};
  action.sa_sigaction = cure_guarded;
  action.sa_flags = SA_SIGINFO | extra_flags;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

void make_guarded_page() {
  g_page = sysconf(_SC_PAGESIZE);
  void* page = mmap(nullptr, static_cast<size_t>(g_page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(3);
  g_guarded = static_cast<char*>(page);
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

#if ZOK_HOOK_HAVE_SIGSEGV
// libsigsegv's handlers, installed at an explicit call after the hook, as a program does that uses it: the
// guarded page's faults are its to cure, an overflow it leaves by a jump; anything else it declines.
int sigsegv_cures(void* address, int) {
  char* at = static_cast<char*>(address);
  if (g_guarded == nullptr || at < g_guarded || at >= g_guarded + g_page) return 0;
  ++g_cured;
  return mprotect(g_guarded, static_cast<size_t>(g_page), PROT_READ | PROT_WRITE) == 0;
}

sigjmp_buf g_overflowed;
int g_overflows = 0;
char g_overflow_stack[64 * 1024];

void leave_overflow(void*, void*, void*) {
  siglongjmp(g_overflowed, 1);
}

void on_overflow(int, stackoverflow_context_t) {
  ++g_overflows;
  sigsegv_leave_handler(leave_overflow, nullptr, nullptr, nullptr);
}

__attribute__((noinline)) void overflow_once() {
  if (sigsetjmp(g_overflowed, 1) == 0) recurse(0);
  fprintf(stderr, "crasher: %d overflows left\n", g_overflows);
}
#endif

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
  if (how == "prior_faults_nodefer") install_prior_for(SIGSEGV, prior_faults, SA_NODEFER);
  if (how == "prior_reraises") install_prior_for(SIGSEGV, prior_reraises, 0);
  if (how == "prior_reraises_abort") install_prior_for(SIGABRT, prior_reraises, 0);
  if (how == "prior_reraises_siginfo") {
    struct sigaction action {};
    action.sa_sigaction = prior_reraises_siginfo;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
  }
  if (how == "caps_print") {
    print_caps();
    return 0;
  }
  if (how == "caps_ambient" || how == "caps_inheritable") {
    raise_net_raw(how == "caps_ambient");
    fprintf(stderr, "crasher: CAP_NET_RAW raised\n");
  }
#if ZOK_HOOK_HAVE_SIGSEGV
  if (how == "sigsegv_before") sigsegv_install_handler(sigsegv_cures);
#endif
  fprintf(stderr, "crasher: restarts before the install: %d\n", zok_crash_hook_restarts());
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
  fprintf(stderr, "crasher: restarts after the install: %d\n", zok_crash_hook_restarts());
#if ZOK_HOOK_HAVE_SIGSEGV
  // A library's handlers installed after the hook, and the hook put back on top of them.
  const bool sigsegv_after = how == "sigsegv_reinstall" || how == "sigsegv_after";
  if (sigsegv_after) sigsegv_install_handler(sigsegv_cures);
  if (how == "stackoverflow_reinstall") {
    if (stackoverflow_install_handler(on_overflow, g_overflow_stack, sizeof g_overflow_stack) != 0) return 3;
  }
  if (how == "sigsegv_reinstall" || how == "stackoverflow_reinstall") {
    const int again = zok_crash_hook_reinstall();
    if (again != 0) return 4;
  }
  if (sigsegv_after || how == "sigsegv_before") {
    if (g_guarded == nullptr) make_guarded_page();
    touch_guarded(3);
  }
  if (how == "stackoverflow_reinstall") overflow_once();
#endif
  if (how == "late_null_write") sleep(61);
  if (how == "fork_child_crashes" || how == "fork_child_installs") {
    fork_child_crashes(reporter, how == "fork_child_installs");
    if (getenv("ZOK_HOOK_TEST_PARENT_EXITS") != nullptr) return 0;
  }
  if (curing) touch_guarded(3);
  if (how == "cures_once_then_crashes") touch_guarded(1);
  if (how == "cures") return 0;
  setenv("ZOK_HOOK_TEST_MARK", "changed after the install", 1);
  if (const char* away = getenv("ZOK_HOOK_TEST_AWAY")) {
    if (chdir(away) != 0) return 3;
  }
  if (how == "remove_reporter" && reporter != nullptr) unlink(reporter);
  if (how == "unexecutable_reporter" && reporter != nullptr) chmod(reporter, 0644);

  if (how == "abort" || how == "prior_reraises_abort") abort();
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
