// The launcher against real child processes: stub programs in a scratch folder that is the working directory.
#include "host/launcher/process_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/launcher/process_launcher_stubs.h"

namespace zok {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;

// --- Starting programs ---

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    cwd_ = std::make_unique<test::ScopedCwd>(dir_.path());
    bin_ = dir_.path() + "/bin";
    std::filesystem::create_directories(bin_);
    log_ = dir_.path() + "/calls.log";
    const char* path = std::getenv("PATH");
    path_ =
        std::make_unique<test::ScopedEnv>("PATH", bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    // No screen, so the interpreter runs without a terminal unless a case says otherwise.
    display_ = std::make_unique<test::ScopedEnv>("DISPLAY", std::nullopt);
    wayland_ = std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
    leaked_ = std::make_unique<test::LeakedDescriptor>(dir_.path() + "/leaked-descriptor");
    ASSERT_GE(leaked_->fd(), 3);
  }

  void stub(const std::string& relative, const std::string& label, const std::string& delay = "0.5") {
    test::write_stub(dir_.path() + "/" + relative, label, log_, "", delay);
  }
  std::vector<std::string> log() const { return test::read_lines(log_); }
  bool logged() const { return std::filesystem::exists(log_); }

  // What every started stub must show: it ran to its end, saw none of our descriptors.
  void expect_clean_run(const std::vector<std::string>& lines, const std::string& label) {
    EXPECT_THAT(lines, Contains("end " + label));
    EXPECT_THAT(test::values(lines, "fd"), Not(Contains(leaked_->path())));
  }

  test::TempDir dir_;
  std::unique_ptr<test::ScopedCwd> cwd_;
  std::unique_ptr<test::ScopedEnv> path_, display_, wayland_;
  std::unique_ptr<test::LeakedDescriptor> leaked_;
  std::string bin_, log_;
  SystemProcessLauncher launcher_;
};

struct RunCase {
  const char* name;
  std::vector<std::string> stubs;  // files in the working directory ("bin/..." is on PATH)
  const char* text;
  const char* ran;  // label of the stub that must have run, or nullptr for none
  std::vector<std::string> args;
};

