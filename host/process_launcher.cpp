// The Linux stand-in for ShellExecuteEx: the same three attempts the Windows reporter relied on (the text as
// one file, then file plus parameters, then the command interpreter), built from posix_spawn and GIO.
#include "host/process_launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/platform/paths.h"
#include "host/process_launcher_internal.h"
#include "host/runtime_library.h"

extern char** environ;

namespace zok {
namespace launcher {

namespace {

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool is_builtin_command(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "ASSOC", "BREAK",    "CALL",  "CD",    "CHDIR",  "CLS",   "COLOR", "COPY", "DATE",   "DEL",    "DIR",
      "ECHO",  "ENDLOCAL", "ERASE", "EXIT",  "FOR",    "FTYPE", "GOTO",  "IF",   "MD",     "MKDIR",  "MKLINK",
      "MOVE",  "PATH",     "PAUSE", "POPD",  "PROMPT", "PUSHD", "RD",    "REM",  "REN",    "RENAME", "RMDIR",
      "SET",   "SETLOCAL", "SHIFT", "START", "TIME",   "TITLE", "TYPE",  "VER",  "VERIFY", "VOL"};
  std::string upper(word);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  return std::ranges::find(kWords, upper) != std::end(kWords);
}

CommandLine split_command(std::string_view text) {
  bool quoted = false;
  std::size_t split = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == ' ' && !quoted) {
      split = i;
      break;
    }
  }
  CommandLine line;
  for (char c : text.substr(0, split)) {
    if (c != '"') line.file.push_back(c);
  }
  if (split < text.size()) line.parameters = std::string(text.substr(split + 1));
  return line;
}

std::vector<std::string> split_parameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool in_word = false;  // a pair of quotes alone still makes an (empty) argument
  bool quoted = false;
  for (char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (is_blank(c) && !quoted) {
      if (in_word) args.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  if (in_word) args.push_back(std::move(current));
  return args;
}

bool has_exe_suffix(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), ascii_upper);
  return tail == ".EXE";
}

}  // namespace launcher

namespace {

enum class Mode { kWait, kDetach };

// What an attempt gave: nothing, or a start (with the process when the platform names one).
struct Launch {
  bool started = false;
  pid_t pid = -1;
};

constexpr Launch kFailed{};

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The reporter names its programs "zok.exe" and "zokcrash.exe"; on Linux they carry no ending.
std::string without_missing_exe(std::string path) {
  if (launcher::has_exe_suffix(path) && !exists(path)) path.resize(path.size() - 4);
  return path;
}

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

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& dir : search_path_dirs()) {
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// A program named by the text: in the working directory first, then on PATH, each with the ".exe" rule.
std::optional<std::string> find_program(const std::string& file) {
  std::string path = platform::to_linux_path(file);
  if (path.empty()) return std::nullopt;
  std::vector<std::string> names{path};
  if (launcher::has_exe_suffix(path)) names.push_back(path.substr(0, path.size() - 4));
  for (const std::string& name : names) {
    if (is_executable_file(name)) return name;
  }
  for (const std::string& name : names) {
    if (auto found = find_on_path(name)) return found;
  }
  return std::nullopt;
}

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

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

// A detached program outlives the reporter, but while the reporter lives someone has to collect its exit.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until the reporter ends, which is harmless.
  }
}

void finish(const Launch& launch, Mode mode) {
  if (launch.pid <= 0) return;
  if (mode == Mode::kWait) {
    wait_for(launch.pid);
  } else {
    reap_in_background(launch.pid);
  }
}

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
    // The reporter's blocked and ignored signals are its own business, not the child's.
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

// argv[0] is the path to run. Never through a shell of its own making.
Launch spawn(const std::vector<std::string>& argv, Mode mode) {
  if (argv.empty() || argv.front().empty()) return kFailed;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  SpawnSetup setup(mode);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ) != 0) return kFailed;
  return Launch{true, pid};
}

// --- Documents through the XDG default application ---

