// The crash hook on Linux: a handler for the fatal signals that lets a handler installed before it deal with
// the fault first, and when the fault is going to end the process, starts the reporter (with the rights and
// standard descriptors of its own, and not in a crash loop) and lets the process die of its signal.
// Everything the start needs is made at install time; after the fault only system calls run, on stacks that
// were mapped at install time, so a broken heap or a stack overflow does not stop it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "zokcrash_hook.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kAltStackSize = 64 * 1024;
constexpr size_t kChildStackSize = 64 * 1024;
// An alternate stack someone else gave the thread (a sanitizer runtime does) is kept when it is this big.
constexpr size_t kEnoughAltStack = 16 * 1024;

// Idle until the first fault, then the thread that wins the exchange owns the reporter's start.
enum CrashState : int { kIdle = 0, kStarting = 1, kStarted = 2 };
std::atomic<int> g_state{kIdle};
std::atomic<long> g_starter{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free,
              "the handler needs lock-free flags");

// A handler installed before ours with SA_RESETHAND gets one fault, as the kernel would give it.
std::atomic<bool> g_previous_used[kSignalCount];
// A sanitizer runtime's handler cures nothing: it prints its report and ends the process its own way, so it
// runs after the reporter's start instead of before.
bool g_previous_reports[kSignalCount];

// The restarted program's crash loop. The hook hands the reporter this variable, which the reporter passes on
// to the program it restarts: how many times in a row the program crashed within a minute of such a restart.
constexpr char kRestartName[] = "ZOKCRASH_RESTARTED";
constexpr int kQuickCrashLimit = 2;
constexpr long kQuickCrashMs = 60 * 1000;
bool g_restarted = false;  // this process was started by the reporter
int g_quick_crashes = 0;   // the count it was started with
long g_installed_ms = 0;
char* g_restart_digit = nullptr;  // the count's digit in the reporter's environment, set at the crash

// A handler before ours that returns without curing the fault would see the same fault again and again.
constexpr unsigned kEndlessRefaults = 100;

// What a thread's handler knows about its own earlier faults: where it called the handler installed before
// ours (a signal below that frame came from inside that handler), and the last fault with the registers it
// left, to tell a cured fault from one that only comes back.
struct ThreadFaults {
  char* previous_frame;
  int sig;
  int code;
  void* address;
  unsigned repeats;
  unsigned long registers[34];
};
__thread ThreadFaults t_faults __attribute__((tls_model("initial-exec")));

// The rights of the user who ran the program: a setuid or setgid program's reporter gets those alone.
bool g_drop_rights = false;
uid_t g_real_uid = 0;
gid_t g_real_gid = 0;

bool g_installed = false;
// The process that installed the hook. A child forked from it (without exec) runs with the hook's handler
// but is not the program the reporter restarts: it reports only once it installs the hook itself.
long g_install_pid = 0;
char g_path[PATH_MAX];
char g_folder[PATH_MAX];
char* g_argv[2] = {g_path, nullptr};
char** g_envp = nullptr;
void* g_child_stack = nullptr;
int g_max_fd = 1024;
struct sigaction g_previous[kSignalCount];
pthread_key_t g_alt_stack_key;

long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(number, a, b, c, d);
}

// The kernel's own sigaction layout on x86-64 and arm64 (handler, flags, restorer, 64-bit mask), so that the
// child can reset its dispositions without going through libc or a sanitizer's interceptor.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// The kernel's capability sets for capget/capset, version 3 (two 32-bit words a set).
struct CapabilityHeader {
  uint32_t version;
  int pid;
};
struct CapabilityData {
  uint32_t effective;
  uint32_t permitted;
  uint32_t inheritable;
};
constexpr uint32_t kCapabilityVersion3 = 0x20080522;

#ifdef SYS_setresuid32
constexpr long kSetresuid = SYS_setresuid32;
constexpr long kSetresgid = SYS_setresgid32;
#else
constexpr long kSetresuid = SYS_setresuid;
constexpr long kSetresgid = SYS_setresgid;
#endif

