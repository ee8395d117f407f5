#include "host/platform/linux/default_application.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/platform/linux/editor_modes.h"
#include "host/platform/linux/file_kind.h"
#include "host/platform/linux/gio_library.h"

extern char** environ;

namespace zok::platform::shell {
namespace {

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

// A desktop file that asks to be activated over D-Bus gives no process to wait for: the same entry with
// the request taken out starts its Exec line instead. A program that hands the document to an instance
// already running then ends at once, which is the platform giving no process; for a wait, a known editor's
// Exec line gets its waiting mode (`waiting`) so that it does not.
GObjectPtr<GAppInfo> spawnable(const Gio& g, GObjectPtr<GAppInfo> app, bool wait,
                               std::optional<WaitingExec>& waiting) {
  auto* desktop = reinterpret_cast<GDesktopAppInfo*>(app.get());
  const bool activatable = g.desktop_app_info_get_boolean(desktop, "DBusActivatable");
  if (!activatable && !wait) return app;
  const char* filename = g.desktop_app_info_get_filename(desktop);
  if (filename == nullptr) return app;
  GKeyFile* keys = g.key_file_new();
  GObjectPtr<GAppInfo> copy;
  if (g.key_file_load_from_file(keys, filename, G_KEY_FILE_NONE, nullptr)) {
    GCharPtr exec(g.key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr));
    if (exec != nullptr && wait) waiting = waiting_exec(exec.get());
    if (waiting && waiting->exec != exec.get()) {
      g.key_file_set_string(keys, G_KEY_FILE_DESKTOP_GROUP, "Exec", waiting->exec.c_str());
    } else if (!activatable) {
      g.key_file_free(keys);
      return app;  // started as it is
    }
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

// What the desktop's tools fall back on where neither the user's nor the system's lists name a default
// and GIO knows none (without a MIME cache it knows no program for any type): the desktop files that list
// the type. GIO still reads them; only the choice among them is made here.
GObjectPtr<GAppInfo> registered_for_type(const Gio& g, const char* type,
                                         const std::vector<std::string>& environment) {
  GList* all = g.app_info_get_all();
  std::vector<GAppInfo*> apps;
  std::vector<Candidate> candidates;
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* app = static_cast<GAppInfo*>(item->data);
    const char* const* types =
        g.type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(app), g.desktop_app_info_get_type())
            ? g.app_info_get_supported_types(app)
            : nullptr;
    bool listed = false;
    for (; types != nullptr && *types != nullptr && !listed; ++types)
      listed = std::string_view(*types) == type;
    auto* desktop = reinterpret_cast<GDesktopAppInfo*>(app);
    const char* filename = listed ? g.desktop_app_info_get_filename(desktop) : nullptr;
    if (filename == nullptr) continue;
    GCharPtr preference(g.desktop_app_info_get_string(desktop, "InitialPreference"));
    apps.push_back(app);
    candidates.push_back({filename, preference ? std::atoi(preference.get()) : 0});
  }
  const auto index = preferred(candidates, data_dirs(environment));
  GAppInfo* chosen = index ? apps[*index] : nullptr;
  // The list holds a reference to each program: all go but the one chosen.
  for (GList* item = all; item != nullptr; item = item->next) {
    if (item->data != chosen) g.object_unref(item->data);
  }
  g.list_free(all);
  return GObjectPtr<GAppInfo>(chosen);
}

}  // namespace

std::vector<std::string> data_dirs(const std::vector<std::string>& environment) {
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    for (const std::string& entry : environment) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  };
  std::vector<std::string> dirs;
  const auto home = value("XDG_DATA_HOME");
  if (home && !home->empty()) {
    dirs.push_back(*home);
  } else if (const auto user = value("HOME")) {
    dirs.push_back(*user + "/.local/share");
  }
  auto system = value("XDG_DATA_DIRS");
  if (!system || system->empty()) system = "/usr/local/share/:/usr/share/";
  std::size_t start = 0;
  while (start <= system->size()) {
    const std::size_t colon = std::min(system->find(':', start), system->size());
    if (colon > start) dirs.push_back(system->substr(start, colon - start));
    start = colon + 1;
  }
  for (std::string& dir : dirs) {
    while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  }
  return dirs;
}

std::optional<std::size_t> preferred(const std::vector<Candidate>& candidates,
                                     const std::vector<std::string>& dirs) {
  auto folder = [&](const std::string& filename) {
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      if (filename.starts_with(dirs[i] + "/applications/")) return i;
    }
    return dirs.size();
  };
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!best) {
      best = i;
      continue;
    }
    const Candidate& a = candidates[i];
    const Candidate& b = candidates[*best];
    const auto key_a = std::make_tuple(-a.preference, folder(a.filename), std::string_view(a.filename));
    const auto key_b = std::make_tuple(-b.preference, folder(b.filename), std::string_view(b.filename));
    if (key_a < key_b) best = i;
  }
  return best;
}

namespace {

Launch open_now(const std::string& path, bool folder, const Start& start) {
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
  if (app == nullptr) app = registered_for_type(*g, content_type.get(), start.environment);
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
  // Only a wait needs a process that lasts until the document is closed.
  std::optional<WaitingExec> waiting;
  app = spawnable(*g, std::move(app), start.mode == Mode::kWait, waiting);
  std::string tmpdir;
  if (waiting && waiting->own_tmpdir) {
    tmpdir = private_tmpdir(start.environment);
    if (!tmpdir.empty()) g->app_launch_context_setenv(launch_context.get(), "TMPDIR", tmpdir.c_str());
  }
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
    if (!tmpdir.empty()) ::rmdir(tmpdir.c_str());
    return failed();
  }
  Launch launch = started(pid);
  launch.scratch_dir = std::move(tmpdir);
  // An editor the table does not know may hand the log to a copy of itself and end at once.
  if (start.mode == Mode::kWait && !waiting) launch.shown_as = path.substr(path.rfind('/') + 1);
  return launch;
}

}  // namespace

Launch open_document(const std::string& path, bool folder, const Start& start) {
  const Mode mode = start.mode;
  // The look-up may outlive this call, so it has its own copy of everything it needs.
  const std::optional<Launch> launched = bounded<Launch>(
      [path, folder, mode, environment = start.environment]() -> std::optional<Launch> {
        const Start own(mode, environment);
        return open_now(path, folder, own);
      },
      // A viewer started after all, once the wait had been given up: nobody waits for it now.
      [](Launch& late) { finish(late, Mode::kDetach); });
  // No look-up, or none in time: the document cannot be opened, and no other attempt may show it either,
  // so that the step is passed over.
  return launched ? *launched : refused();
}

}  // namespace zok::platform::shell
