/*
 * Holds the slow side of the step runner: what happens at a check point when a pause, a stop or a
 * failure is waiting. A failure goes to the script's handler if the trap is armed and no other
 * failure is being handled, and otherwise to a question for the user. Ending the run is done by
 * throwing RunEnded.
 */
#include "reporter/step_runner.h"

#include <thread>

namespace zok {

const char* default_error_text(ErrorCode code) {
  switch (code) {
    case 3:
      return "RETURN without GOSUB";
    case 5:
      return "Illegal function call";
    case 9:
      return "Subscript out of range";
    case 10:
      return "Duplicate definition";
    case 20:
      return "RESUME without error";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 55:
      return "File already open";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    case 258:
      return "Invalid handle";
    default:
      return "Unprintable error";
  }
}

void StepRunner::finish_step_slow(std::int32_t n) {
  // A stop outranks everything, also a failure that is then never reported.
  while (flags_.pause_requested.load(std::memory_order_relaxed) ||
         flags_.stop_requested.load(std::memory_order_relaxed)) {
    if (flags_.stop_requested.load()) end_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pending_ == 0) return;
  const ErrorCode c = pending_;
  // The failure is moved out of pending_ before the handler starts, because the handler's own
  // steps use the same field: left set, it would make ok() false in each of them.
  if (trap_armed_ && !handling_ && handler_) {
    error_code_ = c;
    error_step_ = n;
    pending_ = 0;
    handling_ = true;
    handler_();
    return;
  }
  const bool go_on =
      dialogs_.ask_yes_no("Unhandled Error #" + std::to_string(c),
                          "Line:" + std::to_string(n) + "\n" + default_error_text(c) + "\nContinue?");
  if (!go_on) end_run();
  pending_ = 0;
}

// Only resets state; the actual resuming is the return from handler_() in finish_step_slow.
void StepRunner::resume_next() {
  if (!handling_) {
    raise_error(code::kResumeWithoutError);
    return;
  }
  handling_ = false;
  error_code_ = 0;
}

void StepRunner::fatal_failure(const std::string& caption, const std::string& text) {
  fatal_(caption, text);
  // The handler ends the process; should a test's handler return, no later step may run either.
  throw RunEnded{};
}

}  // namespace zok
