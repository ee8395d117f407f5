// Which editor opens the log: the fallback choice among the desktop files that list its type, and how the
// known editors are started for a wait.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/linux/default_application.h"
#include "host/platform/linux/editor_modes.h"

namespace zok::platform::shell {
namespace {

// What GIO will run: the words of the line, each as the program gets it.
std::vector<std::string> argv_of(const std::string& exec) {
  // Goes through the same reader the tests check, so the result holds words with quotes and
  // escapes already taken off, not raw pieces of the line.
  const auto words = exec_words(exec);
  // A function that returns a value cannot use ASSERT, so an unreadable line is recorded as a
  // failure here and the loop below then runs over an empty list instead of dereferencing nothing.
  EXPECT_TRUE(words.has_value()) << exec;
  std::vector<std::string> argv;
  for (const ExecWord& w : words.value_or(std::vector<ExecWord>{})) argv.push_back(w.text);
  return argv;
}

// Checks both the text of the words and the begin and end offsets stored with them.
TEST(EditorModes, TheWordsOfAnExecLineAreReadAsGioSplitsThemOrNotAtAll) {
  struct Case {
    const char* exec;
    // An empty list and nullopt differ: the empty line is read and has no words, while a line with
    // unsupported quoting gives no list at all.
    std::optional<std::vector<std::string>> words;
  };
  // The strings are escaped twice, once for C++ and once for the Exec line. Inside quotes a
  // backslash disappears only before a quote, a dollar sign, a backquote or another backslash;
  // before any other character it stays, so \x is read as the two characters \x.
  const Case cases[] = {
      {"gedit %U", std::vector<std::string>{"gedit", "%U"}},
      {"  gedit\t%U \n", std::vector<std::string>{"gedit", "%U"}},
      {"\"/opt/my editor/gedit\" %U", std::vector<std::string>{"/opt/my editor/gedit", "%U"}},
      {"\"a \\\" b \\$ c \\` d \\\\ e \\x\"", std::vector<std::string>{"a \" b $ c ` d \\ e \\x"}},
      {"env \"X=y z\" geany %F", std::vector<std::string>{"env", "X=y z", "geany", "%F"}},
      {"\"\" %U", std::vector<std::string>{"", "%U"}},
      {"", std::vector<std::string>{}},
      // More of the shell's quoting than a desktop file may use: not read at all.
      {"\"/opt/unclosed %U", std::nullopt},
      {"\"/usr/bin/ged\"it %U", std::nullopt},
      {"ged\"it\" %U", std::nullopt},
      {"'gedit' %U", std::nullopt},
      {"ged\\ it %U", std::nullopt},
      {"#gedit %U", std::nullopt},
      {"gedit `id` %U", std::nullopt},
  };
  for (const Case& c : cases) {
    // ASSERT, because c.words is dereferenced further down; a mismatch ends the whole test, with
    // the later cases not run.
    const auto words = exec_words(c.exec);
    ASSERT_EQ(words.has_value(), c.words.has_value()) << c.exec;
    if (!words) continue;
    std::vector<std::string> texts;
    for (const ExecWord& w : *words) {
      texts.push_back(w.text);
      // Each word's place in the line holds that word and nothing else.
      const std::string_view place = std::string_view(c.exec).substr(w.begin, w.end - w.begin);
      // The place has to include the quotes. For "/opt/my editor/gedit" the text between them,
      // read alone, would split at the space into two words, and for the empty word "" it would
      // give no word instead of one.
      EXPECT_EQ(argv_of(std::string(place)), std::vector<std::string>{w.text}) << c.exec;
    }
    EXPECT_EQ(texts, *c.words) << c.exec;
  }
}

// Compares the rewritten line as text, so spacing and quoting outside the insertion must survive:
// the tab in gedit\t%U is still a tab after the switches.
TEST(EditorModes, EachKnownEditorGetsItsSwitchesOnceRightAfterItsProgramWhateverTheLineLooksLike) {
  struct Case {
    const char* exec;
    const char* expected;  // nullptr: started as the desktop file says
    // True where the editor needs a private temporary folder for the wait; among these cases that
    // is pluma, whose line stays unchanged.
    bool own_tmpdir = false;
  };
  // A switch counts as present in its short or long form, and only the missing ones are inserted,
  // directly after the program. With gedit --wait %U just --new-window is added, ahead of the
  // existing --wait; with emacsclient -a vim %F the -a stands for --alternate-editor, so only -c
  // is added.
  const Case cases[] = {
      {"gedit %U", "gedit --wait --new-window %U"},
      {"gedit", "gedit --wait --new-window"},
      {"/usr/bin/gedit --encoding=UTF-8 %F", "/usr/bin/gedit --wait --new-window --encoding=UTF-8 %F"},
      {"\"/usr/bin/gedit\" %U", "\"/usr/bin/gedit\" --wait --new-window %U"},
      {"\"/opt/my editor/gedit\" %U", "\"/opt/my editor/gedit\" --wait --new-window %U"},
      {"\"/opt/a \\\" b/gedit\" %U", "\"/opt/a \\\" b/gedit\" --wait --new-window %U"},
      {"gedit\t%U", "gedit --wait --new-window\t%U"},
      {"env A=B gedit %U", "env A=B gedit --wait --new-window %U"},
      {"/usr/bin/env A=B \"C_1=\" gedit %U", "/usr/bin/env A=B \"C_1=\" gedit --wait --new-window %U"},
      {"env \"X=y z\" geany %F", "env \"X=y z\" geany --new-instance %F"},
      // Already there, in either spelling: not again.
      {"gedit --wait %U", "gedit --new-window --wait %U"},
      {"gedit -w --new-window %U", "gedit -w --new-window %U"},
      {"geany -i %F", "geany -i %F"},
      {"featherpad --standalone %U", "featherpad --standalone %U"},
      {"featherpad %U", "featherpad --standalone %U"},
      {"featherpad --win %U", "featherpad --standalone --win %U"},
      {"fpad %U", "fpad --standalone %U"},
      {"gnome-text-editor %U", "gnome-text-editor --standalone %U"},
      {"mousepad %F", "mousepad --disable-server %F"},
      {"pluma %U", "pluma %U", true},
      {"/usr/bin/emacsclient --alternate-editor= --create-frame %F",
       "/usr/bin/emacsclient --alternate-editor= --create-frame %F"},
      {"emacsclient %F", "emacsclient -c --alternate-editor= %F"},
      {"emacsclient -a vim %F", "emacsclient -c -a vim %F"},
      {"emacsclient --alternate-editor=vim %F", "emacsclient -c --alternate-editor=vim %F"},
      // Debian's emacsclient.desktop, as GKeyFile gives its value.
      {"sh -c \"if [ -n \\\"\\$*\\\" ]; then exec emacsclient --alternate-editor= "
       "--display=\\\"\\$DISPLAY\\\" "
       "\\\"\\$@\\\"; else exec emacsclient --alternate-editor= --create-frame; fi\" sh %F",
       "emacsclient -c --alternate-editor= %F"},
      {"env A=B /bin/sh -c \"exec emacsclient \\\"\\$@\\\"\" sh %F",
       "env A=B emacsclient -c --alternate-editor= %F"},
      // Not known, or not only emacsclient: as the desktop file says.
      {"sh -c \"exec emacsclient \\\"\\$@\\\"; exec vim\" sh %F", nullptr},
      {"sh -c \"rm -rf ~; exec emacsclientx \\\"\\$@\\\"\" sh %F", nullptr},
      {"sh -c \"exec emacsclient \\\"\\$@\\\"\" sh %F --eval", nullptr},
      {"sh -c \"exec emacsclient\"", nullptr},
      {"sh -x \"exec emacsclient\" sh %F", nullptr},
      {"env -i gedit %U", nullptr},
      {"env A=B", nullptr},
      {"kate %U", nullptr},
      {"geditor %U", nullptr},
      {"/opt/gedit/bin/gedit-wrapper %U", nullptr},
      {"flatpak run org.gnome.gedit %U", nullptr},
      {"gedit/ %U", nullptr},
      {"\"/opt/unclosed/gedit %U", nullptr},
      {"'gedit' %U", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto waiting = waiting_exec(c.exec);
    // ASSERT guards the comparison below, which would otherwise build a string from a null
    // expected.
    ASSERT_EQ(waiting.has_value(), c.expected != nullptr) << c.exec;
    if (!waiting) continue;
    EXPECT_EQ(waiting->exec, c.expected) << c.exec;
    EXPECT_EQ(waiting->own_tmpdir, c.own_tmpdir) << c.exec;
    // The line still reads, and every word the desktop file gave the program is there, in its order.
    const std::vector<std::string> before = argv_of(c.exec), after = argv_of(waiting->exec);
    // The sh -c wrappers are replaced by a direct emacsclient line, so their own words are meant
    // to go and the check would not hold for them.
    if (!std::string_view(c.exec).starts_with("sh") &&
        !std::string_view(c.exec).starts_with("env A=B /bin/sh")) {
      std::vector<std::string> kept;
      for (const std::string& w : after) {
        // Collects the original words as a subsequence of the new line. For gedit --wait %U, the
        // added --new-window matches nothing and is passed over, leaving gedit, --wait, %U. A lost
        // or swapped word leaves kept too short. The size test comes first because switches may
        // follow the last original word, as for plain gedit, where before[1] does not exist.
        if (kept.size() < before.size() && w == before[kept.size()]) kept.push_back(w);
      }
      EXPECT_EQ(kept, before) << c.exec;
    }
  }
}

TEST(EditorModes, AnEditorsPrivateTmpdirIsMadeWhereTmpdirCannotTakeOne) {
  const std::string runtime = ::testing::TempDir() + "zok-runtime-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and this one
  // then holds the real folder name.
  std::string made_runtime = runtime;
  ASSERT_NE(::mkdtemp(made_runtime.data()), nullptr);
  struct Case {
    std::vector<std::string> environment;
    std::string base;
  };
  // The bases are tried in the order TMPDIR, XDG_RUNTIME_DIR, /tmp. A relative TMPDIR and an empty
  // XDG_RUNTIME_DIR are both passed over.
  const Case cases[] = {
      {{"TMPDIR=" + made_runtime}, made_runtime},
      {{"TMPDIR=/nonexistent/zok", "XDG_RUNTIME_DIR=" + made_runtime}, made_runtime},
      // Not writable, whoever runs the test.
      {{"TMPDIR=/proc", "XDG_RUNTIME_DIR=" + made_runtime}, made_runtime},
      {{"XDG_RUNTIME_DIR=" + made_runtime}, made_runtime},
      {{"TMPDIR=/proc", "XDG_RUNTIME_DIR=/proc/self"}, "/tmp"},
      {{"TMPDIR=relative", "XDG_RUNTIME_DIR="}, "/tmp"},
      {{}, "/tmp"},
  };
  for (const Case& c : cases) {
    const std::string dir = private_tmpdir(c.environment);
    // Cutting at the last slash leaves the base, so the new folder must lie directly in it. The
    // message tests for an empty environment because front() on an empty vector is undefined.
    EXPECT_EQ(dir.substr(0, dir.rfind('/')), c.base) << (c.environment.empty() ? "" : c.environment.front());
    struct stat st {};
    EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    // Only the owner may enter, read or write. The mask removes the file type bits that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    ::rmdir(dir.c_str());
  }
  ::rmdir(made_runtime.c_str());
}

TEST(DefaultApplication, TheDataFoldersComeInTheOrderTheDesktopsToolsSearchThem) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> dirs;
  };
  // A trailing slash is dropped and an empty entry skipped, so /a:/b/::/c gives /a, /b, /c. An
  // empty variable counts as unset. Names must match whole: XDG_DATA_DIRSX and HOMER set nothing,
  // and with no HOME there is no user folder in the list.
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
    // An index into candidates, or nullopt when there are none to choose from.
    std::optional<std::size_t> chosen;
  };
  // In each contested case the winner stands second, so simply taking the first candidate would
  // fail. In the last one, a bare prefix test would place /usr/share2 in /usr/share, and a.desktop
  // would then win by name.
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
