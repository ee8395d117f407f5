#include "host/platform/linux/terminal_fallback.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/linux/file_kind.h"
#include "host/platform/paths.h"

namespace zok::platform::shell {
namespace {

// A name to show a viewer: relative names get "./" so that none is taken for an option.
std::string as_argument(const std::string& path) {
  return path.starts_with('/') || path.starts_with("./") ? path : "./" + path;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The command in a terminal the user can see when there is one (and a screen to show it on).
Launch in_terminal(const std::vector<std::string>& command, const Start& start) {
  if (has_display()) {
    for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
      if (auto path = find_on_path(terminal)) {
        std::vector<std::string> argv{*path, "-e"};
        argv.insert(argv.end(), command.begin(), command.end());
        return spawn(argv, start);
      }
    }
  }
  return spawn(command, start);
}

// The document through `pager` with its control bytes made visible (^[, M-x): anyone may append to the
// log, and a pager such as more hands escape sequences on to the terminal, which would obey them. The
// CR of each CR LF line end goes, so that the records read as lines. The names arrive as sh's $0 to $3.
// Empty when sed or cat cannot be found: then nothing shows the document.
std::vector<std::string> shown_as_text(const std::string& document, const std::string& pager) {
  auto tool = [](const char* name) -> std::string {
    if (auto path = find_on_path(name)) return *path;
    for (const std::string dir : {"/usr/bin/", "/bin/"}) {
      if (is_executable_file(dir + name)) return dir + name;
    }
    return {};
  };
  const std::string sed = tool("sed");
  const std::string cat = tool("cat");
  if (sed.empty() || cat.empty()) return {};
  return {
      "/bin/sh", "-c", "\"$2\" -e 's/\\r$//' -- \"$0\" | \"$3\" -v | \"$1\"", as_argument(document), pager,
      sed,       cat};
}

}  // namespace

Launch run_in_interpreter(const launcher::CommandLine& line, const Start& start, const Launch& earlier) {
  // sh knows no backslash paths, so the file is mapped as for the other attempts.
  std::string file = platform::native_path(line.file);
  if (file.empty()) file = line.file;
  if (earlier.error != 0) {
    struct stat st {};
    const bool executable = ::stat(earlier.program.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
    // Named as the text named it: the "./" that keeps it in the working directory is ours.
    const std::string_view shown = std::string_view(earlier.program).starts_with("./")
                                       ? std::string_view(earlier.program).substr(2)
                                       : std::string_view(earlier.program);
    const std::string message =
        launcher::cannot_run_text(shown, earlier.error, read_head(earlier.program).value_or(""), executable);
    // The message arrives as sh's $0: not one character of it is parsed as shell syntax.
    return in_terminal({"/bin/sh", "-c", "printf '%s\\n' \"$0\" >&2", message}, start);
  }
  // Only a file the text names, never one that sh would look up on PATH. A word of the Windows
  // interpreter's own names nothing here, and a file that is not there is passed over without a terminal.
  if (file.find('/') == std::string::npos) return failed();
  const std::string& target = file;
  switch (launcher::examine(target)) {
    case launcher::FileKind::kMissing:
    case launcher::FileKind::kSpecial:
    case launcher::FileKind::kFolder:
      return failed();
    case launcher::FileKind::kDocument:
      for (const char* pager : {"pager", "less", "more"}) {
        if (auto path = find_on_path(pager)) {
          const std::vector<std::string> shown = shown_as_text(target, *path);
          return shown.empty() ? failed() : in_terminal(shown, start);
        }
      }
      return failed();
    case launcher::FileKind::kProgram:
      break;
  }
  // The file and parameters arrive as sh's $0 and $@, so that no character of the text is ever parsed as
  // shell syntax.
  std::vector<std::string> shell{"/bin/sh", "-c", "\"$0\" \"$@\"", file};
  for (std::string& arg : launcher::split_parameters(line.parameters)) shell.push_back(std::move(arg));
  return in_terminal(shell, start);
}

}  // namespace zok::platform::shell
