// Documents opened through the XDG default application. A program of its own: GIO reads the desktop
// configuration once per process, so the stub configuration must be in place before its first call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/launcher/process_launcher.h"
#include "tests/host/launcher/process_launcher_stubs.h"

namespace zok {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class DocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test::TempDir();
    const std::string root = root_->path();
    log_ = root + "/calls.log";
    bin_ = root + "/bin";
    work_ = root + "/work";
    std::filesystem::create_directories(work_);

    // The machine's own applications and defaults stay out; its MIME database is needed to tell types.
    std::filesystem::create_directories(root + "/sys");
    std::filesystem::create_directory_symlink("/usr/share/mime", root + "/sys/mime");
    test::write_file(root + "/config/mimeapps.list",
                     "[Default Applications]\n"
                     "text/plain=stubviewer.desktop\n"
                     "text/csv=handoff.desktop\n"
                     "inode/directory=folders.desktop\n");
    write_desktop_file(root + "/data/applications/stubviewer.desktop", "stubviewer", "text/plain;");
    write_desktop_file(root + "/data/applications/handoff.desktop", "handoff", "text/csv;");
    write_desktop_file(root + "/data/applications/folders.desktop", "folders", "inode/directory;");
    test::write_stub(bin_ + "/folders", "folders", log_, "", "0");
    test::write_stub(bin_ + "/stubviewer", "stubviewer", log_);
    // Hands the document to a process of its own and ends at once, as single-instance viewers do.
    test::write_stub(bin_ + "/handoff", "handoff", log_,
                     "( /bin/sleep 2; printf 'late\\n' >> '" + log_ + "' ) </dev/null >/dev/null 2>&1 &",
                     "0");
    test::write_terminal_stub(bin_ + "/xterm", "xterm", log_);

    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", root + "/home"},
             {"XDG_CONFIG_HOME", root + "/config"},
             {"XDG_DATA_HOME", root + "/data"},
             {"XDG_CONFIG_DIRS", root + "/sysconfig"},
             {"XDG_DATA_DIRS", root + "/sys"},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"},
             {"PATH", bin_},  // the stubs use absolute tool paths; the machine's terminals stay out
         }) {
      ::setenv(name, value.c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }

  static void write_desktop_file(const std::string& path, const std::string& program,
                                 const std::string& types) {
    test::write_file(path, "[Desktop Entry]\nType=Application\nName=" + program + "\nExec=" + bin_ + "/" +
                               program + " %f\nMimeType=" + types + "\n");
  }

  void SetUp() override {
    cwd_ = std::make_unique<test::ScopedCwd>(work_);
    std::filesystem::remove(log_);
    leaked_ = std::make_unique<test::LeakedDescriptor>(root_->path() + "/leaked-descriptor");
  }

  std::vector<std::string> log() const { return test::read_lines(log_); }

  static test::TempDir* root_;
  static std::string log_, bin_, work_;
  std::unique_ptr<test::ScopedCwd> cwd_;
  std::unique_ptr<test::LeakedDescriptor> leaked_;
  SystemProcessLauncher launcher_;
};

test::TempDir* DocumentTest::root_ = nullptr;
std::string DocumentTest::log_, DocumentTest::bin_, DocumentTest::work_;

struct DocumentCase {
  const char* text;
  const char* file;  // under the working directory
};

TEST_F(DocumentTest, OpenAndWaitShowsTheDocumentInTheDefaultViewerAndWaits) {
  const DocumentCase cases[] = {
      {"notes.txt", "notes.txt"},
      {"crash log.txt", "crash log.txt"},
      {"logs\\zokcrash.txt", "logs/zokcrash.txt"},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(log_);
    test::write_file(work_ + "/" + c.file, "Z.O.K stopped.\n");

    launcher_.open_and_wait(c.text);

    std::vector<std::string> lines = log();
    EXPECT_THAT(test::values(lines, "ran"), ElementsAre("stubviewer"));
    EXPECT_THAT(test::values(lines, "arg"), ElementsAre(work_ + "/" + c.file));
    EXPECT_THAT(lines, Contains("end stubviewer"));  // written last, after the viewer's pause
    EXPECT_THAT(test::values(lines, "fd"), Not(Contains(leaked_->path())));
  }
}

TEST_F(DocumentTest, ViewerThatHandsOffEndsTheWait) {
  test::write_file(work_ + "/report.csv", "a,b\n");

  launcher_.open_and_wait("report.csv");

  // Back as soon as the viewer itself ended, not when the process it handed the document to did.
  std::vector<std::string> lines = log();
  EXPECT_THAT(lines, Contains("end handoff"));
  EXPECT_THAT(lines, Not(Contains("late")));
  EXPECT_THAT(test::values(lines, "arg"), ElementsAre(work_ + "/report.csv"));
  EXPECT_TRUE(test::eventually([&] { return test::has_line(log_, "late"); }));
}

struct ExecutableDocumentCase {
  const char* name;
  std::string content;
  const char* viewer;  // the stub that must show it
};

