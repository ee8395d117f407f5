// Documents opened through the XDG default application. A program of its own: GIO reads the desktop
// configuration once per process, so the stub configuration must be in place before its first call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/process_launcher.h"
#include "tests/host/process_launcher_stubs.h"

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
                     "text/csv=handoff.desktop\n");
    write_desktop_file(root + "/data/applications/stubviewer.desktop", "stubviewer", "text/plain;");
    write_desktop_file(root + "/data/applications/handoff.desktop", "handoff", "text/csv;");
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
  LinuxProcessLauncher launcher_;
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

TEST_F(DocumentTest, WithoutDefaultApplicationTheInterpreterGetsTheText) {
  test::write_file(work_ + "/dump.zzq", std::string("\x7f\x01\x02\x03\x00\xff", 6));
  test::ScopedEnv display("DISPLAY", ":99");

  launcher_.open_and_wait("dump.zzq");

  std::vector<std::string> lines = log();
  EXPECT_THAT(test::values(lines, "ran"), ElementsAre());
  EXPECT_THAT(test::values(lines, "terminal"), ElementsAre("xterm"));
  EXPECT_THAT(test::values(lines, "targ"), ElementsAre("-e", "/bin/sh", "-c", "\"$0\" \"$@\"", "dump.zzq"));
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
