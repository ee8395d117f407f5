// The arithmetic fault on Linux: SIGFPE, taken on the watched thread alone.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "host/platform/startup.h"

namespace zok::platform {
namespace {

std::atomic<pid_t> g_script_thread{0};
std::atomic<bool> g_arithmetic_fault{false};
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void on_arithmetic_fault(int, siginfo_t*, void*) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == g_script_thread.load()) {
    g_arithmetic_fault.store(true);
    const std::uint64_t one = 1;
    if (const int fd = g_wake_fd.load(); fd >= 0 && write(fd, &one, sizeof one) < 0) {
    }
    for (;;) pause();  // the window thread shows the box and ends the process
  }
  // Anywhere else it is a fault of the reporter's own: let it take its default course.
  signal(SIGFPE, SIG_DFL);
}

}  // namespace

void install_arithmetic_fault_handler(std::optional<std::intptr_t> wake) {
  g_wake_fd.store(wake ? static_cast<int>(*wake) : -1);
  g_script_thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
  struct sigaction sa {};
  sa.sa_sigaction = on_arithmetic_fault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

bool arithmetic_fault() {
  return g_arithmetic_fault.load();
}

}  // namespace zok::platform