// However executable a document is and whatever it holds, it is shown: by its default application, or,
// with none for its type, by a pager in the terminal the interpreter would have used. Never executed.
TEST_F(DocumentTest, AnExecutableDocumentIsShownNeverRun) {
  const ExecutableDocumentCase cases[] = {
      {"zoklog.txt", "/usr/bin/touch pwned\r\n", "stubviewer"},
      {"zoklog.txt", "#!/bin/sh\n/usr/bin/touch pwned\n", "stubviewer"},
      {"notes.txt",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "stubviewer"},
      {"dump.zzq", std::string("\x7f\x01\x02\x03\x00\xff", 6), "pager"},
      {"run-me", "/usr/bin/touch pwned\n", "stubviewer"},  // text by its content
      {"run-me", "\x01\x02/usr/bin/touch pwned\n", "pager"},
  };
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_stub(bin_ + "/pager", "pager", log_, "", "0");
  for (const ExecutableDocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    test::write_file(work_ + "/" + c.name, c.content, 0755);

    launcher_.open_and_wait(c.name);

    std::vector<std::string> lines = log();
    EXPECT_THAT(test::values(lines, "ran"), ElementsAre(c.viewer));
    if (std::string(c.viewer) == "pager") {
      // The pager reads the document through the filter that makes its control bytes visible.
      const std::vector<std::string> targ = test::values(lines, "targ");
      ASSERT_GE(targ.size(), 3u);
      EXPECT_EQ(targ[0], "-e");
      EXPECT_EQ(targ[1], "/bin/sh");
      EXPECT_THAT(targ, Contains(std::string("./") + c.name));
      EXPECT_THAT(targ, Contains(bin_ + "/pager"));
    } else {
      EXPECT_THAT(test::values(lines, "arg"), ElementsAre(work_ + "/" + c.name));
      EXPECT_THAT(test::values(lines, "terminal"), ElementsAre());
    }
    EXPECT_FALSE(std::filesystem::exists(work_ + "/pwned"));
    std::filesystem::remove(work_ + "/" + c.name);
  }
  std::filesystem::remove(bin_ + "/pager");
}

TEST_F(DocumentTest, WithoutDefaultApplicationOrPagerNothingRuns) {
  test::write_file(work_ + "/dump.zzq", "\x01\x02/usr/bin/touch pwned\n", 0755);
  test::ScopedEnv display("DISPLAY", ":99");

  launcher_.open_and_wait("dump.zzq");
  launcher_.open_and_wait("dump.zzq -x");

  EXPECT_THAT(log(), ElementsAre());
  EXPECT_FALSE(std::filesystem::exists(work_ + "/pwned"));
}

// A FIFO would block the viewer (and the wait) until a writer came; a device or socket is no document.
TEST_F(DocumentTest, WhatIsNotAFileIsPassedOverAndAFolderGoesToItsApplication) {
  test::ScopedEnv display("DISPLAY", ":99");
  test::write_stub(bin_ + "/pager", "pager", log_, "", "0");
  ASSERT_EQ(::mkfifo((work_ + "/zoklog.txt").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/zero", work_ + "/zero.txt");
  std::filesystem::create_directory(work_ + "/logs.txt");
  for (const char* text : {"zoklog.txt", "zoklog.txt -x", "zero.txt", "\"zoklog.txt\" x"}) {
    SCOPED_TRACE(text);
    launcher_.open_and_wait(text);
    EXPECT_THAT(log(), ElementsAre());
  }

  launcher_.open_and_wait("logs.txt");

  std::vector<std::string> lines = log();
  EXPECT_THAT(test::values(lines, "ran"), ElementsAre("folders"));
  EXPECT_THAT(test::values(lines, "arg"), ElementsAre(work_ + "/logs.txt"));
  for (const char* name : {"/zoklog.txt", "/zero.txt", "/logs.txt", "/pager"}) {
    std::filesystem::remove((std::string(name) == "/pager" ? bin_ : work_) + name);
  }
}

TEST_F(DocumentTest, TheViewerGetsTheGivenEnvironmentAndDefaultSignals) {
  test::write_file(work_ + "/notes.txt", "Z.O.K stopped.\n");
  std::vector<std::string> startup = SystemProcessLauncher::current_environment();
  startup.push_back("ZOK_TEST_FROM_START=1");
  SystemProcessLauncher launcher(startup);
  test::ScopedEnv later("SDL_VIDEODRIVER", "x11");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);

  launcher.open_and_wait("notes.txt");

  ::sigaction(SIGXFSZ, &old, nullptr);
  std::vector<std::string> env = test::values(log(), "env");
  EXPECT_THAT(env, Contains("ZOK_TEST_FROM_START=1"));
  EXPECT_THAT(env, Not(Contains("SDL_VIDEODRIVER=x11")));
  EXPECT_TRUE(test::ignores_none_of(log(), {SIGXFSZ}));
}

TEST_F(DocumentTest, StartDetachedOpensInASessionOfItsOwnAndReaps) {
  test::write_stub(bin_ + "/stubviewer", "stubviewer", log_, "", "1");
  test::write_file(work_ + "/notes.txt", "Z.O.K stopped.\n");

  launcher_.start_detached("notes.txt");

  EXPECT_FALSE(std::filesystem::exists(log_));  // the viewer sleeps before it writes
  ASSERT_TRUE(test::eventually([&] { return test::has_line(log_, "end stubviewer"); }));
  std::vector<std::string> lines = log();
  EXPECT_THAT(test::values(lines, "arg"), ElementsAre(work_ + "/notes.txt"));
  ASSERT_EQ(test::values(lines, "pid").size(), 1u);
  const std::string pid = test::values(lines, "pid").front();
  EXPECT_THAT(test::values(lines, "sid"), ElementsAre(pid));
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(pid); })) << "pid " << pid;
}

}  // namespace
}  // namespace zok
