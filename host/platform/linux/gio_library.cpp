/*
 * Runs GLib work on a detached thread that the caller waits for only up to a deadline, and loads
 * libgio at run time into a table of function pointers. Work and waiter share a small heap state
 * that settles who deals with a late result. One missed deadline sets a flag for the whole
 * process, after which run_bounded refuses at once. gio() sets no deadline of its own.
 */
#include "host/platform/linux/gio_library.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/runtime_library.h"

namespace zok::platform::shell {

namespace {

// Long enough for a cold look-up on a loaded machine, short enough that a user waiting on a status screen
// is not left wondering.
constexpr auto kDeadline = std::chrono::seconds(4);

// Never reset: the late thread may still be stuck inside GLib, and each further look-up could cost
// the user another full wait.
std::atomic<bool> given_up{false};

// Room for what GLib makes during a look-up: a few descriptors (its wake-up pipes, a bus connection) and
// the address space of a few thread stacks and of its libraries. Taken and given back at once.
bool room_for_glib() {
  // GLib ends the whole process when it cannot make its wake-up descriptor or get memory, so a
  // shortage has to be noticed before it is called.
  constexpr int kDescriptors = 16;
  int fds[kDescriptors];
  int opened = 0;
  while (opened < kDescriptors && (fds[opened] = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0) ++opened;
  for (int i = 0; i < opened; ++i) ::close(fds[i]);
  // Checked after the closing loop, so a refusal leaks none of the descriptors that did open.
  if (opened < kDescriptors) return false;
  constexpr std::size_t kAddressSpace = std::size_t{64} << 20;
  // 64 << 20 is 67108864 bytes, 64 MiB. PROT_NONE and MAP_NORESERVE make this a test of address
  // space, as a process limit counts it, without using that much memory.
  void* space = ::mmap(nullptr, kAddressSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return false;
  ::munmap(space, kAddressSpace);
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

// True means that the work ended in time, not that it succeeded: an exception in it also counts as
// ended, so the work must report its result through what it captures. After a timeout `late` runs
// on the worker thread once the work ends, to deal with a result nobody waits for. What both
// capture must outlive this call, and `late` must not throw, as it runs outside the try block.
bool run_bounded(std::function<void()> work, std::function<void()> late) {
  if (given_up.load() || !room_for_glib()) return false;
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, work = std::move(work), late = std::move(late)] {
      try {
        work();
      } catch (const std::exception&) {
        // Out of memory in the middle: the work gave nothing.
      }
      bool abandoned = false;
      {
        // Setting one flag and reading the other under the same lock leaves no gap: either the
        // waiter sees `ended` and takes the result, or the worker sees `abandoned` and calls
        // `late`.
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->ended = true;
        abandoned = pending->abandoned;
      }
      pending->changed.notify_all();
      if (abandoned) late();
    }).detach();
  } catch (const std::system_error&) {
    // Neither `work` nor `late` has run here, and `given_up` stays clear, so a later call may try
    // again.
    return false;  // no thread to spare
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate covers work that ended before the wait began as well as spurious wake-ups, and
  // is tested once more at the deadline.
  if (pending->changed.wait_for(lock, kDeadline, [&] { return pending->ended; })) return true;
  // The lock is held again after the wait, so the worker cannot set `ended` between the last test
  // and this line.
  pending->abandoned = true;
  given_up.store(true);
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
