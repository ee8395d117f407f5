#include "host/platform/linux/gio_library.h"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "host/platform/linux/default_application.h"
#include "host/runtime_library.h"

namespace zok::platform::shell {

namespace {

// Long enough for a cold look-up on a loaded machine, short enough that a user waiting on a status screen
// is not left wondering.
constexpr auto kDeadline = std::chrono::seconds(4);

// Never reset: the late thread may still be stuck inside GLib, and each further look-up could cost
// the user another full wait.
std::atomic<bool> given_up{false};

// The process's address space now, in bytes; 0 when it cannot be read.
std::size_t address_space() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::strtoull(text, nullptr, 10) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Room for what GLib makes during a look-up: a few descriptors (its wake-up pipes, a bus connection) and
// the address space of a few thread stacks and of its libraries. Taken and given back at once. What the
// first look-up took for good (GIO's libraries, the stack that the next thread gets again) counts as room
// already had, so that a later look-up is checked for the same room as the first.
constexpr std::size_t kAddressSpace = std::size_t{64} << 20;
std::atomic<std::size_t> kept_by_first{0};

bool room_for_glib() {
  constexpr int kDescriptors = 16;
  int fds[kDescriptors];
  int opened = 0;
  while (opened < kDescriptors && (fds[opened] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) ++opened;
  for (int i = 0; i < opened; ++i) ::close(fds[i]);
  if (opened < kDescriptors) return false;
  const std::size_t wanted = kAddressSpace - std::min(kept_by_first.load(), kAddressSpace / 2);
  void* space = ::mmap(nullptr, wanted, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return false;
  ::munmap(space, wanted);
  return true;
}

// Held by shared_ptr on both sides, since either the waiter or the worker may be the last to
// leave. The mutex guards both flags.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool abandoned = false;
};

}  // namespace

void prepare_process_for_lookups() {
  ::mallopt(M_ARENA_MAX, 1);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return;
  // Where GLib finds the user's bus without the variable.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat st {};
    if (::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

bool run_bounded(std::function<void()> work, std::function<void()> late) {
  if (given_up.load() || !room_for_glib()) return false;
  static std::atomic<bool> first{true};
  const bool is_first = first.exchange(false);
  const std::size_t before = is_first ? address_space() : 0;
  auto pending = std::make_shared<Pending>();
  std::thread thread;
  try {
    thread = std::thread([pending, work = std::move(work), late = std::move(late)] {
      try {
        work();
      } catch (const std::exception&) {
        // Out of memory in the middle: the work gave nothing.
      }
      bool abandoned = false;
      {
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->ended = true;
        abandoned = pending->abandoned;
      }
      pending->changed.notify_all();
      if (abandoned) late();
    });
  } catch (const std::system_error&) {
    return false;  // no thread to spare
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (pending->changed.wait_for(lock, kDeadline, [&] { return pending->ended; })) {
    lock.unlock();
    // Joined, not left to end on its own: its stack is free again before the next look-up checks for room.
    thread.join();
    if (const std::size_t after = is_first ? address_space() : 0; before != 0 && after > before) {
      kept_by_first.store(after - before);
    }
    return true;
  }
  pending->abandoned = true;
  given_up.store(true);
  lock.unlock();
  thread.detach();
  return false;
}

const Gio* gio() {
  // Initialised once, even with several threads calling; a failed load is remembered too and not
  // tried again.
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    // Static, so the library object outlives the lambda and the pointers copied into the table
    // stay usable.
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
    // All or nothing: one missing symbol gives no table, so callers test only the pointer from
    // gio() and not each function.
    if (!all) return std::nullopt;
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace zok::platform::shell
