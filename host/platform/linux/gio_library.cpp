#include "host/platform/linux/gio_library.h"

#include <optional>

#include "host/runtime_library.h"

namespace zok::platform::shell {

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
        library.find(g.key_file_get_string, "g_key_file_get_string") &&
        library.find(g.key_file_set_string, "g_key_file_set_string") &&
        library.find(g.app_info_get_executable, "g_app_info_get_executable") &&
        library.find(g.app_info_get_all, "g_app_info_get_all") &&
        library.find(g.app_info_get_supported_types, "g_app_info_get_supported_types") &&
        library.find(g.desktop_app_info_get_string, "g_desktop_app_info_get_string") &&
        library.find(g.list_free, "g_list_free") && library.find(g.key_file_free, "g_key_file_free");
    if (!all) return std::nullopt;
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace zok::platform::shell
