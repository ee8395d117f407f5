// The crash log's Windows files beyond the cases both platforms share (file_cases.cpp): the refusal table,
// and what only Windows (here Wine) gives: sharing modes, the current drive's root, handle slots.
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

// One system error can give two codes, by what was being done: ERROR_SHARING_VIOLATION is 70 on
// opening but 75 on writing. Only access denied and a lock violation keep 70 for both; on writing,
// every other row gives 75.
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

TEST(WindowsFiles, AFileOpenedElsewhereWithoutSharingIsRefused) {
  ScratchDir dir;
  WindowsFileSystem files;
  const std::string locked = dir / "locked.txt";
  // A share mode of 0 makes the system refuse any second open while this handle lives, so it must
  // stay open until open_append has been tried. CREATE_ALWAYS puts the file there first, so the
  // refusal cannot come from a missing file.
  HANDLE exclusive =
      CreateFileA(locked.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  const Result<int> refused = files.open_append(locked);
  EXPECT_EQ(refused.code, 70u);
  EXPECT_EQ(refused.value, -1);
  CloseHandle(exclusive);
}

TEST(WindowsFiles, ALeadingBackslashIsTheRootOfTheCurrentDrive) {
  ScratchDir dir;
  char here[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof here, here), 0u);
  // A leading backslash takes its drive from the current directory, which belongs to the whole
  // process. The old one is put back right after the open, before the next ASSERT can leave the
  // test early.
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  // The file lands in the drive's root, outside the scratch folder: the process id keeps runs at
  // the same time apart, and the test deletes the file by its full name at the end.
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
  // The second close must leave the slot free just once: if a held 0 and b 1, c then gets 0 while
  // b still writes to its own file.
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
  // std::tm counts years from 1900 and months from 0, SYSTEMTIME months from 1: March is tm_mon 2
  // and wMonth 3.
  EXPECT_EQ(now->tm_year + 1900, before.wYear);
  EXPECT_EQ(now->tm_mon + 1, before.wMonth);
  EXPECT_EQ(now->tm_mday, before.wDay);
  // Seconds since midnight, between the two readings of the system's own clock (a second's slack:
  // GetLocalTime counts milliseconds that time() drops).
  const auto secs = [](const SYSTEMTIME& t) { return t.wHour * 3600 + t.wMinute * 60 + t.wSecond; };
  const int got = now->tm_hour * 3600 + now->tm_min * 60 + now->tm_sec;
  // Across midnight the count falls from 86399 to 0, so the two readings would no longer bound the
  // time between them.
  if (before.wDay == after.wDay) {
    EXPECT_GE(got, secs(before) - 1);
    EXPECT_LE(got, secs(after) + 1);
  }
}

}  // namespace
}  // namespace zok::platform
