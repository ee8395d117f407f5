#include "host/platform/windows/arithmetic_fault.h"

#include <atomic>

namespace zok::platform {
namespace {

std::atomic<DWORD> g_thread{0};
std::atomic<HANDLE> g_wake{nullptr};
std::atomic<bool> g_seen{false};
std::atomic<bool> g_installed{false};

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_INT_DIVIDE_BY_ZERO ||
      GetCurrentThreadId() != g_thread.load())
    return EXCEPTION_CONTINUE_SEARCH;
  g_seen.store(true);
  if (HANDLE wake = g_wake.load()) SetEvent(wake);
  for (;;) Sleep(INFINITE);  // the window thread shows the box and ends the process
}

}  // namespace

void watch_division_by_zero(DWORD script_thread, HANDLE wake) {
  g_wake.store(wake);
  g_thread.store(script_thread);
  if (!g_installed.exchange(true)) AddVectoredExceptionHandler(1, on_exception);
}

bool division_by_zero_seen() {
  return g_seen.load();
}

}  // namespace zok::platform
