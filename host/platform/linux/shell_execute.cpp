// The Linux stand-in for the Windows shell's starts, built from posix_spawn and GIO: a program runs, a
// document opens in its default application, and the interpreter's attempt runs sh in a visible terminal.
#include "host/platform/linux/shell_execute.h"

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
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/platform/launch.h"
#include "host/platform/paths.h"
#include "host/process_launcher_internal.h"
#include "host/runtime_library.h"

extern char** environ;

namespace zok {
namespace {

using Mode = platform::StartMode;

// How every child of one call starts: waited for or detached, and with which environment.
struct Start {
  Mode mode;
  const std::vector<std::string>& environment;
  std::vector<char*> envp;

  Start(Mode m, const std::vector<std::string>& env) : mode(m), environment(env) {
    envp.reserve(env.size() + 1);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
};

// What an attempt gave: nothing, or a start (with the process when the platform names one). `refused`
// stops the later attempts; `error` is why a program that exists could not be started.
struct Launch {
  bool started = false;
  pid_t pid = -1;
  bool refused = false;
  int error = 0;
  std::string program;
};

Launch failed() {
  return Launch{};
}

Launch started(pid_t pid) {
  Launch l;
  l.started = true;
  l.pid = pid;
  return l;
}

Launch refused() {
  Launch l;
  l.refused = true;
  return l;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first bytes of a regular file, read without blocking; nullopt when what the name leads to now is not
// a regular file (it may have changed since it was looked at).
std::optional<std::string> read_head(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string();  // unreadable: nothing known of its content
  struct stat st {};
  std::optional<std::string> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[256];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    head = std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return head;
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
  std::string path = platform::native_path(file);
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

// argv[0] is the path to run. Never through a shell of its own making.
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
  decltype(&g_content_type_is_a) content_type_is_a;
  decltype(&g_app_info_get_default_for_type) app_info_get_default_for_type;
  decltype(&g_file_get_uri) file_get_uri;
  decltype(&g_app_launch_context_new) app_launch_context_new;
  decltype(&g_app_launch_context_setenv) app_launch_context_setenv;
  decltype(&g_app_launch_context_unsetenv) app_launch_context_unsetenv;
  decltype(&g_app_info_launch_uris) app_info_launch_uris;
  decltype(&g_desktop_app_info_get_type) desktop_app_info_get_type;
  decltype(&g_desktop_app_info_get_boolean) desktop_app_info_get_boolean;
  decltype(&g_desktop_app_info_get_filename) desktop_app_info_get_filename;
  decltype(&g_desktop_app_info_new_from_keyfile) desktop_app_info_new_from_keyfile;
  decltype(&g_desktop_app_info_launch_uris_as_manager) desktop_app_info_launch_uris_as_manager;
  decltype(&g_key_file_new) key_file_new;
  decltype(&g_key_file_load_from_file) key_file_load_from_file;
  decltype(&g_key_file_set_boolean) key_file_set_boolean;
  decltype(&g_key_file_free) key_file_free;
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
        library.find(g.content_type_is_a, "g_content_type_is_a") &&
        library.find(g.app_info_get_default_for_type, "g_app_info_get_default_for_type") &&
        library.find(g.file_get_uri, "g_file_get_uri") &&
        library.find(g.app_launch_context_new, "g_app_launch_context_new") &&
        library.find(g.app_launch_context_setenv, "g_app_launch_context_setenv") &&
        library.find(g.app_launch_context_unsetenv, "g_app_launch_context_unsetenv") &&
        library.find(g.app_info_launch_uris, "g_app_info_launch_uris") &&
        library.find(g.desktop_app_info_get_type, "g_desktop_app_info_get_type") &&
        library.find(g.desktop_app_info_get_boolean, "g_desktop_app_info_get_boolean") &&
        library.find(g.desktop_app_info_get_filename, "g_desktop_app_info_get_filename") &&
        library.find(g.desktop_app_info_new_from_keyfile, "g_desktop_app_info_new_from_keyfile") &&
        library.find(g.desktop_app_info_launch_uris_as_manager,
                     "g_desktop_app_info_launch_uris_as_manager") &&
        library.find(g.key_file_new, "g_key_file_new") &&
        library.find(g.key_file_load_from_file, "g_key_file_load_from_file") &&
        library.find(g.key_file_set_boolean, "g_key_file_set_boolean") &&
        library.find(g.key_file_free, "g_key_file_free");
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

// In the child between fork and exec, so only async-signal-safe calls. GLib forks without resetting what
// the reporter ignores or blocks; posix_spawn's children get the same through SpawnSetup.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void child_of_wait(gpointer) {
  default_signals();
}

void child_of_detach(gpointer) {
  default_signals();
  ::setsid();
}

// The name's own type, which decides what a document is and which program opens it.
std::string name_type(const std::string& path, bool* is_program) {
  *is_program = false;
  const Gio* g = gio();
  if (!g) {
    // Without the MIME database only the endings the reporter itself uses are known.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (launcher::has_exe_suffix(name)) {
      *is_program = true;
      return "application/x-ms-dos-executable";
    }
    return name.find('.') == std::string::npos ? "application/octet-stream" : "application/x-document";
  }
  GCharPtr type(g->content_type_guess(path.c_str(), nullptr, 0, nullptr));
  if (type == nullptr) return "application/octet-stream";
  *is_program = g->content_type_is_a(type.get(), "application/x-executable") ||
                g->content_type_is_a(type.get(), "application/x-ms-dos-executable");
  return type.get();
}

// A desktop file that asks to be activated over D-Bus gives no process to wait for: the same entry with
// the request taken out starts its Exec line instead. A program that hands the document to an instance
// already running then ends at once, which is the platform giving no process.
GObjectPtr<GAppInfo> spawnable(const Gio& g, GObjectPtr<GAppInfo> app) {
  auto* desktop = reinterpret_cast<GDesktopAppInfo*>(app.get());
  if (!g.desktop_app_info_get_boolean(desktop, "DBusActivatable")) return app;
  const char* filename = g.desktop_app_info_get_filename(desktop);
  if (filename == nullptr) return app;
  GKeyFile* keys = g.key_file_new();
  GObjectPtr<GAppInfo> copy;
  if (g.key_file_load_from_file(keys, filename, G_KEY_FILE_NONE, nullptr)) {
    g.key_file_set_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, "DBusActivatable", FALSE);
    copy.reset(reinterpret_cast<GAppInfo*>(g.desktop_app_info_new_from_keyfile(keys)));
  }
  g.key_file_free(keys);
  return copy != nullptr ? std::move(copy) : std::move(app);
}

// The launch context carries the children's environment: exactly `environment`, whatever this process
// has set since.
void set_environment(const Gio& g, GAppLaunchContext* context, const std::vector<std::string>& environment) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view current(*entry);
    const std::string name(current.substr(0, current.find('=')));
    const bool kept = std::ranges::any_of(environment, [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    if (!kept) g.app_launch_context_unsetenv(context, name.c_str());
  }
  for (const std::string& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    g.app_launch_context_setenv(context, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1);
  }
}

Launch open_document(const std::string& path, bool folder, const Start& start) {
  const Gio* g = gio();
  if (!g) return failed();
  OwnMainContext own_context(*g);
  GObjectPtr<GFile> file(g->file_new_for_path(path.c_str()));
  bool program_type = false;
  // A folder's name says nothing of it: "logs.txt" may well be one.
  std::string by_name = folder ? "inode/directory" : name_type(path, &program_type);
  GCharPtr content_type;
  if (by_name != "application/octet-stream" && !program_type) {
    content_type.reset(g->strdup(by_name.c_str()));
  } else {
    GObjectPtr<GFileInfo> info(g->file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                  G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info != nullptr && g->file_info_get_content_type(info.get()) != nullptr) {
      content_type.reset(g->strdup(g->file_info_get_content_type(info.get())));
    } else {
      content_type.reset(g->content_type_guess(path.c_str(), nullptr, 0, nullptr));
    }
  }
  if (content_type == nullptr) return failed();
  GObjectPtr<GAppInfo> app(g->app_info_get_default_for_type(content_type.get(), FALSE));
  if (app == nullptr) return failed();

  GCharPtr uri(g->file_get_uri(file.get()));
  GList uris{uri.get(), nullptr, nullptr};
  GObjectPtr<GAppLaunchContext> launch_context(g->app_launch_context_new());
  set_environment(*g, launch_context.get(), start.environment);
  if (!g->type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(app.get()),
                                   g->desktop_app_info_get_type())) {
    // No way to learn the process: counts as started, with nothing to wait for.
    bool ok = g->app_info_launch_uris(app.get(), &uris, launch_context.get(), nullptr);
    return ok ? started(-1) : failed();
  }
  app = spawnable(*g, std::move(app));
  pid_t pid = -1;
  // Not reaped by GLib, so that the process can be waited on (or reaped by us when detached).
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  GError* error = nullptr;
  gboolean ok = g->desktop_app_info_launch_uris_as_manager(
      reinterpret_cast<GDesktopAppInfo*>(app.get()), &uris, launch_context.get(), flags,
      start.mode == Mode::kDetach ? child_of_detach : child_of_wait, nullptr, record_pid, &pid, &error);
  if (error != nullptr) g->error_free(error);
  if (!ok) {
    if (pid > 0) wait_for(pid);  // started something before failing: do not leave it a zombie
    return failed();
  }
  return started(pid);
}

}  // namespace