// Runs in the child, which shares the crashed process's memory until execve: raw system calls only.
int reporter_child(void*) {
  KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (long sig = 1; sig <= 64; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP)
      sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&default_action), 0, 8);
  }
  const unsigned long no_signals = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, 8);
  sys(SYS_setsid);
  if (g_drop_rights) {
    // Raw calls change this task alone, not the crashed threads it shares its memory with. Groups first:
    // without the owner's rights they could not be changed any more. No reporter rather than one with rights.
    if (sys(kSetresgid, g_real_gid, g_real_gid, g_real_gid) != 0 ||
        sys(kSetresuid, g_real_uid, g_real_uid, g_real_uid) != 0) {
      sys(SYS_exit, 127);
    }
  }
  // Capabilities are no matter of ids: a program with file capabilities, run by anyone, holds them with equal
  // ids, and what it raised into its ambient and inheritable sets would pass to the reporter and from there
  // to the viewer and the restarted program. The reporter needs none; a program with file capabilities of its
  // own gets them again from its file when it is started. (Root's ids give a root reporter all of them back
  // at execve: that is the user's own right.)
  sys(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0);
  CapabilityHeader header{kCapabilityVersion3, 0};
  CapabilityData none[2] = {};
  if (sys(SYS_capset, reinterpret_cast<long>(&header), reinterpret_cast<long>(none)) != 0) {
    CapabilityData held[2] = {};
    header = {kCapabilityVersion3, 0};
    const bool known = sys(SYS_capget, reinterpret_cast<long>(&header), reinterpret_cast<long>(held)) == 0;
    for (const CapabilityData& word : held) {
      if (!known || word.effective != 0 || word.permitted != 0 || word.inheritable != 0) sys(SYS_exit, 127);
    }
  }
  sys(SYS_chdir, reinterpret_cast<long>(g_folder));
  // Standard input, output and error of its own: a pipe the program writes to ends with the program, and
  // whoever reads it (a pager, `$(zok)`, a launcher) is not kept waiting for the reporter.
  const long null_fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR);
  for (long fd = 0; fd <= 2; ++fd) {
    if (null_fd < 0)
      sys(SYS_close, fd);
    else if (null_fd != fd)
      sys(SYS_dup3, null_fd, fd, 0);
  }
  // The application's descriptors are none of the reporter's business, and would keep pipes open.
  if (sys(SYS_close_range, 3, ~0U, 0) != 0) {
    for (long fd = 3; fd < g_max_fd; ++fd) sys(SYS_close, fd);
  }
  sys(SYS_execve, reinterpret_cast<long>(g_path), reinterpret_cast<long>(g_argv),
      reinterpret_cast<long>(g_envp));
  sys(SYS_exit, 127);
  return 127;
}

