// The crash log's Windows files: the refusal table, and what Windows (here Wine) itself gives.
#include "host/platform/windows/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/platform/clock.h"
#include "tests/host/platform/windows/scratch.h"

namespace zok::platform {
namespace {

using test::read_all;
using test::ScratchDir;
using test::write_all;

TEST(WindowsFileErrors, OpenAndWriteRefusalsMapToTheReporterCodes) {
  struct Case {
    DWORD err;
    ErrorCode open, write;
  };
  const Case cases[] = {
      {ERROR_PATH_NOT_FOUND, 76, 75},    {ERROR_ACCESS_DENIED, 70, 70},    {ERROR_WRITE_PROTECT, 70, 75},
      {ERROR_SHARING_VIOLATION, 70, 75}, {ERROR_LOCK_VIOLATION, 70, 70},   {ERROR_INVALID_DRIVE, 68, 75},
      {ERROR_NOT_READY, 68, 75},         {ERROR_FILE_NOT_FOUND, 53, 75},   {ERROR_INVALID_NAME, 53, 75},
      {ERROR_DISK_FULL, 53, 75},         {ERROR_HANDLE_DISK_FULL, 53, 75},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_error_code(FileOperation::kOpen, c.err), c.open) << "open, error " << c.err;
    EXPECT_EQ(last_error_code(FileOperation::kWrite, c.err), c.write) << "write, error " << c.err;
  }
}

TEST(WindowsFiles, CreatesAMissingFileAndAppendsAfterExistingContent) {
  ScratchDir dir;
  WindowsFileSystem files;
  const std::string fresh = dir / "fresh.txt";
  Result<int> h = files.open_append(fresh);
  ASSERT_EQ(h.code, 0u);
  EXPECT_EQ(files.write(h.value, "\r\n"), 0u);
  files.close(h.value);
  EXPECT_EQ(read_all(fresh), "\r\n");

  // A last line without its end stays as it is; nothing is truncated.
  const std::string old = dir / "old.txt";
  write_all(old, "earlier run, no line end");
  h = files.open_append(old);
  ASSERT_EQ(h.code, 0u);
  EXPECT_EQ(files.write(h.value, "A"), 0u);
  EXPECT_EQ(files.write(h.value, "B\r\n"), 0u);
  files.close(h.value);
  EXPECT_EQ(read_all(old), "earlier run, no line endAB\r\n");
}

TEST(WindowsFiles, OthersMayReadAndWriteMeanwhileAndTheirBytesAreNeverOverwritten) {
  ScratchDir dir;
  const std::string path = dir / "log.txt";
  write_all(path, "start\r\n");
  WindowsFileSystem files;
  const Result<int> h = files.open_append(path);
  ASSERT_EQ(h.code, 0u);

  // Another program opens the log for reading and writing while it is open here, and appends a line.
  HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  SetFilePointer(other, 0, nullptr, FILE_END);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(other, "other\r\n", 7, &written, nullptr));
  CloseHandle(other);

  // Our write lands after theirs: the end as it is now, not where it was at the open.
  EXPECT_EQ(files.write(h.value, "ours\r\n"), 0u);
  files.close(h.value);
  EXPECT_EQ(read_all(path), "start\r\nother\r\nours\r\n");
}

TEST(WindowsFiles, RefusalsThatWindowsGivesComeOutAsTheirCodes) {
  ScratchDir dir;
  WindowsFileSystem files;
  EXPECT_EQ(files.open_append(dir / "no such folder\\zoklog.txt").code, 76u);
  EXPECT_EQ(files.open_append(dir.path()).code, 70u) << "a folder is no file";

  const std::string locked = dir / "locked.txt";
  HANDLE exclusive =
      CreateFileA(locked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files.open_append(locked).code, 70u) << "opened elsewhere without sharing";
  CloseHandle(exclusive);

  // The empty name of an error before the log path is set.
  const Result<int> empty = files.open_append("");
  EXPECT_NE(empty.code, 0u);
  EXPECT_EQ(empty.value, -1);
}

TEST(WindowsFiles, ALeadingBackslashIsTheRootOfTheCurrentDrive) {
  ScratchDir dir;
  char here[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof here, here), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  const std::string name = "zokW-root-" + std::to_string(GetCurrentProcessId()) + ".txt";
  WindowsFileSystem files;
  const Result<int> h = files.open_append("\\" + name);
  SetCurrentDirectoryA(here);
  ASSERT_EQ(h.code, 0u);
  EXPECT_EQ(files.write(h.value, "x"), 0u);
  files.close(h.value);
  const std::string on_drive = dir.path().substr(0, 3) + name;  // "C:\" and the name
  EXPECT_EQ(read_all(on_drive), "x");
  DeleteFileA(on_drive.c_str());
}

TEST(WindowsFiles, SlotsAreReusedAndAClosedOneTakesNoBytes) {
  ScratchDir dir;
  WindowsFileSystem files;
  const Result<int> a = files.open_append(dir / "a.txt");
  const Result<int> b = files.open_append(dir / "b.txt");
  ASSERT_EQ(a.code, 0u);
  ASSERT_EQ(b.code, 0u);
  EXPECT_NE(a.value, b.value);
  files.close(a.value);
  EXPECT_NE(files.write(a.value, "lost"), 0u);
  files.close(a.value);  // twice: nothing happens
  const Result<int> c = files.open_append(dir / "c.txt");
  EXPECT_EQ(c.value, a.value);
  EXPECT_EQ(files.write(b.value, "b"), 0u);
  EXPECT_EQ(files.write(c.value, "c"), 0u);
  files.close(b.value);
  files.close(c.value);
  EXPECT_EQ(read_all(dir / "a.txt"), "");
  EXPECT_EQ(read_all(dir / "b.txt"), "b");
  EXPECT_EQ(read_all(dir / "c.txt"), "c");
}

TEST(WindowsClock, GivesTheSystemsLocalTime) {
  SystemClock clock;
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  const std::optional<std::tm> now = clock.local_now();
  GetLocalTime(&after);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->tm_year + 1900, before.wYear);
  EXPECT_EQ(now->tm_mon + 1, before.wMonth);
  EXPECT_EQ(now->tm_mday, before.wDay);
  // Seconds since midnight, between the two readings of the system's own clock (a second's slack:
  // GetLocalTime counts milliseconds that time() drops).
  const auto secs = [](const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; };
  const int got = now->tm_hour * 3600 + now->tm_min * 60 + now->tm_sec;
  if (before.wDay == after.wDay) {
    EXPECT_GE(got, secs(before) - 1);
    EXPECT_LE(got, secs(after) + 1);
  }
}

}  // namespace
}  // namespace zok::platform
