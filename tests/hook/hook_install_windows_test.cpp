// What zok_crash_hook_install leaves behind in a Windows process: the unhandled-exception filter it sets, or
// none at all when it refuses. ctest runs every test in a process of its own, so a filter does not carry
// over from one test to the next.
#include <errno.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/host/platform/windows/scratch.h"
#include "zokcrash_hook.h"

namespace {

using zok::test::ScratchDir;
using zok::test::write_all;

LPTOP_LEVEL_EXCEPTION_FILTER current_filter() {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);
  return filter;
}

// The result, and whether the process's filter changed.
std::string install_and_compare(const char* path) {
  const LPTOP_LEVEL_EXCEPTION_FILTER before = current_filter();
  const int error = zok_crash_hook_install(path);
  return std::to_string(error) + (current_filter() == before ? "; unchanged" : "; filter set");
}

class HookInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    write_all(root_ / "reporter.exe", "MZ");
    CreateDirectoryA((root_ / "folder").c_str(), nullptr);
  }
  ScratchDir root_;
};

TEST_F(HookInstall, APathThatIsNoFileInstallsNothing) {
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {{root_ / "missing.exe", ENOENT},
                        {root_ / "folder", EACCES},
                        {root_ / "missing\\reporter.exe", ENOENT},
                        {root_ / "reporter.exe\"", ENOENT},
                        {"", ENOENT},
                        {std::string(5000, 'x'), ENAMETOOLONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_EQ(install_and_compare(c.path.c_str()), std::to_string(c.error) + "; unchanged");
  }
}

TEST_F(HookInstall, WithoutAPathItLooksForZokcrashBesideTheProgram) {
  // The test program's folder holds no zokcrash.exe.
  char self[MAX_PATH];
  std::string path(self, GetModuleFileNameA(nullptr, self, sizeof self));
  path = path.substr(0, path.find_last_of('\\')) + "\\zokcrash.exe";
  ASSERT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(install_and_compare(nullptr), std::to_string(ENOENT) + "; unchanged");
}

TEST_F(HookInstall, SwitchedOffByTheEnvironmentItInstallsNothing) {
  SetEnvironmentVariableA("ZOKCRASH_HOOK", "off");
  EXPECT_EQ(install_and_compare((root_ / "reporter.exe").c_str()), "0; unchanged");
  SetEnvironmentVariableA("ZOKCRASH_HOOK", nullptr);
}

DWORD WINAPI thread_calls(void* result) {
  *static_cast<int*>(result) = zok_crash_hook_thread_init();
  zok_crash_hook_thread_exit();
  return 0;
}

TEST_F(HookInstall, InstalledItSetsItsFilterOnlyOnce) {
  const std::string path = root_ / "reporter.exe";
  EXPECT_EQ(install_and_compare(path.c_str()), "0; filter set");
  EXPECT_EQ(install_and_compare(path.c_str()), std::to_string(EALREADY) + "; unchanged");
  int thread_result = -1;
  HANDLE thread = CreateThread(nullptr, 0, thread_calls, &thread_result, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(thread_result, 0);
}

}  // namespace
