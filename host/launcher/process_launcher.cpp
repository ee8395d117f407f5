// The launcher's own part, the same on every platform: the text handling and the three attempts (the text
// as one file, then file plus parameters, then the command interpreter). The platform only starts.
#include "host/launcher/process_launcher.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/launch.h"

namespace zok {
namespace launcher {

namespace {

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

bool is_builtin_command(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "ASSOC", "BREAK",    "CALL",  "CD",    "CHDIR",  "CLS",   "COLOR", "COPY", "DATE",   "DEL",    "DIR",
      "ECHO",  "ENDLOCAL", "ERASE", "EXIT",  "FOR",    "FTYPE", "GOTO",  "IF",   "MD",     "MKDIR",  "MKLINK",
      "MOVE",  "PATH",     "PAUSE", "POPD",  "PROMPT", "PUSHD", "RD",    "REM",  "REN",    "RENAME", "RMDIR",
      "SET",   "SETLOCAL", "SHIFT", "START", "TIME",   "TITLE", "TYPE",  "VER",  "VERIFY", "VOL"};
  std::string upper(word);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  return std::ranges::find(kWords, upper) != std::end(kWords);
}

CommandLine split_command(std::string_view text) {
  bool quoted = false;
  std::size_t split = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == ' ' && !quoted) {
      split = i;
      break;
    }
  }
  CommandLine line;
  for (char c : text.substr(0, split)) {
    if (c != '"') line.file.push_back(c);
  }
  if (split < text.size()) line.parameters = std::string(text.substr(split + 1));
  return line;
}

std::vector<std::string> split_parameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool in_word = false;  // a pair of quotes alone still makes an (empty) argument
  bool quoted = false;
  for (char c : parameters) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (is_blank(c) && !quoted) {
      if (in_word) args.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  if (in_word) args.push_back(std::move(current));
  return args;
}

bool has_exe_suffix(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), ascii_upper);
  return tail == ".EXE";
}

void launch(const Text& text, platform::Starter& starter) {
  // Relative names are files of the reporter's own folder, never programs found elsewhere. A program that
  // is not there is passed over without a word, as any text that cannot be started is: not even the
  // interpreter is asked, which would only say "not found".
  // 1. The whole text as one file, unless it is a word the interpreter runs itself.
  if (!is_builtin_command(text)) {
    const platform::Started first = starter.start_file(in_working_folder(text), "");
    if (first.started || first.refused) return;
  }
  const CommandLine line = split_command(text);
  if (line.file.empty()) return;
  const bool builtin = is_builtin_command(line.file);
  if (!builtin && !is_in_working_folder(line.file)) return;
  const std::string file = builtin ? line.file : in_working_folder(line.file);
  // 2. A program with parameters.
  if (!line.parameters.empty() && !builtin) {
    const platform::Started second = starter.start_file(file, line.parameters);
    if (second.started || second.refused) return;
  }
  // 3. The command interpreter.
  starter.start_in_interpreter(file, line.parameters);
}

}  // namespace launcher

std::vector<std::string> SystemProcessLauncher::current_environment() {
  return platform::current_environment();
}

void SystemProcessLauncher::open_and_wait(const Text& text) {
  launcher::launch(text, *platform::new_starter(platform::StartMode::kWait, environment_));
}

void SystemProcessLauncher::start_detached(const Text& text) {
  launcher::launch(text, *platform::new_starter(platform::StartMode::kDetach, environment_));
}

}  // namespace zok
