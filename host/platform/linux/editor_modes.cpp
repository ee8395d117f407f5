#include "host/platform/linux/editor_modes.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform::shell {

namespace {

struct Editor {
  std::string_view program;
  WaitingMode mode;
};

// Each switch as the editor's own --help gives it (Debian 12's packages).
const std::vector<Editor>& editors() {
  static const std::vector<Editor> table = {
      // "Open files and block process until files are closed", in a window of its own.
      {"gedit", {{"--wait", "--new-window"}, false}},
      // "Run a new instance of Text Editor".
      {"gnome-text-editor", {{"--standalone"}, false}},
      // "Do not register with the D-BUS session message bus": no instance to hand the file to.
      {"mousepad", {{"--disable-server"}, false}},
      // "Don't open files in a running instance, force opening a new instance".
      {"geany", {{"--new-instance"}, false}},
      // No switch: its running instance listens on a socket in TMPDIR.
      {"pluma", {{}, true}},
  };
  return table;
}

}  // namespace

std::optional<WaitingMode> waiting_mode(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  const auto& table = editors();
  const auto found = std::ranges::find(table, program, &Editor::program);
  if (found == table.end()) return std::nullopt;
  return found->mode;
}

std::string with_switches(std::string_view exec, const std::vector<std::string>& switches) {
  std::size_t end = 0;
  if (exec.starts_with('"')) {
    // A quoted program ends at the first quote that no backslash escapes.
    end = 1;
    while (end < exec.size() && exec[end] != '"') end += exec[end] == '\\' ? 2 : 1;
    end = std::min(end + 1, exec.size());
  } else {
    end = std::min(exec.find(' '), exec.size());
  }
  std::string line(exec.substr(0, end));
  for (const std::string& s : switches) line += " " + s;
  line += exec.substr(end);
  return line;
}

}  // namespace zok::platform::shell