// Each stub is labelled with its own file name.
TEST_F(LauncherTest, OpenAndWaitRunsTheNamedProgramAndWaitsForIt) {
  const RunCase cases[] = {
      {"whole text", {"stub"}, "stub", "stub", {}},
      {"missing .exe ending dropped", {"stub"}, "stub.exe", "stub", {}},
      {"ending in any case", {"stub"}, "stub.EXE", "stub", {}},
      {"existing .exe kept", {"stub.exe", "stub"}, "stub.exe", "stub.exe", {}},
      {"backslash path", {"sub/stub"}, "sub\\stub.exe", "sub/stub", {}},
      {"whole text with a space is one file", {"my stub", "my"}, "my stub", "my stub", {}},
      {"parameters", {"stub"}, "stub a \"b c\"", "stub", {"a", "b c"}},
      {"parameters with .exe", {"stub"}, "stub.exe -restart", "stub", {"-restart"}},
      {"quoted file with parameters", {"my stub"}, "\"my stub\" -v", "my stub", {"-v"}},
      // A relative name is a file of the working directory (the reporter's folder), never one on PATH.
      {"program on PATH with parameters", {"bin/onpath"}, "onpath x", nullptr, {}},
      {"program on PATH alone", {"bin/onpath"}, "onpath", nullptr, {}},
      {"Z.O.K on PATH", {"bin/zok.exe", "bin/zok"}, "zok.exe", nullptr, {}},
      {"working directory before PATH", {"stub", "bin/stub"}, "stub a", "stub", {"a"}},
      {"empty file starts nothing", {"x", "bin/x"}, " x", nullptr, {}},
      {"empty quoted file starts nothing", {"x", "bin/x"}, "\"\" x", nullptr, {}},
      // The interpreter gets these; it finds no "DIR" on PATH, and "echo" is its own.
      {"built-in word is not a file", {"echo"}, "echo", nullptr, {}},
      {"built-in word with parameters", {"DIR"}, "DIR x", nullptr, {}},
      {"nothing by that name", {}, "no-such-program a", nullptr, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    for (const std::string& s : c.stubs) stub(s, s);

    launcher_.open_and_wait(c.text);

    if (c.ran == nullptr) {
      EXPECT_THAT(log(), ElementsAre());
    } else {
      std::vector<std::string> lines = log();
      EXPECT_THAT(test::values(lines, "ran"), ElementsAre(c.ran));
      EXPECT_THAT(test::values(lines, "arg"), ElementsAreArray(c.args));
      expect_clean_run(lines, c.ran);  // "end" is written last: the call waited
    }
    for (const std::string& s : c.stubs) std::filesystem::remove(s);
  }
}

TEST_F(LauncherTest, ShellSyntaxInTheTextStaysText) {
  stub("stub", "stub");
  const char* texts[] = {
      "stub; touch pwned",      "stub $(touch pwned)",      "stub `touch pwned`",
      "no-such && touch pwned", "stub | touch pwned",       "stub;touch pwned",
      "$(touch pwned)",         "\"stub\" '; touch pwned'", "no-such \"$(touch pwned)\"",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    launcher_.open_and_wait(text);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
  }
  // Where the stub did run, it got the characters as they were written.
  EXPECT_THAT(test::values(log(), "arg"), Contains("$(touch"));
  EXPECT_THAT(test::values(log(), "arg"), Contains("`touch"));
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> terminals;  // installed on PATH
  bool display;
  const char* used;  // terminal expected, or nullptr for /bin/sh alone
};

TEST_F(LauncherTest, InterpreterRunsInATerminalWhenOneIsInstalled) {
  const TerminalCase cases[] = {
      {"x-terminal-emulator", {"x-terminal-emulator", "xterm"}, true, "x-terminal-emulator"},
      {"xterm when alone", {"xterm"}, true, "xterm"},
      {"no terminal installed", {}, true, nullptr},
      {"no screen to show one", {"xterm"}, false, nullptr},
  };
  // A program here that cannot run: only the interpreter's attempt, which says why, is left.
  test::write_file(dir_.path() + "/tool", "#!/no/such/interpreter\n", 0755);
  // Only our folder on PATH, so that the machine's own terminals stay out.
  test::ScopedEnv path("PATH", bin_);
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    for (const std::string& t : c.terminals) test::write_terminal_stub(bin_ + "/" + t, t, log_);
    test::ScopedEnv display("DISPLAY", c.display ? std::optional<std::string>(":99") : std::nullopt);

    launcher_.open_and_wait("tool");

    std::vector<std::string> lines = log();
    if (c.used == nullptr) {
      EXPECT_THAT(test::values(lines, "terminal"), ElementsAre());
    } else {
      EXPECT_THAT(test::values(lines, "terminal"), ElementsAre(c.used));
      EXPECT_THAT(
          test::values(lines, "targ"),
          ElementsAre("-e", "/bin/sh", "-c", "printf '%s\\n' \"$0\" >&2",
                      "zokcrash: cannot run tool: its interpreter /no/such/interpreter was not found"));
    }
    for (const std::string& t : c.terminals) std::filesystem::remove(bin_ + "/" + t);
  }
}

TEST_F(LauncherTest, InterpreterPassesFileAndParametersAsArguments) {
  test::ScopedEnv path("PATH", bin_);
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_terminal_stub(bin_ + "/xterm", "xterm", log_);
  // A script without the right to run: no attempt before the interpreter's can start it, and the
  // interpreter gets it (as a Linux path) and the parameters as they are.
  test::write_file(dir_.path() + "/tools/no-exec", "#!/bin/sh\n", 0644);
  launcher_.open_and_wait("tools\\no-exec a \"b c\" ;x \\y");
  EXPECT_THAT(test::values(log(), "targ"), ElementsAre("-e", "/bin/sh", "-c", "\"$0\" \"$@\"",
                                                       "./tools/no-exec", "a", "b c", ";x", "\\y"));
}

