// How the known editors are started for a wait: which switches, and where they go in an Exec line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/linux/editor_modes.h"

namespace zok::platform::shell {
namespace {

TEST(EditorModes, EachKnownEditorIsStartedSoThatItDoesNotHandTheDocumentOver) {
  for (const char* program : {"gedit", "gnome-text-editor", "mousepad", "pluma", "geany"}) {
    const auto mode = waiting_mode(program);
    ASSERT_TRUE(mode.has_value()) << program;
    // A mode that changes nothing would leave the editor handing the document to its running instance.
    EXPECT_TRUE(!mode->switches.empty() || mode->own_tmpdir) << program;
    // The Exec line may name the program with its folder.
    const auto by_path = waiting_mode(std::string("/usr/bin/") + program);
    ASSERT_TRUE(by_path.has_value()) << program;
    EXPECT_EQ(by_path->switches, mode->switches) << program;
    EXPECT_EQ(by_path->own_tmpdir, mode->own_tmpdir) << program;
  }
}

TEST(EditorModes, AnUnknownProgramOrANameThatOnlyContainsAnEditorIsNotInTheTable) {
  for (const char* program :
       {"", "kate", "vim", "geditor", "xgedit", "/opt/gedit/bin/gedit-wrapper", "env", "flatpak", "gedit/"}) {
    EXPECT_FALSE(waiting_mode(program).has_value()) << program;
  }
}

TEST(EditorModes, SwitchesGoRightAfterTheProgramWhateverFollowsIt) {
  const std::vector<std::string> two{"--wait", "--new-window"};
  struct Case {
    const char* exec;
    const char* expected;
  };
  const Case cases[] = {
      {"gedit %U", "gedit --wait --new-window %U"},
      {"gedit", "gedit --wait --new-window"},
      {"/usr/bin/gedit --encoding=UTF-8 %F", "/usr/bin/gedit --wait --new-window --encoding=UTF-8 %F"},
      {"\"/opt/my editor/gedit\" %U", "\"/opt/my editor/gedit\" --wait --new-window %U"},
      {"\"/opt/a \\\" b/gedit\" %U", "\"/opt/a \\\" b/gedit\" --wait --new-window %U"},
      {"\"/opt/unclosed %U", "\"/opt/unclosed %U --wait --new-window"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_switches(c.exec, two), c.expected) << c.exec;
  EXPECT_EQ(with_switches("pluma %U", {}), "pluma %U");
}

}  // namespace
}  // namespace zok::platform::shell
