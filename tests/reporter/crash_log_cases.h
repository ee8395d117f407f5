// What the crash log tests share: a clock that hands out given readings, and the records the reporter
// writes, item by item.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reporter/crash_log.h"

namespace zok::test {

inline std::tm at(int hour, int minute, int second, int month, int day, int year) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_year = year - 1900;
  return t;
}

inline const std::tm kWorked = at(12, 34, 56, 12, 19, 2024);

// Hands out the given readings in order (the last one from then on); nullopt is an unreadable clock.
class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(std::vector<std::optional<std::tm>> readings = {kWorked})
      : readings_(std::move(readings)) {}
  std::optional<std::tm> local_now() override {
    const size_t i = reads_ < readings_.size() ? reads_ : readings_.size() - 1;
    ++reads_;
    return readings_[i];
  }
  size_t reads() const { return reads_; }

 private:
  std::vector<std::optional<std::tm>> readings_;
  size_t reads_ = 0;
};

struct RecordCase {
  const char* name;
  std::function<ErrorCode(CrashLog&)> write;
  std::vector<std::string> items;
};

// The records the reporter writes, each item as its own write.
inline const std::vector<RecordCase>& record_cases() {
  static const std::vector<RecordCase> cases = {
      {"boot record",
       [](CrashLog& log) {
         ErrorCode e = log.write_empty_line();
         if (!e) e = log.write_boot_line();
         if (!e) e = log.write_empty_line();
         return e;
       },
       {"\r\n", "Z.O.K Crash Reporter boot ", "12:34:56", " on ", "12-19-2024", "\r\n", "\r\n"}},
      {"debug, empty answer",
       [](CrashLog& log) { return log.write_debug_line(""); },
       {"12:34:56", "|", "", "| ", "\r\n"}},
      {"debug, answer with separators",
       [](CrashLog& log) { return log.write_debug_line("Yes|No, later"); },
       {"12:34:56", "|", "Yes|No, later", "| ", "\r\n"}},
      {"error 53 at 106, count 1",
       [](CrashLog& log) { return log.write_error_line(53, 106, 1.0f, "File not found"); },
       {"12:34:56", "|PRG_ERR-#", " 53 ", "@L#", " 106 ", "|", " 1 ", "| ", "File not found", "\r\n"}},
      {"error 0 at -1, count 10",
       [](CrashLog& log) { return log.write_error_line(0, -1, 10.0f, "a|b,c"); },
       {"12:34:56", "|PRG_ERR-#", " 0 ", "@L#", "-1 ", "|", " 10 ", "| ", "a|b,c", "\r\n"}},
  };
  return cases;
}

}  // namespace zok::test
