// posix_spawn, its session, signals, descriptors and environment, and the wait for what it started.
#include "host/platform/linux/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/linux/editor_modes.h"
#include "host/platform/paths.h"

extern char** environ;

namespace zok::platform {
namespace shell {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

std::vector<std::string> search_path_dirs() {
  const char* env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "/bin:/usr/bin";
  std::vector<std::string> dirs;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    dirs.push_back(dir.empty() ? "." : dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& dir : search_path_dirs()) {
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(const std::string& file) {
  std::string path = platform::native_path(file);
  if (path.empty()) return std::nullopt;
  std::vector<std::string> names{path};
  if (launcher::has_exe_suffix(path)) names.push_back(path.substr(0, path.size() - 4));
  for (const std::string& name : names) {
    if (is_executable_file(name)) return name;
  }
  return std::nullopt;
}

namespace {

// The descriptors a child would inherit beyond 0-2. Everything the reporter opens is O_CLOEXEC, but
// libraries may not be, and posix_spawn has no portable "close the rest".
std::vector<int> inheritable_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
}

}  // namespace

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

namespace {

// A detached program outlives the reporter, but while the reporter lives someone has to collect its exit.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the reporter ends, which is harmless.
  }
}

}  // namespace

void finish(const Launch& launch, Mode mode) {
  if (launch.pid > 0 && mode == Mode::kWait) {
    wait_for(launch.pid);
  } else if (launch.pid > 0) {
    reap_in_background(launch.pid);
  }
  if (mode == Mode::kWait && !launch.scratch_dir.empty()) remove_private_tmpdir(launch.scratch_dir);
}

namespace {

class SpawnSetup {
 public:
  explicit SpawnSetup(Mode mode) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
    for (int fd : inheritable_descriptors()) ::posix_spawn_file_actions_addclose(&actions_, fd);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (mode == Mode::kDetach) {
      // A session of its own, so that closing the reporter's terminal does not take the program along.
      flags |= POSIX_SPAWN_SETSID;
      ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // The reporter's blocked and ignored signals (SIGXFSZ among them) are its own business, not the child's.
    sigset_t set;
    sigemptyset(&set);
    ::posix_spawnattr_setsigmask(&attr_, &set);
    sigfillset(&set);
    ::posix_spawnattr_setsigdefault(&attr_, &set);
    ::posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

Launch spawn(const std::vector<std::string>& argv, const Start& start) {
  if (argv.empty() || argv.front().empty()) return failed();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnSetup setup(start.mode);
  pid_t pid = -1;
  if (const int err =
          ::posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), start.envp.data());
      err != 0) {
    Launch l;
    l.error = err;
    l.program = argv.front();
    return l;
  }
  return started(pid);
}

}  // namespace shell

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace zok::platform
