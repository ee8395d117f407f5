// A division by zero on the script thread, on Windows: a structured exception, caught before any frame-based
// handler sees it, turned into a flag and a wake-up of the window thread, which shows the fatal box.
#pragma once

#include <windows.h>

namespace zok::platform {

// From now on an EXCEPTION_INT_DIVIDE_BY_ZERO raised on the thread `script_thread` sets the flag, signals
// `wake` (an event the window thread waits on; may be null) and parks the faulting thread for good. The same
// exception on any other thread goes on to the system's handling. Call again to watch another thread.
void watch_division_by_zero(DWORD script_thread, HANDLE wake);

// True once the watched thread has divided by zero.
bool division_by_zero_seen();

}  // namespace zok::platform
