// The crash log's file system on the platform's own drives: one set of cases for both platforms, each
// making its drives its own way (scratch_drive.h).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/host/platform/scratch_drive.h"

namespace zok::test {
namespace {

#define SKIP_UNLESS_MADE(kind)                                   \
  if (const std::string why = cannot_make(kind); !why.empty()) { \
    GTEST_SKIP() << why;                                         \
  }

// The code of an open of `text`, the file closed again at once.
std::string code_of_open(ScratchDrive& drive, const std::string& text) {
  const Result<int> opened = drive.files().open_append(text);
  if (opened.ok()) drive.files().close(opened.value);
  return std::to_string(opened.code) + (opened.ok() || opened.value == -1 ? "" : " with a handle");
}

// Opens `relative`, writes each piece in turn and closes it: the codes, then the file's bytes.
std::string append(ScratchDrive& drive, const std::string& relative,
                   std::initializer_list<const char*> pieces) {
  const Result<int> opened = drive.files().open_append(drive.name(relative));
  if (!opened.ok()) return "open " + std::to_string(opened.code);
  std::string out;
  for (const char* piece : pieces) out += std::to_string(drive.files().write(opened.value, piece)) + " ";
  drive.files().close(opened.value);
  return out + drive.read(relative);
}

TEST(FileCases, CreatesAMissingFileAndAppendsAfterWhatIsThere) {
  const std::string seen =
      on_drive(DriveKind::kWritable, {{"old.txt", "earlier run, no line end"}}, [](ScratchDrive& drive) {
        return append(drive, "fresh.txt", {"\r\n"}) + " | " + append(drive, "old.txt", {"A", "B\r\n", ""});
      });
  EXPECT_EQ(seen, "0 \r\n | 0 0 0 earlier run, no line endAB\r\n");
}

TEST(FileCases, AnotherProgramsBytesWrittenMeanwhileAreNeverOverwritten) {
  const std::string seen =
      on_drive(DriveKind::kWritable, {{"zoklog.txt", "start\r\n"}}, [](ScratchDrive& drive) {
        const Result<int> opened = drive.files().open_append(drive.name("zoklog.txt"));
        if (!opened.ok()) return "open " + std::to_string(opened.code);
        std::string out = std::to_string(drive.files().write(opened.value, "ours "));
        // The other program opens the log while it is open here: our next write goes after its line, at the
        // end as it is then, not where the end was at our open.
        out += drive.append_elsewhere("zoklog.txt", "other\r\n") ? " appended" : " other refused";
        out += " " + std::to_string(drive.files().write(opened.value, "ours again\r\n"));
        drive.files().close(opened.value);
        return out + " " + drive.read("zoklog.txt");
      });
  EXPECT_EQ(seen, "0 appended 0 start\r\nours other\r\nours again\r\n");
}

TEST(FileCases, NamesThatLeadNowhereOrToAFolderAreRefused) {
  struct Case {
    const char* what;
    const char* relative;  // nullptr: the empty name, as an error before the log path is set gives it
    const char* expected;
  } cases[] = {
      {"a missing folder on the way", "missing\\zoklog.txt", "76"},
      {"a file used as a folder", "plain.txt\\zoklog.txt", "76"},
      {"the empty name", nullptr, "76"},
      {"a folder", "sub", "70"},
  };
  for (const Case& c : cases) {
    const std::string seen =
        on_drive(DriveKind::kWritable, {{"plain.txt", "x"}, {"sub\\", ""}}, [&](ScratchDrive& drive) {
          return code_of_open(drive, c.relative ? drive.name(c.relative) : "") + " " +
                 drive.read("plain.txt");
        });
    EXPECT_EQ(seen, std::string(c.expected) + " x") << c.what;
  }
}

// A device takes the records and keeps none: the open is refused, as for a folder, so that the error
// screen says so.
TEST(FileCases, ADeviceIsRefused) {
  const std::string seen = on_drive(
      DriveKind::kWritable, {}, [](ScratchDrive& drive) { return code_of_open(drive, null_device_name()); });
  EXPECT_EQ(seen, "70");
}

TEST(FileCases, AHandleThatIsNotOpenTakesNoBytes) {
  const std::string seen = on_drive(DriveKind::kWritable, {}, [](ScratchDrive& drive) {
    const Result<int> opened = drive.files().open_append(drive.name("zoklog.txt"));
    if (!opened.ok()) return "open " + std::to_string(opened.code);
    std::string out = std::to_string(drive.files().write(opened.value, "kept"));
    drive.files().close(opened.value);
    out += " " + std::to_string(drive.files().write(opened.value, "lost"));
    drive.files().close(opened.value);  // twice: nothing happens
    out += " " + std::to_string(drive.files().write(-1, "lost"));
    return out + " " + drive.read("zoklog.txt");
  });
  EXPECT_EQ(seen, "0 75 75 kept");
}

TEST(FileCases, AReadOnlyDriveRefusesNewAndExistingFiles) {
  SKIP_UNLESS_MADE(DriveKind::kReadOnly);
  const std::string seen =
      on_drive(DriveKind::kReadOnly, {{"zoklog.txt", "old\r\n"}}, [](ScratchDrive& drive) {
        return code_of_open(drive, drive.name("zoklog.txt")) + " " +
               code_of_open(drive, drive.name("new.txt")) + " " + drive.read("zoklog.txt");
      });
  EXPECT_EQ(seen, "70 70 old\r\n");
}

TEST(FileCases, AFullDriveFailsTheWriteAndKeepsEveryEarlierByte) {
  SKIP_UNLESS_MADE(DriveKind::kFull);
  // 8 KiB in all; the filler leaves 5 bytes, so the record gets a short write, the line end none.
  const std::string filler(8192 - 5, 'f');
  const std::string record = "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n";
  const std::string seen = on_drive(DriveKind::kFull, {}, [&](ScratchDrive& drive) {
    const Result<int> opened = drive.files().open_append(drive.name("zoklog.txt"));
    if (!opened.ok()) return "open " + std::to_string(opened.code);
    const ErrorCode first = drive.files().write(opened.value, filler);
    const ErrorCode second = drive.files().write(opened.value, record);
    const ErrorCode third = drive.files().write(opened.value, "\r\n");
    drive.files().close(opened.value);
    const std::string content = drive.read("zoklog.txt");
    const bool intact = content.compare(0, filler.size(), filler) == 0 &&
                        record.compare(0, content.size() - filler.size(), content, filler.size()) == 0;
    return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third) +
           (intact ? " intact " : " damaged ") + std::to_string(content.size());
  });
  EXPECT_EQ(seen, "0 75 75 intact 8192");
}

}  // namespace
}  // namespace zok::test
