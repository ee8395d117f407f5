#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "host/platform/files.h"
#include "host/platform/startup.h"
#include "host/status.h"
#include "reporter/app.h"

namespace {

// What the reporter needs to start (memory, a thread) could not be had before its run began: the fatal
// failure of memory, its box and exit 0. Made anew, in case what was made before is part of what failed.
[[noreturn]] void out_of_memory_at_start(int number) {
  try {
    const std::atomic<bool> no_stop{false};
    const auto startup = zok::platform::start_up(&no_stop);
    startup->dialogs().tell("Critical Error #" + std::to_string(number), "Out of memory");
  } catch (...) {
    // Not even the box: the end is the same.
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main() {
  // Before anything opens a file (SDL and Xlib included): a reporter started with its standard
  // descriptors closed would otherwise hand their numbers to the log or the X connection.
  zok::platform::fill_standard_descriptors();
  try {
    return zok::run_app();
  } catch (const zok::OutOfMemory& e) {
    out_of_memory_at_start(e.number);
  } catch (const std::bad_alloc&) {
    out_of_memory_at_start(zok::oom::kText);
  } catch (const std::system_error&) {
    out_of_memory_at_start(zok::oom::kText);
  }
}
