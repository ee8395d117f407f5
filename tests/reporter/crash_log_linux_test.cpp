// The crash log on Linux's own files under what only Linux can stage here: a second writer in a forked
// process, a log past 4 GiB, and a kill between items.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform/linux/files.h"
#include "reporter/crash_log.h"
#include "tests/host/platform/linux/temp_folder.h"
#include "tests/reporter/crash_log_cases.h"

namespace zok {
namespace {

using platform::test_support::TempFolder;
using test::FakeClock;
using test::record_cases;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string joined(const std::vector<std::string>& items, size_t count) {
  std::string all;
  for (size_t i = 0; i < count && i < items.size(); ++i) all += items[i];
  return all;
}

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
