// The crash log: texts and records byte for byte under a fixed clock, the slot's states, a line cut short
// by a failing item, and the record sequences of the script on the platform's own files.
#include "reporter/crash_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/platform/scratch_drive.h"
#include "tests/reporter/crash_log_cases.h"

namespace zok {
namespace {

using test::at;
using test::FakeClock;
using test::kWorked;
using test::record_cases;
using test::RecordCase;

// Keeps every write as one item; the write numbered `fail_at` (from 1) fails with `fail_code`.
class FakeFiles : public platform::FileSystem {
 public:
  // The path is recorded before the refusal check, so `opened` also holds refused attempts. A
  // refusal returns -1 with the code and uses up no handle. Successful opens get 7, 8 and so on,
  // which lets the slot tests tell a first open from a reopen.
  Result<int> open_append(std::string_view text) override {
    opened.emplace_back(text);
    if (open_code != 0) return {-1, open_code};
    return {next_handle++, 0};
  }
  // The call and its handle are counted before the failure check, while the bytes are kept only on
  // success. A failed write therefore shows up in `write_calls` and `handles_written` but not in
  // `items`.
  ErrorCode write(int handle, std::string_view bytes) override {
    ++write_calls;
    handles_written.push_back(handle);
    if (write_calls == fail_at) return fail_code;
    items.emplace_back(bytes);
    return 0;
  }
  // Nothing is checked here, so closing the same handle twice would leave it in `closed` twice and
  // fail the comparison.
  void close(int handle) override { closed.push_back(handle); }

  std::string bytes() const {
    std::string all;
    for (const auto& item : items) all += item;
    return all;
  }

