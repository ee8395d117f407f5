// Fatal failures end the process with their box and status 0: out of memory in a step, and a real
// division by zero on the script thread.
#include "reporter/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#include "host/platform/startup.h"
#include "reporter/step_runner.h"

namespace zok {
namespace {

// Prints what the box would show, so that the death test can read it from stderr.
class PrintingDialogs : public platform::Dialogs {
 public:
  bool ask_yes_no(const std::string& caption, const std::string&) override {
    std::fprintf(stderr, "dialog %s\n", caption.c_str());
    return true;
  }
  void tell(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "box [%s] [%s]\n", caption.c_str(), text.c_str());
  }
};

void run_failing_step(std::function<void()> action) {
  RequestFlags flags;
  PrintingDialogs dialogs;
  StepRunner runner(flags, dialogs, [&](const std::string& caption, const std::string& text) {
    show_fatal_and_exit(dialogs, caption, text);
  });
  // Neither the handler nor a later step may run after a fatal failure.
  runner.set_handler([] { _exit(3); });
  runner.arm_trap();
  runner.step(40, [&] {
    runner.raise_error(53);
    action();
  });
  _exit(4);
}

TEST(FatalFailure, OutOfMemoryShowsItsNumberedBoxAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_failing_step([] { throw std::bad_alloc(); }), testing::ExitedWithCode(0),
              "box \\[Critical Error #1\\] \\[Out of memory\\]");
  EXPECT_EXIT(run_failing_step([] { throw OutOfMemory{oom::kImage}; }), testing::ExitedWithCode(0),
              "box \\[Critical Error #4\\] \\[Out of memory\\]");
}

// The hardware's fault is what is tested, so the undefined-behaviour check must not catch it first.
__attribute__((noinline, no_sanitize("integer-divide-by-zero", "signed-integer-overflow"))) int divide(
    int a, int b) {
  return a / b;
}

void divide_on_a_script_thread(int dividend, int divisor) {
  std::thread script([dividend, divisor] {
    platform::install_arithmetic_fault_handler();
    // Both operands read at run time, so that the compiler cannot fold or replace the division.
    volatile int a = dividend, b = divisor;
    std::fprintf(stderr, "result %d\n", divide(a, b));
    _exit(5);  // never reached: the faulting thread is parked
  });
  script.detach();
  // What the window thread does when it sees the fault.
  while (!platform::arithmetic_fault()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PrintingDialogs dialogs;
  show_fatal_and_exit(dialogs, "Critical Error", "Division by zero");
}

TEST(FatalFailure, AnArithmeticFaultOnTheScriptThreadShowsTheBoxAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A division by zero, and the one division whose quotient does not fit.
  const std::pair<int, int> divisions[] = {{7, 0}, {INT_MIN, -1}};
  for (const auto& [dividend, divisor] : divisions) {
    SCOPED_TRACE(testing::Message() << dividend << " / " << divisor);
    EXPECT_EXIT(divide_on_a_script_thread(dividend, divisor), testing::ExitedWithCode(0),
                "box \\[Critical Error\\] \\[Division by zero\\]");
  }
}

}  // namespace
}  // namespace zok
