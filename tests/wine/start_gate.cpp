// LD_PRELOAD shim for the Wine end-to-end runs, the Wine form of tests/e2e/spawn_gate.cpp. The reporter
// clears its screen and exits right after it starts zok.exe, so the screen that announced the start would
// never be seen. Wine starts a Windows program by forking and executing its loader, and CreateProcess waits
// until the new process has come up, so holding that exec holds the reporter in its start: before executing
// a loader for zok.exe the shim creates GATE_DIR/zok.waiting and waits for GATE_DIR/zok.open.
//
// The hold runs in a child forked from a process with many threads, so it keeps to calls that are safe
// there: no allocation, no stream, no lock.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zok {
namespace {

using ExecFn = int (*)(const char*, char* const[], char* const[]);
using ExecPathFn = int (*)(const char*, char* const[]);

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether an argument names zok.exe, as a Windows or a Linux path, in any case.
bool names_zok(const char* arg) {
  static constexpr char kName[] = "zok.exe";
  const char* base = arg;
  for (const char* p = arg; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::size_t i = 0;
  for (; base[i] != '\0' && kName[i] != '\0'; ++i) {
    if (lower(base[i]) != kName[i]) return false;
  }
  return base[i] == '\0' && kName[i] == '\0';
}

bool starts_zok(char* const argv[]) {
  if (argv == nullptr) return false;
  for (std::size_t i = 0; argv[i] != nullptr; ++i) {
    if (names_zok(argv[i])) return true;
  }
  return false;
}

// GATE_DIR/<name> into `out`; false when it does not fit.
bool gate_path(char* out, std::size_t size, const char* dir, const char* name) {
  const std::size_t dir_length = std::strlen(dir);
  const std::size_t name_length = std::strlen(name);
  if (dir_length + 1 + name_length + 1 > size) return false;
  std::memcpy(out, dir, dir_length);
  out[dir_length] = '/';
  std::memcpy(out + dir_length + 1, name, name_length + 1);
  return true;
}

void write_all(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void hold(char* const argv[]) {
  const char* dir = std::getenv("ZOK_E2E_GATE_DIR");
  if (dir == nullptr || *dir == '\0' || !starts_zok(argv)) return;
  char waiting[4096];
  char open[4096];
  if (!gate_path(waiting, sizeof waiting, dir, "zok.waiting") ||
      !gate_path(open, sizeof open, dir, "zok.open")) {
    return;
  }
  // The loader's command line, for the runner's log.
  const int fd = ::open(waiting, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    for (std::size_t i = 0; argv[i] != nullptr; ++i) {
      write_all(fd, argv[i]);
      write_all(fd, "\n");
    }
    ::close(fd);
  }
  // A runner that died must not leave the reporter hanging for ever: give up after two minutes.
  const timespec tick{0, 10 * 1000 * 1000};
  for (int i = 0; i < 12000 && ::access(open, F_OK) != 0; ++i) ::nanosleep(&tick, nullptr);
}

// Looked up once at load: dlsym takes locks, which a forked child may find held for ever.
struct Real {
  ExecFn execve;
  ExecPathFn execv;
  ExecPathFn execvp;
};
Real real;

__attribute__((constructor)) void find_real() {
  real.execve = reinterpret_cast<ExecFn>(::dlsym(RTLD_NEXT, "execve"));
  real.execv = reinterpret_cast<ExecPathFn>(::dlsym(RTLD_NEXT, "execv"));
  real.execvp = reinterpret_cast<ExecPathFn>(::dlsym(RTLD_NEXT, "execvp"));
}

}  // namespace
}  // namespace zok

// Wine's unix side uses execv for its loader; execve and execvp are covered in case another release does.
extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  zok::hold(argv);
  return zok::real.execve(path, argv, envp);
}

extern "C" int execv(const char* path, char* const argv[]) {
  zok::hold(argv);
  return zok::real.execv(path, argv);
}

extern "C" int execvp(const char* file, char* const argv[]) {
  zok::hold(argv);
  return zok::real.execvp(file, argv);
}