  ErrorCode open_code = 0;
  // The count is already at least 1 when it is compared, so 0 means that no write fails.
  int fail_at = 0;
  ErrorCode fail_code = code::kPathFileAccessError;
  int next_handle = 7;
  int write_calls = 0;
  std::vector<std::string> opened;
  std::vector<std::string> items;
  std::vector<int> handles_written;
  std::vector<int> closed;
};

// ---- texts ----

TEST(ClockTexts, TwoDigitFieldsWithLeadingZeros) {
  // Fields are padded even when the value is short of digits: the year 987 is stored as tm_year
  // -913 and must come out as "0987". Months are stored from 0, so tm_mon 11 has to print as 12.
  struct Case {
    std::tm when;
    const char* time;
    const char* date;
  } cases[] = {
      {kWorked, "12:34:56", "12-19-2024"},
      {at(0, 0, 0, 1, 1, 2000), "00:00:00", "01-01-2000"},
      {at(1, 2, 3, 2, 9, 2005), "01:02:03", "02-09-2005"},
      {at(23, 59, 59, 12, 31, 1999), "23:59:59", "12-31-1999"},
      {at(13, 5, 7, 10, 10, 987), "13:05:07", "10-10-0987"},
  };
  for (const Case& c : cases) {
    FakeClock clock({c.when});
    EXPECT_EQ(time_text(clock).value, c.time);
    EXPECT_EQ(date_text(clock).value, c.date);
    EXPECT_EQ(time_text(clock).code, 0u);
  }
}

TEST(ClockTexts, EachCallReadsTheClockAnew) {
  // Readings two and three differ only in the day. A date taken from the reading before it would
  // give 01-01-2024 instead of 01-02-2024.
  FakeClock clock({at(9, 0, 0, 1, 1, 2024), at(9, 0, 1, 1, 1, 2024), at(9, 0, 1, 1, 2, 2024)});
  EXPECT_EQ(time_text(clock).value, "09:00:00");
  EXPECT_EQ(time_text(clock).value, "09:00:01");
  EXPECT_EQ(date_text(clock).value, "01-02-2024");
  EXPECT_EQ(clock.reads(), 3u);
}

TEST(ClockTexts, UnreadableClockIsIllegalFunctionCall) {
  FakeClock clock({std::nullopt});
  const Result<Text> time = time_text(clock), date = date_text(clock);
  EXPECT_EQ(time.code, 5u);
  EXPECT_EQ(time.value, "");
  EXPECT_EQ(date.code, 5u);
  EXPECT_EQ(date.value, "");
}

// A number that is not negative carries a space where the minus sign would stand, and no space
// follows the digits; the error line's items add that one, as in " 53 ". Singles drop the zero
// before the point, so -0.5 becomes "-.5", and negative zero prints like zero. INT32_MIN is listed
// because its magnitude, 2147483648, does not fit in a signed 32-bit integer.
TEST(NumberTexts, SignPlaceAndDigits) {
  struct Case {
    Text got;
    const char* want;
  } cases[] = {
      {unsigned_text(0), " 0"},
      {unsigned_text(53), " 53"},
      {unsigned_text(UINT32_MAX), " 4294967295"},
      {signed_text(0), " 0"},
      {signed_text(106), " 106"},
      {signed_text(-1), "-1"},
      {signed_text(INT32_MAX), " 2147483647"},
      {signed_text(INT32_MIN), "-2147483648"},
      {single_text(0.0f), " 0"},
      {single_text(-0.0f), " 0"},
      {single_text(1.5f), " 1.5"},
      {single_text(-0.5f), "-.5"},
      {single_text(0.25f), " .25"},
      {single_text(-3.0f), "-3"},
      {single_text(1234567.0f), " 1234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The error count reaches the log as a float, so whole values must print without a point or
  // decimals.
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(single_text(static_cast<float>(n)), " " + std::to_string(n));
}

// ---- records ----

TEST(Records, ByteForByteOneWritePerItem) {
  // Comparing the item lists, not the joined bytes, also catches items that were merged or split.
  // An empty answer must still be a write of its own, which the joined bytes could not show.
  for (const RecordCase& c : record_cases()) {
    FakeFiles files;
    FakeClock clock;
    CrashLog log(files, clock);
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
    EXPECT_EQ(c.write(log), 0u) << c.name;
    EXPECT_EQ(files.items, c.items) << c.name;
  }
}

TEST(Records, WorkedExampleLines) {
  FakeFiles files;
  FakeClock clock;
  CrashLog log(files, clock);
  ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
  // Clearing the items first leaves the bytes of just one line to measure, while the slot stays
  // open from one line to the next.
  const auto line = [&](const std::function<ErrorCode()>& write) {
    files.items.clear();
    EXPECT_EQ(write(), 0u);
    return files.bytes();
  };
  const std::string boot = line([&] { return log.write_boot_line(); });
  EXPECT_EQ(boot, "Z.O.K Crash Reporter boot 12:34:56 on 12-19-2024\r\n");
  // 26 for the opening text, 8 for the time, 4 for " on " and 10 for the date make 48; the 2 is
  // the CR LF.
  EXPECT_EQ(boot.size(), 48u + 2);
  const std::string debug = line([&] { return log.write_debug_line(""); });
  EXPECT_EQ(debug, "12:34:56|| \r\n");
  EXPECT_EQ(debug.size(), 11u + 2);
  const std::string error = line([&] { return log.write_error_line(53, 106, 1.0f, "File not found"); });
  EXPECT_EQ(error, "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n");
  // The time takes 8, "|PRG_ERR-#" 10, " 53 " 4, "@L#" 3, " 106 " 5, the bar 1, " 1 " 3, "| " 2
  // and the message 14, which makes 50.
  EXPECT_EQ(error.size(), 50u + 2);
  const std::string ten = line([&] { return log.write_error_line(53, 106, 10.0f, "File not found"); });
  EXPECT_EQ(ten, "12:34:56|PRG_ERR-# 53 @L# 106 | 10 | File not found\r\n");
}

TEST(Records, BootLineReadsTheTimeBeforeTheDate) {
  // Written across midnight: the time is read first, the date at its own item, later.
  FakeFiles files;
  // Reading the date first would give 00:00:00 on 12-31-2024, and one shared reading would give
  // 23:59:59 on 12-31-2024, so the expected line rules out both.
  FakeClock clock({at(23, 59, 59, 12, 31, 2024), at(0, 0, 0, 1, 1, 2025)});
  CrashLog log(files, clock);
  ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
  EXPECT_EQ(log.write_boot_line(), 0u);
  EXPECT_EQ(files.bytes(), "Z.O.K Crash Reporter boot 23:59:59 on 01-01-2025\r\n");
}

// ---- the slot ----

TEST(Slot, OpenTwiceKeepsTheFirstFile) {
  FakeFiles files;
  FakeClock clock;
  CrashLog log(files, clock);
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(log.open_slot("\\zoklog.txt"), 0u);
  EXPECT_TRUE(log.is_open());
  // The second open is refused with 55 before it reaches the file system, so its path never
  // appears in `opened`, and the next write still goes to handle 7.
  EXPECT_EQ(log.open_slot("\\other.txt"), 55u);
  EXPECT_EQ(files.opened, std::vector<std::string>{"\\zoklog.txt"});
  EXPECT_EQ(log.write_empty_line(), 0u);
  EXPECT_EQ(files.handles_written, std::vector<int>{7});
  EXPECT_TRUE(files.closed.empty());
}

// The slot is checked before anything else in a line: the result is 52 without a clock reading,
// even for lines that begin with the time.
TEST(Slot, EveryLineOnAClosedSlotIsBadFileNumberAndWritesNothing) {
  const std::function<ErrorCode(CrashLog&)> lines[] = {
      [](CrashLog& log) { return log.write_empty_line(); },
      [](CrashLog& log) { return log.write_boot_line(); },
      [](CrashLog& log) { return log.write_debug_line("x"); },
      [](CrashLog& log) { return log.write_error_line(53, 106, 1.0f, "File not found"); },
  };
  for (const auto& line : lines) {
    FakeFiles files;
    FakeClock clock;
    CrashLog log(files, clock);
    EXPECT_EQ(line(log), 52u);  // never opened
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
    log.close_slot();
    EXPECT_EQ(line(log), 52u);  // opened and closed again
    EXPECT_EQ(files.write_calls, 0);
    EXPECT_EQ(clock.reads(), 0u);
  }
}

TEST(Slot, CloseOnlyWhatIsOpen) {
  FakeFiles files;
  FakeClock clock;
  {
    // The inner scope ends the log's life while `files` lives on, so the handle closed by the
    // destructor can still be checked. The reopened slot holds handle 8.
    CrashLog log(files, clock);
    log.close_slot();  // closed: nothing to do
    EXPECT_TRUE(files.closed.empty());
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
    log.close_slot();
    log.close_slot();
    EXPECT_EQ(files.closed, std::vector<int>{7});
    EXPECT_FALSE(log.is_open());
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);  // reopens after a close
  }
  EXPECT_EQ(files.closed, (std::vector<int>{7, 8})) << "the destructor closes the open slot";
  { CrashLog log(files, clock); }
  EXPECT_EQ(files.closed.size(), 2u) << "the destructor of a closed slot closes nothing";
}

TEST(Slot, RefusedOpenPassesTheCodeAndStaysClosed) {
  for (ErrorCode refused : {76u, 70u, 68u, 53u}) {
    FakeFiles files;
    files.open_code = refused;
    FakeClock clock;
    CrashLog log(files, clock);
    EXPECT_EQ(log.open_slot("\\zoklog.txt"), refused);
    EXPECT_FALSE(log.is_open());
    EXPECT_EQ(log.write_empty_line(), 52u);
    // The same log object is used again, so the success that follows shows that the refusal left
    // no state behind.
    files.open_code = 0;
    EXPECT_EQ(log.open_slot("\\zoklog.txt"), 0u) << "a refused open does not hold the slot";
  }
}

// ---- a failing item stops the line ----

TEST(FailingItem, WriteFailureAtEachItemStopsTheLineThere) {
  // A record of n items is run n times, each time with fresh fakes and a failure one item later.
  // With k = 3 in the boot record, the empty line and the opening text are kept, the time fails,
  // and neither the rest of that line nor the closing empty line is tried.
  for (const RecordCase& c : record_cases()) {
    for (int k = 1; k <= static_cast<int>(c.items.size()); ++k) {
      FakeFiles files;
      files.fail_at = k;
      // Odd and even items fail with different codes, so a line that returned one fixed code
      // instead of the one it received would be caught.
      files.fail_code = k % 2 ? code::kPathFileAccessError : code::kPermissionDenied;
      FakeClock clock;
      CrashLog log(files, clock);
      ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
      EXPECT_EQ(c.write(log), files.fail_code) << c.name << ", item " << k;
      EXPECT_EQ(files.write_calls, k) << c.name << ", item " << k << ": nothing after the failing item";
      EXPECT_EQ(files.items, std::vector<std::string>(c.items.begin(), c.items.begin() + (k - 1)))
          << c.name << ", item " << k;
    }
  }
}

// These records begin with the time, so the clock's code 5 must come back before the first write.
TEST(FailingItem, ClockFailingAtTheFirstItemWritesNothing) {
  for (const RecordCase& c : record_cases()) {
    if (std::string(c.name) == "boot record") continue;  // its clock items come later: see the sequences
    FakeFiles files;
    FakeClock clock({std::nullopt});
    CrashLog log(files, clock);
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
    EXPECT_EQ(c.write(log), 5u) << c.name;
    EXPECT_EQ(files.write_calls, 0) << c.name;
  }
}

// ---- record sequences on the platform's own files ----

// One step of the script on the log, as the recovery script and the error handler run them.
struct Step {
  const char* name;
  // The drive is passed to every step because opening needs it to turn a relative name into a
  // path; the other steps ignore it.
  std::function<ErrorCode(CrashLog&, test::ScratchDrive&)> run;
};

// A null `relative` stands for a log path that has not been set. The pointer itself is captured,
// so the text must outlive the step, as string literals do.
Step open_log(const char* relative) {
  return {"open", [relative](CrashLog& log, test::ScratchDrive& drive) {
            return log.open_slot(relative ? drive.name(relative) : "");
          }};
}
// Closing returns no code, so the step reports 0 to keep its place in the list of codes.
const Step kClose = {"close", [](CrashLog& log, test::ScratchDrive&) {
                       log.close_slot();
                       return ErrorCode{0};
                     }};
const Step kEmptyLine = {"empty", [](CrashLog& log, test::ScratchDrive&) { return log.write_empty_line(); }};
const Step kBootLine = {"boot", [](CrashLog& log, test::ScratchDrive&) { return log.write_boot_line(); }};
const Step kDebugLine = {"debug",
                         [](CrashLog& log, test::ScratchDrive&) { return log.write_debug_line("y"); }};
// The count is fixed at 1.0f, so each record made here shows " 1 " however many came before it.
Step error_line(ErrorCode code, std::int32_t step, const char* text) {
  return {"error",
          [=](CrashLog& log, test::ScratchDrive&) { return log.write_error_line(code, step, 1.0f, text); }};
}

// Unlike a single line, a sequence goes on after a failing step, as the script does once an error
// has been handled. In the last case the boot line writes its time, fails with 5 at the date and
// leaves the slot open. The next open gives 55, the error line lands in that same file directly
// after " on ", and after the close the remaining empty line gets 52.
TEST(Sequences, RecordsOfTheScriptOnThePlatformsOwnFiles) {
  const std::optional<std::tm> unreadable;
  struct Case {
    const char* what;
    // Readings are used up by time and date items only, and the last one repeats, so a single
    // reading serves a whole case.
    std::vector<std::optional<std::tm>> clock;
    std::vector<Step> steps;
    const char* codes;  // each step's code in turn
    const char* file;   // zoklog.txt afterwards, which held "earlier\r\n"
  } cases[] = {
      {"boot, debug and error records while the slot is open",
       {kWorked},
       {open_log("zoklog.txt"), kEmptyLine, kBootLine, kEmptyLine, kClose, open_log("zoklog.txt"), kDebugLine,
        kClose, open_log("zoklog.txt"), error_line(53, 106, "File not found"), kClose},
       "0 0 0 0 0 0 0 0 0 0 0",
       "earlier\r\n\r\nZ.O.K Crash Reporter boot 12:34:56 on 12-19-2024\r\n\r\n12:34:56|y| \r\n"
       "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n"},
      {"lines after a failed open, then a record that opens",
       {kWorked},
       {open_log("missing\\zoklog.txt"), kEmptyLine, kBootLine, kEmptyLine, kClose, open_log("zoklog.txt"),
        kDebugLine, kClose},
       "76 52 52 52 0 0 0 0",
       "earlier\r\n12:34:56|y| \r\n"},
      {"an error record before the log path is set",
       {kWorked},
       {open_log(nullptr), error_line(53, 3, "File not found"), kClose},
       "76 52 0",
       "earlier\r\n"},
      {"the handler's record inside a boot record cut by the clock",
       {kWorked, unreadable, kWorked},
       {open_log("zoklog.txt"), kEmptyLine, kBootLine, open_log("zoklog.txt"),
        error_line(5, 42, "Illegal function call"), kClose, kEmptyLine, kClose},
       "0 0 5 55 0 0 52 0",
       "earlier\r\n\r\nZ.O.K Crash Reporter boot 12:34:56 on "
       "12:34:56|PRG_ERR-# 5 @L# 42 | 1 | Illegal function call\r\n"},
  };
  for (const Case& c : cases) {
    const std::string seen = test::on_drive(
        test::DriveKind::kWritable, {{"zoklog.txt", "earlier\r\n"}}, [&](test::ScratchDrive& drive) {
          FakeClock clock(c.clock);
          std::string codes;
          {
            // The log lives in its own block so that its file is closed before `drive.read` looks
            // at the contents.
            CrashLog log(drive.files(), clock);
            for (const Step& step : c.steps) {
              codes += (codes.empty() ? "" : " ") + std::to_string(step.run(log, drive));
            }
            // The destructor would close a forgotten slot unnoticed. The suffix matches none of
            // the expected code lists, so a sequence that ends with the slot open fails.
            if (log.is_open()) codes += " (left open)";
          }
          // Codes and file contents are returned as one string, so a single comparison covers both
          // and a failure shows them side by side.
          return codes + "|" + drive.read("zoklog.txt");
        });
    EXPECT_EQ(seen, std::string(c.codes) + "|" + c.file) << c.what;
  }
}

}  // namespace
}  // namespace zok
