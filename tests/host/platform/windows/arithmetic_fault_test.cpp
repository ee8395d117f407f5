// Arithmetic faults on Windows: each kind caught on the watched thread, anything else and any other thread
// passed on to the system.
#include "host/platform/windows/arithmetic_fault.h"

#include <float.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <thread>

namespace zok::platform {
namespace {

// All volatile: constant operands let the compiler fold the operation or replace it (1 / x by a compare).
volatile int g_dividend = 100;
volatile int g_zero = 0;
volatile int g_int_min = INT_MIN;
volatile int g_minus_one = -1;
volatile int g_result = 0;
volatile double g_one = 1.0;
volatile double g_float_zero = 0.0;
volatile double g_huge = 1e308;
volatile double g_float_result = 0.0;

void divide_by_zero() {
  g_result = g_dividend / g_zero;
}

// The floating-point traps are masked by default: the thread unmasks the ones it means to raise.
void with_traps(unsigned int unmasked, void (*operation)()) {
  unsigned int control = 0;
  _controlfp_s(&control, _MCW_EM & ~unmasked, _MCW_EM);
  operation();
  // The 32-bit build computes on the x87 unit, which overflows only when the result is stored as a double and
  // delivers a trap at its next floating-point instruction, not at the one that raised it.
  g_float_result = g_float_result + g_one;
}

struct FaultCase {
  const char* name;
  void (*fault)();
};

const FaultCase kFaults[] = {
    {"integer division by zero", divide_by_zero},
    {"integer division overflow (INT_MIN / -1)", [] { g_result = g_int_min / g_minus_one; }},
    {"floating-point division by zero",
     [] { with_traps(_EM_ZERODIVIDE, [] { g_float_result = g_one / g_float_zero; }); }},
    {"floating-point invalid operation (0 / 0)",
     [] { with_traps(_EM_INVALID, [] { g_float_result = g_float_zero / g_float_zero; }); }},
    {"floating-point overflow", [] { with_traps(_EM_OVERFLOW, [] { g_float_result = g_huge * g_huge; }); }},
    // The codes a program can raise itself, SSE's several-at-once among them. Windows reports INT_MIN / -1
    // as EXCEPTION_INT_OVERFLOW, Wine (from Linux's SIGFPE) as a division by zero.
    {"raised EXCEPTION_INT_OVERFLOW", [] { RaiseException(EXCEPTION_INT_OVERFLOW, 0, 0, nullptr); }},
    {"raised EXCEPTION_FLT_UNDERFLOW", [] { RaiseException(EXCEPTION_FLT_UNDERFLOW, 0, 0, nullptr); }},
    {"raised EXCEPTION_FLT_INEXACT_RESULT",
     [] { RaiseException(EXCEPTION_FLT_INEXACT_RESULT, 0, 0, nullptr); }},
    {"raised EXCEPTION_FLT_DENORMAL_OPERAND",
     [] { RaiseException(EXCEPTION_FLT_DENORMAL_OPERAND, 0, 0, nullptr); }},
    {"raised EXCEPTION_FLT_STACK_CHECK", [] { RaiseException(EXCEPTION_FLT_STACK_CHECK, 0, 0, nullptr); }},
    {"raised STATUS_FLOAT_MULTIPLE_FAULTS",
     [] { RaiseException(STATUS_FLOAT_MULTIPLE_FAULTS, 0, 0, nullptr); }},
    {"raised STATUS_FLOAT_MULTIPLE_TRAPS",
     [] { RaiseException(STATUS_FLOAT_MULTIPLE_TRAPS, 0, 0, nullptr); }},
};

DWORD WINAPI run_fault(void* fault) {
  reinterpret_cast<void (*)()>(fault)();
  return 0;
}

// Exit status 0: the flag was set, the wake signalled and the thread parked; 2 to 4 say what failed.
[[noreturn]] void fault_on_the_watched_thread(void (*fault)()) {
  if (arithmetic_fault_seen()) std::_Exit(2);
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, run_fault, reinterpret_cast<void*>(fault), CREATE_SUSPENDED, &id);
  watch_arithmetic_faults(id, wake);
  ResumeThread(thread);
  if (WaitForSingleObject(wake, 10000) != WAIT_OBJECT_0 || !arithmetic_fault_seen()) std::_Exit(3);
  // The parked thread stays parked until the process ends.
  if (WaitForSingleObject(thread, 200) != static_cast<DWORD>(WAIT_TIMEOUT)) std::_Exit(4);
  std::_Exit(0);
}

TEST(ArithmeticFaultDeathTest, EachKindOnTheWatchedThreadSetsTheFlagWakesAndParksTheThread) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(fault_on_the_watched_thread(c.fault), testing::ExitedWithCode(0), "");
  }
}

TEST(ArithmeticFaultDeathTest, OnAnyOtherThreadGoesOnToTheSystem) {
  EXPECT_EXIT(
      {
        watch_arithmetic_faults(GetCurrentThreadId(), nullptr);
        std::thread other(divide_by_zero);
        other.join();
        std::exit(0);
      },
      [](int status) { return static_cast<DWORD>(status) == EXCEPTION_INT_DIVIDE_BY_ZERO; }, "");
}

TEST(ArithmeticFaultDeathTest, OtherExceptionsOnTheWatchedThreadGoOnToTheSystem) {
  EXPECT_EXIT(
      {
        watch_arithmetic_faults(GetCurrentThreadId(), nullptr);
        RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        std::exit(0);
      },
      [](int status) { return static_cast<DWORD>(status) == EXCEPTION_ILLEGAL_INSTRUCTION; }, "");
}

TEST(ArithmeticFault, OnlyTheArithmeticCodesAreTaken) {
  const struct {
    DWORD code;
    bool arithmetic;
  } cases[] = {
      {EXCEPTION_INT_DIVIDE_BY_ZERO, true},
      {EXCEPTION_INT_OVERFLOW, true},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, true},
      {EXCEPTION_FLT_INVALID_OPERATION, true},
      {EXCEPTION_FLT_OVERFLOW, true},
      {EXCEPTION_FLT_UNDERFLOW, true},
      {EXCEPTION_FLT_INEXACT_RESULT, true},
      {EXCEPTION_FLT_DENORMAL_OPERAND, true},
      {EXCEPTION_FLT_STACK_CHECK, true},
      {STATUS_FLOAT_MULTIPLE_FAULTS, true},
      {STATUS_FLOAT_MULTIPLE_TRAPS, true},
      {EXCEPTION_ACCESS_VIOLATION, false},
      {EXCEPTION_STACK_OVERFLOW, false},
      {EXCEPTION_ILLEGAL_INSTRUCTION, false},
      {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, false},
      {EXCEPTION_BREAKPOINT, false},
      {0xE06D7363, false},  // a C++ exception thrown by another compiler's runtime
  };
  for (const auto& c : cases) EXPECT_EQ(is_arithmetic_fault(c.code), c.arithmetic) << std::hex << c.code;
}

}  // namespace
}  // namespace zok::platform
