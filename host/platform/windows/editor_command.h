// The command that opens a document in the program its type is associated with, built from the
// association's own strings, in the form that can be waited for where the program is one we know.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform {

// What the shell says of a type's "open" verb. Fields the system does not answer stay empty.
struct Association {
  std::wstring command{};           // the verb's command line, as registered (may hold %SystemRoot% and %1)
  std::wstring executable{};        // the program that command runs
  std::wstring prog_id{};           // the type's ProgID
  std::wstring delegate_execute{};  // set for a handler the shell activates instead of starting a program
};

struct EditorCommand {
  // No program of its own to start: the shell activates the handler (a packaged app) and the wait is
  // the window look's.
  bool activation_only = false;
  // Full path for CreateProcessW, or empty to let the command line's first word name the program.
  std::wstring application;
  std::wstring command_line;
  // "NAME=value" entries set for the started program on top of the process's own environment.
  std::vector<std::wstring> environment;
  // A console program, or one run as a script host: it gets no console window.
  bool no_window = false;
  // The table knew the program and gave its waiting form: its own process ends when the document is closed.
  bool waiting_form = false;
};

using FileExists = std::function<bool(const std::wstring& path)>;

// The command for `document` (a full path). The document reaches the program as one argument, whatever it
// holds: only the association's strings are expanded or read for field codes.
EditorCommand editor_command(const Association& association, const std::wstring& document,
                             const FileExists& file_exists);

// One argument quoted for CommandLineToArgvW and the C runtime's parser.
std::wstring quote_argument(std::wstring_view argument);

// The arguments of a command line's tail, split by the same rules.
std::vector<std::wstring> split_arguments(std::wstring_view tail);

// The base name of a path, without its folder.
std::wstring base_name(std::wstring_view path);

}  // namespace zok::platform
