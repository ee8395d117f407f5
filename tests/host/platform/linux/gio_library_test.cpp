// The look-ups in GIO under the conditions a user's session may give them: a tight address space, and no
// session bus. Each case runs in a child forked from this clean process, before GIO was ever loaded here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform/linux/default_application.h"
#include "host/platform/linux/file_kind.h"
#include "tests/host/launcher/process_launcher_stubs.h"
#include "tests/host/platform/linux/in_child.h"

namespace zok::platform::shell {
namespace {

using test_support::in_child;

long address_space_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::atol(line.c_str() + 7);
  }
  return 0;
}

// What the MIME database says of a text file's name: "text/plain" when the look-up was made, the
// reporter's own guess by the ending when it was not.
std::string look_up() {
  bool program = false;
  return name_type("/nowhere/notes.txt", &program);
}

// Under one limit every look-up gives what the first gave: one look-up leaves nothing behind (a malloc
// arena of its thread, a stack still held) that takes the room the next one is checked for. The limits
// run from too tight for any look-up to plenty, in steps finer than the room a look-up is checked for.
TEST(GioLookUps, UnderAnAddressSpaceLimitEveryLookUpGivesWhatTheFirstGave) {
  prepare_process_for_lookups();
  std::vector<std::string> seen;
  for (long extra_mb = 40; extra_mb <= 320; extra_mb += 6) {
    const std::string answers = in_child([extra_mb] {
      const rlim_t limit = static_cast<rlim_t>(address_space_kb() + extra_mb * 1024) * 1024;
      const rlimit lim{limit, limit};
      if (setrlimit(RLIMIT_AS, &lim) != 0) return std::string("setrlimit failed");
      std::string out;
      for (int i = 0; i < 4; ++i) out += look_up() + " ";
      return out;
    });
    SCOPED_TRACE("limit: " + std::to_string(extra_mb) + " MiB above the start");
    const std::string first = answers.substr(0, answers.find(' ') + 1);
    EXPECT_EQ(answers, first + first + first + first);
    seen.push_back(first);
  }
  // Both ends were reached: the limits did decide something.
  EXPECT_EQ(seen.front(), "application/x-document ");
  EXPECT_EQ(seen.back(), "text/plain ");
}

// Without a session bus, nothing asks for one to be started: GLib's autolaunch (dbus-launch) would leave
// a dbus-daemon running long after the reporter. The viewer still opens.
TEST(GioLookUps, WithoutASessionBusNoneIsStartedAndTheViewerStillOpens) {
  const test::TempDir root;
  const std::string log = root.path() + "/calls.log";
  const std::string bin = root.path() + "/bin";
  test::write_stub(bin + "/dbus-launch", "dbus-launch", log, "", "0");
  test::write_stub(bin + "/viewer", "viewer", log, "", "0");
  std::filesystem::create_directories(root.path() + "/sys");
  std::filesystem::create_directory_symlink("/usr/share/mime", root.path() + "/sys/mime");
  test::write_file(root.path() + "/config/mimeapps.list",
                   "[Default Applications]\ntext/plain=viewer.desktop\n");
  test::write_file(
      root.path() + "/data/applications/viewer.desktop",
      "[Desktop Entry]\nType=Application\nName=viewer\nExec=" + bin + "/viewer %f\nMimeType=text/plain;\n");
  test::write_file(root.path() + "/notes.txt", "a record\r\n");
  std::filesystem::create_directories(root.path() + "/runtime");

  const std::string result = in_child([&] {
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", root.path() + "/home"},
             {"XDG_CONFIG_HOME", root.path() + "/config"},
             {"XDG_DATA_HOME", root.path() + "/data"},
             {"XDG_CONFIG_DIRS", root.path() + "/sysconfig"},
             {"XDG_DATA_DIRS", root.path() + "/sys"},
             {"XDG_RUNTIME_DIR", root.path() + "/runtime"},
             {"DISPLAY", ":99"},
             {"PATH", bin + ":/usr/bin:/bin"},
         }) {
      ::setenv(name, value.c_str(), 1);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::vector<std::string> environment = current_environment();
    prepare_process_for_lookups();
    const Start start(Mode::kWait, environment);
    const Launch launch = open_document(root.path() + "/notes.txt", false, start);
    finish(launch, Mode::kWait);
    return std::string(launch.started ? "started" : "not started");
  });
  EXPECT_EQ(result, "started");
  const std::vector<std::string> lines = test::read_lines(log);
  EXPECT_THAT(test::values(lines, "ran"), ::testing::ElementsAre("viewer"));
  // The viewer gets the user's own environment, without what kept the reporter off the bus.
  EXPECT_THAT(test::values(lines, "env"),
              ::testing::Not(::testing::Contains(::testing::StartsWith("DBUS_SESSION_BUS_ADDRESS="))));
}

}  // namespace
}  // namespace zok::platform::shell
