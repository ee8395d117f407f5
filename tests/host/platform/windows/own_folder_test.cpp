// The reporter's own folder on Windows: the growing buffer against both ways a system cuts a name that does
// not fit, and the real executable's folder made the working directory.
#include "host/platform/windows/own_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/host/platform/windows/scratch.h"

namespace zok::platform {
namespace {

// GetModuleFileNameW for a file named `name`: a cut name is `size` characters from the start, with the last
// one the terminator (Vista and later) or without any terminator (XP).
struct FakeModuleName {
  explicit FakeModuleName(std::wstring file, bool terminates = true)
      : name(std::move(file)), terminates_cut_text(terminates) {}

  std::wstring name;
  bool terminates_cut_text;
  std::vector<DWORD> sizes_asked;

  DWORD operator()(wchar_t* buf, DWORD size) {
    sizes_asked.push_back(size);
    if (name.empty()) return 0;
    if (name.size() < size) {
      name.copy(buf, name.size());
      buf[name.size()] = L'\0';
      return static_cast<DWORD>(name.size());
    }
    if (terminates_cut_text) {
      name.copy(buf, size - 1);
      buf[size - 1] = L'\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
    } else {
      name.copy(buf, size);
    }
    return size;
  }
};

std::wstring long_name(std::size_t length) {
  std::wstring name = L"C:\\";
  while (name.size() < length - 4) name += L"\u00e9\u65e5\\";
  name.resize(length - 4, L'x');
  return name + L".exe";
}

TEST(OwnFolder, TheBufferGrowsUntilTheWholeNameFits) {
  struct Case {
    std::size_t length;
    std::vector<DWORD> sizes;  // the buffers asked for, in order
  };
  const Case cases[] = {
      {8, {260}},
      {259, {260}},
      // 260 characters and the terminator do not fit in 260.
      {260, {260, 520}},
      {261, {260, 520}},
      {300, {260, 520}},
      {1000, {260, 520, 1040}},
      // The longest a path can be: 32767 characters, the last buffer cut down to the limit.
      {32767, {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}},
  };
  for (const bool terminates : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.length << " characters, cut text terminated: " << terminates);
      FakeModuleName fake(long_name(c.length), terminates);
      const std::optional<std::wstring> got = read_growing(std::ref(fake));
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(*got == fake.name) << "the name came back as " << got->size() << " characters";
      EXPECT_EQ(fake.sizes_asked, c.sizes);
    }
  }
}

TEST(OwnFolder, ANameThatNeverFitsOrCannotBeReadGivesNothing) {
  FakeModuleName too_long(long_name(40000));
  EXPECT_FALSE(read_growing(std::ref(too_long)).has_value());
  EXPECT_EQ(too_long.sizes_asked.back(), 32768u) << "the limit was not tried";

  FakeModuleName unreadable(L"");
  EXPECT_FALSE(read_growing(std::ref(unreadable)).has_value());
  EXPECT_EQ(unreadable.sizes_asked.size(), 1u);

  // A smaller limit is honoured as given, and the first buffer's size too.
  FakeModuleName small(long_name(100));
  EXPECT_FALSE(read_growing(std::ref(small), 10, 80).has_value());
  EXPECT_EQ(small.sizes_asked, (std::vector<DWORD>{10, 20, 40, 80}));
}

TEST(OwnFolder, TheFolderIsEverythingUpToTheLastSeparator) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\Program Files\\Z.O.K\\zokcrash.exe", L"C:\\Program Files\\Z.O.K\\"},
      {L"C:\\zokcrash.exe", L"C:\\"},
      {L"D:/mixed\\sep/zokcrash.exe", L"D:/mixed\\sep/"},
      {L"\\\\?\\C:\\deep\\Z\u00f6k \u65e5\u672c\\zokcrash.exe", L"\\\\?\\C:\\deep\\Z\u00f6k \u65e5\u672c\\"},
      {L"\\\\server\\share\\zokcrash.exe", L"\\\\server\\share\\"},
      {L"zokcrash.exe", L""},
  };
  for (const auto& [file, folder] : cases) EXPECT_TRUE(folder_of(file) == folder) << folder.size();
}

TEST(OwnFolder, TheRunningProgramsFolderBecomesTheWorkingDirectory) {
  const std::optional<std::wstring> exe = own_executable();
  ASSERT_TRUE(exe.has_value());
  const std::wstring suffix = L"\\own_folder_test.exe";
  ASSERT_GT(exe->size(), suffix.size());
  EXPECT_EQ(_wcsicmp(exe->c_str() + exe->size() - suffix.size(), suffix.c_str()), 0);

  test::ScratchDir elsewhere;
  ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.path().c_str()));
  ASSERT_TRUE(enter_own_folder());
  wchar_t cwd[4096];
  const DWORD n = GetCurrentDirectoryW(4096, cwd);
  ASSERT_GT(n, 0u);
  std::wstring now(cwd, n);
  if (now.back() != L'\\') now += L'\\';
  EXPECT_EQ(_wcsicmp(now.c_str(), folder_of(*exe).c_str()), 0);
}

}  // namespace
}  // namespace zok::platform