// CLONE_VFORK holds this thread until the child has called execve or given up, so the reporter has started
// (or could not be) when the process dies. The child runs on a stack of its own, never on the faulted one.
void start_reporter() {
  if (g_child_stack == nullptr) return;
  char* top = static_cast<char*>(g_child_stack) + kChildStackSize;
  ::clone(reporter_child, top, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
}

int slot_of(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

bool is_function(const struct sigaction& action) {
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const char* text) {
  const size_t n = ::strlen(text);
  const long unused = sys(SYS_write, 2, reinterpret_cast<long>(text), static_cast<long>(n));
  (void)unused;
}

// The reporter is started unless this process is the reporter's restart of the program and crashed within a
// minute of it for the second time in a row: the count goes into the reporter's environment, so that the
// program it restarts knows it too.
bool reporter_wanted() {
  const bool quick = g_restarted && now_ms() - g_installed_ms < kQuickCrashMs;
  const int count = quick ? g_quick_crashes + 1 : 0;
  if (count >= kQuickCrashLimit) {
    say("zokcrash hook: the program crashed within a minute of its restart by the crash reporter, twice in a "
        "row; the reporter is not started again\n");
    return false;
  }
  if (g_restart_digit != nullptr) *g_restart_digit = static_cast<char>('0' + count);
  return true;
}

// The registers that the fault left, where this machine's context is known; elsewhere only the signal,
// its code and address tell one fault from the next.
size_t copy_registers(const void* context, unsigned long* out) {
  if (context == nullptr) return 0;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  constexpr size_t n = sizeof uc->uc_mcontext.gregs / sizeof uc->uc_mcontext.gregs[0];
  static_assert(n <= sizeof ThreadFaults::registers / sizeof(unsigned long));
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned long>(uc->uc_mcontext.gregs[i]);
  return n;
#elif defined(__aarch64__)
  for (size_t i = 0; i < 31; ++i) out[i] = uc->uc_mcontext.regs[i];
  out[31] = uc->uc_mcontext.sp;
  out[32] = uc->uc_mcontext.pc;
  out[33] = uc->uc_mcontext.pstate;
  return 34;
#else
  (void)uc;
  (void)out;
  return 0;
#endif
}

// True when this thread has had the very same fault, with the very same registers, so many times in a row
// that the handler before ours plainly does not cure it: nothing ran between one fault and the next.
bool endless_refault(int sig, const siginfo_t* info, const void* context) {
  ThreadFaults& mine = t_faults;
  unsigned long registers[sizeof ThreadFaults::registers / sizeof(unsigned long)];
  const size_t n = copy_registers(context, registers);
  const int code = info != nullptr ? info->si_code : 0;
  void* address = info != nullptr ? info->si_addr : nullptr;
  const bool same = mine.repeats > 0 && mine.sig == sig && mine.code == code && mine.address == address &&
                    ::memcmp(mine.registers, registers, n * sizeof registers[0]) == 0;
  if (same) return ++mine.repeats >= kEndlessRefaults;
  mine.sig = sig;
  mine.code = code;
  mine.address = address;
  mine.repeats = 1;
  ::memcpy(mine.registers, registers, n * sizeof registers[0]);
  return false;
}

enum class Outcome { kCured, kFatal };

// The handler that was there before ours (the application's own, or a sanitizer's) gets the fault first,
// under its own mask, as the kernel would have run it: its own signal blocked unless it has SA_NODEFER, so
// that `signal(sig, SIG_DFL); raise(sig);` leaves the signal pending until it has returned, and the verdict
// is ours. The other fatal signals stay open meanwhile, so that a fault of another kind or an abort inside it
// comes back here as the crash it is. It has cured the fault when it returns and leaves the disposition as it
// was (or moved on to a handler of its own); when it has put back the default action, the fault comes again
// and ends the process.
Outcome run_previous(int slot, int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[slot];
  if (previous.sa_flags & SA_RESETHAND) g_previous_used[slot].store(true);
  sigset_t mask = previous.sa_mask;
  for (int fatal : kSignals) sigdelset(&mask, fatal);
  if (!(previous.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
  sigset_t ours;
  ::sigprocmask(SIG_SETMASK, &mask, &ours);
  char frame;
  char* const outer = t_faults.previous_frame;
  t_faults.previous_frame = &frame;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else {
    previous.sa_handler(sig);
  }
  t_faults.previous_frame = outer;
  ::sigprocmask(SIG_SETMASK, &ours, nullptr);
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  const bool left_to_die = (now.sa_flags & SA_SIGINFO)
                               ? now.sa_sigaction == nullptr
                               : now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN;
  return left_to_die ? Outcome::kFatal : Outcome::kCured;
}

bool is_sanitizer_handler(const struct sigaction& action) {
  void* code = (action.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(action.sa_sigaction)
                                              : reinterpret_cast<void*>(action.sa_handler);
  Dl_info where{};
  if (::dladdr(code, &where) == 0) return false;
  const char* file = where.dli_fname != nullptr ? ::strrchr(where.dli_fname, '/') : nullptr;
  file = file != nullptr ? file + 1 : where.dli_fname;
  for (const char* runtime : {"libasan", "libtsan", "libubsan", "libmsan", "libhwasan", "liblsan"}) {
    if (file != nullptr && ::strncmp(file, runtime, ::strlen(runtime)) == 0) return true;
  }
  const char* name = where.dli_sname;
  return name != nullptr && (::strstr(name, "__sanitizer") != nullptr ||
                             ::strstr(name, "__asan") != nullptr || ::strstr(name, "__tsan") != nullptr);
}

// A sanitizer's handler gets the fault with its own information, after the reporter's start, and prints its
// report; whatever it does then, the process dies of the signal.
void run_sanitizer(int slot, int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[slot];
  ::sigaction(sig, &previous, nullptr);
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else {
    previous.sa_handler(sig);
  }
}

// The process dies of the signal, with its core, as it would have without the hook.
[[noreturn]] void die_of(int sig) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  // The signal stays pending while it is blocked in this handler, and is delivered as soon as it is not.
  sys(SYS_tgkill, sys(SYS_getpid), sys(SYS_gettid), sig);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, sig);
  ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
  ::_exit(128 + sig);
}

void pause_briefly() {
  const timespec ten_ms{0, 10 * 1000 * 1000};
  ::nanosleep(&ten_ms, nullptr);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const long self = sys(SYS_gettid);
  char frame;
  // A signal raised inside the handler before ours (its own fault, its abort) lands deeper on this stack.
  // One that finds the frame gone from under it came after that handler jumped out with siglongjmp.
  const bool from_previous =
      t_faults.previous_frame != nullptr &&
      reinterpret_cast<uintptr_t>(&frame) < reinterpret_cast<uintptr_t>(t_faults.previous_frame);
  const bool decided = g_state.load() != kIdle && g_starter.load() == self;
  const int slot = slot_of(sig);
  const bool previous = !decided && !from_previous && slot >= 0 && is_function(g_previous[slot]);
  if (previous && !g_previous_reports[slot] && !g_previous_used[slot].load() &&
      !endless_refault(sig, info, context)) {
    if (run_previous(slot, sig, info, context) == Outcome::kCured) {
      errno = saved_errno;
      return;
    }
  }
  int expected = kIdle;
  if (g_state.compare_exchange_strong(expected, kStarting)) {
    g_starter.store(self);
    if (sys(SYS_getpid) == g_install_pid && reporter_wanted()) start_reporter();
    g_state.store(kStarted);
  } else if (g_starter.load() != self) {
    // Another thread faulted first and is starting the reporter; its signal ends the whole process. Should
    // that thread be stuck, this one ends it after a while, without a reporter of its own.
    for (int i = 0; i < 500 && g_state.load() != kStarted; ++i) pause_briefly();
    for (int i = 0; i < 100; ++i) pause_briefly();
  }
  errno = saved_errno;
  if (previous && g_previous_reports[slot]) run_sanitizer(slot, sig, info, context);
  die_of(sig);
}

void free_alt_stack(void* mapping) {
  if (mapping == nullptr) return;
  char* stack = static_cast<char*>(mapping) + static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  ::munmap(mapping, kAltStackSize + static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
}

int give_thread_alt_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kEnoughAltStack) {
    return 0;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // One guard page below the stack: an overflow of the handler itself faults instead of writing past it.
  void* mapping =
      ::mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return errno;
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    const int error = errno;
    ::munmap(mapping, kAltStackSize + page);
    return error;
  }
  ::pthread_setspecific(g_alt_stack_key, mapping);
  return 0;
}

// The reporter named by the caller, or zokcrash beside the running executable; made absolute against the
// working directory of now, since the application may change it before it crashes.
int resolve_reporter(const char* reporter_path) {
  char path[PATH_MAX];
  if (reporter_path == nullptr) {
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) return errno;
    path[n] = '\0';
    char* slash = ::strrchr(path, '/');
    if (slash == nullptr) return ENOENT;
    const char name[] = "/zokcrash";
    if (static_cast<size_t>(slash - path) + sizeof name > sizeof path) return ENAMETOOLONG;
    ::memcpy(slash, name, sizeof name);
  } else if (reporter_path[0] == '/') {
    if (::strlen(reporter_path) >= sizeof path) return ENAMETOOLONG;
    ::strcpy(path, reporter_path);
  } else {
    if (reporter_path[0] == '\0') return ENOENT;
    if (::getcwd(path, sizeof path) == nullptr) return errno;
    const size_t cwd = ::strlen(path);
    if (cwd + 1 + ::strlen(reporter_path) >= sizeof path) return ENAMETOOLONG;
    path[cwd] = '/';
    ::strcpy(path + cwd + 1, reporter_path);
  }
  struct stat st {};
  if (::stat(path, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0) return errno;
  ::strcpy(g_path, path);
  ::strcpy(g_folder, path);
  char* slash = ::strrchr(g_folder, '/');
  slash[slash == g_folder ? 1 : 0] = '\0';
  return 0;
}

bool has_name(const char* entry, const char* name) {
  const size_t n = ::strlen(name);
  return ::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// The environment as it is now, in one block that nothing frees. The reporter needs SYSTEMROOT for its
// console font: an application started without it gets the "windows" folder beside the reporter, where the
// package keeps Fonts/cour.ttf.
int snapshot_environment() {
  size_t count = 0;
  size_t bytes = 0;
  bool has_systemroot = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (has_name(*e, kRestartName)) continue;
    ++count;
    bytes += ::strlen(*e) + 1;
    has_systemroot = has_systemroot || has_name(*e, "SYSTEMROOT");
  }
  const char prefix[] = "SYSTEMROOT=";
  const char suffix[] = "/windows";
  if (!has_systemroot) bytes += sizeof prefix + ::strlen(g_folder) + sizeof suffix;
  bytes += sizeof kRestartName + 2;  // NAME=digit
  char** block = static_cast<char**>(::malloc((count + 3) * sizeof(char*) + bytes));
  if (block == nullptr) return ENOMEM;
  char* text = reinterpret_cast<char*>(block + count + 3);
  size_t i = 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (has_name(*e, kRestartName)) continue;
    block[i++] = text;
    const size_t n = ::strlen(*e) + 1;
    ::memcpy(text, *e, n);
    text += n;
  }
  if (!has_systemroot) {
    block[i++] = text;
    text = ::stpcpy(::stpcpy(::stpcpy(text, prefix), ::strcmp(g_folder, "/") == 0 ? "" : g_folder), suffix);
    ++text;
  }
  block[i++] = text;
  text = ::stpcpy(text, kRestartName);
  *text++ = '=';
  g_restart_digit = text;
  *text++ = '0';
  *text = '\0';
  block[i] = nullptr;
  g_envp = block;
  return 0;
}

// The count the reporter hands on: one digit. Anything else in it reads as a first restart.
int quick_crashes_of(const char* value) {
  return value[0] >= '0' && value[0] <= '9' && value[1] == '\0' ? value[0] - '0' : 0;
}

// Whether the reporter started this process, and how many quick crashes in a row came before. The variable
// is taken out of the environment: the programs this one starts were not restarted by anyone.
void take_restart_count() {
  g_restarted = false;
  g_quick_crashes = 0;
  const char* value = ::getenv(kRestartName);
  if (value == nullptr) return;
  g_restarted = true;
  g_quick_crashes = quick_crashes_of(value);
  ::unsetenv(kRestartName);
}

void take_real_ids() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
    // Not known: the reporter runs as the real user as far as it is known, never with more.
    ruid = ::getuid();
    rgid = ::getgid();
    euid = suid = ::geteuid();
    egid = sgid = ::getegid();
  }
  g_real_uid = ruid;
  g_real_gid = rgid;
  g_drop_rights = euid != ruid || suid != ruid || egid != rgid || sgid != rgid;
}