// GIO, opened when the first document is: most of a run never needs it, and linking it would cost every
// start its libraries. The declarations come from its headers, so each pointer has the function's type.
struct Gio {
  decltype(&g_object_unref) object_unref;
  decltype(&g_free) free;
  decltype(&g_strdup) strdup;
  decltype(&g_error_free) error_free;
  decltype(&g_main_context_new) main_context_new;
  decltype(&g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&g_main_context_unref) main_context_unref;
  decltype(&g_type_check_instance_is_a) type_check_instance_is_a;
  decltype(&g_file_new_for_path) file_new_for_path;
  decltype(&g_file_query_info) file_query_info;
  decltype(&g_file_info_get_content_type) file_info_get_content_type;
  decltype(&g_content_type_guess) content_type_guess;
  decltype(&g_app_info_get_default_for_type) app_info_get_default_for_type;
  decltype(&g_file_get_uri) file_get_uri;
  decltype(&g_app_launch_context_new) app_launch_context_new;
  decltype(&g_app_info_launch_uris) app_info_launch_uris;
  decltype(&g_desktop_app_info_get_type) desktop_app_info_get_type;
  decltype(&g_desktop_app_info_launch_uris_as_manager) desktop_app_info_launch_uris_as_manager;
};

// Null when GIO or one of its functions is missing: then no document opens.
const Gio* gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    static const RuntimeLibrary library("libgio-2.0.so.0");
    Gio g{};
    const bool all =
        library.find(g.object_unref, "g_object_unref") && library.find(g.free, "g_free") &&
        library.find(g.strdup, "g_strdup") && library.find(g.error_free, "g_error_free") &&
        library.find(g.main_context_new, "g_main_context_new") &&
        library.find(g.main_context_push_thread_default, "g_main_context_push_thread_default") &&
        library.find(g.main_context_pop_thread_default, "g_main_context_pop_thread_default") &&
        library.find(g.main_context_unref, "g_main_context_unref") &&
        library.find(g.type_check_instance_is_a, "g_type_check_instance_is_a") &&
        library.find(g.file_new_for_path, "g_file_new_for_path") &&
        library.find(g.file_query_info, "g_file_query_info") &&
        library.find(g.file_info_get_content_type, "g_file_info_get_content_type") &&
        library.find(g.content_type_guess, "g_content_type_guess") &&
        library.find(g.app_info_get_default_for_type, "g_app_info_get_default_for_type") &&
        library.find(g.file_get_uri, "g_file_get_uri") &&
        library.find(g.app_launch_context_new, "g_app_launch_context_new") &&
        library.find(g.app_info_launch_uris, "g_app_info_launch_uris") &&
        library.find(g.desktop_app_info_get_type, "g_desktop_app_info_get_type") &&
        library.find(g.desktop_app_info_launch_uris_as_manager, "g_desktop_app_info_launch_uris_as_manager");
    if (!all) return std::nullopt;
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

