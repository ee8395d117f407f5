// An arithmetic fault on the script thread, on Windows: a structured exception, caught before any
// frame-based handler sees it, turned into a flag and a wake-up of the window thread, which shows the fatal
// box.
#pragma once

#include <windows.h>

namespace zok::platform {

// The exception codes taken as an arithmetic fault, the ones Linux gathers under SIGFPE: an integer division
// by zero or its overflow (INT_MIN / -1), and every floating-point trap (masked unless a program unmasks
// them; SSE reports several at once under the "multiple" codes).
bool is_arithmetic_fault(DWORD exception_code);

// From now on an arithmetic fault raised on the thread `script_thread` sets the flag, signals `wake` (an
// event the window thread waits on; may be null) and parks the faulting thread for good. Any other exception
// there, and the same fault on any other thread, goes on to the system's handling. Call again to watch
// another thread.
void watch_arithmetic_faults(DWORD script_thread, HANDLE wake);

// True once the watched thread has had an arithmetic fault.
bool arithmetic_fault_seen();

}  // namespace zok::platform