int install_handlers() {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Nothing else is delivered to this thread while it handles the fault; a fault inside the handler then
  // kills the process at once instead of entering it again.
  sigfillset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      const int error = errno;
      while (i-- > 0) ::sigaction(kSignals[i], &g_previous[i], nullptr);
      return error;
    }
    g_previous_reports[i] = is_function(g_previous[i]) && is_sanitizer_handler(g_previous[i]);
  }
  return 0;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == on_fatal_signal;
}

// Puts the hook's handler back on every fatal signal whose handler something else replaced since (a library
// that installs its own without chaining, or the application), and takes that one as the handler before ours.
int take_back_handlers() {
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction now {};
    if (::sigaction(kSignals[i], nullptr, &now) != 0) return errno;
    if (is_ours(now)) continue;
    g_previous[i] = now;
    g_previous_used[i].store(false);
    g_previous_reports[i] = is_function(now) && is_sanitizer_handler(now);
    if (::sigaction(kSignals[i], &action, nullptr) != 0) return errno;
  }
  return 0;
}

// The settings of now, taken in this process (the program's environment, ids and clock); the reporter's
// path only when it resolves.
int take_settings(const char* reporter_path) {
  if (const int error = resolve_reporter(reporter_path)) return error;
  char** const earlier = g_envp;
  if (const int error = snapshot_environment()) return error;
  if (earlier != g_envp) ::free(earlier);
  take_real_ids();
  g_installed_ms = now_ms();
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    g_max_fd = files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
  }
  return 0;
}