namespace launcher {

FileKind examine(const std::string& path) {
  FileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return decide_kind(facts);
  if (S_ISDIR(st.st_mode)) {
    facts.type = FileFacts::Type::kFolder;
    return decide_kind(facts);
  }
  facts.type = S_ISREG(st.st_mode) ? FileFacts::Type::kRegular : FileFacts::Type::kSpecial;
  if (facts.type == FileFacts::Type::kSpecial) return decide_kind(facts);
  const std::optional<std::string> head = read_head(path);
  if (!head) {
    facts.type = FileFacts::Type::kSpecial;
    return decide_kind(facts);
  }
  facts.name_type = name_type(path, &facts.name_type_is_program);
  facts.head = *head;
  return decide_kind(facts);
}

}  // namespace launcher

namespace {

// --- The three attempts ---

// A name to show a viewer: relative names get "./" so that none is taken for an option.
std::string as_argument(const std::string& path) {
  return path.starts_with('/') ? path : "./" + path;
}

// 1. The whole text as one file: a program runs, a document opens in its viewer.
Launch run_as_file(const std::string& text, const Start& start) {
  std::string path = platform::native_path(text);
  if (path.empty()) return failed();
  path = without_missing_exe(std::move(path));
  switch (launcher::examine(path)) {
    case launcher::FileKind::kMissing:
      return failed();
    case launcher::FileKind::kSpecial:
      return refused();
    case launcher::FileKind::kProgram:
      return spawn({path}, start);
    case launcher::FileKind::kFolder:
      return open_document(path, true, start);
    case launcher::FileKind::kDocument:
      break;
  }
  return open_document(path, false, start);
}

// 2. A program with parameters.
Launch run_with_parameters(const launcher::CommandLine& line, const Start& start) {
  std::optional<std::string> program = find_program(line.file);
  if (!program || launcher::examine(*program) != launcher::FileKind::kProgram) return failed();
  std::vector<std::string> argv{*program};
  for (std::string& arg : launcher::split_parameters(line.parameters)) argv.push_back(std::move(arg));
  return spawn(argv, start);
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The command in a terminal the user can see when there is one (and a screen to show it on).
Launch in_terminal(const std::vector<std::string>& command, const Start& start) {
  if (has_display()) {
    for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
      if (auto path = find_on_path(terminal)) {
        std::vector<std::string> argv{*path, "-e"};
        argv.insert(argv.end(), command.begin(), command.end());
        return spawn(argv, start);
      }
    }
  }
  return spawn(command, start);
}

// 3. The command interpreter. A document it is given is shown in a pager, never run; a program that an
// earlier attempt could not start gets the reason, where the interpreter would only say "not found".
Launch run_in_interpreter(const launcher::CommandLine& line, const Start& start, const Launch& earlier) {
  // sh knows no backslash paths, so the file is mapped as for the other attempts.
  std::string file = platform::native_path(line.file);
  if (file.empty()) file = line.file;
  if (earlier.error != 0) {
    struct stat st {};
    const bool executable = ::stat(earlier.program.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
    const std::string message = launcher::cannot_run_text(
        earlier.program, earlier.error, read_head(earlier.program).value_or(""), executable);
    // The message arrives as sh's $0: not one character of it is parsed as shell syntax.
    return in_terminal({"/bin/sh", "-c", "printf '%s\\n' \"$0\" >&2", message}, start);
  }
  // What sh would find: the file itself when it names one, else the first program of that name on PATH.
  std::string target = file;
  if (file.find('/') == std::string::npos && !exists(file)) target = find_on_path(file).value_or("");
  switch (target.empty() ? launcher::FileKind::kMissing : launcher::examine(target)) {
    case launcher::FileKind::kSpecial:
    case launcher::FileKind::kFolder:
      return failed();
    case launcher::FileKind::kDocument:
      for (const char* pager : {"pager", "less", "more"}) {
        if (auto path = find_on_path(pager)) return in_terminal({*path, as_argument(target)}, start);
      }
      return failed();
    case launcher::FileKind::kMissing:
    case launcher::FileKind::kProgram:
      break;
  }
  // The file and parameters arrive as sh's $0 and $@, so that no character of the text is ever parsed as
  // shell syntax.
  std::vector<std::string> shell{"/bin/sh", "-c", "\"$0\" \"$@\"", file};
  for (std::string& arg : launcher::split_parameters(line.parameters)) shell.push_back(std::move(arg));
  return in_terminal(shell, start);
}

// One launch's starts. A start with parameters only ever runs a program: a document takes none.
class LinuxStarter : public platform::Starter {
 public:
  LinuxStarter(Mode mode, std::vector<std::string> environment)
      : environment_(std::move(environment)), start_(mode, environment_) {}

  platform::Started start_file(const std::string& file, const std::string& parameters) override {
    Launch result =
        parameters.empty() ? run_as_file(file, start_) : run_with_parameters({file, parameters}, start_);
    // The last program that exists but could not start is the one the interpreter's attempt explains.
    if (result.error != 0) earlier_ = result;
    if (result.started) finish(result, start_.mode);
    return {result.started, result.refused};
  }

  void start_in_interpreter(const std::string& file, const std::string& parameters) override {
    const Launch result = run_in_interpreter({file, parameters}, start_, earlier_);
    if (result.started) finish(result, start_.mode);
  }

 private:
  const std::vector<std::string> environment_;
  const Start start_;
  Launch earlier_;
};

}  // namespace

namespace platform {

std::unique_ptr<Starter> new_starter(StartMode mode, std::vector<std::string> environment) {
  return std::make_unique<LinuxStarter>(mode, std::move(environment));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
}  // namespace zok
