// The crash log: texts and records byte for byte under a fixed clock, the slot's states, a line cut short
// by a failing item, and the real file under a second writer, at 5 GiB and across a kill between items.
#include "reporter/crash_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform/linux/files.h"

namespace zok {
namespace {

std::tm at(int hour, int minute, int second, int month, int day, int year) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_year = year - 1900;
  return t;
}

const std::tm kWorked = at(12, 34, 56, 12, 19, 2024);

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

// Keeps every write as one item; the write numbered `fail_at` (from 1) fails with `fail_code`.
class FakeFiles : public platform::FileSystem {
 public:
  Result<int> open_append(std::string_view text) override {
    opened.emplace_back(text);
    if (open_code != 0) return {-1, open_code};
    return {next_handle++, 0};
  }
  ErrorCode write(int handle, std::string_view bytes) override {
    ++write_calls;
    handles_written.push_back(handle);
    if (write_calls == fail_at) return fail_code;
    items.emplace_back(bytes);
    return 0;
  }
  void close(int handle) override { closed.push_back(handle); }

  std::string bytes() const {
    std::string all;
    for (const auto& item : items) all += item;
    return all;
  }

  ErrorCode open_code = 0;
  int fail_at = 0;
  ErrorCode fail_code = code::kPathFileAccessError;
  int next_handle = 7;
  int write_calls = 0;
  std::vector<std::string> opened;
  std::vector<std::string> items;
  std::vector<int> handles_written;
  std::vector<int> closed;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TempFolder {
 public:
  TempFolder() {
    std::string templ = "/tmp/zok_log_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string joined(const std::vector<std::string>& items, size_t count) {
  std::string all;
  for (size_t i = 0; i < count && i < items.size(); ++i) all += items[i];
  return all;
}

// ---- texts ----

TEST(ClockTexts, TwoDigitFieldsWithLeadingZeros) {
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
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(single_text(static_cast<float>(n)), " " + std::to_string(n));
}

// ---- records ----

struct RecordCase {
  const char* name;
  std::function<ErrorCode(CrashLog&)> write;
  std::vector<std::string> items;
};

// The records the reporter writes, each item as its own write.
const std::vector<RecordCase>& record_cases() {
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

TEST(Records, ByteForByteOneWritePerItem) {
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
  const auto line = [&](const std::function<ErrorCode()>& write) {
    files.items.clear();
    EXPECT_EQ(write(), 0u);
    return files.bytes();
  };
  const std::string boot = line([&] { return log.write_boot_line(); });
  EXPECT_EQ(boot, "Z.O.K Crash Reporter boot 12:34:56 on 12-19-2024\r\n");
  EXPECT_EQ(boot.size(), 48u + 2);
  const std::string debug = line([&] { return log.write_debug_line(""); });
  EXPECT_EQ(debug, "12:34:56|| \r\n");
  EXPECT_EQ(debug.size(), 11u + 2);
  const std::string error = line([&] { return log.write_error_line(53, 106, 1.0f, "File not found"); });
  EXPECT_EQ(error, "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n");
  EXPECT_EQ(error.size(), 50u + 2);
  const std::string ten = line([&] { return log.write_error_line(53, 106, 10.0f, "File not found"); });
  EXPECT_EQ(ten, "12:34:56|PRG_ERR-# 53 @L# 106 | 10 | File not found\r\n");
}

TEST(Records, BootLineReadsTheTimeBeforeTheDate) {
  // Written across midnight: the time is read first, the date at its own item, later.
  FakeFiles files;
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
  EXPECT_EQ(log.open_slot("\\other.txt"), 55u);
  EXPECT_EQ(files.opened, std::vector<std::string>{"\\zoklog.txt"});
  EXPECT_EQ(log.write_empty_line(), 0u);
  EXPECT_EQ(files.handles_written, std::vector<int>{7});
  EXPECT_TRUE(files.closed.empty());
}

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
    files.open_code = 0;
    EXPECT_EQ(log.open_slot("\\zoklog.txt"), 0u) << "a refused open does not hold the slot";
  }
  platform::LinuxFileSystem real;
  FakeClock clock;
  CrashLog log(real, clock);
  EXPECT_EQ(log.open_slot(""), 76u);
  EXPECT_FALSE(log.is_open());
}

// ---- a failing item stops the line ----

TEST(FailingItem, WriteFailureAtEachItemStopsTheLineThere) {
  for (const RecordCase& c : record_cases()) {
    for (int k = 1; k <= static_cast<int>(c.items.size()); ++k) {
      FakeFiles files;
      files.fail_at = k;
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

TEST(FailingItem, ClockFailingAtTheDateLeavesTheBootLineOpenEnded) {
  TempFolder folder;
  const std::string path = folder.file("zoklog.txt");
  platform::LinuxFileSystem files;
  FakeClock clock({kWorked, std::nullopt});
  CrashLog log(files, clock);
  ASSERT_EQ(log.open_slot(path), 0u);
  EXPECT_EQ(log.write_boot_line(), 5u);
  EXPECT_TRUE(log.is_open());
  log.close_slot();
  EXPECT_EQ(read_file(path), "Z.O.K Crash Reporter boot 12:34:56 on ");
}

TEST(FailingItem, ClockFailingAtTheFirstItemWritesNothing) {
  for (const RecordCase& c : record_cases()) {
    if (std::string(c.name) == "boot record") continue;  // its clock items come later, see above
    FakeFiles files;
    FakeClock clock({std::nullopt});
    CrashLog log(files, clock);
    ASSERT_EQ(log.open_slot("\\zoklog.txt"), 0u);
    EXPECT_EQ(c.write(log), 5u) << c.name;
    EXPECT_EQ(files.write_calls, 0) << c.name;
  }
}

// ---- the real file ----

TEST(RealFile, SecondWriterLinesAndOurRecordsAllSurviveWhole) {
  TempFolder folder;
  const std::string path = folder.file("zoklog.txt");
  constexpr int kChildLines = 10000, kRecords = 1000;
  const auto child_line = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "C%05d from the other writer\n", i);
    return std::string(buf);
  };

  int started[2];
  ASSERT_EQ(pipe(started), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(started[0]);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (int i = 0; i < kChildLines; ++i) {
      const std::string line = child_line(i);
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
      if (i == 100 && write(started[1], "g", 1) != 1) _exit(3);  // under way: let the parent start
    }
    _exit(0);
  }
  close(started[1]);
  char go;
  ASSERT_EQ(read(started[0], &go, 1), 1);
  close(started[0]);

  platform::LinuxFileSystem files;
  FakeClock clock;
  CrashLog log(files, clock);
  std::vector<std::string> ours;  // every item we write, in order
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(log.open_slot(path), 0u);
    ASSERT_EQ(log.write_error_line(53, i, 1.0f, "record " + std::to_string(i)), 0u);
    log.close_slot();
    for (const char* fixed : {"12:34:56", "|PRG_ERR-#", " 53 ", "@L#"}) ours.emplace_back(fixed);
    ours.push_back(" " + std::to_string(i) + " ");
    for (const char* fixed : {"|", " 1 ", "| "}) ours.emplace_back(fixed);
    ours.push_back("record " + std::to_string(i));
    ours.emplace_back("\r\n");
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The file must be the two write sequences merged, each write whole: the other writer's lines start with
  // 'C', none of our items does, so the merge reads back without guessing.
  const std::string content = read_file(path);
  size_t at = 0, theirs = 0, mine = 0, theirs_inside_ours = 0;
  while (at < content.size()) {
    const bool is_theirs = content[at] == 'C';
    const std::string& expected = is_theirs ? child_line(static_cast<int>(theirs)) : ours[mine];
    ASSERT_TRUE(is_theirs ? theirs < kChildLines : mine < ours.size()) << "extra bytes at " << at;
    ASSERT_EQ(content.compare(at, expected.size(), expected), 0)
        << "at byte " << at << " expected \"" << expected << "\", found \"" << content.substr(at, 40) << "\"";
    at += expected.size();
    if (is_theirs) {
      ++theirs;
      if (mine > 0 && mine < ours.size()) ++theirs_inside_ours;
    } else {
      ++mine;
    }
  }
  EXPECT_EQ(theirs, static_cast<size_t>(kChildLines));
  EXPECT_EQ(mine, ours.size());
  EXPECT_GT(theirs_inside_ours, 0u) << "the two writers never overlapped, so this proved nothing";
}

TEST(RealFile, RecordGoesAfterWhatIsThere) {
  const std::string record = "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n";
  TempFolder folder;
  platform::LinuxFileSystem files;
  FakeClock clock;
  {
    // A log whose last line was cut short keeps that byte; the record follows directly.
    const std::string path = folder.file("cut.txt");
    std::ofstream(path, std::ios::binary) << "earlier\r\npartial";
    CrashLog log(files, clock);
    ASSERT_EQ(log.open_slot(path), 0u);
    ASSERT_EQ(log.write_error_line(53, 106, 1.0f, "File not found"), 0u);
    log.close_slot();
    EXPECT_EQ(read_file(path), "earlier\r\npartial" + record);
  }
  {
    // Past 4 GiB: a sparse 5 GiB file gets the record at 5 GiB exactly.
    constexpr off_t kFiveGiB = off_t{5} << 30;
    const std::string path = folder.file("big.txt");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kFiveGiB), 0);
    CrashLog log(files, clock);
    ASSERT_EQ(log.open_slot(path), 0u);
    ASSERT_EQ(log.write_error_line(53, 106, 1.0f, "File not found"), 0u);
    log.close_slot();
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, kFiveGiB + static_cast<off_t>(record.size()));
    std::string tail(record.size() + 1, '?');
    ASSERT_EQ(pread(fd, tail.data(), tail.size(), kFiveGiB - 1), static_cast<ssize_t>(tail.size()));
    EXPECT_EQ(tail, std::string(1, '\0') + record);
    close(fd);
  }
}

// Passes writes through to the real file and kills the process right after the k-th one.
class KillAfter : public platform::LinuxFileSystem {
 public:
  explicit KillAfter(int k) : k_(k) {}
  ErrorCode write(int handle, std::string_view bytes) override {
    const ErrorCode e = LinuxFileSystem::write(handle, bytes);
    if (++written_ == k_) raise(SIGKILL);
    return e;
  }

 private:
  int k_;
  int written_ = 0;
};

TEST(RealFile, KillBetweenItemsLeavesExactlyTheItemsBefore) {
  const std::vector<std::string>& boot_items = record_cases().front().items;
  TempFolder folder;
  for (int k = 1; k <= 5; ++k) {
    const std::string path = folder.file("kill" + std::to_string(k) + ".txt");
    const pid_t pid = fork();
    if (pid == 0) {
      KillAfter files(k);
      FakeClock clock;
      CrashLog log(files, clock);
      if (log.open_slot(path) != 0) _exit(2);
      record_cases().front().write(log);
      _exit(3);  // not reached: killed at item k
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "item " << k << ", status " << status;
    EXPECT_EQ(read_file(path), joined(boot_items, static_cast<size_t>(k))) << "killed after item " << k;
  }
}

}  // namespace
}  // namespace zok