// A child forked from the program that installed the hook installs it as its own: its reporter, its
// environment, no crash loop of its parent's, and the handlers it has now before the hook's.
int install_in_child(const char* reporter_path) {
  if (const int error = take_settings(reporter_path)) return error;
  if (const int error = give_thread_alt_stack()) return error;
  if (const int error = take_back_handlers()) return error;
  take_restart_count();
  g_state.store(kIdle);
  g_starter.store(0);
  g_install_pid = ::getpid();
  return 0;
}

}  // namespace

extern "C" int zok_crash_hook_install(const char* reporter_path) {
  const char* switch_ = ::getenv("ZOKCRASH_HOOK");
  if (switch_ != nullptr && ::strcmp(switch_, "off") == 0) return 0;
  if (g_installed) return g_install_pid == ::getpid() ? EALREADY : install_in_child(reporter_path);
  if (const int error = take_settings(reporter_path)) return error;
  void* child_stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  int error = child_stack == MAP_FAILED ? errno : 0;
  bool have_key = false;
  if (error == 0) {
    error = ::pthread_key_create(&g_alt_stack_key, free_alt_stack);
    have_key = error == 0;
  }
  if (error == 0) error = give_thread_alt_stack();
  if (error == 0) error = install_handlers();
  if (error != 0) {
    // Nothing stays installed: no handler, no stack of ours on this thread.
    if (have_key) {
      free_alt_stack(::pthread_getspecific(g_alt_stack_key));
      ::pthread_key_delete(g_alt_stack_key);
    }
    if (child_stack != MAP_FAILED) ::munmap(child_stack, kChildStackSize);
    ::free(g_envp);
    g_envp = nullptr;
    return error;
  }
  take_restart_count();
  g_child_stack = child_stack;
  g_install_pid = ::getpid();
  g_installed = true;
  return 0;
}

extern "C" int zok_crash_hook_reinstall(void) {
  if (!g_installed || g_install_pid != ::getpid()) return 0;
  return take_back_handlers();
}

extern "C" int zok_crash_hook_restarts(void) {
  if (g_installed && g_install_pid == ::getpid()) return g_restarted ? g_quick_crashes + 1 : 0;
  // Not installed here (switched off, not yet, or a forked child): the variable is still where it came.
  const char* value = ::getenv(kRestartName);
  return value == nullptr ? 0 : quick_crashes_of(value) + 1;
}

extern "C" int zok_crash_hook_thread_init(void) {
  if (!g_installed) return 0;
  if (::pthread_getspecific(g_alt_stack_key) != nullptr) return 0;
  return give_thread_alt_stack();
}

extern "C" void zok_crash_hook_thread_exit(void) {
  if (!g_installed) return;
  void* mapping = ::pthread_getspecific(g_alt_stack_key);
  ::pthread_setspecific(g_alt_stack_key, nullptr);
  free_alt_stack(mapping);
}