struct GObjectUnref {
  void operator()(gpointer object) const { gio()->object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { gio()->free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Whatever GIO attaches to a main context lands in one of our own, dropped afterwards, instead of the
// global default that nobody here iterates.
class OwnMainContext {
 public:
  explicit OwnMainContext(const Gio& g) : g_(g), context_(g.main_context_new()) {
    g_.main_context_push_thread_default(context_);
  }
  ~OwnMainContext() {
    g_.main_context_pop_thread_default(context_);
    g_.main_context_unref(context_);
  }
  OwnMainContext(const OwnMainContext&) = delete;
  OwnMainContext& operator=(const OwnMainContext&) = delete;

 private:
  const Gio& g_;
  GMainContext* context_;
};

void record_pid(GDesktopAppInfo*, GPid pid, gpointer user_data) {
  auto* target = static_cast<pid_t*>(user_data);
  if (*target <= 0) *target = pid;
}

void new_session(gpointer) {
  ::setsid();
}

Launch open_document(const std::string& path, Mode mode) {
  const Gio* g = gio();
  if (!g) return kFailed;
  OwnMainContext own_context(*g);
  GObjectPtr<GFile> file(g->file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(g->file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  GCharPtr content_type;
  if (info != nullptr && g->file_info_get_content_type(info.get()) != nullptr) {
    content_type.reset(g->strdup(g->file_info_get_content_type(info.get())));
  } else {
    content_type.reset(g->content_type_guess(path.c_str(), nullptr, 0, nullptr));
  }
  if (content_type == nullptr) return kFailed;
  GObjectPtr<GAppInfo> app(g->app_info_get_default_for_type(content_type.get(), FALSE));
  if (app == nullptr) return kFailed;

  GCharPtr uri(g->file_get_uri(file.get()));
  GList uris{uri.get(), nullptr, nullptr};
  GObjectPtr<GAppLaunchContext> launch_context(g->app_launch_context_new());
  if (!g->type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(app.get()),
                                   g->desktop_app_info_get_type())) {
    // No way to learn the process: counts as started, with nothing to wait for.
    bool ok = g->app_info_launch_uris(app.get(), &uris, launch_context.get(), nullptr);
    return ok ? Launch{true, -1} : kFailed;
  }
  pid_t pid = -1;
  // Not reaped by GLib, so that the process can be waited on (or reaped by us when detached).
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  GError* error = nullptr;
  gboolean ok = g->desktop_app_info_launch_uris_as_manager(
      reinterpret_cast<GDesktopAppInfo*>(app.get()), &uris, launch_context.get(), flags,
      mode == Mode::kDetach ? new_session : nullptr, nullptr, record_pid, &pid, &error);
  if (error != nullptr) g->error_free(error);
  if (!ok) {
    if (pid > 0) wait_for(pid);  // started something before failing: do not leave it a zombie
    return kFailed;
  }
  return Launch{true, pid};
}

// --- The three attempts ---

// 1. The whole text as one file: a program runs, a document opens in its viewer.
Launch run_as_file(const Text& text, Mode mode) {
  if (launcher::is_builtin_command(text)) return kFailed;
  std::string path = platform::to_linux_path(text);
  if (path.empty()) return kFailed;
  path = without_missing_exe(std::move(path));
  if (!exists(path)) return kFailed;
  if (is_executable_file(path)) return spawn({path}, mode);
  return open_document(path, mode);
}

// 2. A program with parameters.
Launch run_with_parameters(const launcher::CommandLine& line, Mode mode) {
  if (line.parameters.empty() || launcher::is_builtin_command(line.file)) return kFailed;
  std::optional<std::string> program = find_program(line.file);
  if (!program) return kFailed;
  std::vector<std::string> argv{*program};
  for (std::string& arg : launcher::split_parameters(line.parameters)) argv.push_back(std::move(arg));
  return spawn(argv, mode);
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// 3. The command interpreter, in a terminal the user can see when there is one (and a screen to show it on).
Launch run_in_interpreter(const launcher::CommandLine& line, Mode mode) {
  // The file and parameters arrive as sh's $0 and $@, so that no character of the text is ever parsed as
  // shell syntax. sh knows no backslash paths, so the file is mapped as for the other attempts.
  std::string file = platform::to_linux_path(line.file);
  std::vector<std::string> shell{"/bin/sh", "-c", "\"$0\" \"$@\"", file.empty() ? line.file : file};
  for (std::string& arg : launcher::split_parameters(line.parameters)) shell.push_back(std::move(arg));
  if (has_display()) {
    for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
      if (auto path = find_on_path(terminal)) {
        std::vector<std::string> argv{*path, "-e"};
        argv.insert(argv.end(), shell.begin(), shell.end());
        return spawn(argv, mode);
      }
    }
  }
  return spawn(shell, mode);
}

void launch(const Text& text, Mode mode) {
  Launch result = run_as_file(text, mode);
  if (!result.started) {
    launcher::CommandLine line = launcher::split_command(text);
    if (line.file.empty()) return;
    result = run_with_parameters(line, mode);
    if (!result.started) result = run_in_interpreter(line, mode);
  }
  if (result.started) finish(result, mode);
}

}  // namespace

void LinuxProcessLauncher::open_and_wait(const Text& text) {
  launch(text, Mode::kWait);
}

void LinuxProcessLauncher::start_detached(const Text& text) {
  launch(text, Mode::kDetach);
}

}  // namespace zok
