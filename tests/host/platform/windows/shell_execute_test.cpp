// One ShellExecuteExA attempt under Wine: waiting and not waiting for a stub program, refusals without a
// dialog, the command interpreter of the third attempt, and the launcher's attempts through them.
#include "host/platform/windows/shell_execute.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/launcher/process_launcher.h"
#include "tests/host/platform/windows/scratch.h"

namespace zok::platform {
namespace {

using test::exists;
using test::read_all;
using test::ScratchDir;
using test::write_all;

// The stand-in for Z.O.K, built beside the tests: records its start in ZOK_E2E_OUT and stays until
// zok.release appears there.
std::string stub_path() {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  return path.substr(0, path.find_last_of('\\') + 1) + "zok.exe";
}
const std::string kStub = stub_path();

bool wait_for_file(const std::string& path, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (exists(path)) return true;
    Sleep(20);
  }
  return false;
}

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEnvironmentVariableA("ZOK_E2E_OUT", out_.path().c_str()); }
  void TearDown() override {
    // Whatever is still running ends.
    write_all(out_ / "zok.release", "");
    write_all(out_ / "viewer.release", "");
    SetEnvironmentVariableA("ZOK_E2E_OUT", nullptr);
  }
  ScratchDir out_;
};

TEST_F(ShellExecuteTest, WaitReturnsOnlyAfterTheStartedProcessHasEnded) {
  std::atomic<bool> returned{false};
  bool started = false;
  std::thread caller([&] {
    started = shell_execute(kStub, "first \"two words\"", StartMode::kWait);
    returned.store(true);
  });
  ASSERT_TRUE(wait_for_file(out_ / "zok.1.started"));
  Sleep(300);
  EXPECT_FALSE(returned.load()) << "returned while the program still runs";
  write_all(out_ / "zok.release", "");
  caller.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(exists(out_ / "zok.1.ended"));
  EXPECT_EQ(read_all(out_ / "zok.1.args"), "first\ntwo words\n");
}

TEST_F(ShellExecuteTest, DetachReturnsWhileTheProgramRunsOn) {
  EXPECT_TRUE(shell_execute(kStub, "", StartMode::kDetach));
  ASSERT_TRUE(wait_for_file(out_ / "zok.1.started"));
  EXPECT_FALSE(exists(out_ / "zok.1.ended"));
  write_all(out_ / "zok.release", "");
  EXPECT_TRUE(wait_for_file(out_ / "zok.1.ended"));
  EXPECT_EQ(read_all(out_ / "zok.1.args"), "");
}

// The test prefix opens .txt files in the stub viewer (tests/wine/prefix).
TEST_F(ShellExecuteTest, ADocumentOpensInTheProgramOfItsTypeAndIsWaitedFor) {
  const std::string doc = out_ / "zoklog.txt";
  write_all(doc, "boot\r\n");
  std::atomic<bool> returned{false};
  bool started = false;
  std::thread caller([&] {
    started = shell_execute(doc, "", StartMode::kWait);
    returned.store(true);
  });
  ASSERT_TRUE(wait_for_file(out_ / "viewer.1.started"));
  EXPECT_EQ(read_all(out_ / "viewer.1.log"), "boot\r\n") << "the viewer was given the document";
  Sleep(300);
  EXPECT_FALSE(returned.load()) << "returned while the viewer still runs";
  write_all(out_ / "viewer.release", "");
  caller.join();
  EXPECT_TRUE(started);
  EXPECT_TRUE(exists(out_ / "viewer.1.ended"));
}

TEST_F(ShellExecuteTest, WhatCannotBeStartedIsRefusedAtOnceWithoutADialog) {
  for (const std::string& missing : {out_ / "no-such-program.exe", out_ / "no such folder\\zoklog.txt"}) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(shell_execute(missing, "", StartMode::kWait)) << missing;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << missing;
  }
}

TEST_F(ShellExecuteTest, TheInterpreterRunsItsBuiltInCommands) {
  const std::string out = out_ / "echo.txt";
  ASSERT_TRUE(
      shell_execute(kInterpreter, interpreter_parameters("echo", "hello>\"" + out + "\""), StartMode::kWait));
  EXPECT_EQ(read_all(out), "hello\r\n");
}

// The whole chain: the text is no file and its first word a built-in, so only "cmd /c" can run it, and
// open_and_wait returns once cmd has ended. A program named with parameters is waited for too.
TEST_F(ShellExecuteTest, TheLauncherReachesTheInterpreterAndWaitsForIt) {
  SystemProcessLauncher launcher;
  const std::string out = out_ / "echo.txt";
  launcher.open_and_wait("echo hello>\"" + out + "\"");
  EXPECT_EQ(read_all(out), "hello\r\n");

  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    launcher.open_and_wait("\"" + kStub + "\" first");
    returned = true;
  });
  ASSERT_TRUE(wait_for_file(out_ / "zok.1.started"));
  Sleep(300);
  EXPECT_FALSE(returned.load()) << "returned while the program still runs";
  write_all(out_ / "zok.release", "");
  waiting.join();
  EXPECT_TRUE(exists(out_ / "zok.1.ended"));
  EXPECT_EQ(read_all(out_ / "zok.1.args"), "first\n");
}

// A document through the launcher: its association read, its program started in a job and waited for
// until the viewer (which shows a window naming the document) has ended; then no window look is due.
TEST_F(ShellExecuteTest, TheLauncherOpensADocumentInItsAssociatedProgramAndWaitsForIt) {
  const std::string doc = out_ / "zokjob.txt";
  write_all(doc, "boot\r\n");
  SystemProcessLauncher launcher;
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    launcher.open_and_wait(doc);
    returned = true;
  });
  ASSERT_TRUE(wait_for_file(out_ / "viewer.1.started"));
  EXPECT_EQ(read_all(out_ / "viewer.1.log"), "boot\r\n");
  Sleep(300);
  EXPECT_FALSE(returned.load()) << "returned while the viewer still runs";
  write_all(out_ / "viewer.release", "");
  const auto released = std::chrono::steady_clock::now();
  waiting.join();
  EXPECT_TRUE(exists(out_ / "viewer.1.ended"));
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(4))
      << "the viewer's own window was seen: its end needs no look for another";
}

TEST(InterpreterParameters, SlashCTheFileAndItsParameters) {
  EXPECT_EQ(interpreter_parameters("dir", ""), " /c dir");
  EXPECT_EQ(interpreter_parameters("\"my tool\"", "a  b"), " /c \"my tool\" a  b");
}

}  // namespace
}  // namespace zok::platform
