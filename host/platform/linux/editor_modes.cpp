#include "host/platform/linux/editor_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform::shell {

namespace {

// One switch of a waiting mode, in its spellings; the first is the one added. A spelling that ends in '='
// takes a value: the line has the switch whatever value it gives.
using Switch = std::vector<std::string_view>;

struct Editor {
  std::string_view program;
  std::vector<Switch> switches;  // put right after the program in its Exec line
  bool own_tmpdir = false;
};

// Each switch as the editor's own --help gives it (Debian 12's packages).
const std::vector<Editor>& editors() {
  static const std::vector<Editor> table = {
      // "Open files and block process until files are closed", in a window of its own.
      {"gedit", {{"--wait", "-w"}, {"--new-window"}}},
      // "Run a new instance of Text Editor".
      {"gnome-text-editor", {{"--standalone", "-s"}}},
      // "Do not register with the D-BUS session message bus": no instance to hand the file to.
      {"mousepad", {{"--disable-server"}}},
      // "Don't open files in a running instance, force opening a new instance".
      {"geany", {{"--new-instance", "-i"}}},
      // "Start a standalone process of FeatherPad", which "can only be the first option"; fpad is its
      // other name.
      {"featherpad", {{"--standalone", "-s"}}},
      {"fpad", {{"--standalone", "-s"}}},
      // "Create a new frame instead of trying to use the current Emacs frame", and with an empty
      // alternate editor a server of its own when none runs: the client returns when its frame is closed.
      {"emacsclient", {{"-c", "--create-frame"}, {"--alternate-editor=", "-a"}}},
      // No switch: its running instance listens on a socket in TMPDIR.
      {"pluma", {}, true},
  };
  return table;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// NAME=value, as env takes it.
bool assignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool field_code(std::string_view word) {
  return word == "%f" || word == "%F" || word == "%u" || word == "%U";
}

bool has_switch(const std::vector<ExecWord>& args, const Switch& spellings) {
  return std::ranges::any_of(args, [&](const ExecWord& arg) {
    return std::ranges::any_of(spellings, [&](std::string_view s) {
      return s.ends_with('=') ? std::string_view(arg.text).starts_with(s) : arg.text == s;
    });
  });
}

// The script runs emacsclient and nothing else: every exec in it is one of emacsclient.
bool runs_emacsclient(std::string_view script) {
  constexpr std::string_view kExec = "exec ";
  bool found = false;
  for (std::size_t at = script.find(kExec); at != std::string_view::npos; at = script.find(kExec, at + 1)) {
    std::string_view rest = script.substr(at + kExec.size());
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    if (!rest.starts_with("emacsclient") || (rest.size() > 11 && !blank(rest[11]) && rest[11] != ';'))
      return false;
    found = true;
  }
  return found;
}

// Debian's emacsclient.desktop: sh -c "if [ -n \"\$*\" ]; then exec emacsclient ... \"\$@\"; else exec
// emacsclient ...; fi" sh %F. It starts the client without a frame of its own; emacsclient's waiting form
// is run instead, given what the wrapper was given.
std::optional<std::string> unwrapped_emacsclient(std::string_view exec, const std::vector<ExecWord>& words,
                                                 std::size_t sh) {
  if (words.size() < sh + 4 || words[sh + 1].text != "-c" || !runs_emacsclient(words[sh + 2].text))
    return std::nullopt;
  std::string line(exec.substr(0, words[sh].begin));
  line += "emacsclient -c --alternate-editor=";
  for (std::size_t i = sh + 4; i < words.size(); ++i) {
    if (!field_code(words[i].text)) return std::nullopt;
    line += " " + words[i].text;
  }
  return line;
}

std::optional<std::string> variable(const std::vector<std::string>& environment, std::string_view name) {
  std::optional<std::string> value;
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      value = entry.substr(name.size() + 1);
  }
  return value;
}

}  // namespace

std::optional<std::vector<ExecWord>> exec_words(std::string_view exec) {
  std::vector<ExecWord> words;
  std::size_t at = 0;
  while (true) {
    while (at < exec.size() && blank(exec[at])) ++at;
    if (at == exec.size()) return words;
    ExecWord word;
    word.begin = at;
    if (exec[at] == '"') {
      ++at;
      while (at < exec.size() && exec[at] != '"') {
        if (exec[at] == '\\' && at + 1 < exec.size() &&
            std::string_view("\"`$\\").find(exec[at + 1]) != std::string_view::npos)
          ++at;
        word.text += exec[at++];
      }
      if (at == exec.size()) return std::nullopt;  // no closing quote
      ++at;
      if (at < exec.size() && !blank(exec[at])) return std::nullopt;  // "a"b
    } else {
      if (exec[at] == '#') return std::nullopt;  // a comment to the shell's parser
      while (at < exec.size() && !blank(exec[at])) {
        if (std::string_view("\"'\\`").find(exec[at]) != std::string_view::npos) return std::nullopt;
        word.text += exec[at++];
      }
    }
    word.end = at;
    words.push_back(std::move(word));
  }
}

std::optional<WaitingExec> waiting_exec(std::string_view exec) {
  const std::optional<std::vector<ExecWord>> words = exec_words(exec);
  if (!words || words->empty()) return std::nullopt;
  std::size_t program = 0;
  if (base_name((*words)[0].text) == "env") {
    program = 1;
    while (program < words->size() && assignment((*words)[program].text)) ++program;
    // env's own options are more than the table needs to read.
    if (program == words->size() || (*words)[program].text.starts_with('-')) return std::nullopt;
  }
  const std::string_view name = base_name((*words)[program].text);
  if (name == "sh") {
    std::optional<std::string> line = unwrapped_emacsclient(exec, *words, program);
    if (!line) return std::nullopt;
    return WaitingExec{std::move(*line), false};
  }
  const auto& table = editors();
  const auto found = std::ranges::find(table, name, &Editor::program);
  if (found == table.end()) return std::nullopt;
  const std::vector<ExecWord> args(words->begin() + static_cast<std::ptrdiff_t>(program) + 1, words->end());
  const std::size_t after = (*words)[program].end;
  std::string line(exec.substr(0, after));
  for (const Switch& s : found->switches) {
    if (!has_switch(args, s)) line += " " + std::string(s.front());
  }
  line += exec.substr(after);
  return WaitingExec{std::move(line), found->own_tmpdir};
}

std::string private_tmpdir(const std::vector<std::string>& environment) {
  std::vector<std::string> bases;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    if (auto value = variable(environment, name); value && value->starts_with('/')) bases.push_back(*value);
  }
  bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    std::string name = base + "/zokcrash-viewer-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) return name;
  }
  return "";
}

void remove_private_tmpdir(const std::string& dir) {
  if (::rmdir(dir.c_str()) == 0) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
      ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(entries);
  ::rmdir(dir.c_str());
}

}  // namespace zok::platform::shell
