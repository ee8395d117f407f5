// A division by zero on Windows: caught on the watched thread, passed on anywhere else.
#include "host/platform/windows/arithmetic_fault.h"

#include <gtest/gtest.h>

#include <thread>

namespace zok::platform {
namespace {

// Both volatile: a constant dividend lets the compiler replace the division (1 / x by a compare).
volatile int g_dividend = 100;
volatile int g_zero = 0;
volatile int g_result = 0;

DWORD WINAPI divide_by_zero(void*) {
  g_result = g_dividend / g_zero;
  return 0;
}

TEST(DivisionByZero, OnTheWatchedThreadSetsTheFlagWakesAndParksTheThread) {
  EXPECT_FALSE(division_by_zero_seen());
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, divide_by_zero, nullptr, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  watch_division_by_zero(id, wake);
  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(wake, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(division_by_zero_seen());
  EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the thread went on";
  // The parked thread stays parked until the process ends.
  CloseHandle(thread);
  CloseHandle(wake);
}

TEST(DivisionByZeroDeathTest, OnAnyOtherThreadGoesOnToTheSystem) {
  EXPECT_EXIT(
      {
        watch_division_by_zero(GetCurrentThreadId(), nullptr);
        std::thread other([] { divide_by_zero(nullptr); });
        other.join();
        std::exit(0);
      },
      [](int status) { return static_cast<DWORD>(status) == EXCEPTION_INT_DIVIDE_BY_ZERO; }, "");
}

}  // namespace
}  // namespace zok::platform
