// CrashLog: the log slot, the three record kinds, and the clock and number texts they are made of.
//
// A record is written by several steps of the script (open, lines, close), so each operation here is one
// step's worth and returns that step's error code. Every item of a line is handed to the operating system
// as soon as it is made, so a crash after any item leaves every earlier byte in the file.
#pragma once

#include <cstdint>

#include "host/platform/clock.h"
#include "host/platform/files.h"
#include "host/status.h"

namespace zok {

// HH:MM:SS and MM-DD-YYYY of the local clock, read anew at every call; code 5 and "" when it cannot be read.
Result<Text> time_text(platform::Clock& clock);
Result<Text> date_text(platform::Clock& clock);
// " 53", " 0"; "-7" for negative numbers; " 1" to " 10" for the whole values the reporter formats.
Text unsigned_text(std::uint32_t n);
Text signed_text(std::int32_t n);
Text single_text(float x);

class CrashLog {
 public:
  CrashLog(platform::FileSystem& files, platform::Clock& clock) : files_(files), clock_(clock) {}
  ~CrashLog() { close_slot(); }
  CrashLog(const CrashLog&) = delete;
  CrashLog& operator=(const CrashLog&) = delete;

  // 55 when the slot is open already; the platform's code when the file is refused (the slot stays closed).
  ErrorCode open_slot(const Text& log_path);
  // Does nothing when the slot is closed.
  void close_slot();
  bool is_open() const { return handle_ >= 0; }

  // Line steps: 52 when the slot is closed (nothing written); otherwise the code of the first item that
  // fails, after which nothing more of the line (not even CR LF) is written.
  ErrorCode write_empty_line();
  ErrorCode write_boot_line();
  ErrorCode write_debug_line(const Text& notice_answer);
  ErrorCode write_error_line(std::uint32_t error_code, std::int32_t error_step, float error_count,
                             const Text& error_text);

 private:
  ErrorCode item(const Text& bytes);

  platform::FileSystem& files_;
  platform::Clock& clock_;
  int handle_ = -1;
};

}  // namespace zok
