/*
 * A process-wide vectored handler compares an exception's code and thread with the globals that
 * watch_arithmetic_faults sets; on a match it raises g_seen, signals the event and never returns,
 * so another thread has to read the flag.
 */
#include "host/platform/windows/arithmetic_fault.h"

#include <atomic>

namespace zok::platform {
namespace {

constexpr DWORD kArithmeticFaults[] = {
    EXCEPTION_INT_DIVIDE_BY_ZERO,    EXCEPTION_INT_OVERFLOW,         EXCEPTION_FLT_DIVIDE_BY_ZERO,
    EXCEPTION_FLT_INVALID_OPERATION, EXCEPTION_FLT_OVERFLOW,         EXCEPTION_FLT_UNDERFLOW,
    EXCEPTION_FLT_INEXACT_RESULT,    EXCEPTION_FLT_DENORMAL_OPERAND, EXCEPTION_FLT_STACK_CHECK,
    STATUS_FLOAT_MULTIPLE_FAULTS,    STATUS_FLOAT_MULTIPLE_TRAPS,
};

std::atomic<DWORD> g_thread{0};
std::atomic<HANDLE> g_wake{nullptr};
std::atomic<bool> g_seen{false};
std::atomic<bool> g_installed{false};

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (!is_arithmetic_fault(info->ExceptionRecord->ExceptionCode) || GetCurrentThreadId() != g_thread.load())
    return EXCEPTION_CONTINUE_SEARCH;
  // The flag goes up before the event, so a thread woken by it already finds arithmetic_fault_seen
  // true.
  g_seen.store(true);
  if (HANDLE wake = g_wake.load()) SetEvent(wake);
  for (;;) Sleep(INFINITE);  // the window thread shows the box and ends the process
}

}  // namespace

bool is_arithmetic_fault(DWORD exception_code) {
  for (const DWORD code : kArithmeticFaults) {
    if (code == exception_code) return true;
  }
  return false;
}

void watch_arithmetic_faults(DWORD script_thread, HANDLE wake) {
  // The event is stored before the thread id: a fault that matches the new id finds its event in
  // place.
  g_wake.store(wake);
  g_thread.store(script_thread);
  // exchange lets only the first call register the handler; later calls just replace the two
  // globals.
  if (!g_installed.exchange(true)) AddVectoredExceptionHandler(1, on_exception);
}

bool arithmetic_fault_seen() {
  return g_seen.load();
}

}  // namespace zok::platform
