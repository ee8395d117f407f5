// Which editor opens the log: the fallback choice among the desktop files that list its type, and how the
// known editors are started for a wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/platform/linux/default_application.h"
#include "host/platform/linux/editor_modes.h"

namespace zok::platform::shell {
namespace {

TEST(EditorModes, EachKnownEditorIsStartedSoThatItDoesNotHandTheDocumentOver) {
  for (const char* program : {"gedit", "gnome-text-editor", "mousepad", "pluma", "geany"}) {
    // The result is optional: an empty one means that the program is not in the table. The
    // assertions stop the test before an empty result is read.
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
  // The last part of the path has to match a known name exactly. A folder called gedit does not
  // count, nor does a longer name such as gedit-wrapper, and \"gedit/\" has nothing after its
  // slash.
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
  // The program ends at the first space, or at the closing quote when it is quoted. An escaped
  // quote inside does not end it, and without a closing quote the whole line counts as the
  // program, so the switches go last.
  const Case cases[] = {
      {"gedit %U", "gedit --wait --new-window %U"},
      {"gedit", "gedit --wait --new-window"},
      {"/usr/bin/gedit --encoding=UTF-8 %F", "/usr/bin/gedit --wait --new-window --encoding=UTF-8 %F"},
      {"\"/opt/my editor/gedit\" %U", "\"/opt/my editor/gedit\" --wait --new-window %U"},
      {"\"/opt/a \\\" b/gedit\" %U", "\"/opt/a \\\" b/gedit\" --wait --new-window %U"},
      {"\"/opt/unclosed %U", "\"/opt/unclosed %U --wait --new-window"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_switches(c.exec, two), c.expected) << c.exec;
  // Without switches the line comes back unchanged, with no extra space.
  EXPECT_EQ(with_switches("pluma %U", {}), "pluma %U");
}

TEST(DefaultApplication, TheDataFoldersComeInTheOrderTheDesktopsToolsSearchThem) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> dirs;
  };
  // The user's folder comes first, then the system's. Trailing slashes and empty parts are
  // dropped, so \"/a:/b/::/c\" gives /a, /b and /c. A variable set to nothing counts as unset, and
  // names must match up to the equals sign: HOMER does not stand in for HOME, so that case has no
  // user folder.
  const Case cases[] = {
      {{"HOME=/home/u"}, {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
      {{"HOME=/home/u", "XDG_DATA_HOME=/d/home/", "XDG_DATA_DIRS=/a:/b/::/c"}, {"/d/home", "/a", "/b", "/c"}},
      {{"XDG_DATA_HOME=", "HOME=/h", "XDG_DATA_DIRS="},
       {"/h/.local/share", "/usr/local/share", "/usr/share"}},
      {{"XDG_DATA_DIRSX=/x", "HOMER=/y"}, {"/usr/local/share", "/usr/share"}},
  };
  for (const Case& c : cases) EXPECT_EQ(data_dirs(c.environment), c.dirs) << c.environment.front();
}

TEST(DefaultApplication, WithoutADefaultTheHighestPreferenceThenTheEarliestFolderThenTheNameIsChosen) {
  const std::vector<std::string> dirs{"/home/u/.local/share", "/usr/share"};
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    std::optional<std::size_t> chosen;
  };
  // The expected value is an index into the candidates, or nothing for an empty list. In each case
  // with two candidates the winner is second, so simply taking the first would fail. Preference is
  // compared before folder: 5 in /usr/share beats 0 in the user's folder. Only on a tie does the
  // folder's place in dirs decide, and then the name.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"one", {{"/usr/share/applications/a.desktop", 0}}, 0},
      {"preference wins over the user's folder",
       {{"/home/u/.local/share/applications/u.desktop", 0}, {"/usr/share/applications/s.desktop", 5}},
       1},
      {"the user's folder before the system's",
       {{"/usr/share/applications/a.desktop", 2}, {"/home/u/.local/share/applications/z.desktop", 2}},
       1},
      {"then by name",
       {{"/usr/share/applications/b.desktop", 0}, {"/usr/share/applications/a.desktop", 0}},
       1},
      {"a folder not searched comes last",
       {{"/opt/applications/a.desktop", 0}, {"/usr/share/applications/z.desktop", 0}},
       1},
      {"a negative preference loses to none",
       {{"/usr/share/applications/a.desktop", -1}, {"/usr/share/applications/b.desktop", 0}},
       1},
      {"a folder's name is not a prefix of another's",
       {{"/usr/share2/applications/a.desktop", 0}, {"/usr/share/applications/b.desktop", 0}},
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(preferred(c.candidates, dirs), c.chosen) << c.what;
}

}  // namespace
}  // namespace zok::platform::shell
