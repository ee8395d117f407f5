// GIO, opened when the first document is: most of a run never needs it, and linking it would cost every
// start its libraries. The declarations come from its headers, so each pointer has the function's type.
#pragma once

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

namespace zok::platform::shell {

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
  decltype(&g_key_file_get_string) key_file_get_string;
  decltype(&g_key_file_set_string) key_file_set_string;
  decltype(&g_app_info_get_executable) app_info_get_executable;
  decltype(&g_app_info_get_all) app_info_get_all;
  decltype(&g_app_info_get_supported_types) app_info_get_supported_types;
  decltype(&g_desktop_app_info_get_string) desktop_app_info_get_string;
  decltype(&g_list_free) list_free;
  decltype(&g_key_file_free) key_file_free;
};

// Null when GIO or one of its functions is missing: then no document opens.
const Gio* gio();

// A look-up in GIO reads the user's files (lists, desktop files, MIME caches), any of which may be a FIFO
// or lie on a share that does not answer, and GLib ends the process when it cannot make a thread or a
// pipe. So each use of GIO runs `work` on a thread of its own, only when there is room for what GLib
// needs, and is waited for a few seconds at most. False when it was not run or did not end in time; after
// one that did not end GIO is not used again in this process (its thread may hold GIO's locks), and
// `late` runs on that thread if it ends after all.
bool run_bounded(std::function<void()> work, std::function<void()> late);

// run_bounded with a result: nullopt when the work was not run, did not end in time or gave none.
template <class T>
std::optional<T> bounded(std::function<std::optional<T>()> work, std::function<void(T&)> late = {}) {
  auto result = std::make_shared<std::optional<T>>();
  const bool ended = run_bounded([result, work = std::move(work)] { *result = work(); },
                                 [result, late = std::move(late)] {
                                   if (late && *result) late(**result);
                                 });
  if (!ended) return std::nullopt;
  return std::move(*result);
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

}  // namespace zok::platform::shell
