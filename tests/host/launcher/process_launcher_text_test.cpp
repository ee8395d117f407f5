// The launcher's own part on every platform: the text handling, and the order of the three attempts against a
// platform that only records what it is asked to start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/launch.h"

namespace zok {
namespace {

using ::testing::ElementsAreArray;

// --- Splitting the text ---

struct SplitCase {
  const char* text;
  const char* file;
  const char* parameters;
};

TEST(LauncherText, FirstSpaceOutsideQuotesEndsTheFile) {
  const SplitCase cases[] = {
      {"zok.exe", "zok.exe", ""},
      {"zok.exe -restart now", "zok.exe", "-restart now"},
      {"\"C:\\Program Files\\zok.exe\" -x", "C:\\Program Files\\zok.exe", "-x"},
      {"\"my prog\"", "my prog", ""},
      {" x", "", "x"},
      {"a  b", "a", " b"},
      {"\"unterminated file x", "unterminated file x", ""},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    launcher::CommandLine line = launcher::split_command(c.text);
    EXPECT_EQ(line.file, c.file) << c.text;
    EXPECT_EQ(line.parameters, c.parameters) << c.text;
  }
}

TEST(LauncherText, ParametersSplitAtWhitespaceAndQuotesGroup) {
  using Args = std::vector<std::string>;
  const std::pair<const char*, Args> cases[] = {
      {"a \"b c\"", {"a", "b c"}},
      {"  a\t b  ", {"a", "b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" a", {"", "a"}},
      {"C:\\dir\\f.txt", {"C:\\dir\\f.txt"}},
      {"\"open ended", {"open ended"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_THAT(launcher::split_parameters(text), ElementsAreArray(expected)) << text;
  }
}

TEST(LauncherText, BuiltinWordsOfTheInterpreterInAnyCase) {
  for (const char* word : {"DIR", "dir", "Echo", "cd", "SET", "type", "exit"}) {
    EXPECT_TRUE(launcher::is_builtin_command(word)) << word;
  }
  for (const char* word : {"zok.exe", "dir x", "echo.exe", "", "DIRECTORY"}) {
    EXPECT_FALSE(launcher::is_builtin_command(word)) << word;
  }
}

// --- The order of the attempts ---

// Answers the file starts in turn with `answers` (nothing started once they run out) and records every call.
class RecordingStarter : public platform::Starter {
 public:
  explicit RecordingStarter(std::vector<platform::Started> answers) : answers_(std::move(answers)) {}

  platform::Started start_file(const std::string& file, const std::string& parameters) override {
    calls.push_back("file [" + file + "] [" + parameters + "]");
    return next_ < answers_.size() ? answers_[next_++] : platform::Started{};
  }
  void start_in_interpreter(const std::string& file, const std::string& parameters) override {
    calls.push_back("interpreter [" + file + "] [" + parameters + "]");
  }

  std::vector<std::string> calls;

 private:
  std::vector<platform::Started> answers_;
  std::size_t next_ = 0;
};

struct AttemptCase {
  const char* text;
  std::vector<platform::Started> answers;
  std::vector<std::string> calls;
};

TEST(LauncherAttempts, EachAttemptRunsOnlyWhenTheEarlierOnesStartedNothing) {
  const platform::Started none{};
  const platform::Started started{true, false};
  const platform::Started refused{false, true};
  const AttemptCase cases[] = {
      {"\\zoklog.txt", {started}, {"file [\\zoklog.txt] []"}},
      {"zok.exe -restart", {none, started}, {"file [zok.exe -restart] []", "file [zok.exe] [-restart]"}},
      {"zok.exe -restart",
       {none, none},
       {"file [zok.exe -restart] []", "file [zok.exe] [-restart]", "interpreter [zok.exe] [-restart]"}},
      {"\"my prog\" a \"b c\"",
       {},
       {"file [\"my prog\" a \"b c\"] []", "file [my prog] [a \"b c\"]",
        "interpreter [my prog] [a \"b c\"]"}},
      // No parameters: the second attempt would only repeat the first.
      {"notes.txt", {}, {"file [notes.txt] []", "interpreter [notes.txt] []"}},
      // A refusal ends the launch, whichever attempt gives it.
      {"fifo", {refused}, {"file [fifo] []"}},
      {"fifo x", {none, refused}, {"file [fifo x] []", "file [fifo] [x]"}},
      // The interpreter's own words never go to the shell as files.
      {"dir", {started}, {"interpreter [dir] []"}},
      {"Echo", {}, {"interpreter [Echo] []"}},
      {"echo hello", {}, {"file [echo hello] []", "interpreter [echo] [hello]"}},
      // An empty file stops before the second attempt.
      {" x", {}, {"file [ x] []"}},
      {"", {}, {"file [] []"}},
  };
  for (const AttemptCase& c : cases) {
    RecordingStarter starter(c.answers);
    launcher::launch(c.text, starter);
    EXPECT_THAT(starter.calls, ElementsAreArray(c.calls)) << c.text;
  }
}

}  // namespace
}  // namespace zok
