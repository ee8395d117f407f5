// The launcher's own part on every platform: the text handling, and the order of the three attempts against a
// platform that only records what it is asked to start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

// A scratch working directory with these files in it, for as long as it lives.
class FolderWith {
 public:
  explicit FolderWith(const std::vector<std::string>& files)
      : old_(std::filesystem::current_path()),
        dir_(
            std::filesystem::temp_directory_path() /
            ("zok-attempts-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    std::filesystem::create_directories(dir_);
    for (const std::string& file : files) std::ofstream(dir_ / file) << "x";
    std::filesystem::current_path(dir_);
  }
  ~FolderWith() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  FolderWith(const FolderWith&) = delete;
  FolderWith& operator=(const FolderWith&) = delete;

 private:
  std::filesystem::path old_, dir_;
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
  // Relative names go to the platform as files of the working directory, so that none is looked up
  // elsewhere; a name that is not there gets no attempt past the first, which is the whole text.
  const FolderWith folder({"zok.exe", "my prog", "notes.txt", "fifo", "echo", "tool"});
  const AttemptCase cases[] = {
      {"\\zoklog.txt", {started}, {"file [\\zoklog.txt] []"}},
      {"zok.exe -restart",
       {none, started},
       {"file [.\\zok.exe -restart] []", "file [.\\zok.exe] [-restart]"}},
      {"zok.exe -restart",
       {none, none},
       {"file [.\\zok.exe -restart] []", "file [.\\zok.exe] [-restart]",
        "interpreter [.\\zok.exe] [-restart]"}},
      {"\"my prog\" a \"b c\"",
       {},
       {"file [.\\\"my prog\" a \"b c\"] []", "file [.\\my prog] [a \"b c\"]",
        "interpreter [.\\my prog] [a \"b c\"]"}},
      // No parameters: the second attempt would only repeat the first.
      {"notes.txt", {}, {"file [.\\notes.txt] []", "interpreter [.\\notes.txt] []"}},
      // The ".exe" ending may be missing on either side.
      {"zok -x", {}, {"file [.\\zok -x] []", "file [.\\zok] [-x]", "interpreter [.\\zok] [-x]"}},
      {"tool.exe", {}, {"file [.\\tool.exe] []", "interpreter [.\\tool.exe] []"}},
      // A refusal ends the launch, whichever attempt gives it.
      {"fifo", {refused}, {"file [.\\fifo] []"}},
      {"fifo x", {none, refused}, {"file [.\\fifo x] []", "file [.\\fifo] [x]"}},
      // Not in the folder: passed over.
      {"gone.exe", {}, {"file [.\\gone.exe] []"}},
      {"gone.exe -restart", {}, {"file [.\\gone.exe -restart] []"}},
      // Names that start at a root, a drive or a server stay as they are.
      {"C:\\zok\\zok.exe", {started}, {"file [C:\\zok\\zok.exe] []"}},
      {"\\\\server\\zok.exe", {started}, {"file [\\\\server\\zok.exe] []"}},
      // The interpreter's own words never go to the shell as files, even where a file has their name.
      {"dir", {started}, {"interpreter [dir] []"}},
      {"Echo", {}, {"interpreter [Echo] []"}},
      {"echo hello", {}, {"file [.\\echo hello] []", "interpreter [echo] [hello]"}},
      // An empty file stops before the second attempt.
      {" x", {}, {"file [.\\ x] []"}},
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
