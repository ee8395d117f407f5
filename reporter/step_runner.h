// StepRunner and ErrorTrap: numbered steps, the check point that ends each of them, and the trap that hands
// a failure to the error handler.
//
// A step is one line of the script: step(n, action), test(n, condition, guarded), call(n, routine) or
// ret(n). The C++ call stack is the return stack; the runner counts its depth. end_run() unwinds the script
// thread with RunEnded, caught only where the thread starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "host/console/keys.h"
#include "host/platform/dialogs.h"
#include "host/status.h"

namespace zok {

// Thrown by end_run: no later step runs.
struct RunEnded {};

// The default texts of the codes the reporter's operations raise; "Unprintable error" for any other.
const char* default_error_text(ErrorCode code);

class StepRunner {
 public:
  // `fatal` shows a fatal failure box and ends the process; tests replace it.
  using FatalHandler = std::function<void(const std::string& caption, const std::string& text)>;

  StepRunner(RequestFlags& flags, platform::Dialogs& dialogs, FatalHandler fatal)
      : flags_(flags), dialogs_(dialogs), fatal_(std::move(fatal)) {}

  // The error handler the trap enters; it ends with resume_next (or end_run).
  void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }

  // Reports a failure of the running step; the first one counts.
  void raise_error(ErrorCode code) {
    if (pending_ != 0) return;
    pending_ = static_cast<std::int32_t>(code) <= 0 ? code::kIllegalFunctionCall : code;
  }
  // Raises a non-zero code; true while the step has not failed, so that `ok(a) && ok(b)` stops at the
  // first failing operation and the rest of the step takes no effect.
  bool ok(ErrorCode code) {
    if (code != 0) raise_error(code);
    return pending_ == 0;
  }
  // The value of an operation that gives one, or its empty value when it failed.
  template <class T>
  T value(Result<T> r) {
    if (!ok(r.code)) return T{};
    return r.value;
  }
  bool failed() const { return pending_ != 0; }

  template <class F>
  void step(std::int32_t n, F&& action) {
    guarded(action);
    finish_step(n);
  }
  // A condition: when its test fails, it counts as holding and the guarded steps run after the failure
  // was dealt with.
  template <class C, class G>
  void test(std::int32_t n, C&& condition, G&& then) {
    test(n, condition, then, [] {});
  }
  template <class C, class G, class E>
  void test(std::int32_t n, C&& condition, G&& then, E&& otherwise) {
    bool holds = false;
    guarded([&] { holds = condition(); });
    if (failed()) holds = true;
    finish_step(n);
    if (holds)
      then();
    else
      otherwise();
  }
  template <class R>
  void call(std::int32_t n, R&& routine) {
    if (depth_ >= kMaxDepth) fatal_failure("Critical Error", "Out of stack space");
    ++depth_;
    try {
      routine();
    } catch (...) {
      --depth_;
      throw;
    }
    finish_step(n);
  }
  void ret(std::int32_t n) {
    if (depth_ == 0)
      raise_error(code::kReturnWithoutGosub);
    else
      --depth_;
    finish_step(n);
  }

  // The check point of step n. Nothing pending costs three loads: no lock, no system call.
  void finish_step(std::int32_t n) {
    if (pending_ != 0 || flags_.pause_requested.load(std::memory_order_relaxed) ||
        flags_.stop_requested.load(std::memory_order_relaxed))
      finish_step_slow(n);
  }
  void arm_trap() { trap_armed_ = true; }
  // Ends the handling of a failure (step 215); 20 when nothing is being handled.
  void resume_next();
  [[noreturn]] void end_run() { throw RunEnded{}; }
  [[noreturn]] void fatal_failure(const std::string& caption, const std::string& text);

  bool trap_armed() const { return trap_armed_; }
  bool handling() const { return handling_; }
  ErrorCode error_code() const { return error_code_; }
  std::int32_t error_step() const { return error_step_; }
  int depth() const { return depth_; }

  static constexpr int kMaxDepth = 64;

 private:
  template <class F>
  void guarded(F&& action) {
    try {
      action();
    } catch (const OutOfMemory& e) {
      fatal_failure("Critical Error #" + std::to_string(e.number), "Out of memory");
    } catch (const std::bad_alloc&) {
      fatal_failure("Critical Error #" + std::to_string(oom::kText), "Out of memory");
    }
  }

  void finish_step_slow(std::int32_t n);

  RequestFlags& flags_;
  platform::Dialogs& dialogs_;
  FatalHandler fatal_;
  std::function<void()> handler_;
  ErrorCode pending_ = 0;
  bool trap_armed_ = false;
  bool handling_ = false;
  ErrorCode error_code_ = 0;
  std::int32_t error_step_ = 0;
  int depth_ = 0;
};

}  // namespace zok
