#include "reporter/crash_log.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

#include "host/platform/phase_marks.h"

namespace zok {
namespace {

// Two or four digits with leading zeros, without snprintf's worries about truncation.
void append_digits(Text& out, int value, int width) {
  Text digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < static_cast<size_t>(width)) digits.insert(0, width - digits.size(), '0');
  if (value < 0) out.push_back('-');
  out += digits;
}

// One item of a line, made only when the item before it has been written: a clock text read late is the
// time that item was written.
using MakeItem = std::function<Result<Text>()>;

MakeItem fixed(Text bytes) {
  return [bytes = std::move(bytes)] { return Result<Text>{bytes, 0}; };
}

MakeItem clock_item(Result<Text> (*text)(platform::Clock&), platform::Clock& clock) {
  return [text, &clock] { return text(clock); };
}

// A number item carries its trailing space so that number and space land in one write.
MakeItem number(Text digits) {
  return fixed(std::move(digits) + " ");
}

template <class Write>
ErrorCode write_items(std::initializer_list<MakeItem> items, Write write) {
  for (const MakeItem& make : items) {
    const Result<Text> made = make();
    if (!made.ok()) return made.code;
    if (const ErrorCode failed = write(made.value)) return failed;
  }
  return 0;
}

constexpr const char* kLineEnd = "\r\n";

}  // namespace

Result<Text> time_text(platform::Clock& clock) {
  const auto now = clock.local_now();
  if (!now) return {"", code::kIllegalFunctionCall};
  Text out;
  append_digits(out, now->tm_hour, 2);
  out.push_back(':');
  append_digits(out, now->tm_min, 2);
  out.push_back(':');
  append_digits(out, now->tm_sec, 2);
  return {out, 0};
}

Result<Text> date_text(platform::Clock& clock) {
  const auto now = clock.local_now();
  if (!now) return {"", code::kIllegalFunctionCall};
  Text out;
  append_digits(out, now->tm_mon + 1, 2);
  out.push_back('-');
  append_digits(out, now->tm_mday, 2);
  out.push_back('-');
  append_digits(out, now->tm_year + 1900, 4);
  return {out, 0};
}

Text unsigned_text(std::uint32_t n) {
  return " " + std::to_string(n);
}

Text signed_text(std::int32_t n) {
  // Widened first: the magnitude of INT32_MIN does not fit an int32_t.
  const std::int64_t wide = n;
  return wide < 0 ? "-" + std::to_string(-wide) : " " + std::to_string(wide);
}

Text single_text(float x) {
  if (x == 0.0f) return " 0";  // also -0
  const Text sign = std::signbit(x) ? "-" : " ";
  const float magnitude = std::fabs(x);
  if (!std::isfinite(magnitude)) return sign + "inf";
  // Seven significant digits as a single shows them, without the leading zero of a fraction.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(magnitude));
  Text digits = buf;
  if (digits.rfind("0.", 0) == 0) digits.erase(0, 1);
  return sign + digits;
}

ErrorCode CrashLog::open_slot(const Text& log_path) {
  if (is_open()) return code::kFileAlreadyOpen;
  const Result<int> opened = files_.open_append(log_path);
  if (!opened.ok()) return opened.code;
  handle_ = opened.value;
  return 0;
}

void CrashLog::close_slot() {
  if (!is_open()) return;
  files_.close(handle_);
  handle_ = -1;
  platform::mark_phase("log");
}

ErrorCode CrashLog::item(const Text& bytes) {
  return files_.write(handle_, bytes);
}

ErrorCode CrashLog::write_empty_line() {
  if (!is_open()) return code::kBadFileNameOrNumber;
  return item(kLineEnd);
}

ErrorCode CrashLog::write_boot_line() {
  if (!is_open()) return code::kBadFileNameOrNumber;
  return write_items({fixed("Z.O.K Crash Reporter boot "), clock_item(time_text, clock_), fixed(" on "),
                      clock_item(date_text, clock_), fixed(kLineEnd)},
                     [this](const Text& bytes) { return item(bytes); });
}

ErrorCode CrashLog::write_debug_line(const Text& notice_answer) {
  if (!is_open()) return code::kBadFileNameOrNumber;
  return write_items(
      {clock_item(time_text, clock_), fixed("|"), fixed(notice_answer), fixed("| "), fixed(kLineEnd)},
      [this](const Text& bytes) { return item(bytes); });
}

ErrorCode CrashLog::write_error_line(std::uint32_t error_code, std::int32_t error_step, float error_count,
                                     const Text& error_text) {
  if (!is_open()) return code::kBadFileNameOrNumber;
  return write_items({clock_item(time_text, clock_), fixed("|PRG_ERR-#"), number(unsigned_text(error_code)),
                      fixed("@L#"), number(signed_text(error_step)), fixed("|"),
                      number(single_text(error_count)), fixed("| "), fixed(error_text), fixed(kLineEnd)},
                     [this](const Text& bytes) { return item(bytes); });
}

}  // namespace zok