// Z.O.K missing from the reporter's folder while programs of its names are on PATH: nothing starts, not
// even a terminal or sh, and nothing is said on any stream.
TEST_F(LauncherTest, AProgramThatIsNotInTheFolderIsPassedOverSilently) {
  test::ScopedEnv path("PATH", bin_);
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_terminal_stub(bin_ + "/xterm", "xterm", log_);
  for (const char* name : {"zok.exe", "zok", "zokcrash"}) stub(std::string("bin/") + name, name);
  const std::string said = dir_.path() + "/said";
  for (const char* text : {"zok.exe", "zokcrash.exe", "zok.exe -restart", "tools\\zok.exe a", "no-such"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(log_);
    {
      test::ScopedOutput output(said);
      launcher_.open_and_wait(text);
    }
    EXPECT_THAT(log(), ElementsAre());
    EXPECT_THAT(test::read_lines(said), ElementsAre());
  }
}

TEST_F(LauncherTest, EmptyFileStartsNotEvenTheInterpreter) {
  test::ScopedEnv path("PATH", bin_);
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_terminal_stub(bin_ + "/xterm", "xterm", log_);
  for (const char* text : {" x", "\"\" x", "", "\"\""}) {
    SCOPED_TRACE(text);
    launcher_.open_and_wait(text);
    launcher_.start_detached(text);
    EXPECT_THAT(log(), ElementsAre());
  }
}

struct CannotRunCase {
  const char* name;
  std::string content;
  mode_t mode;
  const char* text;
  const char* message;
};

// The interpreter would only say "not found" of these, though each is there: the terminal says why.
TEST_F(LauncherTest, AProgramThatCannotRunIsNamedWithTheReason) {
  const CannotRunCase cases[] = {
      {"interpreter missing", "#!/no/such/interpreter\n/usr/bin/touch pwned\n", 0755, "tool",
       "zokcrash: cannot run tool: its interpreter /no/such/interpreter was not found"},
      {"not executable", "#!/bin/sh\n/usr/bin/touch pwned\n", 0644, "tool.exe",
       "zokcrash: cannot run tool: it is not marked executable"},
      {"not for this machine",
       std::string("\x7f"
                   "ELF garbage\n"),
       0755, "tool -x", "zokcrash: cannot run tool: it is not a program for this system"},
  };
  test::ScopedEnv path("PATH", bin_);
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_terminal_stub(bin_ + "/xterm", "xterm", log_);
  for (const CannotRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    test::write_file(dir_.path() + "/tool", c.content, c.mode);

    launcher_.open_and_wait(c.text);

    EXPECT_THAT(test::values(log(), "targ"),
                ElementsAre("-e", "/bin/sh", "-c", "printf '%s\\n' \"$0\" >&2", c.message));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
  }
}

// What the reporter ignores and what it set in its own environment after start-up stay its own.
TEST_F(LauncherTest, ChildrenGetTheGivenEnvironmentAndDefaultSignals) {
  stub("stub", "stub");
  std::vector<std::string> startup = SystemProcessLauncher::current_environment();
  startup.push_back("ZOK_TEST_FROM_START=1");
  SystemProcessLauncher launcher(startup);
  test::ScopedEnv later("SDL_VIDEODRIVER", "x11");
  test::ScopedEnv changed("HOME", "/changed");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);

  for (const char* text : {"stub", "stub -x"}) {
    SCOPED_TRACE(text);
    std::filesystem::remove(log_);
    launcher.open_and_wait(text);
    std::vector<std::string> env = test::values(log(), "env");
    EXPECT_THAT(env, Contains("ZOK_TEST_FROM_START=1"));
    EXPECT_THAT(env, Not(Contains("SDL_VIDEODRIVER=x11")));
    EXPECT_THAT(env, Not(Contains("HOME=/changed")));
    EXPECT_TRUE(test::ignores_none_of(log(), {SIGXFSZ}));
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

struct DetachCase {
  const char* name;
  const char* text;
  std::vector<std::string> args;
  bool direct;  // the stub itself is the started process (not a child of the interpreter)
};

TEST_F(LauncherTest, StartDetachedReturnsAtOnceAndLeavesNoZombie) {
  const DetachCase cases[] = {
      {"program", "stub.exe", {}, true},
      {"program with parameters", "stub a \"b c\"", {"a", "b c"}, true},
  };
  stub("stub", "stub", "1");
  stub("bin/onpath", "onpath", "1");
  for (const DetachCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);

    {
      // Whatever our standard input is, a detached program must not hold on to it.
      test::ScopedStdin pipe_in;
      launcher_.start_detached(c.text);
    }

    // The stub sleeps before writing anything: a call that waited would find its lines already there.
    EXPECT_FALSE(logged());
    ASSERT_TRUE(test::eventually([&] {
      std::vector<std::string> lines = log();
      return !test::values(lines, "end").empty();
    }));
    std::vector<std::string> lines = log();
    EXPECT_THAT(test::values(lines, "arg"), ElementsAreArray(c.args));
    EXPECT_THAT(test::values(lines, "fd"), Not(Contains(leaked_->path())));
    EXPECT_THAT(test::values(lines, "stdin"), ElementsAre("/dev/null"));
    ASSERT_EQ(test::values(lines, "pid").size(), 1u);
    const std::string pid = test::values(lines, "pid").front();
    const std::string sid = test::values(lines, "sid").front();
    EXPECT_NE(sid, std::to_string(::getsid(0)));
    if (c.direct) {
      EXPECT_EQ(sid, pid);
    }
    // A zombie keeps its /proc entry: gone means somebody collected the exit.
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(pid); })) << "pid " << pid;
  }
}

}  // namespace
}  // namespace zok
